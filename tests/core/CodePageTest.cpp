/*
 * Checks the lfc code-page layer: which code pages are known and what they are called, decoding
 * bytes to wide strings and encoding them back, how invalid input is replaced instead of failing,
 * the UTF-16LE byte form, and conversion while a thread is being torn down. Every test runs in the
 * AnsiCodePageTest fixture. Tests that depend on the current ANSI code page first select 936,
 * because DecodeCodePage with no code page and CodePageName(0) both use it here. Unencodable
 * characters come out as '?' in the byte code pages but as the UTF-8 form of U+FFFD in 65001.
 */
#include "lfc/core/CodePage.h"

#include "support/CodePageTest.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using CodePageTest = lfc::test::AnsiCodePageTest;

// Two GBK bytes for one wide character. Also decoded by the thread-exit destructor below.
const std::string kGbkZhong = "\xD6\xD0"; // U+4E2D
// The middle character lies above U+FFFF, so UTF-16 needs a surrogate pair for it and UTF-8 needs
// four bytes.
const std::wstring kNonBmp = L"a\U0001F600b";

TEST_F(CodePageTest, NamesAndSupport) {
    struct Case {
        int cp;
        const char* name;
    } cases[] = {{936, "GBK"}, {1252, "CP1252"}, {65001, "UTF-8"}, {54936, "GB18030"}, {437, "CP437"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(lfc::CodePageName(c.cp), c.name);
        EXPECT_TRUE(lfc::IsCodePageSupported(c.cp));
    }
    EXPECT_FALSE(lfc::IsCodePageSupported(12345));
    EXPECT_FALSE(SetAnsiCodePage(12345));
    EXPECT_TRUE(SetAnsiCodePage(936));
    EXPECT_EQ(GetAnsiCodePage(), 936);
    // Code page 0 is named after the current ANSI code page, which was just set to 936.
    EXPECT_EQ(lfc::CodePageName(0), "GBK");
}

TEST_F(CodePageTest, RoundTripsThroughCodePages) {
    struct Case {
        int cp;
        std::string bytes;
        std::wstring wide;
    } cases[] = {
        {936, "a" + kGbkZhong + "b", L"a\u4E2Db"},
        {1252, "caf\xE9 \x80", L"caf\u00E9 \u20AC"},
        {65001,
         "a\xF0\x9F\x98\x80"
         "b",
         kNonBmp},
        {54936, "\x90\x30\x81\x30", L"\U00010000"},
        {65001, "", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(lfc::DecodeCodePage(c.bytes, c.cp), c.wide);
        EXPECT_EQ(lfc::EncodeCodePage(c.wide, c.cp), c.bytes);
    }
    EXPECT_TRUE(SetAnsiCodePage(936));
    EXPECT_EQ(lfc::DecodeCodePage(kGbkZhong), L"\u4E2D");
    // Converts bytes from one code page straight to another, here from GBK to the three-byte UTF-8
    // form.
    EXPECT_EQ(lfc::ConvertCodePage(kGbkZhong.data(), kGbkZhong.size(), 936, 65001), "\xE4\xB8\xAD");
}

TEST_F(CodePageTest, InvalidInputIsReplacedNotFatal) {
    struct Decode {
        int cp;
        std::string bytes;
        std::wstring wide;
    } decodes[] = {
        {65001,
         "a\xFF"
         "b",
         L"a\uFFFDb"},
        {65001, "\xC0\x80", L"\uFFFD\uFFFD"},           // overlong NUL
        {65001, "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {65001, "x\xE4\xB8", L"x\uFFFD\uFFFD"},         // truncated at the end
        {65001, "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {936, "a\xD6", L"a\uFFFD"}, // lead byte without trail
        {936, "\xFF\xFFz", L"\uFFFD\uFFFDz"},
        {12345, "ok\x80", L"ok\uFFFD"}, // unknown code page
    };
    // In UTF-8, each byte of a broken sequence becomes its own U+FFFD. So the overlong pair gives
    // two and the sequence above U+10FFFF gives four. An unknown code page still passes ASCII
    // through unchanged.
    for (const auto& c : decodes) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(lfc::DecodeCodePage(c.bytes, c.cp), c.wide);
    }
    struct Encode {
        int cp;
        std::wstring wide;
        std::string bytes;
    } encodes[] = {
        {1252, L"a\u4E2Db", "a?b"},
        {936, L"\U0001F600x", "?x"},
        {936, std::wstring(1, static_cast<wchar_t>(0xD800)), "?"},
        {65001, std::wstring(1, static_cast<wchar_t>(0xDC00)), "\xEF\xBF\xBD"},
        {65001, std::wstring(1, static_cast<wchar_t>(0x110000)), "\xEF\xBF\xBD"},
        {12345, L"ok\u00E9", "ok?"},
    };
    // Surrogates and values beyond U+10FFFF cannot be encoded. They become '?' in 1252 and 936 but
    // the UTF-8 replacement character in 65001.
    for (const auto& c : encodes) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(lfc::EncodeCodePage(c.wide, c.cp), c.bytes);
    }
    // A null pointer with a nonzero length yields an empty result.
    EXPECT_EQ(lfc::DecodeCodePage(nullptr, 5, 936), L"");
}

TEST_F(CodePageTest, EmbeddedNulsAndLongTextSurvive) {
    std::string bytes("a\0b", 3);
    // The length-taking overload keeps the embedded NUL in the wide result.
    EXPECT_EQ(lfc::DecodeCodePage(bytes, 936), std::wstring(L"a\0b", 3));
    std::wstring big;
    for (int i = 0; i < 100000; ++i) {
        big += L"\u4E2D\u00E9x";
    }
    // 300000 characters mixing a two-byte GBK character, a Latin letter and ASCII must survive a
    // round trip in each of these code pages.
    for (int cp : {936, 65001, 54936}) {
        SCOPED_TRACE(cp);
        EXPECT_EQ(lfc::DecodeCodePage(lfc::EncodeCodePage(big, cp), cp), big);
    }
}

TEST_F(CodePageTest, Utf16LittleEndianForm) {
    const std::string units("a\0=\xD8\x00\xDE"
                            "b\0",
                            8); // a, U+1F600 as D83D DE00, b
    EXPECT_EQ(lfc::WideToUtf16LE(kNonBmp.data(), kNonBmp.size()), units);
    EXPECT_EQ(lfc::Utf16LEToWide(units.data(), units.size()), kNonBmp);
    // Counts UTF-16 units: a, the two surrogates, b.
    EXPECT_EQ(lfc::Utf16Length(kNonBmp.data(), kNonBmp.size()), 4u);

    struct Case {
        std::string bytes;
        std::wstring wide;
    } cases[] = {
        {std::string("\x3D\xD8x\0", 4), L"\uFFFDx"}, // high surrogate then a letter
        {std::string("\x00\xDC", 2), L"\uFFFD"},     // lone low surrogate
        {std::string("\x3D\xD8", 2), L"\uFFFD"},     // high surrogate at the end
        {std::string("a\0b", 3), L"a"},              // odd final byte ignored
        {"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(lfc::Utf16LEToWide(c.bytes.data(), c.bytes.size()), c.wide);
    }
}

// Long texts are converted in blocks of characters: a character outside the plain run anywhere in a
// text (first, inside a block, in the tail after the last block) converts as it does alone.
TEST_F(CodePageTest, Utf16FormOfLongTextsWithAnOddCharacterAnywhere) {
    // 40 characters: two runs of 16 and a tail.
    constexpr std::size_t kLength = 40;
    for (std::size_t at = 0; at < kLength; ++at) {
        SCOPED_TRACE(at);
        std::wstring wide(kLength, L'\u4E2D');
        wide[at] = L'\U0001F600';
        std::string units;
        for (wchar_t c : wide) {
            // Builds the expected little-endian bytes one character at a time: 2D 4E for U+4E2D,
            // and the surrogate pair D83D DE00 for the odd character.
            units += c == L'\u4E2D' ? std::string("\x2D\x4E", 2) : std::string("\x3D\xD8\x00\xDE", 4);
        }
        EXPECT_EQ(lfc::WideToUtf16LE(wide.data(), wide.size()), units);
        EXPECT_EQ(lfc::Utf16LEToWide(units.data(), units.size()), wide);

        // Forty units of 'x', each followed by a zero byte. The unit at `at` is then overwritten
        // with DC00, a lone low surrogate, which alone must read as U+FFFD.
        std::string lone(2 * kLength, '\0');
        std::wstring read(kLength, L'x');
        for (std::size_t i = 0; i < kLength; ++i) {
            lone[2 * i] = 'x';
        }
        lone[2 * at] = '\0';
        lone[2 * at + 1] = '\xDC';
        read[at] = L'\uFFFD';
        EXPECT_EQ(lfc::Utf16LEToWide(lone.data(), lone.size()), read);
    }
}

// Converts in a thread-exit destructor that runs after the thread's converter cache is gone.
struct ConvertsWhenDestroyed {
    // Set only by the test thread; while null, the destructor converts nothing.
    std::wstring* out = nullptr;
    ~ConvertsWhenDestroyed() {
        if (out != nullptr) {
            *out = lfc::DecodeCodePage(kGbkZhong, 936);
        }
    }
};

TEST_F(CodePageTest, ConversionsStillWorkWhileAThreadEnds) {
    std::wstring late;
    std::thread([&late] {
        // It is constructed before the thread's first conversion. Thread-local objects are
        // destroyed in reverse order of construction, so it goes after any thread-local state that
        // conversion sets up.
        thread_local ConvertsWhenDestroyed converter; // constructed first, destroyed last
        converter.out = &late;
        EXPECT_EQ(lfc::DecodeCodePage(kGbkZhong, 936), L"\u4E2D");
    }).join();
    // join ensures the thread-exit destructor has run before late is read.
    EXPECT_EQ(late, L"\u4E2D");
}

} // namespace
