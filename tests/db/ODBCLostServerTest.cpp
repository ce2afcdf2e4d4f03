// A PostgreSQL server that goes away under an open connection: the next statements fail at once with
// the driver's text, and the connection can be closed and reopened (and fails while the server is
// gone). The test starts a server of its own, so the shared one of the run is not disturbed.
#include "lfc/db/odbc/LODBCQuery.h"
#include "support/DbServers.h"
#include <gtest/gtest.h>

namespace {

TEST(ODBCLostServerTest, StoppedServerGivesAClearError) {
    if (!lfc::test::OdbcDriverInstalled("PostgreSQL Unicode")) {
        LFC_SKIP_WITHOUT_SERVER("ODBC driver \"PostgreSQL Unicode\" is not registered");
    }
    lfc::test::PrivatePgServer pg;
    std::string reason;
    if (!pg.Start(reason)) {
        LFC_SKIP_WITHOUT_SERVER(reason);
    }
    const auto& server = pg.Server();
    LODBCConnection connection(WideString(server.host), WideString(server.database), WideString(server.user),
                               WideString(server.password), L"PostgreSQL Unicode", server.port);
    connection.Open();
    LODBCQuery query(&connection);
    query.SQL.Add(L"select 41 + 1");
    query.Open();
    EXPECT_EQ(query.Fields(0)->AsInteger(), 42);

    pg.Stop();
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            query.Open();
            ADD_FAILURE() << "a statement ran on a stopped server";
        } catch (const std::exception& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("LODBCQuery::Open->", 0), 0u) << what;
            EXPECT_GT(what.size(), std::string("LODBCQuery::Open->SQLExecDirect 604 ").size()) << what;
            EXPECT_EQ(what.find(server.password), std::string::npos);
        }
    }
    connection.Close();
    EXPECT_FALSE(connection.IsConnected());
    try {
        connection.Open();
        ADD_FAILURE() << "connected to a stopped server";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("LODBCConnection::Open->SQLDriverConnect", 0), 0u) << e.what();
        EXPECT_EQ(std::string(e.what()).find(server.password), std::string::npos);
    }
    EXPECT_FALSE(connection.IsConnected());
    // The query's statement went with the connection; closing it is harmless.
    query.Close();
}

} // namespace
