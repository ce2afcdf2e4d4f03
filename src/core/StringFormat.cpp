// printf-style formatting into AnsiString and WideString, and the integer-to-text helpers.
#include "lfc/core/AnsiString.h"

#include "core/Format.h"
#include "lfc/core/CodePage.h"

#include <climits>
#include <cstring>
#include <type_traits>

namespace {

// Lengths above INT_MAX are reported as INT_MAX, since the printf family returns int.
int ClampLength(std::size_t n) {
    return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// Formats into a separate buffer first: the format or an argument may point into the target string.
template <typename CharT>
std::basic_string<CharT> FormatToString(const CharT* format, va_list args) {
    std::basic_string<CharT> text;
    lfc::detail::AppendFormat(text, format, args);
    return text;
}

// A null format gives an empty wide format; otherwise the narrow format is decoded through the
// ANSI code page so the wide formatter can use it.
std::wstring WideFormat(const char* format) {
    if (format == nullptr) {
        return std::wstring();
    }
    return lfc::DecodeCodePage(format, std::strlen(format), lfc::kCodePageAnsi);
}

// Decimal digits of v with "," between groups of three, counted from the right; a leading '-' is not
// part of a group.
template <typename T>
std::string GroupedDecimal(T v) {
    // The magnitude is negated in unsigned arithmetic, so even the most negative value has a
    // representable magnitude: -1234 becomes 2^64 - 1234, and 0 minus that is 1234.
    unsigned long long magnitude = static_cast<unsigned long long>(v);
    bool negative = false;
    if constexpr (std::is_signed_v<T>) {
        if (v < 0) {
            negative = true;
            magnitude = 0ULL - magnitude;
        }
    }
    const std::string digits = std::to_string(magnitude);
    std::string text = negative ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before each digit that leaves a multiple of three digits to its right: for
        // "1234567", before indexes 1 and 4, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text += ',';
        }
        text += digits[i];
    }
    return text;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string Hex64(unsigned long long v) {
    std::string text;
    // Nibbles are taken from the low end and prepended: 0x1A first gives "A", then "1A".
    for (; v != 0; v >>= 4) {
        text.insert(text.begin(), kHexDigits[v & 0xF]);
    }
    return text; // 0 gives ""
}

} // namespace

// --- AnsiString ----------------------------------------------------------------------------------------

int AnsiString::vprintf(const char* format, va_list args) {
    // Swapping in finished text means a format or argument pointing into this string is read
    // before the string changes; the return value is the new length.
    std::string text = FormatToString(format, args);
    std::string::swap(text);
    return ClampLength(size());
}

int AnsiString::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vprintf(format, args);
    va_end(args);
    return n;
}

AnsiString& AnsiString::sprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    return *this;
}

int AnsiString::cat_vprintf(const char* format, va_list args) {
    const std::string text = FormatToString(format, args);
    // The return value is the whole string's length after appending, not the length of the
    // appended part.
    append(text);
    return ClampLength(size());
}

int AnsiString::cat_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = cat_vprintf(format, args);
    va_end(args);
    return n;
}

AnsiString& AnsiString::IntToFormatStr(int v) {
    std::string::assign(GroupedDecimal(v));
    return *this;
}

AnsiString& AnsiString::IntToFormatStr(unsigned int v) {
    std::string::assign(GroupedDecimal(v));
    return *this;
}

AnsiString& AnsiString::IntToFormatStr(long long v) {
    std::string::assign(GroupedDecimal(v));
    return *this;
}

AnsiString& AnsiString::IntToFormatStr(unsigned long long v) {
    std::string::assign(GroupedDecimal(v));
    return *this;
}

AnsiString& AnsiString::IntToHexStr(int v) {
    // Negative values print as their 32-bit two's complement pattern: -1 gives "FFFFFFFF".
    return IntToHexStr(static_cast<unsigned int>(v));
}

AnsiString& AnsiString::IntToHexStr(unsigned int v) {
    std::string text = Hex64(v);
    // Hex64 yields an empty string for 0, so this form writes "0" instead.
    if (text.empty()) {
        text = "0";
    }
    std::string::swap(text);
    return *this;
}

AnsiString& AnsiString::IntToHexStr(long long& v) {
    // The cast keeps the 64-bit pattern, so -1 gives sixteen "F".
    std::string::assign(Hex64(static_cast<unsigned long long>(v)));
    return *this;
}

AnsiString& AnsiString::IntToHexStr(unsigned long long& v) {
    std::string::assign(Hex64(v));
    return *this;
}

AnsiString& AnsiString::ByteToHexStr(const char* data, int n) {
    std::string text;
    // A null pointer or a non-positive count leaves the string empty; otherwise each byte gives
    // two digits, high nibble first, e.g. 0x0A gives "0A".
    if (data != nullptr && n > 0) {
        text.reserve(2 * static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const auto byte = static_cast<unsigned char>(data[i]);
            text += kHexDigits[byte >> 4];
            text += kHexDigits[byte & 0xF];
        }
    }
    std::string::swap(text);
    return *this;
}

AnsiString& AnsiString::ByteToBinStr(char* data, int n) {
    std::string text;
    if (data != nullptr && n > 0) {
        text.reserve(8 * static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            auto byte = static_cast<unsigned char>(data[i]);
            // Bits come out most significant first by testing 0x80 and shifting left: 0x05 gives
            // "00000101".
            for (int bit = 0; bit < 8; ++bit) {
                text += (byte & 0x80) != 0 ? '1' : '0';
                byte = static_cast<unsigned char>(byte << 1);
            }
            data[i] = static_cast<char>(byte);
        }
    }
    std::string::swap(text);
    return *this;
}

// --- WideString ----------------------------------------------------------------------------------------

int WideString::vprintf(const wchar_t* format, va_list args) {
    std::wstring text = FormatToString(format, args);
    std::wstring::swap(text);
    return ClampLength(size());
}

int WideString::printf(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vprintf(format, args);
    va_end(args);
    return n;
}

WideString& WideString::sprintf(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    return *this;
}

int WideString::printf(const char* format, ...) {
    // The format is widened before va_start, and wideFormat outlives the vprintf call, so the
    // pointer passed to it stays valid.
    const std::wstring wideFormat = WideFormat(format);
    va_list args;
    va_start(args, format);
    const int n = vprintf(wideFormat.c_str(), args);
    va_end(args);
    return n;
}

WideString& WideString::sprintf(const char* format, ...) {
    const std::wstring wideFormat = WideFormat(format);
    va_list args;
    va_start(args, format);
    vprintf(wideFormat.c_str(), args);
    va_end(args);
    return *this;
}
