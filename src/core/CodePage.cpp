// Code-page conversions. UTF-8 and UTF-16LE are coded here (they are on every hot path); every other
// code page goes through the system's converter (platform/Charset.h).
#include "lfc/core/CodePage.h"

#include "core/Utf8.h"
#include "platform/Charset.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

// The text types hold one Unicode code point per wchar_t: the UTF-8 and UTF-16 coders, the character
// counts of every byte form and the case rules depend on it.
static_assert(sizeof(wchar_t) == 4, "lfc's text code needs a 32-bit wchar_t");

namespace lfc::detail {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

struct NamedCodePage {
    int number;
    const char* name;
};

// Code pages whose converter name is not simply "CP<n>".
constexpr NamedCodePage kNamedCodePages[] = {
    {936, "GBK"},           {950, "BIG5"},          {20127, "ASCII"},       {20866, "KOI8-R"},
    {21866, "KOI8-U"},      {20932, "EUC-JP"},      {51932, "EUC-JP"},      {51936, "GB2312"},
    {51949, "EUC-KR"},      {54936, "GB18030"},     {52936, "HZ"},          {50220, "ISO-2022-JP"},
    {50221, "ISO-2022-JP"}, {50222, "ISO-2022-JP"}, {50225, "ISO-2022-KR"}, {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},     {12000, "UTF-32LE"},    {12001, "UTF-32BE"},    {65000, "UTF-7"},
    {65001, "UTF-8"},       {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},  {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
};

// Windows' symbolic code pages (ANSI, OEM, Mac, thread ANSI) all mean the process's ANSI code page.
bool IsAnsiAlias(int codePage) {
    return codePage >= 0 && codePage <= 3;
}

int ResolveCodePage(int codePage) {
    return IsAnsiAlias(codePage) ? GetAnsiCodePage() : codePage;
}

std::string NameOf(int codePage) {
    for (const NamedCodePage& entry : kNamedCodePages) {
        if (entry.number == codePage) {
            return entry.name;
        }
    }
    return "CP" + std::to_string(codePage);
}

int InitialCodePage() {
    if (const char* env = std::getenv("LFC_ANSI_CODEPAGE")) {
        char* end = nullptr;
        long value = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && value > 3 && value < 65536 &&
            lfc::IsCodePageSupported(static_cast<int>(value))) {
            return static_cast<int>(value);
        }
    }
    return kCodePageUtf8;
}

std::atomic<int>& AnsiCodePage() {
    static std::atomic<int> codePage{InitialCodePage()};
    return codePage;
}

// ---- UTF-8 ----

std::wstring Utf8ToWide(const char* src, std::size_t len) {
    std::wstring out;
    out.resize(len);
    wchar_t* o = out.data();
    auto p = reinterpret_cast<const unsigned char*>(src);
    const unsigned char* end = p + len;
    while (p < end) {
        // ASCII runs are the common case.
        while (p < end && *p < 0x80) {
            *o++ = static_cast<wchar_t>(*p++);
        }
        if (p == end) {
            break;
        }
        long c = DecodeUtf8(p, end);
        *o++ = c < 0 ? kReplacement : static_cast<wchar_t>(c);
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

inline bool IsScalarValue(unsigned long c) {
    return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

std::string WideToUtf8(const wchar_t* src, std::size_t len) {
    std::string out;
    out.resize(len * 3 + (len > 0 ? 1 : 0)); // grown below for 4-byte sequences
    std::size_t n = 0;
    for (std::size_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned long>(static_cast<std::make_unsigned_t<wchar_t>>(src[i]));
        if (out.size() - n < 4) {
            out.resize(out.size() * 2 + 4);
        }
        char* o = out.data() + n;
        if (c < 0x80) {
            o[0] = static_cast<char>(c);
            n += 1;
            continue;
        }
        if (!IsScalarValue(c)) {
            c = kReplacement;
        }
        if (c < 0x800) {
            o[0] = static_cast<char>(0xC0 | (c >> 6));
            o[1] = static_cast<char>(0x80 | (c & 0x3F));
            n += 2;
        } else if (c < 0x10000) {
            o[0] = static_cast<char>(0xE0 | (c >> 12));
            o[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            o[2] = static_cast<char>(0x80 | (c & 0x3F));
            n += 3;
        } else {
            o[0] = static_cast<char>(0xF0 | (c >> 18));
            o[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            o[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            o[3] = static_cast<char>(0x80 | (c & 0x3F));
            n += 4;
        }
    }
    out.resize(n);
    return out;
}

// ---- other code pages: the system's converter ----

std::wstring ConvertToWide(const char* src, std::size_t len, int codePage) {
    std::wstring out;
    if (CharsetToWide(NameOf(codePage), src, len, kReplacement, out)) {
        return out;
    }
    // Unknown code page: ASCII passes, everything else is unreadable.
    out.reserve(len);
    for (std::size_t i = 0; i < len; ++i) {
        auto b = static_cast<unsigned char>(src[i]);
        out.push_back(b < 0x80 ? static_cast<wchar_t>(b) : kReplacement);
    }
    return out;
}

std::string ConvertFromWide(const wchar_t* src, std::size_t len, int codePage) {
    std::string out;
    if (CharsetFromWide(NameOf(codePage), src, len, '?', out)) {
        return out;
    }
    out.reserve(len);
    for (std::size_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned long>(src[i]);
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

} // namespace
} // namespace lfc::detail

bool SetAnsiCodePage(int codePage) {
    if (lfc::detail::IsAnsiAlias(codePage) || !lfc::IsCodePageSupported(codePage)) {
        return false;
    }
    lfc::detail::AnsiCodePage().store(codePage);
    return true;
}

int GetAnsiCodePage() {
    return lfc::detail::AnsiCodePage().load();
}

namespace lfc {

std::string CodePageName(int codePage) {
    return detail::NameOf(detail::ResolveCodePage(codePage));
}

bool IsCodePageSupported(int codePage) {
    int cp = detail::ResolveCodePage(codePage);
    if (cp == kCodePageUtf8) {
        return true;
    }
    if (cp <= 0 || cp > 65535) {
        return false;
    }
    const std::string name = detail::NameOf(cp);
    return detail::CharsetSupported(name, true) && detail::CharsetSupported(name, false);
}

std::wstring DecodeCodePage(const char* src, std::size_t len, int codePage) {
    if (src == nullptr || len == 0) {
        return {};
    }
    int cp = detail::ResolveCodePage(codePage);
    return cp == kCodePageUtf8 ? detail::Utf8ToWide(src, len) : detail::ConvertToWide(src, len, cp);
}

std::string EncodeCodePage(const wchar_t* src, std::size_t len, int codePage) {
    if (src == nullptr || len == 0) {
        return {};
    }
    int cp = detail::ResolveCodePage(codePage);
    return cp == kCodePageUtf8 ? detail::WideToUtf8(src, len) : detail::ConvertFromWide(src, len, cp);
}

std::string ConvertCodePage(const char* src, std::size_t len, int fromCodePage, int toCodePage) {
    std::wstring wide = DecodeCodePage(src, len, fromCodePage);
    return EncodeCodePage(wide.data(), wide.size(), toCodePage);
}

namespace {

// Runs of characters below the surrogates go sixteen at a time: each run is first checked as a whole
// and then copied with a plain widening or narrowing, both of which the
// compiler turns into vector instructions. On a little-endian host the units are the host's own
// 16-bit numbers.
constexpr std::size_t kRun = 16;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kHostLittleEndian = true;
#else
constexpr bool kHostLittleEndian = false;
#endif

// The characters of src[0, len) before the first run that holds one at or above the surrogates, as
// UTF-16LE at out; a multiple of kRun.
std::size_t NarrowRuns(const wchar_t* src, std::size_t len, unsigned char* out) {
    if constexpr (!kHostLittleEndian) {
        return 0;
    }
    std::size_t i = 0;
    for (; i + kRun <= len; i += kRun) {
        bool beyond = false;
        for (std::size_t k = 0; k < kRun; ++k) {
            beyond |= static_cast<std::uint32_t>(src[i + k]) >= 0xD800;
        }
        if (beyond) {
            break;
        }
        std::uint16_t units[kRun];
        for (std::size_t k = 0; k < kRun; ++k) {
            units[k] = static_cast<std::uint16_t>(src[i + k]);
        }
        std::memcpy(out + 2 * i, units, sizeof units);
    }
    return i;
}

// The units of src[0, units) before the first run that holds a surrogate, as characters at out; a
// multiple of kRun.
std::size_t WidenRuns(const unsigned char* src, std::size_t units, wchar_t* out) {
    if constexpr (!kHostLittleEndian) {
        return 0;
    }
    std::size_t i = 0;
    for (; i + kRun <= units; i += kRun) {
        std::uint16_t run[kRun];
        std::memcpy(run, src + 2 * i, sizeof run);
        bool surrogate = false;
        for (std::size_t k = 0; k < kRun; ++k) {
            surrogate |= run[k] >= 0xD800;
        }
        if (surrogate) {
            break;
        }
        for (std::size_t k = 0; k < kRun; ++k) {
            out[i + k] = static_cast<wchar_t>(run[k]);
        }
    }
    return i;
}

} // namespace

std::size_t WideToUtf16LE(const wchar_t* src, std::size_t len, char* out) {
    if (src == nullptr) {
        return 0;
    }
    auto* o = reinterpret_cast<unsigned char*>(out);
    auto put = [&o](unsigned long unit) {
        *o++ = static_cast<unsigned char>(unit & 0xFF);
        *o++ = static_cast<unsigned char>(unit >> 8);
    };
    std::size_t i = NarrowRuns(src, len, o);
    o += 2 * i;
    // Characters below the surrogates are one unit each: the common run needs no checks, and goes
    // eight characters at a time while it lasts.
    for (; i + 8 <= len; i += 8) {
        bool beyond = false;
        for (std::size_t k = 0; k < 8; ++k) {
            beyond |= static_cast<std::make_unsigned_t<wchar_t>>(src[i + k]) >= 0xD800;
        }
        if (beyond) {
            break;
        }
        for (std::size_t k = 0; k < 8; ++k) {
            const auto c = static_cast<std::make_unsigned_t<wchar_t>>(src[i + k]);
            o[2 * k] = static_cast<unsigned char>(c & 0xFF);
            o[2 * k + 1] = static_cast<unsigned char>(c >> 8);
        }
        o += 16;
    }
    while (i < len && static_cast<std::make_unsigned_t<wchar_t>>(src[i]) < 0xD800) {
        put(static_cast<unsigned long>(src[i]));
        ++i;
    }
    for (; i < len; ++i) {
        auto c = static_cast<unsigned long>(static_cast<std::make_unsigned_t<wchar_t>>(src[i]));
        if (!detail::IsScalarValue(c)) {
            c = detail::kReplacement;
        }
        if (c < 0x10000) {
            put(c);
        } else {
            c -= 0x10000;
            put(0xD800 | (c >> 10));
            put(0xDC00 | (c & 0x3FF));
        }
    }
    return static_cast<std::size_t>(o - reinterpret_cast<unsigned char*>(out));
}

std::string WideToUtf16LE(const wchar_t* src, std::size_t len) {
    std::string out;
    if (src == nullptr) {
        return out;
    }
    out.resize(Utf16Length(src, len) * 2);
    WideToUtf16LE(src, len, out.data());
    return out;
}

std::size_t Utf16LEToWide(const char* src, std::size_t byteLen, wchar_t* out) {
    if (src == nullptr) {
        return 0;
    }
    const std::size_t units = byteLen / 2;
    auto p = reinterpret_cast<const unsigned char*>(src);
    std::size_t i = WidenRuns(p, units, out);
    std::size_t n = i;
    // Units below the surrogates are characters of their own: the common run needs no checks, and
    // goes eight units at a time while it lasts.
    for (; i + 8 <= units; i += 8) {
        std::uint32_t u[8];
        bool surrogate = false;
        for (std::size_t k = 0; k < 8; ++k) {
            u[k] = p[2 * (i + k)] | (static_cast<std::uint32_t>(p[2 * (i + k) + 1]) << 8);
            surrogate |= u[k] >= 0xD800;
        }
        if (surrogate) {
            break;
        }
        for (std::size_t k = 0; k < 8; ++k) {
            out[n + k] = static_cast<wchar_t>(u[k]);
        }
        n += 8;
    }
    for (; i < units; ++i) {
        const unsigned long u = p[2 * i] | (static_cast<unsigned long>(p[2 * i + 1]) << 8);
        if (u >= 0xD800) {
            break;
        }
        out[n++] = static_cast<wchar_t>(u);
    }
    for (; i < units; ++i) {
        unsigned long u = p[2 * i] | (static_cast<unsigned long>(p[2 * i + 1]) << 8);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            unsigned long low = p[2 * i + 2] | (static_cast<unsigned long>(p[2 * i + 3]) << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out[n++] = static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        out[n++] = (u >= 0xD800 && u <= 0xDFFF) ? detail::kReplacement : static_cast<wchar_t>(u);
    }
    return n;
}

std::wstring Utf16LEToWide(const char* src, std::size_t byteLen) {
    std::wstring out;
    if (src == nullptr) {
        return out;
    }
    out.resize(byteLen / 2);
    out.resize(Utf16LEToWide(src, byteLen, out.data()));
    return out;
}

std::size_t Utf16Length(const wchar_t* src, std::size_t len) {
    if (src == nullptr) {
        return 0;
    }
    std::size_t n = len;
    for (std::size_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned long>(static_cast<std::make_unsigned_t<wchar_t>>(src[i]));
        if (c >= 0x10000 && c <= 0x10FFFF) {
            ++n;
        }
    }
    return n;
}

} // namespace lfc
