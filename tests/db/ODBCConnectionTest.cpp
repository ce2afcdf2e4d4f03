// The ODBC back end's parts that need no data source: the named-parameter rewriting, the connection
// string, the process-wide driver name and the failures raised before any driver is reached.
#include "db/odbc/ODBCRecords.h"
#include "lfc/core/CodePage.h"
#include "lfc/db/odbc/LODBCQuery.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace {

using lfc::detail::RewriteNamedParameters;

// Each case feeds a statement and its declared names to RewriteNamedParameters and checks the text
// with "?" markers and the order list, which holds, for each marker in text order, the index into
// names of the parameter bound there; for ":b, :a, :b" with names {a, b} that gives {1, 0, 1}.
TEST(ODBCRewriteTest, NamedParametersBecomeMarkersInTextOrder) {
    struct Case {
        const wchar_t* text;
        std::vector<WideString> names;
        const wchar_t* rewritten;
        std::vector<std::size_t> order;
    };
    // Names match regardless of case and only as a whole word: ":IDX", ":ID_2" and ":ID2" stay as
    // written, while ":a" before a newline and ":ab" map to indexes 1 and 0 of {ab, a}; a name
    // never used adds nothing to the order.
    const Case cases[] = {
        {L"select * from t where a=:ID or b=:id", {L"ID"}, L"select * from t where a=? or b=?", {0, 0}},
        {L"select * from t where a=:IDX", {L"ID"}, L"select * from t where a=:IDX", {}},
        {L"select :ID_2, :ID2, :ID", {L"ID"}, L"select :ID_2, :ID2, ?", {0}},
        {L"insert into t values (:b, :a, :b)", {L"a", L"b"}, L"insert into t values (?, ?, ?)", {1, 0, 1}},
        {L"select 1", {L"unused"}, L"select 1", {}},
        {L"select :Name,:nAmE)", {L"NAME"}, L"select ?,?)", {0, 0}},
        {L"select :a\n, :ab", {L"ab", L"a"}, L"select ?\n, ?", {1, 0}},
        {L"select '文字' || :名", {L"名"}, L"select '文字' || ?", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << WideString(c.text).ToUtf8());
        const auto result = RewriteNamedParameters(c.text, c.names);
        EXPECT_EQ(std::wstring(result.text), std::wstring(c.rewritten));
        EXPECT_EQ(result.order, c.order);
    }
}

TEST(ODBCConnectionTest, ConnectionStringNamesDriverServerAndPort) {
    // The driver name is kept for the whole process, so it is cleared first; otherwise a name kept
    // from an earlier test would appear instead of "PostgreSQL Unicode".
    lfc::detail::ResetODBCDriverName();
    LODBCConnection first(L"db.example", L"images", L"reader", L"s3cret", L"PostgreSQL Unicode", 5433);
    EXPECT_EQ(std::wstring(first.ConnectionString()),
              L"Driver={PostgreSQL Unicode};Server=db.example;Port=5433;Database=images;Uid=reader;Pwd=***;"
              L"MultipleActiveResultSets=True");
    // The driver named first stays in use for connections that name none.
    LODBCConnection second(L"h", L"d", L"u", L"", L"");
    // Without a port argument no Port key is written, and an empty password stays empty instead of
    // becoming "***".
    EXPECT_EQ(std::wstring(second.ConnectionString()),
              L"Driver={PostgreSQL Unicode};Server=h;Database=d;Uid=u;Pwd=;MultipleActiveResultSets=True");
}

TEST(ODBCConnectionTest, ValuesThatCouldAddKeysAreBraced) {
    lfc::detail::ResetODBCDriverName();
    // Each value holding ';' or '}' or starting with a space is wrapped in braces with '}'
    // doubled, so "d}b" becomes "{d}}b}" and "h;Driver=evil" stays one Server value, while "X"
    // needs no braces.
    LODBCConnection connection(L"h;Driver=evil", L"d}b", L" u", L"p;w}", L"X");
    EXPECT_EQ(
        std::wstring(connection.ConnectionString()),
        L"Driver={X};Server={h;Driver=evil};Database={d}}b};Uid={ u};Pwd=***;MultipleActiveResultSets=True");
    // A complete string given by the caller is masked the same way.
    LODBCConnection given(L"Driver={X};password={a;b}}c};Server=s");
    // The braced password, escaped brace included, is replaced as a whole, and its key keeps its
    // own spelling and place.
    EXPECT_EQ(std::wstring(given.ConnectionString()), L"Driver={X};password=***;Server=s");
}

