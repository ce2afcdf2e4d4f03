// LVariant: the conversions out to numbers, booleans, text and dates.
#include "lfc/variant/LVariant.h"

#include "lfc/core/CodePage.h"
#include "variant/VariantAccess.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

using lfc::detail::BitsDouble;
using lfc::detail::BitsFloat;
using lfc::detail::Print;
using lfc::detail::Reading;
using lfc::detail::TextChars;
using lfc::detail::TypeOf;
using lfc::detail::VariantAccess;
using lfc::detail::VariantType;

namespace lfc::detail {

// Values beyond the float range become an infinity of their sign instead of an out-of-range
// conversion; for example 1e39 gives +infinity and -1e39 gives -infinity.
float ToFloatSaturating(double d) {
    if (d > static_cast<double>(FLT_MAX)) {
        return std::numeric_limits<float>::infinity();
    }
    if (d < -static_cast<double>(FLT_MAX)) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(d); // NaN and the float range convert as they are
}

} // namespace lfc::detail

namespace {

// ---- decimals ----

// The 96-bit magnitude of a decimal as three 32-bit limbs, most significant first.
struct Magnitude {
    // limb[0] holds hi32; limb[1] and limb[2] hold the upper and lower halves of lo64.
    std::uint32_t limb[3];
};

Magnitude MagnitudeOf(const LDecimal& d) {
    return {{d.hi32, static_cast<std::uint32_t>(d.lo64 >> 32), static_cast<std::uint32_t>(d.lo64)}};
}

bool IsZero(const Magnitude& m) {
    return m.limb[0] == 0 && m.limb[1] == 0 && m.limb[2] == 0;
}

// Divides in place; returns the remainder.
std::uint32_t DivideBy(Magnitude& m, std::uint32_t divisor) {
    // Long division from the most significant limb down. rest is always below divisor, so (rest <<
    // 32) | limb fits in 64 bits and each quotient fits in 32.
    std::uint64_t rest = 0;
    for (std::uint32_t& limb : m.limb) {
        const std::uint64_t current = (rest << 32) | limb;
        limb = static_cast<std::uint32_t>(current / divisor);
        rest = current % divisor;
    }
    return static_cast<std::uint32_t>(rest);
}

bool IsNegative(const LDecimal& d) {
    // Only the top bit of sign counts; its other bits are ignored.
    return (d.sign & 0x80) != 0;
}

long double DecimalValue(const LDecimal& d) {
    // The constant is 2^64, so this is hi32 * 2^64 + lo64. Dividing by 10^scale gives the value;
    // for example lo64 = 12345 with scale 2 gives 123.45. Very large magnitudes may be rounded by
    // long double.
    long double v =
        static_cast<long double>(d.hi32) * 18446744073709551616.0L + static_cast<long double>(d.lo64);
    v /= std::pow(10.0L, static_cast<long double>(d.scale));
    return IsNegative(d) ? -v : v;
}

// The decimal digits of the integer when the value has no fraction, else "%g" of it.
std::string DecimalText(const LDecimal& d) {
    Magnitude whole = MagnitudeOf(d);
    bool fraction = false;
    // Strips the scale digits one at a time and stops at the first nonzero remainder. For example,
    // 1500 at scale 2 leaves 15 with no fraction and prints "15". 1505 at scale 2 has remainder 5
    // on the first step and prints "%g" of 15.05.
    for (int i = 0; i < d.scale && !fraction; ++i) {
        fraction = DivideBy(whole, 10) != 0;
    }
    if (fraction) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(DecimalValue(d)));
        return buffer;
    }
    // Zero prints as "0" with no minus sign, even when the sign bit is set.
    if (IsZero(whole)) {
        return "0";
    }
    std::string digits;
    // Each division yields the lowest remaining digit, so digits are inserted at the front.
    while (!IsZero(whole)) {
        digits.insert(digits.begin(), static_cast<char>('0' + DivideBy(whole, 10)));
    }
    return IsNegative(d) ? "-" + digits : digits;
}

// ---- numbers out ----

// A plain value seen as a number.
struct Number {
    // kind says which of s, u or r holds the value; kNone means the value has no numeric reading.
    enum Kind { kNone, kSigned, kUnsigned, kReal } kind = kNone;
    std::int64_t s = 0;
    std::uint64_t u = 0;
    long double r = 0;

