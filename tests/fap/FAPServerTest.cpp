// LTCPFAPServer and LFAPSrvProcessor on loopback, driven by a raw client whose bytes are scripted here:
// control messages and version rules, every request kind with its answers and status codes, the
// draining of a refused put, and random and truncated frames while another client is being served.
#include "lfc/core/LLogger.h"
#include "lfc/fap/LFAPServer.h"
#include "lfc/streams/LMemoryStream.h"
#include "support/FapFrames.h"
#include "support/LogCapture.h"
#include "support/ReceiveWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using lfc::test::FileData;
using lfc::test::FileSize;
using lfc::test::Header;
using lfc::test::ParameterHead;
using lfc::test::Parameters;

// Bounds waits for things that happen promptly when the code works.
constexpr auto kLimit = 20s;

// A list's text form, to compare lists.
std::string ListText(const LVector<LVariant>& list) {
    // Compares lists through their text form from VrArrayToString, narrowed to AnsiString. Two
    // lists count as equal here when their texts match, so expectations never compare elements one
    // by one.
    WideString text;
    LVariant::VrArrayToString(list, text);
    return AnsiString(text);
}

// Returns the marker "<null>" for a missing stream, which the event expectations use to tell a
// missing stream from an empty one (an empty stream gives ""). It seeks to 0 before reading, so
// the result does not depend on where an earlier reader left the position.
std::string Content(LStream* stream) {
    if (stream == nullptr) {
        return "<null>";
    }
    std::string s(static_cast<std::size_t>(stream->Size()), '\0');
    stream->SetPosition(0);
    stream->Read(s.data(), static_cast<std::uint32_t>(s.size()));
    return s;
}

// Every stream the tests' notify objects hand out, so leaks and double releases show as a count.
class CountedStream final : public LMemoryStream {
public:
    // Counts itself in s_live, then writes the content and rewinds, so the server reads from the
    // first byte. TearDown and the robustness test expect the count back at zero once the server
    // is gone, which catches streams never deleted or deleted twice.
    explicit CountedStream(const std::string& content = "") {
        ++s_live;
        Write(content.data(), static_cast<std::uint32_t>(content.size()));
        SetPosition(0);
    }
    ~CountedStream() override { --s_live; }
    // Atomic because streams are created and deleted on the server's connection threads while the
    // test thread reads the count.
    static std::atomic<int> s_live;
};
std::atomic<int> CountedStream::s_live{0};

// ---------------------------------------------------------------------------------------------------
// A client that speaks raw bytes.

class RawClient {
public:
    // kClosed is an orderly end with no bytes left unread, kMoreData an orderly end after unread
    // bytes, kReset a receive error and kTimeout nothing by kLimit. PrintTo names them by this
    // order.
    enum class End { kClosed, kReset, kMoreData, kTimeout };

    // Connects to the loopback address at the given port and throws runtime_error with the errno
    // text on failure, so a test fails at the connect rather than at the first send.
    explicit RawClient(int port) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
        }
    }
    ~RawClient() { close(m_fd); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // False when the server has gone.
    bool Send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Half-closes, so the server sees end of input while the client can still read whatever it
    // answers.
    void ShutdownWrite() { shutdown(m_fd, SHUT_WR); }

    // Exactly n bytes; false on end of connection, error or time limit.
    bool Read(std::size_t n, std::string& out) {
        out.assign(n, '\0');
        std::size_t got = 0;
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (got < n) {
            if (!WaitReadable(deadline)) {
                return false;
            }
            const ssize_t r = recv(m_fd, out.data() + got, n - got, 0);
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(r);
        }
        return true;
    }

    // Reads on until the server ends the connection.
    End WaitEnd(std::size_t* extra = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        std::size_t more = 0;
        char buffer[65536];
        for (;;) {
            if (!WaitReadable(deadline)) {
                return End::kTimeout;
            }
            const ssize_t r = recv(m_fd, buffer, sizeof buffer, 0);
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r < 0) {
                if (extra != nullptr) {
                    *extra = more;
                }
                return End::kReset;
            }
            if (r == 0) {
                if (extra != nullptr) {
                    *extra = more;
                }
                return more == 0 ? End::kClosed : End::kMoreData;
            }
            more += static_cast<std::size_t>(r);
        }
    }

private:
    // Recomputes the remaining milliseconds on every pass, so retries after EINTR or an early poll
    // return never stretch the deadline. A readable socket includes one at end of input or in
    // error, which the caller's recv then reports as 0 or an error.
    bool WaitReadable(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd p{m_fd, POLLIN, 0};
            const int r = poll(&p, 1, static_cast<int>(left.count()));
            if (r > 0) {
                return true;
            }
            if (r < 0 && errno != EINTR) {
                return false;
            }
        }
    }

    int m_fd = -1;
};

// Lets gtest print End values by name in failure messages. The name table is indexed by the
// enumerator's position, so it must follow the order of End.
void PrintTo(RawClient::End end, std::ostream* os) {
    static const char* const kNames[] = {"closed", "reset", "more data", "time limit"};
    *os << kNames[static_cast<int>(end)];
}

// The -1 defaults mark fields that were never read because the header did not arrive.
struct Answer {
    bool ok = false; // nine bytes arrived
    std::string magic;
    int type = -1, subCode = -1, status = -1, version = -1;
};

// Reads the nine-byte header laid out as used here: bytes 0 to 2 the magic, 5 the type, 6 the
// sub-code, 7 the status, 8 the version. Bytes 3 and 4 are not checked. On a short read it returns
// ok false with every other field at its default.
Answer ReadHeader(RawClient& client) {
    Answer a;
    std::string b;
    if (!client.Read(9, b)) {
        return a;
    }
    a.ok = true;
    a.magic.assign(b.begin(), b.begin() + 3);
    a.type = static_cast<std::uint8_t>(b[5]);
    a.subCode = static_cast<std::uint8_t>(b[6]);
    a.status = static_cast<std::uint8_t>(b[7]);
    a.version = static_cast<std::uint8_t>(b[8]);
    return a;
}

struct ParamAnswer {
    bool ok = false;
    int command = 0;
    int accessory = 0;
    std::string list; // text form
};

// Little-endian: walks from the highest byte down, shifting left by 8 each step. For example,
// bytes 0x34 0x12 with width 2 give 0x12 at i = 1, then 0x1234 at i = 0.
std::uint64_t GetLE(const std::string& b, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    }
    return v;
}

// Reads the twelve-byte parameter head: command at bytes 0 to 3, accessory as a signed byte at 4,
// payload length at 8 to 11. Before version 5 the payload is UTF-16 text whose length counts code
// units, so length 10 means 20 bytes. From version 5 on it is the binary stream form, length
// counted in bytes.
ParamAnswer ReadParams(RawClient& client, int version) {
    ParamAnswer p;
    std::string head;
    if (!client.Read(12, head)) {
        return p;
    }
    p.command = static_cast<std::int32_t>(GetLE(head, 0, 4));
    p.accessory = static_cast<std::int8_t>(head[4]);
    // Read as a signed 32-bit value, so a length with the top bit set comes out negative and is
    // refused below instead of becoming a huge read.
    const auto length = static_cast<std::int32_t>(GetLE(head, 8, 4));
    const bool text = version < 5;
    std::string payload;
    if (length < 0 || !client.Read(static_cast<std::size_t>(length) * (text ? 2 : 1), payload)) {
        return p;
    }
    LVector<LVariant> list;
    if (text) {
        WideString s;
        // The i + 1 bound drops an odd trailing byte rather than reading past the payload.
        for (std::size_t i = 0; i + 1 < payload.size(); i += 2) {
            s.push_back(static_cast<wchar_t>(GetLE(payload, i, 2)));
        }
        LVariant::StringToVrArray(s, list);
    } else {
        LMemoryStream stream;
        stream.Write(payload.data(), static_cast<std::uint32_t>(payload.size()));
        stream.SetPosition(0);
        LVariant::StreamToVrArray(stream, list);
    }
    p.list = ListText(list);
    p.ok = true;
    return p;
}

