// LVariant values: the tag each constructor gives, the tests, the text and the conversions out.
#include "lfc/variant/LVariant.h"

#include "support/CodePageTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using lfc::test::AnsiCodePageTest;

// Gives the UTF-8 bytes of a wide string, so DatesOut compares date texts as std::string.
std::string Utf8(const WideString& w) {
    return w.ToUtf8();
}

// Builds a decimal variant whose value is the 96-bit magnitude hi32 * 2^64 + lo64 divided by
// 10^scale, negated when asked: Decimal(2, true, 0, 12345) is -123.45 and Decimal(0, false, 1, 0)
// is 2^64, 18446744073709551616.
LVariant Decimal(std::uint8_t scale, bool negative, std::uint32_t hi32, std::uint64_t lo64) {
    LDecimal d;
    d.scale = scale;
    d.sign = negative ? 0x80 : 0;
    d.hi32 = hi32;
    d.lo64 = lo64;
    return LVariant(d);
}

// The fixture comes from AnsiCodePageTest, whose SetAnsiCodePage lets
// CharacterValuesPrintAsTheCharacter change how 8-bit text is decoded.
class VariantTest : public AnsiCodePageTest {};

// Each row pairs a value with the tag Type() must report: long and unsigned long share the 64-bit
// tags of long long, a null char pointer still makes a string, and only the default variant is
// empty.
TEST_F(VariantTest, ConstructorsGiveTheirTags) {
    LVariant null;
    null.SetNull();
    LVariant error;
    error.SetErrorCode(7);
    struct Case {
        const char* name;
        LVariant value;
        unsigned short type;
        bool empty;
    } cases[] = {
        {"default", LVariant(), lvtEmpty, true},
        {"null", null, lvtNull, false},
        {"error", error, lvtError, false},
        {"bool", LVariant(true), lvtBool, false},
        {"unsigned char", LVariant(static_cast<unsigned char>(1)), lvtByte, false},
        {"short", LVariant(static_cast<short>(1)), lvtShort, false},
        {"unsigned short", LVariant(static_cast<unsigned short>(1)), lvtWord, false},
        {"int", LVariant(1), lvtLong, false},
        {"unsigned int", LVariant(1u), lvtDWord, false},
        {"long", LVariant(1L), lvtInt64, false},
        {"unsigned long", LVariant(1UL), lvtUInt64, false},
        {"int64_t", LVariant(std::int64_t{1}), lvtInt64, false},
        {"long long", LVariant(1LL), lvtInt64, false},
        {"unsigned long long", LVariant(1ULL), lvtUInt64, false},
        {"float", LVariant(1.0f), lvtFloat, false},
        {"double", LVariant(1.0), lvtDouble, false},
        {"char pointer", LVariant("a"), lvtString, false},
        {"null char pointer", LVariant(static_cast<const char*>(nullptr)), lvtString, false},
        {"wchar_t pointer", LVariant(L"a"), lvtString, false},
        {"AnsiString", LVariant(AnsiString("a")), lvtString, false},
        {"WideString", LVariant(WideString(L"a")), lvtString, false},
        {"date", LVariant(LDateTime(2.0)), lvtDate, false},
        {"decimal", Decimal(0, false, 0, 1), lvtDecimal, false},
        {"currency", LVariant(LCurrency{1}), lvtCurrency, false},
        {"bytes", LVariant(LVector<std::uint8_t>{1, 2}), lvtByteArray, false},
        {"rect", LVariant(LRect()), lvtRect, false},
        {"point", LVariant(LPoint()), lvtPoint, false},
        {"size", LVariant(LSize()), lvtSize, false},
        {"image uid", LVariant(LImageUID()), lvtImageUID, false},
        {"3-D point", LVariant(L3DPoint()), lvt3DPoint, false},
        {"line", LVariant(L2DLine()), lvt2DLine, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.Type(), c.type);
        EXPECT_EQ(c.value.IsEmpty(), c.empty);
        // IsNull holds only for the null tag and IsArray only for the byte array.
        EXPECT_EQ(c.value.IsNull(), c.type == lvtNull);
        EXPECT_EQ(c.value.IsArray(), c.type == lvtByteArray);
        // An extended value keeps no plain value.
        EXPECT_EQ(c.value.VarType(), c.type >= lvtRect ? static_cast<unsigned short>(lvtEmpty) : c.type);
    }
}

