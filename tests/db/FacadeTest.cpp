// LADOConnection and LADOQuery: one table of cases run through the facade on every back end it can
// choose: MariaDB (the MySQL back end), PostgreSQL and SQLite through ODBC, and the embedded SQLite
// back end. The servers are those scripts/test.sh starts; without them their rows skip.
#include "db/ADOLinks.h"
#include "lfc/db/LADOConnection.h"
#include "lfc/db/LADOQuery.h"
#include "lfc/streams/LMemoryStream.h"
#include "support/DbServers.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include <climits>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

// The four back ends the facade can pick, one per row of kBackEnds.
enum class Kind { kMySQL, kPostgresODBC, kSqliteODBC, kEmbedded };

// One back end's expectations: the type GetDBType reports after Open, the column types used to
// create the round-trip table, and whether AsDateTime keeps milliseconds.
struct BackEnd {
    const char* label;
    Kind kind;
    const char* dbType; // GetDBType() after Open
    const char* bigintType;
    const char* doubleType;
    const char* binaryType;
    const char* timestampType;
    bool readsFraction; // AsDateTime keeps the milliseconds
};

// googletest prints a parameter through PrintTo. Only the label is printed, so failure messages
// name the back end and nothing more.
void PrintTo(const BackEnd& backEnd, std::ostream* out) {
    *out << backEnd.label;
}

// Each row runs every FacadeTest case once. Its type names are pasted into the CREATE TABLE of
// EveryValueTypeRoundTrips.
const BackEnd kBackEnds[] = {
    {"MariaDB", Kind::kMySQL, "MYSQL", "bigint", "double", "longblob", "datetime(3)", true},
    {"PostgreSQL", Kind::kPostgresODBC, "ODBC", "bigint", "double precision", "bytea", "timestamp(3)", false},
    {"SQLiteODBC", Kind::kSqliteODBC, "ODBC", "bigint", "double", "blob", "timestamp", false},
    {"SQLite", Kind::kEmbedded, "ADO", "bigint", "double", "blob", "timestamp", true},
};

// True for the two ODBC back ends, whose results the cases expect in an in-memory table. That
// table gives a known record count, record numbers, filter and sort, an SQL list emptied on Open,
// and NULL read as an empty cell.
bool Cached(const BackEnd& backEnd) {
    return backEnd.kind == Kind::kPostgresODBC || backEnd.kind == Kind::kSqliteODBC;
}

// Builds a semicolon-separated key=value description from a MariaDB server's settings. The
// provider text is passed in, and callers give it in both lower and upper case.
std::string MyDescription(const std::string& provider, const lfc::test::MyServer& server) {
    return "Provider=" + provider + ";Data Source=" + server.host + ";Initial Catalog=" + server.database +
           ";User ID=" + server.user + ";Password=" + server.password +
           ";Port=" + std::to_string(server.port);
}

// Builds the same kind of description for a PostgreSQL server, reached through the "PostgreSQL
// Unicode" ODBC driver.
std::string PgDescription(const lfc::test::PgServer& server) {
    return "Provider=MSDASQL ODBC;Driver=PostgreSQL Unicode;Data Source=" + server.host +
           ";Port=" + std::to_string(server.port) + ";Initial Catalog=" + server.database +
           ";User ID=" + server.user + ";Password=" + server.password;
}

class FacadeTest : public testing::TestWithParam<BackEnd> {
protected:
    // Picks the description for each back end, skipping the case when its driver or server is
    // missing. The two SQLite back ends use a database file in a fresh temporary directory.
    void SetUp() override {
        const BackEnd& backEnd = GetParam();
        std::string description;
        switch (backEnd.kind) {
        case Kind::kMySQL: {
            lfc::test::MyServer server;
            if (!lfc::test::MyServerFromEnvironment(server)) {
                LFC_SKIP_WITHOUT_SERVER("no MariaDB server for the tests (LFC_TEST_MY_PORT is not set; "
                                        "scripts/test.sh starts one)");
            }
            m_password = server.password;
            description = MyDescription("mysql", server);
            break;
        }
        case Kind::kPostgresODBC: {
            if (!lfc::test::OdbcDriverInstalled("PostgreSQL Unicode")) {
                LFC_SKIP_WITHOUT_SERVER("ODBC driver \"PostgreSQL Unicode\" is not registered");
            }
            lfc::test::PgServer server;
            if (!lfc::test::PgServerFromEnvironment(server)) {
                LFC_SKIP_WITHOUT_SERVER("no PostgreSQL server for the tests (LFC_TEST_PG_PORT is not set; "
                                        "scripts/test.sh starts one)");
            }
            m_password = server.password;
            description = PgDescription(server);
            break;
        }
        case Kind::kSqliteODBC:
            if (!lfc::test::OdbcDriverInstalled("SQLite3")) {
                LFC_SKIP_WITHOUT_SERVER("ODBC driver \"SQLite3\" is not registered");
            }
            m_dir = std::make_unique<lfc::test::TempDir>("lfc-facade");
            description = "Provider=ODBC;Driver=SQLite3;Initial Catalog=" + m_dir->PathOf("test.db");
            break;
        case Kind::kEmbedded:
            m_dir = std::make_unique<lfc::test::TempDir>("lfc-facade");
            description = "Provider=SQLITE;Data Source=" + m_dir->PathOf("test.db");
            break;
        }
        // Open must connect and report the expected type; ASSERT stops the case here if it does
        // not, before any statement runs.
        m_connection = std::make_unique<LADOConnection>(AnsiString(description));
        m_connection->Open();
        ASSERT_TRUE(m_connection->IsConnected());
        EXPECT_EQ(m_connection->GetDBType(), AnsiString(backEnd.dbType));
        // Tests of one run share the servers: each process has tables of its own.
        m_table = "lfc_f" + std::to_string(getpid());
        // Drops a table left behind by an earlier run with the same process id, before any case
        // creates it.
        Exec("drop table if exists " + m_table);
    }

