// LODBCQuery against real drivers: the SQLite ODBC driver on a file in a temporary directory, and
// psqlODBC on the private PostgreSQL server that scripts/test.sh starts. Every case runs on each.
#include "lfc/core/CodePage.h"
#include "lfc/db/odbc/LODBCQuery.h"
#include "lfc/streams/LMemoryStream.h"
#include "support/DbServers.h"
#include "support/TempDir.h"
#include <climits>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

// One back end under test: the driver's registered name and the SQL spellings that differ between
// the two databases.
struct Driver {
    const char* label;
    const char* odbcName;
    const char* binaryType;
    const char* timestampType;
    const char* rowsQuery;  // 100,000 rows of (integer, text, double)
    const char* narrowText; // a text type whose declared width a stored value may exceed, if any
};

// gtest calls this to print a parameter in test output, so failures show the label instead of the
// struct's bytes.
void PrintTo(const Driver& driver, std::ostream* out) {
    *out << driver.label;
}

// The recursive query counts x from 1 to 100000, the same rows generate_series gives for
// PostgreSQL.
const Driver kSqlite{"SQLite",
                     "SQLite3",
                     "blob",
                     "timestamp",
                     "with recursive c(x) as (select 1 union all select x + 1 from c where x < 100000) "
                     "select x, 'row ' || x, x * 0.5 from c",
                     "varchar(4)"};
const Driver kPostgres{"PostgreSQL",
                       "PostgreSQL Unicode",
                       "bytea",
                       "timestamp(3)",
                       "select g, 'row ' || g, g * 0.5::float8 from generate_series(1, 100000) g",
                       "text"};

class ODBCQueryTest : public testing::TestWithParam<Driver> {
protected:
    // Skips the test when the driver is not registered or, for PostgreSQL, when the environment
    // names no server; SQLite gets a new database file in a fresh temporary directory for each
    // test.
    void SetUp() override {
        const Driver& driver = GetParam();
        if (!lfc::test::OdbcDriverInstalled(driver.odbcName)) {
            LFC_SKIP_WITHOUT_SERVER(std::string("ODBC driver \"") + driver.odbcName + "\" is not registered");
        }
        if (std::string(driver.label) == "SQLite") {
            m_dir = std::make_unique<lfc::test::TempDir>("lfc-odbc");
            m_connection = std::make_unique<LODBCConnection>(WideString("Driver={SQLite3};Database=") +
                                                             WideString(m_dir->PathOf("test.db")));
        } else {
            lfc::test::PgServer server;
            if (!lfc::test::PgServerFromEnvironment(server)) {
                LFC_SKIP_WITHOUT_SERVER("no PostgreSQL server for the tests (LFC_TEST_PG_PORT is not set; "
                                        "scripts/test.sh starts one)");
            }
            m_connection = std::make_unique<LODBCConnection>(
                WideString(server.host), WideString(server.database), WideString(server.user),
                WideString(server.password), WideString(driver.odbcName), server.port);
        }
        // Opened here, so every test body starts connected.
        m_connection->Open();
        // Tests of one run share the server: each process has tables of its own.
        m_table = "lfc_t" + std::to_string(getpid());
        // Drops any table left under this name so each test's create table succeeds.
        Exec("drop table if exists " + m_table);
    }

    // Runs only on an open connection; a failing drop is caught so cleanup adds no failure of its
    // own.
    void TearDown() override {
        if (m_connection && m_connection->IsConnected()) {
            try {
                Exec("drop table if exists " + m_table);
            } catch (const std::exception&) {
            }
        }
    }

    // Runs one statement on a query of its own and expects ExecSQL to return 1 for every statement
    // sent through here, DDL included.
    void Exec(const std::string& sql) {
        LODBCQuery query(m_connection.get());
        query.SQL.Add(WideString(sql.c_str()));
        EXPECT_EQ(query.ExecSQL(), 1);
    }

    // Reads the single count(*) value from the first row, which Open makes current.
    int CountRows() {
        LODBCQuery query(m_connection.get());
        query.SQL.Add(WideString(("select count(*) from " + m_table).c_str()));
        query.Open();
        return query.Fields(0)->AsInteger();
    }

