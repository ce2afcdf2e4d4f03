// WideString: construction, case-insensitive comparison, extraction, trimming, splitting and the
// conversions from 8-bit text, under UTF-8 and GBK as the ANSI code page.
#include "lfc/core/AnsiString.h"
#include "lfc/core/CodePage.h"

#include "support/CodePageTest.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// Exact code units (WideString's own == ignores case and stops at the first NUL).
std::wstring Raw(const WideString& s) {
    // The return converts WideString to std::wstring, so tests compare the exact code units,
    // including embedded NULs and letter case, with std::wstring's own ==.
    return s;
}
std::string RawA(const AnsiString& s) {
    return s;
}

// Each element goes through the same WideString-to-std::wstring conversion as the single-string
// Raw, so a vector compares element by element and exactly.
std::vector<std::wstring> Raw(const LVector<WideString>& v) {
    return std::vector<std::wstring>(v.begin(), v.end());
}
std::vector<std::string> RawA(const LVector<AnsiString>& v) {
    return std::vector<std::string>(v.begin(), v.end());
}

// The tests treat kSmileUtf8 as the UTF-8 bytes of kSmile, kZhongWenGbk as the GBK bytes of
// kZhongWen and kZhongWenUtf8 as its UTF-8 bytes; the decoding tests below pair them that way.
const std::wstring kSmile = L"\U0001F600";
const std::string kSmileUtf8 = "\xF0\x9F\x98\x80";
const std::string kZhongWenGbk = "\xD6\xD0\xCE\xC4";
const std::string kZhongWenUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
const wchar_t* const kZhongWen = L"\u4E2D\u6587";

using WideStringTest = lfc::test::AnsiCodePageTest;