    static Number Signed(std::int64_t v) {
        Number n;
        n.kind = kSigned;
        n.s = v;
        return n;
    }
    static Number Unsigned(std::uint64_t v) {
        Number n;
        n.kind = kUnsigned;
        n.u = v;
        return n;
    }
    static Number Real(long double v) {
        Number n;
        n.kind = kReal;
        n.r = v;
        return n;
    }
};

// An empty tail is not digits, so "" and a lone "-" or "+" do not count as integers.
bool IsDigits(const std::wstring& t, std::size_t from) {
    if (from >= t.size()) {
        return false;
    }
    for (std::size_t i = from; i < t.size(); ++i) {
        if (t[i] < L'0' || t[i] > L'9') {
            return false;
        }
    }
    return true;
}

// Text as a number: an integer in full precision when the whole text (blanks around it aside) is
// one, otherwise ToDouble's reading.
Number TextNumber(std::wstring_view text) {
    std::wstring t(text);
    const std::size_t first = t.find_first_not_of(L" \t\r\n");
    const std::size_t last = t.find_last_not_of(L" \t\r\n");
    // The text is trimmed only to test for a plain integer; the fallback reads the untrimmed
    // original.
    t = first == std::wstring::npos ? std::wstring() : t.substr(first, last - first + 1);
    const bool negative = !t.empty() && t[0] == L'-';
    const std::size_t digitsFrom = !t.empty() && (t[0] == L'-' || t[0] == L'+') ? 1 : 0;
    // strtoll and strtoull set errno on overflow, and an overflowing integer then falls through to
    // the double reading. For example, "18446744073709551615" is Unsigned, while
    // "18446744073709551616" becomes Real.
    if (IsDigits(t, digitsFrom)) {
        const std::string narrow(t.begin(), t.end()); // digits and a sign only
        errno = 0;
        if (negative) {
            const long long v = std::strtoll(narrow.c_str(), nullptr, 10);
            if (errno == 0) {
                return Number::Signed(v);
            }
        } else {
            const unsigned long long v = std::strtoull(narrow.c_str(), nullptr, 10);
            if (errno == 0) {
                return Number::Unsigned(v);
            }
        }
    }
    return Number::Real(WideString(std::wstring(text)).ToDouble());
}

// The low bits of raw, sign-extended.
std::int64_t SignExtend(std::uint64_t raw, unsigned bits) {
    // For bits from 1 to 64. For example, raw 0xFF with bits 8 shifts left by 56, then the
    // arithmetic right shift gives -1.
    const unsigned shift = 64 - bits;
    return static_cast<std::int64_t>(raw << shift) >> shift;
}

std::uint64_t LowBits(std::uint64_t raw, unsigned bits) {
    // The bits >= 64 test avoids a shift by 64.
    return bits >= 64 ? raw : raw & ((std::uint64_t{1} << bits) - 1);
}

Number NumberOf(const LVariant& v) {
    const VariantType& type = TypeOf(v.Type());
    // The type table's reading decides the form. kZero reads as signed 0, and kNone gives a Number
    // of kind kNone.
    switch (type.reading) {
    case Reading::kZero:
        return Number::Signed(0);
    case Reading::kNone:
        return Number();
    case Reading::kSigned:
        return Number::Signed(SignExtend(VariantAccess::Bits(v), type.bits));
    case Reading::kUnsigned:
        return Number::Unsigned(LowBits(VariantAccess::Bits(v), type.bits));
    case Reading::kReal:
        return Number::Real(type.bits == 32 ? BitsFloat(VariantAccess::Bits(v))
                                            : BitsDouble(VariantAccess::Bits(v)));
    case Reading::kCurrency:
        // Currency is a signed 64-bit count of ten-thousandths; for example 12345 is 1.2345.
        return Number::Real(static_cast<long double>(static_cast<std::int64_t>(VariantAccess::Bits(v))) /
                            10000.0L);
    case Reading::kDecimal:
        return Number::Real(DecimalValue(v.Decimal()));
    case Reading::kText:
        return TextNumber(TextChars(v).View());
    }
    return Number();
}

// Nearest integer, halves to even; false for NaN and infinities.
bool RoundHalfEven(long double x, long double& out) {
    if (!std::isfinite(x)) {
        return false;
    }
    long double whole = std::floor(x);
    const long double part = x - whole;
    // Exact halves go to the even neighbour. For 2.5, floor is 2 (even), so the result stays 2.
    // For 3.5 it becomes 4. For -2.5, floor is -3 and fmod gives -1, so the result is -2.
    if (part > 0.5L || (part == 0.5L && std::fmod(whole, 2.0L) != 0.0L)) {
        whole += 1.0L;
    }
    out = whole;
    return true;
}