// Assigning a value of another kind drops the old one entirely: after v = 5 the point reads (0,
// 0), after the image uid the integer reads 0, and after the string the image uid is empty.
TEST_F(VariantTest, AssignmentReplacesTheWholeValue) {
    LVariant v = LPoint(3, 4);
    v = 5;
    EXPECT_EQ(v.Type(), lvtLong);
    EXPECT_EQ(static_cast<LPoint>(v), LPoint(0, 0));
    v = LImageUID("a", "b", "c");
    EXPECT_EQ(v.Type(), lvtImageUID);
    EXPECT_EQ(static_cast<int>(v), 0);
    v = L"text";
    EXPECT_EQ(v.Type(), lvtString);
    EXPECT_TRUE(v.ImageUID().IsEmpty());
    v.Clear();
    EXPECT_TRUE(v.IsEmpty());

    const LVariant original(LRect(1, 2, 3, 4));
    // The pointer constructor takes the pointed-to variant, extended payload included; a null
    // pointer gives an empty variant.
    LVariant copy(&original);
    EXPECT_EQ(copy.Type(), lvtRect);
    EXPECT_EQ(static_cast<LRect>(copy), LRect(1, 2, 3, 4));
    // A rectangle read as a point or size gives its first two values.
    EXPECT_EQ(static_cast<LPoint>(copy), LPoint(1, 2));
    EXPECT_EQ(static_cast<LSize>(copy), LSize(1, 2));
    EXPECT_TRUE(LVariant(static_cast<const LVariant*>(nullptr)).IsEmpty());
}

// True prints as -1; a currency holds ten-thousandths and prints four places (125000 is 12.5000,
// -1 is -0.0001); a decimal drops trailing zeros and the sign of zero (12300 at scale 2 is 123);
// doubles print in the %g style; byte arrays, extended, empty and null values give empty text.
TEST_F(VariantTest, TextOfEachType) {
    LVariant error;
    // The error text is "Error Code:" followed by the code as a signed number.
    error.SetErrorCode(-2147467259);
    LVariant null;
    null.SetNull();
    struct Case {
        const char* name;
        LVariant value;
        const wchar_t* text;
    } cases[] = {
        {"empty", LVariant(), L""},
        {"null", null, L""},
        {"short", LVariant(static_cast<short>(-32768)), L"-32768"},
        {"long", LVariant(-2147483647 - 1), L"-2147483648"},
        {"float", LVariant(0.1f), L"0.1"},
        {"double", LVariant(1e20), L"1e+20"},
        {"double fraction", LVariant(2.5), L"2.5"},
        {"currency", LVariant(LCurrency{125000}), L"12.5000"},
        {"negative currency", LVariant(LCurrency{-1}), L"-0.0001"},
        {"date", LVariant(LDateTime(2026u, 12, 4u, 6u, 30u, 0u)), L"2026-12-04 06:30:00"},
        {"string", LVariant(L"a b "), L"a b "},
        {"error", error, L"Error Code:-2147467259"},
        {"true", LVariant(true), L"-1"},
        {"false", LVariant(false), L"0"},
        {"decimal with fraction", Decimal(2, true, 0, 12345), L"-123.45"},
        {"decimal without fraction", Decimal(2, false, 0, 12300), L"123"},
        {"decimal 96-bit integer", Decimal(0, false, 1, 0), L"18446744073709551616"},
        {"decimal negative zero", Decimal(3, true, 0, 0), L"0"},
        {"unsigned char", LVariant(static_cast<unsigned char>(200)), L"200"},
        {"word", LVariant(static_cast<unsigned short>(65535)), L"65535"},
        {"dword", LVariant(4294967295u), L"4294967295"},
        {"int64", LVariant(std::numeric_limits<long long>::min()), L"-9223372036854775808"},
        {"uint64", LVariant(std::numeric_limits<unsigned long long>::max()), L"18446744073709551615"},
        {"bytes", LVariant(LVector<std::uint8_t>{65, 66}), L""},
        {"extended", LVariant(LPoint(3, 4)), L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.ToWideString(), WideString(c.text));
        const WideString wide = c.value; // the conversion operators give the same texts
        // The narrow text must equal the wide text converted to AnsiString under the current code
        // page.
        const AnsiString narrow = c.value;
        EXPECT_EQ(wide, WideString(c.text));
        EXPECT_EQ(narrow, AnsiString(WideString(c.text)));
    }
}

