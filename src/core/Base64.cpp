// Base64 of AnsiString: standard alphabet, "=" padding, CRLF after every 76 output characters.
// Encoding is on hot paths (mail bodies, protocol payloads): it writes straight into a pre-sized
// result, two output characters per table lookup.
#include "lfc/core/AnsiString.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kLineChars = 76;                 // output characters per line
constexpr std::size_t kLineBytes = kLineChars / 4 * 3; // input bytes per full line (57)

// Every 12-bit value mapped to its two output characters.
struct PairTable {
    char pairs[4096][2];
    constexpr PairTable() : pairs() {
        for (int i = 0; i < 4096; ++i) {
            pairs[i][0] = kAlphabet[i >> 6];
            pairs[i][1] = kAlphabet[i & 63];
        }
    }
};
constexpr PairTable kPairs;

// Alphabet characters to their 6-bit values; -1 for every other byte.
struct ReverseTable {
    signed char values[256];
    constexpr ReverseTable() : values() {
        for (int i = 0; i < 256; ++i) {
            values[i] = -1;
        }
        for (int i = 0; i < 64; ++i) {
            values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
        }
    }
};
constexpr ReverseTable kReverse;

inline bool LittleEndianHost() {
    const std::uint32_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// The first six of eight readable bytes as a big-endian 48-bit number, read with one 8-byte load
// (the compilers turn the swap into a single instruction).
inline std::uint64_t LoadBigEndian48(const unsigned char* p) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    if (LittleEndianHost()) {
        x = ((x & 0x00000000000000FFull) << 56) | ((x & 0x000000000000FF00ull) << 40) |
            ((x & 0x0000000000FF0000ull) << 24) | ((x & 0x00000000FF000000ull) << 8) |
            ((x & 0x000000FF00000000ull) >> 8) | ((x & 0x0000FF0000000000ull) >> 24) |
            ((x & 0x00FF000000000000ull) >> 40) | ((x & 0xFF00000000000000ull) >> 56);
    }
    return x >> 16;
}

// Six input bytes to eight characters; reads eight bytes.
inline void EncodeTwoGroups(const unsigned char* in, char* out) {
    const std::uint64_t v = LoadBigEndian48(in);
    std::memcpy(out, kPairs.pairs[(v >> 36) & 0xFFF], 2);
    std::memcpy(out + 2, kPairs.pairs[(v >> 24) & 0xFFF], 2);
    std::memcpy(out + 4, kPairs.pairs[(v >> 12) & 0xFFF], 2);
    std::memcpy(out + 6, kPairs.pairs[v & 0xFFF], 2);
}

inline void EncodeGroup(const unsigned char* in, char* out) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    std::memcpy(out, kPairs.pairs[v >> 12], 2);
    std::memcpy(out + 2, kPairs.pairs[v & 0xFFF], 2);
}

} // namespace

AnsiString AnsiString::Base64Encode() const {
    AnsiString result;
    const std::size_t n = size();
    if (n == 0) {
        return result;
    }
    const std::size_t chars = (n + 2) / 3 * 4;
    const std::size_t total = chars + chars / kLineChars * 2;
    result.resize(total);

    const auto* in = reinterpret_cast<const unsigned char*>(data());
    char* out = &result[0];

    const std::size_t fullLines = n / kLineBytes;
    for (std::size_t line = 0; line < fullLines; ++line) {
        // Eighteen groups two at a time (every 8-byte load stays inside the line), then the 19th.
        for (std::size_t g = 0; g < kLineBytes / 6; ++g) {
            EncodeTwoGroups(in, out);
            in += 6;
            out += 8;
        }
        EncodeGroup(in, out);
        in += 3;
        out += 4;
        out[0] = '\r';
        out[1] = '\n';
        out += 2;
    }

    // The last, shorter line: whole groups, then the final one or two bytes padded with "=".
    std::size_t rest = n - fullLines * kLineBytes;
    for (; rest >= 8; rest -= 6) {
        EncodeTwoGroups(in, out);
        in += 6;
        out += 8;
    }
    for (; rest >= 3; rest -= 3) {
        EncodeGroup(in, out);
        in += 3;
        out += 4;
    }
    switch (rest) {
    case 1: {
        const unsigned v = in[0];
        out[0] = kAlphabet[v >> 2];
        out[1] = kAlphabet[(v & 3) << 4];
        out[2] = '=';
        out[3] = '=';
        out += 4;
        break;
    }
    case 2: {
        const unsigned v = (unsigned{in[0]} << 8) | in[1];
        out[0] = kAlphabet[v >> 10];
        out[1] = kAlphabet[(v >> 4) & 63];
        out[2] = kAlphabet[(v & 15) << 2];
        out[3] = '=';
        out += 4;
        break;
    }
    default:
        break;
    }
    // A last line of exactly 76 characters also ends with a line break.
    if (out != result.data() + total) {
        out[0] = '\r';
        out[1] = '\n';
    }
    return result;
}

AnsiString AnsiString::Base64Decode() const {
    AnsiString result;
    const std::size_t n = size();
    if (n == 0) {
        return result;
    }
    result.resize(n / 4 * 3 + 3);
    char* out = &result[0];
    const auto* in = reinterpret_cast<const unsigned char*>(data());

    std::uint32_t acc = 0;
    int count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int v = kReverse.values[in[i]];
        if (v < 0) {
            continue; // line breaks, "=" and any other byte outside the alphabet
        }
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out[0] = static_cast<char>(acc >> 16);
            out[1] = static_cast<char>(acc >> 8);
            out[2] = static_cast<char>(acc);
            out += 3;
            acc = 0;
            count = 0;
        }
    }
    // A group cut short yields the bytes its characters complete.
    if (count == 2) {
        *out++ = static_cast<char>(acc >> 4);
    } else if (count == 3) {
        *out++ = static_cast<char>(acc >> 10);
        *out++ = static_cast<char>(acc >> 2);
    }
    result.resize(static_cast<std::size_t>(out - result.data()));
    return result;
}
