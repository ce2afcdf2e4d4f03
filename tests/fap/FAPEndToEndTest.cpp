// A real LTCPFAPClient against a real LTCPFAPServer in one process on 127.0.0.1: the handshake and
// every kind of request end to end, files of several MiB both ways, refusals that keep or end the
// connection, the fallback of the whole process to version 3, and reconnecting to a restarted server.
#include "fap/FAPClientProc.h"
#include "lfc/core/LLogger.h"
#include "lfc/fap/LFAPClient.h"
#include "lfc/fap/LFAPServer.h"
#include "lfc/net/LSocketHandle.h"
#include "lfc/streams/LFileStream.h"
#include "lfc/streams/LMemoryStream.h"
#include "platform/ProcessInfo.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Bounds waits for what happens promptly when the code works.
constexpr auto kLimit = 20s;

// The commands the test service knows.
enum Command : int {
    kEcho = 1,        // execute: the list back, then the length in characters of each text in it
    kRefuse = 2,      // execute: refused
    kDone = 3,        // execute: success without a list
    kFile = 10,       // get: the file named by the first parameter
    kReverse = 11,    // get: the request's bytes reversed, with their count as the list
    kMissing = 12,    // get: nothing to send
    kUnreadable = 13, // get: refused
    kStore = 20,      // put: kept in memory, its size returned
    kNoStore = 21,    // put: refused before the file arrives
    kNotify = 30,     // one-way command
    kSeries = 40,     // series: the items the test set up
};

std::string Content(LStream& stream) {
    std::string bytes(static_cast<std::size_t>(stream.Size()), '\0');
    const std::uint64_t position = stream.Position();
    stream.SetPosition(0);
    if (!bytes.empty()) {
        stream.ReadBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    stream.SetPosition(position);
    return bytes;
}

void Fill(LMemoryStream& stream, const std::string& bytes) {
    stream.Clear();
    if (!bytes.empty()) {
        stream.WriteBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
}

LMemoryStream* NewStream(const std::string& bytes) {
    auto stream = std::make_unique<LMemoryStream>();
    Fill(*stream, bytes);
    return stream.release();
}

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(rng());
    }
    return bytes;
}

// A list's text form, for comparing lists whose types may change on the way.
std::wstring ListText(const LVector<LVariant>& list) {
    WideString text;
    LVariant::VrArrayToString(list, text);
    return text;
}

// One value with its type and exact number, for comparing lists value by value.
std::wstring Describe(const LVariant& value) {
    std::wostringstream os;
    os << value.Type() << L' ' << ListText({value}) << L' ' << std::hexfloat << static_cast<double>(value)
       << L' ' << value.ToInt64();
    return os.str();
}

std::vector<std::wstring> Describe(const LVector<LVariant>& list) {
    std::vector<std::wstring> described;
    for (const LVariant& value : list) {
        described.push_back(Describe(value));
    }
    return described;
}

// Texts beyond U+FFFF travel as surrogate pairs and must come back as one character each.
const std::wstring kWideText = L"\u03A9mega \U0001D11E clef, \U0001F600 and \u6F22\u5B57";
constexpr int kWideTextCharacters = 22;

// ---------------------------------------------------------------------------------------------------
// The server side: a service that does what the commands say and records what it was asked.

class Service final : public LFAPNotifyEvent {
public:
    struct SeriesItem {
        LVector<LVariant> out;
        bool hasStream;
        std::string bytes;
    };

    bool OnExecute(const AnsiString& peer, std::uint32_t threadId, int command, LVector<LVariant>& in,
                   LVector<LVariant>& out) override {
        Note(peer, threadId, in);
        if (command == kEcho) {
            out = in;
            for (const LVariant& value : in) {
                if (value.Type() == lvtString) {
                    out.push_back(LVariant(static_cast<int>(value.ToWideString().size())));
                }
            }
            return true;
        }
        return command == kDone;
    }