    // Drops the table again, only when SetUp got a connection. Any exception is swallowed so that
    // cleanup cannot override the case's own result.
    void TearDown() override {
        if (m_connection && m_connection->IsConnected()) {
            try {
                Exec("drop table if exists " + m_table);
            } catch (const std::exception&) {
            }
        }
    }

    // Runs one statement on a fresh query and expects a nonzero result from ExecSQL.
    void Exec(const std::string& sql) {
        LADOQuery query(m_connection.get());
        query.SQL.Add(WideString(AnsiString(sql)));
        EXPECT_NE(query.ExecSQL(), 0);
    }

    // The table's (id, name) rows in id order, as "id:name " each.
    std::wstring IdsAndNames() {
        LADOQuery select(m_connection.get());
        select.SQL.Add(WideString(AnsiString("select id, name from " + m_table + " order by id")));
        select.Open();
        std::wstring rows;
        for (; !select.IsEof(); select.Next()) {
            rows += std::wstring(select.Fields(0)->AsString()) + L":" +
                    std::wstring(select.Fields(1)->AsString()) + L" ";
        }
        return rows;
    }

    // The where text is appended as it stands, so it must begin with a space, e.g. " where id >
    // 3". The default counts every row.
    int CountRows(const std::string& where = "") {
        LADOQuery query(m_connection.get());
        query.SQL.Add(WideString(AnsiString("select count(*) from " + m_table + where)));
        query.Open();
        return query.Fields(0)->AsInteger();
    }

    // Creates the (id, name) table and inserts ids 1 to rows, named "n1", "n2" and so on. With 0
    // rows it only creates the table.
    void InsertNumbered(int rows) {
        Exec("create table " + m_table + " (id integer, name varchar(100))");
        for (int id = 1; id <= rows; ++id) {
            // A new query for each row, with both values bound by name.
            LADOQuery insert(m_connection.get());
            insert.SQL.Add(WideString(AnsiString("insert into " + m_table + " values (:id, :name)")));
            insert.ParamByName(L"id")->AsInteger(id);
            insert.ParamByName(L"name")->AsString(WideString(L"n") + WideString(id));
            insert.ExecSQL();
        }
    }

    // Declared before m_connection, so it is destroyed after it: the connection closes before the
    // directory holding its database file goes.
    std::unique_ptr<lfc::test::TempDir> m_dir;
    std::unique_ptr<LADOConnection> m_connection;
    std::string m_table;
    std::string m_password;
};

