// LNetTCPServer on loopback: start and stop rules, the connect/execute/disconnect life cycle, handlers
// that throw, stopping with blocked peers, a failing endpoint, hostile peers and a TLS endpoint.
#include "lfc/core/LLogger.h"
#include "lfc/net/LNetTCPServer.h"
#include "support/EchoHandler.h"
#include "support/LogCapture.h"
#include "support/TestCertificates.h"

#include "support/ProcessCounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

namespace {

using namespace std::chrono_literals;

// Bounds waits for things that happen promptly when the code works.
constexpr auto kLimit = 20s;

using lfc::test::Echo;
using lfc::test::LogCapture;

// Counts the callbacks and runs a chosen OnExecute.
class Handler final : public LNetServerNotifyEvent {
public:
    // With no argument, each OnExecute call echoes the connection's bytes back.
    explicit Handler(std::function<void(LSocketHandle*)> execute = Echo) : m_execute(std::move(execute)) {}

    // The callbacks run on the server's threads, so both counters change only under m_lock.
    void OnConnect(LSocketHandle*) override { Bump(m_connects); }
    void OnExecute(LSocketHandle* connection) override { m_execute(connection); }
    void OnDisconnect(LSocketHandle*) override { Bump(m_disconnects); }

    int Connects() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_connects;
    }
    int Disconnects() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_disconnects;
    }
    // Returns false if fewer than n disconnects arrive within kLimit, so a hang becomes a failed
    // assertion instead of a stuck test.
    bool WaitDisconnects(int n) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, kLimit, [&] { return m_disconnects >= n; });
    }

private:
    void Bump(int& counter) {
        std::lock_guard<std::mutex> guard(m_lock);
        ++counter;
        // Notifying while the lock is held means a waiter in WaitDisconnects sees the new count as
        // soon as it wakes.
        m_changed.notify_all();
    }

    std::function<void(LSocketHandle*)> m_execute;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_connects = 0;
    int m_disconnects = 0;
};

// recvTimeout is in milliseconds; the tests pass -1 where a wait must have no limit. No port is
// set, so each Start binds whatever port is free.
LSocket Endpoint(int recvTimeout = 10000) {
    LSocket e;
    e.address = "127.0.0.1";
    e.recvTimeout = recvTimeout;
    return e;
}

// A connected client of the server's first endpoint.
std::unique_ptr<LSocketHandle> Client(LNetTCPServer& server, LSocket settings = Endpoint()) {
    auto client = std::make_unique<LSocketHandle>(0);
    // Takes the port the server actually bound for its first endpoint, which is only known while
    // the server is active.
    settings.port = server.Endpoint(0).port;
    client->Connect(settings);
    return client;
}

std::string RoundTrip(LSocketHandle& client, const std::string& text) {
    client.WriteString(text);
    // Reads exactly as many bytes as were written, so the call blocks until the whole echo has
    // arrived.
    return client.ReadString(static_cast<unsigned>(text.size()));
}

using lfc::test::Entries;
using lfc::test::ThreadBaseline;
using lfc::test::ThreadsBackTo;

TEST(NetTCPServerTest, StartAndStopRules) {
    Handler handler;
    LNetTCPServer server;
    server.RegisterNotifyEvent(&handler);
    EXPECT_TRUE(server.Start()); // no endpoints: true, and inactive
    EXPECT_FALSE(server.Active());
    EXPECT_FALSE(server.Stop());

    server.Add(Endpoint());
    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(server.Active());
    // A second Start while active returns false and changes nothing.
    EXPECT_FALSE(server.Start());
    server.Add(Endpoint());
    server.Clear();
    EXPECT_EQ(server.Count(), 1); // both ignored while active
    EXPECT_NE(server.Endpoint(0).port, 0);
    // Count is 1, so index 1 is past the end, and the test expects a port of 0 there.
    EXPECT_EQ(server.Endpoint(1).port, 0);
    EXPECT_TRUE(server.Stop());
    // Stop on a server that is not active returns false.
    EXPECT_FALSE(server.Stop());
    EXPECT_EQ(server.Endpoint(0).port, 0); // as added
    server.Clear();
    EXPECT_EQ(server.Count(), 0);
}