// The content of one file data message, or "<failed>".
std::string ReadFileData(RawClient& client) {
    std::string b;
    if (!client.Read(8, b)) {
        return "<failed>";
    }
    const std::uint64_t size = GetLE(b, 0, 8);
    if (size > (64u << 20) || !client.Read(static_cast<std::size_t>(size), b)) {
        return "<failed>";
    }
    return std::string(b.begin(), b.end());
}

// An echo round trip: the connection is open and in step.
bool Echoes(RawClient& client) {
    if (!client.Send(Header(FM_CONTROL, FMMC_ECHO))) {
        return false;
    }
    const Answer a = ReadHeader(client);
    return a.ok && a.type == FM_CONTROL && a.subCode == FMMC_ECHO_SUCC && a.status == 0;
}

// Ends the connection the polite way, which is no failed dispatch: true when the server closed it.
bool Leaves(RawClient& client) {
    return client.Send(Header(FM_CONTROL, FMMC_DISCONNECT)) && client.WaitEnd() == RawClient::End::kClosed;
}

// ---------------------------------------------------------------------------------------------------
// A notify object whose callbacks each test scripts; it records what the server asked.

class ScriptedNotify : public LFAPNotifyEvent {
public:
    using Begin = std::function<bool(int, LVector<LVariant>&, LVector<LVariant>&, LStream*&)>;
    using WriteBegin = std::function<bool(int, LVector<LVariant>&, LStream*&)>;
    using WriteEnd = std::function<bool(int, LVector<LVariant>&, LVector<LVariant>&, LStream*)>;
    using Execute = std::function<bool(int, LVector<LVariant>&, LVector<LVariant>&)>;
    using SeriesItem = std::function<bool(LVector<LVariant>&, LStream*&)>;

    Begin readBegin;
    WriteBegin writeBegin;
    WriteEnd writeEnd;
    Execute execute;
    SeriesItem seriesItem;

    bool OnReadStreamBegin(const AnsiString& peer, std::uint32_t tid, int command, LVector<LVariant>& in,
                           LVector<LVariant>& out, LStream*& stream) override {
        // The incoming stream's content is noted before the script runs: "<null>" for a request
        // without a file, or the request's own file for a get that carried one.
        Note("ReadBegin " + Who(peer, tid) + " " + std::to_string(command) + " " + ListText(in) + " " +
             Content(stream));
        return readBegin ? readBegin(command, in, out, stream) : false;
    }
    void OnReadStreamEnd(const AnsiString&, std::uint32_t, int, LVector<LVariant>&,
                         LStream* stream) override {
        Note("ReadEnd " + Content(stream));
        delete stream;
    }
    bool OnWriteStreamBegin(const AnsiString&, std::uint32_t, int command, LVector<LVariant>& in,
                            LStream*& stream) override {
        Note("WriteBegin " + std::to_string(command) + " " + ListText(in));
        return writeBegin ? writeBegin(command, in, stream) : false;
    }
    bool OnWriteStreamEnd(const AnsiString&, std::uint32_t, int command, LVector<LVariant>& in,
                          LVector<LVariant>& out, LStream* stream) override {
        Note("WriteEnd " + Content(stream));
        const bool accepted = writeEnd ? writeEnd(command, in, out, stream) : false;
        if (accepted) {
            delete stream;
        }
        return accepted;
    }
    void OnWriteStreamStop(const AnsiString&, std::uint32_t, int, LVector<LVariant>&,
                           LStream* stream) override {
        Note("WriteStop " + Content(stream));
        delete stream;
    }
    bool OnExecute(const AnsiString& peer, std::uint32_t tid, int command, LVector<LVariant>& in,
                   LVector<LVariant>& out) override {
        Note("Execute " + Who(peer, tid) + " " + std::to_string(command) + " " + ListText(in));
        return execute ? execute(command, in, out) : false;
    }
    void OnSendCommand(const AnsiString&, std::uint32_t, int command, LVector<LVariant>& in) override {
        Note("SendCommand " + std::to_string(command) + " " + ListText(in));
    }
    void OnReadSeriesBegin(const AnsiString&, std::uint32_t, int command, LVector<LVariant>& in) override {
        Note("SeriesBegin " + std::to_string(command) + " " + ListText(in));
    }
    // Series items are not noted, so a series shows only its SeriesBegin event.
    bool OnReadSeriesStream(const AnsiString&, std::uint32_t, LVector<LVariant>& out,
                            LStream*& stream) override {
        return seriesItem ? seriesItem(out, stream) : false;
    }
    // The tests take this event as the sign of a failed dispatch: a handler that threw, a receive
    // past the time limit, or a request over a limit.
    void OnException(const AnsiString&, std::uint32_t) override { Note("Exception"); }

    // Returns a copy under the lock, since server threads note events while the test thread reads
    // them.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    void ClearEvents() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.clear();
    }

private:
    // Collapses the expected loopback peer with a nonzero thread id to "peer", so expectations do
    // not depend on thread ids. Anything else shows the address it got.
    static std::string Who(const AnsiString& peer, std::uint32_t tid) {
        return (peer == "127.0.0.1" && tid != 0) ? "peer" : "peer?" + std::string(peer);
    }
    void Note(const std::string& event) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(event);
    }

    std::mutex m_lock;
    std::vector<std::string> m_events;
};

using Events = std::vector<std::string>;

// Every test starts with a server whose receive limit is 5000 ms. m_notify is declared before
// m_server, so it outlives the server, which holds its address. TearDown destroys the server first
// so that connection threads have let go of their streams before the live count is checked.
class FAPServerTest : public ::testing::Test {
protected:
    void SetUp() override { Begin(5000); }
    void TearDown() override {
        m_server.reset();
        EXPECT_EQ(CountedStream::s_live.load(), 0);
    }

    // recvTimeout: the server's receive time limit, in ms.
    void Begin(int recvTimeout) {
        // Drops any running server first, so a test can restart with other settings. Port 0 lets
        // the system choose a free port, which is then read back from Endpoint.
        m_server.reset();
        LSocket settings;
        settings.address = "127.0.0.1";
        settings.port = 0;
        settings.recvTimeout = recvTimeout;
        m_server = std::make_unique<LTCPFAPServer>(settings, &m_notify);
        ASSERT_TRUE(m_server->Start());
        m_port = m_server->Endpoint().port;
        ASSERT_NE(m_port, 0);
    }
    std::unique_ptr<RawClient> Connect() { return std::make_unique<RawClient>(m_port); }

    ScriptedNotify m_notify;
    std::unique_ptr<LTCPFAPServer> m_server;
    int m_port = 0;
};

// ---------------------------------------------------------------------------------------------------

