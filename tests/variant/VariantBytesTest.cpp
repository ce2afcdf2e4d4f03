// The byte form over plain memory (AppendVariantList, ReadVariantList, ReplaceVariantList) against the
// stream form: the same bytes for every type, long lists and the empty list; decoding over a list
// that already holds values gives what decoding into an empty one gives; and the per-value charge.
#include "variant/VariantBytes.h"
#include "variant/VariantAccess.h"

#include "lfc/streams/LMemoryStream.h"
#include "lfc/variant/LVariant.h"

#include "support/CodePageTest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using lfc::detail::ByteBlock;
using lfc::test::AnsiCodePageTest;

std::string StreamBytes(const LVector<LVariant>& list) {
    LMemoryStream stream;
    LVariant::VrArrayToStream(list, stream);
    return std::string(stream.Memory() == nullptr ? "" : stream.Memory(),
                       static_cast<std::size_t>(stream.Size()));
}

std::string BlockBytes(const LVector<LVariant>& list) {
    ByteBlock block;
    block.Append("prefix", 6); // appended after what the block holds
    lfc::detail::AppendVariantList(list, block);
    const std::string all(block.Data(), block.Size());
    EXPECT_EQ(all.substr(0, 6), "prefix");
    return all.substr(6);
}

LVector<LVariant> StreamDecode(const std::string& bytes) {
    LMemoryStream stream;
    stream.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    stream.SetPosition(0);
    LVector<LVariant> list;
    LVariant::StreamToVrArray(stream, list);
    return list;
}

// Values of types no constructor makes (signed 8-bit, unsigned int, 8-bit text), read from records.
LVector<LVariant> FromRecords() {
    const std::string records("\x10\x00\xF6"                             // tag 16: -10
                              "\x17\x00\x01\x02\x03\x04\x05\x06\x07\x08" // tag 23, 8 bytes
                              "\x1E\x00\x05\x00\x00\x00h\0e\0l\0l\0o\0", // tag 30: "hello"
                              3 + 10 + 16);
    return StreamDecode(records);
}

LVector<LVariant> EveryType() {
    LDecimal decimal;
    decimal.scale = 2;
    decimal.sign = 0x80;
    decimal.hi32 = 7;
    decimal.lo64 = 123456789;
    LVariant null;
    null.SetNull();
    LVector<LVariant> list = {LVariant(static_cast<short>(-2)),
                              LVariant(70000),
                              LVariant(1.5f),
                              LVariant(-2.25),
                              LVariant(LCurrency{125000}),
                              LVariant(LDateTime(45000.5)),
                              LVariant(L""),
                              LVariant(L"ab"),
                              LVariant(L"abc"),
                              LVariant(L"abcd"),
                              LVariant(L"trailing  "),
                              LVariant(L"\u60A3\u8005 \U0001F600"),
                              LVariant(true),
                              LVariant(decimal),
                              LVariant(static_cast<unsigned char>(200)),
                              LVariant(static_cast<unsigned short>(65000)),
                              LVariant(4000000000u),
                              LVariant(-5497558138880LL),
                              LVariant(~0ULL),
                              LVariant(LRect(-1, 2, 3, 4)),
                              LVariant(LPoint(5, -6)),
                              LVariant(LSize(7, 8)),
                              LVariant(LImageUID("1.2.3", "", "1.2.3.4.5.6.7.8.9.10.11.12.13.14")),
                              LVariant(L3DPoint(0.5f, -1.0f, 2.0f)),
                              LVariant(L2DLine(1, 2, 3, 4)),
                              LVariant(),
                              null,
                              LVariant(LVector<std::uint8_t>{1, 2, 3})};
    for (LVariant& v : FromRecords()) {
        list.push_back(v);
    }
    return list;
}

// n values cycling through every type, with texts long enough to leave a small record buffer.
LVector<LVariant> LongList(std::size_t n) {
    const LVector<LVariant> types = EveryType();
    LVector<LVariant> list;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 97 == 0) {
            list.emplace_back(WideString(300 + i % 5000, L'x') + L"\U0001F600");
        } else {
            list.push_back(types[i % types.size()]);
        }
    }
    return list;
}

class VariantBytesTest : public AnsiCodePageTest {};