TEST(NetTCPServerTest, ConnectionLifeCycle) {
    std::mutex lock;
    std::vector<LSocketHandle*> seen;
    Handler handler([&](LSocketHandle* connection) {
        {
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back(connection);
        }
        Echo(connection);
    });
    LNetTCPServer server;
    server.RegisterNotifyEvent(&handler);
    server.Add(Endpoint());
    ASSERT_TRUE(server.Start());

    auto client = Client(server);
    EXPECT_EQ(RoundTrip(*client, "ping"), "ping");
    EXPECT_EQ(RoundTrip(*client, "pong"), "pong");
    EXPECT_EQ(handler.Connects(), 1);
    client->Close(); // the handler sees the end and closes its side
    // OnDisconnect runs on the server's thread after the handler closes its side, so the test has
    // to wait for it instead of checking at once.
    ASSERT_TRUE(handler.WaitDisconnects(1));
    EXPECT_TRUE(server.Stop());
    EXPECT_EQ(handler.Disconnects(), 1);
    std::lock_guard<std::mutex> guard(lock);
    // Two round trips plus the call that sees the end give at least three OnExecute calls, and
    // every one of them gets the same handle, so the server keeps calling OnExecute with one
    // connection until it closes.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](LSocketHandle* c) { return c == seen.front(); }));
}

// With a cap, a connection over it is closed at once, without a callback, and logged; once a
// connection ends, the next one is served again.
TEST(NetTCPServerTest, ConnectionsOverTheCapAreClosedAtOnce) {
    Handler handler;
    LNetTCPServer server;
    server.RegisterNotifyEvent(&handler);
    server.Add(Endpoint());
    server.SetMaxConnections(2);
    EXPECT_EQ(server.MaxConnections(), 2);
    ASSERT_TRUE(server.Start());
    LogCapture log;

    auto first = Client(server);
    auto second = Client(server);
    EXPECT_EQ(RoundTrip(*first, "1"), "1");
    EXPECT_EQ(RoundTrip(*second, "2"), "2");
    EXPECT_EQ(server.Connections(), 2);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto over = Client(server);
        // Starts at 1 so that a read which never sets the value cannot pass; an exception counts
        // as 0, since a reset throws instead of returning 0 bytes.
        unsigned long long got = 1;
        try {
            got = over->Read(1); // the server's end closes: 0 bytes, or a reset
        } catch (const std::exception&) {
            got = 0;
        }
        EXPECT_EQ(got, 0u);
    }
    // The three connections over the cap never reached OnConnect.
    EXPECT_EQ(handler.Connects(), 2);
    EXPECT_FALSE(log.MessagesStartingWith(L"connection from 127.0.0.1 refused: 2 connections").empty());

    first->Close();
    // Waiting for the first client's disconnect brings the count below the cap, so the next
    // connection is served.
    ASSERT_TRUE(handler.WaitDisconnects(1));
    auto third = Client(server);
    EXPECT_EQ(RoundTrip(*third, "3"), "3");
    EXPECT_EQ(handler.Connects(), 3);
    EXPECT_TRUE(server.Stop());
    // Stop drops the connection count to zero.
    EXPECT_EQ(server.Connections(), 0);
}

TEST(NetTCPServerTest, HandlerThatThrowsIsCalledAgainWithTheSameConnection) {
    LogCapture log;
    std::mutex lock;
    std::vector<LSocketHandle*> seen;
    Handler handler([&](LSocketHandle* connection) {
        std::size_t call;
        {
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back(connection);
            call = seen.size();
        }
        // The first call throws a standard exception and the second throws an int; each time the
        // server logs the failure and calls the handler again with the same connection. The third
        // call closes the connection, which ends the calls and gives the one OnDisconnect.
        if (call == 1) {
            throw std::runtime_error("handler failed once");
        }
        if (call == 2) {
            throw 42; // not a standard exception
        }
        connection->Close();
    });
    LNetTCPServer server;
    server.RegisterNotifyEvent(&handler);
    server.Add(Endpoint());
    ASSERT_TRUE(server.Start());
    auto client = Client(server);
    ASSERT_TRUE(handler.WaitDisconnects(1));
    EXPECT_TRUE(server.Stop());

    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(seen[2], seen[0]);
    EXPECT_EQ(handler.Disconnects(), 1);
    // The log holds the exception text, the source file it came from, and a separate entry for the
    // exception that is not a standard one.
    EXPECT_TRUE(log.HasContaining("Exception", "handler failed once"));
    EXPECT_TRUE(log.HasContaining("Exception", "NetTCPServer.cpp"));
    EXPECT_TRUE(log.HasContaining("(K0182)LNetTCPPeerThread::Execute", "unkown error"));
}

