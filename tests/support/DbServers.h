// Database servers and drivers for the database tests. scripts/test.sh starts a private PostgreSQL
// server and a private MariaDB server, registers the ODBC drivers in a private odbcinst.ini and
// exports where they are (LFC_TEST_PG_*, LFC_TEST_MY_*, ODBCSYSINI). Without them the database tests skip
// with one line; when LFC_REQUIRE_SERVERS=1 (CI) a missing server or driver fails the test instead.
#pragma once
#include "support/RequiredServers.h"

#include <gtest/gtest.h>
#include <string>

namespace lfc::test {

// A private server's connection pieces.
struct DbServer {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
    std::string database;
};
using PgServer = DbServer;
using MyServer = DbServer;

// True when an ODBC driver of that name is registered with the driver manager.
bool OdbcDriverInstalled(const std::string& name);
// The server that scripts/test.sh started, when LFC_TEST_PG_PORT is set.
bool PgServerFromEnvironment(PgServer& server);
// The MariaDB server that scripts/test.sh started, when LFC_TEST_MY_PORT is set.
bool MyServerFromEnvironment(MyServer& server);

// A server of its own for a test that stops it: started through scripts/test-servers.sh (found
// through LFC_TEST_SERVERS_SCRIPT), stopped and removed when the object goes.
class PrivatePgServer {
public:
    PrivatePgServer();
    ~PrivatePgServer();
    PrivatePgServer(const PrivatePgServer&) = delete;
    PrivatePgServer& operator=(const PrivatePgServer&) = delete;
    // False, with the reason, when the server could not be started.
    bool Start(std::string& reason);
    // Stops the server (fast shutdown); connections to it are cut.
    void Stop();
    const PgServer& Server() const { return m_server; }

private:
    std::string m_directory;
    bool m_running = false;
    PgServer m_server;
};

// A MariaDB server of its own for a test that stops it, as PrivatePgServer.
class PrivateMyServer {
public:
    PrivateMyServer();
    ~PrivateMyServer();
    PrivateMyServer(const PrivateMyServer&) = delete;
    PrivateMyServer& operator=(const PrivateMyServer&) = delete;
    bool Start(std::string& reason);
    // Stops the server and waits until it has gone; connections to it are cut.
    void Stop();
    const MyServer& Server() const { return m_server; }

private:
    std::string m_directory;
    bool m_running = false;
    MyServer m_server;
};

// Tests against the MariaDB server of the run: SetUp skips with one line when there is none, or
// fails when servers are required.
class MariaDbTest : public ::testing::Test {
protected:
    void SetUp() override;
    const MyServer& Server() const { return m_server; }

private:
    MyServer m_server;
};

} // namespace lfc::test

// Skips the test with the reason, or fails it when servers are required.
#define LFC_SKIP_WITHOUT_SERVER(reason)                                                                      \
    do {                                                                                                     \
        if (::lfc::test::ServersRequired()) {                                                                \
            FAIL() << "required database server or driver missing: " << (reason);                            \
        }                                                                                                    \
        GTEST_SKIP() << (reason);                                                                            \
    } while (0)
