// LSocketHandle over real loopback sockets: exchange primitives, time limits, peers that close early,
// slicing of large writes, streams, SIGPIPE, failures and their texts, TLS between two handles, and
// the name and adapter queries.
#include "lfc/core/LLogger.h"
#include "lfc/net/LSocketHandle.h"
#include "lfc/streams/LMemoryStream.h"
#include "lfc/streams/LQueueStream.h"
#include "support/LogCapture.h"
#include "support/ReceiveWait.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using lfc::test::LogCapture;
using lfc::test::ShortReceiveWaits;
using lfc::test::TestCertificates;

// Turns a thrown standard exception into its text, so expected failure messages can be compared as
// strings; exceptions of other types pass through.
std::string ThrownText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

std::vector<char> Pattern(std::size_t size, unsigned seed) {
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Each byte depends on its index and the seed, e.g. i = 1 with seed 3 gives (131 + 3) >> 3
        // = 16, so bytes that are lost, doubled or reordered show up in a comparison.
        bytes[i] = static_cast<char>((i * 131 + seed) >> 3);
    }
    return bytes;
}

LSocket Loopback() {
    LSocket settings;
    settings.address = "127.0.0.1";
    return settings;
}

// A listener on 127.0.0.1 and a connected pair: client (connected) and server (accepted).
struct Connection {
    // The numeric constructor argument is passed as it stands; server stays empty until Accept has
    // returned the accepted side.
    explicit Connection(LSocket settings = Loopback()) : listener(4321), client(4321) {
        listener.Open(settings);
        LSocket to = settings;
        to.port = listener.Binding()->port;
        client.Connect(to); // completes through the listen backlog
        // Accept returns a new handle, which the unique_ptr owns from here on.
        server.reset(listener.Accept());
    }

    LSocketHandle listener;
    LSocketHandle client;
    std::unique_ptr<LSocketHandle> server;
};

// The bytes that reach a descriptor until its peer closes (at most 20 s), read past any TLS layer.
std::string RawBytesUntilTheEnd(LSocketDescriptor fd) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{static_cast<int>(fd), POLLIN, 0};
        // Polls in 100 ms steps so that the deadline is checked even when nothing arrives.
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = recv(static_cast<int>(fd), buffer, sizeof buffer, 0);
        // recv returns 0 at an orderly end and a negative value on error; both end the collection
        // with what came so far.
        if (n <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // The marker shows that the peer never closed before the deadline.
    return bytes + "(no end)";
}

TEST(SocketHandleTest, ConnectAcceptAndExchangePrimitives) {
    LSocket settings = Loopback();
    // A name is resolved before binding, so every binding below reports the numeric address
    // 127.0.0.1.
    settings.address = "localhost";
    Connection c(settings);
    ASSERT_NE(c.server, nullptr);
    EXPECT_EQ(c.listener.Binding()->address, "127.0.0.1");
    EXPECT_NE(c.listener.Binding()->port, 0);
    EXPECT_EQ(c.client.Binding()->address, "127.0.0.1");
    EXPECT_EQ(c.server->Binding()->address, "127.0.0.1");
    EXPECT_GT(c.server->Binding()->recvBufferSize, 0);
    // The ports cross-check: the client's peer is the listener's port, and the server's peer is
    // the client's own port.
    EXPECT_EQ(c.client.GetPeerName().port, c.listener.Binding()->port);
    EXPECT_EQ(c.server->GetPeerName().port, c.client.GetSockName().port);

    c.client.WriteChar('x');
    c.client.WriteInteger(-2);
    // Written as 4 bytes in the order 04 03 02 01, which the raw read below checks at both ends.
    c.client.WriteInteger(0x01020304);
    c.client.WriteString("hello");
    c.client.WriteBuffer("\0\1\2", 3);
    EXPECT_EQ(c.server->ReadChar(), 'x');
    EXPECT_EQ(c.server->ReadInteger(), -2);
    unsigned char raw[4] = {};
    c.server->ReadBuffer(raw, 4);
    EXPECT_EQ(raw[0], 4); // least significant byte first
    EXPECT_EQ(raw[3], 1);
    EXPECT_EQ(c.server->ReadString(5), "hello");
    // Increment(1) skips the buffer's first byte, the NUL, so the next reads return bytes 1 and 2.
    c.server->Increment(1);
    EXPECT_EQ(c.server->ReadChar(), '\1');
    EXPECT_EQ(c.server->ReadChar(), '\2');

    int on = 1;
    EXPECT_TRUE(c.client.SetSockOpt(SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on));
    int value = 0;
    // The length is passed by reference to GetSockOpt.
    int length = sizeof value;
    EXPECT_TRUE(c.client.GetSockOpt(SOL_SOCKET, SO_KEEPALIVE, &value, length));
    EXPECT_EQ(value, 1);
}