    bool OnReadStreamBegin(const AnsiString& peer, std::uint32_t threadId, int command, LVector<LVariant>& in,
                           LVector<LVariant>& out, LStream*& stream) override {
        Note(peer, threadId, in);
        switch (command) {
        case kFile: {
            auto file = std::make_unique<LFileStream>();
            if (in.empty() || !file->Open(in[0].ToWideString(), kFileModeReadShared)) {
                return false;
            }
            stream = file.release();
            return true;
        }
        case kReverse: {
            if (stream == nullptr) {
                return false;
            }
            std::string bytes = Content(*stream);
            out = {LVariant(static_cast<int>(bytes.size()))};
            std::reverse(bytes.begin(), bytes.end());
            stream = NewStream(bytes); // the request stream stays the server's
            return true;
        }
        case kMissing:
            stream = nullptr;
            return true;
        default:
            return false;
        }
    }
    void OnReadStreamEnd(const AnsiString&, std::uint32_t, int, LVector<LVariant>&,
                         LStream* stream) override {
        delete stream;
    }

    bool OnWriteStreamBegin(const AnsiString& peer, std::uint32_t threadId, int command,
                            LVector<LVariant>& in, LStream*& stream) override {
        Note(peer, threadId, in);
        if (command != kStore) {
            return false;
        }
        stream = new LMemoryStream;
        return true;
    }
    bool OnWriteStreamEnd(const AnsiString&, std::uint32_t, int, LVector<LVariant>&, LVector<LVariant>& out,
                          LStream* stream) override {
        const std::unique_ptr<LStream> owned(stream);
        out = {LVariant(static_cast<int>(stream->Size()))};
        std::lock_guard<std::mutex> guard(m_lock);
        m_stored = Content(*stream);
        return true;
    }
    void OnWriteStreamStop(const AnsiString&, std::uint32_t, int, LVector<LVariant>&,
                           LStream* stream) override {
        delete stream;
    }

    void OnSendCommand(const AnsiString& peer, std::uint32_t threadId, int command,
                       LVector<LVariant>& in) override {
        Note(peer, threadId, in);
        std::lock_guard<std::mutex> guard(m_lock);
        m_commands.push_back(std::to_wstring(command) + L" " + ListText(in));
        m_changed.notify_all();
    }

    void OnReadSeriesBegin(const AnsiString& peer, std::uint32_t threadId, int,
                           LVector<LVariant>& in) override {
        Note(peer, threadId, in);
    }
    bool OnReadSeriesStream(const AnsiString&, std::uint32_t, LVector<LVariant>& out,
                            LStream*& stream) override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_nextItem >= m_series.size()) {
            return false;
        }
        const SeriesItem& item = m_series[m_nextItem++];
        out = item.out;
        if (item.hasStream) {
            stream = NewStream(item.bytes); // deleted by the server once sent
        }
        return m_nextItem < m_series.size();
    }

    void OnException(const AnsiString&, std::uint32_t) override {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_exceptions;
        m_changed.notify_all();
    }

    // Called by the server for the connection's life.
    void Connected() {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_connects;
        m_changed.notify_all();
    }
    void Disconnected() {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_disconnects;
        m_changed.notify_all();
    }

    void SetSeries(std::vector<SeriesItem> items) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_series = std::move(items);
        m_nextItem = 0;
    }

    // Wait until so many connections have ended, or one-way commands arrived; false when that did not
    // happen within kLimit.
    bool WaitForDisconnects(int n) {
        return WaitFor([&] { return m_disconnects >= n; });
    }
    bool WaitForCommands(std::size_t n) {
        return WaitFor([&] { return m_commands.size() >= n; });
    }

    // Readers of the recorded state.
    int Connects() {
        return Locked([this] { return m_connects; });
    }
    int Disconnects() {
        return Locked([this] { return m_disconnects; });
    }
    int Exceptions() {
        return Locked([this] { return m_exceptions; });
    }
    std::string Stored() {
        return Locked([this] { return m_stored; });
    }
    LVector<LVariant> LastIn() {
        return Locked([this] { return m_lastIn; });
    }
    std::vector<std::wstring> Commands() {
        return Locked([this] { return m_commands; });
    }
    // "peer" when every callback so far got 127.0.0.1 and a thread identifier.
    std::string Peers() {
        return Locked([this] { return m_peers; });
    }