TEST_F(FAPServerTest, ControlMessagesAndVersionRules) {
    // answered means a header comes back with the given sub-code, status and version. closes means
    // the server then ends the connection; otherwise an echo must still succeed on it.
    struct Case {
        const char* name;
        std::string request;
        bool answered;
        int subCode, status, version;
        bool closes;
    };
    // Version 0 is answered at 5 and version 3 in 3, while versions 1 and 2 and a wrong magic get
    // FMMC_FAIL with status 9 at version 5 and are then closed. The last four kinds are closed
    // without any answer.
    const Case cases[] = {
        {"connect", Header(FM_CONTROL, FMMC_CONNECT), true, FMMC_ACCEPT, 0, 5, false},
        {"echo", Header(FM_CONTROL, FMMC_ECHO), true, FMMC_ECHO_SUCC, 0, 5, false},
        {"version 0 is served at the channel's version", Header(FM_CONTROL, FMMC_CONNECT, 0, 0), true,
         FMMC_ACCEPT, 0, 5, false},
        {"version 3 is answered in version 3", Header(FM_CONTROL, FMMC_ECHO, 0, 3), true, FMMC_ECHO_SUCC, 0,
         3, false},
        {"version 1", Header(FM_CONTROL, FMMC_CONNECT, 0, 1), true, FMMC_FAIL, 9, 5, true},
        {"version 2", Header(FM_CONTROL, FMMC_ECHO, 0, 2), true, FMMC_FAIL, 9, 5, true},
        {"bad magic", Header(FM_CONTROL, FMMC_CONNECT, 0, 5, "FAX"), true, FMMC_FAIL, 9, 5, true},
        {"disconnect", Header(FM_CONTROL, FMMC_DISCONNECT), false, 0, 0, 0, true},
        {"unknown control sub-code", Header(FM_CONTROL, FMMC_REJECT), false, 0, 0, 0, true},
        {"a response type sent to the server", Header(FM_EXECUTE_RESPONSE, FMMC_SUCCESS), false, 0, 0, 0,
         true},
        {"type 0", Header(0, FMMC_CONNECT), false, 0, 0, 0, true},
    };
    // A fresh connection per case, since most cases end theirs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_notify.ClearEvents();
        auto client = Connect();
        ASSERT_TRUE(client->Send(c.request));
        if (c.answered) {
            const Answer a = ReadHeader(*client);
            ASSERT_TRUE(a.ok);
            EXPECT_EQ(a.magic, "FAP");
            EXPECT_EQ(a.type, FM_CONTROL);
            EXPECT_EQ(a.subCode, c.subCode);
            EXPECT_EQ(a.status, c.status);
            EXPECT_EQ(a.version, c.version);
        }
        if (c.closes) {
            EXPECT_EQ(client->WaitEnd(), RawClient::End::kClosed);
        } else {
            EXPECT_TRUE(Echoes(*client)) << "the connection stays open";
            EXPECT_TRUE(Leaves(*client));
        }
        // Closing for these reasons is no failed dispatch.
        EXPECT_EQ(m_notify.Events(), Events{});
    }
}

TEST_F(FAPServerTest, ExecuteAnswers) {
    // The command picks the outcome: 1 succeeds without values, 2 refuses, 3 answers its input
    // plus "back", and any other command throws.
    m_notify.execute = [](int command, LVector<LVariant>& in, LVector<LVariant>& out) {
        switch (command) {
        case 1:
            return true;
        case 2:
            return false;
        case 3:
            out = in;
            out.push_back(LVariant(L"back"));
            return true;
        default:
            throw std::runtime_error("handler failed");
        }
    };
    const LVector<LVariant> in{LVariant(42), LVariant(L"text")};
    const std::string inText = ListText(in);
    struct Case {
        int command;
        int subCode, status;
        bool params, closes;
    };
    // A refusal answers FMMC_FAIL with status 4 and keeps the connection. A throwing handler gets
    // status 1, an Exception event and the end of the connection.
    const Case cases[] = {
        {1, FMMC_SUCCESS, 0, false, false},
        {2, FMMC_FAIL, 4, false, false},
        {3, FMMC_RETURN_PARAM, 0, true, false},
        {4, FMMC_FAIL, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        m_notify.ClearEvents();
        auto client = Connect();
        ASSERT_TRUE(client->Send(Header(FM_EXECUTE, FMMC_NULL) + Parameters(c.command, in)));
        const Answer a = ReadHeader(*client);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.type, FM_EXECUTE_RESPONSE);
        EXPECT_EQ(a.subCode, c.subCode);
        EXPECT_EQ(a.status, c.status);
        if (c.params) {
            const ParamAnswer p = ReadParams(*client, 5);
            ASSERT_TRUE(p.ok);
            EXPECT_EQ(p.command, c.command);
            EXPECT_EQ(p.accessory, 0);
            LVector<LVariant> expected = in;
            expected.push_back(LVariant(L"back"));
            EXPECT_EQ(p.list, ListText(expected));
        }
        if (c.closes) {
            EXPECT_EQ(client->WaitEnd(), RawClient::End::kClosed);
        } else {
            EXPECT_TRUE(Echoes(*client));
            EXPECT_TRUE(Leaves(*client));
        }
        Events expected{"Execute peer " + std::to_string(c.command) + " " + inText};
        if (c.closes) {
            expected.push_back("Exception");
        }
        EXPECT_EQ(m_notify.Events(), expected);
    }
}

// The requests of one connection run one after another on its thread, which decodes each into the
// memory of the last: every request sees exactly its own values and an empty out list, whatever the
// one before held or answered.
TEST_F(FAPServerTest, EachRequestOfAConnectionSeesOnlyItsOwnValues) {
    // A non-empty out list means something from the previous request leaked in. Returning false
    // then turns it into status 4, which the ASSERT on FMMC_RETURN_PARAM below catches. Command 1
    // swaps, so the input list is emptied and out takes its storage; command 2 copies.
    m_notify.execute = [](int command, LVector<LVariant>& in, LVector<LVariant>& out) {
        if (!out.empty()) {
            return false; // answered with status 4
        }
        if (command == 1) {
            out.swap(in); // handed over whole, as a handler may
        } else {
            out = in;
        }
        return true;
    };
    // 900 values of three kinds (strings of 40 to 46 characters, image UIDs and integers), large
    // enough that the next, shorter request would show leftovers if any survived.
    LVector<LVariant> longList;
    for (int i = 0; i < 300; ++i) {
        longList.emplace_back(WideString(std::wstring(40 + i % 7, static_cast<wchar_t>(L'a' + i % 26))));
        longList.emplace_back(LImageUID("1.2.840." + std::to_string(i), "series", "instance"));
        longList.emplace_back(i);
    }
    // Long, short, long, empty, short, so each list follows one of a different size. The short
    // list also carries a character outside the Basic Multilingual Plane.
    const LVector<LVariant> lists[] = {
        longList,
        {LVariant(L"short"), LVariant(LImageUID("9", "8", "7")), LVariant(L"\U0001F600 smile")},
        longList,
        {},
        {LVariant(3.5), LVariant(WideString(std::wstring(43, L'q')))},
    };
    auto client = Connect();
    // All ten requests go over one connection, five with swapping and five with copying.
    for (int command : {1, 2}) {
        for (std::size_t i = 0; i < std::size(lists); ++i) {
            SCOPED_TRACE("command " + std::to_string(command) + ", list " + std::to_string(i));
            ASSERT_TRUE(client->Send(Header(FM_EXECUTE, FMMC_NULL) + Parameters(command, lists[i])));
            const Answer a = ReadHeader(*client);
            ASSERT_TRUE(a.ok);
            // An empty answer list comes back as plain FMMC_SUCCESS with no parameters to read.
            if (lists[i].empty()) {
                EXPECT_EQ(a.subCode, FMMC_SUCCESS);
                continue;
            }
            ASSERT_EQ(a.subCode, FMMC_RETURN_PARAM) << "status " << int(a.status);
            const ParamAnswer p = ReadParams(*client, 5);
            ASSERT_TRUE(p.ok);
            EXPECT_TRUE(p.list == ListText(lists[i]));
        }
    }
    EXPECT_TRUE(Leaves(*client));
}

