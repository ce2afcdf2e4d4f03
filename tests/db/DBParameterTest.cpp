// Parameter packets: byte-exact writing, reading back, binding to a query, and hostile packets.
#include "lfc/db/LDBParameter.h"
#include "lfc/db/odbc/LODBCQuery.h"
#include "lfc/streams/LMemoryStream.h"
#include "support/DbServers.h"
#include "support/TempDir.h"
#include <gtest/gtest.h>
#include <string>

namespace {

// Builds a string from a literal, dropping its terminating zero but keeping every embedded zero.
// Bytes("\0\0\0\0") holds 4 bytes, whereas building from a plain pointer would stop at the first
// zero and give an empty string.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

// Serialises param with SaveParam into a memory stream and returns the written bytes unchanged,
// for byte-by-byte comparison.
std::string Packet(LCDBParameter& param) {
    LMemoryStream stream;
    param.SaveParam(stream);
    return std::string(stream.Memory(), stream.Size());
}

// Writes the bytes and rewinds to position 0, so a reader built on the stream starts at the
// packet's first byte. Empty input writes nothing and leaves an empty stream.
void Fill(LMemoryStream& stream, const std::string& bytes) {
    if (!bytes.empty()) {
        stream.WriteBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    stream.SetPosition(0);
}

TEST(DBParameterTest, WritesEveryValueCodeByteExact) {
    static char blob[] = {'\x01', '\x00', '\xff'};
    struct Case {
        const char* label;
        void (*build)(LCDBParameter&);
        std::string bytes;
    };
    // As the cases show, a packet starts with a four-byte little-endian item count. Each item then
    // has a four-byte name length, the name and a four-byte type code. A value adds a four-byte
    // length and its bytes, while a nested item's type is followed by its own count and items.
    // Items are written sorted by name without regard to case ("A" before "b"). An item never
    // given a value has type 0 and length 0.
    const Case cases[] = {
        {"empty", [](LCDBParameter&) {}, Bytes("\0\0\0\0")},
        {"text 200, written in case-insensitive name order",
         [](LCDBParameter& p) {
             p.Add("b");
             p.AsString(L"xy");
             p.Add("A");
             p.AsInteger(42);
         },
         Bytes("\2\0\0\0"
               "\1\0\0\0A\xc8\0\0\0\2\0\0\0"
               "42"
               "\1\0\0\0b\xc8\0\0\0\2\0\0\0xy")},
        {"numbers, dates and booleans as text",
         [](LCDBParameter& p) {
             p.Add("f");
             p.AsFloat(2.5);
             p.Add("g");
             p.AsBoolean(true);
             p.Add("h");
             // Numbers, booleans and dates go out as text. This date is 19 bytes, and -5000000000
             // below is 11.
             p.AsDateTime(LDateTime(2024u, 1, 2u, 3u, 4u, 5u));
             p.Add("i");
             p.AsBigInt(-5000000000LL);
         },
         Bytes("\4\0\0\0"
               "\1\0\0\0f\xc8\0\0\0\3\0\0\0"
               "2.5"
               "\1\0\0\0g\xc8\0\0\0\1\0\0\0"
               "1"
               "\1\0\0\0h\xc8\0\0\0\x13\0\0\0"
               "2024-01-02 03:04:05"
               "\1\0\0\0i\xc8\0\0\0\x0b\0\0\0-5000000000")},
        {"binary 205",
         [](LCDBParameter& p) {
             p.Add("bin");
             p.SetBlobData(blob, 3);
         },
         Bytes("\1\0\0\0\3\0\0\0bin\xcd\0\0\0\3\0\0\0\1\0\xff")},
        {"nested 132",
         [](LCDBParameter& p) {
             // AddItem makes a nested collection, and ParamByName on it creates the item k.
             LParameter* nested = p.AddItem(L"n");
             nested->ParamByName(L"k")->AsString(L"v");
         },
         Bytes("\1\0\0\0\1\0\0\0n\x84\0\0\0"
               "\1\0\0\0\1\0\0\0k\xc8\0\0\0\1\0\0\0v")},
        {"an item without a value (type 0)", [](LCDBParameter& p) { p.Add("z"); },
         Bytes("\1\0\0\0\1\0\0\0z\0\0\0\0\0\0\0\0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LCDBParameter param;
        c.build(param);
        EXPECT_EQ(Packet(param), c.bytes);
    }
}

// Add with a name already present, in any case, selects that item rather than adding one. Set with
// an index past the end leaves the selection as it was.
TEST(DBParameterTest, SelectionAndNames) {
    LCDBParameter param;
    param.Add("Name");
    param.AsString(L"one");
    param.Add("NAME"); // selects the existing item
    EXPECT_EQ(param.Count(), 1);
    EXPECT_EQ(param.Value(), "one");
    param.SetName(L"Other");
    EXPECT_EQ(AnsiString(param.Name()), "Other");
    param.Set(5); // out of range: ignored
    EXPECT_EQ(AnsiString(param.Name()), "Other");
    // The nested collection becomes item 1 of param. ParamByName creates its items, and the
    // collection's Name then reports the one created last, "b".
    LParameter* nested = param.AddItem(L"list");
    nested->ParamByName(L"a")->AsInteger(1);
    nested->ParamByName(L"b")->AsInteger(2);
    EXPECT_EQ(param.Items(1), nested);
    EXPECT_EQ(AnsiString(nested->Name()), "b");
    // With item 0 selected, Items(0) is null because that item holds a plain value, not a
    // collection.
    param.Set(0);
    EXPECT_EQ(param.Items(0), nullptr); // the selected item holds no collection
}

TEST(DBParameterTest, ReadsPacketsBackAndWritesThemIdentically) {
    static char blob[] = "\0binary\xff";
    LCDBParameter param;
    param.Add("ID");
    param.AsInteger(7);
    param.Add("blob");
    // sizeof blob is 9: the 8 written bytes plus the literal's terminator, so both the leading and
    // the trailing zero travel.
    param.SetBlobData(blob, sizeof blob);
    param.Add("empty");
    param.AsString(L"");
    LParameter* nested = param.AddItem(L"rows");
    nested->AddItem(L"deeper")->ParamByName(L"x")->AsString(L"1");
    nested->ParamByName(L"name")->AsString(L"Smith");
    const std::string bytes = Packet(param);

    LMemoryStream packet;
    Fill(packet, bytes);
    // Reads the whole packet back. Lookups by name ignore case, and the integer comes back with
    // the text type 200 because it was written as text.
    LPDBParameters set(packet, "");
    EXPECT_EQ(set.Count(), 4);
    EXPECT_EQ(set.Get("Id")->Integer(), 7);
    EXPECT_EQ(set.Get("id")->Type(), 200);
    EXPECT_EQ(set.Get("BLOB")->Type(), 205);
    ASSERT_EQ(set.Get("blob")->Blob()->Size(), sizeof blob);
    // The blob is read in place. "blob" sorts first, so its bytes start after 4 (count) + 4 (name
    // length) + 4 ("blob") + 4 (type) + 4 (length) = 20 bytes of the packet.
    EXPECT_EQ(static_cast<LMemoryStream*>(set.Get("blob")->Blob())->Memory(),
              packet.Memory() + 20); // "blob" is written first
    // An empty text is kept as an empty value, not as a missing one.
    EXPECT_TRUE(set.IsEmpty("empty"));
    EXPECT_FALSE(set.IsNull("empty"));
    ASSERT_NE(set.Get("rows")->Param(), nullptr);
    EXPECT_EQ(AnsiString(set.Get("rows")->Param()->Get("NAME")->String()), "Smith");
    // Get on names already present added no items.
    EXPECT_EQ(set.Count(), 4);

    LCDBParameter again;
    // Assign copies the read set into a writer. Writing it again must reproduce the original
    // bytes, including sort order and nested levels.
    again.Assign(&set);
    EXPECT_EQ(Packet(again), bytes);
    // Copies compare by content, so changing one value makes them unequal.
    LPDBParameters copy(set);
    EXPECT_TRUE(copy == set);
    copy.Get("ID")->AsInteger(8);
    EXPECT_TRUE(copy != set);
}

TEST(DBParameterTest, TimeoutItemSetsTheCommandTimeout) {
    LMemoryStream packet;
    // The "timeout" item's value, 60, is taken out of the items into CommandTimeOut. Only "a"
    // remains, and a lookup of "TIMEOUT" in any case finds nothing.
    Fill(packet, Bytes("\2\0\0\0\7\0\0\0timeout\xc8\0\0\0\2\0\0\0"
                       "60"
                       "\1\0\0\0a\xc8\0\0\0\1\0\0\0x"));
    LPDBParameters set(packet, "");
    EXPECT_EQ(set.CommandTimeOut(), 60);
    EXPECT_TRUE(set.IsNull("TIMEOUT"));
    EXPECT_EQ(set.Count(), 1);
    // A set built without a packet has a timeout of 30. Get with a new name creates an empty item
    // with a zero-length blob, after which IsNull is false.
    LPDBParameters fresh;
    EXPECT_EQ(fresh.CommandTimeOut(), 30);
    EXPECT_TRUE(fresh.IsNull("x"));
    fresh.Get("x");
    EXPECT_FALSE(fresh.IsNull("x"));
    EXPECT_TRUE(fresh.IsEmpty("x"));
    ASSERT_NE(fresh.Get("x")->Blob(), nullptr);
    EXPECT_EQ(fresh.Get("x")->Blob()->Size(), 0u);
}

TEST(DBParameterTest, HostilePacketsStayInsideTheirBytes) {
    struct Case {
        const char* label;
        std::string bytes;
        int count;
    };
    // Each case claims more than its bytes hold. A count that cannot fit, or a negative one,
    // yields no items. A name length past the end or below zero still yields one item. A blob
    // whose length runs past the end is cut to the 3 bytes actually left. A declared count of two
    // with one item present yields two.
    const Case cases[] = {
        {"count larger than the packet", Bytes("\xff\xff\0\0\1\0\0\0a"), 0},
        {"negative count", Bytes("\xff\xff\xff\xff"), 0},
        {"name length past the end",
         Bytes("\1\0\0\0\xff\xff\xff\x7f"
               "abc"),
         1},
        {"negative name length", Bytes("\1\0\0\0\0\0\0\x80\xc8\0\0\0\0\0\0\0"), 1},
        {"blob length past the end",
         Bytes("\1\0\0\0\1\0\0\0b\xcd\0\0\0\xff\xff\xff\x7f"
               "xyz"),
         1},
        {"count of two, one item", Bytes("\2\0\0\0\1\0\0\0a\xc8\0\0\0\1\0\0\0x"), 2},
        {"cut inside a count", Bytes("\1\0"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LMemoryStream packet;
        Fill(packet, c.bytes);
        LPDBParameters set(packet, "");
        EXPECT_EQ(set.Count(), c.count);
        for (int i = 0; i < set.Count(); ++i) {
            // Every item with a blob must hold a memory stream lying wholly inside the packet's
            // bytes, 3 bytes long wherever one appears.
            auto* blob = dynamic_cast<LMemoryStream*>(set.Item(i)->Blob());
            if (set.Item(i)->HasBlob()) {
                ASSERT_NE(blob, nullptr);
                EXPECT_LE(blob->Memory() + blob->Size(), packet.Memory() + packet.Size());
                EXPECT_EQ(blob->Size(), 3u);
            }
        }
    }

    // Every cut of a valid packet reads without leaving it.
    static char data[] = "0123456789";
    // A nested collection plus a text item gives a two-item top level. Every prefix of its packet,
    // from 0 bytes to all of it, must then read as at most two items.
    LCDBParameter param;
    param.AddItem(L"n")->ParamByName(L"bin")->SetBlobData(data, 10);
    param.ParamByName(L"t")->AsString(L"text");
    const std::string whole = Packet(param);
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        LMemoryStream packet;
        Fill(packet, whole.substr(0, cut));
        LPDBParameters set(packet, "");
        EXPECT_LE(set.Count(), 2);
    }
}

// Builds 10,000 nested levels, each holding one item "n" of type 132, closed by an empty count.
// Reading stops at kMaxNesting levels.
TEST(DBParameterTest, DeepNestingIsCutAtTheLimit) {
    std::string bytes;
    for (int i = 0; i < 10000; ++i) {
        bytes += Bytes("\1\0\0\0\1\0\0\0n\x84\0\0\0");
    }
    bytes += Bytes("\0\0\0\0");
    LMemoryStream packet;
    Fill(packet, bytes);
    LPDBParameters set(packet, "");
    int depth = 0;
    // Walks down through Get("n")->Param(), counting each level that holds items. Count is checked
    // first so that Get only looks at a level that has its item.
    for (LPDBParameters* level = &set; level != nullptr && level->Count() > 0;
         level = level->Get("n")->Param()) {
        ++depth;
    }
    EXPECT_EQ(depth, LPDBParameters::kMaxNesting);
}

// CopyTo binds each item of the set to the query placeholder with the same name. Reading back
// shows the boolean stored as 1, the blob as 3 bytes and the timestamp to the second. The case
// skips without the SQLite3 ODBC driver.
TEST(DBParameterTest, CopyToBindsEachTypeToAQuery) {
    if (!lfc::test::OdbcDriverInstalled("SQLite3")) {
        LFC_SKIP_WITHOUT_SERVER("ODBC driver \"SQLite3\" is not registered");
    }
    // Gives the database file a directory of its own for this case.
    lfc::test::TempDir dir("lfc-params");
    LODBCConnection connection(WideString("Driver={SQLite3};Database=") + WideString(dir.PathOf("p.db")));
    connection.Open();
    {
        LODBCQuery create(&connection);
        create.SQL.Add(
            L"create table t (i integer, d double, b integer, s varchar(20), x blob, ts timestamp)");
        ASSERT_EQ(create.ExecSQL(), 1);
    }
    static char bytes[] = {'\0', '\1', '\2'};
    LPDBParameters set;
    set.Get("i")->AsInteger(-12);
    set.Get("d")->AsFloat(0.25);
    set.Get("b")->AsBoolean(true);
    set.Get("s")->AsString(L"Smith");
    set.Get("x")->SetBlobData(bytes, 3);
    set.Get("ts")->AsDateTime(LDateTime(2024u, 2, 29u, 13u, 45u, 56u));
    LODBCQuery insert(&connection);
    insert.SQL.Add(L"insert into t values (:i, :d, :b, :s, :x, :ts)");
    set.CopyTo(insert);
    ASSERT_EQ(insert.ExecSQL(), 1);

    LODBCQuery select(&connection);
    select.SQL.Add(L"select i, d, b, s, length(x), ts from t");
    select.Open();
    ASSERT_FALSE(select.IsEof());
    EXPECT_EQ(select.Fields(0)->AsInteger(), -12);
    EXPECT_EQ(select.Fields(1)->AsFloat(), 0.25);
    EXPECT_EQ(select.Fields(2)->AsInteger(), 1);
    EXPECT_EQ(AnsiString(select.Fields(3)->AsString()), "Smith");
    EXPECT_EQ(select.Fields(4)->AsInteger(), 3);
    EXPECT_EQ(AnsiString(WideString(select.Fields(5)->AsDateTime())), "2024-02-29 13:45:56");
}

} // namespace
