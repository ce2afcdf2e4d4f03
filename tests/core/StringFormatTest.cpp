// printf-family members of AnsiString and WideString, and the integer-to-text helpers.
#include "lfc/core/AnsiString.h"
#include "lfc/core/CodePage.h"

#include "support/CodePageTest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using StringFormatTest = lfc::test::AnsiCodePageTest;

// One row of a narrow table: a label for the failure trace, the text the call produced when the
// table was built, and the text it must equal.
struct NarrowCase {
    const char* what;
    std::string got;
    std::string want;
};

// The wide twin of NarrowCase, holding std::wstring results for WideString formatting.
struct WideCase {
    const char* what;
    std::wstring got;
    std::wstring want;
};

// "中文" in GBK and in UTF-8.
const char kGbkText[] = "\xD6\xD0\xCE\xC4";
const char kUtf8Text[] = "\xE4\xB8\xAD\xE6\x96\x87";
const wchar_t kWideText[] = L"\u4E2D\u6587";

// Packs its variadic arguments into a va_list so the va_list entry point cat_vprintf can be tested
// directly, and returns whatever count cat_vprintf gives; va_end must follow before the list goes
// out of scope.
int CatVprintf(AnsiString& s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = s.cat_vprintf(format, args);
    va_end(args);
    return n;
}

// Length modifiers truncate: %hhd of 300 keeps the low byte, 300 - 256 = 44, and %hd of 70000
// gives 70000 - 65536 = 4464. A negative * width means left-justify, so width -3 for 5 gives "5
// ", and a negative * precision counts as none, so %.*d with -1 prints "9". %05d of -42 gives
// "-0042" because the sign takes one of the five places, and %5% still prints a single "%".
TEST_F(StringFormatTest, NarrowConversions) {
    // Sentinel for %n: it must still hold 7 after formatting, and the null long long* given to
    // %lln must not be written through either.
    int written = 7;
    const std::vector<NarrowCase> cases = {
        {"int", AnsiString().sprintf("[%d|%i|%5d|%-5d|%05d|%+d]", 42, -7, 42, 42, -42, 3),
         "[42|-7|   42|42   |-0042|+3]"},
        {"unsigned", AnsiString().sprintf("%u %x %X %#x %o", 4294967295u, 255u, 255u, 255u, 8u),
         "4294967295 ff FF 0xff 10"},
        {"hh h", AnsiString().sprintf("%hhd %hhu %hd %hu", 300, 300, 70000, 70000), "44 44 4464 4464"},
        {"l ll q", AnsiString().sprintf("%ld %lld %qd %llu", -5L, LLONG_MIN, 6LL, ULLONG_MAX),
         "-5 -9223372036854775808 6 18446744073709551615"},
        {"I64 I32 I",
         AnsiString().sprintf("%I64d %I64u %I64X %I32d %Id %Iu", LLONG_MAX, 1ULL << 40, 0xABCDEFULL << 32, -3,
                              static_cast<std::ptrdiff_t>(-4), static_cast<std::size_t>(5)),
         "9223372036854775807 1099511627776 ABCDEF00000000 -3 -4 5"},
        {"j z t", AnsiString().sprintf("%jd %zu %td", INTMAX_MIN, SIZE_MAX, static_cast<std::ptrdiff_t>(-1)),
         std::to_string(INTMAX_MIN) + " " + std::to_string(SIZE_MAX) + " -1"},
        {"star",
         AnsiString().sprintf("[%*d|%-*d|%*d|%.*f|%*.*s|%.*d]", 4, 1, 3, 2, -3, 5, 2, 3.14159, 5, 2, "abcdef",
                              -1, 9),
         "[   1|2  |5  |3.14|   ab|9]"},
        {"float",
         AnsiString().sprintf("%f %.2f %e %g %G %10.3f %Lf", 1.5, 2.5, 1234.5, 0.0001, 1e20, -3.14159, 2.5L),
         "1.500000 2.50 1.234500e+03 0.0001 1E+20     -3.142 2.500000"},
        {"char and percent", AnsiString().sprintf("%c%3c%-3c|%%|%5%", 'a', 'b', 'c'), "a  bc  |%|%"},
        {"string", AnsiString().sprintf("[%s|%6s|%-6s|%.2s|%6.2s]", "abc", "abc", "abc", "abc", "abc"),
         "[abc|   abc|abc   |ab|    ab]"},
        {"null string",
         AnsiString().sprintf("[%s|%.3s|%8S]", static_cast<const char*>(nullptr),
                              static_cast<const char*>(nullptr), static_cast<const wchar_t*>(nullptr)),
         "[(null)|(nu|  (null)]"},
        {"%n writes nothing",
         AnsiString().sprintf("a%nb%lln%d", &written, static_cast<long long*>(nullptr), 5), "ab5"},
    };
    // SCOPED_TRACE puts the row's label into any failure message, since every row is checked by
    // the same line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.want, c.got);
    }
    EXPECT_EQ(7, written);

    // %p text differs between C libraries, so the expected value is whatever snprintf prints for
    // the same pointer, plain and padded to 20.
    int local = 0;
    char expected[64];
    std::snprintf(expected, sizeof expected, "%p|%20p", static_cast<void*>(&local),
                  static_cast<void*>(&local));
    EXPECT_EQ(expected,
              AnsiString().sprintf("%p|%20p", static_cast<void*>(&local), static_cast<void*>(&local)));
}

