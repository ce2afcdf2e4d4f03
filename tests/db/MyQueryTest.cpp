// LMyQuery and LMyConnection against the private MariaDB server that scripts/test.sh starts. Every
// test works in temporary tables of its own connection, so tests of one run never meet.
#include "lfc/core/CodePage.h"
#include "lfc/core/LLogger.h"
#include "lfc/db/LCDBField.h"
#include "lfc/db/mysql/LMyQuery.h"
#include "lfc/streams/LMemoryStream.h"
#include "support/DbServers.h"
#include "support/LogCapture.h"
#include <climits>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Fixture for the MariaDB tests: the base class finds the server, and each test then gets one open
// connection of its own, on which all of its temporary tables live.
class MyQueryTest : public lfc::test::MariaDbTest {
protected:
    // When the base SetUp skips or fails the test, no connection is made, so m_connection stays
    // null and the test body does not run.
    void SetUp() override {
        lfc::test::MariaDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The password is passed in rather than taken inside NewConnection, so
        // ConnectionFailuresKeepThePasswordOut can build a connection with a wrong one.
        m_connection = NewConnection(Server().password);
        m_connection->Open();
    }

    // Returns a connection that is built but not opened; callers use that to test behaviour on a
    // connection that never linked.
    std::unique_ptr<LMyConnection> NewConnection(const std::string& password) const {
        const auto& s = Server();
        return std::make_unique<LMyConnection>(AnsiString(s.host), AnsiString(s.user), AnsiString(password),
                                               AnsiString(s.database), s.port);
    }

    // ExecSQL is expected to return 1 for every statement, including the three-row insert in
    // StoredResultMovesFreely and the create and drop statements, so the value checked is not a
    // count of affected rows.
    void Exec(const std::string& sql) {
        LMyQuery query(m_connection.get());
        query.SQL.Add(WideString(sql.c_str()));
        EXPECT_EQ(query.ExecSQL(), 1);
    }

    // The argument is pasted after "from", so it may be a table name or a derived table with an
    // alias, as in "(select 1) x".
    int Count(const std::string& table) {
        LMyQuery query(m_connection.get());
        query.SQL.Add(WideString(("select count(*) from " + table).c_str()));
        query.Open();
        return query.Fields(0)->AsInteger();
    }

    // Owned by the fixture; it stays null in a skipped test.
    std::unique_ptr<LMyConnection> m_connection;
};

// Bytes 0..255 repeated.
std::vector<unsigned char> Pattern(std::size_t size) {
    // Step 7 runs through all 256 byte values every 256 bytes, and i / 251 shifts the phase every
    // 251 bytes: i = 1 gives 7, and i = 251 gives (1757 + 1) & 0xff = 222.
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xff);
    }
    return bytes;
}

LDateTime WithMilliseconds(unsigned year, int month, unsigned day, unsigned hour, unsigned minute,
                           unsigned second, int millisecond) {
    // Value() is treated as days, so milliseconds are divided by 86400000 per day; 987 ms adds
    // about 1.142e-5.
    return LDateTime(LDateTime(year, month, day, hour, minute, second).Value() + millisecond / 86400000.0);
}

void ExpectSameTime(const LDateTime& expected, const LDateTime& actual) {
    // The tolerance is 0.4 ms in days, below half a millisecond, so values one millisecond apart
    // fail while floating rounding passes.
    EXPECT_NEAR(expected.Value(), actual.Value(), 0.4 / 86400000.0)
        << AnsiString(expected.Format(L"yyyy-mm-dd hh:nn:ss.zzz")) << " / "
        << AnsiString(actual.Format(L"yyyy-mm-dd hh:nn:ss.zzz"));
}

// One case of the round-trip table: the column type goes into the create statement, set fills :v,
// check reads column v back, and type is the expected LField::Type().
struct RoundTrip {
    const char* label;
    const char* columnType;
    std::function<void(LParameter*)> set;
    std::function<void(LField*)> check;
    int type; // LField::Type()
};