    // Keeps the SQLite file's directory alive as long as the connection; stays null for
    // PostgreSQL.
    std::unique_ptr<lfc::test::TempDir> m_dir;
    std::unique_ptr<LODBCConnection> m_connection;
    // "lfc_t" followed by the process id.
    std::string m_table;
};

TEST_P(ODBCQueryTest, EveryValueTypeRoundTrips) {
    const Driver& driver = GetParam();
    Exec("create table " + m_table +
         " (id integer, i16 smallint, i32 integer, i64 bigint, d double precision, "
         "s varchar(200), b " +
         driver.binaryType + ", ts " + driver.timestampType + ")");
    // Mixes CJK text with characters outside the BMP, which take two UTF-16 units each.
    const WideString text = L"GBK 中文汉字, non-BMP 😀𠀋, end";
    // 10 MiB whose bytes are the low 8 bits of (i * 7919) >> 3; for i = 8 that is 7919, stored as
    // 239, so shifted or cut data cannot compare equal.
    LVector<std::uint8_t> big(10 * 1024 * 1024);
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
    }
    // The milliseconds .789 go in; the check below shows they do not come back.
    const LDateTime stamp(WideString(L"2024-02-29 13:45:56.789"), LDateTime::kDateAndTime);

    LODBCQuery insert(m_connection.get());
    insert.SQL.Add(
        WideString(("insert into " + m_table + " values (:id, :i16, :i32, :i64, :d, :s, :b, :ts)").c_str()));
    // Parameters are set by name in an order of their own, each value at an end of its type's
    // range.
    insert.ParamByName(L"id")->AsInteger(1);
    insert.ParamByName(L"i16")->AsInteger(-32768);
    insert.ParamByName(L"i32")->AsInteger(INT_MIN);
    insert.ParamByName(L"i64")->AsBigInt(LLONG_MAX);
    insert.ParamByName(L"d")->AsFloat(-1234.5e-7);
    insert.ParamByName(L"s")->AsString(text);
    // SetBlobData takes the size as an int.
    insert.ParamByName(L"b")->SetBlobData(big.data(), static_cast<int>(big.size()));
    insert.ParamByName(L"ts")->AsDateTime(stamp);
    EXPECT_EQ(insert.ExecSQL(), 1);
    // Empty text and 0 bytes, from a stream.
    LMemoryStream empty;
    // The same statement runs again with the other end of each range, empty text and a zero-length
    // blob read from an empty stream; every parameter is given its value again.
    insert.ParamByName(L"id")->AsInteger(2);
    insert.ParamByName(L"i16")->AsInteger(32767);
    insert.ParamByName(L"i32")->AsInteger(INT_MAX);
    insert.ParamByName(L"i64")->AsBigInt(LLONG_MIN);
    insert.ParamByName(L"d")->AsFloat(0.0);
    insert.ParamByName(L"s")->AsString(L"");
    insert.ParamByName(L"b")->LoadFromStream(empty);
    insert.ParamByName(L"ts")->AsDateTime(LDateTime(1999u, 12, 31u, 23u, 59u, 59u));
    EXPECT_EQ(insert.ExecSQL(), 1);
    // Row 3 sets only id, leaving every other column NULL.
    Exec("insert into " + m_table + " (id) values (3)");

    LODBCQuery select(m_connection.get());
    select.SQL.Add(
        WideString(("select id, i16, i32, i64, d, s, b, ts from " + m_table + " order by id").c_str()));
    select.Open();
    // Both drivers must report the same field types for these columns, the binary one as
    // lftLongBinary.
    ASSERT_EQ(select.FieldCount(), 8);
    const int types[] = {lftInteger, lftSmallInt, lftInteger,    lftBigInt,
                         lftDouble,  lftString,   lftLongBinary, lftTimeStamp};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(select.Fields(i)->Type(), types[i]);
    }
    ASSERT_FALSE(select.IsEof());
    // Column lookup ignores case: "I16" finds i16.
    EXPECT_EQ(select.FieldByName(L"I16")->AsInteger(), -32768);
    EXPECT_EQ(select.FieldByName(L"i32")->AsInteger(), INT_MIN);
    EXPECT_EQ(select.FieldByName(L"i64")->AsBigInt(), LLONG_MAX);
    EXPECT_DOUBLE_EQ(select.FieldByName(L"d")->AsFloat(), -1234.5e-7);
    EXPECT_EQ(std::wstring(select.FieldByName(L"s")->AsString()), std::wstring(text));
    LField* blob = select.FieldByName(L"b");
    // Size gives the blob's byte count; the bytes are then read back whole and also written to a
    // stream.
    ASSERT_EQ(blob->Size(), static_cast<int>(big.size()));
    LVector<std::uint8_t> back(big.size());
    blob->GetBlobData(back.data(), static_cast<int>(back.size()));
    EXPECT_TRUE(back == big);
    LMemoryStream saved;
    blob->SaveToStream(saved);
    EXPECT_EQ(saved.Size(), big.size());
    // The fraction of a second is dropped on the way out.
    EXPECT_EQ(std::wstring(WideString(select.FieldByName(L"ts")->AsDateTime())), L"2024-02-29 13:45:56");

    select.Next();
    ASSERT_FALSE(select.IsEof());
    EXPECT_EQ(select.FieldByName(L"i16")->AsInteger(), 32767);
    EXPECT_EQ(select.FieldByName(L"i32")->AsInteger(), INT_MAX);
    EXPECT_EQ(select.FieldByName(L"i64")->AsBigInt(), LLONG_MIN);
    EXPECT_TRUE(select.FieldByName(L"s")->AsString().empty());
    EXPECT_FALSE(select.FieldByName(L"s")->Value().IsEmpty()); // empty, not NULL
    EXPECT_EQ(select.FieldByName(L"b")->Size(), 0);
    // A zero-length blob, like the empty text, is a value and not NULL.
    EXPECT_FALSE(select.FieldByName(L"b")->Value().IsEmpty());
    EXPECT_EQ(std::wstring(WideString(select.FieldByName(L"ts")->AsDateTime())), L"1999-12-31 23:59:59");

    select.Next();
    ASSERT_FALSE(select.IsEof());
    // NULL columns read as an empty value, size 0 and integer 0.
    for (const wchar_t* name : {L"i16", L"i32", L"i64", L"d", L"s", L"b", L"ts"}) {
        SCOPED_TRACE(WideString(name).ToUtf8());
        LField* field = select.FieldByName(name);
        EXPECT_TRUE(field->Value().IsEmpty());
        EXPECT_EQ(field->Size(), 0);
        EXPECT_EQ(field->AsInteger(), 0);
    }
    select.Next();
    EXPECT_TRUE(select.IsEof());
    // RecordCount is 3 once the end is reached.
    EXPECT_EQ(select.RecordCount(), 3);
}

