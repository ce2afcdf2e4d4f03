// Byte form of variant lists: exact bytes per tag, and reading of damaged input.
#include "lfc/streams/LMemoryStream.h"
#include "lfc/variant/LVariant.h"

#include "support/CodePageTest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using lfc::test::AnsiCodePageTest;

// Writes each byte as two uppercase hex digits, with single spaces between bytes; for example the
// bytes 0x0E and 0x00 give "0E 00", and an empty string gives "".
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Reads two hex digits at every third character, so the separator may be any single character. The
// condition i + 1 < size ignores a lone trailing digit, and "" gives no bytes.
std::string Bytes(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

std::string StreamBytes(LMemoryStream& stream) {
    // The memory of an empty stream may be null, so the guard turns it into an empty string
    // instead of building one from a null pointer.
    return std::string(stream.Memory() == nullptr ? "" : stream.Memory(),
                       static_cast<std::size_t>(stream.Size()));
}

std::string Encode(const LVector<LVariant>& list) {
    LMemoryStream stream;
    LVariant::VrArrayToStream(list, stream);
    return StreamBytes(stream);
}

// Reads bytes from the start; the stream's position afterwards goes to *position.
LVector<LVariant> Decode(const std::string& bytes, std::uint64_t* position = nullptr) {
    LMemoryStream stream;
    // Writing leaves the position at the end, so it is rewound to 0 before reading.
    stream.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    stream.SetPosition(0);
    LVector<LVariant> list;
    LVariant::StreamToVrArray(stream, list);
    if (position != nullptr) {
        *position = stream.Position();
    }
    return list;
}

class VariantStreamTest : public AnsiCodePageTest {};

TEST_F(VariantStreamTest, EveryWrittenTagHasItsExactBytesAndReadsBack) {
    LDecimal negative;
    negative.scale = 2;
    negative.sign = 0x80;
    // lo64 12345 is 0x3039, which the decimal record below writes little-endian as 39 30 followed
    // by six zero bytes.
    negative.lo64 = 12345; // -123.45
    LDecimal wide;
    wide.hi32 = 0x01020304;
    wide.lo64 = 0x05060708090A0B0Cull;
    // Each record starts with a two-byte little-endian tag, and the library's own types carry 80
    // in the tag's high byte. A text record is a four-byte count of UTF-16 units followed by the
    // units, so L"abc" is 03 00 00 00 61 00 62 00 63 00. U+1F600 takes the surrogate pair D83D
    // DE00, which makes three units with U+4E2D. Each identity field is its own count followed by
    // its bytes.
    struct Case {
        const char* name;
        LVariant value;
        const char* hex;
    } cases[] = {
        {"short", LVariant(static_cast<short>(-2)), "02 00 FE FF"},
        {"long", LVariant(1), "03 00 01 00 00 00"},
        {"long negative", LVariant(-2), "03 00 FE FF FF FF"},
        {"float", LVariant(1.0f), "04 00 00 00 80 3F"},
        {"double", LVariant(-2.5), "05 00 00 00 00 00 00 00 04 C0"},
        {"date", LVariant(LDateTime(2.0)), "07 00 00 00 00 00 00 00 00 40"},
        {"string", LVariant(L"abc"), "08 00 03 00 00 00 61 00 62 00 63 00"},
        {"empty string", LVariant(L""), "08 00 00 00 00 00"},
        {"non-BMP string counts UTF-16 units", LVariant(L"\U0001F600\u4E2D"),
         "08 00 03 00 00 00 3D D8 00 DE 2D 4E"},
        {"8-bit text arrives as UTF-16", LVariant("\xC3\xA9"), "08 00 01 00 00 00 E9 00"},
        {"bool true", LVariant(true), "0B 00 FF FF"},
        {"bool false", LVariant(false), "0B 00 00 00"},
        {"decimal", LVariant(negative), "0E 00 0E 00 02 80 00 00 00 00 39 30 00 00 00 00 00 00"},
        {"decimal high bits", LVariant(wide), "0E 00 0E 00 00 00 04 03 02 01 0C 0B 0A 09 08 07 06 05"},
        {"unsigned char", LVariant(static_cast<unsigned char>(200)), "11 00 C8"},
        {"word", LVariant(static_cast<unsigned short>(0xABCD)), "12 00 CD AB"},
        {"dword", LVariant(0xDEADBEEFu), "13 00 EF BE AD DE"},
        {"int64", LVariant(-2LL), "14 00 FE FF FF FF FF FF FF FF"},
        {"long is 64-bit", LVariant(3L), "14 00 03 00 00 00 00 00 00 00"},
        {"uint64", LVariant(0x0102030405060708ull), "15 00 08 07 06 05 04 03 02 01"},
        {"rect", LVariant(LRect(1, 2, 3, -4)), "01 80 01 00 00 00 02 00 00 00 03 00 00 00 FC FF FF FF"},
        {"point", LVariant(LPoint(3, -4)), "02 80 03 00 00 00 FC FF FF FF"},
        {"size", LVariant(LSize(640, 480)), "03 80 80 02 00 00 E0 01 00 00"},
        {"image uid", LVariant(LImageUID("1.2", "3", "")),
         "04 80 03 00 00 00 31 2E 32 01 00 00 00 33 00 00 00 00"},
        {"3-D point", LVariant(L3DPoint(1.0f, -2.0f, 0.5f)), "05 80 00 00 80 3F 00 00 00 C0 00 00 00 3F"},
        {"line", LVariant(L2DLine(1, 2, 3, 4)), "06 80 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Encode({c.value});
        EXPECT_EQ(Hex(bytes), c.hex);
        std::uint64_t position = 0;
        const LVector<LVariant> back = Decode(bytes, &position);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].Type(), c.value.Type());
        // The position must land exactly at the end, so the reader consumes the whole record and
        // nothing more.
        EXPECT_EQ(position, bytes.size());
        // Only the type is compared here, so re-encoding is what shows that the value read back is
        // whole.
        EXPECT_EQ(Hex(Encode(back)), c.hex); // the value read writes the same bytes again
    }
}

