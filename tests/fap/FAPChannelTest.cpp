// LTCPFAPChannel over real loopback sockets: what leaves the machine when (one burst per request,
// large bodies straight from the stream), what a received header does to the channel, messages
// passed between two channels, and peers that announce more than they send.
#include "fap/FrameCodec.h"
#include "lfc/core/LLogger.h"
#include "lfc/fap/LFAPChannel.h"
#include "lfc/net/LSocketHandle.h"
#include "lfc/streams/LMemoryStream.h"
#include "support/FapFrames.h"
#include "support/LogCapture.h"
#include "support/ReceiveWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// GCC marks an AddressSanitizer build with __SANITIZE_ADDRESS__. Defining the switch here lets
// LargestAllocation below measure real allocations.
#define LFC_TEST_ALLOCATION_HOOK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the same through __has_feature(address_sanitizer). Other builds leave the switch
// undefined, and LargestAllocation then reports 0.
#define LFC_TEST_ALLOCATION_HOOK 1
#endif
#endif
#ifdef LFC_TEST_ALLOCATION_HOOK
// From the sanitizer runtime (not every compiler ships its header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace {

// File sizes are unsigned long long, whatever type the platform names std::uint64_t.
static_assert(std::is_same_v<decltype(&LFAPChannel::ReceiveFileDataMessage),
                             void (LFAPChannel::*)(LStream&, unsigned long long&)>);
// Sending, and the socket stream calls, take the same type, so a size such as 2^62 fits each of
// these signatures without conversion.
static_assert(std::is_same_v<decltype(&LFAPChannel::SendFileDataMessage),
                             void (LFAPChannel::*)(LStream&, unsigned long long)>);
static_assert(std::is_same_v<decltype(&LSocketHandle::WriteStream),
                             void (LSocketHandle::*)(LStream&, unsigned long long)>);
static_assert(std::is_same_v<decltype(&LSocketHandle::ReadStream),
                             void (LSocketHandle::*)(LStream&, unsigned long long)>);

using namespace lfc::detail;
using lfc::test::FileData;
using lfc::test::FileSize;
using lfc::test::Header;
using lfc::test::ParameterHead;
using lfc::test::Parameters;

// Copies exactly size bytes, NULs included, which a constructor taking only a const char* would
// stop at.
std::string Bytes(const void* data, std::size_t size) {
    return std::string(static_cast<const char*>(data), size);
}

// Builds a repeatable, varying body for byte-for-byte comparisons.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The value is shifted right by 3 and cut to a char. For example, i = 0 gives 7 >> 3 = 0
        // and i = 1 gives 138 >> 3 = 17, so bodies hold NUL bytes and must be compared as
        // std::string, not as C strings.
        bytes[i] = static_cast<char>((i * 131 + 7) >> 3);
    }
    return bytes;
}

// A connected pair over 127.0.0.1: client and the accepted peer.
struct Pair {
    Pair() : listener(4321), client(4321) {
        LSocket settings;
        settings.address = "127.0.0.1";
        settings.recvTimeout = 5000;
        listener.Open(settings);
        // The client connects to the port the listener reports after Open, so both ends agree on
        // it without it being set in the settings beforehand.
        settings.port = listener.Binding()->port;
        client.Connect(settings); // completes through the listen backlog
        peer.reset(listener.Accept());
        // A null accept throws here, so no test goes on to use a missing peer.
        if (!peer) {
            throw std::runtime_error("accept failed");
        }
    }

    // Reads exactly n bytes on the peer side, to see what the channel put on the wire.
    std::string Take(std::size_t n) {
        std::string bytes(n, '\0');
        peer->ReadBuffer(bytes.data(), static_cast<unsigned>(n));
        return bytes;
    }
    // Writes bytes on the peer side for the client-side channel to receive.
    void Give(const std::string& bytes) {
        peer->WriteBuffer(bytes.data(), static_cast<unsigned>(bytes.size()));
    }