TEST_P(ODBCQueryTest, NamedParametersAreBoundAtEveryOccurrence) {
    Exec("create table " + m_table + " (id integer, name varchar(20))");
    // Each row gets a new query whose parameters are set in an order and case unlike the markers.
    for (int id = 1; id <= 4; ++id) {
        LODBCQuery insert(m_connection.get());
        insert.SQL.Add(WideString(("insert into " + m_table + " values (:ID, :NAME)").c_str()));
        insert.ParamByName(L"name")->AsString(WideString(L"n") + WideString(id));
        insert.ParamByName(L"id")->AsInteger(id);
        insert.ExecSQL();
    }
    LODBCQuery query(m_connection.get());
    query.SQL.Add(WideString(("select id, name from " + m_table).c_str()));
    // ":ID" and ":id" both take the ID parameter, while ":IDX" is a parameter of its own.
    query.SQL.Add(L"where id = :ID or id = :id * 3 or name = :IDX");
    query.SQL.Add(L"order by id");
    query.ParamByName(L"ID")->AsInteger(1);
    query.ParamByName(L"IDX")->AsString(L"n4");
    query.ParamByName(L"unused")->AsInteger(99); // declared, never written: dropped
    // ID, IDX and unused count before the run; after Open the count is 0, so the values are used
    // up by the run.
    EXPECT_EQ(query.ParamCount(), 3);
    query.Open();
    EXPECT_EQ(query.ParamCount(), 0);
    EXPECT_TRUE(query.Active());
    std::vector<int> ids;
    for (; !query.IsEof(); query.Next()) {
        ids.push_back(query.Fields(0)->AsInteger());
    }
    // ID = 1 matches id 1 and, through id = :id * 3, id 3; IDX = "n4" adds id 4.
    EXPECT_EQ(ids, (std::vector<int>{1, 3, 4}));

    // The statement keeps its names: the next run binds them again.
    query.ParamByName(L"id")->AsInteger(2);
    // Lowercase "idx" reaches the IDX marker; with id 2 the candidates are id 2 and id 6, which
    // does not exist, and no name is "none", so only n2 comes back.
    query.ParamByName(L"idx")->AsString(L"none");
    query.Open();
    ASSERT_FALSE(query.IsEof());
    EXPECT_EQ(query.FieldByName(L"NAME")->AsString(), WideString(L"n2"));
    // Without parameters nothing is bound and the driver refuses the statement.
    EXPECT_THROW(query.Open(), std::exception);
}

