// AnsiString: construction, comparison, extraction, trimming, splitting, utilities and the conversions
// between 8-bit and wide text, under UTF-8 and GBK as the ANSI code page.
#include "lfc/core/AnsiString.h"
#include "lfc/core/CodePage.h"

#include "support/CodePageTest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Exact bytes, including embedded and trailing NULs (AnsiString's own == stops at the first NUL).
std::string Raw(const AnsiString& s) {
    // Returns the whole stored length, not just the bytes up to the first NUL, so the cases below
    // can compare embedded and trailing NULs.
    return s;
}

// Copies the parts in order, so a split result is checked as one whole list.
std::vector<std::string> Raw(const LVector<AnsiString>& v) {
    return std::vector<std::string>(v.begin(), v.end());
}

const std::wstring kSmile = L"\U0001F600";           // beyond U+FFFF
const std::string kSmileUtf8 = "\xF0\x9F\x98\x80";   // its UTF-8 bytes
const std::string kZhongWenGbk = "\xD6\xD0\xCE\xC4"; // U+4E2D U+6587 in GBK
const std::string kZhongWenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";

using AnsiStringTest = lfc::test::AnsiCodePageTest;

TEST_F(AnsiStringTest, ConstructorsFormatNumbersAndCopyText) {
    struct Case {
        const char* name;
        AnsiString value;
        std::string expected;
    };
    // Each integer constructor writes decimal text, even at the limits, and a double gets six
    // decimals. Null pointers give empty text. A pointer with a count copies exactly that many
    // bytes, NULs included, while std::string and WideString sources stop at their first NUL.
    // (AnsiString, n) keeps at most n leading bytes.
    const Case cases[] = {
        {"short", AnsiString(static_cast<short>(-32768)), "-32768"},
        {"unsigned short", AnsiString(static_cast<unsigned short>(65535)), "65535"},
        {"int", AnsiString(INT_MIN), "-2147483648"},
        {"unsigned int", AnsiString(UINT_MAX), "4294967295"},
        {"long", AnsiString(-7L), "-7"},
        {"unsigned long", AnsiString(7UL), "7"},
        {"long long", AnsiString(LLONG_MIN), "-9223372036854775808"},
        {"unsigned long long", AnsiString(ULLONG_MAX), "18446744073709551615"},
        {"double", AnsiString(1.5), "1.500000"},
        {"char", AnsiString('x'), "x"},
        {"null char pointer", AnsiString(static_cast<const char*>(nullptr)), ""},
        {"null wide pointer", AnsiString(static_cast<const wchar_t*>(nullptr)), ""},
        {"null pointer with count", AnsiString(static_cast<const char*>(nullptr), 5), ""},
        {"exactly n bytes", AnsiString("a\0b\0", 4), std::string("a\0b\0", 4)},
        {"std::string cut at NUL", AnsiString(std::string("ab\0cd", 5)), "ab"},
        {"moved std::string cut at NUL", AnsiString(std::string(std::string("xy\0z", 4))), "xy"},
        {"first n", AnsiString(AnsiString("abcdef"), 3), "abc"},
        {"n above length", AnsiString(AnsiString("abc"), 100), "abc"},
        {"wide non-BMP", AnsiString(kSmile.c_str()), kSmileUtf8},
        {"wide string stops at NUL", AnsiString(WideString(std::wstring(L"a\0b", 3))), "a"},
        {"empty wide", AnsiString(L""), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Raw(c.value), c.expected);
    }
    // "%f" of a huge value has no length limit: 301 integer digits and six decimals.
    const AnsiString huge(1e300);
    // 301 digits + 1 point + 6 decimals = 308 bytes. strtod returning exactly 1e300 shows that no
    // digit was dropped.
    EXPECT_EQ(huge.size(), 308u);
    EXPECT_EQ(std::strtod(huge.c_str(), nullptr), 1e300);
}