// Bytes a call received beyond what it took stay queued and come first in every later read.
TEST(SocketHandleTest, QueuedBytesComeBeforeNewOnes) {
    Connection c;
    c.client.WriteString("abcdef");
    // Read(1) asks for one byte but returns 6, the count it received; all six stay queued for the
    // following reads.
    EXPECT_EQ(c.server->Read(1), 6u); // one receive took everything that had arrived
    EXPECT_EQ(c.server->ReadChar(), 'a');
    char buffer[16] = {};
    unsigned length = sizeof buffer;
    // Recv first takes the 5 queued bytes and sets length to how many it delivered.
    EXPECT_EQ(c.server->Recv(buffer, length), 5u);
    EXPECT_EQ(std::string(buffer, length), "bcdef");

    c.client.WriteString("ghij");
    EXPECT_EQ(c.server->ReadChar(), 'g');
    LMemoryStream sink;
    // Read with a stream moves everything queued, the 3 bytes after 'g', into the sink and returns
    // their count.
    EXPECT_EQ(c.server->Read(sink), 3u);
    EXPECT_EQ(std::string(sink.Memory(), 3), "hij");
}

// Bytes that come after recvTimeout has passed, while the first wait for them is still running, are
// received: the limit is looked at only when a wait ended empty. Here each wait may last ten minutes.
void LateBytesWithinTheFirstWaitArrive(LSocketHandle& reader, LSocketHandle& writer) {
    // Both limits, 0 and 50 ms, are far below the 300 ms delay before the write, so any failure
    // here means the limit cut off a wait that was still running.
    for (int limit : {0, 50}) {
        SCOPED_TRACE(testing::Message() << "recvTimeout " << limit);
        reader.Binding()->recvTimeout = limit;
        std::thread late([&] {
            // Lets the limit pass before the bytes leave.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            writer.WriteInteger(42);
        });
        int value = 0;
        const std::string text = ThrownText([&] { value = reader.ReadInteger(); });
        // The writer is joined before the checks, so no thread still refers to the handles when
        // the loop moves on.
        late.join();
        EXPECT_EQ(text, "(nothing thrown)");
        EXPECT_EQ(value, 42);
    }
}

TEST(SocketHandleTest, LateBytesWithinTheFirstWaitArrive) {
    Connection c;
    LateBytesWithinTheFirstWaitArrive(*c.server, c.client);
}

