#include "crypto/Base90.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// GCC 12 warns about the deliberately undefined vectors inside its own 512-bit intrinsics.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define LFC_BASE90_VECTOR 1
#else
#define LFC_BASE90_VECTOR 0
#endif

namespace lfc::detail {

namespace {

constexpr const char* kAlphabet = kBase90Alphabet;

constexpr std::uint32_t kRadix = kBase90Radix;
constexpr std::uint32_t kPairRadix = kRadix * kRadix; // two digits at a time

// Character -> position in the alphabet; characters outside it count as 0. Built once, at compile time.
constexpr std::array<unsigned char, 256> MakeReverseTable() {
    std::array<unsigned char, 256> table{};
    for (std::uint32_t i = 0; i < kRadix; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    }
    return table;
}

constexpr bool AlphabetIsPrintableAndDistinct() {
    for (std::uint32_t i = 0; i < kRadix; ++i) {
        if (kAlphabet[i] <= ' ' || kAlphabet[i] > '~') {
            return false;
        }
        for (std::uint32_t j = 0; j < i; ++j) {
            if (kAlphabet[i] == kAlphabet[j]) {
                return false;
            }
        }
    }
    return true;
}
static_assert(AlphabetIsPrintableAndDistinct(), "a digit per character");

// For every value below 90 * 90, its two digits as characters, the less significant first.
constexpr std::array<char, 2 * kPairRadix> MakePairTable() {
    std::array<char, 2 * kPairRadix> table{};
    for (std::uint32_t v = 0; v < kPairRadix; ++v) {
        table[2 * v] = kAlphabet[v % kRadix];
        table[2 * v + 1] = kAlphabet[v / kRadix];
    }
    return table;
}

constexpr std::array<unsigned char, 256> kReverse = MakeReverseTable();
constexpr std::array<char, 2 * kPairRadix> kPairs = MakePairTable();

static_assert(kReverse[static_cast<unsigned char>('$')] == 0 &&
                  kReverse[static_cast<unsigned char>('e')] == 1,
              "alphabet positions");
static_assert(kReverse[static_cast<unsigned char>('X')] == 89, "alphabet position 89");

std::uint32_t Digit(char c) {
    return kReverse[static_cast<unsigned char>(c)];
}

} // namespace

void Base90EncodePortable(const unsigned char* data, std::size_t size, char* out) {
    for (std::size_t i = 0; i + 4 <= size; i += 4, out += kBase90GroupChars) {
        const std::uint32_t w =
            static_cast<std::uint32_t>(data[i]) | static_cast<std::uint32_t>(data[i + 1]) << 8 |
            static_cast<std::uint32_t>(data[i + 2]) << 16 | static_cast<std::uint32_t>(data[i + 3]) << 24;
        const std::uint32_t high = w / kPairRadix;
        const std::uint32_t low = w - high * kPairRadix;   // digits 0 and 1
        const std::uint32_t top = high / kPairRadix;       // digit 4 (below 66)
        const std::uint32_t mid = high - top * kPairRadix; // digits 2 and 3
        std::memcpy(out, &kPairs[2 * low], 2);
        std::memcpy(out + 2, &kPairs[2 * mid], 2);
        out[4] = kAlphabet[top];
    }
}

#if LFC_BASE90_VECTOR

namespace {

// The alphabet as two 64-byte tables for a 128-entry byte permutation.
alignas(64) constexpr std::array<char, 128> kTables = [] {
    std::array<char, 128> t{};
    for (std::uint32_t i = 0; i < kRadix; ++i) {
        t[i] = kAlphabet[i];
    }
    return t;
}();

// Byte k of 80 output bytes (16 words) comes from digit k % 5 of word k / 5: digits 0 to 3 from byte
// 4 * word + digit of the first source, digit 4 from byte 4 * word of the second (index + 64).
constexpr std::array<unsigned char, 128> kInterleave = [] {
    std::array<unsigned char, 128> t{};
    for (unsigned k = 0; k < 80; ++k) {
        const unsigned word = k / 5;
        const unsigned digit = k % 5;
        t[k] = static_cast<unsigned char>(digit < 4 ? 4 * word + digit : 64 + 4 * word);
    }
    return t;
}();

// 16 words per round with 512-bit vectors: the divisions by 90 * 90 as exact multiplications, the
// digits to characters and their order by byte permutations. Returns the bytes it consumed.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::size_t EncodeVbmi(const unsigned char* data,
                                                                              std::size_t size, char* out) {
    const __m512i magic = _mm512_set1_epi64(0x40BA1703); // w / 8100 == (w / 4) * magic >> 41
    const __m512i highHalves = _mm512_set1_epi64(static_cast<long long>(0xFFFFFFFF00000000ull));
    const __m512i pairRadix = _mm512_set1_epi32(static_cast<int>(kPairRadix));
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512 inversePairRadix = _mm512_set1_ps(1.0f / static_cast<float>(kPairRadix));
    const __m512i magic90 = _mm512_set1_epi16(static_cast<short>(46604)); // r / 90 == r * magic90 >> 22
    const __m512i radix = _mm512_set1_epi16(static_cast<short>(kRadix));
    const __m512i tableLow = _mm512_load_si512(kTables.data());
    const __m512i tableHigh = _mm512_load_si512(kTables.data() + 64);
    const __m512i order1 = _mm512_loadu_si512(kInterleave.data());
    const __m512i order2 = _mm512_loadu_si512(kInterleave.data() + 64);
    std::size_t i = 0;
    for (; i + 64 <= size; i += 64, out += 80) {
        const __m512i w = _mm512_loadu_si512(data + i);
        const __m512i quarter = _mm512_srli_epi32(w, 2);
        const __m512i even = _mm512_mul_epu32(quarter, magic);
        const __m512i odd = _mm512_mul_epu32(_mm512_srli_epi64(quarter, 32), magic);
        const __m512i high = _mm512_or_si512(_mm512_srli_epi64(even, 41),
                                             _mm512_and_si512(_mm512_srli_epi64(odd, 9), highHalves));
        const __m512i low = _mm512_sub_epi32(w, _mm512_mullo_epi32(high, pairRadix));
        // high < 2^20: (high + 0.5) / 8100 in single precision is never within rounding of an integer.
        const __m512i top = _mm512_cvttps_epu32(
            _mm512_mul_ps(_mm512_add_ps(_mm512_cvtepu32_ps(high), half), inversePairRadix));
        const __m512i mid = _mm512_sub_epi32(high, _mm512_mullo_epi32(top, pairRadix));
        // Both pairs in one 16-bit lane each, split into digits at once.
        const __m512i pairs = _mm512_or_si512(low, _mm512_slli_epi32(mid, 16));
        const __m512i tens = _mm512_srli_epi16(_mm512_mulhi_epu16(pairs, magic90), 6);
        const __m512i units = _mm512_sub_epi16(pairs, _mm512_mullo_epi16(tens, radix));
        const __m512i digits = _mm512_or_si512(units, _mm512_slli_epi16(tens, 8));
        const __m512i chars = _mm512_permutex2var_epi8(tableLow, digits, tableHigh);
        const __m512i topChars = _mm512_permutex2var_epi8(tableLow, top, tableHigh);
        _mm512_storeu_si512(out, _mm512_permutex2var_epi8(chars, order1, topChars));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64),
                         _mm512_castsi512_si128(_mm512_permutex2var_epi8(chars, order2, topChars)));
    }
    return i;
}

