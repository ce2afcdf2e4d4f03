// LTCPFAPClient against a scripted fake server on 127.0.0.1 (a listener whose accepted connections
// are served one after the other by a script on its own thread): handshake and its refusals, the
// retry loop, the fallback to version 3, every operation with its answers, reconnecting, and failures.
#include "fap/FAPClientProc.h"
#include "fap/FrameCodec.h"
#include "lfc/core/LLogger.h"
#include "lfc/fap/LFAPChannel.h"
#include "lfc/fap/LFAPClient.h"
#include "lfc/net/LSocketHandle.h"
#include "lfc/streams/LMemoryStream.h"
#include "support/FapFrames.h"
#include "support/LogCapture.h"
#include "support/ReceiveWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lfc::detail;
using lfc::test::FileData;
using lfc::test::Header;
using lfc::test::Parameters;

// ---------------------------------------------------------------------------------------------------
// The server side, in raw bytes.

std::string Bytes(const void* data, std::size_t size) {
    // Copies size bytes together with their NULs.
    return std::string(static_cast<const char*>(data), size);
}

std::string Take(LSocketHandle& peer, std::size_t n) {
    std::string bytes(n, '\0');
    // A zero count reads nothing, so an empty file body never calls ReadBuffer.
    if (n > 0) {
        peer.ReadBuffer(bytes.data(), static_cast<unsigned>(n));
    }
    return bytes;
}

void Give(LSocketHandle& peer, const std::string& bytes) {
    // Writes server bytes for the client to read.
    peer.WriteBuffer(bytes.data(), static_cast<unsigned>(bytes.size()));
}

// The parameters as their text form, for comparing lists.
std::string Text(const LVector<LVariant>& params) {
    // VrArrayToString gives forms such as INTEGER=1;STRING=x;, and an empty list gives an empty
    // string, so whole lists compare as one text.
    WideString text;
    LVariant::VrArrayToString(params, text);
    return AnsiString(text);
}

struct Request {
    std::string header; // the 9 bytes as sent
    int command = 0;
    int accessory = 0;
    // The length as announced in the head; in version 3 it counts characters, as the 21 in the
    // version-3 test shows.
    std::int32_t length = 0;
    LVector<LVariant> params;
};

// Reads one request as the server sees it: 9 header bytes, the parameter head, then the payload.
// File data announced by the accessory is left for ReadFile.
Request ReadRequest(LSocketHandle& peer, int version = 5) {
    Request r;
    r.header = Take(peer, kFAPHeaderSize);
    FAPParameterHeadBytes head{};
    peer.ReadBuffer(head.data(), static_cast<unsigned>(head.size()));
    DecodeFAPParameterHead(head, r.command, r.accessory, r.length);
    LMemoryStream payload;
    // FAPPayloadBytes turns the announced length into a byte count for the version; a count of 0
    // skips the read.
    if (const std::uint64_t n = FAPPayloadBytes(r.length, version)) {
        peer.ReadStream(payload, n);
    }
    DecodeFAPPayload(payload, version, r.params);
    return r;
}

// File data is a size prefix followed by that many bytes.
std::string ReadFile(LSocketHandle& peer) {
    FAPFileSizeBytes size{};
    peer.ReadBuffer(size.data(), static_cast<unsigned>(size.size()));
    return Take(peer, static_cast<std::size_t>(DecodeFAPFileSize(size)));
}

// The client opens with a CONNECT control header at its version, and the server accepts at the
// same version.
void Handshake(LSocketHandle& peer, int version = 5) {
    EXPECT_EQ(Take(peer, 9), Header(FM_CONTROL, FMMC_CONNECT, 0, version));
    Give(peer, Header(FM_CONTROL, FMMC_ACCEPT, 0, version));
}

void ExpectDisconnect(LSocketHandle& peer, int version = 5) {
    // The disconnect header each client sends when it is destroyed while connected.
    EXPECT_EQ(Take(peer, 9), Header(FM_CONTROL, FMMC_DISCONNECT, 0, version));
}

// The client closes the connection without a word (a reset counts too: the client may have left
// bytes of the server unread).
void ExpectHangUp(LSocketHandle& peer) {
    // Recv returning 0 is an orderly close. A failure whose text starts with recv() failed with
    // error is a reset.
    char byte = 0;
    unsigned n = 1;
    try {
        EXPECT_EQ(peer.Recv(&byte, n), 0u);
    } catch (const std::exception& e) {
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(std::string(e.what()).rfind("recv() failed with error ", 0), 0u) << e.what();
    }
}

