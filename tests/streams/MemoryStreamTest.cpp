// LMemoryStream: positions and sizes, growth, the raw serialisation primitives and the file round
// trip.
#include "lfc/core/CodePage.h"
#include "lfc/core/LException.h"
#include "lfc/streams/LMemoryStream.h"
#include "support/CodePageTest.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <unistd.h>

namespace {

std::string Bytes(LMemoryStream& s) {
    // Memory() is null once a stream is empty (see Clear below), so the size check avoids building
    // a string from a null pointer.
    return s.Size() == 0 ? std::string() : std::string(s.Memory(), static_cast<std::size_t>(s.Size()));
}

LMemoryStream& Filled(LMemoryStream& s, const std::string& bytes) {
    // The position is left after the written bytes. Tests that read back rewind first.
    s.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return s;
}

class MemoryStreamTest : public lfc::test::AnsiCodePageTest {
protected:
    lfc::test::TempDir m_dir{"lfc-mem"};
};

TEST_F(MemoryStreamTest, PositionAndSizeEdges) {
    LMemoryStream s;
    Filled(s, "0123456789");
    EXPECT_EQ(s.Position(), 10u);

    // Positions past the end are clamped, so the following write appends at 10 and the size grows
    // to 15.
    s.SetPosition(20);
    EXPECT_EQ(s.Position(), 10u); // clamped to the size
    s.Write("abcde", 5);
    EXPECT_EQ(s.Size(), 15u);
    EXPECT_EQ(Bytes(s), "0123456789abcde");

    s.SetPosition(8);
    // Cutting below the position pulls it to the new end: 8 becomes 4.
    s.SetSize(4);
    EXPECT_EQ(s.Size(), 4u);
    EXPECT_EQ(s.Position(), 4u);

    // Growing again shows zero bytes, not what was there before.
    s.SetSize(8);
    EXPECT_EQ(Bytes(s), std::string("0123\0\0\0\0", 8));
    EXPECT_EQ(s.Position(), 4u);

    // Clear releases the block entirely, which is why Memory() is null and Capacity() is 0
    // afterwards.
    s.Clear();
    EXPECT_EQ(s.Size(), 0u);
    EXPECT_EQ(s.Position(), 0u);
    EXPECT_EQ(s.Memory(), nullptr);
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_EQ(s.Type(), lstMemory);
}

// Small blocks come from the allocator uncleared, large ones as fresh pages; bytes written and then
// cut off must never show through when the stream grows again.
TEST_F(MemoryStreamTest, GrownBytesReadZeroWhateverTheBlockCameFrom) {
    // With size 100, the stream is filled with 100 'd', cut to 50 and grown back to 100. The
    // expected result is 50 'd' followed by 50 zeros, checked for both growth modes.
    for (const std::uint64_t size : {std::uint64_t{100}, std::uint64_t{8192}, std::uint64_t{3} << 20}) {
        for (const bool granular : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (granular ? " granular" : " plain"));
            LMemoryStream s(granular);
            s.SetSize(size);
            EXPECT_EQ(Bytes(s), std::string(size, '\0'));
            const std::string dirt(size, 'd');
            s.SetPosition(0);
            s.Write(dirt.data(), static_cast<std::uint32_t>(dirt.size()));
            s.SetSize(size / 2);
            s.SetSize(size);
            EXPECT_EQ(Bytes(s), std::string(size / 2, 'd') + std::string(size - size / 2, '\0'));

            // Appending writes its bytes; a later grow past them shows zeros again.
            LMemoryStream w(granular);
            w.Write(dirt.data(), static_cast<std::uint32_t>(dirt.size()));
            // Here 100 'd' are cut to 1, "e" is written at 1, and the stream grows to 101, giving
            // "de" and 99 zeros.
            w.SetSize(1);
            w.SetPosition(1);
            w.Write("e", 1);
            w.SetSize(size + 1);
            EXPECT_EQ(Bytes(w), "de" + std::string(size - 1, '\0'));
        }
    }
}

