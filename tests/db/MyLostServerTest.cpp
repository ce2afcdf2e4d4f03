// A MariaDB server that goes away under an open connection: a stored result stays readable, the next
// statements fail at once with the client library's text, and the connection can be closed and
// reopened (and fails while the server is gone). The test starts a server of its own, so the shared
// one of the run is not disturbed.
#include "lfc/db/mysql/LMyQuery.h"
#include "support/DbServers.h"
#include <gtest/gtest.h>

namespace {

bool StartsWith(const std::string& text, const char* start) {
    return text.rfind(start, 0) == 0;
}

TEST(MyLostServerTest, StoppedServerGivesAClearError) {
    lfc::test::PrivateMyServer maria;
    std::string reason;
    if (!maria.Start(reason)) {
        LFC_SKIP_WITHOUT_SERVER(reason);
    }
    const auto& server = maria.Server();
    LMyConnection connection(AnsiString(server.host), AnsiString(server.user), AnsiString(server.password),
                             AnsiString(server.database), server.port);
    connection.Open();
    LMyQuery rows(&connection);
    rows.SQL.Add(L"select 1 as n union all select 2 union all select 3");
    rows.Open();
    ASSERT_EQ(rows.RecordCount(), 3);
    LMyQuery query(&connection);
    query.SQL.Add(L"select 41 + :one");
    query.ParamByName(L"one")->AsInteger(1);
    query.Open();
    EXPECT_EQ(query.Fields(0)->AsInteger(), 42);

    maria.Stop();
    // The stored result needs no server.
    rows.Last();
    EXPECT_EQ(rows.Fields(0)->AsInteger(), 3);
    rows.First();
    EXPECT_EQ(rows.Fields(0)->AsInteger(), 1);

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        try {
            query.Open();
            ADD_FAILURE() << "a statement ran on a stopped server";
        } catch (const std::exception& e) {
            const std::string what = e.what();
            EXPECT_TRUE(StartsWith(what, "mysql_stmt_prepare() failed:") ||
                        StartsWith(what, "mysql_stmt_execute() failed:"))
                << what;
            EXPECT_GT(what.size(), std::string("mysql_stmt_prepare() failed:").size()) << what;
            EXPECT_EQ(what, query.Error());
            EXPECT_EQ(what.find(server.password), std::string::npos);
        }
        EXPECT_FALSE(query.Active());
    }
    EXPECT_THROW(connection.BeginTrans(), std::exception);
    EXPECT_FALSE(connection.InTransaction());

    connection.Close();
    EXPECT_FALSE(connection.IsConnected());
    // The stored result went with the connection.
    try {
        rows.Next();
        ADD_FAILURE() << "a row of a closed connection";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "mysql_stmt_fetch() failed:the connection was closed");
    }
    EXPECT_FALSE(rows.Active());
    EXPECT_TRUE(rows.IsEof());
    try {
        connection.Open();
        ADD_FAILURE() << "connected to a stopped server";
    } catch (const std::exception& e) {
        EXPECT_TRUE(StartsWith(e.what(), "mysql_real_connect() failed:")) << e.what();
        EXPECT_EQ(std::string(e.what()).find(server.password), std::string::npos);
    }
    EXPECT_FALSE(connection.IsConnected());
    try {
        query.Open();
        ADD_FAILURE() << "a statement ran without a connection";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unlinked databases.");
    }
    // Closing the queries after their connection is harmless.
    query.Close();
    rows.Close();
}

} // namespace