// A one-shot signal between a test and a server script.
class Signal {
public:
    void Raise() {
        // m_raised stays set, so a Wait called after Raise returns at once.
        std::lock_guard<std::mutex> lock(m_lock);
        m_raised = true;
        m_changed.notify_all();
    }
    // False when nobody raised it within 20 s.
    bool Wait() {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate covers a Raise that comes before the Wait, and spurious wakeups. The
        // result is false only after 20 s without a Raise.
        return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_raised; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_raised = false; // guarded by m_lock
};

// Serves accepted connections one after the other with script(peer, index) until stopped. A script
// that throws (a time limit, a closed client) fails the test with the reason.
class FakeServer {
public:
    using Script = std::function<void(LSocketHandle& peer, int index)>;

    // The listener is opened here, so its port is known before any client connects.
    explicit FakeServer(Script script) : m_listener(4321), m_script(std::move(script)) {
        LSocket settings;
        settings.address = "127.0.0.1";
        settings.recvTimeout = 5000;
        m_listener.Open(settings);
        m_port = m_listener.Binding()->port;
        // Started in the constructor body, after every member exists, so Run finds m_lock, m_idle
        // and the counter ready.
        m_thread = std::thread([this] { Run(); });
    }
    // Calling Stop again does nothing, because the thread is no longer joinable once joined.
    ~FakeServer() { Stop(); }

    // Waits for the script of the connection being served, then stops accepting.
    void Stop() {
        if (m_thread.joinable()) {
            std::unique_lock<std::mutex> lock(m_lock);
            // Waits for the current script, so a test that stops early does not cut a connection
            // mid-script.
            m_idle.wait(lock, [this] { return !m_serving; });
            // Shutting the listener down makes Accept return null, which ends Run, so the join
            // below returns.
            m_listener.Shutdown();
            lock.unlock();
            m_thread.join();
        }
    }

    // Client settings for this server. Tests pass 100 or 300 ms to make the client give up early,
    // and 10000 for the retry test.
    LSocket Settings(int recvTimeout = 5000) const {
        LSocket settings;
        settings.address = "127.0.0.1";
        settings.port = m_port;
        settings.recvTimeout = recvTimeout;
        return settings;
    }
    // Counts accepted connections, including those whose script returned at once.
    int Connections() const { return m_connections.load(); }

private:
    void Run() {
        // index numbers the connections from 0, so a script can play a different role on each.
        for (int index = 0;; ++index) {
            std::unique_ptr<LSocketHandle> peer(m_listener.Accept());
            if (!peer) {
                return;
            }
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_serving = true;
            }
            ++m_connections;
            try {
                // An exception from the script becomes a test failure instead of ending the server
                // thread.
                m_script(*peer, index);
            } catch (const std::exception& e) {
                ADD_FAILURE() << "script of connection " << index << ": " << e.what();
            }
            // The connection is closed before the server reports idle, so Stop shuts the listener
            // down only after the served connection is gone.
            peer.reset();
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_serving = false;
            }
            // Notified after the lock is released; the wait in Stop rechecks m_serving under the
            // lock.
            m_idle.notify_all();
        }
    }

    LSocketHandle m_listener;
    Script m_script;
    int m_port = 0;
    std::thread m_thread;
    // Atomic because the test thread reads it while Run increments it.
    std::atomic<int> m_connections{0};
    std::mutex m_lock;
    std::condition_variable m_idle;
    bool m_serving = false; // guarded by m_lock
};

using lfc::test::LogCapture;

// The whole stream content, whatever its position.
std::string Content(LMemoryStream& s) {
    return Bytes(s.Memory(), static_cast<std::size_t>(s.Size()));
}

void Fill(LMemoryStream& s, const std::string& content) {
    // Clears, then writes, leaving the position at the end of the content; empty content leaves an
    // empty stream.
    s.Clear();
    if (!content.empty()) {
        s.WriteBuffer(content.data(), static_cast<std::uint32_t>(content.size()));
    }
}

// Returns the exception text, or a marker that matches no expected message when nothing was
// thrown.
std::string ThrownText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// Every test starts and ends with the process at version 5. Receives wait in short waits, so that
// every time limit (the client's and the fake server's) runs out when it is reached.
class FAPClient : public ::testing::Test {
protected:
    // The client version is process-wide and a fallback to 3 lasts for later clients, so each test
    // starts and ends at 5.
    void SetUp() override { SetFAPClientVersion(5); }
    void TearDown() override { SetFAPClientVersion(5); }

