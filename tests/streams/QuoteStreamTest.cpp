// LQuoteStream: a memory stream over the caller's block that reads and writes it in place and never
// reaches outside it, whichever inherited operation tries to grow it. The blocks are separate heap
// allocations of their exact size, so AddressSanitizer reports any byte written past them.
#include "lfc/core/LException.h"
#include "lfc/streams/LFileStream.h"
#include "lfc/streams/LMemoryStream.h"
#include "lfc/streams/LQuoteStream.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Every block has this exact size, so growth past it is easy to see.
constexpr std::size_t kSize = 16;

// Allocates exactly kSize bytes and fills them, so untouched bytes show as dots in the expected
// text.
std::unique_ptr<char[]> Block(char fill = '.') {
    std::unique_ptr<char[]> block(new char[kSize]);
    std::fill(block.get(), block.get() + kSize, fill);
    return block;
}

// Returns all kSize bytes, including any NULs.
std::string Text(const std::unique_ptr<char[]>& block) {
    return std::string(block.get(), kSize);
}

TEST(QuoteStreamTest, WorksInPlaceOnTheCallersBlock) {
    auto block = Block();
    LQuoteStream s(block.get(), kSize, true);
    EXPECT_EQ(s.Type(), lstMemory);
    EXPECT_EQ(s.Size(), kSize);
    EXPECT_EQ(s.Memory(), block.get());
    // Seeking from the end lands at kSize, so the position is reset before writing.
    EXPECT_EQ(s.Seek(0, soFromEnd), kSize);
    s.SetPosition(0);

    // The write stops at the block's end: 16 of 20 bytes. Neither a further write nor SetSize
    // grows the stream.
    EXPECT_EQ(s.Write("0123456789abcdefXYZW", 20), kSize);
    EXPECT_EQ(Text(block), "0123456789abcdef");
    EXPECT_EQ(s.Write("x", 1), 0u);
    s.SetSize(100);
    EXPECT_EQ(s.Size(), kSize);

    // Changed through the pointer, not the stream, so the read shows the stream holds no copy of
    // the block.
    block[0] = 'Z'; // the stream sees the caller's changes
    s.SetPosition(0);
    char b[20];
    EXPECT_EQ(s.Read(b, 20), kSize);
    EXPECT_EQ(std::string(b, kSize), "Z123456789abcdef");

    // A memory stream copies from a quote stream straight out of the block.
    LMemoryStream copy;
    s.SetPosition(10);
    // Only the 6 bytes from position 10 to the block's end are copied, and the source keeps its
    // position.
    EXPECT_EQ(copy.CopyFrom(s, 100), 6u);
    EXPECT_EQ(s.Position(), 10u);
    EXPECT_EQ(std::string(copy.Memory(), 6), "abcdef");

    // Clear zeroes the block in place and resets the position but keeps the size.
    s.Clear();
    EXPECT_EQ(Text(block), std::string(kSize, '\0'));
    EXPECT_EQ(s.Position(), 0u);
    EXPECT_EQ(s.Size(), kSize);
}

TEST(QuoteStreamTest, GrowingOperationsFillOnlyTheRoomLeft) {
    const std::string source(30, 's');
    struct Case {
        const char* name;
        std::function<void(LQuoteStream&)> op;
        std::string expected; // the block afterwards; writing starts at position 10
    };
    // Each operation starts at position 10, leaving 6 bytes of room; the expected text shows that
    // only those bytes change.
    const std::vector<Case> cases = {
        {"LoadFromStream",
         [&](LQuoteStream& s) {
             LMemoryStream m;
             m.Write(source.data(), 30);
             m.SetPosition(0);
             s.LoadFromStream(m);
             // Only the 6 bytes that fitted are taken from the source, so its position stops at 6.
             EXPECT_EQ(m.Position(), 6u); // only the bytes that fitted were taken
         },
         "..........ssssss"},
        {"CopyFrom a memory stream",
         [&](LQuoteStream& s) {
             LMemoryStream m;
             m.Write(source.data(), 30);
             EXPECT_EQ(s.CopyFrom(m, 0), 6u);
         },
         "..........ssssss"},
        {"CopyFrom a quote stream, count cut",
         [&](LQuoteStream& s) {
             std::string other = "abcdefghij";
             LQuoteStream q(other.data(), other.size());
             EXPECT_EQ(s.CopyFrom(q, 100), 6u);
         },
         "..........abcdef"},
        {"CopyFrom with no room",
         [&](LQuoteStream& s) {
             // At the end there is no room, so nothing is copied.
             s.SetPosition(kSize);
             LMemoryStream m;
             m.Write(source.data(), 30);
             m.SetPosition(3);
             EXPECT_EQ(s.CopyFrom(m, 0), 0u);
         },
         "................"},
        {"operator<<", [&](LQuoteStream& s) { EXPECT_THROW(s << "0123456789", std::runtime_error); },
         "..........012345"},
        {"AnsiToUnicode",
         [&](LQuoteStream& s) {
             try {
                 // The eight characters become 16-bit units; three fill the 6 bytes before the
                 // write fails with this message.
                 s.AnsiToUnicode("abcdefgh", 8);
                 ADD_FAILURE() << "no exception";
             } catch (const std::runtime_error& e) {
                 EXPECT_STREQ(e.what(), "To write flow data error!");
             }
         },
         std::string("..........a\0b\0c\0", 16)},
        {"WriteZero", [&](LQuoteStream& s) { EXPECT_EQ(s.WriteZero(100), kSize); },
         std::string("..........\0\0\0\0\0\0", 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = Block();
        LQuoteStream s(block.get(), kSize);
        s.SetPosition(10);
        c.op(s);
        EXPECT_EQ(Text(block), c.expected);
        // No operation changes the size.
        EXPECT_EQ(s.Size(), kSize);
    }
}

TEST(QuoteStreamTest, FilesLoadAndSaveWithinTheBlock) {
    const lfc::test::TempDir dir("lfc-quote");
    const WideString path = dir.WidePathOf("q.bin");
    {
        auto block = Block('q');
        LQuoteStream s(block.get(), kSize);
        s.SetPosition(4);
        // Saves only the 12 bytes from position 4 to the end.
        s.SaveToFile(path); // the bytes from the position on
        LFileStream file(path, kFileModeReadShared);
        EXPECT_EQ(file.Size(), 12u);

        auto other = Block();
        LQuoteStream t(other.get(), kSize);
        t.SetPosition(8);
        // Loading at position 8 leaves room for 8 of the file's 12 bytes.
        t.LoadFromFile(path); // 12 bytes, 8 fit
        EXPECT_EQ(Text(other), "........qqqqqqqq");

        t.LoadFromFile(dir.WidePathOf("missing")); // a missing file clears
        EXPECT_EQ(Text(other), std::string(kSize, '\0'));
    }
}

TEST(QuoteStreamTest, NullBlockQuotesNothing) {
    // With a null block the stated length is ignored: the size is 0, and every read and write
    // moves nothing.
    LQuoteStream s(nullptr, 100);
    EXPECT_EQ(s.Size(), 0u);
    EXPECT_EQ(s.Write("abc", 3), 0u);
    char b[4];
    EXPECT_EQ(s.Read(b, 4), 0u);
    s.Clear();
    EXPECT_EQ(s.Position(), 0u);
}

} // namespace