TEST_F(FAPServerTest, ParameterFormFollowsTheRequestVersion) {
    // Echoes the input, so the answer's parameters show which form the server chose.
    m_notify.execute = [](int, LVector<LVariant>& in, LVector<LVariant>& out) {
        out = in;
        return true;
    };
    const LVector<LVariant> in{LVariant(7), LVariant(L"seven")};
    struct Case {
        int version;      // of the request header
        int answeredWith; // version of the answer, and so the form of its parameters
    };
    // Versions 5 and 0 are answered at 5, while 4 and 3 are answered in their own version.
    // ReadParams then decodes the text form for versions below 5 and the binary form otherwise.
    for (const Case c : {Case{5, 5}, Case{0, 5}, Case{4, 4}, Case{3, 3}}) {
        SCOPED_TRACE(c.version);
        auto client = Connect();
        ASSERT_TRUE(client->Send(Header(FM_EXECUTE, FMMC_NULL, 0, static_cast<std::uint8_t>(c.version)) +
                                 Parameters(9, in, 0, c.version)));
        const Answer a = ReadHeader(*client);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.subCode, FMMC_RETURN_PARAM);
        EXPECT_EQ(a.version, c.answeredWith);
        const ParamAnswer p = ReadParams(*client, c.answeredWith);
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.command, 9);
        EXPECT_EQ(p.list, ListText(in));
        EXPECT_TRUE(Leaves(*client));
    }
}

// The echo reply being the first bytes back shows that nothing was sent in answer to the command.
TEST_F(FAPServerTest, SendCommandIsNotAnswered) {
    auto client = Connect();
    ASSERT_TRUE(client->Send(Header(FM_SEND_COMMAND, FMMC_NULL) + Parameters(12, {LVariant(L"go")})));
    EXPECT_TRUE(Echoes(*client)) << "the first bytes back answer the echo";
    EXPECT_TRUE(Leaves(*client));
    EXPECT_EQ(m_notify.Events(), Events{"SendCommand 12 " + ListText({LVariant(L"go")})});
}

TEST_F(FAPServerTest, GetFileAnswers) {
    // The script of OnReadStreamBegin is chosen by the command.
    m_notify.readBegin = [](int command, LVector<LVariant>&, LVector<LVariant>& out, LStream*& stream) {
        switch (command) {
        case 1: // refused
            return false;
        case 2: // nothing to send
            return true;
        case 3:
            stream = new CountedStream("abc");
            return true;
        case 4:
            out = {LVariant(7)};
            stream = new CountedStream("abc");
            return true;
        case 5:
            out = {LVariant(7)};
            return true;
        case 6: // the request stream, sent back as it is
            return true;
        case 7:
            stream = new CountedStream("new");
            return true;
        default:
            throw std::runtime_error("handler failed");
        }
    };
    const LVector<LVariant> in{LVariant(L"name")};
    const std::string seven = ListText({LVariant(7)});
    struct Case {
        int command;
        std::string request; // sent along when not empty
        int subCode, status;
        bool params;
        int accessory;
        std::string file; // expected file data, "" for none
        std::string end;  // the stream OnReadStreamEnd got, "" when not called
    };
    // Case 1 refused: status 3 and no ReadEnd. Case 2 accepted with nothing to send: status 4,
    // with ReadEnd getting null. Case 4 has both values and a stream: accessory 1, then the file.
    // Case 5 has values only: accessory 0 and no file. Case 6 sends the request's own file back
    // without ReadEnd. Case 7 sends the new stream, which ReadEnd then receives. Case 8 throws:
    // status 1 and the connection ends.
    const Case cases[] = {
        {1, "", FMMC_FAIL, 3, false, 0, "", ""},
        {2, "", FMMC_FAIL, 4, false, 0, "", "<null>"},
        {3, "", FMMC_SUCCESS, 0, false, 0, "abc", "abc"},
        {4, "", FMMC_RETURN_PARAM, 0, true, 1, "abc", "abc"},
        {5, "", FMMC_RETURN_PARAM, 0, true, 0, "", "<null>"},
        {6, "request", FMMC_SUCCESS, 0, false, 0, "request", ""},
        {7, "request", FMMC_SUCCESS, 0, false, 0, "new", "new"},
        {8, "", FMMC_FAIL, 1, false, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        m_notify.ClearEvents();
        auto client = Connect();
        // Accessory 1 announces that file data follows the parameters.
        std::string request =
            Header(FM_GET_FILE, FMMC_NULL) + Parameters(c.command, in, c.request.empty() ? 0 : 1);
        if (!c.request.empty()) {
            request += FileData(c.request);
        }
        ASSERT_TRUE(client->Send(request));
        const Answer a = ReadHeader(*client);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.type, FM_GET_FILE_RESPONSE);
        EXPECT_EQ(a.subCode, c.subCode);
        EXPECT_EQ(a.status, c.status);
        if (c.params) {
            const ParamAnswer p = ReadParams(*client, 5);
            EXPECT_EQ(p.command, c.command);
            EXPECT_EQ(p.accessory, c.accessory);
            EXPECT_EQ(p.list, seven);
        }
        if (!c.file.empty()) {
            EXPECT_EQ(ReadFileData(*client), c.file);
        }
        const bool throws = c.command == 8;
        if (throws) {
            EXPECT_EQ(client->WaitEnd(), RawClient::End::kClosed);
        } else {
            EXPECT_TRUE(Echoes(*client));
            EXPECT_TRUE(Leaves(*client));
        }
        // The request's file shows in ReadBegin because the server has already read it into a
        // stream before the callback.
        Events expected{"ReadBegin peer " + std::to_string(c.command) + " " + ListText(in) + " " +
                        (c.request.empty() ? "<null>" : c.request)};
        if (!c.end.empty()) {
            expected.push_back("ReadEnd " + c.end);
        }
        if (throws) {
            expected.push_back("Exception");
        }
        EXPECT_EQ(m_notify.Events(), expected);
    }
}

