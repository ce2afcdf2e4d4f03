// The result table in memory: loading (query, packet, text table), cells, edits, view, Locate.
#include "lfc/core/LStringList.h"
#include "lfc/db/LCDBField.h"
#include "lfc/db/odbc/LODBCQuery.h"
#include "lfc/streams/LMemoryStream.h"
#include "support/DbServers.h"
#include "support/TempDir.h"
#include <gtest/gtest.h>

namespace {

// A query whose columns and rows are given by the test: one row set, read forwards.
class ScriptedQuery final : public LQuery {
public:
    // One scripted column as Fields() reports it: name, type code, defined size and numeric scale.
    struct Column {
        const char* name;
        int type;
        int size;
        int scale;
    };

    // m_field is declared first and so is built before m_columns and m_rows; its constructor only
    // stores the reference to this query.
    ScriptedQuery(LVector<Column> columns, LVector<LVector<LVariant>> rows)
        : LQuery(ldtMySQL), m_field(*this), m_columns(std::move(columns)), m_rows(std::move(rows)) {}

    // Always active with no parameters; ParamByName and FieldByName find nothing, so columns are
    // reached only by index.
    bool Active() override { return true; }
    int ParamCount() override { return 0; }
    LParameter* ParamByName(WideString) override { return nullptr; }
    int FieldCount() override { return static_cast<int>(m_columns.size()); }
    // Every index returns the same Field object, pointed at that column, so a pointer kept from an
    // earlier call reads whichever column was asked for last.
    LField* Fields(int index) override {
        m_field.m_column = static_cast<std::size_t>(index);
        return &m_field;
    }
    LField* FieldByName(WideString) override { return nullptr; }
    // m_row is the only cursor: Next moves it forward, First resets it to 0, EOF holds once it
    // reaches the row count, and Prior, Last and MoveBy leave it where it is.
    bool IsBof() override { return m_row == 0; }
    bool IsEof() override { return m_row >= m_rows.size(); }
    void Next() override { ++m_row; }
    void Prior() override {}
    void First() override { m_row = 0; }
    void Last() override {}
    void MoveBy(int) override {}
    void Close() override {}

private:
    // Reads the current row's cell for m_column from the owning query; the typed accessors convert
    // the LVariant, the numeric ones through its AnsiString text.
    class Field final : public LField {
    public:
        explicit Field(ScriptedQuery& query) : m_query(query) {}
        // Size is 0, and GetBlobData and SaveToStream do nothing, so scripted columns never carry
        // blob bytes.
        int Size() override { return 0; }
        int NumericScale() override { return Info().scale; }
        int DefinedSize() override { return Info().size; }
        void GetBlobData(void*, int) override {}
        void SaveToStream(LStream&) override {}
        bool AsBoolean() override { return Value().ToBool(); }
        LDateTime AsDateTime() override { return static_cast<LDateTime>(Value()); }
        double AsFloat() override { return AnsiString(Value()).ToDouble(); }
        int AsInteger() override { return AnsiString(Value()).ToInt(); }
        long long AsBigInt() override { return AnsiString(Value()).ToInt64(); }
        WideString AsString() override { return WideString(AnsiString(Value())); }
        WideString Name() override { return WideString(Info().name); }
        int Type() override { return Info().type; }
        // The row vector is indexed directly, so this needs the cursor on an existing row, not at
        // EOF.
        LVariant Value() override { return m_query.m_rows[m_query.m_row][m_column]; }

        // Public so that Fields() can set it; it picks the column that Info() and Value() read.
        std::size_t m_column = 0;

    private:
        const ScriptedQuery::Column& Info() { return m_query.m_columns[m_column]; }
        ScriptedQuery& m_query;
    };