// Three rows. Row 1 holds extremes: LLONG_MAX, a 10 MiB blob, text beyond the BMP and a timestamp
// with milliseconds. Row 2 holds zeros and empties. Row 3 gets only its id, so the rest are NULL.
TEST_P(FacadeTest, EveryValueTypeRoundTrips) {
    const BackEnd& backEnd = GetParam();
    Exec("create table " + m_table + " (id integer, i64 " + backEnd.bigintType + ", d " + backEnd.doubleType +
         ", s varchar(200), b " + backEnd.binaryType + ", ts " + backEnd.timestampType + ")");
    const WideString text = L"GBK 中文汉字, non-BMP 😀𠀋, end";
    // 10,485,760 bytes of a pattern computed from each index, so a short, shifted or repeated copy
    // fails the comparison.
    LVector<std::uint8_t> big(10 * 1024 * 1024);
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
    }
    // The .789 fraction is checked back through readsFraction and through the lookups at the end.
    const LDateTime stamp(WideString(L"2024-02-29 13:45:56.789"), LDateTime::kDateAndTime);

    LADOQuery insert(m_connection.get());
    const WideString insertText(
        AnsiString("insert into " + m_table + " values (:id, :i64, :d, :s, :b, :ts)"));
    insert.SQL.Add(insertText);
    insert.ParamByName(L"id")->AsInteger(1);
    insert.ParamByName(L"i64")->AsBigInt(LLONG_MAX);
    insert.ParamByName(L"d")->AsFloat(-1234.5e-7);
    insert.ParamByName(L"s")->AsString(text);
    insert.ParamByName(L"b")->SetBlobData(big.data(), static_cast<int>(big.size()));
    insert.ParamByName(L"ts")->AsDateTime(stamp);
    EXPECT_NE(insert.ExecSQL(), 0);
    LMemoryStream empty;
    // Sets the same text again, and the parameters are bound anew for row 2.
    insert.SQL.Clear();
    insert.SQL.Add(insertText);
    insert.ParamByName(L"id")->AsInteger(2);
    insert.ParamByName(L"i64")->AsBigInt(LLONG_MIN);
    insert.ParamByName(L"d")->AsFloat(0.0);
    insert.ParamByName(L"s")->AsString(L"");
    // Loading from an empty stream binds a zero-length blob, which reads back as 0 bytes.
    insert.ParamByName(L"b")->LoadFromStream(empty);
    insert.ParamByName(L"ts")->AsDateTime(LDateTime(1999u, 12, 31u, 23u, 59u, 59u));
    EXPECT_NE(insert.ExecSQL(), 0);
    // Only id is given, so the other five columns hold NULL.
    Exec("insert into " + m_table + " (id) values (3)");

    LADOQuery select(m_connection.get());
    select.SQL.Add(WideString(AnsiString("select id, i64, d, s, b, ts from " + m_table + " order by id")));
    select.Open();
    ASSERT_EQ(select.FieldCount(), 6);
    ASSERT_FALSE(select.IsEof());
    EXPECT_EQ(select.FieldByName(L"id")->AsInteger(), 1);
    // FieldByName ignores case, so "I64" finds column i64.
    EXPECT_EQ(select.FieldByName(L"I64")->AsBigInt(), LLONG_MAX);
    EXPECT_DOUBLE_EQ(select.FieldByName(L"d")->AsFloat(), -1234.5e-7);
    EXPECT_EQ(std::wstring(select.FieldByName(L"s")->AsString()), std::wstring(text));
    LField* blob = select.FieldByName(L"b");
    EXPECT_EQ(blob->Size(), static_cast<int>(big.size()));
    LVector<std::uint8_t> back(big.size());
    // The blob is read twice, once copied into a buffer and once saved to a stream, and both
    // copies must equal the 10 MiB written.
    blob->GetBlobData(back.data(), static_cast<int>(back.size()));
    EXPECT_TRUE(back == big);
    LMemoryStream saved;
    blob->SaveToStream(saved);
    ASSERT_EQ(saved.Size(), big.size());
    EXPECT_EQ(std::memcmp(saved.Memory(), big.data(), big.size()), 0);
    // millisecond starts at -1, so a value left unset cannot pass as 789.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = -1;
    ASSERT_TRUE(select.FieldByName(L"ts")->AsDateTime().DecodeDateTime(year, month, day, hour, minute, second,
                                                                       &millisecond));
    EXPECT_EQ((std::vector<int>{year, month, day, hour, minute, second}),
              (std::vector<int>{2024, 2, 29, 13, 45, 56}));
    if (backEnd.readsFraction) {
        EXPECT_EQ(millisecond, 789);
    }

    select.Next();
    ASSERT_FALSE(select.IsEof());
    EXPECT_EQ(select.FieldByName(L"i64")->AsBigInt(), LLONG_MIN);
    // Row 2's empty text reads as an empty string on every back end.
    EXPECT_TRUE(select.FieldByName(L"s")->AsString().empty());
    if (!Cached(backEnd)) { // the in-memory table holds NULL as an empty text
        EXPECT_FALSE(select.FieldByName(L"s")->Value().IsEmpty());
    }
    LMemoryStream none;
    select.FieldByName(L"b")->SaveToStream(none);
    EXPECT_EQ(none.Size(), 0u);
    EXPECT_EQ(std::wstring(WideString(select.FieldByName(L"ts")->AsDateTime())), L"1999-12-31 23:59:59");

    select.Next();
    ASSERT_FALSE(select.IsEof());
    // Row 3's NULLs read differently by back end. The non-cached ones report an empty Value and
    // AsInteger 0. The cached ones give an empty blob and zero-sized cells.
    for (const wchar_t* name : {L"i64", L"d", L"s", L"b", L"ts"}) {
        SCOPED_TRACE(WideString(name).ToUtf8());
        LField* field = select.FieldByName(name);
        if (!Cached(backEnd)) {
            EXPECT_TRUE(field->Value().IsEmpty());
            EXPECT_EQ(field->AsInteger(), 0);
        } else if (std::wstring(name) == L"b") { // the in-memory table keeps an empty blob
            LMemoryStream bytes;
            field->SaveToStream(bytes);
            EXPECT_EQ(bytes.Size(), 0u);
        } else { // and an empty cell
            EXPECT_EQ(field->Size(), 0);
            EXPECT_EQ(field->AsInteger(), 0);
        }
    }
    select.Next();
    EXPECT_TRUE(select.IsEof());
    select.Close();

    // The fraction of a second was stored: a parameter with it finds the row, one without does not.
    for (const auto& [when, rows] :
         {std::pair<LDateTime, int>{stamp, 1}, {LDateTime(2024u, 2, 29u, 13u, 45u, 56u), 0}}) {
        // The stamp with .789 matches row 1 and the whole second matches nothing. This holds on
        // every back end, including those whose AsDateTime drops the fraction.
        LADOQuery find(m_connection.get());
        find.SQL.Add(WideString(AnsiString("select id from " + m_table + " where ts = :ts")));
        find.ParamByName(L"ts")->AsDateTime(when);
        find.Open();
        int found = 0;
        for (; !find.IsEof(); find.Next()) {
            ++found;
        }
        EXPECT_EQ(found, rows);
    }
}