TEST_F(VariantTest, CharacterValuesPrintAsTheCharacter) {
    // Only the stream and text readers build a signed 8-bit value.
    LVector<LVariant> list;
    // CHAR=65 gives code 65, 'A'; -28 is kept as a signed char, the byte 256 - 28 = 228, E4 in
    // hex.
    LVariant::StringToVrArray(L"CHAR=65;CHAR=0;CHAR=-28;", list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Type(), lvtChar);
    EXPECT_EQ(list[0].ToWideString(), WideString(L"A"));
    // A character with code 0 prints as empty text, not as a NUL.
    EXPECT_EQ(list[1].ToWideString(), WideString(L""));
    EXPECT_EQ(static_cast<char>(list[2]), static_cast<char>(-28));
    // Byte E4 is no character in UTF-8; in code page 1252 it is a-umlaut. The 8-bit text is the byte.
    EXPECT_EQ(list[2].ToWideString(), WideString(L"\uFFFD"));
    EXPECT_EQ(list[2].ToAnsiString(), AnsiString("\xE4"));
    // ASSERT stops the test if the switch fails, since the next check needs code page 1252; the
    // stored byte is unchanged, only its decoding differs.
    ASSERT_TRUE(SetAnsiCodePage(1252));
    EXPECT_EQ(list[2].ToWideString(), WideString(L"\u00E4"));
}

// Integer conversions round to nearest with halves to even (2.5 to 2, 3.5 to 4, -2.5 to -2,
// currency 12.5 to 12, decimal -7.5 to -8) and give 0 when the result does not fit, so 3e9 is 0 as
// int but exact as int64, and NaN is 0 for both yet true as bool.
TEST_F(VariantTest, NumbersOut) {
    struct Case {
        const char* name;
        LVariant value;
        int asInt;
        long long asInt64;
        double asDouble;
        bool asBool;
    } cases[] = {
        {"empty", LVariant(), 0, 0, 0.0, false},
        {"int", LVariant(-5), -5, -5, -5.0, true},
        {"true", LVariant(true), -1, -1, -1.0, true},
        {"half rounds to even", LVariant(2.5), 2, 2, 2.5, true},
        {"odd half rounds up", LVariant(3.5), 4, 4, 3.5, true},
        {"negative half", LVariant(-2.5), -2, -2, -2.5, true},
        {"beyond int", LVariant(3e9), 0, 3000000000LL, 3e9, true},
        {"uint64 beyond int64", LVariant(18446744073709551615ULL), 0, 0, 18446744073709551615.0, true},
        {"NaN", LVariant(std::nan("")), 0, 0, std::nan(""), true},
        {"currency", LVariant(LCurrency{125000}), 12, 12, 12.5, true},
        {"decimal", Decimal(1, true, 0, 75), -8, -8, -7.5, true},
        {"date", LVariant(LDateTime(1.75)), 2, 2, 1.75, true},
        {"integer text", LVariant(L" 9007199254740993 "), 0, 9007199254740993LL, 9007199254740992.0, true},
        {"decimal text", LVariant(L"12.5"), 12, 12, 12.5, true},
        {"word text", LVariant(L"abc"), 0, 0, 0.0, false},
        {"true text", LVariant(L"TRUE"), 0, 0, 0.0, true},
        {"false text", LVariant(L" false"), 0, 0, 0.0, false},
        {"point", LVariant(LPoint(1, 2)), 0, 0, 0.0, false},
        {"bytes", LVariant(LVector<std::uint8_t>{1}), 0, 0, 0.0, false},
    };
    // Text is trimmed and read as a number: " 9007199254740993 " is exact as int64, beyond int so
    // 0 there, and as a double becomes 9007199254740992 since 2^53 + 1 has no double. TRUE and
    // false, in any case, set the bool; abc reads 0 and false.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int>(c.value), c.asInt);
        EXPECT_EQ(c.value.ToInt64(), c.asInt64);
        const double d = c.value;
        // NaN never equals itself, so a NaN expectation is checked with isnan.
        if (std::isnan(c.asDouble)) {
            EXPECT_TRUE(std::isnan(d));
        } else {
            EXPECT_EQ(d, c.asDouble);
        }
        EXPECT_EQ(c.value.ToBool(), c.asBool);
        EXPECT_EQ(static_cast<bool>(c.value), c.asBool);
    }
    // Narrow targets: a value that does not fit gives 0.
    EXPECT_EQ(static_cast<short>(LVariant(70000)), 0);
    EXPECT_EQ(static_cast<short>(LVariant(-32768)), -32768);
    EXPECT_EQ(static_cast<unsigned short>(LVariant(-1)), 0);
    EXPECT_EQ(static_cast<unsigned char>(LVariant(255)), 255);
    EXPECT_EQ(static_cast<unsigned char>(LVariant(256)), 0);
    EXPECT_EQ(static_cast<char>(LVariant(-129)), 0);
    // 4294967295.4 rounds to 4294967295, which fits; 4294967295.5 rounds half to even to
    // 4294967296, one past the range, so it gives 0.
    EXPECT_EQ(static_cast<unsigned int>(LVariant(4294967295.4)), 4294967295u);
    EXPECT_EQ(static_cast<unsigned int>(LVariant(4294967295.5)), 0u);
    // -9.223372036854775808e18 is -2^63, which the test expects to be the least long; +2^63
    // exceeds the greatest and gives 0.
    EXPECT_EQ(static_cast<long>(LVariant(-9.223372036854775808e18)), std::numeric_limits<long>::min());
    EXPECT_EQ(static_cast<long>(LVariant(9.223372036854775808e18)), 0);
    EXPECT_EQ(static_cast<unsigned long>(LVariant(18446744073709551615ULL)), 18446744073709551615UL);
    // A finite double beyond float range gives 0, but infinity, checked below, stays infinite.
    EXPECT_EQ(static_cast<float>(LVariant(1e300)), 0.0f);
    EXPECT_EQ(static_cast<float>(LVariant(0.1f)), 0.1f);
    EXPECT_TRUE(std::isinf(static_cast<float>(LVariant(std::numeric_limits<double>::infinity()))));
}

