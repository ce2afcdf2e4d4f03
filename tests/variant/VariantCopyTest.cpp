// LVariant copies, moves and assignments: every kind of value survives them whole, whatever the
// target held before, and texts keep their exact characters on both sides of the short-text limit.
#include "lfc/streams/LMemoryStream.h"
#include "lfc/variant/LVariant.h"

#include "support/CodePageTest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using lfc::test::AnsiCodePageTest;

// Everything a caller can see of a value.
std::string Fingerprint(const LVariant& v) {
    // Joins the type, the stream bytes, the list text form, the wide-string form, the three
    // identity fields, the decimal fields and the byte array with bars. Two values then compare
    // equal only when every one of these views agrees.
    LMemoryStream stream;
    LVariant::VrArrayToStream({v}, stream);
    WideString item;
    LVariant::VrArrayToString({v}, item);
    // Decimal() and ImageUID() are asked of values of every kind, so the fingerprint also pins
    // down what these accessors give for types that hold neither.
    const LDecimal d = v.Decimal();
    const LImageUID& uid = v.ImageUID();
    std::string out = std::to_string(v.Type()) + "|" +
                      std::string(stream.Memory() == nullptr ? "" : stream.Memory(),
                                  static_cast<std::size_t>(stream.Size())) +
                      "|" + item.ToUtf8() + "|" + v.ToWideString().ToUtf8() + "|" + uid.studyUID + "/" +
                      uid.seriesUID + "/" + uid.instanceUID + "|" + std::to_string(d.scale) + "," +
                      std::to_string(d.sign) + "," + std::to_string(d.hi32) + "," + std::to_string(d.lo64) +
                      "|";
    // The bytes are appended as decimal numbers, each followed by a comma; for example {1, 2, 3}
    // adds "1,2,3,".
    for (std::uint8_t b : v.ByteArray()) {
        out += std::to_string(b) + ",";
    }
    return out;
}

// The name only feeds SCOPED_TRACE, so a failure reports which kind of value broke.
struct Named {
    const char* name;
    LVariant value;
};

// The 22 kinds include texts of three and four characters, a short text with an embedded NUL, a
// long text with a non-BMP character, and both an empty and a non-empty byte array.
std::vector<Named> EveryKind() {
    LDecimal d;
    d.scale = 2;
    d.sign = 0x80;
    d.hi32 = 7;
    d.lo64 = 12345;
    LVariant null;
    null.SetNull();
    LVariant error;
    error.SetErrorCode(-3);
    return {
        {"empty", LVariant()},
        {"null", null},
        {"error", error},
        {"int", LVariant(-7)},
        {"double", LVariant(2.5)},
        {"uint64", LVariant(18446744073709551615ULL)},
        {"currency", LVariant(LCurrency{125000})},
        {"date", LVariant(LDateTime(2.5))},
        {"empty text", LVariant(L"")},
        {"three characters", LVariant(L"abc")},
        {"four characters", LVariant(L"abcd")},
        {"short text with a NUL", LVariant(WideString(std::wstring(L"a\0b", 3)))},
        {"long text", LVariant(L"C:/images/study/series-0001.dcm \U0001F600")},
        {"decimal", LVariant(d)},
        {"bytes", LVariant(LVector<std::uint8_t>{1, 2, 3})},
        {"no bytes", LVariant(LVector<std::uint8_t>{})},
        {"rect", LVariant(LRect(1, -2, 3, 4))},
        {"point", LVariant(LPoint(5, 6))},
        {"size", LVariant(LSize(7, 8))},
        {"image uid", LVariant(LImageUID("1.2.840.10008.1", "1.2.840.10008.22", "1.2.840.10008.333"))},
        {"3-D point", LVariant(L3DPoint(0.5f, -1.0f, 2.0f))},
        {"line", LVariant(L2DLine(1, 2, 3, 4))},
    };
}

class VariantCopyTest : public AnsiCodePageTest {};