// Cached back ends give random access and record numbers. The others report RecordCount 0 and
// RecNo -1, yet Last, Prior and First still move.
TEST_P(FacadeTest, NavigationFollowsTheBackEnd) {
    const BackEnd& backEnd = GetParam();
    InsertNumbered(5);
    LADOQuery query(m_connection.get());
    query.SQL.Add(WideString(AnsiString("select id, name from " + m_table + " order by id")));
    query.Open();
    // Active may be false after Open only on the cached back ends.
    EXPECT_TRUE(query.Active() || Cached(backEnd));
    auto id = [&] { return query.FieldByName(L"id")->AsInteger(); };
    EXPECT_EQ(id(), 1);
    EXPECT_FALSE(query.IsBof());
    if (Cached(backEnd)) {
        // On a cached back end, Open empties the SQL list.
        EXPECT_TRUE(query.SQL.Count() == 0);
        EXPECT_EQ(query.RecordCount(), 5);
        // Record numbers count from 0, so the first row, id 1, is number 0.
        EXPECT_EQ(query.GetRecNo(), 0);
        query.Last();
        EXPECT_EQ(id(), 5);
        query.Prior();
        EXPECT_EQ(id(), 4);
        query.MoveBy(-2);
        EXPECT_EQ(id(), 2);
        // SetRecNo clamps into 0..4: -5 lands on row 0 and 8 on row 4, and each lands on id row +
        // 1.
        const std::pair<int, int> recNos[] = {{-5, 0}, {2, 2}, {5 + 3, 4}, {4, 4}};
        for (const auto& [recNo, row] : recNos) {
            SCOPED_TRACE(recNo);
            query.SetRecNo(recNo);
            EXPECT_EQ(query.GetRecNo(), row);
            EXPECT_EQ(id(), row + 1);
        }
        // A held field follows the column selected last.
        LField* field = query.Fields(0);
        // After the last SetRecNo(4), field was taken as column 0 but reads "n5" once FieldByName
        // picks name: it gives that row's name, not its id 5.
        query.FieldByName(L"name");
        EXPECT_EQ(std::wstring(field->AsString()), L"n5");
        // Locate with loCaseInsensitive finds "n3" from "N3" and moves to record 2.
        EXPECT_TRUE(query.Locate(L"name", L"N3", LLocateOptions(loCaseInsensitive)));
        EXPECT_EQ(query.GetRecNo(), 2);
        // The filter keeps ids 4 and 5, and with id DESC, First lands on 5. Turning the filter off
        // brings the count back to five.
        query.SetFilter(L"id > 3");
        query.SetFiltered(true);
        EXPECT_EQ(query.RecordCount(), 2);
        query.SetSort(L"id DESC");
        query.First();
        EXPECT_EQ(id(), 5);
        query.SetFiltered(false);
        EXPECT_EQ(query.RecordCount(), 5);
        query.Last();
        // Next past the last row sets Eof, and Prior before the first sets Bof.
        query.Next();
        EXPECT_TRUE(query.IsEof());
        query.First();
        query.Prior();
        EXPECT_TRUE(query.IsBof());
    } else {
        EXPECT_EQ(query.RecordCount(), 0);
        EXPECT_EQ(query.GetRecNo(), -1);
        query.Last();
        EXPECT_EQ(id(), 5);
        query.Prior();
        EXPECT_EQ(id(), 4);
        query.First();
        EXPECT_EQ(id(), 1);
        // Five Next calls from id 1 pass the fifth row, so Eof is set. Locate then reports false
        // on these back ends.
        for (int step = 0; step < 5; ++step) {
            query.Next();
        }
        EXPECT_TRUE(query.IsEof());
        EXPECT_FALSE(query.Locate(L"name", L"n3", LLocateOptions()));
    }
    // Close leaves the query as new: inactive, SQL emptied, count 0 and record number -1. So the
    // Add below starts a fresh text.
    query.Close();
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(query.SQL.Count(), 0);
    EXPECT_EQ(query.RecordCount(), 0);
    EXPECT_EQ(query.GetRecNo(), -1);

    // An empty result.
    query.SQL.Add(WideString(AnsiString("select id from " + m_table + " where id > 99")));
    query.Open();
    EXPECT_TRUE(query.IsEof());
}