TEST_F(MemoryStreamTest, ReadsPastTheEndAreClipped) {
    LMemoryStream s;
    Filled(s, "abcdef");
    char buffer[16] = {};
    s.SetPosition(2);
    // From position 2, a 10-byte request gets only the 4 bytes left.
    EXPECT_EQ(s.Read(buffer, 10), 4u);
    EXPECT_EQ(std::string(buffer, 4), "cdef");
    EXPECT_EQ(s.Position(), 6u);
    EXPECT_EQ(s.Read(buffer, 10), 0u);

    LMemoryStream empty;
    EXPECT_EQ(empty.Read(buffer, 10), 0u);
    EXPECT_EQ(empty.Seek(0, soFromEnd), 0u);
}

TEST_F(MemoryStreamTest, GrowthIsGeometricAndGranular) {
    LMemoryStream granular(true);
    // The first byte already reserves 8192. The next 8191 bytes fit in the same block, as the
    // unchanged Memory() pointer shows, and byte 8193 moves to a larger multiple of 8192.
    granular.Write("x", 1);
    EXPECT_EQ(granular.Capacity(), 8192u);
    char* block = granular.Memory();
    for (int i = 1; i < 8192; ++i) {
        granular.Write("x", 1);
    }
    EXPECT_EQ(granular.Capacity(), 8192u);
    EXPECT_EQ(granular.Memory(), block);
    granular.Write("x", 1); // byte 8193
    EXPECT_GT(granular.Capacity(), 8192u);
    EXPECT_EQ(granular.Capacity() % 8192, 0u);

    // Built from an int, the stream reports the same 8192 capacity after one byte.
    LMemoryStream intFlag(8192);
    intFlag.Write("x", 1);
    EXPECT_EQ(intFlag.Capacity(), 8192u);

    // Without the flag, a million one-byte appends reallocate a logarithmic number of times.
    LMemoryStream plain;
    int reallocations = 0;
    std::uint64_t capacity = 0;
    for (int i = 0; i < 1000000; ++i) {
        plain.Write("y", 1);
        // Only capacity changes are counted. Fewer than 60 over a million appends means each
        // growth scales with the current size rather than adding a fixed amount.
        if (plain.Capacity() != capacity) {
            ++reallocations;
            capacity = plain.Capacity();
        }
    }
    EXPECT_EQ(plain.Size(), 1000000u);
    EXPECT_LT(reallocations, 60);

    // Shrinking far releases memory; a size asked beyond any block fails cleanly.
    plain.SetSize(10);
    EXPECT_LT(plain.Capacity(), 1000u);
    // The impossible size throws LException, and the stream keeps its 10 bytes untouched.
    EXPECT_THROW(plain.SetSize(~std::uint64_t{0}), LException);
    EXPECT_EQ(plain.Size(), 10u);
    EXPECT_EQ(Bytes(plain), "yyyyyyyyyy");
}

