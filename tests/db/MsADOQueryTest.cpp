// LMsADOQuery on SQLite files in a temporary directory: value round trips, navigation over the rows
// read, bound parameters, the engine's error texts, statement reuse and the command timeout.
#include "db/ado/ADORecords.h"
#include "lfc/core/CodePage.h"
#include "lfc/db/ado/LMsADOQuery.h"
#include "lfc/streams/LMemoryStream.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Each test gets its own temporary directory and a connection already opened on test.db inside it.
class MsADOQueryTest : public testing::Test {
protected:
    void SetUp() override {
        m_connection = std::make_unique<LMsADOConnection>(
            AnsiString(("Provider=SQLITE;Data Source=" + m_dir.PathOf("test.db")).c_str()));
        m_connection->Open();
    }

    // ExecSQL is expected to return 1 for every statement passed here, including deletes and a
    // five-row insert, so that value is not a row count. RowsAffected is what gives the count.
    void Exec(const wchar_t* sql) {
        LMsADOQuery query(m_connection.get());
        query.SQL.Add(sql);
        EXPECT_EQ(query.ExecSQL(), 1);
    }

    // WideString's own comparison ignores case: the tests compare texts as std::wstring.
    std::wstring Text(const wchar_t* sql) {
        LMsADOQuery query(m_connection.get());
        query.SQL.Add(sql);
        query.Open();
        return query.Fields(0)->AsString();
    }

    // m_dir is declared before m_connection, so the connection is destroyed first and the
    // directory is removed only after the connection is gone.
    lfc::test::TempDir m_dir{"lfc-ado"};
    std::unique_ptr<LMsADOConnection> m_connection;
};