private:
    // done runs with m_lock held.
    template <typename F>
    bool WaitFor(F done) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, kLimit, done);
    }
    template <typename F>
    auto Locked(F read) -> decltype(read()) {
        std::lock_guard<std::mutex> guard(m_lock);
        return read();
    }
    void Note(const AnsiString& peer, std::uint32_t threadId, const LVector<LVariant>& in) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (peer != "127.0.0.1" || threadId == 0) {
            m_peers = "callback from " + std::string(peer) + " on thread " + std::to_string(threadId);
        }
        m_lastIn = in;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    // Guarded by m_lock.
    int m_connects = 0;
    int m_disconnects = 0;
    int m_exceptions = 0;
    std::string m_peers = "peer";
    std::string m_stored;
    LVector<LVariant> m_lastIn;
    std::vector<std::wstring> m_commands;
    std::vector<SeriesItem> m_series;
    std::size_t m_nextItem = 0;
};

// The FAP server, telling the service when connections come and go.
class ObservedServer final : public LTCPFAPServer {
public:
    ObservedServer(LSocket& settings, Service* service)
        : LTCPFAPServer(settings, service), m_service(service) {}
    // Stopped here, so that no peer thread calls into a half-destroyed object.
    ~ObservedServer() override { Stop(); }

    void OnConnect(LSocketHandle* peer) override {
        LTCPFAPServer::OnConnect(peer);
        m_service->Connected();
    }
    void OnDisconnect(LSocketHandle* peer) override {
        LTCPFAPServer::OnDisconnect(peer);
        m_service->Disconnected();
    }

private:
    Service* m_service;
};

// Collects the log records made on the thread that creates it (the client's), while alive.
class ClientLog final : public LLogNotifyEvent {
public:
    ClientLog() : m_thread(lfc::detail::CurrentThreadId()) { RegisterLogNotifyEvent(0, this); }
    ~ClientLog() override { RegisterLogNotifyEvent(0, nullptr); }
    void OnLogChanged(const LLogEvent& event) override {
        if (event.threadId != m_thread) {
            return;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_records.push_back(event.source + L"|" + event.message);
    }
    bool Has(const std::wstring& source, const std::wstring& messageStart) {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::any_of(m_records.begin(), m_records.end(), [&](const std::wstring& record) {
            return record.rfind(source + L"|" + messageStart, 0) == 0;
        });
    }

private:
    const std::uint32_t m_thread;
    std::mutex m_lock;
    std::vector<std::wstring> m_records;
};

class FAPEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        lfc::detail::SetFAPClientVersion(kFAPVersionCurrent);
        StartServer(0);
    }
    void TearDown() override {
        m_server.reset();
        lfc::detail::SetFAPClientVersion(kFAPVersionCurrent);
    }

    // port 0: the system chooses.
    void StartServer(int port) {
        LSocket settings;
        settings.address = "127.0.0.1";
        settings.port = port;
        settings.recvTimeout = 30000; // an idle connection outlives any test
        m_server = std::make_unique<ObservedServer>(settings, &m_service);
        ASSERT_TRUE(m_server->Start());
        m_port = m_server->Endpoint().port;
        ASSERT_NE(m_port, 0);
    }

    LSocket ClientSettings() const {
        LSocket settings;
        settings.address = "127.0.0.1";
        settings.port = m_port;
        settings.recvTimeout = 10000;
        return settings;
    }

    Service m_service;
    std::unique_ptr<ObservedServer> m_server;
    int m_port = 0;
};

// ---------------------------------------------------------------------------------------------------