TEST_P(ODBCQueryTest, TransactionsCommitAndRollBack) {
    Exec("create table " + m_table + " (id integer)");
    EXPECT_FALSE(m_connection->InTransaction());
    m_connection->BeginTrans();
    EXPECT_TRUE(m_connection->InTransaction());
    Exec("insert into " + m_table + " values (1)");
    // The rollback ends the transaction and discards row 1, leaving the table empty.
    m_connection->RollbackTrans();
    EXPECT_FALSE(m_connection->InTransaction());
    EXPECT_EQ(CountRows(), 0);

    m_connection->BeginTrans();
    Exec("insert into " + m_table + " values (2)");
    Exec("insert into " + m_table + " values (3)");
    m_connection->CommitTrans();
    // Both committed rows are counted.
    EXPECT_EQ(CountRows(), 2);

    // Closing with a transaction open rolls it back.
    m_connection->BeginTrans();
    Exec("insert into " + m_table + " values (4)");
    // Row 4 was inserted inside an open transaction; after Close and Open the count is still 2, so
    // it did not survive.
    m_connection->Close();
    m_connection->Open();
    EXPECT_EQ(CountRows(), 2);
}

TEST_P(ODBCQueryTest, StatementErrorCarriesTheDriverText) {
    LODBCQuery query(m_connection.get());
    query.SQL.Add(L"select * from lfc_no_such_table");
    try {
        query.Open();
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        const std::string what = e.what();
        // The message starts with the failing call, SQLExecDirect and 604, then carries the
        // driver's own text naming the missing table; the query and the connection keep the same
        // text in Error().
        EXPECT_EQ(what.rfind("LODBCQuery::Open->SQLExecDirect 604 ", 0), 0u) << what;
        EXPECT_NE(what.find("lfc_no_such_table"), std::string::npos) << what;
        EXPECT_EQ(std::string(query.Error()), what);
        EXPECT_EQ(std::string(AnsiString(m_connection->Error())), what);
    }
    // The query stays usable.
    query.SQL.Clear();
    query.SQL.Add(L"select 7");
    query.Open();
    EXPECT_EQ(query.Fields(0)->AsInteger(), 7);
    // A parameter named but never given a value cannot be bound.
    query.SQL.Clear();
    query.SQL.Add(L"select :X");
    // ParamByName creates X without giving it a value, so Open throws and Error() holds a fixed
    // message instead of driver text.
    query.ParamByName(L"x");
    EXPECT_THROW(query.Open(), std::exception);
    EXPECT_EQ(std::string(query.Error()), "未匹配数据类型!");
    // An empty statement is refused before the driver sees it.
    query.SQL.Clear();
    EXPECT_THROW(query.ExecSQL(), std::exception);
    EXPECT_STREQ(query.Error(), "SQL statements can not be empty!");
}