TEST_F(MsADOQueryTest, EveryValueTypeRoundTrips) {
    Exec(L"create table t (id integer, i16 smallint, i32 integer, i64 bigint, d double, s varchar(200), "
         L"b blob, ts timestamp, f boolean, n decimal(10,2))");
    // Chinese characters, characters outside the BMP and a single quote all have to come back
    // unchanged through a bound parameter.
    const WideString text = L"GBK 中文汉字, non-BMP 😀𠀋, quote ' end";
    // A 10 MiB blob filled with a pattern that does not repeat over short stretches. For i = 1,
    // 7919 >> 3 = 989, which is stored as the byte 989 mod 256 = 221.
    std::string big(10 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>((i * 7919) >> 3);
    }
    // A leap day with milliseconds, and a date early in 1601 with one millisecond, are both read
    // back below.
    const LDateTime stamp(WideString(L"2024-02-29 13:45:56.789"), LDateTime::kDateAndTime);
    const LDateTime early(WideString(L"1601-01-01 00:00:00.001"), LDateTime::kDateAndTime);

    LMsADOQuery insert(m_connection.get());
    insert.SQL.Add(L"insert into t values (:id, :i16, :i32, :i64, :d, :s, :b, :ts, :f, :n)");
    struct Row {
        int id;
        int i16;
        int i32;
        long long i64;
        double d;
        bool f;
    };
    // Each row puts every integer column at one end of its range: first the minimums, then the
    // maximums.
    const Row rows[] = {{1, -32768, INT_MIN, LLONG_MIN, -1234.5e-7, true},
                        {2, 32767, INT_MAX, LLONG_MAX, 1e300, false}};
    for (const Row& row : rows) {
        insert.ParamByName(L"id")->AsInteger(row.id);
        insert.ParamByName(L"i16")->AsInteger(row.i16);
        insert.ParamByName(L"i32")->AsInteger(row.i32);
        insert.ParamByName(L"i64")->AsBigInt(row.i64);
        insert.ParamByName(L"d")->AsFloat(row.d);
        insert.ParamByName(L"s")->AsString(text);
        if (row.id == 1) {
            // Row 1 binds the blob from a pointer and a length. Row 2 loads it from a stream whose
            // position is 1, so only the three bytes after that position are stored.
            insert.ParamByName(L"b")->SetBlobData(big.data(), static_cast<int>(big.size()));
            insert.ParamByName(L"ts")->AsDateTime(stamp);
        } else {
            LMemoryStream stream;
            stream.Write("\0\1\2\3", 4);
            stream.SetPosition(1);
            insert.ParamByName(L"b")->LoadFromStream(stream);
            insert.ParamByName(L"ts")->AsDateTime(early);
        }
        insert.ParamByName(L"f")->AsBoolean(row.f);
        // 12.25 is exact in binary and fits decimal(10,2), so the read-back value can be compared
        // with ==.
        insert.ParamByName(L"n")->AsFloat(12.25);
        insert.ExecSQL();
        EXPECT_EQ(insert.RowsAffected(), 1);
    }
    // A row of NULLs: each parameter cleared.
    insert.ParamByName(L"id")->AsInteger(3);
    for (const wchar_t* name : {L"i16", L"i32", L"i64", L"d", L"s", L"b", L"ts", L"f", L"n"}) {
        // Clear is reached through LMsADOParameter, hence the cast of what ParamByName returns.
        static_cast<LMsADOParameter*>(insert.ParamByName(name))->Clear();
    }
    insert.ExecSQL();

    LMsADOQuery select(m_connection.get());
    // twice has no declared type of its own, and the table below expects it to be reported as
    // lftBigInt.
    select.SQL.Add(L"select id, i16, i32, i64, d, s, b, ts, f, n, id * 2 as twice from t order by id");
    select.Open();
    // Ten table columns plus the computed twice column.
    ASSERT_EQ(select.FieldCount(), 11);
    const struct {
        const wchar_t* name;
        int type;
    } types[] = {{L"id", lftInteger}, {L"i16", lftSmallInt}, {L"i32", lftInteger},  {L"i64", lftBigInt},
                 {L"d", lftDouble},   {L"s", lftString},     {L"b", lftLongBinary}, {L"ts", lftTimeStamp},
                 {L"f", lftBoolean},  {L"n", lftNumeric},    {L"twice", lftBigInt}};
    // Each declared column type must map to its field type, and each field keeps the name as it is
    // written in the select.
    for (const auto& t : types) {
        SCOPED_TRACE(WideString(t.name).c_str());
        EXPECT_EQ(select.FieldByName(t.name)->Type(), t.type);
        EXPECT_EQ(select.FieldByName(t.name)->Name(), WideString(t.name));
    }
    // The lookup by "S" finds the column s, so field names are matched in any letter case. The
    // varchar length becomes DefinedSize and the decimal scale becomes NumericScale.
    EXPECT_EQ(select.FieldByName(L"S")->DefinedSize(), 200);
    EXPECT_EQ(select.FieldByName(L"n")->NumericScale(), 2);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        ASSERT_FALSE(select.IsEof());
        EXPECT_EQ(select.FieldByName(L"id")->AsInteger(), row.id);
        EXPECT_EQ(select.FieldByName(L"i16")->AsInteger(), row.i16);
        EXPECT_EQ(select.FieldByName(L"i32")->AsInteger(), row.i32);
        EXPECT_EQ(static_cast<int>(select.FieldByName(L"i32")->Value()), row.i32);
        EXPECT_EQ(select.FieldByName(L"i64")->AsBigInt(), row.i64);
        EXPECT_EQ(select.FieldByName(L"i64")->Value().ToInt64(), row.i64);
        // A bigint read as a string gives the same decimal digits that WideString(long long)
        // produces.
        EXPECT_EQ(select.FieldByName(L"i64")->AsString(), WideString(row.i64));
        EXPECT_EQ(select.FieldByName(L"d")->AsFloat(), row.d);
        EXPECT_EQ(std::wstring(select.FieldByName(L"s")->AsString()), std::wstring(text));
        // A string field's Size is the length of its UTF-8 bytes, not its count of characters.
        EXPECT_EQ(select.FieldByName(L"s")->Size(),
                  static_cast<int>(lfc::EncodeCodePage(text, 65001).size()));
        EXPECT_EQ(select.FieldByName(L"f")->AsBoolean(), row.f);
        EXPECT_EQ(select.FieldByName(L"f")->Value().ToBool(), row.f);
        EXPECT_EQ(select.FieldByName(L"n")->AsFloat(), 12.25);
        EXPECT_EQ(select.FieldByName(L"twice")->AsBigInt(), row.id * 2);

        const std::string expected = row.id == 1 ? big : std::string("\1\2\3", 3);
        LField* blob = select.FieldByName(L"b");
        ASSERT_EQ(blob->Size(), static_cast<int>(expected.size()));
        std::string copy(expected.size(), '\0');
        blob->GetBlobData(copy.data(), static_cast<int>(copy.size()));
        EXPECT_TRUE(copy == expected);
        LMemoryStream saved;
        blob->SaveToStream(saved);
        ASSERT_EQ(saved.Size(), expected.size());
        EXPECT_EQ(std::memcmp(saved.Memory(), expected.data(), expected.size()), 0);
        EXPECT_EQ(blob->Value().Type(), lvtByteArray);

        const LDateTime want = row.id == 1 ? stamp : early;
        // ms starts at -1 and wms at -2, so a decode that leaves either value untouched cannot
        // produce a match.
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = -1;
        ASSERT_TRUE(select.FieldByName(L"ts")->AsDateTime().DecodeDateTime(y, mo, d, h, mi, s, &ms));
        int wy = 0, wmo = 0, wd = 0, wh = 0, wmi = 0, ws = 0, wms = -2;
        ASSERT_TRUE(want.DecodeDateTime(wy, wmo, wd, wh, wmi, ws, &wms));
        EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, ms}),
                  std::vector<int>({wy, wmo, wd, wh, wmi, ws, wms}));
        EXPECT_EQ(select.FieldByName(L"ts")->Value().Type(), lvtDate);
        select.Next();
    }
    // The row of NULLs.
    ASSERT_FALSE(select.IsEof());
    // Columns 1 to 9 of the NULL row are checked. Column 0 holds id 3 and column 10 holds twice,
    // so both are skipped.
    for (int i = 1; i < 10; ++i) {
        SCOPED_TRACE(i);
        LField* field = select.Fields(i);
        EXPECT_EQ(field->Value().Type(), lvtEmpty);
        EXPECT_EQ(field->Size(), 0);
        EXPECT_EQ(field->AsString(), WideString());
        EXPECT_EQ(field->AsBigInt(), 0);
    }
    select.Next();
    EXPECT_TRUE(select.IsEof());
    // Index 11 is one past the last field and throws. A lookup of an unknown name does not throw,
    // and it leaves the existing fields as they were.
    EXPECT_THROW(select.Fields(11), std::runtime_error);
    select.FieldByName(L"no such column");
    EXPECT_EQ(select.Fields(0)->Name(), WideString(L"id"));
}