TEST_F(FAPServerTest, PutFileAnswers) {
    // Command 3 refuses, 4 accepts without a stream, and 5 throws after creating a stream. Every
    // other command gets a stream that already holds text longer than the 16-byte file, so a
    // WriteEnd showing only the file proves the old content was replaced rather than overwritten
    // in place.
    m_notify.writeBegin = [](int command, LVector<LVariant>&, LStream*& stream) {
        if (command == 3) {
            return false;
        }
        if (command == 4) {
            return true; // but no stream
        }
        stream = new CountedStream("old content, longer than the file");
        if (command == 5) {
            throw std::runtime_error("handler failed");
        }
        return true;
    };
    // Command 2 answers its input, and command 7 refuses the finished file, which must then come
    // back through OnWriteStreamStop.
    m_notify.writeEnd = [](int command, LVector<LVariant>& in, LVector<LVariant>& out, LStream*) {
        if (command == 2) {
            out = in;
        }
        return command != 7;
    };
    const LVector<LVariant> in{LVariant(L"dir/name")};
    const std::string file = "the file's bytes";
    // 4 MiB.
    const std::string big(4 << 20, 'x'); // more than the socket buffers hold
    struct Case {
        int command;
        const std::string* data;
        int subCode, status;
        bool closes;
        Events after; // events after WriteBegin
    };
    const std::string empty;
    // A refusal before the body (3, 4) answers status 8, a throw status 1, an empty file status 10
    // and a refused end status 8. Each of these ends the connection cleanly after the body has
    // been read off. WriteStop gets the untouched old text on a throw and an emptied stream for
    // the empty file.
    const Case cases[] = {
        {1, &file, FMMC_SUCCESS, 0, false, {"WriteEnd " + file}},
        {2, &file, FMMC_RETURN_PARAM, 0, false, {"WriteEnd " + file}},
        {3, &big, FMMC_FAIL, 8, true, {"Exception"}},
        {4, &big, FMMC_FAIL, 8, true, {"Exception"}},
        {5, &big, FMMC_FAIL, 1, true, {"WriteStop old content, longer than the file", "Exception"}},
        {6, &empty, FMMC_FAIL, 10, true, {"WriteStop ", "Exception"}},
        {7, &file, FMMC_FAIL, 8, true, {"WriteEnd " + file, "WriteStop " + file, "Exception"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        m_notify.ClearEvents();
        auto client = Connect();
        // The put announces no accessory although its file data follows, as clients send it.
        const std::string request =
            Header(FM_PUT_FILE, FMMC_NULL) + Parameters(c.command, in, 0) + FileData(*c.data);
        // A refused put must be read off the connection before the server ends it; the sender only
        // gets through a body larger than the socket buffers when it is.
        bool sent = false;
        // Send blocks once the socket buffers fill, so it can only finish while the server keeps
        // reading. The header is read meanwhile, and join waits for the whole body, after which
        // sent must be true.
        std::thread sender([&] { sent = client->Send(request); });
        const Answer a = ReadHeader(*client);
        sender.join();
        EXPECT_TRUE(sent);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.type, FM_PUT_FILE_RESPONSE);
        EXPECT_EQ(a.subCode, c.subCode);
        EXPECT_EQ(a.status, c.status);
        if (c.subCode == FMMC_RETURN_PARAM) {
            const ParamAnswer p = ReadParams(*client, 5);
            EXPECT_EQ(p.command, c.command);
            EXPECT_EQ(p.accessory, 0);
            EXPECT_EQ(p.list, ListText(in));
        }
        if (c.closes) {
            EXPECT_EQ(client->WaitEnd(), RawClient::End::kClosed) << "a clean end, not a reset";
        } else {
            EXPECT_TRUE(Echoes(*client));
            EXPECT_TRUE(Leaves(*client));
        }
        Events expected{"WriteBegin " + std::to_string(c.command) + " " + ListText(in)};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(m_notify.Events(), expected);
    }
}

// A silent client keeps its connection for longer than the server's receive limit while the server's
// first wait for the next request (ten minutes) runs; once a wait ends empty past the limit, the
// server ends the connection.
TEST_F(FAPServerTest, ASilentConnectionEndsAfterTheFirstEmptyWaitPastTheLimit) {
    // A 50 ms receive limit, passed many times over by the 300 ms sleep, yet the next echo is
    // still answered.
    Begin(50);
    auto client = Connect();
    ASSERT_TRUE(Echoes(*client));
    std::this_thread::sleep_for(300ms); // the limit passes while the server waits
    EXPECT_TRUE(Echoes(*client)) << "the connection stays open";

    // The helper object lives until the end of the test. After it is created, one more echo is
    // answered and then the server ends the connection without the client sending anything,
    // reporting one Exception.
    lfc::test::ShortReceiveWaits waits(20);
    EXPECT_TRUE(Echoes(*client)); // the server waits for the next request in short waits
    EXPECT_EQ(client->WaitEnd(), RawClient::End::kClosed);
    EXPECT_EQ(m_notify.Events(), Events{"Exception"}); // the time limit, as every failed receive
}

TEST_F(FAPServerTest, RefusedPutStopsDiscardingWithinTheReceiveLimit) {
    // writeBegin is not scripted here, so the put with command 3 is refused.
    lfc::test::ShortReceiveWaits waits(20);
    Begin(300);
    auto client = Connect();
    // A gigabyte is announced, a little arrives, and the client then waits for the answer.
    std::string request = Header(FM_PUT_FILE, FMMC_NULL) + Parameters(3, {});
    // 1 << 30 announced against about 1000 bytes sent. The client neither sends more nor
    // half-closes, so only the server's own limit can end the discarding. The expected result is
    // status 8, then a clean close.
    request += FileSize(1u << 30);
    request.resize(request.size() + 1000, 'x');
    ASSERT_TRUE(client->Send(request));
    const Answer a = ReadHeader(*client);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.subCode, FMMC_FAIL);
    EXPECT_EQ(a.status, 8);
    EXPECT_EQ(client->WaitEnd(), RawClient::End::kClosed);
}

