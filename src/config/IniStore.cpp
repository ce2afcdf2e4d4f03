/*
 * Keeps an INI text as one shared UTF-8 string and indexes it in place instead of copying names
 * and values out. Sections sit in an open-addressing table of hash and id, and keys of all
 * sections share one table of slots whose tags mix the section's hash with the key name's hash. A
 * key is either the offset of its line in the text or, with kOwned set, the number of an owned
 * record for a key that was added or whose value changed. Names are equal when their code points
 * match with ASCII letters folded, and the hash gives the same result from UTF-8 bytes, wide text
 * or an AsciiName. FromText or FromLines builds a store, Read, FindKey and Value look keys up, and
 * the Add, Set and Erase methods change it. Erased keys stay in their section's list until
 * SortKeys drops them, and sections and keys are sorted only when Sections, Keys or Write need
 * them.
 */
#include "config/IniStore.h"

#include "core/Utf8.h"
#include "lfc/core/CodePage.h"
#include "lfc/core/LStringList.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__) && WCHAR_MAX > 0xFFFF
#include <emmintrin.h>
// Enabled only for SSE2 with a 32-bit wchar_t, because the vector code in AsciiName loads wide
// characters as 32-bit lanes.
#define LFC_INI_SSE2 1
#endif

namespace lfc::detail {
namespace {

// Invalid UTF-8 is read as this code point both when hashing and when comparing, so the two agree
// with each other.
constexpr std::uint32_t kReplacement = 0xFFFD;
// The start value of every name hash; AsciiName::Set starts from it too, so that its hash matches
// NameHasher's.
constexpr std::uint64_t kHashStart = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kHashMultiplier = 0xff51afd7ed558ccdull;
constexpr std::uint64_t kBytes = 0x0101010101010101ull; // one in every byte of a word
// Marks the word hashed for a code point beyond ASCII; no word of packed ASCII bytes has its top
// bit set, so such a word never equals one.
constexpr std::uint64_t kWideMark = std::uint64_t{1} << 63;

// Folds only 'a' to 'z'; every other code point, including letters beyond ASCII, is left as it is.
inline std::uint32_t Fold(std::uint32_t c) {
    return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

// Spreads every input bit over the whole result; it finishes each name hash and builds slot tags,
// and callers keep its low 32 bits.
inline std::uint64_t Mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

// Eight bytes as a word, the first in the low byte.
inline std::uint64_t LoadWord(const void* p) {
    // memcpy allows p to have any alignment, such as a place in the middle of a line of text.
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // On big-endian hosts the swap keeps the first byte in the low byte, which HashBytes' shifts
    // and NameHasher's packing rely on.
    w = __builtin_bswap64(w);
#endif
    return w;
}

inline void StoreWord(void* p, std::uint64_t w) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    std::memcpy(p, &w, sizeof w);
}

// The first n (below 8) bytes as a word, zeros after them.
inline std::uint64_t LoadPart(const unsigned char* p, std::size_t n) {
    // Used only where fewer than eight bytes remain and none may be read past them.
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < n; ++i) {
        w |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    }
    return w;
}

inline bool IsAsciiWord(std::uint64_t w) {
    // True when none of the eight bytes has its top bit set.
    return (w & kBytes * 0x80) == 0;
}

// Eight packed ASCII bytes with their letters folded to upper case.
inline std::uint64_t FoldWord(std::uint64_t w) {
    // Needs every byte below 0x80, so that no addition carries into the next byte; callers check
    // IsAsciiWord first.
    const std::uint64_t fromA = w + kBytes * (0x80 - 'a');     // the top bit set where a byte >= 'a'
    const std::uint64_t pastZ = w + kBytes * (0x80 - 'z' - 1); // the top bit set where a byte > 'z'
    // Bytes from 'a' to 'z' have the top bit in fromA and not in pastZ, and shifting that bit down
    // by 2 gives 0x20 to subtract. For 'a' (0x61), 0x61+0x1F=0x80 is set and 0x61+0x05=0x66 is
    // clear, so it becomes 0x41 'A'; '{' (0x7B) gives 0x80 in pastZ too and is kept.
    return w - ((fromA & ~pastZ & kBytes * 0x80) >> 2);
}

inline void Prefetch(const void* p) {
#if defined(__GNUC__)
    // Only a hint to the cache; no result depends on it.
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

inline std::uint64_t HashStep(std::uint64_t hash, std::uint64_t w) {
    // Rotates before the xor, so the same words in another order give another hash.
    return (((hash << 29) | (hash >> 35)) ^ w) * kHashMultiplier;
}

// The hash of a name, taken over its code points with ASCII letters folded to upper case: each run of
// ASCII code points packed eight to a word (the last word of a run padded with zeros), every other code
// point a word of its own, and the count of code points at the end. A name gives the same hash from its
// UTF-8 bytes and from its wide characters.
class NameHasher {
public:
    // Words start again after each code point beyond ASCII, so a name's word boundaries depend
    // only on its code points and not on how a caller splits its ASCII runs.
    void Point(std::uint32_t c) {
        if (c < 0x80) {
            Run(c, 1);
            return;
        }
        // Counted here, because Run counts only ASCII code points.
        ++m_count;
        Flush();
        Word(kWideMark | c);
    }
    // n (1 to 8) ASCII code points packed into a word, the first in the low byte, zeros after them.
    void Run(std::uint64_t packed, unsigned n) { RunFolded(FoldWord(packed), n); }
    // The same with the letters already folded.
    void RunFolded(std::uint64_t packed, unsigned n) {
        // The bytes of packed past n must be zero, or they would land in m_word as further code
        // points.
        m_count += n;
        m_word |= packed << (8 * m_fill);
        const unsigned fill = m_fill + n;
        if (fill < 8) {
            m_fill = fill;
            return;
        }
        Word(m_word);
        // The bytes that did not fit stay for the next word. For example, with m_fill 5 and n 8
        // the low three bytes complete the hashed word, packed >> 24 keeps the other five and
        // m_fill stays 5. When m_fill is 0 nothing is left, and the shift by 64 that would
        // otherwise happen is avoided.
        m_word = m_fill == 0 ? 0 : packed >> (64 - 8 * m_fill);
        m_fill = fill - 8;
    }
    std::uint32_t Done() {
        Flush();
        // The count tells apart names whose words pack alike: "A" and "A" followed by U+0000 both
        // give the word 0x41 and differ only in their counts, 1 and 2.
        return static_cast<std::uint32_t>(Mix(m_hash ^ m_count));
    }

private:
    void Word(std::uint64_t w) { m_hash = HashStep(m_hash, w); }
    void Flush() {
        if (m_fill != 0) {
            Word(m_word);
            m_word = 0;
            m_fill = 0;
        }
    }

    std::uint64_t m_hash = kHashStart;
    std::uint64_t m_word = 0; // ASCII code points not yet hashed
    unsigned m_fill = 0;      // how many
    std::uint64_t m_count = 0;
};

// The code points of UTF-8 bytes, an invalid byte read as U+FFFD (as the code-page conversion reads it).
class Utf8Points {
public:
    explicit Utf8Points(std::string_view bytes)
        : m_p(reinterpret_cast<const unsigned char*>(bytes.data())), m_end(m_p + bytes.size()) {}
    bool Done() const { return m_p == m_end; }
    // Called only while Done() is false.
    std::uint32_t Next() {
        if (*m_p < 0x80) {
            return *m_p++;
        }
        const long c = DecodeUtf8(m_p, m_end);
        // A negative result from DecodeUtf8 is read as U+FFFD.
        return c < 0 ? kReplacement : static_cast<std::uint32_t>(c);
    }

private:
    const unsigned char* m_p;
    const unsigned char* m_end;
};

// The code points of a wide text, "[" and "]" around it when bracketed.
class WidePoints {
public:
    // The length counts both brackets; Next gives '[' at index 0, the text at 1 to its size and
    // ']' last. Each wchar_t is taken as one code point.
    explicit WidePoints(IniName name) : m_name(name), m_length(name.text.size() + (name.bracketed ? 2 : 0)) {}
    bool Done() const { return m_i == m_length; }
    std::uint32_t Next() {
        const std::size_t i = m_i++;
        if (!m_name.bracketed) {
            return static_cast<std::uint32_t>(m_name.text[i]);
        }
        if (i == 0) {
            return '[';
        }
        return i <= m_name.text.size() ? static_cast<std::uint32_t>(m_name.text[i - 1]) : ']';
    }

private:
    IniName m_name;
    std::size_t m_length;
    std::size_t m_i = 0;
};

// Hands each eight ASCII bytes to the hasher as one word; where a word holds a byte beyond ASCII
// it moves one code point at a time until the next eight bytes are ASCII again.
std::uint32_t HashBytes(std::string_view bytes) {
    NameHasher hasher;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = p + bytes.size();
    const unsigned char* begin = p;
    while (p != end) {
        const auto left = static_cast<std::size_t>(end - p);
        std::uint64_t w;
        if (left >= 8) {
            w = LoadWord(p);
        } else if (p - begin >= 8 - static_cast<std::ptrdiff_t>(left)) {
            // For example, with left 3 and at least five bytes before p, the last eight bytes of
            // the text are loaded and shifted right by 40 bits. That drops the five earlier bytes
            // and leaves zeros at the top, as LoadPart would.
            w = LoadWord(end - 8) >> (8 * (8 - left)); // the last bytes, read with some before them
        } else {
            // Only texts shorter than eight bytes end up here.
            w = LoadPart(p, left);
        }
        if (IsAsciiWord(w)) {
            // Only for the last word is n below 8, and its bytes past n are zero.
            const std::size_t n = std::min<std::size_t>(left, 8);
            hasher.Run(w, static_cast<unsigned>(n));
            p += n;
            continue;
        }
        // For "ab" followed by a two-byte "é", 'a' and 'b' go in one at a time and the hasher
        // packs them into the word a whole run would give.
        if (*p < 0x80) {
            hasher.Point(*p++);
        } else {
            const long c = DecodeUtf8(p, end);
            hasher.Point(c < 0 ? kReplacement : static_cast<std::uint32_t>(c));
        }
    }
    return hasher.Done();
}

// Hashes '[' and ']' around a bracketed name as code points, so a bracketed IniName hashes like
// the "[...]" bytes of its section line.
std::uint32_t HashWide(IniName name) {
    NameHasher hasher;
    if (name.bracketed) {
        hasher.Point('[');
    }
    const wchar_t* p = name.text.data();
    const std::size_t n = name.text.size();
    for (std::size_t i = 0; i < n; ++i) {
        hasher.Point(static_cast<std::uint32_t>(p[i]));
    }
    if (name.bracketed) {
        hasher.Point(']');
    }
    return hasher.Done();
}

// A name asked for whose characters are all ASCII: its bytes folded to upper case ("[" and "]" around
// them when bracketed) and its hash, so that it is compared a word at a time.
class AsciiName {
public:
    // False when the name holds a character beyond ASCII or is too long to be held.
    bool Set(IniName name) {
        // kMax - 2 leaves room for both brackets, so names of up to 254 characters are held;
        // longer ones take Read's general path.
        const std::size_t n = name.text.size();
        if (n > kMax - 2) {
            return false;
        }
        const wchar_t* in = name.text.data();
        unsigned char* out = m_bytes;
        if (name.bracketed) {
            *out++ = '[';
        }
        std::size_t i = 0;
#if defined(LFC_INI_SSE2)
        // Eight characters at a time, the last eight overlapping the ones before when need be.
        if (n >= 8) {
            // Sets every bit above 0x7F in each 32-bit lane; a negative wchar_t sets them too, so
            // it is rejected.
            const __m128i high = _mm_set1_epi32(~0x7F);
            for (;; i += 8) {
                // Clamping i lets the last pass overlap the one before; with n 13 the passes start
                // at 0 and 5.
                i = std::min(i, n - 8);
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 4));
                const __m128i beyond = _mm_and_si128(_mm_or_si128(a, b), high);
                // The mask is 0xFFFF only when all four lanes of a|b are clear of high bits, so
                // all eight characters are ASCII.
                if (_mm_movemask_epi8(_mm_cmpeq_epi32(beyond, _mm_setzero_si128())) != 0xFFFF) {
                    return false;
                }
                // The values are at most 0x7F, so packing to 16 and then 8 bits saturates nothing,
                // and the low eight bytes hold the characters in order.
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                                 _mm_packus_epi16(_mm_packs_epi32(a, b), a));
                if (i == n - 8) {
                    break;
                }
            }
            // The vector loop has written all n characters, so the scalar loop below is skipped.
            i = n;
            out += n;
        }
#endif
        // The bytes are written before the check; when it fails the object is not used.
        std::uint32_t any = 0;
        for (; i < n; ++i) {
            any |= static_cast<std::uint32_t>(in[i]);
            *out++ = static_cast<unsigned char>(in[i]);
        }
        if (any >= 0x80) {
            return false;
        }
        if (name.bracketed) {
            *out++ = ']';
        }
        m_size = static_cast<std::size_t>(out - m_bytes);
        // m_bytes holds kMax + 8 bytes, so the eight zeros always fit; they pad the last word read
        // below as NameHasher pads its last word.
        std::memset(out, 0, 8);
        // One run of ASCII code points: NameHasher's words are the name's own, the last padded with zeros.
        std::uint64_t hash = kHashStart;
        std::uint64_t equals = 0; // the top bit of a byte set where a word holds "="
        for (i = 0; i < m_size; i += 8) {
            // Stored back folded, so SameStart compares folded input with these bytes directly.
            const std::uint64_t w = FoldWord(LoadWord(m_bytes + i));
            StoreWord(m_bytes + i, w);
            const std::uint64_t v = w ^ (kBytes * '=');
            // v has a zero byte wherever w holds "="; (v - kBytes) & ~v then sets some top bit, so
            // the any-test is exact. The padding zeros give 0x3D in v and do not count.
            equals |= (v - kBytes) & ~v;
            hash = HashStep(hash, w);
        }
        m_hasEquals = (equals & kBytes * 0x80) != 0;
        // Every character is ASCII, so m_size is also the code-point count, and the words start at
        // the name's first byte like NameHasher's single run. That makes Hash() equal HashWide of
        // the same IniName and HashBytes of its UTF-8 bytes.
        m_hash = static_cast<std::uint32_t>(Mix(hash ^ m_size));
        return true;
    }

    std::uint32_t Hash() const {
        return m_hash;
    }

    // UTF-8 bytes against this name under folding.
    bool Same(std::string_view bytes) const {
        // Sizes in bytes and in code points agree only for ASCII, and a multi-byte sequence cannot
        // fold equal to an ASCII name, so a size difference settles the answer.
        return bytes.size() == m_size && SameStart(reinterpret_cast<const unsigned char*>(bytes.data()));
    }

    // The name of a "name=value" line that starts at begin in text against this name: 1 the same, 0
    // different. valueAt: where the value begins when the same.
    int LineIs(std::string_view text, std::size_t begin, std::size_t& valueAt) const {
        // Line names hold no "="; the name and its "=" must fit in the text.
        if (m_hasEquals || text.size() - begin <= m_size || text[begin + m_size] != '=' ||
            !SameStart(reinterpret_cast<const unsigned char*>(text.data() + begin))) {
            // Gives only 1 or 0, never the -1 that FindSlotBy also takes. An all-ASCII name cannot
            // match a line name that holds a byte beyond ASCII, and a name with "=" cannot be a
            // line's name, which ends at its first "=".
            return 0;
        }
        // Valid because the "=" found at begin + m_size is the line's first one: the matched name
        // holds none.
        valueAt = begin + m_size + 1;
        return 1;
    }