TEST_F(MsADOQueryTest, NavigationMovesWithinTheRowsRead) {
    Exec(L"create table t (a integer)");
    Exec(L"insert into t values (1), (2), (3), (4), (5)");
    LMsADOQuery query(m_connection.get());
    query.SQL.Add(L"select a from t");
    // Two lines of SQL are joined into one statement.
    query.SQL.Add(L"order by a");
    query.Open();
    EXPECT_TRUE(query.Active());
    LField* a = query.FieldByName(L"a");
    auto at = [&](const char* label, int value, bool bof, bool eof) {
        SCOPED_TRACE(label);
        EXPECT_EQ(query.IsBof(), bof);
        EXPECT_EQ(query.IsEof(), eof);
        EXPECT_EQ(a->AsInteger(), value);
    };
    at("open", 1, false, false);
    query.Next();
    at("next", 2, false, false);
    query.Last();
    at("last", 5, false, false);
    query.Next();
    // Past the end, IsEof is true and the field reads as 0.
    at("past the end", 0, false, true);
    query.Next();
    at("still past the end", 0, false, true);
    query.Prior();
    at("back from the end", 5, false, false);
    query.MoveBy(-3);
    at("three back", 2, false, false);
    // From row 2, moving back 10 goes before the first row: IsBof is true and the value is 0. The
    // Next that follows lands on row 1.
    query.MoveBy(-10);
    at("before the start", 0, true, false);
    query.Next();
    at("first again", 1, false, false);
    query.MoveBy(100);
    at("far past the end", 0, false, true);
    query.First();
    at("first", 1, false, false);
    // Both stay 0 even though five rows were read, so neither counts the rows.
    EXPECT_EQ(query.RecordCount(), 0);
    EXPECT_EQ(query.GetRecNo(), 0);

    query.Close();
    EXPECT_FALSE(query.Active());
    // Close drops the fields along with the rows.
    EXPECT_EQ(query.FieldCount(), 0);
    query.SQL.Clear();
    query.SQL.Add(L"select a from t where a > 10");
    query.Open();
    // An empty result is at both ends at once, yet it still has its one field, whose value is
    // empty.
    EXPECT_TRUE(query.IsBof());
    EXPECT_TRUE(query.IsEof());
    EXPECT_EQ(query.FieldCount(), 1);
    query.First();
    query.Last();
    EXPECT_TRUE(query.IsEof());
    EXPECT_EQ(query.Fields(0)->Value().Type(), lvtEmpty);
}