TEST_F(FAPEndToEnd, RequestsShareOneConnectionWhichEndsWithoutAFailure) {
    {
        LTCPFAPClient client(ClientSettings());
        EXPECT_EQ(m_service.Connects(), 1);
        EXPECT_TRUE(client.Ping());

        const LVector<LVariant> sent = {
            LVariant(-123456789),
            LVariant(static_cast<short>(-12)),
            LVariant(static_cast<unsigned char>(200)),
            LVariant(static_cast<unsigned short>(65000)),
            LVariant(4000000000u),
            LVariant(-(1LL << 40)),
            LVariant(0xFEDCBA9876543210ull),
            LVariant(0.1),
            LVariant(-2.5f),
            LVariant(true),
            LVariant(LDateTime(45000.75)),
            LVariant(kWideText.c_str()),
            LVariant(L""),
            LVariant(LRect(1, -2, 3, 4)),
            LVariant(LPoint(-5, 6)),
            LVariant(L3DPoint(1.5f, -2.25f, 1e-3f)),
            LVariant(L2DLine(7, 8, -9, 10)),
            LVariant(LImageUID("1.2.840.1", "1.2.840.1.2", "1.2.840.1.2.3")),
        };
        LVector<LVariant> params = sent;
        ASSERT_TRUE(client.Execute(kEcho, params));
        EXPECT_EQ(Describe(m_service.LastIn()), Describe(sent));
        LVector<LVariant> expected = sent;
        expected.push_back(LVariant(kWideTextCharacters));
        expected.push_back(LVariant(0));
        EXPECT_EQ(Describe(params), Describe(expected));

        // A refusal is an answer: the connection stays in step.
        params = {LVariant(L"kept")};
        EXPECT_FALSE(client.Execute(kRefuse, params));
        EXPECT_EQ(ListText(params), L"STRING=kept;");
        EXPECT_TRUE(client.Execute(kDone, params));
        EXPECT_EQ(ListText(params), L"STRING=kept;");
        EXPECT_TRUE(client.Execute(kEcho, LVariant(kWideText.c_str())));
        EXPECT_EQ(ListText(m_service.LastIn()), L"STRING=" + kWideText + L";");

        // A one-way command: nothing comes back, and the next request is answered as its own.
        LVector<LVariant> command = {LVariant(kWideText.c_str()), LVariant(7)};
        client.SendCommand(kNotify, command);
        ASSERT_TRUE(m_service.WaitForCommands(1));
        EXPECT_EQ(m_service.Commands(),
                  std::vector<std::wstring>{L"30 STRING=" + kWideText + L";INTEGER=7;"});
        EXPECT_TRUE(client.Ping());
        EXPECT_EQ(m_service.Connects(), 1);
    }
    ASSERT_TRUE(m_service.WaitForDisconnects(1));
    EXPECT_EQ(m_service.Exceptions(), 0);
    EXPECT_EQ(m_service.Peers(), "peer");
}

TEST_F(FAPEndToEnd, FilesTravelBothWays) {
    const lfc::test::TempDir dir("lfc-fape2e");
    const WideString path = dir.WidePathOf("image.bin");
    const std::string image = RandomBytes((3u << 20) + 77, 1);
    dir.Put("image.bin", image);
    {
        LTCPFAPClient client(ClientSettings());

        LVector<LVariant> params = {LVariant(path)};
        LMemoryStream received;
        ASSERT_TRUE(client.GetStream(kFile, params, received));
        EXPECT_TRUE(Content(received) == image) << "a file of " << received.Size() << " bytes came";
        EXPECT_EQ(received.Position(), 0u);

        // Small and large request streams, and answers without a file.
        struct Case {
            const char* name;
            int command;
            std::string request;
            bool result;
            std::string stream;  // afterwards
            std::wstring params; // afterwards; the call sends STRING=q;
        };
        const std::string large = RandomBytes(300000, 2); // more than the socket's send buffer
        const std::string largeReversed(large.rbegin(), large.rend());
        const std::vector<Case> cases = {
            {"small request", kReverse, "request", true, "tseuqer", L"INTEGER=7;"},
            {"large request", kReverse, large, true, largeReversed, L"INTEGER=300000;"},
            {"file is not exist", kMissing, "kept", true, "kept", L"STRING=q;"},
            {"read data error", kUnreadable, "kept", false, "kept", L"STRING=q;"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            LMemoryStream stream;
            Fill(stream, c.request);
            params = {LVariant(L"q")};
            EXPECT_EQ(client.GetStream(c.command, params, stream), c.result);
            EXPECT_TRUE(Content(stream) == c.stream) << stream.Size() << " bytes";
            EXPECT_EQ(ListText(params), c.params);
        }

        LFileStream file(path, kFileModeReadShared);
        params = {LVariant(L"name")};
        ASSERT_TRUE(client.PutStream(kStore, params, file));
        EXPECT_EQ(ListText(params), L"INTEGER=" + std::to_wstring(image.size()) + L";");
        EXPECT_TRUE(m_service.Stored() == image) << m_service.Stored().size() << " bytes stored";
        EXPECT_EQ(ListText(m_service.LastIn()), L"STRING=name;");
        EXPECT_TRUE(client.Ping());
    }
    ASSERT_TRUE(m_service.WaitForDisconnects(1));
    EXPECT_EQ(m_service.Exceptions(), 0);
    EXPECT_EQ(m_service.Connects(), 1);
}

TEST_F(FAPEndToEnd, RefusedPutIsAnsweredBeforeTheConnectionEnds) {
    struct Case {
        const char* name;
        int command;
        std::string file;
        std::wstring status; // the text of the status the client must receive
    };
    const std::vector<Case> cases = {
        {"write file error, with more than the socket buffers hold", kNoStore, RandomBytes(3u << 20, 3),
         L"write file error"},
        {"invalid original size", kStore, "", L"invalid original size"},
    };
    int connections = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientLog log;
        LTCPFAPClient client(ClientSettings());
        ++connections;
        LMemoryStream stream;
        Fill(stream, c.file);
        LVector<LVariant> params = {LVariant(L"p")};
        EXPECT_FALSE(client.PutStream(c.command, params, stream));
        EXPECT_EQ(ListText(params), L"STRING=p;");
        // The refusal arrived as an answer, not as a broken connection.
        EXPECT_TRUE(log.Has(L"TCPFAPChannel", L"ServerError:" + c.status));
        EXPECT_FALSE(log.Has(L"Exception", L""));
        // The server ends the connection after a failed put, and reports the failure once.
        ASSERT_TRUE(m_service.WaitForDisconnects(connections));
        EXPECT_EQ(m_service.Exceptions(), connections);
    }
}