TEST_F(WideStringTest, Constructors) {
    struct Case {
        const char* name;
        WideString value;
        std::wstring expected;
    };
    // Every constructor in the array runs before the first check, so a crash while building one
    // row ends the whole test without a trace naming that row.
    const Case cases[] = {
        {"short", WideString(static_cast<short>(-32768)), L"-32768"},
        {"int", WideString(INT_MIN), L"-2147483648"},
        {"unsigned int", WideString(UINT_MAX), L"4294967295"},
        {"long", WideString(-7L), L"-7"},
        {"unsigned long", WideString(7UL), L"7"},
        {"long long", WideString(LLONG_MIN), L"-9223372036854775808"},
        {"unsigned long long", WideString(ULLONG_MAX), L"18446744073709551615"},
        {"float", WideString(0.5f), L"0.5"},
        {"double", WideString(0.1), L"0.1"},
        {"large double", WideString(1e20), L"1e+20"},
        {"long double", WideString(2.5L), L"2.5"},
        {"char", WideString('x'), L"x"},
        {"high char is its byte value", WideString('\xE9'), L"\u00E9"},
        {"wchar_t", WideString(L'\u4E2D'), L"\u4E2D"},
        {"null char pointer", WideString(static_cast<const char*>(nullptr)), L""},
        {"null wide pointer", WideString(static_cast<const wchar_t*>(nullptr)), L""},
        {"null wide pointer with count", WideString(static_cast<const wchar_t*>(nullptr), 4), L""},
        {"exactly n units", WideString(L"a\0b", 3), std::wstring(L"a\0b", 3)},
        {"first n", WideString(WideString(L"abcdef"), 2), L"ab"},
        {"n above length", WideString(WideString(L"abc"), 100), L"abc"},
        {"std::wstring keeps NULs", WideString(std::wstring(L"a\0b", 3)), std::wstring(L"a\0b", 3)},
        {"UTF-8 non-BMP", WideString(kSmileUtf8.c_str()), kSmile},
        {"AnsiString", WideString(AnsiString("\xC3\xA9")), L"\u00E9"},
        {"AnsiString stops at NUL", WideString(AnsiString("a\0b", 3)), L"a"},
        {"invalid bytes", WideString("a\xFFz"), L"a\uFFFDz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Raw(c.value), c.expected);
    }
}

// Assignment replaces the whole content, and operator<< and += append; the checks run in order on
// the same s, so each expected value includes everything appended before it.
TEST_F(WideStringTest, AssignmentAppendingAndConcatenation) {
    WideString s(L"abc");
    // Assigning a null pointer empties the string instead of keeping the previous "abc".
    s = static_cast<const wchar_t*>(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    // Char text is decoded, not widened byte by byte: the two bytes become the single unit U+00E9.
    s = "\xC3\xA9";
    EXPECT_EQ(Raw(s), L"\u00E9");
    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    s = L'z';
    EXPECT_EQ(Raw(s), L"z");

    s << "a" << L"b" << AnsiString("c") << WideString(L"d");
    EXPECT_EQ(Raw(s), L"zabcd");
    s += AnsiString("1");
    // A char is appended as a character, so this adds "2" and not the text of its numeric value.
    s += '2';
    s += "3";
    s += L'4';
    s += WideString(L"5");
    s += L"6";
    EXPECT_EQ(Raw(s), L"zabcd123456");
    // Null pointers read as empty text instead of crashing.
    const char* none = nullptr;
    const wchar_t* wnone = nullptr;
    s << none << wnone;
    s += none;
    s += wnone;
    // Both null operands add nothing, so the sum still equals the text built above.
    EXPECT_EQ(Raw(s + none + wnone), L"zabcd123456");
    EXPECT_EQ(Raw(AnsiString("a") + wnone), L"a");
    EXPECT_TRUE(WideString() == none);
    EXPECT_TRUE(WideString() == wnone);
    // An empty string equals a null pointer, so it cannot also be less than one.
    EXPECT_FALSE(WideString() < wnone);

    const WideString base(L"n=");
    struct Case {
        const char* name;
        WideString value;
        std::wstring expected;
    };
    // Integer and floating operands are appended as their decimal text, while char and wchar_t
    // operands are appended as one character: 'c' gives "n=c" but a short -1 gives "n=-1".
    const Case cases[] = {
        {"wide", base + WideString(L"x"), L"n=x"},
        {"ansi", base + AnsiString("\xC3\xA9"), L"n=\u00E9"},
        {"char", base + 'c', L"n=c"},
        {"short", base + static_cast<short>(-1), L"n=-1"},
        {"unsigned short", base + static_cast<unsigned short>(65535), L"n=65535"},
        {"int", base + 3, L"n=3"},
        {"unsigned", base + 4u, L"n=4"},
        {"long", base + 5L, L"n=5"},
        {"unsigned long", base + 6UL, L"n=6"},
        {"long long", base + 7LL, L"n=7"},
        {"unsigned long long", base + 8ULL, L"n=8"},
        {"double", base + 0.25, L"n=0.25"},
        {"char pointer", base + "p", L"n=p"},
        {"wide pointer", base + L"q", L"n=q"},
        {"wchar_t", base + L'r', L"n=r"},
        {"char pointer + wide", "a" + WideString(L"b"), L"ab"},
        {"wide pointer + wide", L"a" + WideString(L"b"), L"ab"},
        {"ansi + wide", AnsiString("a") + WideString(L"b"), L"ab"},
        {"ansi + wide pointer", AnsiString("a") + L"b", L"ab"},
        {"ansi + wchar_t", AnsiString("a") + L'b', L"ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Raw(c.value), c.expected);
    }
}

TEST_F(WideStringTest, ComparesIgnoringAsciiCase) {
    const WideString abc(L"ABC");
    EXPECT_TRUE(abc == L"abc");
    EXPECT_TRUE(abc == "abc");
    EXPECT_TRUE(abc == AnsiString("aBc"));
    EXPECT_TRUE(abc == WideString(L"abc"));
    EXPECT_FALSE(abc != L"abc");
    EXPECT_FALSE(abc == L"abd");
    EXPECT_FALSE(abc == L"ab");
    // Only ASCII letters fold.
    EXPECT_FALSE(WideString(L"\u00C9") == L"\u00E9");
    // Up to the first NUL.
    EXPECT_TRUE(WideString(std::wstring(L"ab\0x", 4)) == std::wstring(L"AB\0y", 4).c_str());
    // The order is that of the lower-case forms: '_' sorts before letters.
    EXPECT_TRUE(WideString(L"a") < L"B");
    // Both sides are lowered first, so this compares 'b' with 'a' and B is not less.
    EXPECT_FALSE(WideString(L"B") < L"a");
    // Lowered, 'A' is 'a' (0x61), which is above '_' (0x5F); compared upper-cased it would be 0x41
    // and '_' would sort after it.
    EXPECT_TRUE(WideString(L"_") < L"A");
    // The strings are equal ignoring case, so neither is less than the other.
    EXPECT_FALSE(WideString(L"abc") < L"ABC");
    // A shorter string that is a prefix of the other, ignoring case, sorts first.
    EXPECT_TRUE(WideString(L"ab") < AnsiString("ABC"));
    EXPECT_TRUE(WideString(L"a") < "b");
    // Ordering uses code-unit values, and the emoji's first unit is far above 'z' (0x7A).
    EXPECT_TRUE(WideString(L"z") < WideString(kSmile));
    // Char text is decoded before the comparison, so the UTF-8 bytes match the wide emoji.
    EXPECT_TRUE(WideString(kSmile) == kSmileUtf8.c_str());
}

// Pos counts from 0 and returns -1 when the text is absent; an empty needle is found at 0.
TEST_F(WideStringTest, PosSubStringLeftRight) {
    const WideString abc(L"abc");
    EXPECT_EQ(abc.Pos(L"c"), 2);
    EXPECT_EQ(abc.Pos(L"C"), -1); // search is case-sensitive
    EXPECT_EQ(abc.Pos(L""), 0);
    EXPECT_TRUE(abc.ContainsStr(L"bc"));

    struct Case {
        int index;
        int count;
        const wchar_t* expected;
    };
    // SubString counts from 1, unlike Pos: index 3 is "c". An index below 1 starts at the first
    // unit while keeping the count, so {0, 2} gives "ab"; counts past the end stop at it; extreme
    // values must not overflow.
    const Case sub[] = {
        {3, 1, L"c"},      {0, 2, L"ab"},   {4, 1, L""},
        {1, 0, L""},       {2, 100, L"bc"}, {INT_MIN, INT_MAX, L"abc"},
        {INT_MAX, 1, L""},
    };
    for (const Case& c : sub) {
        SCOPED_TRACE(std::to_string(c.index) + "," + std::to_string(c.count));
        EXPECT_EQ(Raw(abc.SubString(c.index, c.count)), c.expected);
    }
    struct Side {
        int n;
        const wchar_t* left;
        const wchar_t* right;
    };
    // Left and Right give the whole text only when n is at most its length: n = 5 on "abc" gives
    // empty text, as do zero and negative n.
    const Side sides[] = {
        {1, L"a", L"c"}, {3, L"abc", L"abc"}, {5, L"", L""},       {0, L"", L""},
        {-1, L"", L""},  {INT_MAX, L"", L""}, {INT_MIN, L"", L""},
    };
    for (const Side& c : sides) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(Raw(abc.Left(c.n)), c.left);
        EXPECT_EQ(Raw(abc.Right(c.n)), c.right);
    }
}

// Only ASCII letters change case; U+00E9 and U+00C9 stay as they are.
TEST_F(WideStringTest, CaseFoldingAndTrimming) {
    EXPECT_EQ(Raw(WideString(L"aZ_\u00E9").UpperCase()), L"AZ_\u00E9");
    EXPECT_EQ(Raw(WideString(L"Az_\u00C9").LowerCase()), L"az_\u00C9");
    struct Case {
        const char* name;
        WideString value;
        std::wstring expected;
    };
    // Trim removes only trailing units: first the run of the given character (blank by default),
    // then trailing NULs. "ab\0 " loses the blank, then the NUL, giving "ab"; "ab \0" ends in a
    // NUL, so only it goes and the blank stays.
    const Case cases[] = {
        {"leading blanks stay", WideString(L"  x  ").Trim(), L"  x"},
        {"only blanks", WideString(L"  ").Trim(), L""},
        {"trailing zeros", WideString(L"1.500").Trim(L'0'), L"1.5"},
        {"trailing NULs after the blanks", WideString(std::wstring(L"ab\0 ", 4)).Trim(), L"ab"},
        {"blank before the NUL stays", WideString(std::wstring(L"ab \0", 4)).Trim(), L"ab "},
        {"text after a NUL stays", WideString(std::wstring(L"a\0b", 3)).Trim(), std::wstring(L"a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Raw(c.value), c.expected);
    }
}

TEST_F(WideStringTest, ReplaceText) {
    struct Case {
        const wchar_t* text;
        const wchar_t* from;
        const wchar_t* to;
        const wchar_t* expected;
    };
    // Matches are case-sensitive and found left to right; inserted text is not searched again, so
    // "aaa" becomes six a's. A CR before a matched LF goes with it, so "a\r\nb\nc" gives "a|b|c".
    // An empty search text changes nothing.
    const Case cases[] = {
        {L"aaa", L"a", L"aa", L"aaaaaa"},
        {L"a\r\nb\nc", L"\n", L"|", L"a|b|c"},
        {L"a\r\nb\nc", L"\r\n", L"", L"abc"},
        {L"ABC", L"b", L"x", L"ABC"},
        {L"abc", L"", L"x", L"abc"},
        {L"\u4E2D-\u4E2D", L"\u4E2D", kSmile.c_str(), L"\U0001F600-\U0001F600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        EXPECT_EQ(Raw(WideString(c.text).ReplaceTextW(c.from, c.to)), c.expected);
    }
}

TEST_F(WideStringTest, SeparateText) {
    struct Case {
        const wchar_t* text;
        std::vector<std::wstring> all;
        std::vector<std::wstring> two;
    };
    // SeparateText splits at every separator and keeps empty parts, except a trailing empty part,
    // so "a," gives one part and "" gives none. SeparateTextToTwoPart splits only at the first
    // separator, so "a,,b" gives "a" and ",b".
    const Case cases[] = {
        {L"a,,b", {L"a", L"", L"b"}, {L"a", L",b"}},
        {L",a", {L"", L"a"}, {L"", L"a"}},
        {L"a,", {L"a"}, {L"a"}},
        {L"a,b", {L"a", L"b"}, {L"a", L"b"}}, // a one-character remainder is a part
        {L"key=v,w", {L"key=v", L"w"}, {L"key=v", L"w"}},
        {L"abc", {L"abc"}, {L"abc"}},
        {L",", {L""}, {L""}},
        {L"", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        LVector<WideString> all;
        WideString(c.text).SeparateText(all, L',');
        EXPECT_EQ(Raw(all), c.all);
        LVector<WideString> two;
        WideString(c.text).SeparateTextToTwoPart(two, L',');
        EXPECT_EQ(Raw(two), c.two);
    }
    // Parts are appended to what the vector holds.
    LVector<WideString> parts{WideString(L"x")};
    // Parts are pushed after the existing "x", so callers must clear the vector themselves to
    // reuse it.
    WideString(L"a=b").SeparateTextToTwoPart(parts, L'=');
    EXPECT_EQ(Raw(parts), (std::vector<std::wstring>{L"x", L"a", L"b"}));
}

// With AnsiString parts, each piece is encoded through the ANSI code page, here 936, giving the
// GBK bytes.
TEST_F(WideStringTest, SeparateIntoAnsiPartsUsesAnsiCodePage) {
    ASSERT_TRUE(SetAnsiCodePage(936));
    const WideString text(std::wstring(kZhongWen) + L";x;" + kZhongWen);
    LVector<AnsiString> parts;
    text.SeparateText(parts, L';');
    EXPECT_EQ(RawA(parts), (std::vector<std::string>{kZhongWenGbk, "x", kZhongWenGbk}));
    parts.clear();
    text.SeparateTextToTwoPart(parts, L';');
    EXPECT_EQ(RawA(parts), (std::vector<std::string>{kZhongWenGbk, "x;" + kZhongWenGbk}));
}

// Length -1 reads up to the terminator and keeps it as a final NUL unit. Length 0, any length
// below -1, a null source or an empty terminated source leave the old content; a GBK character cut
// after its first byte becomes U+FFFD.
TEST_F(WideStringTest, DecodingResizing) {
    struct Case {
        const char* name;
        const char* src;
        int len;
        int codePage;
        std::wstring expected; // the string starts as "old"
    };
    const Case cases[] = {
        {"terminated keeps the terminator", "ab", -1, 0, std::wstring(L"ab\0", 3)},
        {"one character, terminated", "a", -1, 0, std::wstring(L"a\0", 2)},
        {"one character, explicit length", "a", 1, 0, L"a"},
        {"explicit length keeps NULs", "a\0b", 3, 0, std::wstring(L"a\0b", 3)},
        {"GBK by code page", kZhongWenGbk.c_str(), 4, 936, kZhongWen},
        {"CP1252 by code page", "\x80", 1, 1252, L"\u20AC"},
        {"GBK cut inside a character", kZhongWenGbk.c_str(), 3, 936, L"\u4E2D\uFFFD"},
        {"empty, terminated: unchanged", "", -1, 0, L"old"},
        {"length 0: unchanged", "abc", 0, 0, L"old"},
        {"length below -1: unchanged", "abc", -2, 0, L"old"},
        {"null source: unchanged", nullptr, 3, 0, L"old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WideString s(L"old");
        s.AnsiToUnicode(c.src, c.len, c.codePage);
        EXPECT_EQ(Raw(s), c.expected);
    }

    struct Utf8Case {
        const char* name;
        std::string src;
        std::wstring expected;
    };
    const Utf8Case utf8[] = {
        {"non-BMP", kSmileUtf8, kSmile},
        {"mixed", "a" + kZhongWenUtf8 + kSmileUtf8, L"a\u4E2D\u6587\U0001F600"},
        {"truncated sequence", "\xF0\x9F\x98", L"\uFFFD\uFFFD\uFFFD"},
        {"lone continuation byte", "\x80x", L"\uFFFDx"},
        {"overlong", "\xC0\xAF", L"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"one byte", "z", L"z"},
    };
    // Each invalid byte becomes its own U+FFFD: the three bytes of the truncated sequence give
    // three, the two-byte overlong form gives two.
    for (const Utf8Case& c : utf8) {
        SCOPED_TRACE(c.name);
        WideString s(L"old");
        s.Utf8ToUnicode(c.src.data(), static_cast<int>(c.src.size()));
        EXPECT_EQ(Raw(s), c.expected);
        // With -1 the terminator is decoded too, which is why one NUL unit is added to the
        // expected text.
        s.Utf8ToUnicode(c.src.c_str(), -1);
        EXPECT_EQ(Raw(s), c.expected + L'\0');
    }
}

// ToUtf8 encodes embedded NULs as bytes rather than stopping at them.
TEST_F(WideStringTest, ToUtf8) {
    EXPECT_EQ(RawA(WideString().ToUtf8()), "");
    EXPECT_EQ(RawA(WideString(std::wstring(L"a\0", 2) + kSmile).ToUtf8()),
              std::string("a\0", 2) + kSmileUtf8);
    EXPECT_EQ(RawA(WideString(kZhongWen).ToUtf8()), kZhongWenUtf8);
    // Not a Unicode scalar value: replaced, never emitted as is.
    EXPECT_EQ(RawA(WideString(std::wstring(1, static_cast<wchar_t>(0xD800))).ToUtf8()), "\xEF\xBF\xBD");
}

TEST_F(WideStringTest, GbkAsAnsiCodePage) {
    // With 936 as the ANSI code page, char-pointer construction, AnsiString conversion, comparison
    // and AnsiToUnicode without a code page all decode GBK.
    ASSERT_TRUE(SetAnsiCodePage(936));
    EXPECT_EQ(Raw(WideString(kZhongWenGbk.c_str())), kZhongWen);
    EXPECT_EQ(Raw(WideString(AnsiString(kZhongWenGbk.c_str()))), kZhongWen);
    EXPECT_TRUE(WideString(kZhongWen) == kZhongWenGbk.c_str());
    WideString s;
    s.AnsiToUnicode(kZhongWenGbk.c_str(), -1);
    EXPECT_EQ(Raw(s), std::wstring(kZhongWen) + L'\0');
    // UTF-8 operations ignore the ANSI code page.
    s.Utf8ToUnicode(kZhongWenUtf8.c_str(), static_cast<int>(kZhongWenUtf8.size()));
    EXPECT_EQ(Raw(s), kZhongWen);
    EXPECT_EQ(RawA(s.ToUtf8()), kZhongWenUtf8);
}

// Odd inputs through the splitters, extraction and conversions; nothing may crash or read out of
// bounds (the sanitizer build checks).
TEST_F(WideStringTest, OddInputsAreHandled) {
    // The inputs include a lone surrogate and values that are no valid code point, such as -1 and
    // 0x7FFFFFFF cast to wchar_t.
    const std::wstring inputs[] = {
        std::wstring(),
        std::wstring(1, L'\0'),
        std::wstring(L"\0,\0", 3),
        L",",
        L",,,,",
        std::wstring(1, static_cast<wchar_t>(0xDFFF)),
        std::wstring(1, static_cast<wchar_t>(-1)),
        std::wstring(1, static_cast<wchar_t>(0x7FFFFFFF)),
        std::wstring(5000, L','),
        L"\r\n\r",
    };
    // INT_MAX and INT_MIN probe index and count arithmetic for overflow in SubString, Left and
    // Right.
    const int counts[] = {0, 1, -1, 3, INT_MAX, INT_MIN};
    for (const std::wstring& in : inputs) {
        SCOPED_TRACE(in.size());
        const WideString s(in);
        for (int n : counts) {
            // Only the size is checked: no extraction may return more units than the source holds.
            EXPECT_LE(s.SubString(n, n).size(), s.size());
            EXPECT_LE(s.Left(n).size(), s.size());
            EXPECT_LE(s.Right(n).size(), s.size());
        }
        LVector<WideString> w;
        LVector<AnsiString> a;
        s.SeparateText(w, L',');
        s.SeparateText(a, L',');
        // These calls append to the vectors filled by SeparateText, so the splitters also run on
        // non-empty output vectors.
        s.SeparateTextToTwoPart(w, L',');
        s.SeparateTextToTwoPart(a, L'\0');
        // s is const, so ReplaceTextW and Trim return new strings here and every later call still
        // sees the original input.
        s.ReplaceTextW(L"\n", L"");
        s.Trim(L'\0');
        (void)(s == L"x");
        (void)(s < AnsiString("x"));
        AnsiString conv(s);
        // UnicodeToAnsi is given code page 936 explicitly and the exact size, including any
        // embedded NULs.
        conv.UnicodeToAnsi(s.data(), static_cast<int>(s.size()), 936);
        // INT_MIN is a negative length below -1, which the decoders above treat as nothing to
        // convert.
        conv.UnicodeToUtf8(s.c_str(), INT_MIN);
        (void)s.ToUtf8();
    }
}

} // namespace