// Markers may begin with ':', '@' or '$' and are matched by name in any letter case. A name used
// twice binds both places: :a + :A with a = 3 gives 6. '?' markers take the parameters in the
// order they were created, here first and then s.
TEST_F(MsADOQueryTest, ParametersAreBoundByNameOrPositionAndNeverReadAsSql) {
    Exec(L"create table t (a integer, s text)");
    struct Case {
        const wchar_t* sql;
        std::vector<std::pair<const wchar_t*, int>> values;
        const wchar_t* text;
        const char* expected; // "a|s" of the row inserted
    };
    const Case cases[] = {
        {L"insert into t values (:a, :s)", {{L"a", 1}}, L"plain", "1|plain"},
        {L"insert into t values (@A, $S)", {{L"a", 2}}, L"mixed case", "2|mixed case"},
        {L"insert into t values (:a + :A, :s)", {{L"a", 3}}, L"twice", "6|twice"},
        {L"insert into t values (?, ?)", {{L"first", 4}}, L"positional", "4|positional"},
        {L"insert into t values (:a, :s)", {{L"a", 5}}, L"x'); drop table t; --", "5|x'); drop table t; --"},
        {L"insert into t values (:a, ':s')", {{L"a", 6}}, L"unused", "6|:s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideString(c.sql).c_str());
        Exec(L"delete from t");
        LMsADOQuery query(m_connection.get());
        query.SQL.Add(c.sql);
        for (const auto& [name, value] : c.values) {
            query.ParamByName(name)->AsInteger(value);
        }
        query.ParamByName(L"s")->AsString(c.text);
        // ParamCount counts parameters made through ParamByName. In the ':s' case the marker is
        // quoted text, yet s still counts.
        EXPECT_EQ(query.ParamCount(), static_cast<int>(c.values.size()) + 1);
        query.ExecSQL();
        // The row is compared as UTF-8 bytes. The injection text is stored as plain text and the
        // table survives it.
        EXPECT_EQ(lfc::EncodeCodePage(Text(L"select a || '|' || s from t"), 65001), c.expected);
    }

    // Values stay from one execution to the next; a changed one replaces its old value.
    Exec(L"delete from t");
    LMsADOQuery insert(m_connection.get());
    insert.SQL.Add(L"insert into t values (:a, :s)");
    insert.ParamByName(L"a")->AsInteger(1);
    insert.ParamByName(L"s")->AsString(L"kept");
    insert.ExecSQL();
    // Only a changes, so s keeps "kept" for the second execution.
    insert.ParamByName(L"a")->AsInteger(2);
    insert.ExecSQL();
    EXPECT_EQ(Text(L"select group_concat(a || s, ',') from t"), L"1kept,2kept");

    // After Close the parameters are gone: a marker without a value fails and names the marker.
    insert.Close();
    EXPECT_EQ(insert.ParamCount(), 0);
    // Only a is set again after Close, so the statement's :s has no value, and the error names it.
    insert.ParamByName(L"a")->AsInteger(3);
    EXPECT_THROW(insert.ExecSQL(), std::runtime_error);
    EXPECT_STREQ(insert.Error(), "no value for the statement's parameter :s");
}

// ParamByName returns the parameter whose whole name matches in any letter case, and creates a new
// parameter when none matches. count tracks those creations.
TEST_F(MsADOQueryTest, ParameterNamesMatchWholeNamesInAnyLetterCase) {
    LMsADOQuery query(m_connection.get());
    // Three parameters exist before any case runs.
    for (const wchar_t* name : {L"id", L"ID2", L"Name"}) {
        query.ParamByName(name);
    }
    const WideString withNul(std::wstring(L"id\0x", 4));
    struct Case {
        const char* how;
        WideString name;
        bool terminated; // looked up through the NUL-terminated overload
        std::wstring found;
        int count; // parameters afterwards
    } cases[] = {
        {"exact", L"id", true, L"id", 3},
        {"other case", L"ID", true, L"id", 3},
        {"other case, longer name", L"id2", true, L"ID2", 3},
        {"prefix", L"Nam", true, L"Nam", 4},
        {"longer", L"names", true, L"names", 5},
        {"exact, counted", L"NAME", false, L"Name", 5},
        {"NUL inside, counted", withNul, false, std::wstring(L"id\0x", 4), 6},
        {"the part before that NUL", L"ID", true, L"id", 6},
        {"the same NUL name again", withNul, false, std::wstring(L"id\0x", 4), 6},
        {"the name before the NUL name", L"names", true, L"names", 6},
        {"the part before the NUL, next after it", L"id", true, L"id", 6},
        {"a prefix of the next name", L"ID", true, L"id", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // The const wchar_t* overload stops at the first NUL. The WideString overload uses the
        // full counted length, so "id\0x" is a name of its own, different from "id".
        LParameter* parameter = c.terminated ? query.ParamByName(c.name.c_str()) : query.ParamByName(c.name);
        EXPECT_EQ(std::wstring(parameter->Name()), c.found);
        EXPECT_EQ(query.ParamCount(), c.count);
    }
}

// AssignUtf8 must write UTF-8 for every valid code point, and the replacement character for lone
// surrogates and values above U+10FFFF. The cases at 0x110000 and -1 need wchar_t to hold 32 bits.
TEST(MsADOUtf8Test, WideTextsBecomeUtf8WithEveryOtherValueAsReplacement) {
    struct Case {
        std::wstring text;
        std::string utf8;
    } cases[] = {
        {L"", ""},
        {L"plain ascii", "plain ascii"},
        {L"ab\u00e9cd\u00e9", "ab\xc3\xa9"
                              "cd\xc3\xa9"},
        {L"abcdefg\u00e9xyz", "abcdefg\xc3\xa9xyz"},
        {L"abcdefgh", "abcdefgh"},
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
        {L"\u007f\u0080\u07ff\u0800\uffff", "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
        {L"\U00010000\U0010FFFF", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
        {L"中文😀", "\xe4\xb8\xad\xe6\x96\x87\xf0\x9f\x98\x80"},
        {std::wstring{static_cast<wchar_t>(0xD800), L'x', static_cast<wchar_t>(0xDFFF)},
         "\xef\xbf\xbdx\xef\xbf\xbd"},
        {std::wstring{static_cast<wchar_t>(0x110000), static_cast<wchar_t>(-1)}, "\xef\xbf\xbd\xef\xbf\xbd"},
    };
    // One output string for every case, as a parameter reuses its value's room.
    std::string out(64, '#');
    // out is reused from one case to the next, so each call must replace the whole string, even
    // when the new text is shorter than the old one.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.utf8));
        lfc::detail::AssignUtf8(out, c.text.data(), c.text.size());
        EXPECT_EQ(out, c.utf8);
    }
    // One other character at every place of a longer ASCII text, in turn.
    const std::string ascii = "0123456789abcdefghij";
    const struct {
        wchar_t character;
        const char* utf8;
    } others[] = {
        {L'\u00e9', "\xc3\xa9"}, {static_cast<wchar_t>(-1), "\xef\xbf\xbd"}, {L'\u0100', "\xc4\x80"}};
    for (const auto& other : others) {
        // Puts the non-ASCII character at every position from 0 to 19 of a 20-character ASCII
        // text.
        for (std::size_t at = 0; at < ascii.size(); ++at) {
            SCOPED_TRACE(testing::Message() << other.utf8 << " at " << at);
            std::wstring text(ascii.begin(), ascii.end());
            text[at] = other.character;
            lfc::detail::AssignUtf8(out, text.data(), text.size());
            EXPECT_EQ(out, ascii.substr(0, at) + other.utf8 + ascii.substr(at + 1));
        }
    }
}

// Both Open and ExecSQL failures throw the engine's exact message and leave the query inactive.
// Only ExecSQL failures are logged under its tag.
TEST_F(MsADOQueryTest, SqlErrorsGiveTheEngineTextThroughErrorAndTheExecFailureIsLogged) {
    Exec(L"create table t (a integer primary key)");
    Exec(L"insert into t values (1)");
    struct Case {
        const wchar_t* sql;
        bool open;
        const char* text;
    };
    const Case cases[] = {
        {L"select * from no_such_table", true, "no such table: no_such_table"},
        {L"selec 1", true, "near \"selec\": syntax error"},
        {L"insert into t values (1)", false, "UNIQUE constraint failed: t.a"},
        {L"insert into no_such_table values (1)", false, "no such table: no_such_table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideString(c.sql).c_str());
        lfc::test::LogCapture log;
        LMsADOQuery query(m_connection.get());
        query.SQL.Add(c.sql);
        std::string thrown;
        try {
            if (c.open) {
                query.Open();
            } else {
                query.ExecSQL();
            }
        } catch (const std::runtime_error& e) {
            thrown = e.what();
        }
        EXPECT_EQ(thrown, c.text);
        EXPECT_STREQ(query.Error(), c.text);
        EXPECT_FALSE(query.Active());
        // The log check expects true for ExecSQL cases and false for Open cases.
        EXPECT_EQ(log.Has("(K0474)LMsADOQueryEx::ExecSQL", c.text), !c.open);
    }
}

TEST_F(MsADOQueryTest, OneQueryRunsChangedStatementsAndSeveralStatementsInOneText) {
    LMsADOQuery query(m_connection.get());
    // Three lines form one text: a create, two inserts that both use :a, and a trailing comment.
    // With a = 4 the inserts add 4 and 40, so the sum is 44.
    query.SQL.Add(L"create table t (a integer);");
    query.SQL.Add(L"insert into t values (:a); insert into t values (:a * 10);");
    query.SQL.Add(L"-- a comment at the end");
    query.ParamByName(L"a")->AsInteger(4);
    query.ExecSQL();
    query.SQL.Clear();
    query.SQL.Add(L"select sum(a) from t");
    query.Open();
    EXPECT_EQ(query.Fields(0)->AsInteger(), 44);
    // Open with several statements gives the rows of the last one that returns rows.
    query.Close();
    query.SQL.Clear();
    // The insert adds a third row, and the last select supplies the fields, so the result is a
    // single column n with the value 3.
    query.SQL.Add(L"select 1 as one; insert into t values (1); select count(*) as n from t;");
    query.Open();
    ASSERT_EQ(query.FieldCount(), 1);
    EXPECT_EQ(query.Fields(0)->Name(), WideString(L"n"));
    EXPECT_EQ(query.Fields(0)->AsInteger(), 3);

    // A text that differs only in letter case is a different statement.
    for (const wchar_t* sql : {L"select 'a' as v", L"select 'A' as v", L"SELECT 'A' AS V"}) {
        query.SQL.Clear();
        query.SQL.Add(sql);
        query.Open();
        // Index 8 is the character after "select '". For "select 'a' as v" that character is 'a',
        // which is the value each text must return.
        EXPECT_EQ(std::wstring(query.Fields(0)->AsString()), std::wstring(sql).substr(8, 1));
    }
    // Lines changed in place run their new text, whatever the count of lines stays.
    struct Edit {
        const wchar_t* line;
        const wchar_t* want;
    };
    query.SQL.Clear();
    query.SQL.Add(L"select 'b'");
    query.SQL.Add(L"as v");
    query.Open();
    for (const Edit& edit :
         {Edit{L"select 'B'", L"B"}, Edit{L"select 'b'", L"b"}, Edit{L"select 'c'", L"c"}}) {
        SCOPED_TRACE(testing::Message() << AnsiString(WideString(edit.line)).c_str());
        query.SQL.Update(0, edit.line);
        query.Open();
        EXPECT_EQ(std::wstring(query.Fields(0)->AsString()), std::wstring(edit.want));
    }
}

TEST_F(MsADOQueryTest, ParameterValuesAreLoggedOnlyWithDetailedDebugLogging) {
    Exec(L"create table t (a integer, s text)");
    // The same insert runs once at each debug level.
    for (LDebugLevel level : {kDebugNormal, kDebugDetail}) {
        SCOPED_TRACE(static_cast<int>(level));
        lfc::test::LogCapture log(level);
        LMsADOQuery query(m_connection.get());
        query.SQL.Add(L"insert into t values (:a, :s)");
        query.ParamByName(L"a")->AsInteger(42);
        query.ParamByName(L"s")->AsString(L"中文");
        query.ExecSQL();
        const auto records = log.From(L"LMsADOParameterEx::SetParameter");
        if (level == kDebugNormal) {
            EXPECT_TRUE(records.empty());
        } else {
            // At the detailed level there is one record per bound value, in marker order, each
            // starting with "param:".
            ASSERT_EQ(records.size(), 2u);
            EXPECT_EQ(records[0].message, WideString(L"param:42"));
            EXPECT_EQ(records[1].message, WideString(L"param:中文"));
        }
    }
}

// SetCommandTimeout(1) limits how long a statement waits for another connection's lock, and also
// how long a statement may run.
TEST_F(MsADOQueryTest, AStatementWaitingForAnotherConnectionsLockStopsAtTheCommandTimeout) {
    Exec(L"create table t (a integer)");
    LMsADOConnection other(AnsiString(("Provider=SQLITE;Data Source=" + m_dir.PathOf("test.db")).c_str()));
    other.Open();
    other.BeginTrans();
    {
        // The query holding the lock is destroyed, but other's open transaction keeps the lock
        // until CommitTrans.
        LMsADOQuery hold(&other);
        hold.SQL.Add(L"insert into t values (1)");
        hold.ExecSQL();
    }
    LMsADOQuery query(m_connection.get());
    query.SetCommandTimeout(1);
    query.SQL.Add(L"insert into t values (2)");
    EXPECT_THROW(query.ExecSQL(), std::runtime_error);
    EXPECT_STREQ(query.Error(), "database is locked");
    other.CommitTrans();
    // Once the lock is released, the same query object runs without being set up again.
    query.ExecSQL();
    EXPECT_EQ(Text(L"select group_concat(a) from t"), L"1,2");

    // A statement that runs past the limit is stopped.
    query.SQL.Clear();
    // The recursive CTE has no end condition, so only the timeout stops it, and that failure is
    // reported as "interrupted".
    query.SQL.Add(L"with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c");
    EXPECT_THROW(query.Open(), std::runtime_error);
    EXPECT_STREQ(query.Error(), "interrupted");
}

} // namespace