// InsertNumbered(0) only creates the table. A rolled-back insert leaves 0 rows, a committed one
// leaves 1, and InTransaction is false after either.
TEST_P(FacadeTest, TransactionsCommitAndRollBack) {
    InsertNumbered(0);
    EXPECT_FALSE(m_connection->InTransaction());
    m_connection->BeginTrans();
    EXPECT_TRUE(m_connection->InTransaction());
    Exec("insert into " + m_table + " values (1, 'a')");
    m_connection->RollbackTrans();
    EXPECT_FALSE(m_connection->InTransaction());
    EXPECT_EQ(CountRows(), 0);

    m_connection->BeginTrans();
    Exec("insert into " + m_table + " values (2, 'b')");
    m_connection->CommitTrans();
    EXPECT_FALSE(m_connection->InTransaction());
    EXPECT_EQ(CountRows(), 1);
    EXPECT_STREQ(m_connection->Error(), "");
}

TEST_P(FacadeTest, ParametersAreBoundNotPasted) {
    InsertNumbered(3);
    // The name holds a quote and a second statement. Bound as a parameter, it is stored and found
    // verbatim, and the table survives with 4 rows.
    const WideString hostile = L"x'); drop table " + WideString(AnsiString(m_table)) + L"; --";
    LADOQuery insert(m_connection.get());
    insert.SQL.Add(WideString(AnsiString("insert into " + m_table + " values (:id, :name)")));
    insert.ParamByName(L"ID")->AsInteger(4);
    insert.ParamByName(L"name")->AsString(hostile);
    // Captures log lines from here on, so only the insert's logging is counted below.
    lfc::test::LogCapture log;
    insert.ExecSQL();
    // Commands on MySQL are logged with their text at the default debug level.
    EXPECT_EQ(log.From(L"LADOQueryEx::Open TranslateSql->").size(),
              GetParam().kind == Kind::kMySQL ? 1u : 0u);
    LADOQuery select(m_connection.get());
    select.SQL.Add(WideString(AnsiString("select id, name from " + m_table + " where name = :name")));
    select.ParamByName(L"name")->AsString(hostile);
    select.Open();
    ASSERT_FALSE(select.IsEof());
    EXPECT_EQ(select.Fields(0)->AsInteger(), 4);
    EXPECT_EQ(std::wstring(select.Fields(1)->AsString()), std::wstring(hostile));
    EXPECT_EQ(CountRows(), 4);
}

TEST_P(FacadeTest, ALineChangedInPlaceRunsItsNewText) {
    Exec("create table " + m_table + " (id integer, name varchar(100))");
    LADOQuery insert(m_connection.get());
    insert.SQL.Add(WideString(AnsiString("insert into " + m_table + " (id, name)")));
    for (const char* values : {"values (1, 'a')", "values (2, 'A')", "values (2, 'A')", "VALUES (3, 'a')"}) {
        SCOPED_TRACE(values);
        if (insert.SQL.Count() == 1) {
            insert.SQL.Add(WideString(AnsiString(values)));
        } else {
            insert.SQL.Update(1, WideString(AnsiString(values)));
        }
        EXPECT_NE(insert.ExecSQL(), 0);
    }
    EXPECT_EQ(IdsAndNames(), L"1:a 2:A 2:A 3:a ");
}

// Each step changes SQL through a different LStringList call, or not at all, and the next id is
// bound after the edit. The expected rows show each run used the text then in place: the unchanged
// step repeats 'b', and the last step goes back to 'a'.
TEST_P(FacadeTest, OneCharacterEditsRunTheirNewText) {
    Exec("create table " + m_table + " (id integer, name varchar(100))");
    const WideString head(AnsiString("insert into " + m_table + " (id, name)"));
    const auto values = [](char letter) {
        return WideString(AnsiString("values (:id, '" + std::string(1, letter) + "')"));
    };
    LADOQuery insert(m_connection.get());
    insert.SQL.Add(head);
    insert.SQL.Add(values('a'));
    struct Step {
        const char* how;
        std::function<void(LStringList&)> edit;
    } steps[] = {
        {"as first written", [](LStringList&) {}},
        {"Update", [&](LStringList& sql) { sql.Update(1, values('b')); }},
        {"unchanged", [](LStringList&) {}},
        {"SetText", [&](LStringList& sql) { sql.SetText(head + L"\r\n" + values('c')); }},
        {"Clear and Add",
         [&](LStringList& sql) {
             sql.Clear();
             sql.Add(head);
             sql.Add(values('d'));
         }},
        {"Assign",
         [&](LStringList& sql) {
             LStringList other;
             other.Add(head);
             other.Add(values('e'));
             sql.Assign(other);
         }},
        {"Delete and Add",
         [&](LStringList& sql) {
             sql.Delete(1);
             sql.Add(values('f'));
         }},
        {"back to an earlier text", [&](LStringList& sql) { sql.Update(1, values('a')); }},
    };
    // Ids run from 1 to 8, one per step.
    int id = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.how);
        step.edit(insert.SQL);
        insert.ParamByName(L"id")->AsInteger(++id);
        EXPECT_NE(insert.ExecSQL(), 0);
    }
    EXPECT_EQ(IdsAndNames(), L"1:a 2:b 3:b 4:c 5:d 6:e 7:f 8:a ");
}