// Each case inserts one value through a bound parameter into a fresh temporary column, then
// selects it back and checks both the reported field type and the value.
TEST_F(MyQueryTest, EveryValueTypeRoundTripsThroughParameters) {
    const std::vector<unsigned char> big = Pattern(10 * 1024 * 1024);
    const WideString gbk = L"医学影像打印服务：患者姓名 张三";
    const WideString astral = L"\U0001D11E music \U0001F600 \U00020BB7";
    // A single stamp feeds the datetime(3), date and time(3) cases, so each one shows which part
    // of it the column keeps.
    const LDateTime stamp = WithMilliseconds(2026, 12, 13, 23, 59, 58, 987);
    const std::vector<RoundTrip> cases = {
        {"int min", "int", [](LParameter* p) { p->AsInteger(INT_MIN); },
         [](LField* f) { EXPECT_EQ(f->AsInteger(), INT_MIN); }, lftInteger},
        {"int max", "int", [](LParameter* p) { p->AsInteger(INT_MAX); },
         [](LField* f) { EXPECT_EQ(f->AsInteger(), INT_MAX); }, lftInteger},
        {"bigint min", "bigint", [](LParameter* p) { p->AsBigInt(LLONG_MIN); },
         [](LField* f) {
             EXPECT_EQ(f->AsBigInt(), LLONG_MIN);
             EXPECT_EQ(f->AsString(), WideString(L"-9223372036854775808"));
         },
         lftBigInt},
        {"bigint max", "bigint", [](LParameter* p) { p->AsBigInt(LLONG_MAX); },
         [](LField* f) {
             EXPECT_EQ(f->AsBigInt(), LLONG_MAX);
             EXPECT_EQ(f->Value().ToInt64(), LLONG_MAX);
         },
         lftBigInt},
        {"smallint", "smallint", [](LParameter* p) { p->AsInteger(-32768); },
         [](LField* f) { EXPECT_EQ(f->AsInteger(), -32768); }, lftSmallInt},
        {"tinyint", "tinyint", [](LParameter* p) { p->AsInteger(-128); },
         [](LField* f) { EXPECT_EQ(f->AsInteger(), -128); }, lftTinyInt},
        {"double", "double", [](LParameter* p) { p->AsFloat(-1.25e300); },
         [](LField* f) { EXPECT_EQ(f->AsFloat(), -1.25e300); }, lftDouble},
        {"float", "float", [](LParameter* p) { p->AsFloat(0.375); },
         [](LField* f) { EXPECT_EQ(f->AsFloat(), 0.375); }, lftSingle},
        {"decimal keeps its digits", "decimal(30,4)",
         [](LParameter* p) { p->AsString(L"12345678901234567890.1234"); },
         [](LField* f) {
             EXPECT_EQ(f->AsString(), WideString(L"12345678901234567890.1234"));
             // A double cannot hold all 24 digits; near 1.2e19 adjacent doubles are 2048 apart, so
             // the 1e5 margin only checks the magnitude.
             EXPECT_NEAR(f->AsFloat(), 12345678901234567890.1234, 1e5);
             EXPECT_EQ(f->NumericScale(), 4);
         },
         lftNumeric},
        {"GBK text", "varchar(100)", [&](LParameter* p) { p->AsString(gbk); },
         [&](LField* f) {
             EXPECT_EQ(f->AsString(), gbk);
             // Size() counts the UTF-8 bytes of the value, not its characters, so the Chinese text
             // makes it larger than gbk's length.
             EXPECT_EQ(f->Size(), static_cast<int>(lfc::EncodeCodePage(gbk, lfc::kCodePageUtf8).size()));
         },
         lftText},
        {"non-BMP text", "varchar(20)", [&](LParameter* p) { p->AsString(astral); },
         [&](LField* f) { EXPECT_EQ(f->AsString(), astral); }, lftText},
        {"empty text is not NULL", "varchar(5)", [](LParameter* p) { p->AsString(L""); },
         [](LField* f) {
             EXPECT_EQ(f->AsString(), WideString());
             // This separates an empty string from NULL, which the "NULL" case shows as an empty
             // variant.
             EXPECT_FALSE(f->Value().IsEmpty());
         },
         lftText},
        {"long text", "longtext", [&](LParameter* p) { p->AsString(WideString(100000, L'字')); },
         [&](LField* f) { EXPECT_EQ(f->AsString(), WideString(100000, L'字')); }, lftLongBinary},
        {"10 MiB binary", "longblob",
         [&](LParameter* p) {
             // SetBlobData takes a non-const pointer, hence the cast on the const vector's data.
             p->SetBlobData(const_cast<unsigned char*>(big.data()), static_cast<int>(big.size()));
         },
         [&](LField* f) {
             ASSERT_EQ(f->Size(), static_cast<int>(big.size()));
             std::vector<unsigned char> back(big.size());
             f->GetBlobData(back.data(), static_cast<int>(back.size()));
             EXPECT_TRUE(back == big);
             LMemoryStream stream;
             f->SaveToStream(stream);
             EXPECT_EQ(stream.Size(), big.size());
             EXPECT_EQ(f->Value().ByteArray().size(), big.size());
         },
         lftLongBinary},
        {"binary from a stream", "blob",
         [](LParameter* p) {
             LMemoryStream stream;
             // The length is given explicitly, so the leading zero byte is written as data and not
             // read as a terminator.
             stream.WriteBuffer("\0\1\2\xff", 4);
             // Rewinding after the write puts the position back at the first byte for the load.
             stream.SetPosition(0);
             p->LoadFromStream(stream);
         },
         [](LField* f) {
             const auto bytes = f->Value().ByteArray();
             ASSERT_EQ(bytes.size(), 4u);
             EXPECT_EQ(bytes[0], 0);
             EXPECT_EQ(bytes[3], 0xff);
         },
         lftBinary},
        {"timestamp with fraction", "datetime(3)", [&](LParameter* p) { p->AsDateTime(stamp); },
         [&](LField* f) { ExpectSameTime(stamp, f->AsDateTime()); }, lftTimeStamp},
        {"date", "date", [&](LParameter* p) { p->AsDateTime(stamp); },
         [](LField* f) { ExpectSameTime(LDateTime(2026, 12, 13, 0, 0, 0), f->AsDateTime()); }, lftDate},
        {"time", "time(3)", [&](LParameter* p) { p->AsDateTime(stamp); },
         [](LField* f) {
             // A time column comes back on 1899-12-30, so only the time of day from stamp,
             // milliseconds included, survives.
             ExpectSameTime(LDateTime(WithMilliseconds(1899, 12, 30, 23, 59, 58, 987)), f->AsDateTime());
         },
         lftTime},
        {"boolean", "bit(1)", [](LParameter* p) { p->AsBoolean(true); },
         [](LField* f) {
             EXPECT_TRUE(f->AsBoolean());
             EXPECT_EQ(f->AsInteger(), -1); // a variant's true
         },
         lftBoolean},
        {"null date is NULL", "datetime",
         [](LParameter* p) {
             LDateTime none;
             // A date marked kNull is bound as SQL NULL, not as a zero date.
             none.SetStatus(LDateTime::kNull);
             p->AsDateTime(none);
         },
         [](LField* f) { EXPECT_TRUE(f->Value().IsEmpty()); }, lftTimeStamp},
        {"text column", "text", [&](LParameter* p) { p->AsString(gbk); },
         [&](LField* f) {
             EXPECT_EQ(f->AsString(), gbk);
             // A text column reports lftBinary as its type, yet its value is a string variant,
             // like the one built from gbk.
             EXPECT_EQ(f->Value().Type(), LVariant(gbk).Type());
         },
         lftBinary},
        {"NULL", "int", [](LParameter*) {},
         [](LField* f) {
             EXPECT_TRUE(f->Value().IsEmpty());
             EXPECT_EQ(f->Size(), 0);
         },
         lftInteger},
    };
    // The table is created per case and dropped at the end, so the next case's "create temporary
    // table t" does not collide.
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.label);
        Exec(std::string("create temporary table t (id int, v ") + c.columnType + ")");
        LMyQuery insert(m_connection.get());
        insert.SQL.Add(L"insert into t (id, v) values (:id, :v)");
        insert.ParamByName(L"id")->AsInteger(1);
        c.set(insert.ParamByName(L"v"));
        insert.ExecSQL();

        LMyQuery select(m_connection.get());
        select.SQL.Add(L"select id, v from t");
        select.Open();
        ASSERT_EQ(select.RecordCount(), 1);
        // The lookup uses "V" for column v, so field names match without regard to case; Name()
        // still gives the server's spelling.
        EXPECT_EQ(select.FieldByName(L"V")->Type(), c.type);
        EXPECT_EQ(select.Fields(1)->Name(), WideString(L"v"));
        c.check(select.Fields(1));
        select.Close();
        Exec("drop temporary table t");
    }
}