private:
    static constexpr std::size_t kMax = 256;

    // The m_size bytes at p against this name under folding.
    bool SameStart(const unsigned char* p) const {
        if (m_size < 8) {
            for (std::size_t i = 0; i < m_size; ++i) {
                // m_bytes is all ASCII, so a byte beyond ASCII never matches.
                if (p[i] >= 0x80 || Fold(p[i]) != m_bytes[i]) {
                    return false;
                }
            }
            return true;
        }
        // Whole words, the last one ending with the name (it may overlap the one before).
        for (std::size_t i = 0;; i += 8) {
            // For m_size 13, words start at 0 and then at 5, so no byte past the name is read.
            const std::size_t at = std::min(i, m_size - 8);
            const std::uint64_t w = LoadWord(p + at);
            // IsAsciiWord runs first because FoldWord's additions need bytes below 0x80.
            if (!IsAsciiWord(w) || FoldWord(w) != LoadWord(m_bytes + at)) {
                return false;
            }
            if (at == m_size - 8) {
                return true;
            }
        }
    }

    unsigned char m_bytes[kMax + 8];
    std::size_t m_size = 0;
    std::uint32_t m_hash = 0;
    bool m_hasEquals = false;
};

// Equal under folding, code point by code point.
template <typename A, typename B>
bool SamePoints(A a, B b) {
    while (!a.Done() && !b.Done()) {
        // The code points are folded, so 'a' equals 'A' but 'é' and 'É' differ.
        if (Fold(a.Next()) != Fold(b.Next())) {
            return false;
        }
    }
    return a.Done() && b.Done();
}