// Numbers count days from 1899-12-30, so 2 is 1900-01-01 and empty, as day 0, is 1899-12-30; text
// reads in the long or compact YYYYMMDD form; 3e6 days lies past year 9999, and that, NaN and null
// give an invalid date printing Invalid DateTime.
TEST_F(VariantTest, DatesOut) {
    LVariant null;
    null.SetNull();
    struct Case {
        const char* name;
        LVariant value;
        const wchar_t* text;
        bool valid;
    } cases[] = {
        {"date", LVariant(LDateTime(2026u, 12, 4u, 6u, 30u, 0u)), L"2026-12-04 06:30:00", true},
        {"text", LVariant(L"2026-12-04 06:30:00"), L"2026-12-04 06:30:00", true},
        {"compact text", LVariant(L"20261204"), L"2026-12-04 00:00:00", true},
        {"days", LVariant(2), L"1900-01-01 00:00:00", true},
        {"empty", LVariant(), L"1899-12-30 00:00:00", true},
        {"beyond year 9999", LVariant(3e6), L"Invalid DateTime", false},
        {"NaN", LVariant(std::nan("")), L"Invalid DateTime", false},
        {"null", null, L"Invalid DateTime", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LDateTime date = c.value;
        EXPECT_EQ(Utf8(WideString(date)), Utf8(WideString(c.text)));
        EXPECT_EQ(date.IsValid(), c.valid);
    }
}

// Converting to void* gives the address of the stored data: a string's wide characters ended by
// NUL, an integer's 32 bits, a point as two int32 with y second, a line as an L2DLine, and nullptr
// for an empty variant.
TEST_F(VariantTest, AddressOfTheValue) {
    const LVariant text(L"abc");
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(static_cast<void*>(text))), L"abc");
    const LVariant number(0x12345678);
    EXPECT_EQ(*static_cast<const std::int32_t*>(static_cast<void*>(number)), 0x12345678);
    const LVariant point(LPoint(3, 4));
    EXPECT_EQ(static_cast<const std::int32_t*>(static_cast<void*>(point))[1], 4);
    const LVariant line(L2DLine(1, 2, 3, 4));
    EXPECT_EQ(*static_cast<const L2DLine*>(static_cast<void*>(line)), L2DLine(1, 2, 3, 4));
    EXPECT_EQ(static_cast<void*>(LVariant()), nullptr);
}

} // namespace
