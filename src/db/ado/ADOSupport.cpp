// Text and date conversions of the embedded back end, and the field types of declared column types.
#include "db/ado/ADORecords.h"
#include "lfc/core/CodePage.h"
#include "lfc/db/LQuery.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lfc::detail {

// The whole string is converted through the code page layer; AssignUtf8 below is the path that
// reuses a buffer.
std::string ToUtf8(const WideString& text) {
    return EncodeCodePage(text.data(), text.size(), kCodePageUtf8);
}

namespace {

// A character's code point, with any value that is not a Unicode scalar value as U+FFFD.
std::uint32_t ScalarOf(wchar_t c) {
    // A negative signed wchar_t turns huge through this cast, falls past 0x10FFFF and becomes
    // U+FFFD. Where wchar_t is 16 bits, each half of a surrogate pair also becomes U+FFFD.
    const auto u = static_cast<std::uint32_t>(c);
    return u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u;
}

// Writes text[ascii, length) (not all ASCII) after out's first ascii bytes.
[[gnu::noinline]] void AssignRest(std::string& out, const wchar_t* text, std::size_t length,
                                  std::size_t ascii) {
    // The rest takes its exact size.
    std::size_t size = ascii;
    // The first pass only sizes the output: U+00E9 takes 2 bytes, U+20AC 3 and U+1F600 4. For "aé"
    // with no ASCII prefix the size is 1+2 = 3.
    for (std::size_t i = ascii; i < length; ++i) {
        const std::uint32_t c = ScalarOf(text[i]);
        size += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    // The resize keeps the ASCII prefix already written and grows out to the exact total.
    out.resize(size);
    char* p = out.data() + ascii;
    for (std::size_t i = ascii; i < length; ++i) {
        const std::uint32_t c = ScalarOf(text[i]);
        if (c < 0x80) {
            *p++ = static_cast<char>(c);
            continue;
        }
        // The lead byte carries the top bits and each following byte six more. U+00E9 gives
        // 0xC0|(0xE9>>6) = 0xC3, then 0x80|0x29 = 0xA9.
        if (c < 0x800) {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *p++ = static_cast<char>(0xE0 | (c >> 12));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            *p++ = static_cast<char>(0xF0 | (c >> 18));
            *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

void AssignUtf8(std::string& out, const wchar_t* text, std::size_t length) {
    // Plain ASCII is copied as it is into room of the text's length (no fill when out already has
    // that length, as it has for texts as long as the last one).
    if (out.size() != length) {
        out.resize(length);
    }
    // p is taken after the resize, because resizing may move the buffer.
    char* p = out.data();
    std::size_t ascii = 0;
#if defined(__SSE2__)
    // This path runs only for 4-byte wchar_t; with 16-bit wchar_t the scalar loops below do all
    // the work.
    if constexpr (sizeof(wchar_t) == 4) {
        // Eight characters at a time: all below 0x80 when no bit above the lowest seven is set in
        // any of them; such values narrow exactly through the saturating packs.
        const __m128i highBits = _mm_set1_epi32(~0x7F);
        for (; ascii + 8 <= length; ascii += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + ascii));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + ascii + 4));
            const __m128i high = _mm_and_si128(_mm_or_si128(a, b), highBits);
            // cmpeq sets each 32-bit lane to all ones when its high bits are zero, so the byte
            // mask is 0xFFFF only when all eight characters are ASCII. The OR of a and b tests
            // both halves at once.
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) != 0xFFFF) {
                break;
            }
            // packs narrows to signed 16 bits and packus to unsigned 8 bits; values 0 to 127 pass
            // both unchanged, so the low eight bytes are the eight characters.
            const __m128i words = _mm_packs_epi32(a, b);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p + ascii), _mm_packus_epi16(words, words));
        }
        // A remaining run of four to seven characters is tried once as a block of four.
        if (ascii + 4 <= length) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + ascii));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(a, highBits), _mm_setzero_si128())) ==
                0xFFFF) {
                const __m128i words = _mm_packs_epi32(a, a);
                // The low four bytes are taken as an int and stored with memcpy, which needs no
                // alignment at p + ascii.
                const int four = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
                std::memcpy(p + ascii, &four, 4);
                ascii += 4;
            }
        }
    }