// Both Open and ExecSQL on a missing table throw. The exception text equals query.Error(), names
// the table, and is logged under "LADOQueryEx::Open" in both cases.
TEST_P(FacadeTest, SqlErrorGivesTheServersTextThroughError) {
    lfc::test::LogCapture log;
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open);
        LADOQuery query(m_connection.get());
        query.SQL.Add(L"select * from lfc_no_such_table_42");
        try {
            if (open) {
                query.Open();
            } else {
                query.ExecSQL();
            }
            ADD_FAILURE() << "a statement on a missing table ran";
        } catch (const std::exception& e) {
            EXPECT_STREQ(query.Error(), e.what());
            EXPECT_NE(std::string(e.what()).find("lfc_no_such_table_42"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(log.HasContaining("LADOQueryEx::Open", "lfc_no_such_table_42"));
        // With no error of its own, the connection answers with its MySQL or ODBC back end's last one.
        const std::string connectionError = m_connection->Error();
        // The embedded back end leaves the connection's error empty. The others carry the table
        // name in it.
        if (GetParam().kind == Kind::kEmbedded) {
            EXPECT_EQ(connectionError, "");
        } else {
            EXPECT_NE(connectionError.find("lfc_no_such_table_42"), std::string::npos) << connectionError;
        }
        // The query runs its next statement.
        query.Close();
        // Close clears the query's error and its SQL, so "select 7" is the whole text that runs.
        EXPECT_STREQ(query.Error(), "");
        query.SQL.Add(L"select 7");
        query.Open();
        EXPECT_EQ(query.Fields(0)->AsInteger(), 7);
    }
}

TEST_P(FacadeTest, QueriesSurviveTheirConnectionBeingReopenedOrDestroyed) {
    LADOQuery query(m_connection.get());
    m_connection->Open(); // a new back-end connection; the query keeps the closed old one
    query.SQL.Add(L"select 1");
    // The query still holds the old back-end connection, now closed, so its Open throws.
    // SetConnection then binds it to the current one.
    EXPECT_THROW(query.Open(), std::exception);
    query.SetConnection(m_connection.get());
    query.SQL.Add(L"select 2");
    query.Open();
    EXPECT_EQ(query.Fields(0)->AsInteger(), 2);
    // The connection is destroyed first, and Close on its query must still return.
    m_connection.reset();
    query.Close();
}

// A provider that never opens, destroyed before the query runs. The query's error still names the
// provider type.
TEST(FacadeProviderTest, QueryOutlivesAConnectionThatNeverOpened) {
    auto connection = std::make_unique<LADOConnection>("Provider=ORACLE");
    connection->Open();
    LADOQuery query(connection.get());
    connection.reset();
    query.SQL.Add(L"select 1");
    EXPECT_THROW(query.Open(), std::exception);
    EXPECT_NE(std::string(query.Error()).find("ORACLE"), std::string::npos);
}

// The name generator uses each label, so cases appear as BackEnds/FacadeTest.<case>/<label>.
INSTANTIATE_TEST_SUITE_P(BackEnds, FacadeTest, testing::ValuesIn(kBackEnds),
                         [](const testing::TestParamInfo<BackEnd>& info) { return info.param.label; });

// Provider selection and the facade's own rules, with no server needed.

TEST(FacadeProviderTest, EmptyDescriptionIsANoOp) {
    // Open with no description does nothing and sets no error. The query reports kFacadeType
    // because there is no back end.
    LADOConnection connection;
    connection.Open();
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_EQ(connection.GetDBType(), AnsiString());
    EXPECT_STREQ(connection.Error(), "");
    LADOQuery query(&connection);
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(query.BackEndType(), LADOQuery::kFacadeType);
}

// Any provider text containing mysql, in any case, picks the MySQL back end, even one that also
// names ODBC. Port 1 has no listener, so the refusal shows which back end tried. Its text starts
// with the client's "mysql_real_connect() failed:" and ends with the facade's 20-character "
// ConnectionDB Error!". The password must appear in neither the exception, Error() nor the log.
TEST(FacadeProviderTest, MySQLIsChosenInAnyCaseAndBeforeODBC) {
    lfc::test::LogCapture log;
    const char* providers[] = {"mysql", "MySql", "MYSQL ODBC 8.0 Unicode Driver", "odbc-for-mysql"};
    for (const char* provider : providers) {
        SCOPED_TRACE(provider);
        // Nothing listens on port 1: the MySQL client's refusal shows which back end was chosen.
        LADOConnection connection(
            AnsiString("Provider=") + provider +
            ";Data Source=127.0.0.1;Port=1;User ID=u;Password=Hush-pw-81;Initial Catalog=x");
        try {
            connection.Open();
            ADD_FAILURE() << "connected to port 1";
        } catch (const std::exception& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("mysql_real_connect() failed:", 0), 0u) << what;
            EXPECT_EQ(what.substr(what.size() - 20), " ConnectionDB Error!");
            EXPECT_EQ(what.find("Hush-pw-81"), std::string::npos);
            EXPECT_STREQ(connection.Error(), what.c_str());
        }
        EXPECT_FALSE(connection.IsConnected());
        EXPECT_EQ(connection.GetDBType(), AnsiString());
    }
    EXPECT_TRUE(log.HasContaining("LADOConnection", "mysql_real_connect() failed:"));
    EXPECT_FALSE(log.HasContaining("LADOConnection", "Hush-pw-81"));
}

