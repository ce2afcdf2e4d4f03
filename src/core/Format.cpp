#include "core/Format.h"

#include "lfc/core/CodePage.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <type_traits>

namespace lfc::detail {
namespace {

// va_list is an array type on some ABIs; wrapping it lets helpers take it by reference.
struct ArgList {
    va_list ap;
};

enum class Length {
    None,
    Char,       // hh
    Short,      // h
    Long,       // l
    LongLong,   // ll, q, I64
    LongDouble, // L (long long for integer conversions)
    IntMax,     // j
    Size,       // z
    PtrDiff,    // t
    Int32,      // I32
    Pointer,    // I
    Wide,       // w (wide string or character; int for integer conversions)
};

// One parsed conversion. Every text member is ASCII.
struct Directive {
    std::string flags; // any of "-+ #0", in the order met
    bool widthFromArgs = false;
    bool precisionFromArgs = false;
    int width = -1;     // -1: none
    int precision = -1; // -1: none
    Length length = Length::None;
    char conversion = 0;
    bool valid = false;
};

constexpr std::string_view kConversions = "diouxXeEfFgGaAcCsSpn%";
constexpr std::string_view kFlags = "-+ #0";

// The ASCII value of c, or 0 when c is not a 7-bit character.
template <typename CharT>
char Ascii(CharT c) {
    const auto v = static_cast<std::make_unsigned_t<CharT>>(c);
    return v < 0x80 ? static_cast<char>(v) : '\0';
}

template <typename CharT>
bool IsDigit(CharT c) {
    const char a = Ascii(c);
    return a >= '0' && a <= '9';
}

// Reads decimal digits at p. False when the number does not fit in an int (p still moves past it).
template <typename CharT>
bool ParseNumber(const CharT*& p, int& value) {
    long long v = 0;
    bool fits = true;
    for (; IsDigit(*p); ++p) {
        if (fits) {
            v = v * 10 + (Ascii(*p) - '0');
            if (v > INT_MAX) {
                fits = false;
            }
        }
    }
    value = fits ? static_cast<int>(v) : -1;
    return fits;
}

// Parses the conversion that starts at the '%' at p. Returns the end of the conversion: one past its
// conversion character, or the end of the format when the conversion is incomplete.
template <typename CharT>
const CharT* ParseDirective(const CharT* p, Directive& directive) {
    ++p; // '%'
    bool numbersFit = true;
    for (char a = Ascii(*p); a != '\0' && kFlags.find(a) != std::string_view::npos; a = Ascii(*++p)) {
        directive.flags += a;
    }
    if (Ascii(*p) == '*') {
        directive.widthFromArgs = true;
        ++p;
    } else if (IsDigit(*p)) {
        numbersFit = ParseNumber(p, directive.width) && numbersFit;
    }
    if (Ascii(*p) == '.') {
        ++p;
        if (Ascii(*p) == '*') {
            directive.precisionFromArgs = true;
            ++p;
        } else {
            directive.precision = 0;
            if (IsDigit(*p)) {
                numbersFit = ParseNumber(p, directive.precision) && numbersFit;
            }
        }
    }
    switch (Ascii(*p)) {
    case 'h':
        ++p;
        directive.length = Length::Short;
        if (Ascii(*p) == 'h') {
            ++p;
            directive.length = Length::Char;
        }
        break;
    case 'l':
        ++p;
        directive.length = Length::Long;
        if (Ascii(*p) == 'l') {
            ++p;
            directive.length = Length::LongLong;
        }
        break;
    case 'q':
        ++p;
        directive.length = Length::LongLong;
        break;
    case 'L':
        ++p;
        directive.length = Length::LongDouble;
        break;
    case 'j':
        ++p;
        directive.length = Length::IntMax;
        break;
    case 'z':
        ++p;
        directive.length = Length::Size;
        break;
    case 't':
        ++p;
        directive.length = Length::PtrDiff;
        break;
    case 'w':
        ++p;
        directive.length = Length::Wide;
        break;
    case 'I':
        ++p;
        if (Ascii(p[0]) == '6' && Ascii(p[1]) == '4') {
            p += 2;
            directive.length = Length::LongLong;
        } else if (Ascii(p[0]) == '3' && Ascii(p[1]) == '2') {
            p += 2;
            directive.length = Length::Int32;
        } else {
            directive.length = Length::Pointer;
        }
        break;
    default:
        break;
    }
    if (*p == 0) {
        return p;
    }
    const char conversion = Ascii(*p);
    ++p;
    if (conversion != '\0' && kConversions.find(conversion) != std::string_view::npos && numbersFit) {
        directive.conversion = conversion;
        directive.valid = true;
    }
    return p;
}

template <typename T>
T Fetch(ArgList& args) {
    return va_arg(args.ap, T);
}

long long FetchSigned(ArgList& args, Length length) {
    switch (length) {
    case Length::Char:
        return static_cast<signed char>(Fetch<int>(args));
    case Length::Short:
        return static_cast<short>(Fetch<int>(args));
    case Length::Long:
        return Fetch<long>(args);
    case Length::LongLong:
    case Length::LongDouble:
        return Fetch<long long>(args);
    case Length::IntMax:
        return Fetch<std::intmax_t>(args);
    case Length::Size:
        return Fetch<std::make_signed_t<std::size_t>>(args);
    case Length::PtrDiff:
    case Length::Pointer:
        return Fetch<std::ptrdiff_t>(args);
    case Length::Int32:
        return Fetch<std::int32_t>(args);
    case Length::None:
    case Length::Wide:
        break;
    }
    return Fetch<int>(args);
}

unsigned long long FetchUnsigned(ArgList& args, Length length) {
    switch (length) {
    case Length::Char:
        return static_cast<unsigned char>(Fetch<unsigned int>(args));
    case Length::Short:
        return static_cast<unsigned short>(Fetch<unsigned int>(args));
    case Length::Long:
        return Fetch<unsigned long>(args);
    case Length::LongLong:
    case Length::LongDouble:
        return Fetch<unsigned long long>(args);
    case Length::IntMax:
        return Fetch<std::uintmax_t>(args);
    case Length::Size:
    case Length::Pointer:
        return Fetch<std::size_t>(args);
    case Length::PtrDiff:
        return static_cast<std::make_unsigned_t<std::ptrdiff_t>>(Fetch<std::ptrdiff_t>(args));
    case Length::Int32:
        return Fetch<std::uint32_t>(args);
    case Length::None:
    case Length::Wide:
        break;
    }
    return Fetch<unsigned int>(args);
}

// Runs snprintf with one rebuilt conversion. False when the runtime refuses it (output beyond INT_MAX).
template <typename T>
bool RunSnprintf(std::string& text, const std::string& conversion, T value) {
    char buffer[128];
    const int n = std::snprintf(buffer, sizeof buffer, conversion.c_str(), value);
    if (n < 0) {
        return false;
    }
    if (static_cast<std::size_t>(n) < sizeof buffer) {
        text.assign(buffer, static_cast<std::size_t>(n));
        return true;
    }
    text.resize(static_cast<std::size_t>(n) + 1);
    if (std::snprintf(&text[0], text.size(), conversion.c_str(), value) != n) {
        return false;
    }
    text.resize(static_cast<std::size_t>(n));
    return true;
}

std::string RebuildConversion(const Directive& directive, const char* length) {
    std::string conversion = "%" + directive.flags;
    if (directive.width >= 0) {
        conversion += std::to_string(directive.width);
    }
    if (directive.precision >= 0) {
        conversion += '.';
        conversion += std::to_string(directive.precision);
    }
    conversion += length;
    conversion += directive.conversion;
    return conversion;
}

// --- strings and characters -------------------------------------------------------------------------

// A wide string as ANSI text of at most maxBytes bytes (no limit when negative), never cut inside a
// multibyte character. Reads no further than the characters it takes.
std::string EncodeArg(const wchar_t* s, int maxBytes) {
    if (maxBytes < 0) {
        return EncodeCodePage(s, std::wcslen(s), kCodePageAnsi);
    }
    // Character by character, so that an array whose characters fill the limit exactly needs no
    // terminator. 7-bit characters are single bytes in the ANSI code pages.
    const auto limit = static_cast<std::size_t>(maxBytes);
    std::size_t bytes = 0;
    std::size_t n = 0;
    while (bytes < limit && s[n] != L'\0') {
        const std::size_t charBytes =
            Ascii(s[n]) != '\0' ? 1 : EncodeCodePage(s + n, 1, kCodePageAnsi).size();
        if (bytes + charBytes > limit) {
            break;
        }
        bytes += charBytes;
        ++n;
    }
    return EncodeCodePage(s, n, kCodePageAnsi);
}

// A narrow ANSI string as wide text of at most maxChars characters (no limit when negative). Reads no
// further than the bytes it needs, so an unterminated array is fine when the limit stops inside it.
std::wstring DecodeArg(const char* s, int maxChars) {
    if (maxChars < 0) {
        return DecodeCodePage(s, std::strlen(s), kCodePageAnsi);
    }
    const auto limit = static_cast<std::size_t>(maxChars);
    // Every character takes at least one byte; 7-bit bytes are single characters in the ANSI code pages.
    const std::size_t n = strnlen(s, limit);
    bool ascii = true;
    for (std::size_t i = 0; i < n && ascii; ++i) {
        ascii = static_cast<unsigned char>(s[i]) < 0x80;
    }
    if (n < limit || ascii) {
        std::wstring text = DecodeCodePage(s, n, kCodePageAnsi);
        if (text.size() > limit) {
            text.resize(limit);
        }
        return text;
    }
    // Character by character, so that no byte beyond the last character taken is read.
    constexpr std::size_t kMaxCharBytes = 4;
    std::wstring text;
    std::size_t i = 0;
    while (text.size() < limit && s[i] != '\0') {
        bool taken = false;
        for (std::size_t m = 1; m <= kMaxCharBytes && (m == 1 || s[i + m - 1] != '\0'); ++m) {
            const std::wstring one = DecodeCodePage(s + i, m, kCodePageAnsi);
            if (one.size() == 1 && one[0] != L'\uFFFD') {
                text += one;
                i += m;
                taken = true;
                break;
            }
        }
        if (!taken) {
            text += L'\uFFFD';
            ++i;
        }
    }
    return text;
}

std::string EncodeCharArg(wchar_t c) {
    if (c == L'\0') {
        return std::string(1, '\0');
    }
    return EncodeCodePage(&c, 1, kCodePageAnsi);
}

std::wstring DecodeCharArg(char c) {
    if (c == '\0') {
        return std::wstring(1, L'\0');
    }
    return DecodeCodePage(&c, 1, kCodePageAnsi);
}

template <typename CharT>
std::size_t Strnlen(const CharT* s, int maxChars) {
    if constexpr (std::is_same_v<CharT, char>) {
        return maxChars < 0 ? std::strlen(s) : strnlen(s, static_cast<std::size_t>(maxChars));
    } else {
        return maxChars < 0 ? std::wcslen(s) : wcsnlen(s, static_cast<std::size_t>(maxChars));
    }
}

template <typename CharT>
void AppendPadded(std::basic_string<CharT>& out, const CharT* text, std::size_t len,
                  const Directive& directive) {
    const std::size_t width = directive.width > 0 ? static_cast<std::size_t>(directive.width) : 0;
    const std::size_t pad = width > len ? width - len : 0;
    const bool left = directive.flags.find('-') != std::string::npos;
    if (!left) {
        out.append(pad, CharT(' '));
    }
    out.append(text, len);
    if (left) {
        out.append(pad, CharT(' '));
    }
}

// Whether a %s/%c conversion takes an argument of the format's own width.
template <typename CharT>
bool TakesOwnWidth(const Directive& directive) {
    constexpr bool wideFormat = std::is_same_v<CharT, wchar_t>;
    switch (directive.length) {
    case Length::Char:
    case Length::Short:
        return !wideFormat;
    case Length::Long:
    case Length::Wide:
        return wideFormat;
    default:
        break;
    }
    const bool upper = directive.conversion == 'S' || directive.conversion == 'C';
    return !upper;
}

template <typename CharT>
using OtherChar = std::conditional_t<std::is_same_v<CharT, char>, wchar_t, char>;

template <typename CharT>
void EmitString(std::basic_string<CharT>& out, const Directive& directive, ArgList& args) {
    using Other = OtherChar<CharT>;
    static constexpr CharT kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
    if (TakesOwnWidth<CharT>(directive)) {
        const CharT* s = Fetch<const CharT*>(args);
        if (s == nullptr) {
            s = kNull;
        }
        AppendPadded(out, s, Strnlen(s, directive.precision), directive);
        return;
    }
    const Other* s = Fetch<const Other*>(args);
    std::basic_string<CharT> text;
    if (s == nullptr) {
        text.assign(kNull, Strnlen(kNull, directive.precision));
    } else if constexpr (std::is_same_v<CharT, char>) {
        text = EncodeArg(s, directive.precision);
    } else {
        text = DecodeArg(s, directive.precision);
    }
    AppendPadded(out, text.data(), text.size(), directive);
}

template <typename CharT>
void EmitChar(std::basic_string<CharT>& out, const Directive& directive, ArgList& args) {
    if (TakesOwnWidth<CharT>(directive)) {
        CharT c;
        if constexpr (std::is_same_v<CharT, char>) {
            c = static_cast<char>(Fetch<int>(args));
        } else {
            c = static_cast<wchar_t>(Fetch<std::wint_t>(args));
        }
        AppendPadded(out, &c, 1, directive);
        return;
    }
    std::basic_string<CharT> text;
    if constexpr (std::is_same_v<CharT, char>) {
        text = EncodeCharArg(static_cast<wchar_t>(Fetch<std::wint_t>(args)));
    } else {
        text = DecodeCharArg(static_cast<char>(Fetch<int>(args)));
    }
    AppendPadded(out, text.data(), text.size(), directive);
}

// Numbers and pointers: snprintf output is 7-bit text in the "C" locale, widened byte by byte.
template <typename CharT>
bool EmitNumber(std::basic_string<CharT>& out, const Directive& directive, ArgList& args) {
    std::string text;
    bool ok = false;
    switch (directive.conversion) {
    case 'd':
    case 'i':
        ok = RunSnprintf(text, RebuildConversion(directive, "ll"), FetchSigned(args, directive.length));
        break;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        ok = RunSnprintf(text, RebuildConversion(directive, "ll"), FetchUnsigned(args, directive.length));
        break;
    case 'p':
        ok = RunSnprintf(text, RebuildConversion(directive, ""), Fetch<void*>(args));
        break;
    default: // floating point
        if (directive.length == Length::LongDouble) {
            ok = RunSnprintf(text, RebuildConversion(directive, "L"), Fetch<long double>(args));
        } else {
            ok = RunSnprintf(text, RebuildConversion(directive, ""), Fetch<double>(args));
        }
        break;
    }
    if (!ok) {
        return false;
    }
    for (char c : text) {
        out += static_cast<CharT>(static_cast<unsigned char>(c));
    }
    return true;
}

template <typename CharT>
std::size_t Format(std::basic_string<CharT>& out, const CharT* format, ArgList& args) {
    const std::size_t start = out.size();
    if (format == nullptr) {
        return 0;
    }
    const CharT* p = format;
    while (*p != 0) {
        const CharT* literal = p;
        while (*p != 0 && *p != CharT('%')) {
            ++p;
        }
        out.append(literal, static_cast<std::size_t>(p - literal));
        if (*p == 0) {
            break;
        }
        Directive directive;
        const CharT* end = ParseDirective(p, directive);
        bool done = false;
        if (directive.valid) {
            if (directive.widthFromArgs) {
                const int w = Fetch<int>(args);
                if (w < 0) {
                    directive.flags += '-';
                    directive.width = w == INT_MIN ? INT_MAX : -w;
                } else {
                    directive.width = w;
                }
            }
            if (directive.precisionFromArgs) {
                const int precision = Fetch<int>(args);
                directive.precision = precision < 0 ? -1 : precision;
            }
            done = true;
            switch (directive.conversion) {
            case '%':
                out += CharT('%');
                break;
            case 'n': // never written to: a format must not be able to write to memory
                Fetch<void*>(args);
                break;
            case 's':
            case 'S':
                EmitString(out, directive, args);
                break;
            case 'c':
            case 'C':
                EmitChar(out, directive, args);
                break;
            default:
                done = EmitNumber(out, directive, args);
                break;
            }
        }
        if (!done) {
            out.append(p, static_cast<std::size_t>(end - p));
        }
        p = end;
    }
    return out.size() - start;
}

template <typename CharT>
std::size_t AppendFormatWithCopy(std::basic_string<CharT>& out, const CharT* format, va_list args) {
    ArgList copy;
    va_copy(copy.ap, args);
    struct End {
        ArgList& list;
        ~End() { va_end(list.ap); }
    } end{copy};
    return Format(out, format, copy);
}

} // namespace

std::size_t AppendFormat(std::string& out, const char* format, va_list args) {
    return AppendFormatWithCopy(out, format, args);
}

std::size_t AppendFormat(std::wstring& out, const wchar_t* format, va_list args) {
    return AppendFormatWithCopy(out, format, args);
}

} // namespace lfc::detail