TEST_F(AnsiStringTest, AssignmentAppendingAndConcatenation) {
    AnsiString s("abc");
    // Assigning a null narrow or wide pointer empties the string instead of keeping "abc". Wide
    // text is converted to the ANSI code page, so é becomes the two bytes C3 A9.
    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    s = L"\u00E9";
    EXPECT_EQ(Raw(s), "\xC3\xA9");
    s = static_cast<const wchar_t*>(nullptr);
    EXPECT_TRUE(s.IsEmpty());

    // operator<< appends and returns the string, so calls chain. It takes narrow, wide, AnsiString
    // and WideString operands.
    s << "a" << L"b" << AnsiString("c") << WideString(L"d");
    EXPECT_EQ(Raw(s), "abcd");
    // Null pointers read as empty text instead of crashing.
    const char* none = nullptr;
    const wchar_t* wnone = nullptr;
    s << none << wnone;
    // Adding a null pointer returns the text unchanged. A null pointer compares equal to an empty
    // string and is not greater than it.
    EXPECT_EQ(Raw(s + none), "abcd");
    EXPECT_TRUE(AnsiString() == none);
    EXPECT_TRUE(AnsiString() == wnone);
    EXPECT_FALSE(AnsiString() < none);

    AnsiString base("n=");
    struct Case {
        const char* name;
        AnsiString value;
        std::string expected;
    };
    // operator+ formats numbers as the constructors do, with six decimals for a double, and
    // appends them. A char adds a single byte.
    const Case cases[] = {
        {"string", base + AnsiString("x"), "n=x"},
        {"char", base + 'c', "n=c"},
        {"short", base + static_cast<short>(-1), "n=-1"},
        {"unsigned short", base + static_cast<unsigned short>(2), "n=2"},
        {"int", base + 3, "n=3"},
        {"unsigned", base + 4u, "n=4"},
        {"long", base + 5L, "n=5"},
        {"unsigned long", base + 6UL, "n=6"},
        {"long long", base + 7LL, "n=7"},
        {"unsigned long long", base + 8ULL, "n=8"},
        {"double", base + 0.25, "n=0.250000"},
        {"char pointer", base + "ptr", "n=ptr"},
        {"pointer on the left", "left" + AnsiString("+r"), "left+r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Raw(c.value), c.expected);
    }
    // Binary content survives concatenation.
    EXPECT_EQ(Raw(AnsiString("a\0", 2) + AnsiString("\0b", 2)), std::string("a\0\0b", 4));
}

TEST_F(AnsiStringTest, ComparesBytesUpToFirstNul) {
    const AnsiString abc("ABC");
    EXPECT_FALSE(abc == "abc");
    EXPECT_TRUE(abc != "abc");
    EXPECT_TRUE(abc == "ABC");
    EXPECT_TRUE(abc == L"ABC");
    EXPECT_TRUE(abc == WideString(L"ABC"));
    EXPECT_FALSE(abc == WideString(L"abc"));
    // Text after an embedded NUL is not compared; bytes compare as unsigned values.
    EXPECT_TRUE(AnsiString("ab\0x", 4) == AnsiString("ab\0y", 4));
    EXPECT_TRUE(AnsiString("ab\0x", 4) == "ab");
    // As unsigned values, 'z' (0x7A) is below 0xE9, so "z" < "\xE9". Read as signed char, 0xE9
    // would be negative and the order would flip.
    EXPECT_TRUE(AnsiString("z") < "\xE9");
    EXPECT_FALSE(AnsiString("\xE9") < "z");
    EXPECT_TRUE(AnsiString("ab") < AnsiString("abc"));
    EXPECT_FALSE(AnsiString("abc") < AnsiString("abc"));
    EXPECT_TRUE(AnsiString("A") < "a");
    EXPECT_TRUE(AnsiString("\xC3\xA9") == L"\u00E9");
    EXPECT_TRUE(AnsiString("a") < L"\u00E9");
    EXPECT_TRUE(AnsiString("a") < WideString(L"b"));
}

TEST_F(AnsiStringTest, PosSubStringLeftRight) {
    const AnsiString abc("abc");
    // Pos is zero-based and returns -1 when the text is absent. An empty pattern is found at 0.
    EXPECT_EQ(abc.Pos("c"), 2);
    EXPECT_EQ(abc.Pos("bc"), 1);
    EXPECT_EQ(abc.Pos("x"), -1);
    EXPECT_EQ(abc.Pos(""), 0);
    EXPECT_TRUE(abc.ContainsStr("ab"));
    EXPECT_FALSE(abc.ContainsStr("abcd"));

    struct Case {
        int index;
        int count;
        const char* expected;
    };
    // SubString's index is one-based: (3,1) is "c". Indexes at or below 1 start at the first byte,
    // so (0,2) is "ab" and (-5,1) is "a". A count of 0 or less, or a start past the end, gives
    // empty text. The extreme values clamp to the text.
    const Case sub[] = {
        {3, 1, "c"},
        {0, 2, "ab"},
        {4, 1, ""},
        {1, 0, ""},
        {1, -1, ""},
        {2, 100, "bc"},
        {-5, 1, "a"},
        {INT_MIN, INT_MAX, "abc"},
        {INT_MAX, INT_MAX, ""},
        {1, INT_MAX, "abc"},
        {3, INT_MAX, "c"},
    };
    for (const Case& c : sub) {
        SCOPED_TRACE(std::to_string(c.index) + "," + std::to_string(c.count));
        EXPECT_EQ(Raw(abc.SubString(c.index, c.count)), c.expected);
    }
    struct Side {
        int n;
        const char* left;
        const char* right;
    };
    // Left and Right take up to n bytes from their end. An n above the length gives the whole
    // text, and an n of 0 or less gives empty text.
    const Side sides[] = {
        {2, "ab", "bc"}, {3, "abc", "abc"},       {5, "abc", "abc"}, {0, "", ""},
        {-1, "", ""},    {INT_MAX, "abc", "abc"}, {INT_MIN, "", ""},
    };
    for (const Side& c : sides) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(Raw(abc.Left(c.n)), c.left);
        EXPECT_EQ(Raw(abc.Right(c.n)), c.right);
    }
    // Extraction keeps embedded NULs.
    EXPECT_EQ(Raw(AnsiString("a\0b", 3).SubString(2, 2)), std::string("\0b", 2));
}