// This provider text maps to a DB type but to no back end. Open leaves the connection unconnected
// and transactions do nothing. Open, ExecSQL and ParamByName each throw, naming the type and "no
// database back end".
TEST(FacadeProviderTest, OracleHasNoBackEnd) {
    LADOConnection connection("Provider=OraOLEDB.Oracle;Data Source=orcl;User ID=u;Password=p");
    connection.Open();
    EXPECT_EQ(connection.GetDBType(), AnsiString("ORACLE"));
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_FALSE(connection.InTransaction());
    connection.BeginTrans(); // nothing to forward to
    connection.CommitTrans();
    LADOQuery query(&connection);
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(query.RecordCount(), 0);
    EXPECT_EQ(query.GetRecNo(), -1);
    query.SQL.Add(L"select 1 from dual");
    for (int operation = 0; operation < 3; ++operation) {
        SCOPED_TRACE(operation);
        try {
            if (operation == 0) {
                query.Open();
            } else if (operation == 1) {
                query.ExecSQL();
            } else {
                query.ParamByName(L"x");
            }
            ADD_FAILURE() << "a query without a back end ran";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("no database back end"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("ORACLE"), std::string::npos) << e.what();
            EXPECT_STREQ(query.Error(), e.what());
        }
    }
}

// An unknown provider fails to open. The exception, Error() and the log all name the provider, and
// none of them shows the password.
TEST(FacadeProviderTest, AnyOtherProviderReachesTheEmbeddedSlotAndFailsNamingIt) {
    lfc::test::LogCapture log;
    LADOConnection connection("Provider=SQLOLEDB.1;Data Source=dbhost;User ID=sa;Password=Hush-pw-82");
    try {
        connection.Open();
        ADD_FAILURE() << "opened provider SQLOLEDB.1";
    } catch (const std::exception& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("SQLOLEDB.1"), std::string::npos) << what;
        EXPECT_EQ(what.find("Hush-pw-82"), std::string::npos) << what;
        EXPECT_EQ(what.substr(what.size() - 20), " ConnectionDB Error!");
        EXPECT_STREQ(connection.Error(), what.c_str());
    }
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_TRUE(log.HasContaining("LADOConnection", "SQLOLEDB.1"));
    EXPECT_FALSE(log.HasContaining("LADOConnection", "Hush-pw-82"));
}

// A connected connection refuses a new description: SetConnectionString returns false and the old
// one stays. Once closed, it accepts one.
TEST(FacadeProviderTest, ConnectedConnectionKeepsItsDescription) {
    lfc::test::TempDir dir("lfc-facade");
    const AnsiString description("Provider=SQLITE;Data Source=" + dir.PathOf("keep.db"));
    LADOConnection connection;
    EXPECT_TRUE(connection.SetConnectionString(description));
    connection.Open();
    ASSERT_TRUE(connection.IsConnected());
    EXPECT_FALSE(connection.SetConnectionString("Provider=ORACLE"));
    EXPECT_EQ(connection.ConnectionString(), description);
    connection.Close();
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_TRUE(connection.SetConnectionString("Provider=ORACLE"));
    // A closed connection's queries fail with a text and do not crash.
    connection.SetConnectionString(description);
    connection.Open();
    LADOQuery query(&connection);
    // Closing the connection under a query makes the query's Open throw, with no crash.
    connection.Close();
    query.SQL.Add(L"select 1");
    EXPECT_THROW(query.Open(), std::exception);
    // A failed Open leaves no type of an earlier back end behind.
    EXPECT_EQ(connection.GetDBType(), AnsiString("ADO"));
    // Close kept the type "ADO", but the failed MySQL Open clears it.
    connection.SetConnectionString("Provider=MYSQL;Data Source=127.0.0.1;Port=1");
    EXPECT_THROW(connection.Open(), std::exception);
    EXPECT_EQ(connection.GetDBType(), AnsiString());
}