// The waits are shortened here: a time limit expires after the first empty wait that reaches it.
TEST(SocketHandleTest, TimeLimitsExpireWithTheirTexts) {
    ShortReceiveWaits waits(20);
    struct Case {
        const char* name;
        int recvTimeout;
        std::function<void(LSocketHandle&)> call;
    };
    const Case cases[] = {
        {"Recv 200 ms", 200,
         [](LSocketHandle& h) {
             char b[4];
             unsigned n = 4;
             h.Recv(b, n);
         }},
        {"Recv 0 ms: after one wait", 0,
         [](LSocketHandle& h) {
             char b[4];
             unsigned n = 4;
             h.Recv(b, n);
         }},
        {"ReadInteger", 100, [](LSocketHandle& h) { h.ReadInteger(); }},
        {"ReadBuffer", 100,
         [](LSocketHandle& h) {
             char b[4];
             h.ReadBuffer(b, 4);
         }},
        {"ReadStream", 100,
         [](LSocketHandle& h) {
             LMemoryStream s;
             h.ReadStream(s, 10);
         }},
    };
    Connection c;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Every case, whatever call it makes, fails with the same text once its limit has passed.
        c.server->Binding()->recvTimeout = test.recvTimeout;
        EXPECT_EQ(ThrownText([&] { test.call(*c.server); }), "recv select() the time limit expired");
    }
    // The connection still works after a time limit expired.
    c.client.WriteInteger(7);
    c.server->Binding()->recvTimeout = 10000;
    EXPECT_EQ(c.server->ReadInteger(), 7);
}

TEST(SocketHandleTest, SendTimeLimitExpiresWhenThePeerDoesNotRead) {
    LSocket settings = Loopback();
    // Small kernel buffers fill quickly, so an 8 MiB write to a peer that never reads blocks and
    // the 200 ms send limit expires.
    settings.sendBufferSize = 4096;
    settings.recvBufferSize = 4096;
    Connection c(settings);
    c.client.Binding()->sendTimeout = 200;
    const std::vector<char> bytes(8 << 20, 'z');
    EXPECT_EQ(ThrownText([&] { c.client.WriteBuffer(bytes.data(), static_cast<unsigned>(bytes.size())); }),
              "send select() the time limit expired");
}

TEST(SocketHandleTest, NoLimitWaitsUntilShutdownFromAnotherThread) {
    Connection c;
    // With -1 there is no time limit, so only the shutdown from the other thread can end this
    // receive.
    c.server->Binding()->recvTimeout = -1;
    unsigned length = 4;
    std::thread waker([&] {
        // The receive is either blocked or about to block; both see the shutdown.
        c.server->Shutdown();
    });
    char buffer[4];
    // After the shutdown Recv returns 0 bytes instead of throwing.
    EXPECT_EQ(c.server->Recv(buffer, length), 0u);
    waker.join();
    // Shutdown leaves the descriptor open, so the handle is not null.
    EXPECT_FALSE(c.server->IsNULL()); // shut down, not closed
}

TEST(SocketHandleTest, PeerClosingMidReadLeavesWhatCame) {
    Connection c;
    c.client.WriteString("ab");
    c.client.Close();
    EXPECT_TRUE(c.client.IsNULL());
    // Read(4) returns only the 2 bytes that came before the peer closed.
    EXPECT_EQ(c.server->Read(4), 2u);
    // ReadInteger needs 4 bytes and only 2 are queued after the end, so it fails and leaves both
    // bytes queued.
    EXPECT_EQ(ThrownText([&] { c.server->ReadInteger(); }), "Attempting to read beyond end of buffer");
    EXPECT_EQ(c.server->ReadChar(), 'a'); // nothing was taken by the failed read
    EXPECT_EQ(c.server->ReadChar(), 'b');
    EXPECT_EQ(ThrownText([&] { c.server->ReadChar(); }), "Attempting to read beyond end of buffer");
    EXPECT_EQ(ThrownText([&] { c.server->ReadString(3); }), "Attempting to read beyond end of buffer");
    char buffer[8];
    // ReadBuffer and ReadStream report a shortfall with a different text from the single-value
    // reads.
    EXPECT_EQ(ThrownText([&] { c.server->ReadBuffer(buffer, 8); }), "read data error.");
    LMemoryStream sink;
    EXPECT_EQ(ThrownText([&] { c.server->ReadStream(sink, 8); }), "read data error.");
    // With the queue empty and the peer gone, Read into a stream returns 0 instead of throwing.
    EXPECT_EQ(c.server->Read(sink), 0u);
}