// With a request limit, a parameter payload or a get request's file over it ends the connection
// without the server waiting for (or holding) the rest; requests within it are served as before. The
// server would otherwise wait a minute for the announced bytes, far beyond the client's patience.
TEST_F(FAPServerTest, RequestLimitEndsConnectionsThatAskForMore) {
    // A receive limit of a minute, far beyond kLimit, so an end seen within kLimit comes from the
    // request limit and not from silence.
    Begin(60000);
    m_server->SetRequestLimit(64);
    m_notify.execute = [](int, LVector<LVariant>& in, LVector<LVariant>& out) {
        out = in;
        return true;
    };
    // The request's file goes back; with command 7 the application first makes it larger than the
    // limit, which is its own business once the request has been received.
    m_notify.readBegin = [](int command, LVector<LVariant>&, LVector<LVariant>&, LStream*& stream) {
        if (command == 7 && stream != nullptr) {
            const std::string more(1000, 'm');
            stream->SetPosition(stream->Size());
            stream->WriteBuffer(more.data(), static_cast<std::uint32_t>(more.size()));
        }
        return true;
    };
    {
        auto client = Connect();
        ASSERT_TRUE(client->Send(Header(FM_EXECUTE, FMMC_NULL) + Parameters(1, {LVariant(L"small")})));
        const Answer a = ReadHeader(*client);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.subCode, FMMC_RETURN_PARAM);
        EXPECT_EQ(ReadParams(*client, 5).list, ListText({LVariant(L"small")}));
        ASSERT_TRUE(
            client->Send(Header(FM_GET_FILE, FMMC_NULL) + Parameters(6, {}, 1) + FileData("request")));
        EXPECT_EQ(ReadHeader(*client).subCode, FMMC_SUCCESS);
        EXPECT_EQ(ReadFileData(*client), "request");
        ASSERT_TRUE(
            client->Send(Header(FM_GET_FILE, FMMC_NULL) + Parameters(7, {}, 1) + FileData("request")));
        EXPECT_EQ(ReadHeader(*client).subCode, FMMC_SUCCESS);
        EXPECT_EQ(ReadFileData(*client), "request" + std::string(1000, 'm'));
        EXPECT_TRUE(Leaves(*client));
    }
    // A parameter head announcing 2,000,000,000 payload bytes, with none following.
    const std::string announced = Header(FM_EXECUTE, FMMC_NULL) + ParameterHead(1, 0, 2000000000);
    struct Case {
        const char* name;
        std::string request;
    };
    const Case cases[] = {
        {"a payload over the limit",
         Header(FM_EXECUTE, FMMC_NULL) + Parameters(1, {LVariant(WideString(std::wstring(50, L'p')))})},
        {"2,000,000,000 bytes announced, none sent", announced},
        {"a get request's file over the limit",
         Header(FM_GET_FILE, FMMC_NULL) + Parameters(6, {}, 1) + FileData(std::string(1000, 'f'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_notify.ClearEvents();
        auto client = Connect();
        ASSERT_TRUE(client->Send(c.request));
        // Either a clean end or a reset passes. Only waiting past kLimit fails, since that would
        // mean the server is waiting for the announced bytes.
        EXPECT_NE(client->WaitEnd(), RawClient::End::kTimeout);
        EXPECT_EQ(m_notify.Events(), Events{"Exception"});
        auto next = Connect();
        EXPECT_TRUE(Echoes(*next)) << "others are still served";
        EXPECT_TRUE(Leaves(*next));
    }
}

// Every request is charged to the server's memory budget before its memory is taken: its parameters
// at the most their decoded values can cost, a get request's file at its size. One that does not fit
// ends its connection; the charge goes back when a request is over, and others are served.
TEST_F(FAPServerTest, MemoryLimitEndsRequestsThatDoNotFit) {
    // A budget of 20000. The file case below, at 30000 bytes, is over it on its own.
    m_server->SetMemoryLimit(20000);
    m_notify.execute = [](int, LVector<LVariant>&, LVector<LVariant>&) { return true; };
    m_notify.readBegin = [](int, LVector<LVariant>&, LVector<LVariant>&, LStream*&) { return true; };
    const std::string fits =
        Header(FM_EXECUTE, FMMC_NULL) + Parameters(1, {LVariant(WideString(std::wstring(100, L'a')))});
    struct Case {
        const char* name;
        std::string request;
    };
    const Case cases[] = {
        {"parameters whose decoded values may pass the limit",
         Header(FM_EXECUTE, FMMC_NULL) + Parameters(1, {LVariant(WideString(std::wstring(1000, L'p')))})},
        {"a get request's file over the limit",
         Header(FM_GET_FILE, FMMC_NULL) + Parameters(6, {}, 1) + FileData(std::string(30000, 'f'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Connect();
        // A fitting request first, so the connection has already been served once before the
        // oversized one arrives on it.
        ASSERT_TRUE(client->Send(fits));
        EXPECT_EQ(ReadHeader(*client).subCode, FMMC_SUCCESS) << "a request within the limit is served";
        m_notify.ClearEvents();
        ASSERT_TRUE(client->Send(c.request));
        EXPECT_NE(client->WaitEnd(), RawClient::End::kTimeout);
        EXPECT_EQ(m_notify.Events(), Events{"Exception"});
        // Zero after the failure means the fitting request's charge and the refused one's were
        // both given back.
        EXPECT_EQ(m_server->Memory().Used(), 0u) << "every charge went back";
        auto next = Connect();
        EXPECT_TRUE(Echoes(*next)) << "others are still served";
        EXPECT_TRUE(Leaves(*next));
    }
}

// The values of a large command are kept once per server for whichever connection sends the next
// one: every answer still holds exactly its own request's values, what is kept stays counted in the
// memory budget within a quarter of its limit, and it gives way to a request that would not fit
// otherwise.
TEST_F(FAPServerTest, LargeListsAreKeptOncePerServerWithinTheMemoryBudget) {
    // Shadows the file's time limit within this test: a memory budget of 8,000,000, so a quarter
    // is 2,000,000.
    constexpr unsigned long long kLimit = 8000000;
    m_server->SetMemoryLimit(kLimit);
    // Command 1 hands the input over whole. Command 2 answers only the number of values received,
    // so the huge request below comes back small.
    m_notify.execute = [](int command, LVector<LVariant>& in, LVector<LVariant>& out) {
        if (command == 1) {
            out.swap(in);
        } else {
            out.assign(1, LVariant(static_cast<int>(in.size())));
        }
        return true;
    };
    // 9000 values per list, and the seed varies content and lengths so that lists differ between
    // rounds.
    const auto largeList = [](int seed) {
        LVector<LVariant> list;
        for (int i = 0; i < 3000; ++i) {
            list.emplace_back(
                WideString(std::wstring(40 + (i + seed) % 9, static_cast<wchar_t>(L'a' + i % 26))));
            list.emplace_back(LImageUID("1.2." + std::to_string(seed) + "." + std::to_string(i), "s", "i"));
            list.emplace_back(i * seed);
        }
        return list;
    };
    const LVector<LVariant> lists[] = {
        largeList(1), {}, {LVariant(L"small"), LVariant(7)}, largeList(2), largeList(3)};
    std::unique_ptr<RawClient> clients[] = {Connect(), Connect()};
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < std::size(lists); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", list " + std::to_string(i));
            // (i + round) % 2 alternates connections, so the list after a large one usually
            // arrives on the other connection, which is where kept values would show if they
            // leaked.
            RawClient& client = *clients[(i + round) % 2];
            ASSERT_TRUE(client.Send(Header(FM_EXECUTE, FMMC_NULL) + Parameters(1, lists[i])));
            const Answer a = ReadHeader(client);
            ASSERT_TRUE(a.ok);
            if (lists[i].empty()) {
                EXPECT_EQ(a.subCode, FMMC_SUCCESS);
                continue;
            }
            ASSERT_EQ(a.subCode, FMMC_RETURN_PARAM) << "status " << int(a.status);
            const ParamAnswer p = ReadParams(client, 5);
            ASSERT_TRUE(p.ok);
            EXPECT_TRUE(p.list == ListText(lists[i]));
        }
    }
    // The last list was large: it is kept and counted.
    const unsigned long long kept = m_server->Memory().Used();
    // More than 256 KiB kept after the last large list, but no more than 2,000,000.
    EXPECT_GT(kept, 256u * 1024) << "a large list is kept";
    EXPECT_LE(kept, kLimit / 4);
    // Needs all but a little of the limit: served once the kept lists make room.
    const LVector<LVariant> huge{LVariant(WideString(std::wstring(350000, L'h')))};
    ASSERT_TRUE(clients[0]->Send(Header(FM_EXECUTE, FMMC_NULL) + Parameters(2, huge)));
    const Answer a = ReadHeader(*clients[0]);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.subCode, FMMC_RETURN_PARAM);
    EXPECT_EQ(ReadParams(*clients[0], 5).list, ListText({LVariant(1)}));
    EXPECT_TRUE(Leaves(*clients[0]));
    EXPECT_TRUE(Leaves(*clients[1]));
}

// A request in progress must keep moving: a client that trickles its bytes is cut off, one that
// sends a large file at a modest steady rate is served. Neither is told apart by a time limit on
// silence, since neither falls silent.
TEST_F(FAPServerTest, ARequestThatMovesTooLittleIsEnded) {
    // A 500 ms receive limit. The trickle below sends every 200 ms and the steady sender every 62
    // ms, so neither ever stays silent past it.
    Begin(500);
    m_notify.writeBegin = [](int, LVector<LVariant>&, LStream*& stream) {
        stream = new CountedStream;
        return true;
    };
    m_notify.writeEnd = [](int, LVector<LVariant>&, LVector<LVariant>&, LStream*) { return true; };
    // Parameters plus 256 KiB of file data.
    const std::string request = Header(FM_PUT_FILE, FMMC_NULL) + Parameters(0, {LVariant(L"slow")}) +
                                FileData(std::string(256 << 10, 's'));
    {
        SCOPED_TRACE("five bytes a second");
        auto client = Connect();
        std::size_t sent = 0;
        // One byte every 200 ms is five bytes a second. At most 200 bytes, about 40 s, are tried,
        // and the server must cut the client off before then.
        while (sent < 200 && client->Send(request.substr(sent, 1))) {
            ++sent;
            std::this_thread::sleep_for(200ms); // the client's pace
        }
        EXPECT_LT(sent, 200u) << "the trickle was never cut off";
        EXPECT_NE(client->WaitEnd(), RawClient::End::kTimeout);
        const Events events = m_notify.Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "Exception");
    }
    {
        SCOPED_TRACE("64 KiB a second");
        m_notify.ClearEvents();
        auto client = Connect();
        bool sending = true;
        // 4096 bytes every 62 ms is about 66,000 bytes a second. The whole request takes about 65
        // chunks, roughly four seconds, and must be answered with success.
        for (std::size_t at = 0; sending && at < request.size(); at += 4096) {
            sending = client->Send(request.substr(at, 4096));
            std::this_thread::sleep_for(62ms); // the client's pace
        }
        ASSERT_TRUE(sending);
        const Answer a = ReadHeader(*client);
        EXPECT_EQ(a.subCode, FMMC_SUCCESS);
        EXPECT_TRUE(Leaves(*client));
    }
}