// Stop wakes handlers blocked on their connections (no time limit here), gives no OnDisconnect, and
// closes the connections; Start then listens again.
TEST(NetTCPServerTest, StopEndsBlockedPeersAndStartListensAgain) {
    // The thread baseline is taken before Start, so the later check proves that Stop ended every
    // peer thread.
    const std::size_t threads = ThreadBaseline();
    Handler handler;
    LNetTCPServer server;
    server.RegisterNotifyEvent(&handler);
    // With no receive limit, each handler stays blocked on its idle connection until Stop wakes
    // it.
    server.Add(Endpoint(-1));
    ASSERT_TRUE(server.Start());
    std::vector<std::unique_ptr<LSocketHandle>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(Client(server));
        EXPECT_EQ(RoundTrip(*clients.back(), "x" + std::to_string(i)), "x" + std::to_string(i));
    }
    EXPECT_TRUE(server.Stop());
    // Connections ended by Stop produce no OnDisconnect.
    EXPECT_EQ(handler.Disconnects(), 0);
    for (auto& client : clients) {
        // Each client reads 0 bytes, the orderly end sent when the server closed its side.
        EXPECT_EQ(client->Read(1), 0u); // closed by the server
    }
    EXPECT_TRUE(ThreadsBackTo(threads));

    ASSERT_TRUE(server.Start());
    auto again = Client(server);
    EXPECT_EQ(RoundTrip(*again, "again"), "again");
    // Three connections before the restart plus one after: the handler's counts carry on across
    // Stop and Start.
    EXPECT_EQ(handler.Connects(), 4);
    EXPECT_TRUE(server.Stop());
}

TEST(NetTCPServerTest, StartFailsAndStopsWhatItStartedWhenAnEndpointCannotOpen) {
    LogCapture log;
    LSocketHandle occupier(0);
    // The occupier holds a loopback port, so binding the server's second endpoint to that port
    // fails.
    occupier.Open(Endpoint());
    // The baselines are taken after the occupier opened, so its own descriptor appears in both
    // counts.
    const std::size_t threads = ThreadBaseline();
    const std::size_t fds = Entries("/proc/self/fd");

    Handler handler;
    LNetTCPServer server;
    server.RegisterNotifyEvent(&handler);
    // This first endpoint opens without trouble, so a failing Start must close it again.
    server.Add(Endpoint());
    LSocket taken = Endpoint();
    taken.port = occupier.Binding()->port;
    server.Add(taken);
    EXPECT_FALSE(server.Start());
    EXPECT_FALSE(server.Active());
    EXPECT_TRUE(log.HasContaining("Exception", "bind() failed with error "));
    // No thread and no descriptor from the partial start is left behind.
    EXPECT_TRUE(ThreadsBackTo(threads));
    EXPECT_EQ(Entries("/proc/self/fd"), fds);
}