TEST_F(VariantCopyTest, CopiesAndMovesKeepTheWholeValue) {
    const std::vector<Named> values = EveryKind();
    for (const Named& source : values) {
        SCOPED_TRACE(source.name);
        const std::string expected = Fingerprint(source.value);

        LVariant copy(source.value);
        EXPECT_EQ(Fingerprint(copy), expected);
        LVariant moved(std::move(copy));
        EXPECT_EQ(Fingerprint(moved), expected);
        EXPECT_TRUE(copy.IsEmpty()); // moving leaves the source empty

        // Onto a target of every kind: the old value goes, the new one is whole.
        for (const Named& target : values) {
            SCOPED_TRACE(target.name);
            // Each of the 22 sources is copy-assigned and move-assigned onto each of the 22
            // targets, which makes 484 pairs of each.
            LVariant assigned = target.value;
            assigned = source.value;
            EXPECT_EQ(Fingerprint(assigned), expected);
            LVariant moveAssigned = target.value;
            LVariant from = source.value;
            moveAssigned = std::move(from);
            EXPECT_EQ(Fingerprint(moveAssigned), expected);
            EXPECT_TRUE(from.IsEmpty());
        }

        // Assigning a value to itself keeps it.
        LVariant self = source.value;
        // Assigning through a reference to the same object takes the self-assignment path, first
        // for copy and then for move, and the value must stay whole both times.
        const LVariant& alias = self;
        self = alias;
        EXPECT_EQ(Fingerprint(self), expected);
        LVariant& same = self;
        self = std::move(same);
        EXPECT_EQ(Fingerprint(self), expected);
        // After all the copies and moves, the source itself must still be unchanged.
        EXPECT_EQ(Fingerprint(source.value), expected);
    }
}

TEST_F(VariantCopyTest, CopiesOwnTheirValue) {
    // The held text, bytes and identity of a copy are its own: the original may go first.
    for (const Named& source : EveryKind()) {
        SCOPED_TRACE(source.name);
        // The original lives on the heap, so reset() destroys it before the copy is read; a copy
        // that shared its storage would then read freed memory.
        auto original = std::make_unique<LVariant>(source.value);
        const LVariant copy(*original);
        const std::string expected = Fingerprint(*original);
        // The void* conversion gives the address of the held payload. For kinds where it is null,
        // the check that the copy's address differs is skipped.
        const void* before = static_cast<void*>(*original);
        original.reset();
        EXPECT_EQ(Fingerprint(copy), expected);
        if (before != nullptr) {
            EXPECT_NE(static_cast<void*>(copy), before);
        }
    }
}

TEST_F(VariantCopyTest, TextsKeepTheirCharactersAtAnyLength) {
    // The lengths run from 0 to 4 characters around the short-text limit, and include embedded
    // NULs, a surrogate pair and 300 characters.
    const std::wstring texts[] = {L"",
                                  L"a",
                                  L"ab",
                                  L"abc",
                                  L"abcd",
                                  std::wstring(L"\0", 1),
                                  std::wstring(L"ab\0", 3),
                                  std::wstring(L"a\0bc", 4),
                                  L"\U0001F600\u4E2D",
                                  std::wstring(300, L'x')};
    for (const std::wstring& text : texts) {
        SCOPED_TRACE(text.size());
        const LVariant v{WideString(text)};
        EXPECT_EQ(static_cast<const std::wstring&>(v.ToWideString()), text);
        // The address of a text is its characters, ended by a NUL.
        const auto* chars = static_cast<const wchar_t*>(static_cast<void*>(v));
        ASSERT_NE(chars, nullptr);
        EXPECT_EQ(std::wstring(chars, text.size()), text);
        // The character just past the size must be a NUL, even when the text itself holds NULs.
        EXPECT_EQ(chars[text.size()], L'\0');
        const LVariant copy = v;
        EXPECT_EQ(static_cast<const std::wstring&>(copy.ToWideString()), text);
    }
}

TEST_F(VariantCopyTest, ListsGrowAndShrinkWithoutLosingValues) {
    // A list reallocates as it grows: every value moves, none may be lost or leak.
    const std::vector<Named> kinds = EveryKind();
    LVector<LVariant> list;
    std::vector<std::string> expected;
    // 20 rounds of 22 values push 440 values, so the vector reallocates several times and moves
    // every value it holds.
    for (int round = 0; round < 20; ++round) {
        for (const Named& kind : kinds) {
            list.push_back(kind.value);
            expected.push_back(Fingerprint(kind.value));
        }
    }
    // Erasing the first 25 values shifts each later value down by 25 places. Since 25 is not a
    // multiple of 22, each value is move-assigned onto a value of another kind.
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(kinds.size()) + 3);
    expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(kinds.size()) + 3);
    // Copying the whole list checks that a copied vector also holds whole values after the shifts.
    LVector<LVariant> copy = list;
    ASSERT_EQ(copy.size(), expected.size());
    for (std::size_t i = 0; i < copy.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Fingerprint(copy[i]), expected[i]);
    }
}

} // namespace
