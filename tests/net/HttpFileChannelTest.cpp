// LHttpFileChannel against a private nginx on 127.0.0.1: downloads and uploads of streams and files,
// the status rules and their log records, streamed uploads, unreachable servers and failing streams.
#include "lfc/core/LLogger.h"
#include "lfc/net/LHttpFileChannel.h"
#include "lfc/streams/LMemoryStream.h"
#include "support/LogCapture.h"
#include "support/NginxServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using lfc::test::LogCapture;
using lfc::test::NginxServer;
using lfc::test::ReadFile;
using lfc::test::TempDir;

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // Deterministic binary bytes, including zeros; for example, byte 7 is (917 + 1) & 0xFF =
        // 150.
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    }
    return bytes;
}

std::string Contents(LMemoryStream& stream) {
    // An empty stream gives an empty string without reading Memory().
    return stream.Size() == 0 ? std::string() : std::string(stream.Memory(), stream.Size());
}

// A memory stream that remembers the largest read asked of it, and can fail its reads.
class WatchedStream : public LMemoryStream {
public:
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        largestRead = std::max(largestRead, count);
        ++reads;
        // With failAfter = n, reads 1 to n succeed and read n + 1 throws; -1 never fails.
        if (failAfter >= 0 && reads > failAfter) {
            throw std::runtime_error("disk went away");
        }
        return LMemoryStream::Read(buffer, count);
    }
    std::uint32_t largestRead = 0;
    int reads = 0;
    int failAfter = -1;
};

// A port of 127.0.0.1 on which nothing listens while the object lives (bound, never listening).
class DeadPort {
public:
    DeadPort() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // The port field is left as zero, so the system picks a free port and getsockname reads it
        // back. The socket is never put in listening state, so connections to that port are
        // refused while the object keeps it open.
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~DeadPort() { close(m_fd); }
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

class HttpFileChannelTest : public ::testing::Test {
protected:
    void SetUp() override { LFC_REQUIRE_NGINX(server); }
    LHttpFileChannel Channel() { return LHttpFileChannel("127.0.0.1", server.Port(), 5000); }

    NginxServer server;
    TempDir local{"lfc-http"};
};

TEST_F(HttpFileChannelTest, DownloadsWhatTheServerHoldsIntoStreamsAndFiles) {
    const std::string bytes = Pattern(300000);
    std::filesystem::create_directories(server.Root() + "/images");
    lfc::test::WriteFile(server.Root() + "/images/a.dcm", bytes);
    LHttpFileChannel channel = Channel();

    LMemoryStream stream;
    stream.Write("head", 4);
    ASSERT_TRUE(channel.DownloadStream("/images/a.dcm", stream));
    // The download is written from the stream's current position, after the four bytes already
    // there.
    EXPECT_EQ(Contents(stream), "head" + bytes); // written at the stream's position

    // A path without a leading slash also works.
    ASSERT_TRUE(channel.DownloadFile("images/a.dcm", AnsiString(local.PathOf("copy.dcm"))));
    EXPECT_EQ(local.Get("copy.dcm"), bytes);
}

TEST_F(HttpFileChannelTest, ErrorStatusesFailWithTheirRecordsAndLeaveTheStreamAlone) {
    struct Case {
        const char* path;
        const char* source;
        const char* text;
    };
    // For 404 the code tag is part of the record's source. For 5xx it is part of the text. A
    // missing file gives the same 404 record as /status/404.
    const Case cases[] = {
        {"/status/404", "(K0284)LHttpFileChannel::DownloadStream", "Http:(404)Request error!"},
        {"/no/such/file", "(K0284)LHttpFileChannel::DownloadStream", "Http:(404)Request error!"},
        {"/status/500", "LHttpFileChannel::DownloadStream", "(K0285)Http:(500)Server error!"},
        {"/status/503", "LHttpFileChannel::DownloadStream", "(K0285)Http:(503)Server error!"},
    };
    LHttpFileChannel channel = Channel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        LMemoryStream stream;
        EXPECT_FALSE(channel.DownloadStream(c.path, stream));
        // A failed download writes nothing to the stream.
        EXPECT_EQ(stream.Size(), 0u);
        EXPECT_TRUE(log.Has(c.source, c.text));
    }
}