template <typename T>
T ToInteger(const Number& n) {
    using Limits = std::numeric_limits<T>;
    // Out-of-range values give 0 instead of being clamped. For example, Signed(3000000000) to int
    // gives 0, and any negative value to an unsigned type fails the min test and gives 0.
    switch (n.kind) {
    case Number::kSigned:
        if (n.s < static_cast<std::int64_t>(Limits::min()) ||
            (n.s > 0 && static_cast<std::uint64_t>(n.s) > static_cast<std::uint64_t>(Limits::max()))) {
            return 0;
        }
        return static_cast<T>(n.s);
    case Number::kUnsigned:
        if (n.u > static_cast<std::uint64_t>(Limits::max())) {
            return 0;
        }
        return static_cast<T>(n.u);
    case Number::kReal: {
        long double r = 0;
        // The upper bound max + 1 is a power of two, exact in any floating type.
        const long double above = static_cast<long double>(Limits::max() / 2 + 1) * 2.0L;
        if (!RoundHalfEven(n.r, r) || r < static_cast<long double>(Limits::min()) || r >= above) {
            return 0;
        }
        if (Limits::is_signed) {
            // The cast goes through a 64-bit integer of the matching signedness, so the long
            // double is converted only when it lies in range.
            return static_cast<T>(static_cast<std::int64_t>(r));
        }
        return static_cast<T>(static_cast<std::uint64_t>(r));
    }
    case Number::kNone:
        break;
    }
    return 0;
}

long double ToReal(const Number& n) {
    switch (n.kind) {
    case Number::kSigned:
        return static_cast<long double>(n.s);
    case Number::kUnsigned:
        return static_cast<long double>(n.u);
    case Number::kReal:
        return n.r;
    case Number::kNone:
        break;
    }
    // kNone reads as 0.
    return 0;
}

WideString Ascii(const char* text) {
    // Widens byte by byte, which suits only ASCII text such as the printf output here.
    return WideString(std::wstring(text, text + std::strlen(text)));
}

template <typename... Args>
WideString Printf(const char* format, Args... args) {
    // Output longer than 63 characters is cut by snprintf; the formats used here stay well below
    // that.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return Ascii(buffer);
}

// word must be lowercase, and only ASCII capitals in text are folded. Both strings must match in
// full length; for example "TRUE" matches, but "trueish" does not.
bool EqualsNoCase(const std::wstring& text, const wchar_t* word) {
    std::size_t i = 0;
    for (; word[i] != 0; ++i) {
        if (i >= text.size()) {
            return false;
        }
        wchar_t c = text[i];
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
        if (c != word[i]) {
            return false;
        }
    }
    return i == text.size();
}

constexpr double kFirstDay = -657434.0;     // 0100-01-01
constexpr double kDayAfterLast = 2958466.0; // 10000-01-01

} // namespace

// ---- numbers out ----

LVariant::operator char() const {
    // Goes through signed char, so the range is -128 to 127 whatever char's signedness; anything
    // else gives 0.
    return static_cast<char>(ToInteger<signed char>(NumberOf(*this)));
}
LVariant::operator unsigned char() const {
    return ToInteger<unsigned char>(NumberOf(*this));
}
LVariant::operator short() const {
    return ToInteger<short>(NumberOf(*this));
}
LVariant::operator unsigned short() const {
    return ToInteger<unsigned short>(NumberOf(*this));
}
LVariant::operator int() const {
    return ToInteger<int>(NumberOf(*this));
}
LVariant::operator unsigned int() const {
    return ToInteger<unsigned int>(NumberOf(*this));
}
LVariant::operator long() const {
    return ToInteger<long>(NumberOf(*this));
}
LVariant::operator unsigned long() const {
    return ToInteger<unsigned long>(NumberOf(*this));
}
long long LVariant::ToInt64() const {
    return ToInteger<long long>(NumberOf(*this));
}

LVariant::operator double() const {
    // A value with no numeric reading gives 0.0.
    return static_cast<double>(ToReal(NumberOf(*this)));
}