TEST_F(AnsiStringTest, CaseFoldingAndTrimming) {
    // Case folding changes ASCII letters only. Digits, '_' and the bytes 0xE9 and 0xC9 stay as
    // they are.
    EXPECT_EQ(Raw(AnsiString("aZ09_\xE9").UpperCase()), "AZ09_\xE9");
    EXPECT_EQ(Raw(AnsiString("Az09_\xC9").LowerCase()), "az09_\xC9");

    struct Case {
        const char* name;
        AnsiString value;
        std::string expected;
    };
    // Trim works only at the end, and by default only on spaces; Trim(c) removes trailing c
    // instead. The text is first cut at its first NUL, so "ab \0cd  " becomes "ab " and then "ab".
    const Case cases[] = {
        {"leading blanks stay", AnsiString("  x  ").Trim(), "  x"},
        {"only blanks", AnsiString("   ").Trim(), ""},
        {"empty", AnsiString().Trim(), ""},
        {"tabs are not blanks", AnsiString("x\t").Trim(), "x\t"},
        {"trailing zeros", AnsiString("1.500").Trim('0'), "1.5"},
        {"cut at first NUL", AnsiString("ab \0cd  ", 8).Trim(), "ab"},
        {"NUL as the character", AnsiString("ab\0\0", 4).Trim('\0'), "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Raw(c.value), c.expected);
    }
}

TEST_F(AnsiStringTest, HashAddressAndClipboard) {
    // GetHash(m) computes h = h*m + byte over the bytes, starting from 0. For "ab" with 31: 97*31
    // + 98 = 3105.
    EXPECT_EQ(AnsiString().GetHash(31), 0u);
    EXPECT_EQ(AnsiString("ab").GetHash(31), 97u * 31u + 98u);
    // Bytes count as unsigned, the whole length is hashed and the arithmetic wraps at 32 bits.
    EXPECT_EQ(AnsiString("\xFF", 1).GetHash(7), 255u);
    // "a\0" with multiplier 2 gives 97*2 + 0 = 194, whereas stopping at the NUL would give 97. A
    // lone 0xFF gives 255, not a negative byte.
    EXPECT_EQ(AnsiString("a\0", 2).GetHash(2), 194u);
    // The expected value is built in unsigned int, where multiplication wraps modulo 2^32, over
    // 1000 bytes of 0x80.
    unsigned int h = 0;
    const std::string longText(1000, '\x80');
    for (char c : longText) {
        h = h * 0x01000193u + static_cast<unsigned char>(c);
    }
    EXPECT_EQ(AnsiString(longText.c_str()).GetHash(0x01000193u), h);

    struct Case {
        const char* text;
        unsigned int expected;
    };
    // Four dotted parts become four bytes, with the first part in the highest byte. Three or five
    // parts, empty parts, letters or empty text give 0. A single trailing dot is accepted. A first
    // part of 256 leaves the top byte 0.
    const Case addresses[] = {
        {"192.168.1.2", 0xC0A80102u},
        {"127.0.0.1", 0x7F000001u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"256.1.1.1", 0x00010101u},
        {"1.2.3", 0u},
        {"1.2.3.4.5", 0u},
        {"", 0u},
        {"...", 0u},
        {"a.b.c.d", 0u},
        {"1.2.3.4.", 0x01020304u},
    };
    for (const Case& c : addresses) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AnsiString(c.text).IPAddressToUINT(), c.expected);
    }

    AnsiString text("clip");
    // The expected result here is false, and the text itself is left unchanged.
    EXPECT_FALSE(text.CopyToClipBoard());
    EXPECT_EQ(Raw(text), "clip");
}