TEST_F(FAPEndToEnd, SeriesItemsArriveOneByOne) {
    const std::string first = RandomBytes(200000, 4); // more than the socket's send buffer
    m_service.SetSeries({
        {{LVariant(1), LVariant(kWideText.c_str())}, true, first},
        {{}, true, "second"},
        {{LVariant(3)}, true, ""}, // parameters with an empty file: no file data
        {{LVariant(4)}, false, ""},
        {{}, true, "fifth"},
        {{}, true, ""}, // the last item: an empty file, which the client takes as the end
    });
    struct Item {
        bool result;
        std::wstring params;
        std::string stream;
    };
    const std::wstring firstParams = L"INTEGER=1;STRING=" + kWideText + L";";
    const Item items[] = {
        {true, firstParams, first},      {true, firstParams, "second"},  {true, L"INTEGER=3;", "second"},
        {true, L"INTEGER=4;", "second"}, {true, L"INTEGER=4;", "fifth"}, {false, L"INTEGER=4;", ""},
    };
    {
        LTCPFAPClient client(ClientSettings());
        client.GetSeriesBegin(kSeries, LVariant(L"study"));
        LVector<LVariant> params;
        LMemoryStream stream;
        int index = 0;
        for (const Item& item : items) {
            SCOPED_TRACE(index++);
            EXPECT_EQ(client.GetSeriesStream(params, stream), item.result);
            EXPECT_EQ(ListText(params), item.params);
            EXPECT_TRUE(Content(stream) == item.stream) << stream.Size() << " bytes";
            EXPECT_EQ(stream.Position(), 0u);
        }
        EXPECT_EQ(ListText(m_service.LastIn()), L"STRING=study;");
        EXPECT_TRUE(client.Ping()) << "the series left the connection in step";
    }
    ASSERT_TRUE(m_service.WaitForDisconnects(1));
    EXPECT_EQ(m_service.Exceptions(), 0);
}

// Answers the connect of a current client as a server that knows only version 3 does, then accepts
// the client's second attempt in version 3 and waits for it to leave.
class OldServer {
public:
    OldServer() : m_listener(LTCPFAPClient::kQueueCapacity) {
        LSocket settings;
        settings.address = "127.0.0.1";
        settings.recvTimeout = 10000;
        m_listener.Open(settings);
        m_port = m_listener.Binding()->port;
        m_thread = std::thread([this] { Run(); });
    }
    ~OldServer() { Stop(); }
    void Stop() {
        if (m_thread.joinable()) {
            m_listener.Shutdown(); // Accept returns null
            m_thread.join();
        }
    }
    int Port() const { return m_port; }
    // The header of each request, as "type,subCode,status,version", per connection.
    std::vector<std::string> Seen() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_seen;
    }