// Walks one buffered three-row result in both directions and past both ends, then reuses the query
// for a second, empty result.
TEST_F(MyQueryTest, StoredResultMovesFreely) {
    Exec("create temporary table t (id int, name varchar(10))");
    Exec("insert into t values (0, 'zero'), (1, 'one'), (2, 'two')");
    LMyQuery query(m_connection.get());
    // Lines added to SQL join into one statement, which is why SQL.Clear is needed before a new
    // statement.
    query.SQL.Add(L"select id, name");
    query.SQL.Add(L"from t order by id");
    query.Open();
    EXPECT_TRUE(query.Active());
    EXPECT_EQ(query.RecordCount(), 3);
    EXPECT_EQ(query.FieldCount(), 2);
    EXPECT_FALSE(query.IsBof());
    EXPECT_EQ(query.FieldByName(L"ID")->AsInteger(), 0);

    query.Last();
    EXPECT_EQ(query.Fields(1)->AsString(), WideString(L"two"));
    query.Prior();
    EXPECT_EQ(query.Fields(0)->AsInteger(), 1);
    EXPECT_FALSE(query.IsEof());
    query.Next();
    EXPECT_FALSE(query.IsEof());
    EXPECT_EQ(query.Fields(0)->AsInteger(), 2);
    query.Next();
    EXPECT_TRUE(query.IsEof());
    EXPECT_TRUE(query.Fields(0)->Value().IsEmpty()); // no row past the end
    // A second Next past the end is accepted, and Prior from there still returns the last row.
    query.Next();
    query.Prior(); // back from past the end: the last row
    EXPECT_EQ(query.Fields(0)->AsInteger(), 2);

    // From the last row (id 2), MoveBy(1) lands on id 1 and does not run past the end.
    query.MoveBy(1); // an absolute row number
    EXPECT_EQ(query.Fields(0)->AsInteger(), 1);
    query.First();
    EXPECT_EQ(query.Fields(1)->AsString(), WideString(L"zero"));
    // Prior on the first row sets Bof; a further Prior and then Next bring back row 0, not row 1.
    query.Prior();
    EXPECT_TRUE(query.IsBof());
    query.Prior();
    query.Next();
    EXPECT_EQ(query.Fields(0)->AsInteger(), 0);

    // A column outside the result: the field object with no column selected.
    LField* none = query.Fields(7);
    // Fields and FieldByName never return null for a missing column, so a caller has to check
    // Type() == 0 instead of comparing with nullptr.
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->Type(), 0);
    EXPECT_EQ(none->Name(), WideString());
    EXPECT_TRUE(none->Value().IsEmpty());
    EXPECT_EQ(query.FieldByName(L"missing")->Type(), 0);

    query.Close();
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(query.RecordCount(), 0);
    EXPECT_TRUE(query.IsEof());

    // The same query runs its next statement; an empty result is at its end at once.
    query.SQL.Clear();
    query.SQL.Add(L"select id from t where id > 5");
    query.Open();
    EXPECT_EQ(query.RecordCount(), 0);
    EXPECT_TRUE(query.IsEof());
    EXPECT_TRUE(query.Fields(0)->Value().IsEmpty());
}