// Values of password and Pwd keys become *** whatever their length or the spaces around the key,
// so "d" also becomes ***. MaskSecret replaces each occurrence of the secret, and an empty secret
// changes nothing. Stars inside the secret ("**x") still match.
TEST(FacadeProviderTest, PasswordsAreMaskedInTexts) {
    EXPECT_EQ(lfc::detail::MaskDescription("Provider=X;password=abc;User ID=u; Pwd =d;Port=1"),
              AnsiString("Provider=X;password=***;User ID=u; Pwd =***;Port=1"));
    EXPECT_EQ(lfc::detail::MaskSecret(AnsiString("login abc failed: abcabc"), AnsiString("abc")),
              AnsiString("login *** failed: ******"));
    EXPECT_EQ(lfc::detail::MaskSecret(AnsiString("no secret"), AnsiString()), AnsiString("no secret"));
    EXPECT_EQ(std::wstring(lfc::detail::MaskSecret(WideString(L"pwd **x: **x"), WideString(L"**x"))),
              std::wstring(L"pwd ***: ***"));
}

TEST(FacadeProviderTest, QueryWithoutConnection) {
    // A null connection throws from the constructor itself, with the message checked below.
    EXPECT_THROW(LADOQuery(nullptr), std::exception);
    try {
        LADOQuery bad(nullptr);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "LADOConnectionEx is NULL!");
    }
    lfc::test::LogCapture log;
    // A query with no connection: Open throws, while ExecSQL returns 0 and logs one "Unknown
    // exception error" under "LADOQueryEx::ExecSQL".
    LADOQuery query;
    query.SQL.Add(L"select 1");
    try {
        query.Open();
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "FConnection is null");
        EXPECT_STREQ(query.Error(), "FConnection is null");
    }
    EXPECT_EQ(query.ExecSQL(), 0);
    EXPECT_EQ(log.Count(L"LADOQueryEx::ExecSQL", L"Unknown exception error"), 1);
}

// A server that stops under an open connection gives a clear error, neither a hang nor a crash, and
// the connection can be closed and fails to reopen. Each case starts a server of its own.
template <class Server>
void StopUnderOpenConnection(Server& server, const std::string& description) {
    // Server must offer Stop() and Server() with a password. One statement runs, then the server
    // stops. The next Open must throw a message longer than 20 characters that does not contain
    // the password. Close then works, a new Open throws, and no Error() text shows the password.
    LADOConnection connection{AnsiString(description)};
    connection.Open();
    LADOQuery query(&connection);
    query.SQL.Add(L"select 41 + 1");
    query.Open();
    EXPECT_EQ(query.Fields(0)->AsInteger(), 42);
    query.Close();
    server.Stop();
    query.SQL.Add(L"select 43");
    try {
        query.Open();
        ADD_FAILURE() << "a statement ran on a stopped server";
    } catch (const std::exception& e) {
        EXPECT_STREQ(query.Error(), e.what());
        EXPECT_GT(std::string(e.what()).size(), 20u) << e.what();
        EXPECT_EQ(std::string(e.what()).find(server.Server().password), std::string::npos);
    }
    connection.Close();
    EXPECT_FALSE(connection.IsConnected());
    // Reopening fails because the server is gone.
    EXPECT_THROW(connection.Open(), std::exception);
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_EQ(std::string(connection.Error()).find(server.Server().password), std::string::npos);
    // Closing the query after its connection closed must still return.
    query.Close();
}

// A PostgreSQL server started for this case alone, so stopping it leaves the shared servers
// running. The case skips if the server cannot start.
TEST(FacadeLostServerTest, StoppedPostgreSQLGivesAClearError) {
    if (!lfc::test::OdbcDriverInstalled("PostgreSQL Unicode")) {
        LFC_SKIP_WITHOUT_SERVER("ODBC driver \"PostgreSQL Unicode\" is not registered");
    }
    lfc::test::PrivatePgServer pg;
    std::string reason;
    if (!pg.Start(reason)) {
        LFC_SKIP_WITHOUT_SERVER(reason);
    }
    StopUnderOpenConnection(pg, PgDescription(pg.Server()));
}

// The same check with a private MariaDB server, the provider given in upper case.
TEST(FacadeLostServerTest, StoppedMariaDBGivesAClearError) {
    lfc::test::PrivateMyServer my;
    std::string reason;
    if (!my.Start(reason)) {
        LFC_SKIP_WITHOUT_SERVER(reason);
    }
    StopUnderOpenConnection(my, MyDescription("MYSQL", my.Server()));
}

} // namespace