// Writes of up to one slice, one byte more, and several slices arrive whole and in order.
TEST(SocketHandleTest, WriteBufferSlicesArriveInOrder) {
    // The sizes test exactly one slice, one byte past a boundary, and a write spanning several
    // slices with a remainder.
    const std::size_t slice = LSocketHandle::kSendSlice;
    const std::size_t sizes[] = {slice, slice + 1, 2 * slice + 5};
    Connection c;
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::vector<char> sent = Pattern(size, static_cast<unsigned>(size));
        // The write runs on its own thread because a large write can block until the reader drains
        // the socket.
        std::thread writer([&] { c.client.WriteBuffer(sent.data(), static_cast<unsigned>(sent.size())); });
        std::vector<char> received(size);
        c.server->ReadBuffer(received.data(), static_cast<unsigned>(size));
        writer.join();
        EXPECT_TRUE(received == sent);
    }
}

TEST(SocketHandleTest, WriteStreamSendsFromPositionOrWholeStream) {
    Connection c;
    const std::vector<char> bytes = Pattern(100000, 3);
    LMemoryStream memory;
    memory.WriteBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));

    struct Case {
        const char* name;
        std::uint64_t position, count, expectFrom, expectCount;
    };
    const Case cases[] = {
        {"count 0 from the middle: whole stream", 500, 0, 0, 100000},
        {"count from the position", 1000, 10, 1000, 10},
        {"count cut to what is left", 99990, 50, 99990, 10},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        memory.SetPosition(test.position);
        c.client.WriteStream(memory, test.count);
        // After a write the stream sits at the end of what was sent, e.g. 99990 + 10 = 100000.
        EXPECT_EQ(memory.Position(), test.expectFrom + test.expectCount);
        LMemoryStream received;
        c.server->ReadStream(received, test.expectCount);
        ASSERT_EQ(received.Size(), test.expectCount);
        EXPECT_EQ(std::memcmp(received.Memory(), bytes.data() + test.expectFrom, test.expectCount), 0);
    }

    // A stream that is not memory-backed goes through a buffer and is consumed.
    LQueueStream queue;
    queue.WriteBuffer(bytes.data(), 3000);
    c.client.WriteStream(queue, 0);
    // The queue stream is read through, so nothing is left in it afterwards.
    EXPECT_EQ(queue.Size(), 0u);
    LMemoryStream received;
    c.server->ReadStream(received, 3000);
    EXPECT_EQ(std::memcmp(received.Memory(), bytes.data(), 3000), 0);
}

TEST(SocketHandleTest, WritingToAClosedPeerThrowsWithoutSigpipe) {
    struct sigaction previous {};
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &fallback, &previous); // SIGPIPE would end the process
    Connection c;
    c.server->Close();
    const std::vector<char> bytes(1 << 16, 'q');
    std::string text;
    // Up to 100 writes are tried, since the first ones can land in the kernel buffer before the
    // closed peer's reset comes back.
    for (int i = 0; i < 100 && text.empty(); ++i) {
        try {
            c.client.WriteBuffer(bytes.data(), static_cast<unsigned>(bytes.size()));
        } catch (const std::exception& e) {
            text = e.what();
        }
    }
    sigaction(SIGPIPE, &previous, nullptr);
    // rfind with position 0 only matches at the start, so this checks that the text begins with
    // the given prefix.
    EXPECT_EQ(text.rfind("send() failed with error ", 0), 0u) << text;
}