TEST_P(ODBCQueryTest, ReadsOneHundredThousandRows) {
    LODBCQuery query(m_connection.get());
    query.SQL.Add(WideString(GetParam().rowsQuery));
    query.Open();
    // IsBof is false once Open has rows to read.
    EXPECT_FALSE(query.IsBof());
    long long sum = 0;
    int rows = 0;
    WideString last;
    double halves = 0;
    for (; !query.IsEof(); query.Next()) {
        sum += query.Fields(0)->AsInteger();
        last = query.Fields(1)->AsString();
        halves += query.Fields(2)->AsFloat();
        ++rows;
    }
    EXPECT_EQ(rows, 100000);
    EXPECT_EQ(query.RecordCount(), 100000);
    // The sum of 1 to 100000 is 100000 * 100001 / 2 = 5000050000, and the third column adds half
    // of each, 2500025000.
    EXPECT_EQ(sum, 5000050000LL);
    EXPECT_DOUBLE_EQ(halves, 2500025000.0);
    EXPECT_EQ(std::wstring(last), L"row 100000");
    // A forward-only cursor: the other moves change nothing.
    query.First();
    query.Prior();
    query.MoveBy(-5);
    query.Last();
    // After these moves the cursor still sits past the last row and RecordCount is unchanged.
    EXPECT_TRUE(query.IsEof());
    EXPECT_EQ(query.RecordCount(), 100000);
    query.Close();
    EXPECT_FALSE(query.Active());
    // Close deactivates the query and drops its fields.
    EXPECT_EQ(query.FieldCount(), 0);
}

TEST_P(ODBCQueryTest, EmptyResultAndColumnSelection) {
    Exec("create table " + m_table + " (Id integer, id2 integer)");
    LODBCQuery query(m_connection.get());
    query.SQL.Add(WideString(("select id, id2, id as ID from " + m_table).c_str()));
    query.Open();
    // With no rows, IsBof and IsEof both hold and RecordCount is 0.
    EXPECT_TRUE(query.IsEof());
    EXPECT_TRUE(query.IsBof());
    EXPECT_EQ(query.RecordCount(), 0);
    // Three fields, the repeated id column included.
    EXPECT_EQ(query.FieldCount(), 3);
    // An unknown name yields a field with an empty name and an empty value rather than a null
    // pointer or an exception.
    EXPECT_EQ(query.FieldByName(L"nothing")->Name(), WideString(L""));
    EXPECT_TRUE(query.FieldByName(L"nothing")->Value().IsEmpty());
    // The name comes back as written in the select list.
    EXPECT_EQ(query.Fields(1)->Name(), WideString(L"id2"));
    // Positions run from 0; 3, one past the last field, and -1 both throw.
    EXPECT_THROW(query.Fields(3), std::exception);
    EXPECT_THROW(query.Fields(-1), std::exception);
}

TEST_P(ODBCQueryTest, TextsOfEveryLengthInOneColumn) {
    // On SQLite the declared varchar(4) does not limit stored length, so texts far longer than it
    // are kept whole.
    Exec("create table " + m_table + " (id integer, s " + GetParam().narrowText + ")");
    std::vector<WideString> texts = {L"ab", WideString(std::wstring(20000, L'x')) + L"😀", L"", L"中",
                                     WideString(std::wstring(9000, L'文'))};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        LODBCQuery insert(m_connection.get());
        insert.SQL.Add(WideString(("insert into " + m_table + " values (:id, :s)").c_str()));
        insert.ParamByName(L"id")->AsInteger(static_cast<int>(i));
        insert.ParamByName(L"s")->AsString(texts[i]);
        insert.ExecSQL();
    }
    LODBCQuery query(m_connection.get());
    query.SQL.Add(WideString(("select s from " + m_table + " order by id").c_str()));
    query.Open();
    for (const WideString& text : texts) {
        SCOPED_TRACE(text.size());
        ASSERT_FALSE(query.IsEof());
        EXPECT_EQ(std::wstring(query.Fields(0)->AsString()), std::wstring(text));
        // Size counts 2 bytes per UTF-16 unit: "ab" gives 4, and 20000 'x' plus the two-unit emoji
        // give 40004.
        EXPECT_EQ(query.Fields(0)->Size(), static_cast<int>(2 * lfc::Utf16Length(text.data(), text.size())));
        query.Next();
    }
    EXPECT_TRUE(query.IsEof());
}

// The name generator appends each driver's label, so runs show as
// Drivers/ODBCQueryTest.Name/SQLite and Drivers/ODBCQueryTest.Name/PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Drivers, ODBCQueryTest, testing::Values(kSqlite, kPostgres),
                         [](const testing::TestParamInfo<Driver>& info) {
                             return std::string(info.param.label);
                         });

} // namespace
