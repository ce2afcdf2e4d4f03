// The result table in memory: loading (query, packet, text table), cells, edits, view, Locate.
#include "lfc/core/LStringList.h"
#include "lfc/db/LCDBField.h"
#include "lfc/db/odbc/LODBCQuery.h"
#include "lfc/streams/LMemoryStream.h"
#include "support/DbServers.h"
#include "support/TempDir.h"
#include <gtest/gtest.h>

namespace {

template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

void Fill(LMemoryStream& stream, const std::string& bytes) {
    if (!bytes.empty()) {
        stream.WriteBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    stream.SetPosition(0);
}

void LoadText(LCDBField& table, std::initializer_list<const char*> lines) {
    LStringList list;
    for (const char* line : lines) {
        list.Add(WideString(line));
    }
    ASSERT_TRUE(table.Load(list));
}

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
    EXPECT_EQ(table.Row(), -1);

    const std::string rows = empty.substr(0, 0) + Bytes("\2\0\0\0") + empty.substr(4) +
                             Bytes("\2\0\0\0"
                                   "42\3\0\0\0\1\0\xff"
                                   "\1\0\0\0"
                                   "7\0\0\0\0");
    LMemoryStream full;
    Fill(full, rows);
    ASSERT_TRUE(table.Load(full));
    ASSERT_EQ(table.MaxRow(), 2);
    EXPECT_EQ(table.AsInteger(), 42);
    table.SetCol("bin");
    EXPECT_EQ(table.Type(), 205);
    char blob[3] = {};
    table.GetBlobData(blob, 3);
    EXPECT_EQ(std::string(blob, 3), Bytes("\1\0\xff"));
    LMemoryStream again;
    table.Save(again);
    EXPECT_EQ(std::string(again.Memory(), again.Size()), rows);
}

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
    EXPECT_EQ(table.MaxRow(), 4);
    EXPECT_EQ(table.Row(), 0);
    EXPECT_EQ(table.Col(), 0);
    table.SetCol("pic");
    EXPECT_EQ(table.Col(), 3);
    LMemoryStream blob;
    table.SaveToStream(blob);
    EXPECT_EQ(blob.Size(), 0u);

    table.SetSort("AGE, BORN DESC");
    EXPECT_EQ(Column(table, 0), (LVector<AnsiString>{"Brown", "jones", "Smith", "smithers"}));
    AnsiString filter = "name like '%mith%' or age = 9";
    table.SetFilter(filter);
    EXPECT_EQ(table.MaxRow(), 4); // not filtered yet
    table.SetFiltered(true);
    table.SetSort("NAME desc");
    EXPECT_EQ(Column(table, 0), (LVector<AnsiString>{"smithers", "jones", "Smith", "Brown"}));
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
    table.ClearSort();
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
        table.SetRow(-1);
        EXPECT_EQ(table.Locate(c.fields, c.values, c.options), c.found);
        if (c.found) {
            table.SetCol(0);
            EXPECT_EQ(AnsiString(table.AsString()), c.name);
        }
    }
}

TEST(CDBFieldTest, EditsAndTypedUpdates) {
    LCDBField table;
    table.Append(); // no column: nothing
    EXPECT_EQ(table.MaxRow(), 0);
    table.AddField("CUR", 6, 8);
    table.AddField("FLAG", 11, 1);
    table.AddField("TS", 135, 19);
    table.AddField("TXT", 200, 10);
    table.Append();
    ASSERT_EQ(table.Row(), 0);
    struct Case {
        int col;
        LVariant value;
        const char* text;
    };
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
    table.Insert();
    table.Update(LVariant(L"first"));
    table.Append();
    table.Update(LVariant(L"last"));
    EXPECT_EQ(Column(table, 3), (LVector<AnsiString>{"first", "text", "last"}));
    table.SetRow(1);
    table.Delete();
    EXPECT_EQ(Column(table, 3), (LVector<AnsiString>{"first", "last"}));
    table.Delete();
    table.Delete();
    EXPECT_EQ(table.MaxRow(), 0);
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
    EXPECT_EQ(std::string(blob.Memory(), blob.Size()), Bytes("\0\xff\x10"));
    LMemoryStream packet;
    table.Save(packet);
    LCDBField copy;
    ASSERT_TRUE(copy.Load(packet));
    LMemoryStream again;
    copy.Save(again);
    EXPECT_EQ(std::string(again.Memory(), again.Size()), std::string(packet.Memory(), packet.Size()));
}

} // namespace