TEST_F(MemoryStreamTest, TextPrimitivesWriteExactBytes) {
    ASSERT_TRUE(SetAnsiCodePage(936));
    struct Case {
        const char* name;
        std::function<void(LMemoryStream&)> write;
        std::string bytes;
    } cases[] = {
        {"char pointer", [](LMemoryStream& s) { s << "AB"; }, "AB"},
        {"null char pointer", [](LMemoryStream& s) { s << static_cast<const char*>(nullptr); }, ""},
        {"AnsiString with NUL", [](LMemoryStream& s) { s.WriteString(AnsiString("A\0B", 3)); },
         std::string("A\0B", 3)},
        {"wchar_t pointer", [](LMemoryStream& s) { s << L"A\u4E2D"; }, std::string("A\0\x2D\x4E", 4)},
        {"WideString beyond U+FFFF", [](LMemoryStream& s) { s.WriteString(WideString(L"\U0001F600")); },
         std::string("\x3D\xD8\x00\xDE", 4)},
        {"AnsiToUnicode GBK", [](LMemoryStream& s) { s.AnsiToUnicode("\xD6\xD0", 2, 936); },
         std::string("\x2D\x4E", 2)},
        {"AnsiToUnicode with terminator", [](LMemoryStream& s) { s.AnsiToUnicode("ab", -1, 0); },
         std::string("a\0b\0\0\0", 6)},
        {"UnicodeToAnsi", [](LMemoryStream& s) { s.UnicodeToAnsi(L"x\u4E2D", 2, 0); }, "x\xD6\xD0"},
        {"UnicodeToUtf8", [](LMemoryStream& s) { s.UnicodeToUtf8(L"\u00E9", 1); }, "\xC3\xA9"},
        {"AnsiToUtf8", [](LMemoryStream& s) { s.AnsiToUtf8("\xD6\xD0", 2, 936); }, "\xE4\xB8\xAD"},
        {"Utf8ToUnicode", [](LMemoryStream& s) { s.Utf8ToUnicode("\xE4\xB8\xAD", 3); },
         std::string("\x2D\x4E", 2)},
        {"Utf8ToAnsi", [](LMemoryStream& s) { s.Utf8ToAnsi("\xE4\xB8\xAD", 3, 936); }, "\xD6\xD0"},
        {"nothing to convert", [](LMemoryStream& s) { s.AnsiToUnicode("ab", 0, 0); }, ""},
        {"WriteZero", [](LMemoryStream& s) { EXPECT_EQ(s.WriteZero(3), 3u); }, std::string(3, '\0')},
    };
    // Each case runs on a fresh stream and must produce exactly the listed bytes with the position
    // at the end. Wide text goes out as two-byte units, low byte first. A length of -1 includes
    // the terminator, so "ab" yields 6 bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LMemoryStream s;
        c.write(s);
        EXPECT_EQ(Bytes(s), c.bytes);
        EXPECT_EQ(s.Position(), s.Size());
    }

    // The conversions cut what followed their bytes; plain writes overwrite in place.
    LMemoryStream s;
    Filled(s, "XXXXXXXX");
    s.SetPosition(2);
    // Writing "a\0" at position 2 cuts the size from 8 to 4. The plain << that follows overwrites
    // at 1 and keeps the size at 4.
    s.AnsiToUnicode("a", 1, 0);
    EXPECT_EQ(Bytes(s), std::string("XXa\0", 4));
    s.SetPosition(1);
    s << "bc";
    EXPECT_EQ(Bytes(s), std::string("Xbc\0", 4));
    s.SetPosition(1);
    // A null source writes nothing and also cuts nothing, so the bytes stay "Xbc\0".
    s.UnicodeToAnsi(nullptr, -1, 0);
    EXPECT_EQ(Bytes(s), std::string("Xbc\0", 4));
}

TEST_F(MemoryStreamTest, FixedWidthFieldsReadBackTrimmed) {
    LMemoryStream s;
    Filled(s, "AB      CD");
    s.SetPosition(0);
    AnsiString field(std::string(8, ' '));
    // A field presized to 8 reads exactly 8 bytes and drops the trailing blanks.
    s >> field;
    EXPECT_EQ(std::string(field), "AB");
    EXPECT_EQ(s.Position(), 8u);
    AnsiString rest(std::string(8, ' ')); // wider than what is left: reads the 2 bytes
    s >> rest;
    EXPECT_EQ(std::string(rest), "CD");
    EXPECT_EQ(s.Position(), 10u);
    AnsiString none;
    s.SetPosition(0);
    // An empty field reads nothing and leaves the position at 0.
    s >> none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(s.Position(), 0u);

    // Wide fields count UTF-16 code units: a presized field with a non-BMP character is 4 units.
    LMemoryStream w;
    // The stream holds 7 units (14 bytes): the surrogate pair, 'a', two blanks and "zz". The
    // 5-unit field reads 10 bytes and trims the blanks.
    w << WideString(L"\U0001F600a") << L"  " << L"zz";
    w.SetPosition(0);
    WideString wide(L"     ");
    w >> wide;
    EXPECT_EQ(std::wstring(wide), L"\U0001F600a");
    EXPECT_EQ(w.Position(), 10u);
    WideString again(L"\U0001F600\U0001F600"); // 4 units, only 2 left after the blanks
    w >> again;
    EXPECT_EQ(std::wstring(again), L"zz");
    EXPECT_EQ(w.Position(), w.Size());

    // An odd byte count left over: the last byte is read and dropped, never over-read.
    LMemoryStream odd;
    Filled(odd, std::string("a\0b", 3));
    odd.SetPosition(0);
    WideString two(L"  ");
    // "a\0" gives L"a". The lone 'b' is consumed, so the position still reaches 3.
    odd >> two;
    EXPECT_EQ(std::wstring(two), L"a");
    EXPECT_EQ(odd.Position(), 3u);
}

