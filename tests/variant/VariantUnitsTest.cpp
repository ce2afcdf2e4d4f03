// Texts read from the byte form, which a variant holds as their UTF-16 units: in place up to eight
// units, on the heap beyond. Every way of reading one gives the characters the units decode to, the
// address of the value gives those characters as wide characters, and copies, moves and writing out
// again keep the text.
#include "variant/VariantBytes.h"

#include "lfc/core/CodePage.h"
#include "lfc/variant/LVariant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <utility>

namespace {

// The record of a text: tag 8, unit count, the units as given.
std::string TextRecord(const std::u16string& units) {
    std::string record("\x08\x00", 2);
    const auto count = static_cast<std::uint32_t>(units.size());
    for (int i = 0; i < 4; ++i) {
        record += static_cast<char>((count >> (8 * i)) & 0xFF);
    }
    for (const char16_t unit : units) {
        record += static_cast<char>(unit & 0xFF);
        record += static_cast<char>(unit >> 8);
    }
    return record;
}

std::string Bytes(const LVector<LVariant>& list) {
    lfc::detail::ByteBlock block;
    lfc::detail::AppendVariantList(list, block);
    return std::string(block.Data(), block.Size());
}

LVariant Decode(const std::string& record) {
    LVector<LVariant> list;
    EXPECT_EQ(lfc::detail::ReadVariantList(record.data(), record.size(), list, nullptr), record.size());
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? LVariant() : list[0];
}

struct Case {
    const char* name;
    std::u16string units;  // on the wire
    std::wstring expected; // the characters read
};

// Around the in-place limit of eight units, with characters beyond U+FFFF in place and on the heap,
// NULs inside and unpaired surrogates (each becomes U+FFFD, and the text is written back with it).
const Case kCases[] = {
    {"empty", u"", L""},
    {"one unit", u"a", L"a"},
    {"seven units", u"abcdefg", L"abcdefg"},
    {"eight units", u"\u60A3\u8005 1234 ", L"\u60A3\u8005 1234"},
    {"eight units, none trimmed", u"abcdefgh", L"abcdefgh"},
    {"nine units", u"abcdefghi", L"abcdefghi"},
    {"forty units", std::u16string(40, u'x'), std::wstring(40, L'x')},
    {"pair in place", u"a\U0001F600b", L"a\U0001F600b"},
    {"pair at the eighth unit", u"abcdef\U0001F600", L"abcdef\U0001F600"},
    {"pairs on the heap", u"\U0001F600\U0001F601 and more", L"\U0001F600\U0001F601 and more"},
    {"NUL inside, in place", std::u16string(u"ab\0cd", 5), std::wstring(L"ab\0cd", 5)},
    {"NUL inside, on the heap", std::u16string(u"abcd\0efghij", 11), std::wstring(L"abcd\0efghij", 11)},
    {"lone high at the end", u"ab\xD83D", L"ab\uFFFD"},
    {"lone low in place", u"a\xDE00z", L"a\uFFFDz"},
    {"high before a letter, on the heap", u"abcdefghij\xD83Dk", L"abcdefghij\uFFFDk"},
};

TEST(VariantUnitsTest, DecodedTextsReadAndWriteBackAsTheirCharacters) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const LVariant v = Decode(TextRecord(c.units));
        ASSERT_EQ(v.Type(), lvtString);
        EXPECT_TRUE(v.ToWideString() == WideString(c.expected));
        const std::string written = lfc::WideToUtf16LE(c.expected.data(), c.expected.size());
        const std::string expectedRecord = TextRecord(std::u16string(
            reinterpret_cast<const char16_t*>(written.data()), written.size() / 2)); // little-endian host
        EXPECT_EQ(Bytes({v}), expectedRecord);

        // Copies and moves into empty, in-place and heap targets.
        LVariant copy(v);
        LVariant shortTarget(L"ab");
        shortTarget = v;
        LVariant longTarget(Decode(TextRecord(std::u16string(30, u'q'))));
        longTarget = v;
        LVariant moved(std::move(copy));
        EXPECT_EQ(copy.Type(), lvtEmpty);
        for (const LVariant* other : {&shortTarget, &longTarget, &moved}) {
            EXPECT_TRUE(other->ToWideString() == WideString(c.expected));
            EXPECT_EQ(Bytes({*other}), expectedRecord);
        }

        // The address of the value: the wide characters, ended by a NUL, in place of the units.
        LVariant held(v);
        const auto* chars = static_cast<const wchar_t*>(static_cast<void*>(held));
        ASSERT_NE(chars, nullptr);
        EXPECT_EQ(std::wstring(chars, c.expected.size()), c.expected);
        EXPECT_EQ(chars[c.expected.size()], L'\0');
        EXPECT_EQ(static_cast<const wchar_t*>(static_cast<void*>(held)), chars);
        EXPECT_TRUE(held.ToWideString() == WideString(c.expected));
        EXPECT_EQ(Bytes({held}), expectedRecord);
        const LVariant heldCopy(held);
        EXPECT_TRUE(heldCopy.ToWideString() == WideString(c.expected));
    }
}

// A list decoded again and again over itself, with each text once in place and once on the heap,
// reads the latest units every time.
TEST(VariantUnitsTest, DecodingOverTextsOfEitherFormReadsTheNewOnes) {
    LVector<LVariant> list;
    for (const Case& before : kCases) {
        for (const Case& after : kCases) {
            const std::string record = TextRecord(before.units) + TextRecord(after.units);
            ASSERT_EQ(lfc::detail::ReplaceVariantList(record.data(), record.size(), list, nullptr),
                      record.size());
            const std::string swapped = TextRecord(after.units) + TextRecord(before.units);
            ASSERT_EQ(lfc::detail::ReplaceVariantList(swapped.data(), swapped.size(), list, nullptr),
                      swapped.size());
            ASSERT_EQ(list.size(), 2u);
            EXPECT_TRUE(list[0].ToWideString() == WideString(after.expected))
                << before.name << " / " << after.name;
            EXPECT_TRUE(list[1].ToWideString() == WideString(before.expected))
                << before.name << " / " << after.name;
        }
    }
}

// Conversions read the characters of a decoded text.
TEST(VariantUnitsTest, ConversionsReadDecodedTexts) {
    EXPECT_EQ(static_cast<int>(Decode(TextRecord(u"  42"))), 42);
    EXPECT_EQ(static_cast<double>(Decode(TextRecord(u"12345.5"))), 12345.5);
    EXPECT_TRUE(Decode(TextRecord(u"TRUE")).ToBool());
    EXPECT_FALSE(Decode(TextRecord(u"false")).ToBool());
    EXPECT_TRUE(Decode(TextRecord(u"abc")).ToAnsiString() == AnsiString("abc"));
    EXPECT_TRUE(WideString(static_cast<LDateTime>(Decode(TextRecord(u"2024-02-29 10:20:30")))) ==
                WideString(L"2024-02-29 10:20:30"));
    WideString text;
    LVariant::VrArrayToString({Decode(TextRecord(u"\u60A3\u8005 12345"))}, text);
    WideString expected;
    LVariant::VrArrayToString({LVariant(L"\u60A3\u8005 12345")}, expected);
    EXPECT_TRUE(text == expected);
}

} // namespace