// Orders under folding, code point by code point, a shorter text before a longer one it begins.
template <typename A, typename B>
int ComparePoints(A a, B b) {
    while (!a.Done() && !b.Done()) {
        const std::uint32_t x = Fold(a.Next());
        const std::uint32_t y = Fold(b.Next());
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // For example, "a" against "B" compares 0x41 with 0x42 and gives -1, and "ab" against "A"
    // gives 1 because the longer text follows one it begins with.
    return a.Done() ? (b.Done() ? 0 : -1) : 1;
}

bool IsAsciiLine(std::string_view bytes) {
    for (const char c : bytes) {
        // A '\r' counts as well, so it goes through OneLine and is not written raw.
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') {
            return false;
        }
    }
    return true;
}

bool IsAscii(const unsigned char* p, std::size_t n) {
    if (n < 8) {
        return IsAsciiWord(LoadPart(p, n));
    }
    // For n 20, words are read at 0 and 8, and the last eight at 12 cover the rest.
    std::uint64_t any = LoadWord(p + n - 8); // the last eight, overlapping the words before
    for (std::size_t i = 0; i + 8 < n; i += 8) {
        any |= LoadWord(p + i);
    }
    return IsAsciiWord(any);
}

// Decodes UTF-8 bytes into text, whose old content is replaced.
void DecodeInto(std::string_view bytes, WideString& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (IsAscii(p, bytes.size())) {
        // ASCII bytes widen one to one; the assignment goes through the std::wstring base.
        static_cast<std::wstring&>(text) = std::wstring(p, p + bytes.size());
    } else {
        text = WideString(DecodeCodePage(bytes.data(), bytes.size(), kCodePageUtf8));
    }
}

WideString DecodeBytes(std::string_view bytes) {
    WideString text;
    DecodeInto(bytes, text);
    return text;
}

// A line break in a name or value would split its line in the file: it is written as a blank.
void OneLine(WideString& text) {
    for (wchar_t& c : text) {
        if (c == L'\r' || c == L'\n') {
            c = L' ';
        }
    }
}

// Bytes against a wide name under folding: ASCII compared directly, anything else code point by code
// point.
bool SameName(std::string_view bytes, IniName name) {
    const std::size_t extra = name.bracketed ? 2 : 0;
    if (bytes.size() == name.text.size() + extra &&
        (!name.bracketed || (bytes.front() == '[' && bytes.back() == ']'))) {
        const char* p = bytes.data() + (name.bracketed ? 1 : 0);
        std::size_t i = 0;
        for (; i < name.text.size(); ++i) {
            const auto a = static_cast<unsigned char>(p[i]);
            const auto b = static_cast<std::uint32_t>(name.text[i]);
            if (a >= 0x80 || b >= 0x80) {
                // From the first character beyond ASCII on either side, SamePoints decides the
                // whole name again from its start.
                break;
            }
            if (Fold(a) != Fold(b)) {
                // Every earlier position held one ASCII character on both sides, so these are the
                // i-th code points of both, and a difference settles it.
                return false;
            }
        }
        if (i == name.text.size()) {
            return true;
        }
    }
    // Also reached when sizes differ, since several UTF-8 bytes may stand for one wide character.
    return SamePoints(Utf8Points(bytes), WidePoints(name));
}

// Two byte names under folding.
bool SameBytes(std::string_view a, std::string_view b) {
    if (a.size() == b.size()) {
        std::size_t i = 0;
        for (; i < a.size(); ++i) {
            const auto x = static_cast<unsigned char>(a[i]);
            const auto y = static_cast<unsigned char>(b[i]);
            if (x >= 0x80 || y >= 0x80) {
                break;
            }
            if (Fold(x) != Fold(y)) {
                return false;
            }
        }
        if (i == a.size()) {
            return true;
        }
    }
    // Reached when sizes differ or a byte beyond ASCII appears, since then bytes and code points
    // no longer line up.
    return SamePoints(Utf8Points(a), Utf8Points(b));
}

// A name held as bytes or as wide text.
struct NameText {
    std::string_view bytes;
    const WideString* wide = nullptr; // set: the name is this text
};

int CompareNames(const NameText& a, const NameText& b) {
    if (a.wide == nullptr && b.wide == nullptr) {
        // Each mix of byte and wide names gets its own pair of point readers for ComparePoints.
        return ComparePoints(Utf8Points(a.bytes), Utf8Points(b.bytes));
    }
    if (a.wide == nullptr) {
        return ComparePoints(Utf8Points(a.bytes), WidePoints(IniName{*b.wide}));
    }
    if (b.wide == nullptr) {
        return ComparePoints(WidePoints(IniName{*a.wide}), Utf8Points(b.bytes));
    }
    return ComparePoints(WidePoints(IniName{*a.wide}), WidePoints(IniName{*b.wide}));
}