    lfc::test::ShortReceiveWaits m_waits{20};
};

// ---------------------------------------------------------------------------------------------------

TEST_F(FAPClient, RefusesEmptyAddressOrPortBeforeConnecting) {
    // The script does nothing; the test only counts connections.
    FakeServer server([](LSocketHandle&, int) {});
    LSocket noAddress = server.Settings();
    noAddress.address = "";
    LSocket noPort = server.Settings();
    noPort.port = 0;
    for (const LSocket& settings : {noAddress, noPort}) {
        SCOPED_TRACE(settings.address);
        // The constructor throws before connecting, and the text names the check on empty fields.
        const std::string text = ThrownText([&] { LTCPFAPClient client(settings); });
        EXPECT_NE(text.find("IpAddr = NULL or Port = NULL"), std::string::npos) << text;
    }
    server.Stop();
    // Neither refusal made a connection.
    EXPECT_EQ(server.Connections(), 0);
}

TEST_F(FAPClient, HandshakeAndExecuteByteForByte) {
    FakeServer server([](LSocketHandle& peer, int) {
        Handshake(peer);
        const std::string expected =
            Header(FM_EXECUTE, FMMC_NULL, 0) + Parameters(42, {LVariant(7), LVariant("abc")}, 0);
        EXPECT_EQ(Take(peer, expected.size()), expected);
        Give(peer, Header(FM_EXECUTE_RESPONSE, FMMC_RETURN_PARAM, 0) + Parameters(42, {LVariant("done")}, 0));
        ExpectDisconnect(peer);
    });
    LogCapture log;
    const LSocket settings = server.Settings();
    // Log lines end with the address and port in this form.
    const std::string endpoint = " < IP:127.0.0.1 Port:" + std::to_string(settings.port) + " >";
    {
        LTCPFAPClient client(settings);
        // Binding reports the client's settings, port included.
        EXPECT_EQ(client.Binding()->port, settings.port);
        LVector<LVariant> params = {LVariant(7), LVariant("abc")};
        // On FMMC_RETURN_PARAM the returned list replaces the one sent.
        EXPECT_TRUE(client.Execute(42, params));
        EXPECT_EQ(Text(params), "STRING=done;");
    }
    server.Stop();
    EXPECT_TRUE(log.Has("TCPFAPClient", "Connect" + endpoint));
    EXPECT_TRUE(log.Has("TCPFAPClient", "Disconnect" + endpoint));
}

// An answer the client cannot read to its end (a bad header, another type) closes the connection: the
// next request fails, and ReConnect makes a new connection at once, however recent the last one.
TEST_F(FAPClient, ExecuteAnswers) {
    struct Case {
        const char* name;
        std::string answer;
        bool result;
        std::string params; // after the call; the call sends INTEGER=1;
        bool closes;
    };
    const std::vector<Case> cases = {
        {"success", Header(FM_EXECUTE_RESPONSE, FMMC_SUCCESS, 0), true, "INTEGER=1;", false},
        {"returned list",
         Header(FM_EXECUTE_RESPONSE, FMMC_RETURN_PARAM, 0) + Parameters(1, {LVariant(2), LVariant("x")}, 0),
         true, "INTEGER=2;STRING=x;", false},
        {"returned empty list", Header(FM_EXECUTE_RESPONSE, FMMC_RETURN_PARAM, 0) + Parameters(1, {}, 0),
         true, "", false},
        {"refused", Header(FM_EXECUTE_RESPONSE, FMMC_FAIL, kFAPFileNotExist), false, "INTEGER=1;", false},
        {"other type", Header(FM_PUT_FILE_RESPONSE, FMMC_SUCCESS, 0), false, "INTEGER=1;", true},
        {"other type with a list",
         Header(FM_GET_FILE_RESPONSE, FMMC_RETURN_PARAM, 0) + Parameters(1, {LVariant(3)}, 0), false,
         "INTEGER=1;", true},
        {"bad magic", "FAX" + Header(FM_EXECUTE_RESPONSE, FMMC_SUCCESS, 0).substr(3), false, "INTEGER=1;",
         true},
        {"version 2", Header(FM_EXECUTE_RESPONSE, FMMC_RETURN_PARAM, 0, 2) + Parameters(1, {LVariant(4)}, 0),
         false, "INTEGER=1;", true},
    };
    // Shared across connections. After a closing case the client reconnects, and the script on the
    // new connection resumes with the next case.
    std::size_t next = 0; // the case the server answers next; used by the server's thread only
    FakeServer server([&](LSocketHandle& peer, int) {
        Handshake(peer);
        while (next < cases.size()) {
            const Case& c = cases[next++];
            EXPECT_EQ(ReadRequest(peer).command, 1);
            Give(peer, c.answer);
            if (c.closes) {
                // The client hangs up after an answer it cannot read to the end; returning ends
                // this connection's script.
                ExpectHangUp(peer);
                return;
            }
        }
        // The LVariant forms: an empty value sends an empty list, any other a list of one.
        Request r = ReadRequest(peer);
        // An empty LVariant is sent as an empty list of length 0.
        EXPECT_EQ(r.length, 0);
        Give(peer, Header(FM_EXECUTE_RESPONSE, FMMC_SUCCESS, 0));
        r = ReadRequest(peer);
        EXPECT_EQ(Text(r.params), "STRING=one;");
        Give(peer, Header(FM_EXECUTE_RESPONSE, FMMC_RETURN_PARAM, 0) + Parameters(1, {LVariant(9)}, 0));
        ExpectDisconnect(peer);
    });
    {
        LTCPFAPClient client(server.Settings());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            LVector<LVariant> params = {LVariant(1)};
            // A refusal returns false and leaves the list as sent.
            EXPECT_EQ(client.Execute(1, params), c.result);
            EXPECT_EQ(Text(params), c.params);
            if (c.closes) {
                // The connection closed after the bad answer, so Ping fails.
                EXPECT_FALSE(client.Ping()) << "the connection is closed";
                // ReConnect connects at once, even this soon after the last connection.
                EXPECT_TRUE(client.ReConnect());
            }
        }
        EXPECT_TRUE(client.Execute(3, LVariant()));
        EXPECT_TRUE(client.Execute(4, LVariant("one")));
    }
    server.Stop();
    // The first connection plus one reconnect for each of the four closing cases gives 5.
    EXPECT_EQ(server.Connections(), 5);
}