    // True when no byte came to the peer within a short wait.
    bool PeerHasNothing() {
        lfc::test::ShortReceiveWaits waits(20);
        LSocket& s = *peer->Binding();
        // The pair's wait is saved and restored, so later Take calls keep it; only this probe runs
        // with a timeout of 0 under the short waits set above.
        const int saved = s.recvTimeout;
        s.recvTimeout = 0;
        bool nothing = false;
        try {
            char c = 0;
            unsigned n = 1;
            // A byte that did arrive is consumed here, so this is called only where nothing is
            // expected. A Recv that throws runtime_error counts as no byte.
            peer->Recv(&c, n);
        } catch (const std::runtime_error&) {
            nothing = true;
        }
        s.recvTimeout = saved;
        return nothing;
    }

    // Constructed before client and opened first in the constructor. Members are destroyed in
    // reverse order, so peer goes first.
    LSocketHandle listener;
    LSocketHandle client;
    std::unique_ptr<LSocketHandle> peer;
};

// Takes the whole stream from its memory, whatever its position.
std::string Content(LMemoryStream& s) {
    return Bytes(s.Memory(), static_cast<std::size_t>(s.Size()));
}

using lfc::test::LogCapture;

TEST(TCPFAPChannel, RequestLeavesInOneBurstWhenTheAnswerIsAwaited) {
    Pair pair;
    LMemoryStream file;
    file.WriteString("hello");
    file.SetPosition(0);
    // The accessory 1 announces file data after the list, which is how the client tests' server
    // reads it.
    const std::string expected =
        Header(FM_GET_FILE, FMMC_NULL, 0, 5) + Parameters(9, {LVariant(1)}, 1, 5) + FileData("hello");

    LTCPFAPChannel channel(&pair.client, 5);
    channel.SendMessageHeader(FM_GET_FILE, FMMC_NULL, 0);
    channel.SendParameterMessage(9, {LVariant(1)}, 1);
    channel.SendFileDataMessage(file, 5);
    // All three parts wait in the channel's buffer: the header, the parameter message and the
    // 5-byte file message.
    EXPECT_EQ(channel.Buffered(), expected.size());
    EXPECT_TRUE(pair.PeerHasNothing());

    // The answer is already waiting, so the receive returns at once after sending the request.
    pair.Give(Header(FM_GET_FILE_RESPONSE, FMMC_SUCCESS, 0, 5));
    std::uint8_t type = 0, subCode = 0, status = 0;
    // Receiving a header first sends what is buffered. Buffered therefore drops to 0, and the peer
    // can then read the whole request.
    channel.ReceiveMessageHeader(type, subCode, status);
    EXPECT_EQ(type, FM_GET_FILE_RESPONSE);
    EXPECT_EQ(subCode, FMMC_SUCCESS);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(channel.Buffered(), 0u);
    EXPECT_EQ(pair.Take(expected.size()), expected);
}

TEST(TCPFAPChannel, UploadAndDestructionSendWhatIsBuffered) {
    Pair pair;
    {
        LTCPFAPChannel channel(&pair.client, 5);
        channel.SendMessageHeader(FM_SEND_COMMAND, FMMC_NULL, 0);
        // An empty list: the message is only its 12-byte head, as the Take below shows.
        channel.SendParameterMessage(3, {}, 0);
        EXPECT_TRUE(pair.PeerHasNothing());
        // Upload sends the buffer at once and empties it.
        EXPECT_TRUE(channel.Upload());
        EXPECT_EQ(channel.Buffered(), 0u);
        // 9 header bytes plus the 12-byte parameter head.
        EXPECT_EQ(pair.Take(9 + 12), Header(FM_SEND_COMMAND, FMMC_NULL, 0, 5) + Parameters(3, {}, 0, 5));
        EXPECT_TRUE(channel.Upload()); // nothing left: still true

        // Left buffered: leaving the block destroys the channel, which sends it.
        channel.SendMessageHeader(FM_CONTROL, FMMC_DISCONNECT, 0);
    }
    EXPECT_EQ(pair.Take(9), Header(FM_CONTROL, FMMC_DISCONNECT, 0, 5));
}