// The name of a "name=value" line against a wide name, compared in place while both are ASCII: 1 the
// same, 0 different, -1 undecided (a character beyond ASCII on both sides at the same place).
int LineNameIs(const char* line, std::wstring_view name) {
    // The line is known to hold "=", and reading stops there, so it never goes past that line.
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto a = static_cast<unsigned char>(line[i]);
        const auto b = static_cast<std::uint32_t>(name[i]);
        if (a == '=') {
            return 0; // the line's name ends first
        }
        if (a >= 0x80 || b >= 0x80) {
            // With both sides beyond ASCII, only decoding can tell. With one side only, the code
            // points differ, since every earlier position held one ASCII character on each side.
            return a >= 0x80 && b >= 0x80 ? -1 : 0;
        }
        if (Fold(a) != Fold(b)) {
            return 0;
        }
    }
    // All of the name matched; it is the line's name only if the line's "=" follows right after
    // it.
    return line[name.size()] == '=' ? 1 : 0;
}

// A free entry of m_sectionIndex.
constexpr std::uint64_t kEmptySection = ~std::uint64_t{0};
constexpr std::size_t kNoSlot = ~std::size_t{0};

} // namespace

// ---- lines ----

std::size_t IniStore::LineEnd(std::size_t from) const {
    const char* d = m_text->data();
    const std::size_t size = m_text->size();
    std::size_t end;
    // Must split exactly as FromText does, so that spans cover the same bytes the parser saw.
    if (const auto* nl = static_cast<const char*>(std::memchr(d + from, '\n', size - from))) {
        end = static_cast<std::size_t>(nl - d);
        if (end > from && d[end - 1] == '\r') {
            --end;
        }
    } else {
        end = size;
        // The last line, which has no "\n", loses trailing blanks and NULs, as in FromText.
        while (end > from && (d[end - 1] == ' ' || d[end - 1] == '\0')) {
            --end;
        }
    }
    return end;
}

IniStore::Span IniStore::LineSpan(std::uint64_t line, bool bar) const {
    const char* d = m_text->data();
    const auto begin = static_cast<std::size_t>(line);
    const std::size_t end = LineEnd(begin);
    if (bar) {
        const auto* b = static_cast<const char*>(std::memchr(d + begin, '|', end - begin));
        // A "|" that is the last byte of the line does not make a "key|value" line, as in
        // Parser::Line; the value then ends at a further "|" or at the line's end.
        if (b != nullptr && b + 1 < d + end) {
            const auto nameEnd = static_cast<std::size_t>(b - d);
            const auto* stop = static_cast<const char*>(std::memchr(b + 1, '|', end - nameEnd - 1));
            return Span{begin, nameEnd, nameEnd + 1,
                        stop == nullptr ? end : static_cast<std::size_t>(stop - d)};
        }
    }
    // The parser kept only lines that hold "=" or a usable "|", so eq is found here.
    const auto* eq = static_cast<const char*>(std::memchr(d + begin, '=', end - begin));
    const auto nameEnd = static_cast<std::size_t>(eq - d);
    return Span{begin, nameEnd, nameEnd + 1, end};
}

std::size_t IniStore::NameEnd(std::uint64_t line, bool bar) const {
    if (bar) {
        // A bar section's name may end at a "|" or at a "=", which LineSpan decides.
        return LineSpan(line, true).nameEnd;
    }
    // The line holds a "=": the first one after its start ends the name.
    const char* d = m_text->data();
    const auto begin = static_cast<std::size_t>(line);
    // The search runs to the text's end, yet the line's own "=" comes first.
    return static_cast<std::size_t>(
        static_cast<const char*>(std::memchr(d + begin, '=', m_text->size() - begin)) - d);
}

// ---- the key index ----

// A key's tag: taken from the hashes of its section's name and its own, so that where its probe starts
// is known before the section is found.
std::uint32_t IniStore::SlotTag(std::uint32_t sectionHash, std::uint32_t nameHash) {
    // The section's hash goes in the high half, so the same key name in two sections starts its
    // probe at different slots.
    return static_cast<std::uint32_t>(Mix((std::uint64_t{sectionHash} << 32) | nameHash));
}

std::uint32_t IniStore::RefOf(Id section, Key key) {
    // Keys below kFar fit in the slot's ref itself.
    if (key < kFar) {
        return static_cast<std::uint32_t>(key);
    }
    std::uint32_t far;
    if (!m_freeFar.empty()) {
        far = m_freeFar.back();
        m_freeFar.pop_back();
        // Other keys are kept in m_far with their section, and the ref becomes kFar | index;
        // indexes freed by EraseSlot are used again first.
        m_far[far] = Far{section, key};
    } else {
        if (m_far.size() >= kFar - 1) {
            // Throws before anything is changed.
            throw std::length_error("too many INI keys");
        }
        far = static_cast<std::uint32_t>(m_far.size());
        m_far.push_back(Far{section, key});
    }
    return kFar | far;
}

template <typename LineIs>
std::size_t IniStore::FindSlotBy(Id section, std::uint32_t hash, std::wstring_view name, LineIs lineIs,
                                 std::size_t& valueAt) const {
    // With no slots there are no keys at all, and the mask below would wrap.
    if (m_slots.empty()) {
        return kNoSlot;
    }
    const Section& s = m_sections[section];
    const std::uint32_t tag = SlotTag(s.hash, hash);
    const std::size_t mask = m_slots.size() - 1;
    // Linear probing from tag & mask; InsertSlot keeps at least a quarter of the slots empty, so
    // the loop ends at an empty one.
    for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.ref == kEmptyRef) {
            return kNoSlot;
        }
        if (slot.tag != tag || !SlotIn(slot, s, section)) {
            continue;
        }
        const Key slotKey = SlotKeyAt(slot);
        Key key = slotKey;
        if ((key & kOwned) != 0) {
            const Owned& record = m_owned[key & ~kOwned];
            if (record.line == kNoLine) {
                // An added key has no line, so its wide name is compared.
                if (SamePoints(WidePoints(IniName{record.name}), WidePoints(IniName{name}))) {
                    return i;
                }
                continue;
            }
            // A read key whose value changed keeps its name in the text at record.line.
            key = record.line;
        }
        const auto begin = static_cast<std::size_t>(key);
        if (!s.bar) {
            if (m_text->size() - begin > 64) {
                // Only when the text goes on for more than 64 bytes past the line's start.
                Prefetch(m_text->data() + begin + 64); // where a long line goes on
            }
            std::size_t at = 0;
            const int same = lineIs(begin, at);
            if (same == 0) {
                continue;
            }
            if (same > 0) {
                if (key == slotKey) {
                    // valueAt is set only while the value is still in the text. For a changed
                    // value it stays 0 and the caller reads the owned record; 0 is never a real
                    // value position, since every key line comes after a section line.
                    valueAt = at;
                }
                return i;
            }
        }
        // Reached for bar sections and when lineIs could not decide.
        if (SameName(Bytes(begin, NameEnd(key, s.bar)), IniName{name})) {
            return i;
        }
    }
}