// A request that timed out closes the connection: the answer that comes afterwards is never taken for
// the answer to the next request.
TEST_F(FAPClient, ALateAnswerIsNeverTakenForTheNextOne) {
    Signal gaveUp;
    Signal answered;
    FakeServer server([&](LSocketHandle& peer, int index) {
        Handshake(peer);
        // Connection 0 receives the request but holds its answer until the client has timed out.
        if (index == 0) {
            EXPECT_EQ(ReadRequest(peer).command, 1);
            EXPECT_TRUE(gaveUp.Wait());
            // The client may already have closed, so a failed write is ignored.
            try {
                Give(peer, Header(FM_EXECUTE_RESPONSE, FMMC_RETURN_PARAM, 0) +
                               Parameters(1, {LVariant("late")}, 0));
            } catch (const std::exception&) {
                // The client has gone; so much the better.
            }
            // Raised after the late answer is written, so the test's next request comes after it.
            answered.Raise();
            ExpectHangUp(peer);
            return;
        }
        EXPECT_EQ(ReadRequest(peer).command, 3);
        Give(peer, Header(FM_EXECUTE_RESPONSE, FMMC_RETURN_PARAM, 0) + Parameters(3, {LVariant("three")}, 0));
        ExpectDisconnect(peer);
    });
    LogCapture log;
    // A 100 ms wait makes the first Execute time out while the server holds its answer.
    LTCPFAPClient client(server.Settings(100));
    LVector<LVariant> first = {LVariant(1)};
    EXPECT_FALSE(client.Execute(1, first));
    EXPECT_TRUE(log.HasContaining("Exception", "recv select() the time limit expired"));
    gaveUp.Raise();
    ASSERT_TRUE(answered.Wait());

    LVector<LVariant> second = {LVariant(2)};
    // The timed-out request closed the connection, so this request fails and the list stays as it
    // was.
    EXPECT_FALSE(client.Execute(2, second));
    EXPECT_EQ(Text(second), "INTEGER=2;");
    EXPECT_FALSE(client.Ping());

    // A new connection, index 1, answers the next request.
    EXPECT_TRUE(client.ReConnect());
    LVector<LVariant> third = {LVariant(3)};
    EXPECT_TRUE(client.Execute(3, third));
    EXPECT_EQ(Text(third), "STRING=three;");
}

