// LVariant: construction, the conversions out and the text of a plain value.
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
using lfc::detail::DoubleBits;
using lfc::detail::FloatBits;

namespace lfc::detail {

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
    std::uint64_t rest = 0;
    for (std::uint32_t& limb : m.limb) {
        const std::uint64_t current = (rest << 32) | limb;
        limb = static_cast<std::uint32_t>(current / divisor);
        rest = current % divisor;
    }
    return static_cast<std::uint32_t>(rest);
}

bool IsNegative(const LDecimal& d) {
    return (d.sign & 0x80) != 0;
}

long double DecimalValue(const LDecimal& d) {
    long double v =
        static_cast<long double>(d.hi32) * 18446744073709551616.0L + static_cast<long double>(d.lo64);
    v /= std::pow(10.0L, static_cast<long double>(d.scale));
    return IsNegative(d) ? -v : v;
}

// The decimal digits of the integer when the value has no fraction, else "%g" of it.
std::string DecimalText(const LDecimal& d) {
    Magnitude whole = MagnitudeOf(d);
    bool fraction = false;
    for (int i = 0; i < d.scale && !fraction; ++i) {
        fraction = DivideBy(whole, 10) != 0;
    }
    if (fraction) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(DecimalValue(d)));
        return buffer;
    }
    if (IsZero(whole)) {
        return "0";
    }
    std::string digits;
    while (!IsZero(whole)) {
        digits.insert(digits.begin(), static_cast<char>('0' + DivideBy(whole, 10)));
    }
    return IsNegative(d) ? "-" + digits : digits;
}

// ---- numbers out ----

// A plain value seen as a number.
struct Number {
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
Number TextNumber(const WideString& text) {
    std::wstring t = text;
    const std::size_t first = t.find_first_not_of(L" \t\r\n");
    const std::size_t last = t.find_last_not_of(L" \t\r\n");
    t = first == std::wstring::npos ? std::wstring() : t.substr(first, last - first + 1);
    const bool negative = !t.empty() && t[0] == L'-';
    const std::size_t digitsFrom = !t.empty() && (t[0] == L'-' || t[0] == L'+') ? 1 : 0;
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
    return Number::Real(text.ToDouble());
}

Number NumberOf(unsigned short vt, std::uint64_t raw, const LDecimal& decimal, const WideString& text) {
    switch (vt) {
    case lvtEmpty:
        return Number::Signed(0);
    case lvtShort:
    case lvtBool:
        return Number::Signed(static_cast<std::int16_t>(static_cast<std::uint16_t>(raw)));
    case lvtLong:
    case lvtInt:
        return Number::Signed(static_cast<std::int32_t>(static_cast<std::uint32_t>(raw)));
    case lvtChar:
        return Number::Signed(static_cast<std::int8_t>(static_cast<std::uint8_t>(raw)));
    case lvtInt64:
        return Number::Signed(static_cast<std::int64_t>(raw));
    case lvtByte:
        return Number::Unsigned(static_cast<std::uint8_t>(raw));
    case lvtWord:
        return Number::Unsigned(static_cast<std::uint16_t>(raw));
    case lvtDWord:
    case lvtUInt:
        return Number::Unsigned(static_cast<std::uint32_t>(raw));
    case lvtUInt64:
        return Number::Unsigned(raw);
    case lvtFloat:
        return Number::Real(BitsFloat(raw));
    case lvtDouble:
    case lvtDate:
        return Number::Real(BitsDouble(raw));
    case lvtCurrency:
        return Number::Real(static_cast<long double>(static_cast<std::int64_t>(raw)) / 10000.0L);
    case lvtDecimal:
        return Number::Real(DecimalValue(decimal));
    case lvtString:
    case lvtAnsiString:
        return TextNumber(text);
    default: // null, error code, byte array
        return Number();
    }
}

// Nearest integer, halves to even; false for NaN and infinities.
bool RoundHalfEven(long double x, long double& out) {
    if (!std::isfinite(x)) {
        return false;
    }
    long double whole = std::floor(x);
    const long double part = x - whole;
    if (part > 0.5L || (part == 0.5L && std::fmod(whole, 2.0L) != 0.0L)) {
        whole += 1.0L;
    }
    out = whole;
    return true;
}

template <typename T>
T ToInteger(const Number& n) {
    using Limits = std::numeric_limits<T>;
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
    return 0;
}

WideString Ascii(const char* text) {
    return WideString(std::wstring(text, text + std::strlen(text)));
}

template <typename... Args>
WideString Printf(const char* format, Args... args) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return Ascii(buffer);
}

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

// ---- construction ----