std::size_t IniStore::FindSlot(Id section, std::uint32_t hash, std::wstring_view name) const {
    std::size_t valueAt = 0;
    return FindSlotBy(
        section, hash, name,
        [&](std::size_t begin, std::size_t& at) {
            // Correct whenever LineNameIs returns 1, because then every character was ASCII and
            // the name's byte length is name.size().
            at = begin + name.size() + 1;
            return LineNameIs(m_text->data() + begin, name);
        },
        valueAt);
}

void IniStore::InsertSlot(const Slot& slot) {
    // Keeps the load at most three quarters: 16 slots with 12 used gives 13*4=52 > 48, so 32
    // slots; an empty table gets 16 on the first insert.
    if ((m_slotCount + 1) * 4 > m_slots.size() * 3) {
        GrowSlots();
    }
    const std::size_t mask = m_slots.size() - 1;
    // Nothing here looks for an equal entry; AddEntry probes first, and Merge calls FindKey before
    // AddKey.
    std::size_t i = slot.tag & mask;
    while (m_slots[i].ref != kEmptyRef) {
        i = (i + 1) & mask;
    }
    m_slots[i] = slot;
    ++m_slotCount;
}

void IniStore::GrowSlots() {
    // Sizes start at 16 and double, so they stay powers of two and & mask acts as a modulo.
    std::vector<Slot> old(std::max<std::size_t>(16, m_slots.size() * 2));
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.ref != kEmptyRef) {
            std::size_t i = slot.tag & mask;
            while (m_slots[i].ref != kEmptyRef) {
                i = (i + 1) & mask;
            }
            m_slots[i] = slot;
        }
    }
}

void IniStore::EraseSlot(std::size_t at) {
    // Moves back later slots of the run whose home is not between the hole and their place.
    if (m_slots[at].ref >= kFar) {
        // The far index is freed now, because the slot's ref is overwritten below.
        m_freeFar.push_back(m_slots[at].ref & ~kFar);
    }
    const std::size_t mask = m_slots.size() - 1;
    std::size_t hole = at;
    for (std::size_t j = (at + 1) & mask; m_slots[j].ref != kEmptyRef; j = (j + 1) & mask) {
        const std::size_t home = m_slots[j].tag & mask;
        // An entry stays when its home lies cyclically in (hole, j]. For example, with mask 15,
        // hole 14 and j 1, home 15 stays, while home 13 moves into 14, which leaves no gap between
        // that entry and its home.
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!stays) {
            m_slots[hole] = m_slots[j];
            hole = j;
        }
    }
    m_slots[hole] = Slot();
    --m_slotCount;
}

std::uint32_t IniStore::HashOfKey(const Section& section, Key key) const {
    if ((key & kOwned) != 0) {
        const Owned& record = m_owned[key & ~kOwned];
        if (record.line == kNoLine) {
            return HashWide(IniName{record.name});
        }
        key = record.line;
    }
    // Hashes the same bytes the parser hashed for this line, so the tag matches the one inserted.
    return HashBytes(Bytes(static_cast<std::size_t>(key), NameEnd(key, section.bar)));
}

// The slot that holds key (as FindKey gives it).
std::size_t IniStore::SlotOf(Id section, Key key) const {
    const std::size_t mask = m_slots.size() - 1;
    const std::uint32_t tag = SlotTag(m_sections[section].hash, HashOfKey(m_sections[section], key));
    std::size_t i = tag & mask;
    // The key must be in the index; empty slots are stepped over instead of ending the probe.
    while (m_slots[i].ref == kEmptyRef || m_slots[i].tag != tag || SlotKeyAt(m_slots[i]) != key) {
        i = (i + 1) & mask;
    }
    return i;
}

// A key as listed in its section: an owned record of a read key is listed as its line.
IniStore::Key IniStore::ListedKey(Key key) const {
    if ((key & kOwned) != 0) {
        const Owned& record = m_owned[key & ~kOwned];
        if (record.line != kNoLine) {
            return record.line;
        }
    }
    return key;
}

// A listed key as FindKey gives it: a read line whose value changed is its owned record.
IniStore::Key IniStore::SlotKey(Key listed) const {
    // The lookup is skipped while no read value has been changed.
    if ((listed & kOwned) == 0 && !m_changed.empty()) {
        const auto it = m_changed.find(listed);
        if (it != m_changed.end()) {
            return kOwned | it->second;
        }
    }
    return listed;
}

// ---- parsing ----

class IniStore::Parser {
public:
    Parser(IniStore& store, bool barForm) : m_store(store), m_barForm(barForm) {}

    // One line: bytes [begin, end) of the store's text, not empty.
    void Line(std::size_t begin, std::size_t end) {
        const char* text = m_store.m_text->data();
        const char first = text[begin];
        // A header needs "[" and "]" at both ends, while in bar form any line starting with "|" is
        // one.
        if ((first == '[' && text[end - 1] == ']') || (m_barForm && first == '|')) {
            StartSection(begin, end);
            return;
        }
        // Skips comments, and lines before the first section or inside an ignored repeated one.
        if (first == ';' || m_section == kNone) {
            return;
        }
        const char* line = text + begin;
        const std::size_t length = end - begin;
        if (m_bar) {
            // "key|value": the value ends at a further "|".
            const auto* bar = static_cast<const char*>(std::memchr(line, '|', length));
            // A line ending in its only "|" falls through to the "=" search.
            if (bar != nullptr && bar + 1 < line + length) {
                AddEntry(begin, begin + static_cast<std::size_t>(bar - line));
                return;
            }
        }
        const auto* eq = static_cast<const char*>(std::memchr(line, '=', length));
        // Lines with neither separator are ignored.
        if (eq != nullptr) {
            AddEntry(begin, begin + static_cast<std::size_t>(eq - line));
        }
    }

private:
    void StartSection(std::size_t begin, std::size_t end) {
        if (m_section != kNone) {
            // The previous section's text ends where this header begins.
            m_store.m_sections[m_section].textEnd = begin;
        }
        const std::string_view name = m_store.Bytes(begin, end);
        const auto hash = HashBytes(name);
        // Only a header that is exactly "|" makes a bar section; other "|..." headers hold "="
        // lines.
        m_bar = m_barForm && name == "|";
        if (m_store.FindSectionBytes(hash, name) != kNone) {
            m_section = kNone; // a repeated section is ignored whole
            return;
        }
        m_section = m_store.NewSection();
        Section& s = m_store.m_sections[m_section];
        s.name.assign(name);
        s.hash = hash;
        s.bar = m_bar;
        s.textBegin = begin;
        // Holds until the next header moves it back.
        s.textEnd = m_store.m_text->size();
        m_store.IndexSection(m_section);
        m_store.m_order.push_back(m_section);
        // With two or more sections the order counts as unsorted until Sections() sorts it.
        m_store.m_orderSorted = m_store.m_order.size() == 1;
    }