TEST_F(FAPClient, GetStreamAnswers) {
    struct Case {
        const char* name;
        std::string request; // content of the stream handed in
        std::string answer;
        bool result;
        std::string stream; // content afterwards
        std::string params; // after the call; the call sends INTEGER=5;
    };
    const std::vector<Case> cases = {
        {"file", "", Header(FM_GET_FILE_RESPONSE, FMMC_SUCCESS, 0) + FileData("payload"), true, "payload",
         "INTEGER=5;"},
        {"request file, list and file back", "request body",
         Header(FM_GET_FILE_RESPONSE, FMMC_RETURN_PARAM, 0) + Parameters(5, {LVariant("meta")}, 1) +
             FileData("answer"),
         true, "answer", "STRING=meta;"},
        {"list without file", "kept",
         Header(FM_GET_FILE_RESPONSE, FMMC_RETURN_PARAM, 0) + Parameters(5, {LVariant(8)}, 0), true, "kept",
         "INTEGER=8;"},
        {"file is not exist", "kept", Header(FM_GET_FILE_RESPONSE, FMMC_FAIL, kFAPFileNotExist), true, "kept",
         "INTEGER=5;"},
        {"read data error", "kept", Header(FM_GET_FILE_RESPONSE, FMMC_FAIL, kFAPReadDataError), false, "kept",
         "INTEGER=5;"},
        {"empty file", "old", Header(FM_GET_FILE_RESPONSE, FMMC_SUCCESS, 0) + FileData(""), false, "",
         "INTEGER=5;"},
        {"other type", "kept", Header(FM_EXECUTE_RESPONSE, FMMC_SUCCESS, 0), false, "kept", "INTEGER=5;"},
    };
    FakeServer server([&](LSocketHandle& peer, int) {
        Handshake(peer);
        for (const Case& c : cases) {
            const Request r = ReadRequest(peer);
            // Each request is a plain FM_GET_FILE header.
            EXPECT_EQ(r.header, Header(FM_GET_FILE, FMMC_NULL, 0)) << c.name;
            // Accessory 1 and file data are sent only when the stream handed in is not empty.
            EXPECT_EQ(r.accessory, c.request.empty() ? 0 : 1) << c.name;
            if (r.accessory != 0) {
                EXPECT_EQ(ReadFile(peer), c.request) << c.name;
            }
            Give(peer, c.answer);
        }
        ExpectHangUp(peer); // an answer of another type ends the connection
    });
    LTCPFAPClient client(server.Settings());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LMemoryStream stream;
        Fill(stream, c.request);
        LVector<LVariant> params = {LVariant(5)};
        // kFAPFileNotExist still returns true, an empty file returns false and empties the stream,
        // and only file data replaces the stream.
        EXPECT_EQ(client.GetStream(5, params, stream), c.result);
        EXPECT_EQ(Content(stream), c.stream);
        EXPECT_EQ(Text(params), c.params);
    }
}

TEST_F(FAPClient, PutStreamSendsTheWholeStream) {
    struct Case {
        const char* name;
        std::string answer;
        bool result;
        std::string params;
    };
    const std::vector<Case> cases = {
        {"stored", Header(FM_PUT_FILE_RESPONSE, FMMC_SUCCESS, 0), true, "STRING=p;"},
        {"stored with list",
         Header(FM_PUT_FILE_RESPONSE, FMMC_RETURN_PARAM, 0) + Parameters(6, {LVariant(77)}, 0), true,
         "INTEGER=77;"},
        {"write file error", Header(FM_PUT_FILE_RESPONSE, FMMC_FAIL, kFAPWriteFileError), false, "STRING=p;"},
        {"other type", Header(FM_GET_FILE_RESPONSE, FMMC_SUCCESS, 0), false, "STRING=p;"},
    };
    // 25 bytes: 14 of stored content, the NUL, and 10 of with a NUL. The whole stream must go, NUL
    // included.
    const std::string content("stored content\0with a NUL", 25);
    FakeServer server([&](LSocketHandle& peer, int) {
        Handshake(peer);
        for (const Case& c : cases) {
            const Request r = ReadRequest(peer);
            EXPECT_EQ(r.header, Header(FM_PUT_FILE, FMMC_NULL, 0));
            EXPECT_EQ(r.accessory, 0); // announced so although file data follows
            EXPECT_EQ(Text(r.params), "STRING=p;");
            // The file data holds the whole stream, including the NUL.
            EXPECT_EQ(ReadFile(peer), content);
            Give(peer, c.answer);
        }
        ExpectHangUp(peer); // an answer of another type ends the connection
    });
    LTCPFAPClient client(server.Settings());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LMemoryStream stream;
        Fill(stream, content); // positioned at its end: the whole stream goes all the same
        LVector<LVariant> params = {LVariant("p")};
        EXPECT_EQ(client.PutStream(6, params, stream), c.result);
        // The list is replaced only when the answer carries one.
        EXPECT_EQ(Text(params), c.params);
    }
}