    Field m_field;
    LVector<Column> m_columns;
    LVector<LVector<LVariant>> m_rows;
    // Starts at 0, so a new query stands on its first row.
    std::size_t m_row = 0;
};

// Keeps embedded NULs and drops only the terminator, so Bytes("a\0b") has size 3.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

// Rewinds so that Load reads from the first byte; empty bytes skip the write and leave an empty
// stream at position 0.
void Fill(LMemoryStream& stream, const std::string& bytes) {
    if (!bytes.empty()) {
        stream.WriteBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    stream.SetPosition(0);
}

// In these tests the first line holds names, the second type codes and the third sizes, and data
// rows follow; the ASSERT ends only this helper, not the calling test.
void LoadText(LCDBField& table, std::initializer_list<const char*> lines) {
    LStringList list;
    for (const char* line : lines) {
        list.Add(WideString(line));
    }
    ASSERT_TRUE(table.Load(list));
}

// Reads through Cell(r, column) for r below MaxRow(), so it follows the current view: with a sort
// or an active filter it gives the kept rows in view order.
LVector<AnsiString> Column(LCDBField& table, int column) {
    LVector<AnsiString> cells;
    for (int r = 0; r < table.MaxRow(); ++r) {
        cells.push_back(table.Cell(r, column));
    }
    return cells;
}

TEST(CDBFieldTest, ResultPacketsReadAndWriteByteExact) {
    const std::string empty = Bytes("\0\0\0\0\2\0\0\0"
                                    "\3\0\0\0\4\0\0\0\0\0\0\0\2\0\0\0ID"
                                    "\xcd\0\0\0\x10\0\0\0\0\0\0\0\3\0\0\0BIN");
    LMemoryStream packet;
    Fill(packet, empty);
    LCDBField table;
    ASSERT_TRUE(table.Load(packet));
    EXPECT_EQ(table.MaxCol(), 2);
    EXPECT_EQ(table.MaxRow(), 0);
    // An empty packet leaves no current row, so Row() is -1.
    EXPECT_EQ(table.Row(), -1);

    // empty.substr(0, 0) is empty, so this is the empty packet with its first four bytes replaced
    // by 2, followed by two rows of cell data.
    const std::string rows = empty.substr(0, 0) + Bytes("\2\0\0\0") + empty.substr(4) +
                             Bytes("\2\0\0\0"
                                   "42\3\0\0\0\1\0\xff"
                                   "\1\0\0\0"
                                   "7\0\0\0\0");
    LMemoryStream full;
    Fill(full, rows);
    ASSERT_TRUE(table.Load(full));
    ASSERT_EQ(table.MaxRow(), 2);
    // Loading rows makes row 0 current, and column 0 is current, so this reads the ID cell of the
    // first row.
    EXPECT_EQ(table.AsInteger(), 42);
    // The column name is matched regardless of case: "bin" finds BIN.
    table.SetCol("bin");
    EXPECT_EQ(table.Type(), 205);
    EXPECT_EQ(table.Size(), 3); // the blob's bytes, not its index in the cell
    char blob[3] = {};
    table.GetBlobData(blob, table.Size());
    EXPECT_EQ(std::string(blob, 3), Bytes("\1\0\xff"));
    LMemoryStream again;
    table.Save(again);
    // Save writes back exactly the bytes that were loaded.
    EXPECT_EQ(std::string(again.Memory(), again.Size()), rows);
}

// Each packet is either loaded or refused as its case says, and every kept cell is saved; no cell
// may yield more than 3 bytes, the most payload any case holds ("xyz"), so lengths read from the
// packet never reach past its end.
TEST(CDBFieldTest, HostileResultPacketsStayInsideTheirBytes) {
    struct Case {
        const char* label;
        std::string bytes;
        bool loads;
        int rows;
    };
    const Case cases[] = {
        {"empty", "", true, 0},
        {"column count lies", Bytes("\0\0\0\0\xff\xff\xff\x7f\3\0\0\0"), false, 0},
        {"negative column count", Bytes("\0\0\0\0\xff\xff\xff\xff"), false, 0},
        {"cell length past the end",
         Bytes("\1\0\0\0\1\0\0\0\xcd\0\0\0\0\0\0\0\0\0\0\0\1\0\0\0B\xff\xff\0\0xyz"), true, 1},
        {"row cut short",
         Bytes("\1\0\0\0\2\0\0\0\xc8\0\0\0\0\0\0\0\0\0\0\0\1\0\0\0A"
               "\xc8\0\0\0\0\0\0\0\0\0\0\0\1\0\0\0B\1\0\0\0x"),
         true, 1},
        {"no columns, bytes left", Bytes("\1\0\0\0\0\0\0\0junk"), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LMemoryStream packet;
        Fill(packet, c.bytes);
        LCDBField table;
        EXPECT_EQ(table.Load(packet), c.loads);
        EXPECT_EQ(table.MaxRow(), c.rows);
        for (int r = 0; r < table.MaxRow(); ++r) {
            table.SetRow(r);
            for (int col = 0; col < table.MaxCol(); ++col) {
                table.SetCol(col);
                LMemoryStream out;
                table.SaveToStream(out);
                // A cell whose length runs past the packet must not bring in bytes beyond it.
                EXPECT_LE(out.Size(), 3u);
            }
        }
    }
}

TEST(CDBFieldTest, TextTableFilterSortAndLocate) {
    LCDBField table;
    LoadText(table, {"NAME|AGE|BORN|PIC", "200|3|135|205", "20|4|19|0", "Smith|10|2001-05-01 00:00:00|",
                     "jones|9|1999-12-31 23:59:59|", "Brown|9|2001-05-01 00:00:00|",
                     "smithers|45|1980-02-02 10:00:00|"});
    // The three header lines are not rows, so the seven lines give four data rows.
    EXPECT_EQ(table.MaxRow(), 4);
    // Unlike an empty packet, a loaded text table starts on row 0 and column 0.
    EXPECT_EQ(table.Row(), 0);
    EXPECT_EQ(table.Col(), 0);
    table.SetCol("pic");
    EXPECT_EQ(table.Col(), 3);
    LMemoryStream blob;
    table.SaveToStream(blob);
    // PIC cells are empty in every row, so saving the blob writes nothing.
    EXPECT_EQ(blob.Size(), 0u);

    // Ages are 9, 9, 10 and 45; the two 9s are ordered by BORN descending, so Brown (2001) comes
    // before jones (1999).
    table.SetSort("AGE, BORN DESC");
    EXPECT_EQ(Column(table, 0), (LVector<AnsiString>{"Brown", "jones", "Smith", "smithers"}));
    // This filter keeps all four rows (Smith and smithers match the LIKE, jones and Brown are 9),
    // so MaxRow stays 4 whether or not the filter is on.
    AnsiString filter = "name like '%mith%' or age = 9";
    table.SetFilter(filter);
    EXPECT_EQ(table.MaxRow(), 4); // not filtered yet
    table.SetFiltered(true);
    // The names are compared byte by byte, so lower case sorts above upper case: smithers, jones,
    // Smith, Brown.
    table.SetSort("NAME desc");
    EXPECT_EQ(Column(table, 0), (LVector<AnsiString>{"smithers", "jones", "Smith", "Brown"}));
    // With filtering on, a new filter applies at once: AGE > 9 keeps Smith (10) and smithers (45),
    // still sorted by NAME descending.
    table.SetFilter("AGE > 9");
    EXPECT_EQ(Column(table, 0), (LVector<AnsiString>{"smithers", "Smith"}));
    table.SetFiltered(false);

    struct Case {
        const char* fields;
        const char* values;
        LLocateOptions options;
        bool found;
        const char* name;
    };
    // Without a sort, rows are in load order (Smith, jones, Brown, smithers), and that order
    // decides which row matches first.
    table.ClearSort();
    // Exact matching is case-sensitive; loPartialKey matches "mith" inside Smith; SMITH;45 skips
    // Smith (age 10) and finds smithers; one value for two fields, or an unknown field, finds
    // nothing.
    const Case cases[] = {
        {"NAME", "Brown", {}, true, "Brown"},
        {"NAME", "brown", {}, false, nullptr},
        {"NAME", "brown", loCaseInsensitive, true, "Brown"},
        {"NAME", "mith", loPartialKey, true, "Smith"},
        {"name;age", "SMITH;45", LLocateOptions(loCaseInsensitive) << loPartialKey, true, "smithers"},
        {"NAME;AGE", "Smith", {}, false, nullptr},
        {"MISSING", "x", {}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fields) + "=" + c.values);
        // Each search starts from row -1, with no row current, so an earlier hit plays no part.
        table.SetRow(-1);
        EXPECT_EQ(table.Locate(c.fields, c.values, c.options), c.found);
        if (c.found) {
            // Locate makes the matching row current; column 0 then reads its NAME.
            table.SetCol(0);
            EXPECT_EQ(AnsiString(table.AsString()), c.name);
        }
    }
}

TEST(CDBFieldTest, EditsAndTypedUpdates) {
    LCDBField table;
    table.Append(); // no column: nothing
    EXPECT_EQ(table.MaxRow(), 0);
    // AddField takes a name, a type code and a size; the cases below show the cell text each type
    // produces.
    table.AddField("CUR", 6, 8);
    table.AddField("FLAG", 11, 1);
    table.AddField("TS", 135, 19);
    table.AddField("TXT", 200, 10);
    // Append adds a row and makes it current.
    table.Append();
    ASSERT_EQ(table.Row(), 0);
    struct Case {
        int col;
        LVariant value;
        const char* text;
    };
    // The stored text follows the column type: 2.5 in CUR reads "2.5000", any nonzero value in
    // FLAG reads "1", and TS holds the date as "YYYY-MM-DD hh:mm:ss".
    const Case cases[] = {
        {0, LVariant(2.5), "2.5000"},
        {1, LVariant(7), "1"},
        {1, LVariant(0), "0"},
        {2, LVariant(LDateTime(2024u, 2, 29u, 13u, 45u, 56u)), "2024-02-29 13:45:56"},
        {3, LVariant(L"text"), "text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        table.SetCol(c.col);
        table.Update(c.value);
        EXPECT_EQ(AnsiString(table.AsString()), c.text);
    }
    table.SetCol(2);
    EXPECT_EQ(AnsiString(WideString(table.AsDateTime())), "2024-02-29 13:45:56");
    table.SetCol(3);
    // Insert puts a new row before the current one and makes it current, so "first" lands at row 0
    // and "text" moves to row 1; Append then adds "last" at the end.
    table.Insert();
    table.Update(LVariant(L"first"));
    table.Append();
    table.Update(LVariant(L"last"));
    EXPECT_EQ(Column(table, 3), (LVector<AnsiString>{"first", "text", "last"}));
    // Deleting row 1 removes "text"; two more deletes empty the table.
    table.SetRow(1);
    table.Delete();
    EXPECT_EQ(Column(table, 3), (LVector<AnsiString>{"first", "last"}));
    table.Delete();
    table.Delete();
    EXPECT_EQ(table.MaxRow(), 0);
    // With no rows there is no current row, and the readers give 0 and an empty string.
    EXPECT_EQ(table.Row(), -1);
    EXPECT_EQ(table.AsInteger(), 0);
    EXPECT_EQ(AnsiString(table.AsString()), "");
}

TEST(CDBFieldTest, LoadsALiveQuery) {
    if (!lfc::test::OdbcDriverInstalled("SQLite3")) {
        LFC_SKIP_WITHOUT_SERVER("ODBC driver \"SQLite3\" is not registered");
    }
    lfc::test::TempDir dir("lfc-table");
    LODBCConnection connection(WideString("Driver={SQLite3};Database=") + WideString(dir.PathOf("t.db")));
    connection.Open();
    // The ASSERT inside the lambda ends only the lambda; every statement here is expected to
    // report 1.
    auto exec = [&](const wchar_t* sql) {
        LODBCQuery query(&connection);
        query.SQL.Add(sql);
        ASSERT_EQ(query.ExecSQL(), 1);
    };
    exec(L"create table t (id integer, name varchar(20), price numeric(10,2), data blob)");
    exec(L"insert into t values (1, 'Smith', 3.14159, x'00ff10')");
    exec(L"insert into t values (2, 'Jones', 123456.789, null)");
    LODBCQuery query(&connection);
    query.SQL.Add(L"select id, name, price, data from t order by id");
    query.Open();
    LCDBField table;
    // Loading a query makes row 0 current, as loading a text table does.
    ASSERT_TRUE(table.Load(query));
    ASSERT_EQ(table.MaxRow(), 2);
    ASSERT_EQ(table.MaxCol(), 4);
    EXPECT_EQ(table.Row(), 0);
    table.SetCol("NAME");
    EXPECT_EQ(AnsiString(table.AsString()), "Smith");
    table.SetCol("price");
    EXPECT_DOUBLE_EQ(table.AsFloat(), 3.14159); // SQLite reports numeric columns as double
    table.SetCol("data");
    LMemoryStream blob;
    table.SaveToStream(blob);
    // The blob x'00ff10' comes back as its three raw bytes, including the leading zero.
    EXPECT_EQ(std::string(blob.Memory(), blob.Size()), Bytes("\0\xff\x10"));
    LMemoryStream packet;
    // A table loaded from a live query saves a packet that loads into a copy and saves again to
    // the same bytes.
    table.Save(packet);
    LCDBField copy;
    ASSERT_TRUE(copy.Load(packet));
    LMemoryStream again;
    copy.Save(again);
    EXPECT_EQ(std::string(again.Memory(), again.Size()), std::string(packet.Memory(), packet.Size()));
}

// SetColName gives the names in order to the first columns, ignores names beyond the column count,
// leaves later columns as they were, and changes nothing for a null array or an immediate null.
TEST(CDBFieldTest, SetColNameRenamesColumnsInOrder) {
    struct Case {
        const char* label;
        LVector<const char*> names;           // given as a null-ended array; empty: a null array
        LVector<ScriptedQuery::Column> query; // given as a query's fields when names is empty
        LVector<const char*> expected;
    };
    const Case cases[] = {
        {"fewer names", {"X", nullptr}, {}, {"X", "B", "C"}},
        {"every name", {"X", "Y", "Z", nullptr}, {}, {"X", "Y", "Z"}},
        {"more names than columns", {"X", "Y", "Z", "W", nullptr}, {}, {"X", "Y", "Z"}},
        {"no names", {nullptr}, {}, {"A", "B", "C"}},
        {"a null array", {}, {}, {"A", "B", "C"}},
        {"fewer query fields", {}, {{"q1", 3, 4, 0}, {"q2", 200, 8, 0}}, {"q1", "q2", "C"}},
        {"more query fields",
         {},
         {{"q1", 3, 4, 0}, {"q2", 3, 4, 0}, {"q3", 3, 4, 0}, {"q4", 3, 4, 0}},
         {"q1", "q2", "q3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LCDBField table;
        // Three columns A, B, C with two rows, filtered down to the row where A is y.
        LoadText(table, {"A|B|C", "200|200|3", "8|8|4", "x|p|1", "y|q|2"});
        table.SetFilter("A = 'y'");
        table.SetFiltered(true);
        ASSERT_EQ(table.MaxRow(), 1);
        if (!c.query.empty()) {
            // The query has no rows; only its field names are used for renaming.
            ScriptedQuery query(c.query, {});
            table.SetColName(query);
        } else {
            // c.names sits in a const Case, so data() yields const char* const*; the cast matches
            // the const char** parameter.
            table.SetColName(c.names.empty() ? nullptr : const_cast<const char**>(c.names.data()));
        }
        ASSERT_EQ(table.MaxCol(), 3);
        for (int col = 0; col < 3; ++col) {
            table.SetCol(col);
            EXPECT_EQ(AnsiString(table.Name()), c.expected[static_cast<std::size_t>(col)]);
            // The new name is also found in lower case.
            table.SetCol(AnsiString(c.expected[static_cast<std::size_t>(col)]).LowerCase());
            EXPECT_EQ(table.Col(), col); // found by the new name, in any case
        }
        table.SetCol("A");
        const bool renamed = std::string(c.expected[0]) != "A";
        // After a rename the old name A is no longer found, and SetCol gives -1.
        EXPECT_EQ(table.Col(), renamed ? -1 : 0);
        // The filter now names a column the table may no longer have: it keeps nothing then.
        EXPECT_EQ(table.MaxRow(), renamed ? 0 : 1);
        // Setting a filter that uses the new name filters again at once and finds the row.
        table.SetFilter(AnsiString(c.expected[0]) + " = 'y'");
        EXPECT_EQ(table.MaxRow(), 1);
    }
}

// For type 131 with a scale, a short value is rounded or padded to that many decimals; one whose
// "." stands at position 6 or later, or with no "." and six or more characters, is kept as it is.
TEST(CDBFieldTest, ScaledNumericColumnsAreRewrittenOnLoad) {
    struct Case {
        int type;
        int scale;
        LVariant value;
        const char* text;
    };
    // Traced: "3.14159" at scale 2 becomes "3.14", "2.26" at scale 1 becomes "2.3", "12345"
    // becomes "12345.00", and ".5" is kept because its "." is at position 0.
    const Case cases[] = {
        {131, 2, LVariant("12.5"), "12.50"},
        {131, 2, LVariant("3.14159"), "3.14"},
        {131, 2, LVariant("-12.5"), "-12.50"},
        {131, 2, LVariant("12345"), "12345.00"},        // no "." and five characters
        {131, 2, LVariant("123456"), "123456"},         // no "." and six characters
        {131, 2, LVariant("12345.6"), "12345.60"},      // "." at position 5
        {131, 2, LVariant("123456.789"), "123456.789"}, // "." at position 6
        {131, 2, LVariant("-98765.4"), "-98765.4"},     // "." at position 6
        {131, 2, LVariant(".5"), ".5"},                 // "." at position 0
        {131, 2, LVariant(), ""},                       // NULL
        {131, 1, LVariant("2.26"), "2.3"},
        {131, 11, LVariant("1.5"), "1.50000000000"},
        {131, 0, LVariant("3.14159"), "3.14159"}, // no scale
        {5, 2, LVariant("3.14159"), "3.14159"},   // not a numeric column
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(AnsiString(c.value)) + " scale " + std::to_string(c.scale));
        // One column of size 10 with one row holding the case's value.
        ScriptedQuery query({{"P", c.type, 10, c.scale}}, {{c.value}});
        LCDBField table;
        ASSERT_TRUE(table.Load(query));
        ASSERT_EQ(table.MaxRow(), 1);
        EXPECT_EQ(table.Cell(0, 0), c.text);
        // Scale and type are kept as the query reported them, whether or not the text was
        // rewritten.
        EXPECT_EQ(table.NumericScale(), c.scale);
        EXPECT_EQ(table.Type(), c.type);
    }
}

// A number read from a query keeps its "%g" text when that text reads back as the number, and gets as
// many digits as it needs otherwise.
TEST(CDBFieldTest, NumbersFromAQueryKeepEveryDigit) {
    struct Case {
        int type;
        int scale;
        LVariant value;
        const char* text;
    };
    // 1234567 in "%g" would read back as a different number, so it gets all its digits; 1/3 needs
    // 16; 1e-05 keeps its "%g" text because that text reads back as the number.
    const Case cases[] = {
        {5, 0, LVariant(123456789012.25), "123456789012.25"},
        {5, 0, LVariant(1234567.0), "1234567"},
        {5, 0, LVariant(-0.000123456789), "-0.000123456789"},
        {5, 0, LVariant(1.0 / 3), "0.3333333333333333"},
        {5, 0, LVariant(0.1), "0.1"},
        {5, 0, LVariant(100000.0), "100000"},
        {5, 0, LVariant(1e-5), "1e-05"},
        {4, 0, LVariant(0.1f), "0.1"},
        {5, 0, LVariant(static_cast<double>(0.1f)), "0.1"}, // a 32-bit value read into a double
        {4, 0, LVariant(16777216.0f), "16777216"},
        {131, 2, LVariant(3.14159), "3.14"},
        {131, 2, LVariant(123456789.5), "123456789.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptedQuery query({{"N", c.type, 8, c.scale}}, {{c.value}});
        LCDBField table;
        ASSERT_TRUE(table.Load(query));
        EXPECT_EQ(table.Cell(0, 0), c.text);
    }
}

// Through ODBC a numeric column arrives as a double (type 5) with its scale: its cells keep the
// values, and NULL is an empty cell.
TEST(CDBFieldTest, NumericColumnsOfALivePostgreSQLQuery) {
    if (!lfc::test::OdbcDriverInstalled("PostgreSQL Unicode")) {
        LFC_SKIP_WITHOUT_SERVER("ODBC driver \"PostgreSQL Unicode\" is not registered");
    }
    lfc::test::PgServer server;
    // Without a server from the environment the test is skipped rather than failed.
    if (!lfc::test::PgServerFromEnvironment(server)) {
        LFC_SKIP_WITHOUT_SERVER("no PostgreSQL server for the tests (LFC_TEST_PG_PORT is not set; "
                                "scripts/test.sh starts one)");
    }
    LODBCConnection connection(WideString(server.host), WideString(server.database), WideString(server.user),
                               WideString(server.password), WideString("PostgreSQL Unicode"), server.port);
    connection.Open();
    LODBCQuery query(&connection);
    // One row with three numeric(p,2) values and a NULL of the same type.
    query.SQL.Add(L"select 12.50::numeric(10,2) as small, 123456789012.25::numeric(14,2) as large, "
                  L"(-7.5)::numeric(10,2) as negative, null::numeric(10,2) as missing");
    query.Open();
    LCDBField table;
    ASSERT_TRUE(table.Load(query));
    ASSERT_EQ(table.MaxRow(), 1);
    struct Case {
        const char* column;
        double value;
        int size;
    };
    const Case cases[] = {{"small", 12.5, 10}, {"large", 123456789012.25, 14}, {"negative", -7.5, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        table.SetCol(c.column);
        // Each column reports type lftDouble, scale 2, and its declared precision (10 or 14) as
        // the defined size.
        EXPECT_EQ(table.Type(), lftDouble);
        EXPECT_EQ(table.NumericScale(), 2);
        EXPECT_EQ(table.DefinedSize(), c.size);
        EXPECT_DOUBLE_EQ(table.AsFloat(), c.value);
    }
    table.SetCol("missing");
    // The NULL numeric cell is empty text.
    EXPECT_EQ(table.Cell(0, table.Col()), "");
    // The scale travels with the table in a result packet.
    LMemoryStream packet;
    table.Save(packet);
    LCDBField copy;
    ASSERT_TRUE(copy.Load(packet));
    copy.SetCol("large");
    EXPECT_EQ(copy.NumericScale(), 2);
    // The copy keeps the full value of the 14-digit column.
    EXPECT_DOUBLE_EQ(copy.AsFloat(), 123456789012.25);
}

} // namespace
