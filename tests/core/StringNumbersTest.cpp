// ToInt, ToUINT, ToInt64 and ToDouble of AnsiString and WideString.
#include "lfc/core/AnsiString.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

struct IntegerCase {
    std::string text;
    int asInt;
    unsigned int asUInt;
    long long asInt64;
};

std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// Every row is checked on both classes: wide text follows the same rules.
TEST(StringNumbersTest, Integers) {
    const std::vector<IntegerCase> cases = {
        {"0x1F", 31, 31, 31},
        {"0X1f", 31, 31, 31},
        {"0x1G", 16, 16, 16}, // G counts as a 0 digit
        {"0x-1", 1, 1, 1},
        {"0x", 0, 0, 0},
        {" 0x1F", 0, 0, 0}, // not hexadecimal: the decimal parser stops at x
        {"0xFFFFFFFFFFFFFFFFFF", -1, UINT_MAX, -1},
        {"0x123456789ABCDEF01", static_cast<int>(0xABCDEF01u), 0xABCDEF01u, 0x23456789ABCDEF01LL},
        {"1.5E+2", 150, 150, 150},
        {"-2.5E+1", -25, static_cast<unsigned int>(-25), -25},
        {"1.5E-1", 0, 0, 0},
        {"5E+0", 5, 5, 5},
        {"4E+9", INT_MAX, 4000000000u, 4000000000LL},
        {"1E+99999", INT_MAX, UINT_MAX, LLONG_MAX},
        {"-1E+99999", INT_MIN, 0, LLONG_MIN},
        {"0E+99999", 0, 0, 0}, // 0 times infinity is not a number
        {"E+", 0, 0, 0},
        {"E-", 0, 0, 0},
        {"1E-2E+3", 10, 10, 10}, // 0.01 x 10^3
        {"1e+5", 1, 1, 1},       // lower-case e is not a marker
        {"12abc", 12, 12, 12},
        {"abc", 0, 0, 0},
        {"", 0, 0, 0},
        {"-", 0, 0, 0},
        {"+", 0, 0, 0},
        {"+7", 7, 7, 7},
        {"  -12", -12, static_cast<unsigned int>(-12), -12},
        {"\t\n 42 ", 42, 42, 42},
        {"- 1", 0, 0, 0},
        {std::string("12\0"
                     "34",
                     5),
         12, 12, 12},
        {"99999999999", INT_MAX, 1215752191u, 99999999999LL},
        {"-99999999999", INT_MIN, 3079215105u, -99999999999LL},
        {"99999999999999999999", INT_MAX, UINT_MAX, LLONG_MAX},
        {"-99999999999999999999", INT_MIN, 0, LLONG_MIN},
        {"12%", 12, 12, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        const AnsiString a(c.text.data(), static_cast<unsigned int>(c.text.size()));
        EXPECT_EQ(c.asInt, a.ToInt());
        EXPECT_EQ(c.asUInt, a.ToUINT());
        EXPECT_EQ(c.asInt64, a.ToInt64());
        const WideString w(Widen(c.text));
        EXPECT_EQ(c.asInt, w.ToInt());
        EXPECT_EQ(c.asUInt, w.ToUINT());
        EXPECT_EQ(c.asInt64, w.ToInt64());
    }
}

TEST(StringNumbersTest, Doubles) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<std::string, double>> cases = {
        {"50%", 0.5},      {"12.5%", 0.125},  {"%", 0.0},          {"1.5E+2", 150.0},
        {"1.5E-2", 0.015}, {"1E+99999", inf}, {"-1E+99999", -inf}, {"1E-99999", 0.0},
        {"E+", 0.0},       {"2E+1E+1", 2e10}, {"1e3", 1000.0},     {"  -3.25x", -3.25},
        {"abc", 0.0},      {"", 0.0},         {"-", 0.0},          {"1e999", inf},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE("\"" + text + "\"");
        EXPECT_DOUBLE_EQ(want, AnsiString(text).ToDouble());
        EXPECT_DOUBLE_EQ(want, WideString(Widen(text)).ToDouble());
    }
    EXPECT_TRUE(std::isnan(AnsiString("0E+99999").ToDouble()));
}

// Only 7-bit characters count in wide text; nothing is read through a code page.
TEST(StringNumbersTest, WideTextOutsideAscii) {
    struct Case {
        std::wstring text;
        int asInt;
        double asDouble;
    };
    const std::vector<Case> cases = {
        {L"12\u4E2D3", 12, 12.0},
        {L"\uFF11\uFF12", 0, 0.0},                                // full-width digits are not digits
        {std::wstring(1, static_cast<wchar_t>(0x10031)), 0, 0.0}, // '1' plus 0x10000
        {L"0x1\u4E2D", 16, 1.0},                                  // a 0 digit for ToInt; ToDouble stops
        {L"1.5\u00A0E+2", 150, 150.0},                            // the marker still splits the text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.text.size() << " characters, first U+" << std::hex
                                          << static_cast<unsigned>(c.text[0]));
        EXPECT_EQ(c.asInt, WideString(c.text).ToInt());
        EXPECT_DOUBLE_EQ(c.asDouble, WideString(c.text).ToDouble());
    }
}

// Exponent markers nest: a long chain must be evaluated without one stack frame per marker.
TEST(StringNumbersTest, LongMarkerChains) {
    const std::size_t repeats = 100000;
    std::string plus;
    std::string minus;
    std::string mixed; // 1E-1E+1E-...1: every level is 0.1 x 10^1
    for (std::size_t i = 0; i < repeats; ++i) {
        plus += "E+";
        minus += "E-";
        mixed += i % 2 == 0 ? "1E-" : "1E+";
    }
    plus += "1";
    minus += "1";
    mixed += "1";
    EXPECT_EQ(0, AnsiString(plus).ToInt());
    EXPECT_EQ(0.0, WideString(Widen(plus)).ToDouble());
    EXPECT_EQ(0, WideString(Widen(minus)).ToInt64());
    EXPECT_EQ(0.0, AnsiString(minus).ToDouble());
    EXPECT_EQ(1u, AnsiString(mixed).ToUINT());
    EXPECT_DOUBLE_EQ(1.0, WideString(Widen(mixed)).ToDouble());
}

} // namespace