TEST_F(FAPClient, SendCommandPingAndSeries) {
    FakeServer server([](LSocketHandle& peer, int) {
        Handshake(peer);
        Request r = ReadRequest(peer);
        EXPECT_EQ(r.header, Header(FM_SEND_COMMAND, FMMC_NULL, 0));
        EXPECT_EQ(r.command, 5);
        EXPECT_EQ(Text(r.params), "STRING=x;");

        // Two pings: the first is answered with FMMC_ECHO_SUCC, the second with FMMC_FAIL.
        EXPECT_EQ(Take(peer, 9), Header(FM_CONTROL, FMMC_ECHO, 0));
        Give(peer, Header(FM_CONTROL, FMMC_ECHO_SUCC, 0));
        EXPECT_EQ(Take(peer, 9), Header(FM_CONTROL, FMMC_ECHO, 0));
        Give(peer, Header(FM_CONTROL, FMMC_FAIL, 0));

        r = ReadRequest(peer);
        EXPECT_EQ(r.header, Header(FM_GET_FILE_SERIES, FMMC_NULL, 0));
        EXPECT_EQ(r.command, 6);
        EXPECT_EQ(Text(r.params), "STRING=s;");
        // All five series answers are written at once; the client reads one per GetSeriesStream
        // call.
        Give(peer, Header(FM_GET_FILE_SERIES_RESPONSE, FMMC_RETURN_PARAM, 0) +
                       Parameters(6, {LVariant(1)}, 1) + FileData("one"));
        Give(peer, Header(FM_GET_FILE_SERIES_RESPONSE, FMMC_SUCCESS, 0) + FileData("two"));
        Give(peer,
             Header(FM_GET_FILE_SERIES_RESPONSE, FMMC_RETURN_PARAM, 0) + Parameters(6, {LVariant(3)}, 0));
        Give(peer, Header(FM_GET_FILE_SERIES_RESPONSE, FMMC_SUCCESS, 0) + FileData(""));
        Give(peer, Header(FM_GET_FILE_SERIES_RESPONSE, FMMC_FAIL, 0));
        ExpectDisconnect(peer);
    });
    LTCPFAPClient client(server.Settings());
    LVector<LVariant> command = {LVariant("x")};
    // SendCommand awaits no answer, and the server sends none.
    client.SendCommand(5, command);
    EXPECT_TRUE(client.Ping());
    EXPECT_FALSE(client.Ping());

    client.GetSeriesBegin(6, LVariant("s"));
    struct Item {
        bool result;
        std::string params, stream;
    };
    // Each answer changes only what it carries. A list without a file keeps the last stream, and a
    // file without a list keeps the last list. An empty file returns false and empties the stream,
    // and a FAIL returns false.
    const Item items[] = {
        {true, "INTEGER=1;", "one"}, {true, "INTEGER=1;", "two"}, {true, "INTEGER=3;", "two"},
        {false, "INTEGER=3;", ""},   {false, "INTEGER=3;", ""},
    };
    LVector<LVariant> params;
    LMemoryStream stream;
    for (const Item& item : items) {
        SCOPED_TRACE(item.stream);
        EXPECT_EQ(client.GetSeriesStream(params, stream), item.result);
        EXPECT_EQ(Text(params), item.params);
        EXPECT_EQ(Content(stream), item.stream);
        // Every call leaves the stream at position 0.
        EXPECT_EQ(stream.Position(), 0u);
    }
}