TEST_F(VariantStreamTest, ValuesReadBackEqual) {
    const LVector<LVariant> list = {LVariant(-7),
                                    LVariant(L"\u4E2D\u6587 \U0001F600"),
                                    LVariant(LRect(-1, 2, 300000, 4)),
                                    LVariant(LImageUID("1.2.840", "1.2.841", "1.2.842.99")),
                                    LVariant(L3DPoint(0.1f, -1e30f, 3.0f)),
                                    LVariant(LSize(7, 8)),
                                    LVariant(1.0 / 3.0)};
    const LVector<LVariant> back = Decode(Encode(list));
    ASSERT_EQ(back.size(), list.size());
    EXPECT_EQ(static_cast<int>(back[0]), -7);
    EXPECT_EQ(back[1].ToWideString(), WideString(L"\u4E2D\u6587 \U0001F600"));
    EXPECT_EQ(static_cast<LRect>(back[2]), LRect(-1, 2, 300000, 4));
    EXPECT_EQ(back[3].ImageUID(), LImageUID("1.2.840", "1.2.841", "1.2.842.99"));
    EXPECT_EQ(static_cast<L3DPoint>(back[4]), L3DPoint(0.1f, -1e30f, 3.0f));
    EXPECT_EQ(static_cast<LSize>(back[5]), LSize(7, 8));
    // The double is compared exactly, so 1/3 must survive as its full eight bytes.
    EXPECT_EQ(static_cast<double>(back[6]), 1.0 / 3.0);
}