bool HasVbmi() {
    static const bool has = (__builtin_cpu_init(), true) && __builtin_cpu_supports("avx512f") &&
                            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    return has;
}

} // namespace

#endif

bool Base90HasVectorPath() {
#if LFC_BASE90_VECTOR
    return HasVbmi();
#else
    return false;
#endif
}

void Base90Encode(const unsigned char* data, std::size_t size, char* out) {
    std::size_t done = 0;
#if LFC_BASE90_VECTOR
    if (HasVbmi()) {
        done = EncodeVbmi(data, size, out);
    }
#endif
    Base90EncodePortable(data + done, size - done, out + Base90EncodedSize(done));
}

void Base90Decode(const char* text, std::size_t length, unsigned char* out) {
    const auto digit = [text](std::size_t k) { return Digit(text[k]); };
    std::size_t i = 0;
    for (; i + kBase90GroupChars <= length; i += kBase90GroupChars, out += 4) {
        // Unsigned arithmetic: five digits can exceed 32 bits, and the word keeps the low 32.
        const std::uint32_t w =
            (((digit(i + 4) * kRadix + digit(i + 3)) * kRadix + digit(i + 2)) * kRadix + digit(i + 1)) *
                kRadix +
            digit(i);
        out[0] = static_cast<unsigned char>(w);
        out[1] = static_cast<unsigned char>(w >> 8);
        out[2] = static_cast<unsigned char>(w >> 16);
        out[3] = static_cast<unsigned char>(w >> 24);
    }
    if (i < length) {
        char last[kBase90GroupChars];
        std::memset(last, kAlphabet[0], sizeof(last)); // missing characters are zero digits
        std::memcpy(last, text + i, length - i);
        Base90Decode(last, kBase90GroupChars, out);
    }
}

bool Base90DecodeStrict(const char* text, std::size_t length, unsigned char* out) {
    if (length % kBase90GroupChars != 0) {
        return false;
    }
    for (std::size_t i = 0; i < length; i += kBase90GroupChars, out += 4) {
        std::uint64_t w = 0;
        for (std::size_t k = kBase90GroupChars; k-- > 0;) {
            const char c = text[i + k];
            const std::uint32_t d = Digit(c);
            if (d == 0 && c != kAlphabet[0]) {
                return false;
            }
            w = w * kRadix + d;
        }
        if (w > 0xFFFFFFFFu) {
            return false;
        }
        out[0] = static_cast<unsigned char>(w);
        out[1] = static_cast<unsigned char>(w >> 8);
        out[2] = static_cast<unsigned char>(w >> 16);
        out[3] = static_cast<unsigned char>(w >> 24);
    }
    return true;
}

} // namespace lfc::detail