// In a wide format the widths swap: %s and %c take wide arguments, %S and %C narrow ones, and %ls,
// %ws, %hs and %hc name the width outright. %5.1f of 2.25 gives "  2.2", and %*d with width -4
// left-justifies 7 into "7   ".
TEST_F(StringFormatTest, WideConversions) {
    const std::vector<WideCase> cases = {
        {"numbers", WideString().sprintf(L"%d|%5.1f|%I64d|%*d|%X", -12, 2.25, LLONG_MIN, -4, 7, 0xBEEFu),
         L"-12|  2.2|-9223372036854775808|7   |BEEF"},
        {"%s %c take wide",
         WideString().sprintf(L"%s-%c-%ls-%lc-%ws-%wc", L"ab", L'x', L"cd", L'y', L"ef", L'z'),
         L"ab-x-cd-y-ef-z"},
        {"%S %C %hs %hc take narrow", WideString().sprintf(L"%S-%C-%hs-%hc", "ab", 'x', "cd", 'y'),
         L"ab-x-cd-y"},
        {"padding", WideString().sprintf(L"[%4s|%-4S|%.1s|%3c|%-3C]", L"ab", "ab", L"ab", L'q', 'r'),
         L"[  ab|ab  |a|  q|r  ]"},
        {"null",
         WideString().sprintf(L"%s|%S", static_cast<const wchar_t*>(nullptr),
                              static_cast<const char*>(nullptr)),
         L"(null)|(null)"},
        {"narrow format", WideString().sprintf("%s=%d%%", L"k", 3), L"k=3%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.want, c.got);
    }
    // printf replaces the whole content and returns the length of the result: "ab" plus "cd" gives
    // 4. A narrow format handed to WideString is read as a wide one, so its %c takes the wide
    // L'z'.
    WideString w;
    EXPECT_EQ(4, w.printf(L"%s%S", L"ab", "cd"));
    EXPECT_EQ(L"abcd", w);
    EXPECT_EQ(3, w.printf("%ls%c", L"xy", L'z'));
    EXPECT_EQ(L"xyz", w);
}

// In a narrow format %s/%c are narrow and %S/%C/%ls/%lc/%ws wide; converted text goes through the ANSI
// code page, and width and precision count characters of the output.
TEST_F(StringFormatTest, OtherWidthGoesThroughTheAnsiCodePage) {
    // The expectations here are the UTF-8 bytes of the two characters, so they rely on the
    // fixture's ANSI code page converting to UTF-8.
    const std::string utf8(kUtf8Text);
    // Each of the two characters takes three bytes, so %8S pads six bytes with two spaces and %-7S
    // adds one. Precision stops before a character that would not fit whole: %.5S takes one
    // character (3 bytes, a second would make 6), %.2S takes none and %.3S exactly one.
    const std::vector<NarrowCase> narrow = {
        {"%S", AnsiString().sprintf("<%S>", kWideText), "<" + utf8 + ">"},
        {"%ls %ws", AnsiString().sprintf("%ls|%ws", kWideText, kWideText), utf8 + "|" + utf8},
        {"%C %lc", AnsiString().sprintf("%C%lc", L'\u4E2D', L'\u6587'), utf8},
        {"%s stays bytes", AnsiString().sprintf("%s", kUtf8Text), utf8},
        {"width counts bytes", AnsiString().sprintf("[%8S|%-7S]", kWideText, kWideText),
         "[  " + utf8 + "|" + utf8 + " ]"},
        {"precision never cuts a character",
         AnsiString().sprintf("[%.5S|%.2S|%.3S]", kWideText, kWideText, kWideText),
         "[\xE4\xB8\xAD||\xE4\xB8\xAD]"},
    };
    for (const auto& c : narrow) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.want, c.got);
    }
    // Narrow text turned wide is counted in wide characters: %4S of the two characters pads two
    // spaces, %-3.1S keeps one character and pads two after it. The lone byte 0xFF is not valid
    // UTF-8 and becomes U+FFFD.
    const std::vector<WideCase> wide = {
        {"%S", WideString().sprintf(L"<%S>", kUtf8Text), L"<\u4E2D\u6587>"},
        {"%hs %hc", WideString().sprintf(L"%hs%hc", kUtf8Text, 'A'), L"\u4E2D\u6587A"},
        {"width and precision count characters",
         WideString().sprintf(L"[%4S|%.1S|%-3.1S]", kUtf8Text, kUtf8Text, kUtf8Text),
         L"[  \u4E2D\u6587|\u4E2D|\u4E2D  ]"},
        {"invalid bytes", WideString().sprintf(L"%S", "a\xFF"), L"a\uFFFD"},
        {"narrow format", WideString().sprintf(kUtf8Text), kWideText},
    };
    for (const auto& c : wide) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.want, c.got);
    }
}

