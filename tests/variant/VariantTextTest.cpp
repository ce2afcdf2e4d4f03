// Text form of variant lists: the item written per tag, parsing, and malformed items.
#include "lfc/variant/LVariant.h"

#include "support/CodePageTest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using lfc::test::AnsiCodePageTest;

// Gives the UTF-8 bytes of a wide string so texts compare as std::string.
std::string Utf8(const WideString& w) {
    return w.ToUtf8();
}

// Writes the list in its text form with VrArrayToString and returns it as UTF-8, so expected items
// can be narrow literals.
std::string TextOf(const LVector<LVariant>& list) {
    WideString text;
    LVariant::VrArrayToString(list, text);
    return Utf8(text);
}

class VariantTextTest : public AnsiCodePageTest {};

// Every integer tag, bool included as -1, writes INTEGER; float, double and decimal write FLOAT
// with six significant digits, so 3.14159265 becomes 3.14159; dates write STRING; extended values
// join their parts with |; empty, null, error, currency and byte array values write nothing.
TEST_F(VariantTextTest, EachTagWritesItsItem) {
    // Magnitude 15 at scale 1 is the decimal 1.5.
    LDecimal d;
    d.scale = 1;
    d.lo64 = 15;
    LVariant null;
    null.SetNull();
    LVariant error;
    error.SetErrorCode(1);
    // A character value only comes from parsing, so the CHAR row takes the first parsed item.
    LVector<LVariant> chars;
    LVariant::StringToVrArray(L"CHAR=A;", chars);
    struct Case {
        const char* name;
        LVariant value;
        const char* item;
    } cases[] = {
        {"short", LVariant(static_cast<short>(-3)), "SHORT=-3;"},
        {"long", LVariant(5), "INTEGER=5;"},
        {"bool", LVariant(true), "INTEGER=-1;"},
        {"dword", LVariant(4000000000u), "INTEGER=4000000000;"},
        {"int64", LVariant(-5000000000LL), "INTEGER=-5000000000;"},
        {"uint64", LVariant(18446744073709551615ULL), "INTEGER=18446744073709551615;"},
        {"float", LVariant(1.5f), "FLOAT=1.5;"},
        {"double keeps %g digits", LVariant(3.14159265), "FLOAT=3.14159;"},
        {"decimal", LVariant(d), "FLOAT=1.5;"},
        {"date", LVariant(LDateTime(2026u, 12, 4u, 6u, 30u, 0u)), "STRING=2026-12-04 06:30:00;"},
        {"string", LVariant(L"a b"), "STRING=a b;"},
        {"non-ASCII string", LVariant(L"\u4E2D\U0001F600"), "STRING=\u4E2D\U0001F600;"},
        {"char", chars.at(0), "CHAR=A;"},
        {"byte", LVariant(static_cast<unsigned char>(200)), "BYTE=200;"},
        {"word", LVariant(static_cast<unsigned short>(65535)), "WORD=65535;"},
        {"rect", LVariant(LRect(1, -2, 3, 4)), "RECT=1|-2|3|4;"},
        {"point", LVariant(LPoint(3, 4)), "POINT=3|4;"},
        {"size", LVariant(LSize(640, 480)), "SIZE=640|480;"},
        {"image uid", LVariant(LImageUID("1.2", "3.4", "5.6")), "IMAGEUID=1.2|3.4|5.6;"},
        {"3-D point", LVariant(L3DPoint(1.5f, -2.0f, 0.25f)), "3DPOINT=1.5|-2|0.25;"},
        {"line", LVariant(L2DLine(1, 2, 3, 4)), "2DLINE=1|2|3|4;"},
        {"empty", LVariant(), ""},
        {"null", null, ""},
        {"error", error, ""},
        {"currency", LVariant(LCurrency{10000}), ""},
        {"bytes", LVariant(LVector<std::uint8_t>{1}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each value is written alone as a one-item list.
        EXPECT_EQ(TextOf({c.value}), c.item);
    }
    // The output is replaced, not appended to.
    WideString text(L"old;");
    LVariant::VrArrayToString({LVariant(5), LVariant(L"abc")}, text);
    EXPECT_EQ(Utf8(text), "INTEGER=5;STRING=abc;");
}

// Names match in any case but are not trimmed, so " INTEGER=1" is skipped like DATE and LONG;
// narrow integers wrap (SHORT=70000 is 70000 - 65536 = 4464, WORD=-1 is 65535, BYTE=300 is 44); a
// CHAR value that is a number gives that code, so 7 writes back as \a; the value ends at a further
// =; items with too few parts or no = are dropped, extra parts ignored, empty parts read as 0.
TEST_F(VariantTextTest, ParsesItemsAndSkipsWhatItCannotBuild) {
    struct Case {
        const char* name;
        const wchar_t* text;
        std::vector<unsigned short> types;
        const char* canonical; // the values read, written out again
    } cases[] = {
        {"list", L"INTEGER=5;STRING=abc;", {lvtLong, lvtString}, "INTEGER=5;STRING=abc;"},
        {"no trailing separator", L"INTEGER=5", {lvtLong}, "INTEGER=5;"},
        {"names in any case",
         L"integer=1;Short=2;wOrD=3;byte=4;float=2.5;string=x;",
         {lvtLong, lvtShort, lvtWord, lvtByte, lvtDouble, lvtString},
         "INTEGER=1;SHORT=2;WORD=3;BYTE=4;FLOAT=2.5;STRING=x;"},
        {"narrow integers wrap",
         L"SHORT=70000;WORD=-1;BYTE=300;CHAR=65;",
         {lvtShort, lvtWord, lvtByte, lvtChar},
         "SHORT=4464;WORD=65535;BYTE=44;CHAR=A;"},
        {"a character as CHAR",
         L"CHAR=A;CHAR=-;CHAR=7;",
         {lvtChar, lvtChar, lvtChar},
         "CHAR=A;CHAR=-;CHAR=\a;"},
        {"integers read by ToInt",
         L"INTEGER=12abc;INTEGER=0x10;INTEGER=;",
         {lvtLong, lvtLong, lvtLong},
         "INTEGER=12;INTEGER=16;INTEGER=0;"},
        {"value cut at a further =", L"STRING=a=b;", {lvtString}, "STRING=a;"},
        {"empty string kept", L"STRING=;STRING=x;", {lvtString, lvtString}, "STRING=;STRING=x;"},
        {"dates come back as text",
         L"STRING=2026-12-04 06:30:00;",
         {lvtString},
         "STRING=2026-12-04 06:30:00;"},
        {"extended",
         L"RECT=1|2|3|4;POINT=3|4;SIZE=5|6;2DLINE=7|8|9|10;3DPOINT=1.5|2|-3;",
         {lvtRect, lvtPoint, lvtSize, lvt2DLine, lvt3DPoint},
         "RECT=1|2|3|4;POINT=3|4;SIZE=5|6;2DLINE=7|8|9|10;3DPOINT=1.5|2|-3;"},
        {"image uid",
         L"IMAGEUID=1.2|3.4|5.6;IMAGEUID=a||;",
         {lvtImageUID, lvtImageUID},
         "IMAGEUID=1.2|3.4|5.6;IMAGEUID=a||;"},
        {"extra parts ignored", L"POINT=1|2|3;", {lvtPoint}, "POINT=1|2;"},
        {"empty parts read as 0", L"POINT=|;", {lvtPoint}, "POINT=0|0;"},
        {"too few parts",
         L"POINT=3;RECT=1|2|3;2DLINE=1;3DPOINT=1|2;IMAGEUID=a|b;INTEGER=1;",
         {lvtLong},
         "INTEGER=1;"},
        {"no =", L"INTEGER;STRING abc;SHORT=1;", {lvtShort}, "SHORT=1;"},
        {"unknown or empty name", L"DATE=2026-01-01;=5; INTEGER=1;LONG=2;", {}, ""},
        {"empty items", L";;;", {}, ""},
        {"empty text", L"", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LVector<LVariant> list;
        LVariant::StringToVrArray(WideString(c.text), list);
        // The tags are gathered in order so the whole list is compared at once, then written out
        // again for the canonical text.
        std::vector<unsigned short> types;
        for (const LVariant& v : list) {
            types.push_back(v.Type());
        }
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(TextOf(list), c.canonical);
    }
}

// Written out and parsed back, each value keeps its kind and value: a negative integer, non-ASCII
// text, an image uid with an empty part, small and negative float coordinates, and a negative
// rectangle.
TEST_F(VariantTextTest, ValuesReadBackFromText) {
    const LVector<LVariant> list = {LVariant(-7), LVariant(L"\u4E2D\u6587"),
                                    LVariant(LImageUID("1.2", "", "3")),
                                    LVariant(L3DPoint(0.5f, -1.0f, 1e-3f)), LVariant(LRect(-1, 2, 3, 4))};
    WideString text;
    LVariant::VrArrayToString(list, text);
    LVector<LVariant> back;
    LVariant::StringToVrArray(text.c_str(), back); // the wchar_t pointer form
    ASSERT_EQ(back.size(), list.size());
    EXPECT_EQ(static_cast<int>(back[0]), -7);
    EXPECT_EQ(back[1].ToWideString(), WideString(L"\u4E2D\u6587"));
    EXPECT_EQ(back[2].ImageUID(), LImageUID("1.2", "", "3"));
    EXPECT_EQ(static_cast<L3DPoint>(back[3]), L3DPoint(0.5f, -1.0f, 1e-3f));
    EXPECT_EQ(static_cast<LRect>(back[4]), LRect(-1, 2, 3, 4));

    LVector<LVariant> none;
    // A null wchar_t pointer reads as no text and leaves the list empty.
    LVariant::StringToVrArray(static_cast<const wchar_t*>(nullptr), none);
    EXPECT_TRUE(none.empty());
}

} // namespace