TEST_F(HttpFileChannelTest, OtherStatusesSucceedWithTheirBodyCopied) {
    LHttpFileChannel channel = Channel();
    LMemoryStream empty;
    // A 204 with no body counts as success and leaves the stream empty.
    EXPECT_TRUE(channel.DownloadStream("/status/204", empty));
    EXPECT_EQ(empty.Size(), 0u);

    LMemoryStream moved; // the redirection is not followed: its own page is the body
    EXPECT_TRUE(channel.DownloadStream("/status/302", moved));
    EXPECT_NE(Contents(moved).find("302"), std::string::npos);
}

TEST_F(HttpFileChannelTest, UploadsStreamInPiecesFromTheStart) {
    const std::string bytes = Pattern(1000003);
    WatchedStream stream;
    stream.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())); // position at the end
    LHttpFileChannel channel = Channel();

    // The upload reads from the start of the stream although its position is at the end.
    ASSERT_TRUE(channel.UploadStream(stream, "/up/deep/one.bin"));
    EXPECT_EQ(ReadFile(server.Root() + "/up/deep/one.bin"), bytes);
    EXPECT_LE(stream.largestRead, 8192u);
    // Reads of at most 8192 bytes mean at least 1000003 / 8192 = 122 calls.
    EXPECT_GE(stream.reads, static_cast<int>(bytes.size() / 8192));

    local.Put("two.bin", "small file");
    ASSERT_TRUE(channel.UploadFile(AnsiString(local.PathOf("two.bin")), "two.bin"));
    EXPECT_EQ(ReadFile(server.Root() + "/two.bin"), "small file");
}

TEST_F(HttpFileChannelTest, UploadFailuresAreLoggedUnderTheirSteps) {
    LHttpFileChannel channel = Channel();
    {
        LogCapture log;
        LMemoryStream stream;
        stream.Write("x", 1);
        EXPECT_FALSE(channel.UploadStream(stream, "/status/404"));
        EXPECT_TRUE(log.Has("(K0295)LHttpFileChannel::UploadStream", "Http:(404)Request error!"));
    }
    {
        LogCapture log;
        WatchedStream stream;
        const std::string bytes = Pattern(100000);
        stream.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        // The third read throws. The failure is logged under the upload step with the exception
        // text, and the server keeps an empty file.
        stream.failAfter = 2;
        EXPECT_FALSE(channel.UploadStream(stream, "/broken.bin"));
        EXPECT_TRUE(log.Has("(K0277)LUpLoadFile::Upload", "Error:(disk went away)"));
        EXPECT_EQ(ReadFile(server.Root() + "/broken.bin"), "");
    }
    {
        LogCapture log;
        EXPECT_FALSE(channel.UploadFile(AnsiString(local.PathOf("missing.bin")), "/m.bin"));
        EXPECT_TRUE(log.Has("(K0288)LHttpFileChannel::UploadFile", "Error:("));
    }
    {
        LogCapture log;
        // The local parent directory does not exist, so writing the file fails.
        EXPECT_FALSE(channel.DownloadFile("/status/404", AnsiString(local.PathOf("no/dir/file"))));
        EXPECT_TRUE(log.Has("(K0278)LHttpFileChannel::DownloadFile", "Error:("));
    }
}

TEST_F(HttpFileChannelTest, EchoTellsWhetherTheServerAnswers) {
    EXPECT_TRUE(Channel().Echo());

    DeadPort dead;
    LHttpFileChannel nobody("127.0.0.1", dead.Port(), 5000);
    struct Case {
        const char* name;
        std::function<bool()> call;
        const char* source;
    };
    LMemoryStream stream;
    stream.Write("x", 1);
    // The lambdas capture by reference. All three calls fail at the connection step with the same
    // text, logged under different sources.
    const Case cases[] = {
        {"echo", [&] { return nobody.Echo(); }, "(K0273)LHttpFileChannel::Echo"},
        {"download", [&] { return nobody.DownloadStream("/a", stream); },
         "(K0280)LHttpFileChannel::DownloadStream"},
        {"upload", [&] { return nobody.UploadStream(stream, "/a"); },
         "(K0290)LHttpFileChannel::UploadStream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_FALSE(c.call());
        EXPECT_TRUE(log.Has(c.source, "GetHttpConnection() failed with error!"));
    }
}

TEST(HttpMimeTypes, AreAlwaysEmpty) {
    // Both MIME lookups return an empty string, even for a common extension.
    EXPECT_EQ(HTTP_ExtToMimeType("dcm"), "");
    EXPECT_EQ(HTTP_MimeTypeToExt("application/dicom"), "");
}

} // namespace