TEST_F(FAPClient, OldServerMakesEveryClientSpeakVersionThree) {
    FakeServer server([](LSocketHandle& peer, int index) {
        if (index == 0) {
            // A server that knows only version 3 turns the current version down and hangs up.
            EXPECT_EQ(Take(peer, 9), Header(FM_CONTROL, FMMC_CONNECT, 0, 5));
            // The refusal carries status kFAPInvalidVersion at version 3, and the client's next
            // connection comes at version 3.
            Give(peer, Header(FM_CONTROL, FMMC_FAIL, kFAPInvalidVersion, 3));
            return;
        }
        // Connection 1 is the client's retry at version 3; connection 2 is the second client.
        Handshake(peer, 3);
        if (index == 1) {
            const Request r = ReadRequest(peer, 3);
            EXPECT_EQ(r.header, Header(FM_EXECUTE, FMMC_NULL, 0, 3));
            EXPECT_EQ(r.length, 21); // INTEGER=5;STRING=abc; in characters
            EXPECT_EQ(Text(r.params), "INTEGER=5;STRING=abc;");
            Give(peer, Header(FM_EXECUTE_RESPONSE, FMMC_RETURN_PARAM, 0, 3) +
                           Parameters(1, {LVariant("ok")}, 0, 3));
        }
        ExpectDisconnect(peer, 3);
    });
    LogCapture log;
    {
        LTCPFAPClient client(server.Settings());
        // ClientVersion is static, so the fallback changed it for the whole process.
        EXPECT_EQ(LTCPFAPClient::ClientVersion(), 3);
        EXPECT_TRUE(log.Has("(K0410)LTCPFAPClient", ""));
        LVector<LVariant> params = {LVariant(5), LVariant("abc")};
        EXPECT_TRUE(client.Execute(1, params));
        EXPECT_EQ(Text(params), "STRING=ok;");
    }
    // A client made afterwards starts with version 3.
    { LTCPFAPClient second(server.Settings()); }
    server.Stop();
    // The refused connection, the retry at version 3 and the second client make 3.
    EXPECT_EQ(server.Connections(), 3);
}