// Release hands the descriptor on untouched: open, and still connected to the peer.
TEST(SocketHandleTest, ReleaseLeavesTheSocketOpen) {
    Connection c;
    const LSocketDescriptor fd = c.server->Handle();
    // After Release the handle no longer holds the descriptor, so destroying it below leaves the
    // socket alone; the test closes it itself.
    c.server->Release();
    EXPECT_TRUE(c.server->IsNULL());
    c.server.reset();
    ASSERT_NE(fcntl(static_cast<int>(fd), F_GETFD), -1);
    // MSG_NOSIGNAL keeps this direct send from raising SIGPIPE.
    ASSERT_EQ(send(static_cast<int>(fd), "y", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(c.client.ReadChar(), 'y');
    close(static_cast<int>(fd));
}

TEST(SocketHandleTest, FailuresCarryTheirTexts) {
    LogCapture log;
    int closedPort = 0;
    {
        // The probe binds a free port and is destroyed at the end of the block, leaving a port
        // with no listener to refuse the connect.
        LSocketHandle probe(0);
        probe.Open(Loopback());
        closedPort = probe.Binding()->port;
    }
    LSocketHandle client(0);
    LSocket to = Loopback();
    to.port = closedPort;
    const std::string text = ThrownText([&] { client.Connect(to); });
    EXPECT_EQ(text.rfind("connect() failed with error ", 0), 0u) << text;
    // The text names the address and port that refused the connection.
    EXPECT_NE(text.find("127.0.0.1:" + std::to_string(closedPort)), std::string::npos) << text;
    EXPECT_TRUE(client.IsNULL());

    LSocketHandle first(0);
    first.Open(Loopback());
    LSocketHandle second(0);
    LSocket same = Loopback();
    same.port = first.Binding()->port;
    EXPECT_EQ(ThrownText([&] { second.Open(same); }).rfind("bind() failed with error ", 0), 0u);
    EXPECT_TRUE(second.IsNULL());

    // A handle that was never opened: each query fails, the ones that do not throw log their
    // failure, and the write throws.
    LSocketHandle empty(0);
    EXPECT_EQ(empty.Accept(), nullptr);
    EXPECT_TRUE(log.Has("(K0257)SocketHandle", "accept() failed with error "));
    int value = 0;
    int length = sizeof value;
    EXPECT_FALSE(empty.GetSockOpt(SOL_SOCKET, SO_KEEPALIVE, &value, length));
    EXPECT_TRUE(log.Has("(K0266)SocketHandle", "getsockopt() failed with error "));
    EXPECT_EQ(empty.GetPeerName().port, 0);
    EXPECT_TRUE(log.Has("(K0268)SocketHandle", "getpeername() failed with error "));
    EXPECT_EQ(ThrownText([&] { empty.WriteChar('a'); }).rfind("send() failed with error ", 0), 0u);
}

TEST(SocketHandleTest, NameQueries) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Only four dotted parts of 0 to 255 count as valid; names, three parts, an empty text and a
    // trailing space do not.
    const Case cases[] = {{"127.0.0.1", true},  {"255.255.255.255", true}, {"0.0.0.0", true},
                          {"256.1.1.1", false}, {"1.2.3", false},          {"localhost", false},
                          {"", false},          {"1.2.3.4 ", false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(LSocketHandle::IsValidIPAddr(test.text), test.valid);
    }
    EXPECT_EQ(LSocketHandle::Domain2IPAddress("10.1.2.3"), "10.1.2.3");
    // A name is resolved to its address, while a numeric address comes back unchanged.
    EXPECT_EQ(LSocketHandle::Domain2IPAddress("localhost"), "127.0.0.1");
    const LVector<AnsiString> local = LSocketHandle::GetHostByName("localhost");
    EXPECT_NE(std::find(local.begin(), local.end(), AnsiString("127.0.0.1")), local.end());
    EXPECT_FALSE(LSocketHandle::GetHostName().empty());

    LogCapture log;
    EXPECT_TRUE(LSocketHandle::GetHostByName("no-such-host.invalid").empty());
    EXPECT_TRUE(log.Has("(K0270)SocketHandle", "gethostbyname() failed with error "));
    // A name that does not resolve gives an empty text instead of an exception.
    EXPECT_EQ(LSocketHandle::Domain2IPAddress("no-such-host.invalid"), "");

    for (const auto& list : {LSocketHandle::GetGatewayIPAddr(), LSocketHandle::GetSubnetMask(),
                             LSocketHandle::GetHostIPAddr()}) {
        for (const AnsiString& address : list) {
            EXPECT_TRUE(LSocketHandle::IsValidIPAddr(address)) << address;
            EXPECT_NE(address, "0.0.0.0");
        }
    }
    for (const AnsiString& name : LSocketHandle::GetAdapterName()) {
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name, "lo");
    }
}

// ---------------------------------------------------------------------------------------------------
// TLS between two handles

class SocketHandleTLSTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp skips the test body, so the test never runs without
        // certificates.
        ASSERT_TRUE(Certs().ok()) << Certs().error();
        // A client without its own certificate checks the server's against the system's trusted
        // certificates; the test's authority stands in for them.
        const char* previous = std::getenv("SSL_CERT_FILE");
        // The previous value and whether it existed are stored apart, so TearDown can tell an
        // empty value from an unset one.
        m_previous = previous != nullptr ? previous : "";
        m_hadPrevious = previous != nullptr;
        setenv("SSL_CERT_FILE", Certs().caCert.c_str(), 1);
    }
    void TearDown() override {
        if (m_hadPrevious) {
            setenv("SSL_CERT_FILE", m_previous.c_str(), 1);
        } else {
            unsetenv("SSL_CERT_FILE");
        }
    }

    static const TestCertificates& Certs() { return TestCertificates::Get(); }

    static LSocket ServerSettings(const std::string& key, const std::string& cert) {
        LSocket s = Loopback();
        s.useTLS = true;
        s.privateKeyFile = key;
        s.certificateFile = cert;
        return s;
    }
    static LSocket ClientSettings(int port) {
        LSocket s = Loopback();
        s.port = port;
        s.useTLS = true;
        return s;
    }

    std::string m_previous;
    bool m_hadPrevious = false;
};