// Silent, garbage-sending, vanishing, resetting and flooding peers leave the server serving others.
TEST(NetTCPServerTest, HostilePeersDoNotStopTheService) {
    Handler handler;
    LNetTCPServer server;
    server.RegisterNotifyEvent(&handler);
    LSocket endpoint = Endpoint(2000);
    // Two-second limits on receiving and sending let the server give up on the silent peer and the
    // flooder.
    endpoint.sendTimeout = 2000;
    server.Add(endpoint);
    ASSERT_TRUE(server.Start());

    std::vector<std::unique_ptr<LSocketHandle>> hostile;
    hostile.push_back(Client(server)); // silent
    hostile.push_back(Client(server));
    // The length 11 is given explicitly because the text contains a NUL byte.
    hostile.back()->WriteString(std::string("\xff\x00garbage\r\n", 11));
    hostile.back()->Close();
    hostile.push_back(Client(server));
    hostile.back()->Close(); // gone at once
    hostile.push_back(Client(server));
    // SO_LINGER on with a zero linger time makes close send a reset instead of an orderly end.
    const struct linger reset = {1, 0};
    hostile.back()->SetSockOpt(SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    hostile.back()->WriteString("half a request");
    hostile.back()->Close(); // connection reset
    auto flooder = Client(server);
    std::thread flood([&] {
        // Sends 64 chunks of 1 MiB and never reads, so the server's replies pile up until its send
        // limit expires.
        const std::vector<char> bytes(1 << 20, 'f');
        try {
            for (int i = 0; i < 64; ++i) {
                flooder->WriteBuffer(bytes.data(), static_cast<unsigned>(bytes.size()));
            }
        } catch (const std::exception&) {
            // the server gave up on this peer
        }
    });

    // This client connects while every hostile peer is still occupying the server, and each of its
    // requests must still come back intact.
    auto good = Client(server);
    for (int i = 0; i < 20; ++i) {
        const std::string text = "request " + std::to_string(i);
        ASSERT_EQ(RoundTrip(*good, text), text);
    }
    // The flood thread is joined before Stop, so its client is not written to while the server
    // shuts down.
    flood.join();
    EXPECT_TRUE(server.Stop());
}

// A TLS client without its own certificate checks the server's against the system's trusted
// certificates; while alive, the test's authority stands in for them.
class TrustedAuthority {
public:
    explicit TrustedAuthority(const std::string& caFile) {
        // Remembers whether SSL_CERT_FILE was set and its value, so that the destructor can put it
        // back exactly as it was.
        if (const char* previous = std::getenv("SSL_CERT_FILE")) {
            m_previous = previous;
            m_hadPrevious = true;
        }
        // The last argument 1 lets setenv overwrite an existing value.
        setenv("SSL_CERT_FILE", caFile.c_str(), 1);
    }
    ~TrustedAuthority() {
        if (m_hadPrevious) {
            setenv("SSL_CERT_FILE", m_previous.c_str(), 1);
        } else {
            // The variable was not set before, so it is removed again instead of being left set to
            // an empty value.
            unsetenv("SSL_CERT_FILE");
        }
    }
    // Copying is deleted, so the environment is restored exactly once.
    TrustedAuthority(const TrustedAuthority&) = delete;
    TrustedAuthority& operator=(const TrustedAuthority&) = delete;

private:
    std::string m_previous;
    bool m_hadPrevious = false;
};

TEST(NetTCPServerTest, TLSEndpointShakesHandsOnThePeerThread) {
    const auto& certs = lfc::test::TestCertificates::Get();
    ASSERT_TRUE(certs.ok()) << certs.error();
    // The object lives until the end of the test, so every TLS client in it uses the test's
    // authority.
    const TrustedAuthority trusted(certs.caCert);

    Handler handler;
    LNetTCPServer server;
    server.RegisterNotifyEvent(&handler);
    LSocket endpoint = Endpoint(-1); // a handshake never gives up by itself
    endpoint.useTLS = true;
    endpoint.privateKeyFile = certs.serverKey;
    endpoint.certificateFile = certs.serverCert;
    server.Add(endpoint);
    ASSERT_TRUE(server.Start());

    auto silent = Client(server); // connects and never starts the handshake
    LSocket tls = Endpoint();
    tls.useTLS = true;
    auto client = Client(server, tls); // would time out if the silent peer held the listener
    EXPECT_EQ(RoundTrip(*client, "secret"), "secret");
    EXPECT_EQ(handler.Connects(), 1); // the silent peer never completed a handshake
    EXPECT_TRUE(server.Stop());
    // As with plain connections, Stop ends the TLS connection without an OnDisconnect.
    EXPECT_EQ(handler.Disconnects(), 0);
}

} // namespace