TEST_F(MemoryStreamTest, ReadTextStopsAfterTheDelimiter) {
    LMemoryStream s;
    Filled(s, "HEAD\r\n\r\nBODY--end");
    s.SetPosition(0);
    // The text returned includes the delimiter, and the position moves just past it. When no
    // delimiter follows, or the delimiter is empty, nothing is returned and the position stays
    // put.
    EXPECT_EQ(std::string(s.ReadText("\r\n\r\n", 0)), "HEAD\r\n\r\n");
    EXPECT_EQ(s.Position(), 8u);
    EXPECT_EQ(std::string(s.ReadText("--", 0)), "BODY--"); // any delimiter length
    EXPECT_EQ(s.Position(), 14u);
    EXPECT_EQ(std::string(s.ReadText("\r\n\r\n", 0)), "");
    EXPECT_EQ(s.Position(), 14u);
    EXPECT_EQ(std::string(s.ReadText("", 0)), "");

    LMemoryStream w;
    w << L"ab\r\n\r\ncd";
    w.SetPosition(0);
    // The wide search counts bytes in the position: 6 units end at 12.
    EXPECT_EQ(std::wstring(w.ReadText(WideString(L"\r\n\r\n"), 0)), L"ab\r\n\r\n");
    EXPECT_EQ(w.Position(), 12u);
    // A match that straddles two code units does not count.
    LMemoryStream straddle;
    Filled(straddle, std::string("\x00\x61\x62\x00", 4)); // U+6100, U+0062
    straddle.SetPosition(0);
    EXPECT_EQ(std::wstring(straddle.ReadText(WideString(L"a"), 0)), L"");
    EXPECT_EQ(straddle.Position(), 0u);
}

TEST_F(MemoryStreamTest, LoadAndSaveKeepTheirOwnPosition) {
    LMemoryStream source;
    Filled(source, "abcdef");
    source.SetPosition(2);
    LMemoryStream target;
    Filled(target, "XY");
    target.SetPosition(1);
    // The source is copied from its position 2 ("cdef") over everything from the target's position
    // 1. The target keeps position 1, while the source ends at its end.
    target.LoadFromStream(source);
    EXPECT_EQ(Bytes(target), "Xcdef");
    EXPECT_EQ(target.Position(), 1u);
    EXPECT_EQ(source.Position(), 6u);

    LMemoryStream copy;
    Filled(copy, "--");
    // Only the bytes from the target's position onwards are appended, and the target's position is
    // unchanged.
    target.SaveToStream(copy);
    EXPECT_EQ(Bytes(copy), "--cdef");
    EXPECT_EQ(target.Position(), 1u);

    target.Increment(2);
    EXPECT_EQ(target.Position(), 3u);
    // Increment clamps to the size, so 3 plus 100 stops at 5.
    target.Increment(100);
    EXPECT_EQ(target.Position(), 5u);
    target.Zero();
    EXPECT_EQ(target.Size(), 0u);
}

TEST_F(MemoryStreamTest, FileRoundTrip) {
    const WideString path = m_dir.WidePathOf("data.bin");
    std::string data(100000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 7);
    }
    LMemoryStream out;
    Filled(out, data);
    out.SetPosition(0);
    out.SaveToFile(path);

    LMemoryStream in;
    in.LoadFromFile(path);
    EXPECT_EQ(Bytes(in), data);

    // A missing file empties the stream; a directory is a file error.
    in.LoadFromFile(m_dir.WidePathOf("missing.bin"));
    EXPECT_EQ(in.Size(), 0u);
    EXPECT_THROW(in.LoadFromFile(m_dir.WidePath()), LException);
    EXPECT_THROW(out.SaveToFile(m_dir.WidePathOf("no/such/dir.bin")), LException);
}

} // namespace