TEST_F(MyQueryTest, ParametersAreBoundByNameAndNeverPastedIntoTheText) {
    Exec("create temporary table t (id int, idx int, name varchar(100))");
    // The value holds a quote, a backslash, a semicolon, a comment marker and a ":id" marker;
    // getting it back unchanged shows it was bound and not spliced into the statement text.
    const WideString hostile = L"O'Brien\\'); drop table t; -- :id";
    LMyQuery insert(m_connection.get());
    insert.SQL.Add(L"insert into t (id, idx, name) values (:ID, :idx, :Name)");
    insert.ParamByName(L"id")->AsInteger(7);
    insert.ParamByName(L"IDX")->AsInteger(8);
    LParameter* name = insert.ParamByName(L"name");
    // The statement spells it :Name, but Name() gives "name".
    EXPECT_EQ(name->Name(), WideString(L"name"));
    name->AsString(hostile);
    // Three distinct names give three parameters.
    EXPECT_EQ(insert.ParamCount(), 3);
    EXPECT_EQ(insert.ExecSQL(), 1);
    // Values stay for the next run.
    insert.ParamByName(L"id")->AsInteger(9);
    // The second run keeps idx 8 and the name and changes only id, adding the row (9, 8).
    insert.ExecSQL();

    LMyQuery select(m_connection.get());
    // :id appears twice but is one parameter bound to both places; with 9 only the row with id 9
    // matches.
    select.SQL.Add(L"select id, idx, name from t where id = :id or idx = :id order by id");
    select.ParamByName(L"id")->AsInteger(9);
    select.Open();
    ASSERT_EQ(select.RecordCount(), 1);
    EXPECT_EQ(select.Fields(1)->AsInteger(), 8);
    EXPECT_EQ(select.Fields(2)->AsString(), hostile);
    select.Close();
    // With 8, no id matches, but both rows have idx 8, so two rows come back; Count then confirms
    // the table survived the hostile text.
    select.ParamByName(L"ID")->AsInteger(8); // the same parameter, any case; matches idx
    select.Open();
    EXPECT_EQ(select.RecordCount(), 2);
    EXPECT_EQ(Count("t"), 2);
}