TEST(TCPFAPChannel, BodiesFromTheSendBufferSizeOnGoStraightFromTheStream) {
    Pair pair;
    // The socket's send buffer size is the threshold between buffered bodies and bodies sent
    // directly.
    const int limit = pair.client.Binding()->sendBufferSize;
    ASSERT_GT(limit, 0);
    struct Case {
        std::size_t size;
        bool buffered;
    };
    // Both sides of the threshold: limit - 1 is the largest body still buffered with its header,
    // limit the smallest sent straight from the stream, and 0 is the empty body.
    const Case cases[] = {{0, true},
                          {static_cast<std::size_t>(limit) - 1, true},
                          {static_cast<std::size_t>(limit), false},
                          {3 * static_cast<std::size_t>(limit) + 5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string body = Pattern(c.size);
        LMemoryStream source;
        source.WriteString("skip");
        source.WriteBuffer(body.data(), static_cast<std::uint32_t>(body.size()));
        // Position 4 leaves out the 4 bytes of skip, so only the body follows the header.
        source.SetPosition(4); // the body is taken from the stream's position
        const std::string expected = Header(FM_PUT_FILE, FMMC_NULL, 0, 5) + FileData(body);

        std::string received;
        // A concurrent reader drains the peer, because a body of 3 * limit + 5 bytes can fill the
        // socket buffers and block the sending call.
        std::thread reader([&] { received = pair.Take(expected.size()); });
        {
            LTCPFAPChannel channel(&pair.client, 5);
            channel.SendMessageHeader(FM_PUT_FILE, FMMC_NULL, 0);
            channel.SendFileDataMessage(source, c.size);
            // A direct body leaves Buffered at 0, so the header buffered before it has already
            // gone out ahead of the body.
            EXPECT_EQ(channel.Buffered(), c.buffered ? expected.size() : 0u);
        }
        reader.join();
        EXPECT_TRUE(received == expected);
    }
}

TEST(TCPFAPChannel, ShortSourceIsRefusedBeforeAnythingIsBuffered) {
    Pair pair;
    LMemoryStream source;
    source.WriteString("abc");
    // Position 1 leaves 2 of the 3 bytes, one fewer than the size asked for.
    source.SetPosition(1);
    LTCPFAPChannel channel(&pair.client, 5);
    EXPECT_THROW(channel.SendFileDataMessage(source, 3), std::runtime_error);
    // Nothing was buffered, so a later Upload sends no part of the refused message.
    EXPECT_EQ(channel.Buffered(), 0u);
}

TEST(TCPFAPChannel, ReceivedHeaderDecidesStatusAndVersion) {
    Pair pair;
    LTCPFAPChannel channel(&pair.client, 5);
    std::uint8_t type = 0, subCode = 0, status = 0;

    // Version 0: served at the channel's own version, the status byte is not taken.
    pair.Give(Header(FM_EXECUTE, FMMC_NULL, 4, 0));
    channel.ReceiveMessageHeader(type, subCode, status);
    EXPECT_EQ(type, FM_EXECUTE);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(channel.Version(), 5);

    // Version 2 is refused even with status 0.
    pair.Give(Header(FM_EXECUTE, FMMC_NULL, 0, 2));
    channel.ReceiveMessageHeader(type, subCode, status);
    // The channel reports kFAPInvalidVersion in the status and keeps its own version.
    EXPECT_EQ(status, kFAPInvalidVersion);
    EXPECT_EQ(channel.Version(), 5);

    // A wrong magic leaves type and sub-code as they were.
    std::string bad = Header(FM_PUT_FILE, FMMC_NULL, 0, 5);
    // Only one byte of the magic changes; the version byte stays 5.
    bad[1] = 'X';
    pair.Give(bad);
    // Preset values show that the outputs are left unchanged.
    type = 77, subCode = 66, status = 0;
    channel.ReceiveMessageHeader(type, subCode, status);
    EXPECT_EQ(type, 77);
    EXPECT_EQ(subCode, 66);
    EXPECT_EQ(status, kFAPInvalidVersion);

    // Version 3 with a status switches the channel to version 3: the next list goes as text.
    pair.Give(Header(FM_GET_FILE_RESPONSE, FMMC_FAIL, kFAPFileNotExist, 3));
    type = subCode = status = 0;
    channel.ReceiveMessageHeader(type, subCode, status);
    EXPECT_EQ(status, kFAPFileNotExist);
    EXPECT_EQ(channel.Version(), 3);
    channel.SendMessageHeader(FM_EXECUTE, FMMC_NULL, 0);
    channel.SendParameterMessage(1, {LVariant(5), LVariant("abc")}, 0);
    ASSERT_TRUE(channel.Upload());
    // 9 header bytes, a 12-byte parameter head and 42 payload bytes: the 21 characters of
    // INTEGER=5;STRING=abc; at two bytes each.
    const std::string sent = pair.Take(9 + 12 + 42);
    EXPECT_EQ(sent.substr(0, 9), Header(FM_EXECUTE, FMMC_NULL, 0, 3));
    // The length field starts at 9 + 8 = 17 and, in version 3, counts characters rather than
    // bytes.
    EXPECT_EQ(sent.substr(17, 4), std::string("\x15\0\0\0", 4)); // 21 characters
    EXPECT_EQ(sent.substr(21, 6), std::string("I\0N\0T\0", 6));
}

TEST(TCPFAPChannel, MessagesPassBetweenTwoChannels) {
    for (int version : {5, 3}) {
        SCOPED_TRACE(version);
        Pair pair;
        LTCPFAPChannel sender(&pair.client, version);
        // Sender on the client side and receiver on the accepted peer, both at the same version.
        LTCPFAPChannel receiver(pair.peer.get(), version);
        const std::string body = Pattern(1000);
        LMemoryStream source;
        source.WriteBuffer(body.data(), static_cast<std::uint32_t>(body.size()));
        source.SetPosition(0);
        LMemoryStream empty;

        sender.SendParameterMessage(-17, {LVariant(7), LVariant(L"\u00e4\u00f6 text")}, 1);
        sender.SendFileDataMessage(source, body.size());
        sender.SendParameterMessage(8, {}, 0);
        sender.SendFileDataMessage(empty, 0);
        // All four messages go out in one upload and are read back in order below.
        ASSERT_TRUE(sender.Upload());

        int command = 0, accessory = 0;
        // The stale 99 shows that the received list replaces the old content instead of being
        // appended to it.
        LVector<LVariant> params = {LVariant(99)};
        receiver.ReceiveParameterMessage(command, params, accessory);
        EXPECT_EQ(command, -17);
        EXPECT_EQ(accessory, 1);
        ASSERT_EQ(params.size(), 2u);
        EXPECT_EQ(static_cast<int>(params[0]), 7);
        EXPECT_EQ(params[1].ToWideString(), WideString(L"\u00e4\u00f6 text"));

        LMemoryStream target;
        // Old content, to show that the received file replaces it.
        target.WriteString("old content that is longer than nothing");
        unsigned long long size = 0;
        receiver.ReceiveFileDataMessage(target, size);
        EXPECT_EQ(size, body.size());
        EXPECT_TRUE(Content(target) == body);
        // The target is left at position 0, ready to be read from the start.
        EXPECT_EQ(target.Position(), 0u);

        receiver.ReceiveParameterMessage(command, params, accessory);
        EXPECT_EQ(command, 8);
        EXPECT_TRUE(params.empty());
        receiver.ReceiveFileDataMessage(target, size);
        EXPECT_EQ(size, 0u);
        // An empty file message empties the target rather than leaving the last body in it.
        EXPECT_EQ(target.Size(), 0u);
        EXPECT_EQ(target.Position(), 0u);
    }
}

#ifdef LFC_TEST_ALLOCATION_HOOK
// Atomics, because the hook is called for allocations made on any thread while it is installed.
std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_largest{0};

void OnMalloc(const volatile void*, std::size_t size) {
    if (g_watching.load(std::memory_order_relaxed)) {
        std::size_t seen = g_largest.load(std::memory_order_relaxed);
        // compare_exchange_weak reloads seen on failure, so the loop ends once the stored maximum
        // is at least size; a spurious failure just retries.
        while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
        }
    }
}
// There is nothing to record on free, but the install call takes both hooks.
void OnFree(const volatile void*) {}