TEST_F(VariantBytesTest, BlockAndStreamGiveTheSameBytes) {
    struct Case {
        const char* name;
        LVector<LVariant> list;
    };
    const Case cases[] = {
        {"empty list", {}},
        {"every type", EveryType()},
        {"one text of 100,000 characters", {LVariant(WideString(100000, L'\u00E9'))}},
        {"20,000 values", LongList(20000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = StreamBytes(c.list);
        EXPECT_TRUE(BlockBytes(c.list) == bytes);
        // Read back from memory, into an empty list: the same values as from a stream.
        LVector<LVariant> back;
        EXPECT_EQ(lfc::detail::ReadVariantList(bytes.data(), bytes.size(), back), bytes.size());
        EXPECT_TRUE(StreamBytes(back) == StreamBytes(StreamDecode(bytes)));
        EXPECT_EQ(back.size(), StreamDecode(bytes).size());
    }
}

TEST_F(VariantBytesTest, ReplacingWhatAListHeldGivesTheDecodedValuesOnly) {
    const LVector<LVariant> wanted = LongList(3000);
    const std::string bytes = StreamBytes(wanted);
    const LVector<LVariant> expected = StreamDecode(bytes);
    LVector<LVariant> longTexts;
    for (int i = 0; i < 5000; ++i) {
        longTexts.emplace_back(WideString(std::wstring(40, L'y')));
    }
    struct Case {
        const char* name;
        LVector<LVariant> before;
    };
    const Case cases[] = {
        {"empty", {}},
        {"the same values", expected},
        {"more values, all long texts", longTexts},
        {"fewer values of every type", EveryType()},
        {"image identities where texts go", LVector<LVariant>(4000, LVariant(LImageUID("a", "b", "c")))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LVector<LVariant> list = c.before;
        EXPECT_EQ(lfc::detail::ReplaceVariantList(bytes.data(), bytes.size(), list), bytes.size());
        ASSERT_EQ(list.size(), expected.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].Type() != expected[i].Type() ||
                list[i].ToWideString() != expected[i].ToWideString()) {
                ADD_FAILURE() << "value " << i << " differs";
                break;
            }
        }
        EXPECT_TRUE(StreamBytes(list) == StreamBytes(expected)); // trailing blanks are gone from both
    }
    SCOPED_TRACE("an empty payload empties the list");
    LVector<LVariant> list = EveryType();
    EXPECT_EQ(lfc::detail::ReplaceVariantList("", 0, list), 0u);
    EXPECT_TRUE(list.empty());
}

// A decoded text is written over only when it is exactly as many UTF-16 units long as the new one,
// and every text made holds just its units, so a list decoded into again and again never holds more
// than its values show.
TEST_F(VariantBytesTest, ReplacingWritesOverTextsOfTheSameLengthOnly) {
    using lfc::detail::VariantAccess;
    const auto Repeat = [](std::size_t n, wchar_t c) { return WideString(std::wstring(n, c)); };
    struct Case {
        const char* name;
        WideString before, after;
        bool sameMemory;
    };
    const Case cases[] = {
        {"same length", Repeat(40, L'a'), Repeat(40, L'b'), true},
        {"shorter", Repeat(40, L'a'), Repeat(12, L'b'), false},
        {"longer", Repeat(12, L'a'), Repeat(40, L'b'), false},
        {"as many units, fewer characters", Repeat(13, L'a'), L"\U0001F600\U0001F601 and more", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LVector<LVariant> list = StreamDecode(StreamBytes({LVariant(c.before)}));
        const char* held = VariantAccess::Units(list[0]).data();
        const std::string bytes = StreamBytes({LVariant(c.after)});
        lfc::detail::ReplaceVariantList(bytes.data(), bytes.size(), list, nullptr);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_TRUE(list[0].ToWideString() == c.after);
        EXPECT_EQ(VariantAccess::Units(list[0]).data() == held, c.sameMemory);
        const LVector<LVariant> fresh = StreamDecode(bytes);
        EXPECT_EQ(lfc::detail::VariantListBytes(list) - list.capacity() * sizeof(LVariant),
                  lfc::detail::VariantListBytes(fresh) - fresh.capacity() * sizeof(LVariant));
    }
}

// Identifier fields of any length (short ones are copied in pieces, long ones whole) go out as their
// bytes and come back intact, also over an identity of the same lengths; a NUL anywhere in a field
// ends it there.
TEST_F(VariantBytesTest, IdentifierFieldsOfAnyLengthAndANulAnywhere) {
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 40; ++n) {
        lengths.push_back(n);
    }
    lengths.insert(lengths.end(), {165, 166, 167, 300});
    for (const std::size_t n : lengths) {
        SCOPED_TRACE(n);
        std::string field(n, '\0');
        for (std::size_t i = 0; i < n; ++i) {
            field[i] = static_cast<char>('0' + i % 10);
        }
        const LImageUID uid(field, field.substr(0, n / 2), "1." + field);
        const std::string bytes = BlockBytes({LVariant(uid)});
        ASSERT_EQ(bytes, StreamBytes({LVariant(uid)}));
        const auto count = [](std::size_t size) {
            return std::string{static_cast<char>(size), static_cast<char>(size >> 8), '\0', '\0'};
        };
        EXPECT_EQ(bytes, std::string("\x04\x80", 2) + count(n) + field + count(n / 2) +
                             field.substr(0, n / 2) + count(n + 2) + "1." + field);
        LVector<LVariant> list{LVariant(LImageUID(std::string(n, 'x'), std::string(n / 2, 'y'), "z"))};
        for (int round = 0; round < 2; ++round) { // over other bytes, then over the same ones
            lfc::detail::ReplaceVariantList(bytes.data(), bytes.size(), list, nullptr);
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0].ImageUID(), uid);
        }
    }
    for (std::size_t at = 0; at < 24; ++at) {
        SCOPED_TRACE(at);
        std::string record("\x04\x80\x18\0\0\0", 6);
        std::string field(24, 'x');
        field[at] = '\0';
        record += field + std::string(8, '\0'); // two empty fields
        LVector<LVariant> list;
        EXPECT_EQ(lfc::detail::ReadVariantList(record.data(), record.size(), list), record.size());
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].ImageUID(), LImageUID(std::string(at, 'x'), "", ""));
    }
}