    void AddEntry(std::size_t begin, std::size_t nameEnd) {
        const std::string_view name = m_store.Bytes(begin, nameEnd);
        const auto hash = HashBytes(name);
        const std::vector<Slot>& slots = m_store.m_slots;
        const Section& section = m_store.m_sections[m_section];
        const std::uint32_t tag = SlotTag(section.hash, hash);
        if (!slots.empty()) {
            const std::size_t mask = slots.size() - 1;
            // Probes as FindSlotBy does, but compares bytes with bytes, since every key so far
            // comes from the text.
            for (std::size_t i = tag & mask; slots[i].ref != kEmptyRef; i = (i + 1) & mask) {
                const Slot& slot = slots[i];
                if (slot.tag != tag || !m_store.SlotIn(slot, section, m_section)) {
                    continue;
                }
                const Key key = m_store.SlotKeyAt(slot);
                if (SameBytes(m_store.Bytes(static_cast<std::size_t>(key), m_store.NameEnd(key, m_bar)),
                              name)) {
                    return; // the first occurrence wins
                }
            }
        }
        // The key is the line's offset in the text.
        m_store.InsertSlot(Slot{tag, m_store.RefOf(m_section, begin)});
        Section& s = m_store.m_sections[m_section];
        s.keys.push_back(begin);
        // A single key is sorted; a second one makes the list unsorted until SortKeys.
        s.sorted = s.keys.size() == 1;
    }

    IniStore& m_store;
    bool m_barForm;
    bool m_bar = false;   // the current section holds "key|value" lines
    Id m_section = kNone; // none before the first section and inside an ignored repeated one
};

IniStore IniStore::FromText(std::string text, bool barForm) {
    IniStore store;
    // The text is stored before parsing because every key and span is an offset into it.
    store.m_text = std::make_shared<const std::string>(std::move(text));
    Parser parser(store, barForm);
    const char* data = store.m_text->data();
    const std::size_t size = store.m_text->size();
    std::size_t start = 0;
    while (start < size) {
        const auto* nl = static_cast<const char*>(std::memchr(data + start, '\n', size - start));
        if (nl == nullptr) {
            break;
        }
        const auto stop = static_cast<std::size_t>(nl - data);
        std::size_t end = stop;
        // Drops one '\r' before the '\n', so a line written as "a\r\r\n" keeps one '\r'.
        if (end > start && data[end - 1] == '\r') {
            --end;
        }
        // Empty lines are skipped.
        if (end > start) {
            parser.Line(start, end);
        }
        start = stop + 1;
    }
    if (start < size) {
        std::size_t end = size;
        // Trims as LineEnd does for a last line without "\n".
        while (end > start && (data[end - 1] == ' ' || data[end - 1] == '\0')) {
            --end;
        }
        if (end > start) {
            parser.Line(start, end);
        }
    }
    return store;
}

IniStore IniStore::FromLines(const LStringList& lines, bool barForm) {
    // Each line ends with "\n", and one that ends with "\r" keeps it behind a second one, so that the
    // text splits into the same lines again.
    std::string text;
    const int count = lines.Count();
    for (int i = 0; i < count; ++i) {
        const WideString line = lines.Strings(static_cast<unsigned int>(i));
        text += EncodeCodePage(line.data(), line.size(), kCodePageUtf8);
        if (!line.empty() && line.back() == L'\r') {
            text.push_back('\r');
        }
        text.push_back('\n');
    }
    return FromText(std::move(text), barForm);
}

// ---- sections ----

IniStore::Id IniStore::NewSection() {
    Id id;
    if (!m_freeSections.empty()) {
        id = m_freeSections.back();
        m_freeSections.pop_back();
        // A used id is reset before it is handed out again.
        m_sections[id] = Section();
    } else {
        // kNone means "no section", so ids stay below it.
        if (m_sections.size() >= kNone) {
            throw std::length_error("too many INI sections");
        }
        id = static_cast<Id>(m_sections.size());
        m_sections.emplace_back();
    }
    m_sections[id].live = true;
    ++m_liveSections;
    return id;
}

void IniStore::IndexSection(Id section) {
    // Keeps the load at most one half: 16 entries with 8 used gives 9*2 > 16, so 32. The
    // re-insertions cannot grow the table again, since only the old entries return to a table
    // twice its size.
    if ((m_sectionCount + 1) * 2 > m_sectionIndex.size()) {
        std::vector<std::uint64_t> old(std::max<std::size_t>(16, m_sectionIndex.size() * 2), kEmptySection);
        old.swap(m_sectionIndex);
        m_sectionCount = 0;
        for (const std::uint64_t slot : old) {
            if (slot != kEmptySection) {
                IndexSection(static_cast<Id>(slot));
            }
        }
    }
    const std::uint32_t hash = m_sections[section].hash;
    const std::size_t mask = m_sectionIndex.size() - 1;
    std::size_t i = hash & mask;
    while (m_sectionIndex[i] != kEmptySection) {
        i = (i + 1) & mask;
    }
    // The hash in the top half gives each entry's home for FindSectionBy's compare and for
    // UnindexSection's moving back.
    m_sectionIndex[i] = (std::uint64_t{hash} << 32) | section;
    ++m_sectionCount;
}

void IniStore::UnindexSection(Id section) {
    const std::size_t mask = m_sectionIndex.size() - 1;
    std::size_t hole = m_sections[section].hash & mask;
    // The section must be indexed.
    while (static_cast<Id>(m_sectionIndex[hole]) != section) {
        hole = (hole + 1) & mask;
    }
    for (std::size_t j = (hole + 1) & mask; m_sectionIndex[j] != kEmptySection; j = (j + 1) & mask) {
        const std::size_t home = (m_sectionIndex[j] >> 32) & mask;
        // Same rule as in EraseSlot: an entry stays when its home lies cyclically in (hole, j].
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!stays) {
            m_sectionIndex[hole] = m_sectionIndex[j];
            hole = j;
        }
    }
    m_sectionIndex[hole] = kEmptySection;
    --m_sectionCount;
}

template <typename Same>
IniStore::Id IniStore::FindSectionBy(std::uint32_t hash, Same same) const {
    if (m_sectionIndex.empty()) {
        return kNone;
    }
    const std::size_t mask = m_sectionIndex.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const std::uint64_t slot = m_sectionIndex[i];
        if (slot == kEmptySection) {
            return kNone;
        }
        const auto id = static_cast<Id>(slot);
        // The stored hash is compared first, so names are compared only when the hashes match.
        if (slot >> 32 == hash && same(m_sections[id])) {
            return id;
        }
    }
}

IniStore::Id IniStore::FindSectionBytes(std::uint32_t hash, std::string_view name) const {
    return FindSectionBy(hash, [&](const Section& s) {
        // Owned sections have wide names, read sections have the bytes of their header line.
        return s.isOwned ? SamePoints(WidePoints(IniName{s.owned}), Utf8Points(name))
                         : SameBytes(s.name, name);
    });
}

IniStore::Id IniStore::FindSection(IniName name) const {
    return FindSectionBy(HashWide(name), [&](const Section& s) {
        return s.isOwned ? SamePoints(WidePoints(IniName{s.owned}), WidePoints(name))
                         : SameName(s.name, name);
    });
}

IniStore::Id IniStore::AddSection(const WideString& name) {
    const auto hash = HashWide(IniName{name});
    // Nothing checks for an equal name; Merge calls FindSection first.
    const Id id = NewSection();
    Section& s = m_sections[id];
    s.owned = name;
    s.isOwned = true;
    s.hash = hash;
    IndexSection(id);
    // A sorted order stays sorted; otherwise the new id is appended and Sections() sorts later.
    if (m_orderSorted) {
        const auto at = std::lower_bound(m_order.begin(), m_order.end(), id,
                                         [this](Id a, Id b) { return CompareSections(a, b) < 0; });
        m_order.insert(at, id);
    } else {
        m_order.push_back(id);
    }
    return id;
}