// The largest single allocation made while call runs.
template <typename Call>
std::size_t LargestAllocation(Call call) {
    // A function-local static installs the hooks once per process; its initialization runs only
    // once, even with concurrent callers.
    static const int installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    (void)installed;
    // Reset before watching, so an earlier measurement cannot carry into this one.
    g_largest = 0;
    g_watching = true;
    call();
    g_watching = false;
    return g_largest.load();
}
#else
// Without the sanitizer runtime there is nothing to measure. The 0 returned passes every bound,
// and the tests still check the throw and the outputs.
template <typename Call>
std::size_t LargestAllocation(Call call) {
    call();
    return 0;
}
#endif

TEST(TCPFAPChannel, AnnouncedSizesCostNothingUntilTheBytesCome) {
    // 64 << 20 = 67,108,864 bytes, far below the 2,000,000,000 and 2^62 announced below. Staying
    // under it shows nothing is reserved for the announced size.
    constexpr std::size_t kBound = 64u << 20;
    const std::string some = Pattern(1000);
    {
        SCOPED_TRACE("parameter message of 2,000,000,000 bytes");
        Pair pair;
        // The head announces 2,000,000,000 bytes but only 1000 follow. The shutdown ends the
        // stream, so the read fails instead of waiting.
        pair.Give(ParameterHead(1, 0, 2000000000) + some);
        pair.peer->Shutdown();
        LTCPFAPChannel channel(&pair.client, 5);
        int command = 0, accessory = 0;
        LVector<LVariant> params = {LVariant(1)};
        const std::size_t largest = LargestAllocation([&] {
            EXPECT_THROW(channel.ReceiveParameterMessage(command, params, accessory), std::runtime_error);
        });
        EXPECT_LT(largest, kBound);
        // A failure leaves the caller's list as it was.
        EXPECT_EQ(params.size(), 1u); // untouched
    }
    {
        SCOPED_TRACE("text parameter message of 2,000,000,000 characters");
        Pair pair;
        pair.Give(ParameterHead(1, 0, 2000000000) + some);
        pair.peer->Shutdown();
        // Version 3 counts characters. At two bytes each, the announced payload is 4,000,000,000
        // bytes, more than an int32 can hold.
        LTCPFAPChannel channel(&pair.client, 3);
        int command = 0, accessory = 0;
        LVector<LVariant> params;
        const std::size_t largest = LargestAllocation([&] {
            EXPECT_THROW(channel.ReceiveParameterMessage(command, params, accessory), std::runtime_error);
        });
        EXPECT_LT(largest, kBound);
    }
    {
        SCOPED_TRACE("file data of 2^62 bytes");
        Pair pair;
        // A 2^62-byte file is announced, but only 1000 bytes are sent.
        pair.Give(FileSize(1ull << 62) + some);
        pair.peer->Shutdown();
        LTCPFAPChannel channel(&pair.client, 5);
        LMemoryStream target;
        unsigned long long size = 0;
        const std::size_t largest = LargestAllocation(
            [&] { EXPECT_THROW(channel.ReceiveFileDataMessage(target, size), std::runtime_error); });
        EXPECT_LT(largest, kBound);
        // The announced size is reported even though the read failed.
        EXPECT_EQ(size, 1ull << 62);
        EXPECT_TRUE(Content(target) == some); // what came, and nothing more
        EXPECT_EQ(target.Position(), 0u);
    }
}