TEST_F(MyQueryTest, TransactionsCommitAndRollBack) {
    // InnoDB is named explicitly because rollback has no effect on a non-transactional engine such
    // as MyISAM, and the test depends on it.
    Exec("create temporary table t (id int) engine=InnoDB");
    EXPECT_FALSE(m_connection->InTransaction());
    m_connection->BeginTrans();
    EXPECT_TRUE(m_connection->InTransaction());
    Exec("insert into t values (1)");
    m_connection->RollbackTrans();
    EXPECT_FALSE(m_connection->InTransaction());
    EXPECT_EQ(Count("t"), 0);

    m_connection->BeginTrans();
    Exec("insert into t values (2)");
    m_connection->CommitTrans();
    EXPECT_FALSE(m_connection->InTransaction());
    EXPECT_EQ(Count("t"), 1);

    // Without a connection they do nothing.
    auto closed = NewConnection(Server().password);
    closed->BeginTrans();
    EXPECT_FALSE(closed->InTransaction());
    closed->CommitTrans();
    closed->RollbackTrans();
    // A transaction ends with the connection.
    m_connection->BeginTrans();
    // Closing with a transaction open clears InTransaction without a commit or rollback call.
    m_connection->Close();
    EXPECT_FALSE(m_connection->InTransaction());
}

TEST_F(MyQueryTest, SqlErrorsGiveTheServersText) {
    struct Case {
        const char* sql;
        const char* start;
        const char* part;
    };
    const Case cases[] = {
        {"select * from no_such_table", "mysql_stmt_prepare() failed:", "no_such_table"},
        {"selec 1", "mysql_stmt_prepare() failed:", "SQL syntax"},
        {"select 1 from dual where :a = 1", nullptr, nullptr}, // a parameter without a value is NULL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        LMyQuery query(m_connection.get());
        query.SQL.Add(WideString(c.sql));
        // This runs for every case; only the third statement has :a, and there it gets no value.
        query.ParamByName(L"a");
        if (c.start == nullptr) {
            query.Open();
            EXPECT_EQ(query.RecordCount(), 0);
            EXPECT_STREQ(query.Error(), "");
            continue;
        }
        try {
            query.Open();
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(c.start, 0), 0u) << what;
            EXPECT_NE(what.find(c.part), std::string::npos) << what;
            EXPECT_EQ(what, query.Error());
            // The same text is kept on the query and on its connection.
            EXPECT_EQ(what, std::string(m_connection->Error()));
        }
        EXPECT_FALSE(query.Active());
        // The query works again after a failure.
        query.SQL.Clear();
        query.SQL.Add(L"select 42");
        query.Open();
        EXPECT_EQ(query.Fields(0)->AsInteger(), 42);
        // A successful Open clears the error that the failed Open left behind.
        EXPECT_STREQ(query.Error(), "");
    }
    // ExecSQL fails the same way.
    LMyQuery exec(m_connection.get());
    exec.SQL.Add(L"insert into no_such_table values (1)");
    EXPECT_THROW(exec.ExecSQL(), std::exception);
    EXPECT_EQ(std::string(exec.Error()).rfind("mysql_stmt_prepare() failed:", 0), 0u) << exec.Error();
}