#endif
    // This loop is the portable path and also the tail of the SIMD one. It goes four characters at
    // a time and stops at the first group holding a non-ASCII character, and a negative wchar_t
    // counts as non-ASCII through the unsigned cast.
    for (; ascii + 4 <= length; ascii += 4) {
        const auto c0 = static_cast<std::uint32_t>(text[ascii]);
        const auto c1 = static_cast<std::uint32_t>(text[ascii + 1]);
        const auto c2 = static_cast<std::uint32_t>(text[ascii + 2]);
        const auto c3 = static_cast<std::uint32_t>(text[ascii + 3]);
        if ((c0 | c1 | c2 | c3) >= 0x80) {
            break;
        }
        p[ascii] = static_cast<char>(c0);
        p[ascii + 1] = static_cast<char>(c1);
        p[ascii + 2] = static_cast<char>(c2);
        p[ascii + 3] = static_cast<char>(c3);
    }
    // The last 0 to 3 characters are handled here, and so is the exact first non-ASCII index
    // inside the group that stopped the loop above.
    for (; ascii < length; ++ascii) {
        const auto c = static_cast<std::uint32_t>(text[ascii]);
        if (c >= 0x80) {
            break;
        }
        p[ascii] = static_cast<char>(c);
    }
    // When everything was ASCII, out already has exactly length bytes. Otherwise ascii is the
    // first non-ASCII index, for example 2 for L"abé".
    if (ascii == length) {
        return;
    }
    AssignRest(out, text, length, ascii);
}

WideString FromUtf8(const char* text, std::size_t length) {
    return WideString(DecodeCodePage(text, length, kCodePageUtf8));
}

namespace {

// Declared type names, searched in this order as upper-case substrings of the declared type; the
// first that occurs decides.
struct DeclaredName {
    const char* name;
    int type;
};
// Longer names come before shorter ones they contain, such as BIGINT and SMALLINT before INT and
// DATETIME before DATE and TIME. A type like "POINT" still contains INT and becomes lftInteger.
constexpr DeclaredName kDeclaredNames[] = {
    {"BIGINT", lftBigInt},       {"INT8", lftBigInt},       {"SMALLINT", lftSmallInt},
    {"INT2", lftSmallInt},       {"TINYINT", lftTinyInt},   {"BOOL", lftBoolean},
    {"BIT", lftBoolean},         {"INT", lftInteger},       {"DATETIME", lftTimeStamp},
    {"TIMESTAMP", lftTimeStamp}, {"DATE", lftDate},         {"TIME", lftTime},
    {"CHAR", lftString},         {"CLOB", lftString},       {"TEXT", lftString},
    {"BLOB", lftLongBinary},     {"BINARY", lftLongBinary}, {"REAL", lftDouble},
    {"FLOA", lftDouble},         {"DOUB", lftDouble},       {"DEC", lftNumeric},
    {"NUMERIC", lftNumeric},     {"MONEY", lftCurrency},    {"CURRENCY", lftCurrency},
};

} // namespace

int DeclaredFieldType(const char* declared, int& width, int& scale) {
    width = 0;
    scale = 0;
    if (declared == nullptr) {
        return lftEmpty;
    }
    // Only ASCII letters are upper-cased; the table's names are all ASCII.
    std::string upper(declared);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    // Only the first "(" is read, so "DECIMAL(10 , 2)" gives width 10 and scale 2: blanks before
    // the comma are skipped here, and strtol skips those after it.
    const std::size_t open = upper.find('(');
    if (open != std::string::npos) {
        const char* p = upper.c_str() + open + 1;
        char* end = nullptr;
        const long first = std::strtol(p, &end, 10);
        if (end != p) {
            // A zero, negative or out-of-range number leaves 0.
            width = first > 0 && first < 0x7fffffff ? static_cast<int>(first) : 0;
            while (*end == ' ') {
                ++end;
            }
            if (*end == ',') {
                const long second = std::strtol(end + 1, nullptr, 10);
                scale = second > 0 && second < 0x7fffffff ? static_cast<int>(second) : 0;
            }
        }
        // The parenthesized part is cut before matching, so "VARCHAR(10)" is matched as "VARCHAR"
        // and gives lftString through CHAR.
        upper.erase(open);
    }
    for (const DeclaredName& entry : kDeclaredNames) {
        if (upper.find(entry.name) != std::string::npos) {
            return entry.type;
        }
    }
    // A type that contains no name, such as "JSON", gives lftEmpty with width and scale at 0.
    return lftEmpty;
}