// Code page 936 spends two bytes per character, so %6ls of the four-byte result pads two spaces
// and %.3ls keeps only the first character, since a second would need four bytes. %2.1hs keeps one
// character and pads it to two.
TEST_F(StringFormatTest, Gbk) {
    ASSERT_TRUE(SetAnsiCodePage(936));
    const std::string gbk(kGbkText);
    EXPECT_EQ("<" + gbk + ">", AnsiString().sprintf("<%S>", kWideText));
    EXPECT_EQ("  " + gbk, AnsiString().sprintf("%6ls", kWideText));
    EXPECT_EQ("\xD6\xD0", AnsiString().sprintf("%.3ls", kWideText));
    EXPECT_EQ(gbk, AnsiString().sprintf("%s", kGbkText));
    EXPECT_EQ(L"<\u4E2D\u6587>", WideString().sprintf(L"<%S>", kGbkText));
    EXPECT_EQ(L" \u4E2D", WideString().sprintf(L"%2.1hs", kGbkText));
    // The narrow format itself is GBK text; its %s then takes wide text.
    EXPECT_EQ(L"\u4E2D=\u6587", WideString().sprintf("\xD6\xD0=%s", L"\u6587"));
}

// With a precision, arrays without a terminator are read no further than the characters taken.
TEST_F(StringFormatTest, PrecisionBoundsUnterminatedArrays) {
    // None of these arrays ends in a terminator, so each call is valid only if the engine reads no
    // more than the precision allows: %.1S of the three UTF-8 bytes reads exactly one character,
    // and %.4ls of the two wide characters gives three bytes plus one.
    const char ascii[2] = {'a', 'b'};
    const char utf8[3] = {'\xE4', '\xB8', '\xAD'};
    const wchar_t wide[2] = {L'\u4E2D', L'x'};
    EXPECT_EQ("ab", AnsiString().sprintf("%.2s", ascii));
    EXPECT_EQ(L"ab", WideString().sprintf(L"%.2S", ascii));
    EXPECT_EQ(L"\u4E2D", WideString().sprintf(L"%.1S", utf8));
    EXPECT_EQ("\xE4\xB8\xADx", AnsiString().sprintf("%.4ls", wide));
    EXPECT_EQ(L"\u4E2Dx", WideString().sprintf(L"%.2s", wide));
}

