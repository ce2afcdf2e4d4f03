// LMsADOConnection on SQLite files in a temporary directory and in memory: the provider rules, files
// that cannot be opened, nested transactions and the texts of the failures in code page 936.
#include "lfc/core/CodePage.h"
#include "lfc/db/ado/LMsADOQuery.h"
#include "support/CodePageTest.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds the smallest description the provider rules accept: Provider=SQLITE and an unquoted Data
// Source. Tests that are not about parsing the description use it.
AnsiString Description(const std::string& file) {
    return AnsiString(("Provider=SQLITE;Data Source=" + file).c_str());
}

// Runs one statement through a short-lived query on the given connection. A failing statement
// throws out of ExecSQL, so it fails the calling test without any extra check.
void Exec(LMsADOConnection& connection, const char* sql) {
    LMsADOQuery query(&connection);
    query.SQL.Add(WideString(sql));
    query.ExecSQL();
}

// Opens a single-row query and reads its first column as a 64-bit integer. The value is read
// before the query goes out of scope at return.
long long Scalar(LMsADOConnection& connection, const char* sql) {
    LMsADOQuery query(&connection);
    query.SQL.Add(WideString(sql));
    query.Open();
    return query.Fields(0)->AsBigInt();
}

// The message of what Open throws ("" when it does not throw).
std::string OpenFailure(LMsADOConnection& connection) {
    // Turns what Open throws into its message so a table of cases can compare texts. An empty
    // result stands for success, so every failure these cases expect has to carry a non-empty
    // message.
    try {
        connection.Open();
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

// Each case must either open and leave its file in the temporary directory, or fail with a text
// that contains errorPart.
TEST(MsADOConnectionTest, ProviderSqliteOpensAndCreatesTheFileAnyOtherProviderIsNamedInTheError) {
    lfc::test::TempDir dir("lfc-ado");
    struct Case {
        std::string description;
        std::string createdFile; // "" when Open must fail
        std::string errorPart;
    };
    // Key and value spacing, letter case and a trailing ';' are all accepted. A quoted Data Source
    // may hold ';'. SQLITE3 is refused, so the provider is matched as a whole word and not as a
    // prefix. A missing provider and a missing Data Source give different texts.
    const Case cases[] = {
        {"Provider=SQLITE;Data Source=" + dir.PathOf("a.db"), "a.db", ""},
        {" provider = sqlite ; DATA SOURCE = " + dir.PathOf("b.db") + " ;", "b.db", ""},
        {"Provider=SQLite;Data Source=\"" + dir.PathOf("c;d.db") + "\"", "c;d.db", ""},
        {"Provider=SQLOLEDB.1;Data Source=" + dir.PathOf("e.db") + ";Password=hunter2", "", "\"SQLOLEDB.1\""},
        {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + dir.PathOf("f.db"), "",
         "\"Microsoft.Jet.OLEDB.4.0\""},
        {"Provider=SQLITE3;Data Source=" + dir.PathOf("g.db"), "", "\"SQLITE3\""},
        {"Data Source=" + dir.PathOf("h.db") + ";User ID=reader", "", "names no provider"},
        {"Provider=SQLITE;Password=hunter2", "", "names no Data Source"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        // A new capture for each case, so Has sees only the records of this case.
        lfc::test::LogCapture log;
        LMsADOConnection connection(AnsiString(c.description.c_str()));
        const std::string failure = OpenFailure(connection);
        // On failure the connection stays closed, Error() repeats the thrown text, and that text
        // is logged under the connection's tag. Neither the message nor any log record may contain
        // the password value from the description.
        if (c.createdFile.empty()) {
            EXPECT_NE(failure.find(c.errorPart), std::string::npos) << failure;
            EXPECT_FALSE(connection.IsConnected());
            EXPECT_EQ(AnsiString(connection.Error()), AnsiString(failure.c_str()));
            EXPECT_TRUE(log.Has("(K0472)ADOConnection", failure));
            EXPECT_EQ(failure.find("hunter2"), std::string::npos);
            EXPECT_FALSE(log.HasContaining("(K0472)ADOConnection", "hunter2"));
        } else {
            EXPECT_EQ(failure, "");
            EXPECT_TRUE(connection.IsConnected());
            // The file is checked only after a write, so the check holds whether Open alone
            // creates the file or the first statement does.
            Exec(connection, "create table t (a integer)");
            EXPECT_TRUE(std::filesystem::exists(dir / c.createdFile));
        }
    }
    // No file was made for a refused provider.
    EXPECT_FALSE(std::filesystem::exists(dir / "e.db"));
    EXPECT_FALSE(std::filesystem::exists(dir / "f.db"));
}

// Two ':memory:' connections get two separate databases, and Close throws the database away.
TEST(MsADOConnectionTest, MemoryDatabasesArePrivateToTheirConnectionAndEndWithClose) {
    LMsADOConnection first("Provider=SQLITE;Data Source=:memory:");
    LMsADOConnection second("Provider=SQLITE;Data Source=:memory:");
    first.Open();
    second.Open();
    Exec(first, "create table t (a integer)");
    Exec(first, "insert into t values (7)");
    EXPECT_EQ(Scalar(first, "select a from t"), 7);
    // sqlite_master lists the tables of the database a connection is using, so a count of 0 shows
    // that the second connection cannot see the first one's table.
    EXPECT_EQ(Scalar(second, "select count(*) from sqlite_master where name = 't'"), 0);
    // Open on an open connection keeps the database it has.
    first.Open();
    EXPECT_EQ(Scalar(first, "select a from t"), 7);
    // After Close and a new Open, the table is gone: the memory database did not outlive the
    // close.
    first.Close();
    EXPECT_FALSE(first.IsConnected());
    first.Open();
    EXPECT_EQ(Scalar(first, "select count(*) from sqlite_master where name = 't'"), 0);
}

TEST(MsADOConnectionTest, FilesThatCannotBeOpenedFailOpenWithTheEngineReasonAndTheFileName) {
    lfc::test::TempDir dir("lfc-ado");
    // 4096 bytes with no database header in front of them.
    dir.Put("text.db", std::string(4096, 'x'));
    // The header text followed only by zero bytes is still refused as not a database.
    dir.Put("empty-looking.db", std::string("SQLite format 3") + std::string(200, '\0'));
    // Mode 0555 lets the directory be read but not written, so a new file cannot be created inside
    // it.
    std::filesystem::create_directory(dir / "locked");
    ::chmod(dir.PathOf("locked").c_str(), 0555);
    // Permission bits do not bind root; /proc takes no new files from anyone.
    const std::string readOnly = ::geteuid() == 0 ? "/proc/lfc-ado-test.db" : dir.PathOf("locked/new.db");
    struct Case {
        std::string file;
        std::string reason;
    };
    const Case cases[] = {
        {dir.PathOf("text.db"), "file is not a database"},
        {dir.PathOf("empty-looking.db"), "file is not a database"},
        {dir.PathOf("missing/dir/new.db"), "unable to open database file"},
        {readOnly, "unable to open database file"},
        {dir.PathOf(""), "unable to open database file"}, // a directory
    };
    // Each failure must name both the engine's reason and the path. BeginTrans on the connection
    // that failed to open must throw.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        LMsADOConnection connection(Description(c.file));
        const std::string failure = OpenFailure(connection);
        EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
        EXPECT_NE(failure.find(c.file), std::string::npos) << failure;
        EXPECT_FALSE(connection.IsConnected());
        EXPECT_THROW(connection.BeginTrans(), std::runtime_error);
    }
    // A failed open must not create the missing parent directories.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    // A refused file is left byte for byte as it was.
    EXPECT_EQ(dir.Get("text.db"), std::string(4096, 'x'));
}

TEST(MsADOConnectionTest, TransactionsNestAsSavepointsAndTheLevelFollowsThem) {
    lfc::test::TempDir dir("lfc-ado");
    {
        LMsADOConnection connection(Description(dir.PathOf("t.db")));
        connection.Open();
        Exec(connection, "create table t (a integer)");
        EXPECT_EQ(connection.TransLevel(), 0);
        connection.RollbackTrans(); // nothing open: no effect
        EXPECT_EQ(connection.TransLevel(), 0);

        // BeginTrans returns the new level: 1 for the outer transaction, higher numbers for the
        // savepoints nested in it.
        EXPECT_EQ(connection.BeginTrans(), 1);
        Exec(connection, "insert into t values (1)");
        EXPECT_EQ(connection.BeginTrans(), 2);
        EXPECT_TRUE(connection.InTransaction());
        Exec(connection, "insert into t values (2)");
        // Value 2 was inserted at level 2, so rolling back that level removes it while 1 stays at
        // level 1.
        connection.RollbackTrans(); // drops 2 only
        EXPECT_EQ(connection.TransLevel(), 1);
        EXPECT_EQ(connection.BeginTrans(), 2);
        Exec(connection, "insert into t values (3)");
        EXPECT_EQ(connection.BeginTrans(), 3);
        Exec(connection, "insert into t values (4)");
        connection.CommitTrans(); // 4 joins level 2
        EXPECT_EQ(connection.TransLevel(), 2);
        connection.CommitTrans();
        EXPECT_EQ(connection.TransLevel(), 1);
        connection.CommitTrans();
        EXPECT_EQ(connection.TransLevel(), 0);
        EXPECT_FALSE(connection.InTransaction());
        {
            LMsADOQuery query(&connection);
            // The inner ORDER BY makes the order of group_concat fixed. Value 2 was rolled back,
            // and 3 and 4 were committed upward into level 1 and then by the outer commit, which
            // gives "1,3,4".
            query.SQL.Add(L"select group_concat(a) from (select a from t order by a)");
            query.Open();
            EXPECT_EQ(query.Fields(0)->AsString(), WideString(L"1,3,4"));
        }

        // A commit the engine refuses leaves the level as it was.
        EXPECT_THROW(connection.CommitTrans(), std::runtime_error);
        // After the throw, Error() holds the engine's own text.
        EXPECT_NE(AnsiString(connection.Error()).find("no transaction is active"), std::string::npos);
        EXPECT_EQ(connection.TransLevel(), 0);

        // A transaction ended by a statement of its own leaves level 0.
        connection.BeginTrans();
        // A plain 'commit' statement ends the transaction that BeginTrans started, and TransLevel
        // reports 0 afterwards, so the level follows what the engine did.
        Exec(connection, "commit");
        EXPECT_EQ(connection.TransLevel(), 0);

        // Close rolls back what is open.
        connection.BeginTrans();
        Exec(connection, "insert into t values (5)");
        connection.BeginTrans();
        Exec(connection, "insert into t values (6)");
        // Two levels are open when Close runs, so values 5 and 6 are both rolled back and never
        // reach the file.
        connection.Close();
        EXPECT_EQ(connection.TransLevel(), 0);
    }
    // A second connection on the same file, opened after the first is destroyed, sees only the
    // three committed rows 1, 3 and 4.
    LMsADOConnection again(Description(dir.PathOf("t.db")));
    again.Open();
    EXPECT_EQ(Scalar(again, "select count(*) from t"), 3);
}

// A query object stays tied to its connection across Close and Open and can run again afterwards.
TEST(MsADOConnectionTest, QueriesKeepWorkingAcrossCloseAndOpenOfTheirConnection) {
    lfc::test::TempDir dir("lfc-ado");
    LMsADOConnection connection(Description(dir.PathOf("t.db")));
    connection.Open();
    Exec(connection, "create table t (a integer)");
    LMsADOQuery insert(&connection);
    insert.SQL.Add(L"insert into t values (:a)");
    insert.ParamByName(L"a")->AsInteger(1);
    insert.ExecSQL();
    connection.Close();
    // While the connection is closed, ExecSQL throws and the query's Error() gives the reason.
    EXPECT_THROW(insert.ExecSQL(), std::runtime_error);
    EXPECT_STREQ(insert.Error(), "the database connection is not open");
    connection.Open();
    insert.ParamByName(L"a")->AsInteger(2);
    // Values 1 and 2 were inserted by the same query object, one before the close and one after
    // it, so the sum is 3.
    insert.ExecSQL();
    EXPECT_EQ(Scalar(connection, "select sum(a) from t"), 3);
}

class MsADOTextTest : public lfc::test::AnsiCodePageTest {};

TEST_F(MsADOTextTest, FailureTextsAreTheLibrarysGbkBytesInCodePage936) {
    // ASSERT stops the test here, so no case runs under a code page other than 936.
    ASSERT_TRUE(SetAnsiCodePage(936));
    LMsADOConnection connection("Provider=SQLITE;Data Source=:memory:");
    connection.Open();
    struct Case {
        const char* label;
        bool withConnection;
        bool open;
        const wchar_t* sql;
        std::string bytes;
    };
    // The leading bytes that both no-connection messages share. Open and ExecSQL end them with
    // different final bytes.
    const std::string noConnection =
        "\xce\xb4\xd6\xb8\xb6\xa8\xca\xfd\xbe\xdd\xc1\xb4\xbd\xd3\xb6\xd4\xcf\xf3";
    const Case cases[] = {
        {"Open without a connection", false, true, L"select 1", noConnection + "\xa3\xa1"},
        {"ExecSQL without a connection", false, false, L"select 1", noConnection + "!"},
        {"empty statement", true, false, L"  ", "SQL\xd3\xef\xbe\xe4\xb2\xbb\xc4\xdc\xce\xaa\xbf\xd5!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A query with no connection at all, which is what the first two cases need.
        LMsADOQuery query(c.withConnection ? &connection : nullptr);
        query.SQL.Add(c.sql);
        std::string thrown;
        try {
            if (c.open) {
                query.Open();
            } else {
                query.ExecSQL();
            }
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        // The thrown text and Error() must both match the expected bytes exactly, so the text is
        // not converted again between the throw and Error().
        EXPECT_EQ(thrown, c.bytes);
        EXPECT_EQ(std::string(query.Error()), c.bytes);
    }
}

} // namespace