void IniStore::EraseSection(Id section) {
    // ClearSection and UnindexSection run first because both need the section's hash and keys,
    // which the reset below clears.
    ClearSection(section);
    UnindexSection(section);
    m_sections[section] = Section();
    // m_order holds each live section once.
    m_order.erase(std::find(m_order.begin(), m_order.end(), section));
    m_freeSections.push_back(section);
    --m_liveSections;
}

bool IniStore::ClearSection(Id section) {
    Section& s = m_sections[section];
    // False when the section has no keys or all of them are dropped.
    if (s.keys.size() == s.dropped) {
        return false;
    }
    for (const Key listed : s.keys) {
        // A dropped key's slot is already gone; its owned number, held back by EraseKey, is freed
        // now.
        if (s.dropped != 0 && m_dropped.erase(listed) != 0) {
            if ((listed & kOwned) != 0) {
                m_freeOwned.push_back(static_cast<Id>(listed & ~kOwned));
            }
            continue;
        }
        const Key key = SlotKey(listed);
        EraseSlot(SlotOf(section, key));
        if ((key & kOwned) != 0) {
            Release(static_cast<Id>(key & ~kOwned));
        }
    }
    // Swapping with an empty vector also gives up the list's capacity.
    std::vector<Key>().swap(s.keys);
    s.dropped = 0;
    s.sorted = true;
    return true;
}

WideString IniStore::SectionName(Id section) const {
    const Section& s = m_sections[section];
    return s.isOwned ? s.owned : DecodeBytes(s.name);
}

int IniStore::CompareSections(Id a, Id b) const {
    const Section& x = m_sections[a];
    const Section& y = m_sections[b];
    return CompareNames(NameText{x.name, x.isOwned ? &x.owned : nullptr},
                        NameText{y.name, y.isOwned ? &y.owned : nullptr});
}

std::vector<IniStore::Id> IniStore::Sections() const {
    if (!m_orderSorted) {
        // Sorted only when needed; m_order and m_orderSorted change inside a const method.
        std::sort(m_order.begin(), m_order.end(), [this](Id a, Id b) { return CompareSections(a, b) < 0; });
        m_orderSorted = true;
    }
    // Returns a copy, so later changes to m_order do not affect a caller walking the result.
    return m_order;
}

// ---- keys ----

IniStore::Key IniStore::FindKey(Id section, std::wstring_view name) const {
    const std::size_t at = FindSlot(section, HashWide(IniName{name}), name);
    return at == kNoSlot ? kNoKey : SlotKeyAt(m_slots[at]);
}

IniStore::Id IniStore::Own(Owned record) {
    if (!m_freeOwned.empty()) {
        const Id id = m_freeOwned.back();
        m_freeOwned.pop_back();
        m_owned[id] = std::move(record);
        return id;
    }
    if (m_owned.size() >= kNone) {
        // kNone bounds record numbers as it bounds section ids.
        throw std::length_error("too many INI values");
    }
    m_owned.push_back(std::move(record));
    return static_cast<Id>(m_owned.size() - 1);
}

void IniStore::Release(Id record) {
    Owned& owned = m_owned[record];
    if (owned.line != kNoLine) {
        // Once the m_changed entry is gone, SlotKey gives the line's offset again.
        m_changed.erase(owned.line);
    }
    owned = Owned();
    m_freeOwned.push_back(record);
}

void IniStore::AddKey(Id section, const WideString& name, WideString value) {
    const auto hash = HashWide(IniName{name});
    // kNoLine marks a record that has no line in the text.
    const Key key = kOwned | Own(Owned{kNoLine, name, std::move(value)});
    InsertSlot(Slot{SlotTag(m_sections[section].hash, hash), RefOf(section, key)});
    Section& s = m_sections[section];
    s.keys.push_back(key);
    // A single key is sorted; a second one makes the list unsorted until SortKeys.
    s.sorted = s.keys.size() == 1;
}

void IniStore::EraseKey(Id section, Key key) {
    EraseSlot(SlotOf(section, key));
    // Left in the section's list until it is next read: it is dropped from there then.
    const Key listed = ListedKey(key);
    m_dropped.insert(listed);
    ++m_sections[section].dropped;
    if ((key & kOwned) != 0) {
        const auto record = static_cast<Id>(key & ~kOwned);
        if (listed == key) {
            // An added key is listed under its own number, so that number stays taken until
            // SortKeys or ClearSection removes the entry from the list and m_dropped. Otherwise a
            // new key could take the same number while the old one is still marked dropped.
            m_owned[record] = Owned(); // its number is free once it has left the list
        } else {
            // A changed read key is listed by its line's offset, so its record can be freed at
            // once.
            Release(record);
        }
    }
}

WideString IniStore::KeyName(Id section, Key key) const {
    if ((key & kOwned) != 0) {
        const Owned& record = m_owned[key & ~kOwned];
        if (record.line == kNoLine) {
            return record.name;
        }
        key = record.line;
    }
    const auto begin = static_cast<std::size_t>(key);
    return DecodeBytes(Bytes(begin, NameEnd(key, m_sections[section].bar)));
}

WideString IniStore::Value(Id section, Key key) const {
    if ((key & kOwned) != 0) {
        // Also holds the value of a read key whose value changed.
        return m_owned[key & ~kOwned].value;
    }
    const Span span = LineSpan(key, m_sections[section].bar);
    return DecodeBytes(Bytes(span.value, span.valueEnd));
}

void IniStore::ValueFrom(std::size_t at, WideString& value) const {
    // Used only for "=" lines found by Read's fast path, whose value runs to the line's end as in
    // LineSpan.
    DecodeInto(Bytes(at, LineEnd(at)), value);
}

bool IniStore::Read(IniName section, std::wstring_view name, WideString& value) const {
    // No slots means no keys in any section.
    if (m_slots.empty()) {
        return false;
    }
    AsciiName sectionName;
    AsciiName keyName;
    // Names beyond ASCII or too long for AsciiName take the general lookup.
    if (!sectionName.Set(section) || !keyName.Set(IniName{name})) {
        const Id id = FindSection(section);
        const Key key = id == kNone ? kNoKey : FindKey(id, name);
        if (key == kNoKey) {
            return false;
        }
        value = Value(id, key);
        return true;
    }
    const std::uint32_t sectionHash = sectionName.Hash();
    const std::uint32_t hash = keyName.Hash();
    // The key's slot is fetched while its section is looked for.
    Prefetch(&m_slots[SlotTag(sectionHash, hash) & (m_slots.size() - 1)]);
    const Id id = FindSectionBy(sectionHash, [&](const Section& s) {
        return s.isOwned ? SamePoints(WidePoints(IniName{s.owned}), WidePoints(section))
                         : sectionName.Same(s.name);
    });
    if (id == kNone) {
        return false;
    }
    const std::string_view text(*m_text);
    std::size_t valueAt = 0;
    const std::size_t at = FindSlotBy(
        id, hash, name,
        [&](std::size_t begin, std::size_t& where) { return keyName.LineIs(text, begin, where); }, valueAt);
    if (at == kNoSlot) {
        return false;
    }
    // Zero when the value changed or the section uses "|" lines; Value then reads it from its
    // record or its span.
    if (valueAt != 0) {
        ValueFrom(valueAt, value);
    } else {
        value = Value(id, SlotKeyAt(m_slots[at]));
    }
    return true;
}