private:
    using Header = std::array<char, 9>;
    static Header Make(std::uint8_t type, std::uint8_t subCode, std::uint8_t status, std::uint8_t version) {
        return {'F',
                'A',
                'P',
                0,
                0,
                static_cast<char>(type),
                static_cast<char>(subCode),
                static_cast<char>(status),
                static_cast<char>(version)};
    }
    void Take(LSocketHandle& peer, std::string& seen) {
        Header h{};
        peer.ReadBuffer(h.data(), 9);
        seen += (std::string(h.data(), 3) == "FAP" ? "" : "bad magic ") + std::to_string(std::uint8_t(h[5])) +
                "," + std::to_string(std::uint8_t(h[6])) + "," + std::to_string(std::uint8_t(h[7])) + "," +
                std::to_string(std::uint8_t(h[8])) + ";";
    }
    void Run() {
        for (int index = 0; index < 2; ++index) {
            std::unique_ptr<LSocketHandle> peer(m_listener.Accept());
            if (!peer) {
                return;
            }
            std::string seen;
            try {
                Take(*peer, seen);
                if (index == 0) {
                    const Header old = Make(FM_CONTROL, FMMC_FAIL, kFAPInvalidVersion, kFAPVersionOld);
                    peer->WriteBuffer(old.data(), 9);
                } else {
                    const Header accept = Make(FM_CONTROL, FMMC_ACCEPT, 0, kFAPVersionOld);
                    peer->WriteBuffer(accept.data(), 9);
                    Take(*peer, seen); // the client's leave
                }
            } catch (const std::exception& e) {
                seen += std::string("failed: ") + e.what();
            }
            std::lock_guard<std::mutex> guard(m_lock);
            m_seen.push_back(seen);
        }
    }

    LSocketHandle m_listener;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::string> m_seen; // guarded by m_lock
};

TEST_F(FAPEndToEnd, AnOldServerTurnsEveryClientOfTheProcessToVersionThree) {
    {
        OldServer old;
        LSocket settings = ClientSettings();
        settings.port = old.Port();
        { LTCPFAPClient client(settings); }
        old.Stop();
        EXPECT_EQ(old.Seen(), (std::vector<std::string>{"255,1,0,5;", "255,1,0,3;255,4,0,3;"}));
    }
    ASSERT_EQ(LTCPFAPClient::ClientVersion(), kFAPVersionOld);

    // A new client speaks version 3 to the current server, which answers in kind: the lists travel in
    // the text form, in which an unsigned value arrives as a plain integer.
    {
        LTCPFAPClient client(ClientSettings());
        EXPECT_TRUE(client.Ping());
        LVector<LVariant> params = {LVariant(7u), LVariant(kWideText.c_str()), LVariant(2.5),
                                    LVariant(LRect(1, 2, 3, 4))};
        ASSERT_TRUE(client.Execute(kEcho, params));
        const LVector<LVariant> in = m_service.LastIn();
        ASSERT_EQ(in.size(), 4u);
        EXPECT_EQ(in[0].Type(), lvtLong);
        EXPECT_EQ(ListText(params), L"INTEGER=7;STRING=" + kWideText + L";FLOAT=2.5;RECT=1|2|3|4;INTEGER=" +
                                        std::to_wstring(kWideTextCharacters) + L";");
    }
    ASSERT_TRUE(m_service.WaitForDisconnects(1));
    EXPECT_EQ(m_service.Exceptions(), 0);
}

TEST_F(FAPEndToEnd, ReConnectReachesTheServerRestartedOnItsPort) {
    LTCPFAPClient client(ClientSettings());
    EXPECT_TRUE(client.Ping());
    const int port = m_port;

    m_server.reset(); // drops the connection
    EXPECT_FALSE(client.Ping());
    StartServer(port);
    ASSERT_EQ(m_port, port);

    EXPECT_TRUE(client.ReConnect());
    EXPECT_TRUE(client.Ping());
    LVector<LVariant> params = {LVariant(kWideText.c_str())};
    EXPECT_TRUE(client.Execute(kEcho, params));
    EXPECT_EQ(ListText(params),
              L"STRING=" + kWideText + L";INTEGER=" + std::to_wstring(kWideTextCharacters) + L";");
    EXPECT_EQ(m_service.Connects(), 2);
}

} // namespace