TEST_F(VariantStreamTest, UnwrittenTypesAreSkipped) {
    LVariant null;
    null.SetNull();
    LVariant error;
    error.SetErrorCode(-5);
    const LVector<LVariant> skipped = {LVariant(), null, LVariant(LCurrency{125000}), error,
                                       LVariant(LVector<std::uint8_t>{1, 2, 3})};
    for (const LVariant& v : skipped) {
        SCOPED_TRACE(v.Type());
        // Empty, null, currency, error and byte-array values each encode to no bytes at all.
        EXPECT_EQ(Encode({v}), "");
    }
    // Between written values an unwritten one leaves no trace: the reader sees one value fewer.
    const LVector<LVariant> list = {LVariant(1), LVariant(), LVariant(2)};
    // The two longs come out adjacent, six bytes each, with nothing between them.
    EXPECT_EQ(Hex(Encode(list)), "03 00 01 00 00 00 03 00 02 00 00 00");
    EXPECT_EQ(Decode(Encode(list)).size(), 2u);
}

TEST_F(VariantStreamTest, TagsOnlyEverReadAreKeptAsRead) {
    // int (tag 23, 8 bytes) and 8-bit string (tag 30) are never built by a constructor but must
    // round-trip when a peer sends them, high bytes included.
    const std::string bytes = Bytes("17 00 05 00 00 00 AA BB CC DD 1E 00 02 00 00 00 68 00 69 00");
    const LVector<LVariant> list = Decode(bytes);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Type(), lvtUInt);
    // Only the low four bytes form the value 5, yet the high bytes AA BB CC DD are still held, as
    // the byte-for-byte re-encoding below shows.
    EXPECT_EQ(static_cast<unsigned int>(list[0]), 5u);
    EXPECT_EQ(list[0].ToWideString(), WideString(L"5"));
    // The tag 30 record holds a count and 16-bit units like a tag 8 text, yet it reads back as
    // lvtAnsiString.
    EXPECT_EQ(list[1].Type(), lvtAnsiString);
    EXPECT_EQ(list[1].ToWideString(), WideString(L"hi"));
    EXPECT_EQ(Encode(list), bytes);
}

TEST_F(VariantStreamTest, DamagedInputEndsCleanly) {
    struct Case {
        const char* name;
        const char* hex;
        const wchar_t* text;    // the values read, in the text form
        std::uint64_t position; // where the read stopped: at the record it could not read
    } cases[] = {
        {"empty stream", "", L"", 0},
        {"one byte", "03", L"", 0},
        {"text trimmed of trailing blanks and NULs", "08 00 05 00 00 00 61 00 62 00 00 00 20 00 20 00",
         L"STRING=ab;", 16},
        {"count beyond the end reads what is there", "08 00 00 94 35 77 61 00 62 00", L"STRING=ab;", 10},
        {"largest count", "08 00 FF FF FF FF 61 00", L"STRING=a;", 8},
        {"odd byte after the last unit", "08 00 02 00 00 00 61 00 62", L"STRING=a;", 9},
        {"count field cut short reads as 0", "08 00 07 09", L"STRING=;", 2},
        {"unknown tag stops the read", "03 00 05 00 00 00 09 00 03 00 06 00 00 00", L"INTEGER=5;", 6},
        {"unwritten tag stops the read", "03 00 05 00 00 00 06 00 00 00", L"INTEGER=5;", 6},
        {"fixed record cut short is dropped", "03 00 05 00 00 00 03 00 01 00", L"INTEGER=5;", 6},
        {"decimal cut short", "0E 00 0E 00 02 80", L"", 0},
        {"uid counts beyond the end", "04 80 FF FF FF FF 41 42", L"IMAGEUID=AB||;", 8},
        {"uid cut inside a count", "04 80 01 00 00 00 41 02 00", L"IMAGEUID=A||;", 7},
    };
    // Worked positions: trailing padding is counted in the 16 bytes (2 + 4 + 10). A huge count
    // reads only the units present and stops at the end. A stray odd byte is consumed (9). A
    // two-byte count field reads as 0 and stops just after the tag (2). A second long with only 2
    // of its 4 bytes leaves the position at its start (6). A cut decimal does not even consume the
    // tag (0). An identity count cut inside leaves the position before it (7), with the later
    // fields empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Bytes(c.hex);
        std::uint64_t position = 0;
        const LVector<LVariant> list = Decode(bytes, &position);
        WideString text;
        LVariant::VrArrayToString(list, text);
        EXPECT_EQ(text, WideString(c.text));
        EXPECT_EQ(position, c.position);
    }
}