// Nothing in a format may crash the engine: unknown and incomplete conversions are copied as they stand.
TEST_F(StringFormatTest, OddFormatsAreCopied) {
    // Each row pairs a format with its expected output. "%%%" gives "%%" because "%%" prints one
    // "%" and the trailing lone "%" is copied. Widths and precisions too large for an int are
    // copied as written. The last format holds a NUL, and c_str() ends it there, leaving "ab".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"%", "%"},
        {"100%", "100%"},
        {"%l", "%l"},
        {"%I6", "%I6"},
        {"%I", "%I"},
        {"%I64", "%I64"},
        {"%y|%k", "%y|%k"},
        {"a%hhb", "a%hhb"},
        {"%5", "%5"},
        {"%-.", "%-."},
        {"%%%", "%%"},
        {"%99999999999d", "%99999999999d"},
        {"%.99999999999f", "%.99999999999f"},
        {std::string("ab\0%d", 5), "ab"},
    };
    for (const auto& [format, want] : cases) {
        SCOPED_TRACE(format);
        AnsiString narrow;
        // The returned count must equal the length of the copied text; the extra arguments 1 and 2
        // are there for the conversions to consume, if any are taken.
        EXPECT_EQ(static_cast<int>(want.size()), narrow.printf(format.c_str(), 1, 2));
        EXPECT_EQ(want, narrow);
        // Widening by copying each byte into a wchar_t holds here only because every format in the
        // table is ASCII.
        const std::wstring wideFormat(format.begin(), format.end());
        WideString wide;
        wide.printf(wideFormat.c_str(), 1, 2);
        EXPECT_EQ(std::wstring(want.begin(), want.end()), wide);
    }
    // A null format returns 0 and empties the string, dropping the earlier "x".
    AnsiString nullFormat("x");
    EXPECT_EQ(0, nullFormat.printf(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(nullFormat.empty());
    // A non-ASCII conversion character in a wide format is copied too.
    EXPECT_EQ(L"%\u4E2D", WideString().sprintf(L"%\u4E2D"));
}

// Lengths just below, at and above 500, plus one of 70000, each checked through plain text, both
// conversion directions, padding and precision.
TEST_F(StringFormatTest, LongOutputGrows) {
    for (std::size_t n : {499u, 500u, 501u, 70000u}) {
        SCOPED_TRACE(n);
        const std::string text(n, 'x');
        const std::wstring wtext(n, L'y');
        AnsiString a;
        EXPECT_EQ(static_cast<int>(n + 2), a.printf("<%s>", text.c_str()));
        EXPECT_EQ("<" + text + ">", a);
        WideString w;
        EXPECT_EQ(static_cast<int>(n + 1), w.printf(L"%s!", wtext.c_str()));
        EXPECT_EQ(wtext + L"!", w);
        EXPECT_EQ(std::wstring(n, L'x'), WideString().sprintf(L"%S", text.c_str()));
        EXPECT_EQ(std::string(n, 'y'), AnsiString().sprintf("%S", wtext.c_str()));
        // A width of n around the one-digit 7 gives n - 1 padding characters, spaces here and
        // zeros on the next line.
        EXPECT_EQ(std::string(n - 1, ' ') + "7", AnsiString().sprintf("%*d", static_cast<int>(n), 7));
        EXPECT_EQ(std::wstring(n - 1, L'0') + L"7", WideString().sprintf(L"%0*d", static_cast<int>(n), 7));
        // 1234567.0 with n decimals has seven integer digits, a point and n digits, so n + 8
        // characters.
        EXPECT_EQ(n + 8, AnsiString().sprintf("%.*f", static_cast<int>(n), 1234567.0).size());
    }
}

// The format and the arguments may point into the string being formatted.
TEST_F(StringFormatTest, ReplaceAppendAndAliasing) {
    // Here both arguments point into s itself; the result "abc-abc" has length 7.
    AnsiString s("abc");
    EXPECT_EQ(7, s.printf("%s-%s", s.c_str(), s.c_str()));
    EXPECT_EQ("abc-abc", s);
    s = "x%%y";
    // s is both target and format: "x%%y" formats to "x%y".
    s.printf(s.c_str());
    EXPECT_EQ("x%y", s);

    s = "ab";
    // cat_printf appends and returns the full length afterwards, not the number added: "ab" plus
    // "123" gives 5.
    EXPECT_EQ(5, s.cat_printf("%d", 123));
    EXPECT_EQ("ab123", s);
    // Appending s to itself doubles it to ten characters; the next append of "-42" brings it to
    // 13.
    EXPECT_EQ(10, s.cat_printf("%s", s.c_str()));
    EXPECT_EQ("ab123ab123", s);
    EXPECT_EQ(13, CatVprintf(s, "%c%I64u", '-', 42ULL));
    EXPECT_EQ("ab123ab123-42", s);

    // The wide form of the same aliasing: w's old text "q" is an argument of the call that
    // replaces it.
    WideString w(L"q");
    w.sprintf(L"%s%s", w.c_str(), L"r");
    EXPECT_EQ(L"qr", w);

    // A NUL character is kept in the result.
    EXPECT_EQ(std::string("a\0b", 3), AnsiString().sprintf("a%cb", '\0'));
}

// Decimal text is grouped in threes from the right with commas, the sign ahead: -1234567 gives
// "-1,234,567". The extreme values check that the most negative numbers keep their full magnitude.
// IntToHexStr gives upper-case digits with no leading zeros, and -1 as an int fills 32 bits,
// "FFFFFFFF". ByteToHexStr writes two digits for every byte, leading zero included. Results built
// on AnsiString("old") show that the call replaces the earlier content.
TEST_F(StringFormatTest, IntegerText) {
    const std::vector<NarrowCase> cases = {
        {"0", AnsiString().IntToFormatStr(0), "0"},
        {"123", AnsiString().IntToFormatStr(123), "123"},
        {"-123", AnsiString().IntToFormatStr(-123), "-123"},
        {"-1234", AnsiString().IntToFormatStr(-1234), "-1,234"},
        {"100000", AnsiString().IntToFormatStr(100000), "100,000"},
        {"-1234567", AnsiString().IntToFormatStr(-1234567), "-1,234,567"},
        {"INT_MIN", AnsiString().IntToFormatStr(INT_MIN), "-2,147,483,648"},
        {"UINT_MAX", AnsiString().IntToFormatStr(UINT_MAX), "4,294,967,295"},
        {"LLONG_MIN", AnsiString().IntToFormatStr(LLONG_MIN), "-9,223,372,036,854,775,808"},
        {"ULLONG_MAX", AnsiString().IntToFormatStr(ULLONG_MAX), "18,446,744,073,709,551,615"},
        {"hex 0", AnsiString("old").IntToHexStr(0), "0"},
        {"hex 255", AnsiString().IntToHexStr(255), "FF"},
        {"hex -1", AnsiString().IntToHexStr(-1), "FFFFFFFF"},
        {"hex 0x80000000", AnsiString().IntToHexStr(0x80000000u), "80000000"},
        {"bytes hex", AnsiString("old").ByteToHexStr("\x00\x7F\x80\xFF", 4), "007F80FF"},
        {"bytes hex none", AnsiString("old").ByteToHexStr("ab", 0), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.want, c.got);
    }

    // The 64-bit overloads: -1 fills sixteen hex digits, and the leading zero nibbles of
    // 0x00F0000000000001 are dropped.
    long long zero = 0;
    long long minusOne = -1;
    unsigned long long big = 0x00F0000000000001ULL;
    EXPECT_EQ("", AnsiString("old").IntToHexStr(zero));
    EXPECT_EQ("FFFFFFFFFFFFFFFF", AnsiString().IntToHexStr(minusOne));
    EXPECT_EQ("F0000000000001", AnsiString().IntToHexStr(big));
    // The argument passed to IntToHexStr keeps its value.
    EXPECT_EQ(-1, minusOne);

    // Each byte is written as eight bits, most significant first: 0xA5 gives 10100101 and 0x01
    // gives 00000001.
    char bytes[] = {'\xA5', '\x01'};
    EXPECT_EQ("1010010100000001", AnsiString("old").ByteToBinStr(bytes, 2));
    EXPECT_EQ('\0', bytes[0]);
    EXPECT_EQ('\0', bytes[1]);
}

} // namespace