// A client that connects and leaves without a word is no failure.
TEST_F(FAPServerTest, AConnectionClosedBetweenRequestsEndsQuietly) {
    // Captures log records for the whole test, including the server's shutdown below.
    lfc::test::LogCapture log;
    for (int i = 0; i < 3; ++i) {
        auto client = Connect();
        // The first connection half-closes before any request, the later ones after one echo.
        if (i > 0) {
            ASSERT_TRUE(Echoes(*client));
        }
        client->ShutdownWrite();
        EXPECT_EQ(client->WaitEnd(), RawClient::End::kClosed);
    }
    // Destroying the server first lets every connection's thread finish and log before the records
    // are checked.
    m_server.reset(); // every connection has ended
    for (const LLogEvent& event : log.Records()) {
        EXPECT_NE(event.level, kLogError) << event.source.ToUtf8() << ": " << event.message.ToUtf8();
    }
    EXPECT_EQ(m_notify.Events(), Events{});
}

TEST_F(FAPServerTest, SeriesItemsLeaveOneByOne) {
    struct Item {
        const char* params; // "" for none
        const char* file;   // null for no stream
    };
    // Items without values, with values only, with both, and without values but with an empty
    // file, which is also the last item.
    const Item items[] = {{"", "a"}, {"1", nullptr}, {"2", "bb"}, {"", ""}};
    std::size_t next = 0;
    // Runs on the server's connection thread; next is read by the test thread only after every
    // item has arrived. It returns false on the fourth call, and that item is still sent, as the
    // last.
    m_notify.seriesItem = [&](LVector<LVariant>& out, LStream*& stream) {
        const Item& item = items[next++];
        if (*item.params != '\0') {
            out = {LVariant(item.params)};
        }
        if (item.file != nullptr) {
            stream = new CountedStream(item.file);
        }
        return next < std::size(items);
    };
    auto client = Connect();
    ASSERT_TRUE(client->Send(Header(FM_GET_FILE_SERIES, FMMC_NULL) + Parameters(31, {LVariant(L"study")})));
    for (const Item& item : items) {
        SCOPED_TRACE(item.params + std::string("/") + (item.file ? item.file : "<null>"));
        const Answer a = ReadHeader(*client);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(a.type, FM_GET_FILE_SERIES_RESPONSE);
        const bool params = *item.params != '\0';
        EXPECT_EQ(a.subCode, params ? FMMC_RETURN_PARAM : FMMC_SUCCESS);
        if (params) {
            const ParamAnswer p = ReadParams(*client, 5);
            EXPECT_EQ(p.command, 31);
            EXPECT_EQ(p.list, ListText({LVariant(item.params)}));
            // Accessory 1 only for a stream with content. Item "1" has no stream, so accessory is
            // 0 and no file data follows.
            EXPECT_EQ(p.accessory, item.file != nullptr && *item.file != '\0' ? 1 : 0);
            if (p.accessory == 1) {
                EXPECT_EQ(ReadFileData(*client), item.file);
            }
        } else {
            // An item without parameters always carries its file data, even an empty one.
            EXPECT_EQ(ReadFileData(*client), item.file);
        }
    }
    EXPECT_TRUE(Echoes(*client));
    EXPECT_TRUE(Leaves(*client));
    EXPECT_EQ(m_notify.Events(), Events{"SeriesBegin 31 " + ListText({LVariant(L"study")})});
    // All four items' streams, including the empty one, must have been deleted by the server.
    EXPECT_EQ(CountedStream::s_live.load(), 0) << "every item's stream is deleted";
}

// ---------------------------------------------------------------------------------------------------
// Random and truncated frames.

// Serves every kind of request in a way chosen by the command, owning what it hands out.
class FuzzNotify final : public LFAPNotifyEvent {
public:
    // Checks run in order. Multiples of 7 throw (including command 0), multiples of 5 refuse, odd
    // commands answer their input, and commands not divisible by 3 get a stream of command & 0xff
    // bytes. For example, command 35 throws, while command 9 answers its input without a stream.
    bool OnReadStreamBegin(const AnsiString&, std::uint32_t, int command, LVector<LVariant>& in,
                           LVector<LVariant>& out, LStream*& stream) override {
        if (command % 7 == 0) {
            throw std::runtime_error("fuzz");
        }
        if (command % 5 == 0) {
            return false;
        }
        if (command % 2 != 0) {
            out = in;
        }
        if (command % 3 != 0) {
            stream = new CountedStream(std::string(static_cast<std::size_t>(command & 0xff), 'g'));
        }
        return true;
    }
    void OnReadStreamEnd(const AnsiString&, std::uint32_t, int, LVector<LVariant>&,
                         LStream* stream) override {
        delete stream;
    }
    // The stream is created before the throw for multiples of 7, so a failing put leaves a stream
    // that only OnWriteStreamStop can release, and the live count would catch a leak.
    bool OnWriteStreamBegin(const AnsiString&, std::uint32_t, int command, LVector<LVariant>&,
                            LStream*& stream) override {
        if (command % 5 == 0) {
            return false;
        }
        stream = new CountedStream;
        if (command % 7 == 0) {
            throw std::runtime_error("fuzz");
        }
        return true;
    }
    bool OnWriteStreamEnd(const AnsiString&, std::uint32_t, int command, LVector<LVariant>& in,
                          LVector<LVariant>& out, LStream* stream) override {
        if (command % 3 == 0) {
            return false; // OnWriteStreamStop releases it
        }
        out = in;
        delete stream;
        return true;
    }
    void OnWriteStreamStop(const AnsiString&, std::uint32_t, int, LVector<LVariant>&,
                           LStream* stream) override {
        delete stream;
    }
    bool OnExecute(const AnsiString&, std::uint32_t, int command, LVector<LVariant>& in,
                   LVector<LVariant>& out) override {
        if (command % 7 == 0) {
            throw std::runtime_error("fuzz");
        }
        if (command % 2 != 0) {
            out = in;
        }
        return command % 3 != 0;
    }
    // command & 3 gives 0 to 3 items. With 0 the first call already returns false without a
    // stream.
    void OnReadSeriesBegin(const AnsiString&, std::uint32_t, int command, LVector<LVariant>&) override {
        t_seriesLeft = command & 3;
    }
    // With three left, items 3 and 2 return true and item 1 returns false, marking the last item.
    bool OnReadSeriesStream(const AnsiString&, std::uint32_t, LVector<LVariant>& out,
                            LStream*& stream) override {
        if (t_seriesLeft <= 0) {
            return false;
        }
        out = {LVariant(t_seriesLeft)};
        stream = new CountedStream(std::string(static_cast<std::size_t>(t_seriesLeft), 's'));
        return --t_seriesLeft > 0;
    }

private:
    // Thread-local because each connection is served on its own thread, so series of concurrent
    // connections keep separate counts.
    static thread_local int t_seriesLeft;
};
thread_local int FuzzNotify::t_seriesLeft = 0;

// Modulo picks an index. A value listed twice is picked twice as often, which is how the type list
// favours some kinds.
template <typename T>
T Pick(std::mt19937& rng, std::initializer_list<T> values) {
    return *(values.begin() + rng() % values.size());
}

std::string RandomBytes(std::mt19937& rng, std::size_t n) {
    std::string b(n, '\0');
    for (char& byte : b) {
        byte = static_cast<char>(rng());
    }
    return b;
}