TEST(TCPFAPChannel, MalformedAndCutShortInput) {
    struct Case {
        const char* name;
        std::string bytes;
        int what; // 0 header, 1 parameter message
    };
    const Case cases[] = {
        {"header cut short", Header(FM_EXECUTE, 1, 0, 5).substr(0, 5), 0},
        {"nothing at all", "", 0},
        {"negative length", ParameterHead(1, 0, -5) + "abcdefgh", 1},
        {"head cut short", ParameterHead(1, 0, 4).substr(0, 7), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        // An empty case writes nothing, so the channel sees only the shutdown.
        if (!c.bytes.empty()) {
            pair.Give(c.bytes);
        }
        // Shutdown ends the peer's sending, so every cut-short read fails instead of waiting for
        // bytes that never come.
        pair.peer->Shutdown();
        LTCPFAPChannel channel(&pair.client, 5);
        if (c.what == 0) {
            std::uint8_t type = 0, subCode = 0, status = 0;
            EXPECT_THROW(channel.ReceiveMessageHeader(type, subCode, status), std::runtime_error);
        } else {
            int command = 0, accessory = 0;
            LVector<LVariant> params;
            EXPECT_THROW(channel.ReceiveParameterMessage(command, params, accessory), std::runtime_error);
        }
    }

    // A compact payload with a tag outside the table keeps the values before it.
    Pair pair;
    const std::string payload = std::string("\x03\x00\x05\x00\x00\x00\x77\x77zz", 10);
    // The head's length of 10 matches the 10 payload bytes. The stream is complete and only its
    // content is bad.
    pair.Give(ParameterHead(2, 0, 10) + payload);
    LTCPFAPChannel channel(&pair.client, 5);
    int command = 0, accessory = 0;
    LVector<LVariant> params;
    // No throw: decoding stops at the unknown tag and returns what it has.
    channel.ReceiveParameterMessage(command, params, accessory);
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(static_cast<int>(params[0]), 5);
}

TEST(TCPFAPChannel, FailedUploadIsLoggedAndAnsweredWithFalse) {
    Pair pair;
    // Shut down before anything is composed, so the write in Upload fails.
    pair.client.Shutdown();
    LogCapture log;
    LTCPFAPChannel channel(&pair.client, 5);
    channel.SendMessageHeader(FM_EXECUTE, FMMC_NULL, 0);
    // Upload catches the error, logs it with the source file and returns false; the buffer is
    // dropped as well.
    EXPECT_FALSE(channel.Upload());
    EXPECT_EQ(channel.Buffered(), 0u);
    EXPECT_TRUE(log.Has("Exception", "FAPChannel.cpp:"));
}

TEST(TCPFAPChannel, WithoutSocketNothingHappens) {
    // A null socket turns every call into a no-op that leaves its outputs unchanged.
    LTCPFAPChannel channel(nullptr, 5);
    LMemoryStream stream;
    stream.WriteString("abc");
    stream.SetPosition(0);
    channel.SendMessageHeader(FM_EXECUTE, FMMC_NULL, 0);
    channel.SendParameterMessage(1, {LVariant(1)}, 0);
    channel.SendFileDataMessage(stream, 3);
    EXPECT_EQ(channel.Buffered(), 0u);
    std::uint8_t type = 3, subCode = 4, status = 5;
    channel.ReceiveMessageHeader(type, subCode, status);
    // 3 + 4 + 5: all three outputs are kept.
    EXPECT_EQ(type + subCode + status, 12);
    unsigned long long size = 9;
    channel.ReceiveFileDataMessage(stream, size);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(stream.Size(), 3u);
    EXPECT_FALSE(channel.Upload());
    // No socket means no address, so Binding is empty.
    EXPECT_EQ(channel.Binding(), AnsiString(""));
    EXPECT_EQ(channel.Version(), 5);
}

TEST(TCPFAPChannel, BindingIsThePeerAddress) {
    Pair pair;
    LTCPFAPChannel channel(pair.peer.get(), 5);
    EXPECT_EQ(channel.Binding(), AnsiString("127.0.0.1"));
}

} // namespace