TEST_F(VariantBytesTest, EveryValueIsChargedAndARefusalEndsTheDecoding) {
    const LVector<LVariant> list = {LVariant(1), LVariant(L"abcdef"), LVariant(LImageUID("1.2", "3", ""))};
    const std::string bytes = StreamBytes(list);
    std::vector<std::size_t> charged;
    const lfc::detail::VariantCharge charge = [&](std::size_t n) { charged.push_back(n); };
    LVector<LVariant> back;
    lfc::detail::ReadVariantList(bytes.data(), bytes.size(), back, &charge);
    const std::vector<std::size_t> expected = {sizeof(LVariant), sizeof(LVariant) + 7 * sizeof(wchar_t),
                                               sizeof(LVariant) + sizeof(LImageUID) + 4};
    EXPECT_EQ(charged, expected);

    const lfc::detail::VariantCharge refuseSecond = [calls = 0](std::size_t) mutable {
        if (++calls == 2) {
            throw std::length_error("over budget");
        }
    };
    LVector<LVariant> refused;
    EXPECT_THROW(lfc::detail::ReadVariantList(bytes.data(), bytes.size(), refused, &refuseSecond),
                 std::length_error);
}

} // namespace

namespace {

// An identity decoded over one whose fields take as many bytes, split differently, gives its own
// fields through every accessor, also after the old one's fields were asked for.
TEST_F(VariantBytesTest, AnIdentityReadOverAnotherGivesItsOwnFields) {
    const LImageUID first("1.2.3", "4.5", "6");
    const LImageUID second("1", "2.3.4", "5.6");
    LVector<LVariant> list = StreamDecode(StreamBytes({LVariant(first)}));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ImageUID(), first);
    EXPECT_EQ(*static_cast<const LImageUID*>(static_cast<void*>(list[0])), first);
    const std::string bytes = StreamBytes({LVariant(second)});
    lfc::detail::ReplaceVariantList(bytes.data(), bytes.size(), list, nullptr);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ImageUID(), second);
    EXPECT_EQ(*static_cast<const LImageUID*>(static_cast<void*>(list[0])), second);
    EXPECT_EQ(static_cast<LImageUID>(LVariant(list[0])), second);
    EXPECT_EQ(StreamBytes(list), bytes);
}

} // namespace