TEST_F(SocketHandleTLSTest, VerifiedExchangeBothWays) {
    // The encrypted key can only be loaded with its password.
    LSocket serverSettings = ServerSettings(Certs().encryptedServerKey, Certs().serverCert);
    serverSettings.privateKeyPassword = Certs().password;
    LSocketHandle listener(0);
    listener.Open(serverSettings);
    std::unique_ptr<LSocketHandle> server;
    // Accept runs on another thread because the TLS handshake happens inside it and needs the
    // client's Connect running at the same time.
    std::thread acceptor([&] { server.reset(listener.Accept()); });
    LSocketHandle client(0);
    client.Connect(ClientSettings(listener.Binding()->port));
    acceptor.join();
    ASSERT_NE(server, nullptr);

    const std::vector<char> bytes = Pattern(300000, 9);
    // 300000 bytes exceed what the socket buffers hold, so the write must run while the server
    // reads.
    std::thread writer([&] {
        client.WriteInteger(static_cast<int>(bytes.size()));
        client.WriteBuffer(bytes.data(), static_cast<unsigned>(bytes.size()));
    });
    const int size = server->ReadInteger();
    ASSERT_EQ(size, static_cast<int>(bytes.size()));
    std::vector<char> received(bytes.size());
    server->ReadBuffer(received.data(), static_cast<unsigned>(received.size()));
    writer.join();
    EXPECT_TRUE(received == bytes);

    server->WriteString("reply");
    EXPECT_EQ(client.ReadString(5), "reply");
    // The rule that late bytes within the first wait are received also holds over TLS.
    LateBytesWithinTheFirstWaitArrive(*server, client);
    {
        // The shortened waits last only for this block, and the ones that follow use the normal
        // ones again.
        ShortReceiveWaits waits(20);
        server->Binding()->recvTimeout = 100;
        EXPECT_EQ(ThrownText([&] { server->ReadChar(); }), "recv select() the time limit expired");
    }
    client.Close();
    server->Binding()->recvTimeout = 10000;
    // After the client closes, Read returns 0 bytes as on a plain connection.
    EXPECT_EQ(server->Read(1), 0u);
}

