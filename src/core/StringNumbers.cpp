// Numbers from text: ToInt, ToUINT, ToInt64 and ToDouble of AnsiString and WideString.
//
// Rules, in order:
//  - text containing "E+" (or, failing that, "E-"; upper-case E only) is mantissa x 10^(+/-exponent),
//    both parts read as ToDouble; the integer versions truncate toward zero;
//  - for the integer versions, "0x"/"0X" followed by hexadecimal digits (any other character counts as
//    a 0 digit but still shifts; the value wraps in 64 bits);
//  - ToDouble only: text containing "%" is the number before the first "%" divided by 100;
//  - otherwise the C runtime's decimal parsers (leading blanks and a sign accepted, stops at the first
//    character that does not fit), which follow the process locale.
// Nothing here is undefined for any input: values out of range saturate. ToInt clamps to the int range,
// ToInt64 to the 64-bit range (a NaN gives 0), and ToUINT keeps the low 32 bits of what ToInt64 gives.
// Wide text is parsed as text, not through a code page: only 7-bit characters can be part of a number.
#include "lfc/core/AnsiString.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// A 7-bit copy of wide text; every other character becomes DEL, which no parser rule accepts.
std::string Narrowed(const std::wstring& text) {
    std::string narrow(text.size(), '\x7f');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<std::uint32_t>(text[i]);
        if (c < 0x80) {
            narrow[i] = static_cast<char>(c);
        }
    }
    return narrow;
}

double RuntimeDouble(std::string_view text) {
    const std::string terminated(text);
    const int savedErrno = errno;
    const double v = std::strtod(terminated.c_str(), nullptr); // +-HUGE_VAL or 0 when out of range
    errno = savedErrno;
    return v;
}

long long RuntimeInt64(std::string_view text) {
    const std::string terminated(text);
    const int savedErrno = errno;
    const long long v = std::strtoll(terminated.c_str(), nullptr, 10); // saturates on overflow
    errno = savedErrno;
    return v;
}

double TextToDouble(std::string_view text);

// A text without exponent markers: the "%" rule, else the runtime parser.
double PlainDouble(std::string_view text) {
    const std::size_t percent = text.find('%');
    if (percent != std::string_view::npos) {
        return RuntimeDouble(text.substr(0, percent)) / 100.0;
    }
    return RuntimeDouble(text);
}

// The exponent of one level is the whole text after its marker, which may hold further markers; the
// chain is walked in a loop (a text of many "E+" would otherwise recurse once per marker). A mantissa
// holds no "E+" of the level that cut it, so its own evaluation nests at most two levels deeper.
double TextToDouble(std::string_view text) {
    struct Level {
        double mantissa;
        double sign;
    };
    std::vector<Level> levels;
    bool plus = true; // once a text has no "E+", neither has any of its tails
    for (;;) {
        std::size_t marker = std::string_view::npos;
        if (plus) {
            marker = text.find("E+");
            plus = marker != std::string_view::npos;
        }
        if (!plus) {
            marker = text.find("E-");
            if (marker == std::string_view::npos) {
                break;
            }
        }
        levels.push_back({TextToDouble(text.substr(0, marker)), plus ? 1.0 : -1.0});
        text.remove_prefix(marker + 2);
    }
    double value = PlainDouble(text);
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        value = level->mantissa * std::pow(10.0, level->sign * value);
    }
    return value;
}

bool HasExponentMarker(std::string_view text) {
    return text.find("E+") != std::string_view::npos || text.find("E-") != std::string_view::npos;
}

long long TruncateToInt64(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= 9223372036854775808.0) { // 2^63
        return LLONG_MAX;
    }
    if (v < -9223372036854775808.0) {
        return LLONG_MIN;
    }
    return static_cast<long long>(v);
}

int TruncateToInt(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= 2147483648.0) {
        return INT_MAX;
    }
    if (v <= -2147483649.0) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

bool IsHexText(std::string_view text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

std::uint64_t HexValue(std::string_view digits) {
    std::uint64_t value = 0;
    for (char c : digits) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        }
        value = (value << 4) | digit;
    }
    return value;
}

int TextToInt(std::string_view text) {
    if (HasExponentMarker(text)) {
        return TruncateToInt(TextToDouble(text));
    }
    if (IsHexText(text)) {
        return static_cast<int>(static_cast<std::uint32_t>(HexValue(text.substr(2))));
    }
    const long long v = RuntimeInt64(text);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

long long TextToInt64(std::string_view text) {
    if (HasExponentMarker(text)) {
        return TruncateToInt64(TextToDouble(text));
    }
    if (IsHexText(text)) {
        return static_cast<long long>(HexValue(text.substr(2)));
    }
    return RuntimeInt64(text);
}

unsigned int TextToUInt(std::string_view text) {
    return static_cast<unsigned int>(static_cast<std::uint64_t>(TextToInt64(text)) & 0xFFFFFFFFu);
}

} // namespace

int AnsiString::ToInt() const {
    return TextToInt(*this);
}

unsigned int AnsiString::ToUINT() const {
    return TextToUInt(*this);
}

long long AnsiString::ToInt64() const {
    return TextToInt64(*this);
}

double AnsiString::ToDouble() const {
    return TextToDouble(*this);
}

int WideString::ToInt() const {
    return TextToInt(Narrowed(*this));
}

unsigned int WideString::ToUINT() const {
    return TextToUInt(Narrowed(*this));
}

long long WideString::ToInt64() const {
    return TextToInt64(Narrowed(*this));
}

double WideString::ToDouble() const {
    return TextToDouble(Narrowed(*this));
}