LVariant::LVariant(bool value) : m_vt(lvtBool), m_raw(value ? 0xFFFFu : 0u) {}
LVariant::LVariant(unsigned char value) : m_vt(lvtByte), m_raw(value) {}
LVariant::LVariant(short value) : m_vt(lvtShort), m_raw(static_cast<std::uint16_t>(value)) {}
LVariant::LVariant(unsigned short value) : m_vt(lvtWord), m_raw(value) {}
LVariant::LVariant(int value) : m_vt(lvtLong), m_raw(static_cast<std::uint32_t>(value)) {}
LVariant::LVariant(unsigned int value) : m_vt(lvtDWord), m_raw(value) {}
LVariant::LVariant(long value) : m_vt(lvtInt64), m_raw(static_cast<std::uint64_t>(value)) {}
LVariant::LVariant(unsigned long value) : m_vt(lvtUInt64), m_raw(value) {}
LVariant::LVariant(long long value) : m_vt(lvtInt64), m_raw(static_cast<std::uint64_t>(value)) {}
LVariant::LVariant(unsigned long long value) : m_vt(lvtUInt64), m_raw(value) {}
LVariant::LVariant(float value) : m_vt(lvtFloat), m_raw(FloatBits(value)) {}
LVariant::LVariant(double value) : m_vt(lvtDouble), m_raw(DoubleBits(value)) {}
LVariant::LVariant(const char* text) : m_vt(lvtString), m_text(WideString(AnsiString(text))) {}
LVariant::LVariant(const wchar_t* text) : m_vt(lvtString), m_text(text) {}
LVariant::LVariant(const AnsiString& text) : m_vt(lvtString), m_text(text) {}
LVariant::LVariant(const WideString& text) : m_vt(lvtString), m_text(text) {}
LVariant::LVariant(const LDateTime& date) : m_vt(lvtDate), m_raw(DoubleBits(date.Value())) {}
LVariant::LVariant(const LDecimal& value) : m_vt(lvtDecimal), m_decimal(value) {}
LVariant::LVariant(const LCurrency& value)
    : m_vt(lvtCurrency), m_raw(static_cast<std::uint64_t>(value.value)) {}
LVariant::LVariant(const LVector<std::uint8_t>& bytes) : m_vt(lvtByteArray), m_bytes(bytes) {}

LVariant::LVariant(const LVariant* source) {
    if (source != nullptr) {
        *this = *source;
    }
}

LVariant::LVariant(const LRect& value)
    : m_area{value.left, value.top, value.right, value.bottom}, m_extType(lvtRect) {}
LVariant::LVariant(const LPoint& value) : m_area{value.x, value.y, 0, 0}, m_extType(lvtPoint) {}
LVariant::LVariant(const LSize& value) : m_area{value.cx, value.cy, 0, 0}, m_extType(lvtSize) {}
LVariant::LVariant(const LImageUID& value) : m_uid(value), m_extType(lvtImageUID) {}
LVariant::LVariant(const L3DPoint& value) : m_point3D(value), m_extType(lvt3DPoint) {}
LVariant::LVariant(const L2DLine& value) : m_line(value), m_extType(lvt2DLine) {}

void LVariant::Clear() {
    *this = LVariant();
}

void LVariant::SetNull() {
    Clear();
    m_vt = lvtNull;
}

void LVariant::SetErrorCode(std::int32_t code) {
    Clear();
    m_vt = lvtError;
    m_raw = static_cast<std::uint32_t>(code);
}

// ---- numbers out ----

LVariant::operator char() const {
    return static_cast<char>(ToInteger<signed char>(NumberOf(m_vt, m_raw, m_decimal, m_text)));
}
LVariant::operator unsigned char() const {
    return ToInteger<unsigned char>(NumberOf(m_vt, m_raw, m_decimal, m_text));
}
LVariant::operator short() const {
    return ToInteger<short>(NumberOf(m_vt, m_raw, m_decimal, m_text));
}
LVariant::operator unsigned short() const {
    return ToInteger<unsigned short>(NumberOf(m_vt, m_raw, m_decimal, m_text));
}
LVariant::operator int() const {
    return ToInteger<int>(NumberOf(m_vt, m_raw, m_decimal, m_text));
}
LVariant::operator unsigned int() const {
    return ToInteger<unsigned int>(NumberOf(m_vt, m_raw, m_decimal, m_text));
}
LVariant::operator long() const {
    return ToInteger<long>(NumberOf(m_vt, m_raw, m_decimal, m_text));
}
LVariant::operator unsigned long() const {
    return ToInteger<unsigned long>(NumberOf(m_vt, m_raw, m_decimal, m_text));
}
long long LVariant::ToInt64() const {
    return ToInteger<long long>(NumberOf(m_vt, m_raw, m_decimal, m_text));
}