// Release writes nothing on the descriptor it hands on, not even the closing alert of its TLS
// session: whoever takes the descriptor over finds the connection as it was.
TEST_F(SocketHandleTLSTest, ReleaseWritesNothingOnTheSocket) {
    LSocketHandle listener(0);
    listener.Open(ServerSettings(Certs().serverKey, Certs().serverCert));
    std::unique_ptr<LSocketHandle> server;
    std::thread acceptor([&] { server.reset(listener.Accept()); });
    LSocketHandle client(0);
    client.Connect(ClientSettings(listener.Binding()->port));
    acceptor.join();
    ASSERT_NE(server, nullptr);
    // The client takes every record the server has sent so far.
    server->WriteString("x");
    EXPECT_EQ(client.ReadString(1), "x");

    const LSocketDescriptor fd = server->Handle();
    server->Release();
    EXPECT_TRUE(server->IsNULL());
    server.reset();
    ASSERT_NE(fcntl(static_cast<int>(fd), F_GETFD), -1) << "the descriptor is still open";
    close(static_cast<int>(fd));
    // Release must send no bytes at all before the end, so the raw stream carries nothing, not
    // even a closing alert.
    EXPECT_EQ(RawBytesUntilTheEnd(client.Handle()), "");
}

TEST_F(SocketHandleTLSTest, FailedHandshakeMakesAcceptReturnNull) {
    LogCapture log;
    struct Case {
        const char* name;
        bool plainClient; // else a TLS client checking a certificate it does not trust
    };
    for (const Case& test : {Case{"untrusted certificate", false}, Case{"plain client", true}}) {
        SCOPED_TRACE(test.name);
        LSocketHandle listener(0);
        // The self-signed certificate is not signed by the test's authority, so a checking client
        // cannot trust it.
        listener.Open(ServerSettings(Certs().serverKey, Certs().selfSignedCert));
        // Preset to a non-null value that is never dereferenced, so the final check proves that
        // Accept really returned null.
        LSocketHandle* accepted = reinterpret_cast<LSocketHandle*>(1);
        std::thread acceptor([&] { accepted = listener.Accept(); });
        LSocketHandle client(0);
        LSocket to = ClientSettings(listener.Binding()->port);
        to.useTLS = !test.plainClient;
        if (test.plainClient) {
            client.Connect(to);
            // A plain request is not a TLS handshake; the client reads until the server closes or
            // resets the connection.
            client.WriteString("GET / HTTP/1.0\r\n\r\n");
            char buffer[64];
            unsigned length = sizeof buffer;
            try {
                while (client.Recv(buffer, length) > 0) {
                    // Recv overwrites length with the count it received, so the buffer size is
                    // restored before each call.
                    length = sizeof buffer;
                }
            } catch (const std::exception&) {
            }
        } else {
            EXPECT_NE(ThrownText([&] { client.Connect(to); }), "(nothing thrown)");
            EXPECT_TRUE(client.IsNULL());
            // Closing a handle that is already null is part of the case.
            client.Close();
        }
        acceptor.join();
        EXPECT_EQ(accepted, nullptr);
    }
}

TEST_F(SocketHandleTLSTest, KeyThatDoesNotMatchFailsOpen) {
    LogCapture log;
    LSocketHandle listener(0);
    const std::string text =
        ThrownText([&] { listener.Open(ServerSettings(Certs().otherKey, Certs().serverCert)); });
    // The error text starts with the key file's path, followed by the certificate's.
    EXPECT_EQ(text.rfind("private key '" + Certs().otherKey + "' and certificate '", 0), 0u) << text;
    EXPECT_TRUE(log.Has("(K0259)SocketHandle", "private key '"));
    EXPECT_TRUE(listener.IsNULL());

    LSocketHandle plain(0);
    // CreateTLS returns true on a handle that does not use TLS.
    EXPECT_TRUE(plain.CreateTLS(1)); // useTLS false: nothing to do
}

} // namespace