TEST_F(VariantStreamTest, FieldsLoseTheirPaddingOnly) {
    // Texts lose trailing blanks, then trailing NULs; 8-bit identifiers end at their first NUL and
    // lose trailing blanks. Whatever lies before the padding is kept as it is.
    struct Case {
        const char* name;
        const char* hex;
        std::wstring text;
        LImageUID uid;
    } cases[] = {
        {"blanks after a text", "08 00 04 00 00 00 61 00 20 00 62 00 20 00", L"a b", {}},
        {"blank after a NUL", "08 00 03 00 00 00 61 00 00 00 20 00", L"a", {}},
        {"NUL after a blank", "08 00 03 00 00 00 61 00 20 00 00 00", L"a ", {}},
        {"NUL inside a text", "08 00 03 00 00 00 61 00 00 00 62 00", std::wstring(L"a\0b", 3), {}},
        {"long text padded", "08 00 07 00 00 00 61 00 62 00 63 00 64 00 00 00 00 00 20 00", L"abcd", {}},
        {"long text ending in a blank",
         "08 00 06 00 00 00 61 00 62 00 63 00 64 00 20 00 00 00",
         L"abcd ",
         {}},
        {"lone surrogate before a blank", "08 00 02 00 00 00 00 D8 20 00", L"\uFFFD", {}},
        {"padded identifiers",
         "04 80 05 00 00 00 31 2E 32 20 20 05 00 00 00 33 00 78 79 7A 04 00 00 00 34 20 00 20", L"",
         LImageUID("1.2", "3", "4")},
    };
    // Worked trims: in a NUL then a blank, the blank goes first and then the NUL, giving "a". In a
    // blank then a NUL, only the NUL trails, so "a " keeps its blank. In the identities, "1.2  "
    // loses its blanks, "3\0xyz" ends at its NUL, and "4 \0 " ends at its NUL and then loses the
    // blank, giving "4".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = Bytes(c.hex);
        std::uint64_t position = 0;
        const LVector<LVariant> list = Decode(bytes, &position);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(position, bytes.size());
        // The expected field is chosen by the decoded type, because the identity case carries an
        // empty text and the text cases carry an empty identity.
        if (list[0].Type() == lvtString) {
            EXPECT_EQ(static_cast<const std::wstring&>(list[0].ToWideString()), c.text);
        } else {
            EXPECT_EQ(list[0].ImageUID(), c.uid);
        }
    }
}

TEST_F(VariantStreamTest, ReadsFromThePositionAndAppends) {
    LMemoryStream stream;
    stream.Write("XYZ", 3);
    LVariant::VrArrayToStream({LVariant(7), LVariant(L"q")}, stream);
    // The size is the three prefix bytes, plus six for the long record (tag 2 + value 4), plus
    // eight for "q" (tag 2 + count 4 + one unit 2).
    EXPECT_EQ(stream.Size(), 3u + 6u + 8u);
    stream.SetPosition(3);
    LVector<LVariant> list = {LVariant(L"kept")};
    // Reading starts at the stream's position, past the prefix, and appends to the list: "kept"
    // stays first, followed by the two values read.
    LVariant::StreamToVrArray(stream, list);
    WideString text;
    LVariant::VrArrayToString(list, text);
    EXPECT_EQ(text, WideString(L"STRING=kept;INTEGER=7;STRING=q;"));
    // The reader consumes every record to the end of the stream.
    EXPECT_EQ(stream.Position(), stream.Size());
}

} // namespace