// One connection's worth of bytes: mostly well-formed requests with damaged fields, sometimes noise,
// often cut short.
std::string RandomFrames(std::mt19937& rng) {
    if (rng() % 10 == 0) {
        return RandomBytes(rng, rng() % 64);
    }
    std::string b;
    const int messages = 1 + static_cast<int>(rng() % 3);
    for (int m = 0; m < messages; ++m) {
        const auto type = Pick<int>(rng, {1, 3, 7, 10, 13, 1, 3, 7, 13, 255, 0, 2, 8, int(rng() % 256)});
        const auto subCode = type == 255 ? Pick<int>(rng, {1, 5, 5, 4, 3, 0, int(rng() % 256)}) : 1;
        const auto version = Pick<int>(rng, {5, 5, 5, 5, 3, 4, 0, 1, 2, int(rng() % 256)});
        const auto status = rng() % 8 == 0 ? int(rng() % 256) : 0;
        b += Header(static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(subCode),
                    static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(version),
                    rng() % 30 == 0 ? "FAp" : "FAP");
        if (type != 1 && type != 3 && type != 7 && type != 10 && type != 13) {
            continue;
        }
        LVector<LVariant> list;
        for (unsigned i = rng() % 4; i > 0; --i) {
            if (rng() % 2) {
                list.push_back(LVariant(static_cast<int>(rng())));
            } else {
                list.push_back(LVariant(AnsiString(std::string(rng() % 20, 'p'))));
            }
        }
        const int command = static_cast<int>(rng() % 64);
        // Only type 1 draws an accessory. In one case in ten it becomes any signed byte, so values
        // other than 0 and 1 reach the server.
        int accessory = type == 1 ? static_cast<int>(rng() % 2) : 0;
        if (rng() % 10 == 0) {
            accessory = static_cast<std::int8_t>(rng());
        }
        std::string params = Parameters(command, list, accessory, version);
        if (rng() % 8 == 0) { // a lying length field
            const auto length = Pick<std::uint32_t>(
                rng, {2000000000u, 0xffffffffu, 0x7fffffffu, 0x80000000u, 1u, std::uint32_t(rng() % 4096)});
            for (int i = 0; i < 4; ++i) {
                // Overwrites bytes 8 to 11, the little-endian length that ReadParams reads, so the
                // announced payload disagrees with what follows.
                params[8 + i] = static_cast<char>(length >> (8 * i));
            }
        }
        if (rng() % 8 == 0 && params.size() > 12) { // a damaged payload
            // Replaces everything after the twelve-byte head with noise of the same length.
            const std::string noise = RandomBytes(rng, params.size() - 12);
            std::copy(noise.begin(), noise.end(), params.begin() + 12);
        }
        b += params;
        // Type 3, or type 1 with a nonzero accessory, gets file data. Its size may match the bytes
        // sent, be zero, be far too large, or exceed them by 1 to 100.
        if (type == 3 || (type == 1 && accessory != 0)) {
            const std::size_t have = rng() % 300;
            const auto size = Pick<std::uint64_t>(
                rng, {have, have, have, 0, 2000000000u, ~0ull, 1ull << 62, have + 1 + rng() % 100});
            b += FileSize(size);
            b += RandomBytes(rng, have);
        }
    }
    // One connection in three is cut at a random point, possibly to nothing.
    if (rng() % 3 == 0 && !b.empty()) {
        b.resize(rng() % b.size());
    }
    return b;
}

TEST(FAPServerRobustnessTest, RandomAndTruncatedFramesWhileAnotherClientIsServed) {
    FuzzNotify notify;
    LSocket settings;
    settings.address = "127.0.0.1";
    settings.recvTimeout = 5000;
    auto server = std::make_unique<LTCPFAPServer>(settings, &notify);
    ASSERT_TRUE(server->Start());
    const int port = server->Endpoint().port;

    // A well-behaved client on its own connection, served all along.
    std::mutex lock;
    std::condition_variable changed;
    bool fuzzing = true;       // guarded by lock
    int served = 0;            // guarded by lock
    std::string steadyFailure; // guarded by lock
    // The steady client checks the flag under the lock before every request.
    const auto stillFuzzing = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return fuzzing;
    };
    // Command 1 is odd and divisible by none of 3, 5 and 7, so FuzzNotify answers it with its own
    // values every time. Any failure is thrown and recorded for the main thread, which stops the
    // loop.
    std::thread steady([&] {
        try {
            RawClient client(port);
            const LVector<LVariant> in{LVariant(L"steady"), LVariant(5)};
            while (stillFuzzing()) {
                // Command 1: answered with the parameters sent.
                if (!client.Send(Header(FM_EXECUTE, FMMC_NULL) + Parameters(1, in))) {
                    throw std::runtime_error("send failed");
                }
                const Answer a = ReadHeader(client);
                if (!a.ok || a.type != FM_EXECUTE_RESPONSE || a.subCode != FMMC_RETURN_PARAM) {
                    throw std::runtime_error("bad answer header");
                }
                const ParamAnswer p = ReadParams(client, 5);
                if (!p.ok || p.list != ListText(in)) {
                    throw std::runtime_error("bad answer parameters");
                }
                std::lock_guard<std::mutex> guard(lock);
                ++served;
                changed.notify_all();
            }
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> guard(lock);
            steadyFailure = e.what();
            changed.notify_all();
        }
    });

    // A fixed seed makes a failing case repeat with the same bytes on the next run.
    std::mt19937 rng(20240611);
    constexpr int kCases = 2000;
    int answered = 0; // cases that got bytes back: the frames reached the handlers
    for (int run = 0; run < kCases; ++run) {
        const std::string frames = RandomFrames(rng);
        RawClient client(port);
        // Ignored, since a connection the server has already ended makes sends fail.
        client.Send(frames); // the server may already have ended the connection
        // Half-closing hands the server the end of input, so truncated frames end in an end of
        // stream rather than a wait.
        client.ShutdownWrite();
        // Whatever the frames were, the server answers what it can and ends the connection.
        std::size_t received = 0;
        const RawClient::End end = client.WaitEnd(&received);
        answered += received > 0 ? 1 : 0;
        if (end == RawClient::End::kTimeout) {
            // The first 64 bytes in hex, enough to rebuild a failing case.
            std::string hex;
            for (std::size_t i = 0; i < frames.size() && i < 64; ++i) {
                const auto byte = static_cast<std::uint8_t>(frames[i]);
                hex += "0123456789abcdef"[byte >> 4];
                hex += "0123456789abcdef"[byte & 15];
            }
            ADD_FAILURE() << "case " << run << ": the server neither served nor ended the connection; "
                          << frames.size() << " bytes: " << hex;
        }
    }

    {
        // The steady client still gets answers after the storm.
        std::unique_lock<std::mutex> guard(lock);
        // After the random cases, the steady client must get three more answers within kLimit
        // unless it already failed. Only then is it told to stop.
        const int before = served;
        changed.wait_for(guard, kLimit, [&] { return served >= before + 3 || !steadyFailure.empty(); });
        EXPECT_GE(served, before + 3);
        fuzzing = false;
    }
    steady.join();
    EXPECT_EQ(steadyFailure, "");
    // At least a third of the cases, more than 666 of 2000, must have got bytes back.
    EXPECT_GT(answered, kCases / 3) << "the frames should mostly reach the handlers";

    // Destroying the server ends every connection's thread, so the stream count below is final.
    server.reset(); // every connection's thread has finished
    EXPECT_EQ(CountedStream::s_live.load(), 0) << "streams handed out and never released";
}

} // namespace