TEST(ODBCConnectionTest, WithoutANativeDriverTheNameIsSqlServer) {
    // A private driver list holding drivers whose names do not qualify.
    const char* before = std::getenv("ODBCSYSINI");
    // setenv changes the whole process, so the old value, or its absence, is kept and put back at
    // the end.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    lfc::test::TempDir dir;
    dir.Put("odbcinst.ini",
            "[SQLite3]\nDriver=/nonexistent/a.so\n\n[SQL Nat1ve]\nDriver=/nonexistent/b.so\n\n"
            "[Native SQL]\nDriver=/nonexistent/c.so\n\n[SQLnative]\nDriver=/nonexistent/d.so\n");
    dir.Put("odbc.ini", "");
    setenv("ODBCSYSINI", dir.Path().c_str(), 1);
    // Clearing the kept name makes the next connection look the driver up again in the private
    // list.
    lfc::detail::ResetODBCDriverName();
    LODBCConnection plain(L"s", L"d", L"u", L"p", L"");
    EXPECT_EQ(plain.ConnectionString().substr(0, 20), L"Driver={SQL Server};");

    // With "sql Server Native Client 11.0" in the list, that name, spelled as listed, becomes the
    // driver used.
    dir.Put("odbcinst.ini", "[SQLite3]\nDriver=/nonexistent/a.so\n\n[sql Server Native Client 11.0]\n"
                            "Driver=/nonexistent/b.so\n");
    lfc::detail::ResetODBCDriverName();
    LODBCConnection native(L"s", L"d", L"u", L"p", L"");
    // The first 41 characters reach "Se", so the check also shows that Server follows the driver
    // key directly.
    EXPECT_EQ(std::wstring(native.ConnectionString()).substr(0, 41),
              L"Driver={sql Server Native Client 11.0};Se");
    if (saved) {
        setenv("ODBCSYSINI", saved->c_str(), 1);
    } else {
        unsetenv("ODBCSYSINI");
    }
}

TEST(ODBCConnectionTest, DriverNameIsLoggedAndThePasswordNever) {
    lfc::test::LogCapture log;
    lfc::detail::ResetODBCDriverName();
    // The driver is not registered, so Open fails inside SQLDriverConnect before any server is
    // reached; the distinctive password makes any copy of it easy to search for.
    LODBCConnection connection(L"127.0.0.1", L"d", L"u", L"pw-9f8e7d", L"No Such Driver", 1);
    EXPECT_EQ(log.Count(L"LODBCConnectionEx::LODBCConnectionEx", L"正在使用No Such Driver驱动连接数据库！"),
              1);
    try {
        connection.Open();
        FAIL() << "connected through a driver that does not exist";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).find("pw-9f8e7d"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("LODBCConnection::Open->SQLDriverConnect"), std::string::npos)
            << e.what();
    }
    // After the failed Open the connection is not connected, and its Error text and every captured
    // log record are also searched for the password.
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_EQ(std::wstring(connection.Error()).find(L"pw-9f8e7d"), std::wstring::npos);
    for (const auto& record : log.Records()) {
        EXPECT_EQ(std::wstring(record.message).find(L"pw-9f8e7d"), std::wstring::npos);
    }
}

TEST(ODBCConnectionTest, PreconditionsOfExecution) {
    const int saved = GetAnsiCodePage();
    // The expected messages, one of them a raw byte string, are compared byte for byte, so the
    // ANSI code page is fixed to 936 for the loop and restored afterwards.
    ASSERT_TRUE(SetAnsiCodePage(936));
    struct Case {
        const char* what;
        std::function<void(LODBCQuery&)> run;
        std::string message;
    };
    // Built from a complete string and never opened, so the second case reaches Open through a
    // connection that is not connected.
    LODBCConnection closed(L"Driver={X}");
    const Case cases[] = {
        {"no connection", [](LODBCQuery& q) { q.ExecSQL(); }, "Is not specified, the data link object!"},
        {"not opened",
         [&](LODBCQuery& q) {
             q.SetConnection(&closed);
             q.Open();
         },
         "Unlinked databases."},
        {"column out of range", [](LODBCQuery& q) { q.Fields(0); },
         "\xc3\xbb\xd3\xd0\xb8\xfc\xb6\xe0\xbd\xe1\xb9\xfb\x21"},
        {"fetch without a statement", [](LODBCQuery& q) { q.Next(); },
         "LODBCQuery::Next->SQLFetch 701  HANDLE IS NULL!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh query with a non-empty statement, so the empty-statement check
        // cannot fire before the one under test.
        LODBCQuery query;
        query.SQL.Add(L"select 1");
        try {
            c.run(query);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            // The exception and Error() must carry the same text.
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(std::string(query.Error()), c.message);
        }
    }
    SetAnsiCodePage(saved);
}

} // namespace