// The format always gives 23 characters for four-digit years, which fits the 32-byte buffer;
// snprintf would truncate anything longer.
std::string DateText(const LDateTime& date) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    if (!date.DecodeDateTime(year, month, day, hour, minute, second, &millisecond)) {
        return std::string();
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day, hour, minute,
                  second, millisecond);
    return text;
}

LDateTime DateOf(const ADOValue& value) {
    switch (value.kind) {
    case ADOValue::kText:
        return LDateTime(FromUtf8(value.bytes.data(), value.bytes.size()), LDateTime::kDateAndTime);
    // A real of 2451545.0 becomes LDateTime 36526.5.
    case ADOValue::kFloat:
        // A Julian day number, the engine's own numeric form of a date; day 0 of LDateTime is
        // Julian day 2415018.5.
        return LDateTime(value.real - 2415018.5);
    case ADOValue::kInteger:
        // Seconds since 1970-01-01 00:00:00 UTC.
        return LDateTime(value.integer);
    // NULL and blob values give a default LDateTime.
    default:
        return LDateTime();
    }
}

} // namespace lfc::detail

namespace lfc::detail {

namespace {

// Only spaces and tabs are trimmed, never other whitespace.
WideString TrimBlanks(const WideString& text) {
    std::size_t from = 0;
    std::size_t to = text.size();
    while (from < to && (text[from] == L' ' || text[from] == L'\t')) {
        ++from;
    }
    while (to > from && (text[to - 1] == L' ' || text[to - 1] == L'\t')) {
        --to;
    }
    return WideString(text.substr(from, to - from));
}

} // namespace

std::vector<std::pair<WideString, WideString>> SplitDescription(const WideString& description) {
    std::vector<std::pair<WideString, WideString>> pairs;
    std::size_t at = 0;
    const std::size_t size = description.size();
    while (at < size) {
        const std::size_t equals = description.find(L'=', at);
        const std::size_t semicolon = description.find(L';', at);
        // When the next ";" comes before the next "=", the part up to it is skipped, so "x;a=1"
        // yields only the pair (a, 1).
        if (equals == std::wstring::npos || (semicolon != std::wstring::npos && semicolon < equals)) {
            // A part without "=" names nothing.
            if (semicolon == std::wstring::npos) {
                break;
            }
            at = semicolon + 1;
            continue;
        }
        // The name may come out empty, so "=1" yields a pair with an empty name.
        WideString name = TrimBlanks(WideString(description.substr(at, equals - at)));
        std::size_t p = equals + 1;
        while (p < size && (description[p] == L' ' || description[p] == L'\t')) {
            ++p;
        }
        WideString value;
        // A quote is recognized only as the first non-blank character after "=".
        if (p < size && (description[p] == L'"' || description[p] == L'\'')) {
            const wchar_t quote = description[p++];
            while (p < size) {
                if (description[p] == quote) {
                    // A doubled quote adds one quote and continues, so 'it''s' gives it's. A quote
                    // that is never closed takes the value to the end of the description.
                    if (p + 1 < size && description[p + 1] == quote) {
                        value += quote;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                value += description[p++];
            }
            // Anything between the closing quote and the next ";" is dropped, so a="x" y;b=2 gives
            // a=x.
            const std::size_t end = description.find(L';', p);
            at = end == std::wstring::npos ? size : end + 1;
        } else {
            const std::size_t end = description.find(L';', p);
            // An unquoted value runs to the next ";" and may itself hold "=", so "a=b=c" gives the
            // value "b=c".
            value =
                TrimBlanks(WideString(description.substr(p, (end == std::wstring::npos ? size : end) - p)));
            at = end == std::wstring::npos ? size : end + 1;
        }
        // Repeated names are all kept, in order.
        pairs.emplace_back(std::move(name), std::move(value));
    }
    return pairs;
}

WideString DescriptionValue(const std::vector<std::pair<WideString, WideString>>& pairs,
                            const wchar_t* name) {
    // Names are compared as LLetterString keys, and the first pair that compares equal wins, so a
    // later pair with the same name is never returned.
    const LLetterString key(name);
    for (const auto& pair : pairs) {
        if (LLetterString(pair.first) == key) {
            return pair.second;
        }
    }
    return WideString();
}

} // namespace lfc::detail