LVariant::operator double() const {
    return static_cast<double>(ToReal(NumberOf(m_vt, m_raw, m_decimal, m_text)));
}

LVariant::operator float() const {
    if (m_vt == lvtFloat) {
        return BitsFloat(m_raw);
    }
    const double d = static_cast<double>(ToReal(NumberOf(m_vt, m_raw, m_decimal, m_text)));
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) {
        return 0.0f; // does not fit
    }
    return static_cast<float>(d);
}

bool LVariant::ToBool() const {
    if (m_vt == lvtString || m_vt == lvtAnsiString) {
        std::wstring t = m_text;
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
    const Number n = NumberOf(m_vt, m_raw, m_decimal, m_text);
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
    switch (m_vt) {
    case lvtShort:
    case lvtBool:
        return Printf("%hd",
                      static_cast<short>(static_cast<std::int16_t>(static_cast<std::uint16_t>(m_raw))));
    case lvtLong:
    case lvtInt:
        return Printf("%d", static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(m_raw))));
    case lvtFloat:
        return Printf("%g", static_cast<double>(BitsFloat(m_raw)));
    case lvtDouble:
        return Printf("%g", BitsDouble(m_raw));
    case lvtCurrency:
        return Printf("%.4f", static_cast<double>(static_cast<long double>(static_cast<std::int64_t>(m_raw)) /
                                                  10000.0L));
    case lvtDate:
        return WideString(LDateTime(BitsDouble(m_raw)));
    case lvtError:
        return Printf("Error Code:%d",
                      static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(m_raw))));
    case lvtDecimal:
        return Ascii(DecimalText(m_decimal).c_str());
    case lvtChar: {
        const char c = static_cast<char>(static_cast<std::uint8_t>(m_raw));
        return c == 0 ? WideString() : WideString(lfc::DecodeCodePage(&c, 1, lfc::kCodePageAnsi));
    }
    case lvtByte:
        return Printf("%d", static_cast<int>(static_cast<std::uint8_t>(m_raw)));
    case lvtWord:
        return Printf("%d", static_cast<int>(static_cast<std::uint16_t>(m_raw)));
    case lvtDWord:
    case lvtUInt:
        return Printf("%u", static_cast<unsigned>(static_cast<std::uint32_t>(m_raw)));
    case lvtInt64:
        return Printf("%lld", static_cast<long long>(m_raw));
    case lvtUInt64:
        return Printf("%llu", static_cast<unsigned long long>(m_raw));
    default: // text; empty, null, byte arrays and extended values hold none
        return m_text;
    }
}

AnsiString LVariant::ToAnsiString() const {
    if (m_vt == lvtChar) {
        const char c = static_cast<char>(static_cast<std::uint8_t>(m_raw));
        return c == 0 ? AnsiString() : AnsiString(&c, 1);
    }
    return AnsiString(ToWideString());
}

LVariant::operator LDateTime() const {
    LDateTime date;
    switch (m_vt) {
    case lvtDate:
        return LDateTime(BitsDouble(m_raw));
    case lvtString:
    case lvtAnsiString:
        date = m_text;
        return date;
    case lvtNull:
    case lvtError:
    case lvtByteArray:
        date.SetStatus(LDateTime::kInvalid);
        return date;
    default: {
        const double days = static_cast<double>(ToReal(NumberOf(m_vt, m_raw, m_decimal, m_text)));
        date = LDateTime(days);
        if (!(days >= kFirstDay && days < kDayAfterLast)) {
            date = LDateTime();
            date.SetStatus(LDateTime::kInvalid);
        }
        return date;
    }
    }
}

LVariant::operator void*() const {
    void* value = nullptr;
    switch (Type()) {
    case lvtEmpty:
    case lvtNull:
        break;
    case lvtRect:
    case lvtPoint:
    case lvtSize:
        value = const_cast<std::int32_t*>(m_area);
        break;
    case lvtImageUID:
        value = const_cast<LImageUID*>(&m_uid);
        break;
    case lvt3DPoint:
        value = const_cast<L3DPoint*>(&m_point3D);
        break;
    case lvt2DLine:
        value = const_cast<L2DLine*>(&m_line);
        break;
    case lvtString:
    case lvtAnsiString:
        value = const_cast<wchar_t*>(m_text.data());
        break;
    case lvtByteArray:
        value = const_cast<std::uint8_t*>(m_bytes.data());
        break;
    case lvtDecimal:
        value = const_cast<LDecimal*>(&m_decimal);
        break;
    default:
        value = const_cast<std::uint64_t*>(&m_raw);
        break;
    }
    return value;
}
