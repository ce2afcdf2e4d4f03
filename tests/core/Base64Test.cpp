// Base64 of AnsiString: known vectors, line breaks every 76 characters, agreement with a plain
// bit-accumulator encoder over every length up to several lines, and a forgiving decoder.
#include "lfc/core/AnsiString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

// The return relies on AnsiString converting to std::string, so results can be compared with
// EXPECT_EQ against plain strings.
std::string Raw(const AnsiString& s) {
    return s;
}

// Uses assign with the std::string and not a C-string constructor, so embedded NUL bytes such as
// in "a\0b" stay in the input.
AnsiString Bytes(const std::string& s) {
    AnsiString r;
    r.assign(s);
    return r;
}

// Straightforward encoder: 6 bits at a time from an accumulator, "=" to a multiple of four, CRLF
// after every 76 characters.
std::string ReferenceEncode(const std::string& in) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string chars;
    // Shifting left may push old bits off the top of 32 bits. Only the low `bits` bits are still
    // pending, and there are at most 13 of them, so every mask reads correct values.
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : in) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            chars.push_back(kAlphabet[(acc >> bits) & 63]);
        }
    }
    // Left-over bits are padded with zeros on the right. For "a" (0x61), the first character takes
    // 011000 (Y), and the remaining 01 becomes 010000 (Q), giving "YQ==".
    if (bits > 0) {
        chars.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
    }
    while (chars.size() % 4 != 0) {
        chars.push_back('=');
    }
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        out.push_back(chars[i]);
        // The break follows every 76th character, including the last one. So output of exactly 76
        // characters still ends with CRLF, which is what the 57- and 56-byte cases expect.
        if ((i + 1) % 76 == 0) {
            out += "\r\n";
        }
    }
    return out;
}

std::string RandomBytes(std::size_t n, std::mt19937& rng) {
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>(rng() & 0xFF);
    }
    return s;
}

TEST(Base64Test, KnownVectors) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"abcd", "YWJjZA=="},
        {std::string("\0\0\0", 3), "AAAA"},
        {"\xFF\xFF\xFF", "////"},
        {"\xFB\xEF\xBE", "++++"},
        {std::string("a\0b", 3), "YQBi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(Raw(Bytes(c.in).Base64Encode()), c.out);
        // Decoding through c_str is enough here because encoded text never holds a NUL byte.
        EXPECT_EQ(Raw(AnsiString(c.out.c_str()).Base64Decode()), c.in);
    }
}

TEST(Base64Test, LineBreakAfterEvery76Characters) {
    struct Case {
        std::size_t bytes;
        std::size_t lines; // CRLF count
        std::size_t lastLine;
    };
    // Sizes in characters are ceil(bytes/3)*4. So 56 bytes give 76 characters and one break, 54
    // bytes give 72 and none, and 58 bytes give 80, which is 76, CRLF, then a last line of 4.
    const Case cases[] = {
        {57, 1, 0}, // exactly one full line: the break follows it
        {56, 1, 0}, // 75 characters padded to 76 also end with a break
        {55, 1, 0}, {54, 0, 72}, {58, 1, 4}, {114, 2, 0}, {115, 2, 4},
    };
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string in = RandomBytes(c.bytes, rng);
        const std::string out = Raw(Bytes(in).Base64Encode());
        std::size_t breaks = 0;
        std::size_t lineStart = 0;
        // Each break must sit exactly 76 characters after the previous line start, so no short
        // line can appear before the last one.
        for (std::size_t p = out.find("\r\n"); p != std::string::npos; p = out.find("\r\n", p + 2)) {
            EXPECT_EQ(p - lineStart, 76u);
            ++breaks;
            lineStart = p + 2;
        }
        EXPECT_EQ(breaks, c.lines);
        EXPECT_EQ(out.size() - lineStart, c.lastLine);
        EXPECT_EQ(Raw(AnsiString(out.c_str()).Base64Decode()), in);
    }
}

TEST(Base64Test, AgreesWithReferenceAndRoundTrips) {
    std::mt19937 rng(12345);
    // Lengths 0 to 400 cover every remainder mod 3. At 400 bytes the 536 characters span 7 breaks.
    for (std::size_t n = 0; n <= 400; ++n) {
        SCOPED_TRACE(n);
        const std::string in = RandomBytes(n, rng);
        const AnsiString encoded = Bytes(in).Base64Encode();
        ASSERT_EQ(Raw(encoded), ReferenceEncode(in));
        ASSERT_EQ(Raw(encoded.Base64Decode()), in);
    }
    const std::string big = RandomBytes(1 << 20, rng);
    const AnsiString encoded = Bytes(big).Base64Encode();
    EXPECT_EQ(Raw(encoded), ReferenceEncode(big));
    EXPECT_EQ(Raw(encoded.Base64Decode()), big);
}

TEST(Base64Test, DecoderSkipsForeignCharactersAndFinishesShortGroups) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // "YQ==YWI=" works as a case because the padding is dropped and YQYWI carries 30 bits. That
    // gives three bytes with six bits left over, and a single leftover character gives no byte for
    // the same reason.
    const Case cases[] = {
        {"no padding, two left", "YWJjZA", "abcd"},
        {"no padding, three left", "YWI", "ab"},
        {"one character left yields nothing", "YWJjZ", "abc"},
        {"line breaks and blanks", "YW\r\nJ j\tZA==\r\n", "abcd"},
        {"padding is skipped, not an end", "YQ==YWI=", "a\x06\x16"},
        {"only foreign characters", "==\r\n*!", ""},
        {"embedded NULs are skipped", std::string("Y\0W\0Jj", 6), "abc"},
        {"high bytes are skipped", "\xFFYWJj\x80", "abc"},
        {"single character", "Q", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Raw(Bytes(c.in).Base64Decode()), c.out);
    }
}

TEST(Base64Test, DecoderTakesAnyBytes) {
    std::mt19937 rng(99);
    for (std::size_t n = 0; n < 300; ++n) {
        const std::string in = RandomBytes(n, rng);
        const std::string out = Raw(Bytes(in).Base64Decode());
        // Every four alphabet characters give at most three bytes. The +2 allows for a final
        // partial group.
        EXPECT_LE(out.size(), n * 3 / 4 + 2);
    }
}

} // namespace