LVariant::operator float() const {
    // A stored float comes back with its bits unchanged. Other values go through double: finite
    // values beyond FLT_MAX give 0, while infinities and NaN pass through the cast.
    if (m_type == lvtFloat) {
        return BitsFloat(VariantAccess::Bits(*this));
    }
    const double d = static_cast<double>(ToReal(NumberOf(*this)));
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) {
        return 0.0f; // does not fit
    }
    return static_cast<float>(d);
}

bool LVariant::ToBool() const {
    // Text equal to "true" or "false", ignoring case and surrounding blanks, decides directly. Any
    // other text falls to its numeric reading, so "2" is true and "0" is false.
    if (TypeOf(m_type).reading == Reading::kText) {
        std::wstring t = TextChars(*this).Take();
        const std::size_t first = t.find_first_not_of(L" \t\r\n");
        const std::size_t last = t.find_last_not_of(L" \t\r\n");
        t = first == std::wstring::npos ? std::wstring() : t.substr(first, last - first + 1);
        if (EqualsNoCase(t, L"true")) {
            return true;
        }
        if (EqualsNoCase(t, L"false")) {
            return false;
        }
    }
    const Number n = NumberOf(*this);
    // A value with no numeric reading is false, and a NaN real compares unequal to 0, so it is
    // true.
    switch (n.kind) {
    case Number::kSigned:
        return n.s != 0;
    case Number::kUnsigned:
        return n.u != 0;
    case Number::kReal:
        return n.r != 0;
    case Number::kNone:
        break;
    }
    return false;
}

// ---- text ----

WideString LVariant::ToWideString() const {
    const std::uint64_t bits = VariantAccess::Bits(*this);
    switch (TypeOf(m_type).print) {
    case Print::kNothing:
        break;
    case Print::kNumber: {
        const Number n = NumberOf(*this);
        // Integers print exactly. Reals print with "%g", which keeps six significant digits; for
        // example 1234567 prints as "1.23457e+06".
        if (n.kind == Number::kSigned) {
            return Printf("%lld", static_cast<long long>(n.s));
        }
        if (n.kind == Number::kUnsigned) {
            return Printf("%llu", static_cast<unsigned long long>(n.u));
        }
        return Printf("%g", static_cast<double>(n.r));
    }
    case Print::kCurrency:
        // Always four decimals; for example bits 12345 prints as "1.2345".
        return Printf("%.4f", static_cast<double>(static_cast<long double>(static_cast<std::int64_t>(bits)) /
                                                  10000.0L));
    case Print::kDate:
        return WideString(LDateTime(BitsDouble(bits)));
    case Print::kText:
        return WideString(TextChars(*this).Take());
    case Print::kError:
        // The low 32 bits are read as a signed code, so 0xFFFFFFFF prints as "Error Code:-1".
        return Printf("Error Code:%d",
                      static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits))));
    case Print::kDecimal:
        return Ascii(DecimalText(Decimal()).c_str());
    case Print::kChar: {
        const char c = static_cast<char>(static_cast<std::uint8_t>(bits));
        // A zero byte gives an empty text; any other byte is decoded through the ANSI code page.
        return c == 0 ? WideString() : WideString(lfc::DecodeCodePage(&c, 1, lfc::kCodePageAnsi));
    }
    }
    return WideString();
}

AnsiString LVariant::ToAnsiString() const {
    // The byte itself is kept, with no round trip through the code page.
    if (m_type == lvtChar) {
        const char c = static_cast<char>(static_cast<std::uint8_t>(VariantAccess::Bits(*this)));
        return c == 0 ? AnsiString() : AnsiString(&c, 1);
    }
    return AnsiString(ToWideString());
}

LVariant::operator LDateTime() const {
    LDateTime date;
    if (m_type == lvtDate) {
        // A date's bits are used as they are, with no range check.
        return LDateTime(BitsDouble(VariantAccess::Bits(*this)));
    }
    switch (TypeOf(m_type).reading) {
    case Reading::kText:
        // Text is parsed by the LDateTime assignment from a WideString.
        date = WideString(TextChars(*this).Take());
        return date;
    case Reading::kNone:
        date.SetStatus(LDateTime::kInvalid);
        return date;
    default: {
        // Numbers count days. The negated test also catches NaN, because every comparison with NaN
        // is false; NaN and values outside the range give an invalid default date.
        const double days = static_cast<double>(ToReal(NumberOf(*this)));
        date = LDateTime(days);
        if (!(days >= kFirstDay && days < kDayAfterLast)) {
            date = LDateTime();
            date.SetStatus(LDateTime::kInvalid);
        }
        return date;
    }
    }
}