TEST_F(AnsiStringTest, ReplaceText) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
    };
    // Every occurrence is replaced, case-sensitively. The scan resumes after the inserted text, so
    // "aaa" becomes six a's instead of looping. Matching uses exact bytes, so "\n" ignores a lone
    // "\r" and "\r\n" does not match a trailing "\r".
    const Case cases[] = {
        {"a-b-c", "-", "+", "a+b+c"},
        {"aaa", "a", "aa", "aaaaaa"}, // continues after the inserted text
        {"abab", "ab", "", ""},
        {"abc", "x", "y", "abc"},
        {"abc", "", "y", "abc"}, // an empty pattern replaces nothing
        {"", "a", "b", ""},
        {"a\r\nb\nc\rd", "\n", "|", "a|b|c\rd"},
        {"a\r\nb\nc", "\r\n", "<br>", "a<br>b<br>c"},
        {"\r\n\r\n", "\n", "", ""},
        {"x\r", "\r\n", "|", "x\r"},
        {"ABC", "b", "x", "ABC"}, // case-sensitive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Raw(AnsiString(c.text).ReplaceTextW(c.from, c.to)), c.expected);
    }
}

TEST_F(AnsiStringTest, SeparateTextAtCharacter) {
    struct Case {
        const char* text;
        int maxParts;
        bool skipEmpty;
        std::vector<std::string> expected;
    };
    // A trailing separator adds no empty part, so ";" gives one empty part, not two. A limit of 0
    // or below means none, and a positive limit stops after that many parts. With skipEmpty, empty
    // parts are dropped and not counted: "a;;b;c" with 2 gives a and b.
    const Case cases[] = {
        {"a;b;", 0, false, {"a", "b"}},
        {"a;b;", 1, false, {"a"}},
        {"a;;b", 0, false, {"a", "", "b"}},
        {"a;;b", 0, true, {"a", "b"}},
        {";a", 0, false, {"", "a"}},
        {";a", 0, true, {"a"}},
        {"a", 1, false, {"a"}},
        {"", 0, false, {}},
        {";", 0, false, {""}},
        {";", 0, true, {}},
        {";;;", 2, false, {"", ""}},
        {";;;", 2, true, {}},
        {"a;b;c;d", 2, false, {"a", "b"}},
        {"a;b;c;d", -1, false, {"a", "b", "c", "d"}},
        {"a;;b;c", 2, true, {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " max " + std::to_string(c.maxParts));
        LVector<AnsiString> parts;
        AnsiString(c.text).SeparateText(parts, ';', c.maxParts, c.skipEmpty);
        EXPECT_EQ(Raw(parts), c.expected);
    }
    // Parts are appended; the limit counts the parts of this call only.
    LVector<AnsiString> parts{AnsiString("x"), AnsiString("y")};
    AnsiString("a;b;c").SeparateText(parts, ';', 2);
    EXPECT_EQ(Raw(parts), (std::vector<std::string>{"x", "y", "a", "b"}));
    // Embedded NULs are text like any other.
    parts.clear();
    AnsiString("a\0;b", 4).SeparateText(parts, ';');
    EXPECT_EQ(Raw(parts), (std::vector<std::string>{std::string("a\0", 2), "b"}));
}

TEST_F(AnsiStringTest, SeparateTextAtStringAndWidth) {
    struct Case {
        const char* text;
        const char* sep;
        int maxParts;
        bool skipEmpty;
        std::vector<std::string> expected;
    };
    // Matches are found left to right without overlap, so "a:::b" splits after the first "::" and
    // leaves ":b". An empty separator, or one longer than the text, yields the text as one part.
    const Case cases[] = {
        {"a::b::", "::", 0, false, {"a", "b"}},
        {"a::::b", "::", 0, false, {"a", "", "b"}},
        {"a::::b", "::", 0, true, {"a", "b"}},
        {"a:::b", "::", 0, false, {"a", ":b"}},
        {"a::b::c", "::", 1, false, {"a"}},
        {"::", "::", 0, false, {""}},
        {"a:", "::", 0, false, {"a:"}},
        {"abc", "", 0, false, {"abc"}}, // an empty separator never matches
        {"ab", "abc", 0, false, {"ab"}},
        {"a\r\nb", "\r\n", 0, false, {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + c.sep);
        LVector<AnsiString> parts;
        AnsiString(c.text).SeparateText(parts, AnsiString(c.sep), c.maxParts, c.skipEmpty);
        EXPECT_EQ(Raw(parts), c.expected);
    }

    struct Width {
        const char* text;
        int width;
        std::vector<std::string> expected;
    };
    // The text is cut into pieces of the given width, and the last piece may be shorter. A width
    // of 0 or below, or text under two bytes, adds nothing, so "a" gives no parts even at width 1.
    const Width widths[] = {
        {"abcdefg", 3, {"abc", "def", "g"}},
        {"abcdef", 3, {"abc", "def"}},
        {"ab", 5, {"ab"}},
        {"a", 1, {}}, // a text shorter than two characters adds nothing
        {"a", 3, {}},
        {"ab", 1, {"a", "b"}},
        {"", 2, {}},
        {"abc", 0, {}},
        {"abc", -3, {}},
        {"abc", INT_MAX, {"abc"}},
    };
    for (const Width& c : widths) {
        SCOPED_TRACE(std::string(c.text) + " width " + std::to_string(c.width));
        LVector<AnsiString> parts;
        AnsiString(c.text).SeparateText(parts, c.width);
        EXPECT_EQ(Raw(parts), c.expected);
    }
}

TEST_F(AnsiStringTest, UnicodeToAnsiResizing) {
    struct Case {
        const char* name;
        const wchar_t* src;
        int len;
        std::string expected; // the string starts as "old"
    };
    // The contents are replaced. With length -1 the converted terminator is stored as a byte. An
    // explicit length converts exactly that many wide characters, NULs included, and adds no
    // terminator. Empty input, length 0, lengths below -1 and a null source leave "old".
    const Case cases[] = {
        {"terminated keeps the terminator", L"ab", -1, std::string("ab\0", 3)},
        {"one character, terminated", L"a", -1, std::string("a\0", 2)},
        {"one character, explicit length", L"a", 1, "a"},
        {"explicit length cuts", L"abcdef", 2, "ab"},
        {"explicit length keeps NULs", L"a\0b", 3, std::string("a\0b", 3)},
        {"non-BMP", kSmile.c_str(), 1, kSmileUtf8},
        {"empty, terminated: unchanged", L"", -1, "old"},
        {"length 0: unchanged", L"abc", 0, "old"},
        {"length below -1: unchanged", L"abc", -7, "old"},
        {"null source: unchanged", nullptr, -1, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnsiString s("old");
        s.UnicodeToAnsi(c.src, c.len);
        EXPECT_EQ(Raw(s), c.expected);
    }
}

TEST_F(AnsiStringTest, Utf8AndCodePageConversions) {
    // Utf8ToAnsi always ends with the terminator (the second step converts with length -1).
    AnsiString s("old");
    // The target is code page 936. With length 3 only the first character's three UTF-8 bytes are
    // read, giving its two GBK bytes plus the terminator.
    s.Utf8ToAnsi(kZhongWenUtf8.c_str(), -1, 936);
    EXPECT_EQ(Raw(s), kZhongWenGbk + '\0');
    s = "old";
    s.Utf8ToAnsi(kZhongWenUtf8.c_str(), 3, 936);
    EXPECT_EQ(Raw(s), "\xD6\xD0" + std::string(1, '\0'));
    s = "old";
    s.Utf8ToAnsi("", -1);
    EXPECT_EQ(Raw(s), "old");

    // The source may be the string's own buffer.
    AnsiString self(kZhongWenUtf8.c_str());
    // The correct result from the string's own buffer shows that the source is fully read before
    // the contents are replaced.
    self.Utf8ToAnsi(self.c_str(), static_cast<int>(self.size()), 936);
    EXPECT_EQ(Raw(self), kZhongWenGbk + '\0');

    // UnicodeToUtf8: the gate counts UTF-8 bytes with the terminator (here 5).
    struct Gate {
        int gate;
        bool converts;
    };
    // The smile is 4 UTF-8 bytes plus the terminator, which makes 5. Gates -1, 1 and 5 convert; 0,
    // 6 and INT_MAX leave "old".
    const Gate gates[] = {{-1, true}, {0, false}, {1, true}, {5, true}, {6, false}, {INT_MAX, false}};
    for (const Gate& g : gates) {
        SCOPED_TRACE(g.gate);
        AnsiString u("old");
        u.UnicodeToUtf8(kSmile.c_str(), g.gate);
        EXPECT_EQ(Raw(u), g.converts ? kSmileUtf8 : "old");
    }
    AnsiString u("old");
    // Empty wide input leaves the old text. é becomes C3 A9, with no terminator stored.
    u.UnicodeToUtf8(L"");
    EXPECT_EQ(Raw(u), "old");
    u.UnicodeToUtf8(L"\u00E9");
    EXPECT_EQ(Raw(u), "\xC3\xA9");

    // AnsiToUtf8 honours its code page and gives no terminator.
    AnsiString a("old");
    // The input bytes are read in the given code page: GBK with 936, and 0xE9 with 1252, both
    // become UTF-8. Without a code page the ANSI one is used, and "x" comes through as "x".
    a.AnsiToUtf8(kZhongWenGbk.c_str(), -1, 936);
    EXPECT_EQ(Raw(a), kZhongWenUtf8);
    a = "old";
    a.AnsiToUtf8("\xE9", 1, 1252);
    EXPECT_EQ(Raw(a), "\xC3\xA9");
    a = "old";
    a.AnsiToUtf8("x", 1);
    EXPECT_EQ(Raw(a), "x");
    a = "old";
    a.AnsiToUtf8("", -1);
    EXPECT_EQ(Raw(a), "old");
}

TEST_F(AnsiStringTest, InvalidInputBecomesReplacementText) {
    // Invalid UTF-8 in the ANSI code page decodes to U+FFFD, which UTF-8 can represent.
    AnsiString s;
    // Each of the two bad bytes, 0xFF and 0xC0, becomes its own U+FFFD, three bytes EF BF BD each.
    s.Utf8ToAnsi("a\xFF\xC0z", 4);
    EXPECT_EQ(Raw(s), "a\xEF\xBF\xBD\xEF\xBF\xBD"
                      "z" +
                          std::string(1, '\0'));
    // A character GBK lacks becomes '?'.
    AnsiString g;
    // The explicit length of 1 means the single '?' is stored with no terminator after it.
    g.UnicodeToAnsi(kSmile.c_str(), 1, 936);
    EXPECT_EQ(Raw(g), "?");
}

TEST_F(AnsiStringTest, GbkAsAnsiCodePage) {
    // With 936 as the ANSI code page, the wide constructors, comparisons and << produce or compare
    // GBK bytes. The ASSERT stops the test if the code page cannot be set.
    ASSERT_TRUE(SetAnsiCodePage(936));
    const wchar_t* zhongWen = L"\u4E2D\u6587";
    EXPECT_EQ(Raw(AnsiString(zhongWen)), kZhongWenGbk);
    EXPECT_EQ(Raw(AnsiString(WideString(zhongWen))), kZhongWenGbk);
    EXPECT_TRUE(AnsiString(kZhongWenGbk.c_str()) == zhongWen);
    EXPECT_TRUE(AnsiString(kZhongWenGbk.c_str()) == WideString(zhongWen));

    AnsiString s;
    s.UnicodeToAnsi(zhongWen, -1);
    EXPECT_EQ(Raw(s), kZhongWenGbk + '\0');
    // Length 1 converts only the first character, and 65001 gives its three UTF-8 bytes.
    s.UnicodeToAnsi(zhongWen, 1, 65001); // an explicit code page wins over the ANSI one
    EXPECT_EQ(Raw(s), "\xE4\xB8\xAD");
    // With no code page argument, Utf8ToAnsi and AnsiToUtf8 use the ANSI code page, now 936.
    s.Utf8ToAnsi(kZhongWenUtf8.c_str(), static_cast<int>(kZhongWenUtf8.size()));
    EXPECT_EQ(Raw(s), kZhongWenGbk + '\0');
    s.AnsiToUtf8(kZhongWenGbk.c_str(), static_cast<int>(kZhongWenGbk.size()));
    EXPECT_EQ(Raw(s), kZhongWenUtf8);

    AnsiString text;
    text << zhongWen;
    EXPECT_EQ(Raw(text), kZhongWenGbk);
}

// Odd inputs through every parser and splitter: none may crash or read out of bounds (the sanitizer
// build proves it); the results only have to be consistent.
TEST_F(AnsiStringTest, OddInputsAreHandled) {
    // The inputs cover empty text, NULs around separators, runs of separators and dots, invalid
    // and truncated UTF-8, 10000-byte runs and lone CR line ends.
    const std::string inputs[] = {
        std::string(),
        std::string(1, '\0'),
        std::string("\0\0;\0", 4),
        ";",
        ";;;;",
        ".",
        "....",
        "\xFF\xFE\x80\xC0",
        "\xE4\xB8",
        std::string(10000, ';'),
        std::string(10000, 'x'),
        "a\r",
        "\r\n\r",
    };
    // Each count serves as index, count, limit and width at once, and n == 1 flips skipEmpty
    // between the two separator calls.
    const int counts[] = {0, 1, -1, 2, INT_MAX, INT_MIN};
    for (const std::string& in : inputs) {
        SCOPED_TRACE(in.size());
        AnsiString s;
        // assign keeps every byte of the std::string, including NULs, unlike the std::string
        // constructor tested above.
        s.assign(in);
        for (int n : counts) {
            // No extraction may return more bytes than the source holds, whatever the index or
            // count.
            EXPECT_LE(s.SubString(n, n).size(), s.size());
            EXPECT_LE(s.Left(n).size(), s.size());
            EXPECT_LE(s.Right(n).size(), s.size());
            LVector<AnsiString> parts;
            s.SeparateText(parts, ';', n, n == 1);
            s.SeparateText(parts, AnsiString(";;"), n, n != 1);
            s.SeparateText(parts, AnsiString(), n);
            s.SeparateText(parts, n);
        }
        s.IPAddressToUINT();
        s.ReplaceTextW("\n", "xx");
        s.ReplaceTextW(";", "");
        s.Trim();
        s.Trim('\0');
        AnsiString conv;
        // The conversions get the full byte length, so embedded NULs and bad sequences reach the
        // decoders. The c_str() call with -1 reads only up to the first NUL.
        conv.Utf8ToAnsi(s.data(), static_cast<int>(s.size()));
        conv.AnsiToUtf8(s.data(), static_cast<int>(s.size()), 936);
        conv.AnsiToUtf8(s.c_str(), -1);
        WideString w;
        w.Utf8ToUnicode(s.data(), static_cast<int>(s.size()));
        w.AnsiToUnicode(s.data(), static_cast<int>(s.size()), 936);
    }
}

} // namespace