bool IniStore::ValueIs(Id section, Key key, const WideString& value) const {
    if ((key & kOwned) != 0) {
        return m_owned[key & ~kOwned].value == value;
    }
    const Span span = LineSpan(key, m_sections[section].bar);
    Utf8Points stored(Bytes(span.value, span.valueEnd));
    for (const wchar_t c : value) {
        // Code points are compared exactly, without folding, so values are case-sensitive; invalid
        // bytes are read as U+FFFD, as in decoding.
        if (stored.Done() || stored.Next() != static_cast<std::uint32_t>(c)) {
            return false;
        }
    }
    return stored.Done();
}

void IniStore::SetValue(Id section, Key key, WideString value) {
    if ((key & kOwned) != 0) {
        m_owned[key & ~kOwned].value = std::move(value);
        return;
    }
    // Found before anything changes, while the slot still holds the line's key.
    const std::size_t at = SlotOf(section, key);
    // The record keeps the line's offset, so the name is still read from the text and the
    // section's list keeps listing the line.
    const Id record = Own(Owned{key, WideString(), std::move(value)});
    try {
        m_changed.emplace(key, record);
        Slot& slot = m_slots[at];
        if (slot.ref < kFar) {
            // The owned key needs more room than the ref gives it directly, so it goes through
            // RefOf, and the slot keeps its tag and place.
            slot.ref = RefOf(section, kOwned | record);
        } else {
            m_far[slot.ref & ~kFar].key = kOwned | record;
        }
    } catch (...) {
        // Release also removes the m_changed entry if emplace had added it before the throw.
        Release(record);
        throw;
    }
}

int IniStore::CompareKeys(const Section& section, Key a, Key b) const {
    // Added keys are named by their wide text, and all others by the bytes of their line.
    auto nameOf = [&](Key key) {
        if ((key & kOwned) != 0) {
            const Owned& record = m_owned[key & ~kOwned];
            if (record.line == kNoLine) {
                return NameText{std::string_view(), &record.name};
            }
            key = record.line;
        }
        const auto begin = static_cast<std::size_t>(key);
        return NameText{Bytes(begin, NameEnd(key, section.bar)), nullptr};
    };
    return CompareNames(nameOf(a), nameOf(b));
}

void IniStore::SortKeys(const Section& section) const {
    // SortKeys is const yet changes members (keys, dropped, m_dropped, m_freeOwned); it first
    // removes dropped keys from the list, then sorts if needed.
    if (section.dropped != 0) {
        auto kept = section.keys.begin();
        for (const Key listed : section.keys) {
            // Each dropped key leaves m_dropped as it leaves the list.
            if (m_dropped.erase(listed) == 0) {
                *kept++ = listed;
            } else if ((listed & kOwned) != 0) {
                m_freeOwned.push_back(static_cast<Id>(listed & ~kOwned));
            }
        }
        section.keys.erase(kept, section.keys.end());
        section.dropped = 0;
    }
    if (!section.sorted) {
        std::sort(section.keys.begin(), section.keys.end(),
                  [&](Key a, Key b) { return CompareKeys(section, a, b) < 0; });
        section.sorted = true;
    }
}

std::vector<IniStore::Key> IniStore::Keys(Id section) const {
    const Section& s = m_sections[section];
    SortKeys(s);
    std::vector<Key> keys = s.keys;
    for (Key& key : keys) {
        // Maps each listed key to the form FindKey gives, so that a changed read key is given as
        // its owned record.
        key = SlotKey(key);
    }
    return keys;
}

// ---- whole stores ----

void IniStore::Merge(const IniStore& other) {
    // For equal names the other store's values overwrite ours, and keys found only in ours stay.
    for (const Id theirs : other.m_order) {
        const WideString name = other.SectionName(theirs);
        Id ours = FindSection(IniName{name});
        if (ours == kNone) {
            ours = AddSection(name);
        }
        for (const Key listed : other.m_sections[theirs].keys) {
            // Dropped keys are skipped; the set is searched only when the section has some.
            if (other.m_sections[theirs].dropped != 0 && other.m_dropped.count(listed) != 0) {
                continue;
            }
            const Key key = other.SlotKey(listed);
            const WideString keyName = other.KeyName(theirs, key);
            const Key found = FindKey(ours, keyName);
            if (found == kNoKey) {
                AddKey(ours, keyName, other.Value(theirs, key));
            } else {
                SetValue(ours, found, other.Value(theirs, key));
            }
        }
    }
}

void IniStore::Write(const std::function<void(const char*, std::size_t)>& sink) const {
    // Output goes to sink in pieces of about 1 MiB.
    constexpr std::size_t kPiece = 1 << 20;
    const int codePage = GetAnsiCodePage();
    const bool utf8 = codePage == kCodePageUtf8;
    std::string out;
    WideString line; // text not yet encoded, for other code pages than UTF-8
    auto flush = [&](bool force) {
        // Wide text for other code pages is encoded once kPiece / 4 characters have gathered, or
        // at the end.
        if (!line.empty() && (force || line.size() >= kPiece / 4)) {
            out += EncodeCodePage(line.data(), line.size(), codePage);
            line.clear();
        }
        if (!out.empty() && (force || out.size() >= kPiece)) {
            sink(out.data(), out.size());
            out.clear();
        }
    };
    // Appends a piece of a line: bytes of the text, or an owned wide text.
    auto piece = [&](std::string_view bytes, const WideString* owned) {
        // Bytes from the text go out as they are only for UTF-8 output when they are ASCII without
        // '\r'.
        if (utf8 && owned == nullptr && IsAsciiLine(bytes)) {
            out.append(bytes);
            return;
        }
        // Other text is decoded or copied, has its line breaks turned into blanks, and is then
        // encoded.
        WideString text = owned != nullptr ? *owned : DecodeBytes(bytes);
        OneLine(text);
        if (utf8) {
            out += EncodeCodePage(text.data(), text.size(), kCodePageUtf8);
        } else {
            line += text;
        }
    };
    auto literal = [&](const char* text) {
        if (utf8) {
            out.append(text);
        } else {
            line.append(WideString(text));
        }
    };
    // Sections and keys are written in sorted order; comment lines and lines the parser skipped
    // are not written.
    for (const Id id : Sections()) {
        const Section& s = m_sections[id];
        piece(s.name, s.isOwned ? &s.owned : nullptr);
        literal("\r\n");
        flush(false);
        SortKeys(s);
        for (const Key listed : s.keys) {
            const Key key = SlotKey(listed);
            const Owned* record = (key & kOwned) != 0 ? &m_owned[key & ~kOwned] : nullptr;
            // Three cases: a read key takes name and value from its line, a changed one takes its
            // name from the line and its value from the record, and an added one, with no line,
            // takes both from the record.
            const std::uint64_t lineAt = record == nullptr ? key : record->line;
            Span span{};
            if (lineAt != kNoLine) {
                span = LineSpan(lineAt, s.bar);
            }
            piece(Bytes(span.name, span.nameEnd), lineAt == kNoLine ? &record->name : nullptr);
            // Lines of bar sections are written with "=" as well.
            literal("=");
            piece(Bytes(span.value, span.valueEnd), record != nullptr ? &record->value : nullptr);
            literal("\r\n");
            flush(false);
        }
    }
    // Encodes and sends whatever is left.
    flush(true);
}

} // namespace lfc::detail