TEST_F(FAPClient, StatusNineFromACurrentServerIsARefusal) {
    FakeServer server([](LSocketHandle& peer, int) {
        Take(peer, 9);
        // The same status as in the fallback test, but announced at version 5.
        Give(peer, Header(FM_CONTROL, FMMC_FAIL, kFAPInvalidVersion, 5));
    });
    // No fallback and no retry: the constructor throws, the version stays 5, and only one
    // connection is made.
    EXPECT_EQ(ThrownText([&] { LTCPFAPClient client(server.Settings()); }), "连接被拒绝.");
    EXPECT_EQ(LTCPFAPClient::ClientVersion(), 5);
    server.Stop();
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(FAPClient, RefusedHandshakes) {
    struct Case {
        std::string answer;
        const char* source;
    };
    // Each answer is wrong in one respect (type, sub-code or status), and the log source names the
    // check that failed.
    const std::vector<Case> cases = {
        {Header(FM_EXECUTE_RESPONSE, FMMC_ACCEPT, 0), "LTCPFAPClient FM_CONTROL"},
        {Header(FM_CONTROL, FMMC_ECHO_SUCC, 0), "LTCPFAPClient FMMC_ACCEPT"},
        {Header(FM_CONTROL, FMMC_ACCEPT, kFAPReadDataError), "LTCPFAPClient ERR=0"},
    };
    FakeServer server([&](LSocketHandle& peer, int index) {
        Take(peer, 9);
        // at() throws on a connection beyond the three cases, which Run reports as a failure.
        Give(peer, cases.at(static_cast<std::size_t>(index)).answer);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        LogCapture log;
        EXPECT_EQ(ThrownText([&] { LTCPFAPClient client(server.Settings()); }), "连接被拒绝.");
        EXPECT_TRUE(log.Has(c.source, "连接被拒绝."));
    }
}

TEST_F(FAPClient, RetriesUntilTheServerAccepts) {
    FakeServer server([](LSocketHandle& peer, int index) {
        // The first two connections close without an answer, so the client must retry twice.
        if (index < 2) {
            return; // hang up at once
        }
        Handshake(peer);
        ExpectDisconnect(peer);
    });
    { LTCPFAPClient client(server.Settings(10000)); }
    server.Stop();
    // Two hang-ups and the accepted connection make 3.
    EXPECT_EQ(server.Connections(), 3);
}

TEST_F(FAPClient, GivesUpWhenNobodyListens) {
    LSocket settings;
    {
        FakeServer gone([](LSocketHandle&, int) {});
        // The settings are taken before the server is destroyed, so they point at a port nobody
        // listens on.
        settings = gone.Settings(300);
    }
    const std::string text = ThrownText([&] { LTCPFAPClient client(settings); });
    EXPECT_NE(text.find("connect() failed"), std::string::npos) << text;
}

TEST_F(FAPClient, ReConnectKeepsItsPause) {
    FakeServer server([](LSocketHandle& peer, int index) {
        Handshake(peer);
        if (index == 0) {
            // The first connection is dropped by the reconnect, without a word.
            std::string rest(1, '\0');
            unsigned n = 1;
            // Recv returning 0 shows that the client closed connection 0 without a disconnect
            // header.
            EXPECT_EQ(peer.Recv(rest.data(), n), 0u);
            return;
        }
        EXPECT_EQ(Take(peer, 9), Header(FM_CONTROL, FMMC_ECHO, 0));
        Give(peer, Header(FM_CONTROL, FMMC_ECHO_SUCC, 0));
        ExpectDisconnect(peer);
    });
    LogCapture log;
    {
        LTCPFAPClient client(server.Settings());
        // The first ReConnect drops connection 0 and opens connection 1.
        EXPECT_TRUE(client.ReConnect());
        EXPECT_TRUE(client.ReConnect()); // within the pause: nothing happens
        EXPECT_TRUE(client.Ping());
    }
    server.Stop();
    // Only two connections: the second ReConnect made none.
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_TRUE(log.Has("TCPFAPClient", "ReConnect < IP:127.0.0.1"));
}

TEST_F(FAPClient, WithoutAConnectionEveryRequestFails) {
    auto server = std::make_unique<FakeServer>([](LSocketHandle& peer, int) { Handshake(peer); });
    LTCPFAPClient client(server->Settings(300));
    // Destroying the server stops its listener, so nothing answers any more.
    server.reset();
    LogCapture log;
    EXPECT_FALSE(client.ReConnect());
    EXPECT_TRUE(log.Has("(K0511)LTCPFAPClient::ReConnect", "connect() failed"));
    EXPECT_FALSE(client.ReConnect()) << "without a connection, every ReConnect tries anew";
    // Each failed ReConnect logs once: two calls, two entries.
    EXPECT_EQ(log.From(L"(K0511)LTCPFAPClient::ReConnect").size(), 2u);

    LVector<LVariant> params = {LVariant(1)};
    LMemoryStream stream;
    Fill(stream, "kept");
    // With no connection, every request returns false or does nothing, and neither the list nor
    // the stream changes.
    EXPECT_FALSE(client.Ping());
    EXPECT_FALSE(client.Execute(1, params));
    EXPECT_FALSE(client.GetStream(1, params, stream));
    EXPECT_FALSE(client.PutStream(1, params, stream));
    EXPECT_FALSE(client.GetSeriesStream(params, stream));
    client.SendCommand(1, params);
    client.GetSeriesBegin(1, params);
    EXPECT_EQ(Text(params), "INTEGER=1;");
    EXPECT_EQ(Content(stream), "kept");
}

TEST_F(FAPClient, SocketFailuresAreLoggedAndAnsweredWithFalse) {
    FakeServer server([](LSocketHandle& peer, int index) {
        Handshake(peer);
        if (index == 0) {
            // Connection 0 reads the request and closes without answering.
            ReadRequest(peer); // and hang up without an answer
            return;
        }
        // Silent until the client gives up waiting and hangs up.
        ReadRequest(peer);
        ExpectHangUp(peer);
    });
    LogCapture log;
    {
        LTCPFAPClient client(server.Settings());
        LVector<LVariant> params = {LVariant(1)};
        EXPECT_FALSE(client.Execute(1, params));
        EXPECT_EQ(Text(params), "INTEGER=1;");
        // The failure is logged with the source file of the client code.
        EXPECT_TRUE(log.Has("Exception", "FAPClientProc.cpp:"));
    }
    {
        LTCPFAPClient client(server.Settings(300));
        LMemoryStream stream;
        LVector<LVariant> params;
        EXPECT_FALSE(client.GetStream(1, params, stream));
        EXPECT_TRUE(log.Has("Exception", "FAPClientProc.cpp:"));
    }
}

TEST_F(FAPClient, TheBaseInterfaceAnswersFalse) {
    // Bare overrides only Binding and Ping; every other call runs the base class's own
    // implementation.
    class Bare final : public LFAPClient {
    public:
        LSocket* Binding() override { return &settings; }
        bool Ping() override { return false; }
        LSocket settings;
    };
    Bare bare;
    LVector<LVariant> params;
    LMemoryStream stream;
    // The base implementations return false or do nothing.
    EXPECT_FALSE(bare.Execute(1, params));
    EXPECT_FALSE(bare.Execute(1, LVariant(1)));
    EXPECT_FALSE(bare.GetStream(1, LVariant(1), stream));
    EXPECT_FALSE(bare.PutStream(1, params, stream));
    EXPECT_FALSE(bare.GetSeriesStream(params, stream));
    bare.SendCommand(1, params);
    bare.GetSeriesBegin(1, LVariant(1));
}

} // namespace