TEST_F(MyQueryTest, PreconditionsOfOpenAndExecSQL) {
    auto closed = NewConnection(Server().password);
    // A query built without a connection fails with a different message from one whose connection
    // was never opened.
    LMyQuery noConnection;
    LMyQuery unlinked(closed.get());
    LMyQuery empty(m_connection.get());
    noConnection.SQL.Add(L"select 1");
    unlinked.SQL.Add(L"select 1");
    // A statement of only spaces counts as empty.
    empty.SQL.Add(L"  ");
    const struct {
        LMyQuery* query;
        const char* message;
    } cases[] = {
        {&noConnection, "Is not specified, the data link object!"},
        {&unlinked, "Unlinked databases."},
        {&empty, "SQL statements can not be empty!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        for (int run = 0; run < 2; ++run) {
            try {
                // The cast to void gives both branches of ?: the same type, since ExecSQL returns
                // a value; run 0 checks Open and run 1 checks ExecSQL.
                run == 0 ? c.query->Open() : static_cast<void>(c.query->ExecSQL());
                ADD_FAILURE() << "no failure";
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), c.message);
                EXPECT_STREQ(c.query->Error(), c.message);
            }
        }
    }
    // The database type is reported even without a connection.
    EXPECT_EQ(noConnection.DatabaseType(), ldtMySQL);
}

TEST_F(MyQueryTest, ConnectionFailuresKeepThePasswordOut) {
    // The wrong password contains the real one, so an error that echoed either would be caught by
    // the find below.
    const std::string wrong = "Wr0ng-" + Server().password;
    auto connection = NewConnection(wrong);
    try {
        connection->Open();
        ADD_FAILURE() << "connected with a wrong password";
    } catch (const std::exception& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("mysql_real_connect() failed:", 0), 0u) << what;
        EXPECT_NE(what.find("denied"), std::string::npos) << what;
        EXPECT_EQ(what.find(wrong), std::string::npos);
        EXPECT_EQ(what, std::string(connection->Error()));
    }
    EXPECT_FALSE(connection->IsConnected());
    LMyQuery query(connection.get());
    query.SQL.Add(L"select 1");
    // After a failed Open the connection is unlinked, so the query fails before it reaches the
    // server.
    EXPECT_THROW(query.ExecSQL(), std::exception);
    EXPECT_STREQ(query.Error(), "Unlinked databases.");

    // Open again on an open connection reconnects.
    m_connection->Open();
    EXPECT_TRUE(m_connection->IsConnected());
    // The derived table runs through the reopened connection, proving it works after Open was
    // called on it while already open.
    EXPECT_EQ(Count("(select 1) x"), 1);
}

TEST_F(MyQueryTest, DebugLogNamesTheParametersButNotTheirValues) {
    lfc::test::LogCapture log(kDebugDetail);
    LMyQuery query(m_connection.get());
    query.SQL.Add(L"select :first + :second");
    // The values are set in reverse order, yet the log lists the names in the order the statement
    // uses them.
    query.ParamByName(L"second")->AsInteger(271828);
    query.ParamByName(L"first")->AsInteger(314159);
    query.Open();
    EXPECT_EQ(query.Fields(0)->AsInteger(), 314159 + 271828);
    const auto records = log.From(L"LMyQueryEx::Process");
    ASSERT_EQ(records.size(), 1u);
    const std::wstring message = WideString(records[0].message);
    // The logged statement shows each :name as a ?, the text that is prepared.
    EXPECT_NE(message.find(L"select ? + ?"), std::wstring::npos);
    EXPECT_NE(message.find(L"param:<first>; param:<second>;"), std::wstring::npos) << AnsiString(message);
    EXPECT_EQ(message.find(L"314159"), std::wstring::npos);
}

// Decimal columns arrive as scaled numerics, which an in-memory table writes with their scale.
TEST_F(MyQueryTest, DecimalColumnsLoadIntoATableWithTheirScale) {
    LMyQuery query(m_connection.get());
    query.SQL.Add(L"select cast(12.5 as decimal(10,2)) as small, cast(-7.5 as decimal(10,2)) as negative, "
                  L"cast(1.5 as decimal(12,4)) as wide, cast(null as decimal(10,2)) as missing");
    query.Open();
    LCDBField table;
    // Load copies the open result into the in-memory table; the single row gives MaxRow() 1.
    ASSERT_TRUE(table.Load(query));
    ASSERT_EQ(table.MaxRow(), 1);
    struct Case {
        const char* column;
        int scale;
        const char* text;
    };
    const Case cases[] = {
        {"small", 2, "12.50"}, {"negative", 2, "-7.50"}, {"wide", 4, "1.5000"}, {"missing", 2, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        table.SetCol(c.column);
        EXPECT_EQ(table.Type(), lftNumeric);
        EXPECT_EQ(table.NumericScale(), c.scale);
        // Cell text is padded to the column's scale ("1.5" becomes "1.5000"); the NULL column
        // gives "" but keeps scale 2.
        EXPECT_EQ(table.Cell(0, table.Col()), c.text);
    }
}

} // namespace
