// LUdpWSocket between two sockets on 127.0.0.0/8: datagrams delivered on the owner thread while it
// dispatches, the send rules (cut to the send buffer, any stream sent from position 0), and failures.
#include "lfc/ipc/LMessages.h"
#include "lfc/services/LUdpWSocket.h"
#include "lfc/streams/LFileStream.h"
#include "lfc/streams/LMemoryStream.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using lfc::test::TempDir;

struct Datagram {
    std::string from;
    std::string bytes;
    // The thread the callback ran on, so a test can check that delivery happened on the owner
    // thread.
    std::thread::id thread;
};

class Recorder : public LUdpWSocketNotifyEvent {
public:
    void OnUdpCreate() override { ++created; }
    void OnUdpReceive(AnsiString fromAddress, LStream& data) override {
        // Takes the whole stream, whatever its position. Read is skipped for an empty datagram.
        std::string bytes(data.Size(), '\0');
        if (!bytes.empty()) {
            data.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        }
        received.push_back({fromAddress, bytes, std::this_thread::get_id()});
    }
    void OnUdpDestroy() override { ++destroyed; }

    // Dispatches the calling thread's messages until count datagrams came (or a minute passed).
    bool WaitFor(size_t count) {
        // received grows only inside ProcessMessages on this same thread, so no lock is needed.
        // WaitMessage(1000) caps each wait so the deadline is rechecked.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
            WaitMessage(1000);
            ProcessMessages();
        }
        return received.size() >= count;
    }

    int created = 0;
    int destroyed = 0;
    std::vector<Datagram> received;
};

LSocket Description(const char* address, int port, int sendBuffer = 65535) {
    LSocket d;
    d.address = address;
    d.port = port;
    d.sendBufferSize = sendBuffer;
    // The receive size is fixed; only the send buffer varies, and it caps the size of an outgoing
    // datagram.
    d.recvBufferSize = 65535;
    return d;
}

std::string ThrownText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        // Returns the exception's text, or an empty string when the call did not throw.
        return e.what();
    }
    return "";
}

TEST(UdpWSocket, DatagramsArriveOnTheOwnerThreadFromTheirSender) {
    Recorder receiverEvents;
    LSocket receiverDescription = Description("127.0.0.1", 0);
    Recorder senderEvents;
    {
        LUdpWSocket receiver(receiverDescription, &receiverEvents);
        EXPECT_EQ(receiverEvents.created, 1);
        // Send takes only an address. The sender is therefore described with the receiver's port,
        // bound on a different loopback address so the two do not clash.
        LSocket senderDescription = Description("127.0.0.2", receiver.Port(), 8192);
        LUdpWSocket sender(senderDescription, &senderEvents);

        LMemoryStream small;
        small.Write("first", 5);
        sender.Send("127.0.0.1", small);
        std::string big(100000, 'b');
        for (size_t i = 0; i < big.size(); ++i) {
            // A pattern of i % 251 makes any cut or shifted byte show. The expected datagram is
            // the first 8192 bytes of it.
            big[i] = static_cast<char>(i % 251);
        }
        LMemoryStream large;
        large.Write(big.data(), static_cast<std::uint32_t>(big.size()));
        sender.Send("127.0.0.1", large); // cut to the 8192-byte send buffer

        TempDir dir{"lfc-udp"};
        dir.Put("file", "from a file");
        LFileStream file(dir.WidePathOf("file"), kFileModeReadShared);
        // Position 5 is set on purpose: the datagram must still carry the whole file.
        file.SetPosition(5);
        sender.Send("127.0.0.1", file); // from position 0

        ASSERT_TRUE(receiverEvents.WaitFor(3));
    }
    // Both sockets were destroyed at the end of the scope, and each reported it exactly once.
    EXPECT_EQ(receiverEvents.destroyed, 1);
    EXPECT_EQ(senderEvents.destroyed, 1);
    ASSERT_EQ(receiverEvents.received.size(), 3u);
    const std::string cut = [] {
        std::string b(8192, '\0');
        for (size_t i = 0; i < b.size(); ++i) {
            b[i] = static_cast<char>(i % 251);
        }
        return b;
    }();
    const std::vector<std::string> expected = {"first", cut, "from a file"};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(receiverEvents.received[i].from, "127.0.0.2");
        EXPECT_EQ(receiverEvents.received[i].bytes, expected[i]);
        // Every datagram was delivered during WaitFor's ProcessMessages, on the test thread.
        EXPECT_EQ(receiverEvents.received[i].thread, std::this_thread::get_id());
    }
    EXPECT_TRUE(senderEvents.received.empty());
}

TEST(UdpWSocket, FailuresNameTheCallAndTheSystemText) {
    Recorder events;
    LSocket first = Description("127.0.0.1", 0);
    LUdpWSocket taken(first, &events);
    LSocket second = Description("127.0.0.1", taken.Port());
    // Binding the port already taken gives the call name followed by the system's text for the
    // error.
    EXPECT_EQ(ThrownText([&] { LUdpWSocket again(second, &events); }),
              "bind() failed with error Address already in use");
    LSocket notAddress = Description("localhost", 0);
    // "localhost" is not a numeric address, so bind fails. Only the prefix is checked, since the
    // system text may differ.
    EXPECT_EQ(
        ThrownText([&] { LUdpWSocket named(notAddress, &events); }).rfind("bind() failed with error ", 0),
        0u);
    LMemoryStream data;
    data.Write("x", 1);
    EXPECT_EQ(ThrownText([&] { taken.Send("not an address", data); }).rfind("sendto() failed with error ", 0),
              0u);
}

// Broadcasts leave 127.0.0.0/8, so they are sent only inside a private network namespace.
TEST(UdpWSocket, EmptyAddressBroadcastsOnTheDescriptionsPort) {
    // ip and a user and network namespace are both required. Without either, the test is skipped
    // rather than failed.
    if (std::system("command -v ip >/dev/null && unshare -rn true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no private network namespace here (ip or unshare -rn missing): broadcast not tried";
    }
    const char* dir = std::getenv("LFC_TEST_BINARY_DIR");
    const std::string helper = std::string(dir != nullptr ? dir : ".") + "/bin/lfc_helper_udp_broadcast";
    // Inside the namespace, lo is brought up with a default route through it, so a broadcast has a
    // route to leave by. 2>&1 puts any error text into printed, where a failure shows it.
    const std::string command =
        "unshare -rn sh -c 'ip link set lo up && ip route add default dev lo && exec \"" + helper +
        "\"' 2>&1";
    FILE* output = popen(command.c_str(), "r");
    ASSERT_NE(output, nullptr);
    std::string printed;
    char buffer[256];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), output)) > 0;) {
        printed.append(buffer, n);
    }
    EXPECT_EQ(pclose(output), 0) << printed;
    EXPECT_EQ(printed, "from 127.0.0.1: to everyone\n");
}

} // namespace
