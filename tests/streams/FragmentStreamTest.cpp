// LFragmentStream: reads and writes across the boundaries of streams of different kinds, leaving
// each fragment's size and position as they were.
#include "lfc/streams/LFileStream.h"
#include "lfc/streams/LFragmentStream.h"
#include "lfc/streams/LMemoryStream.h"
#include "lfc/streams/LQuoteStream.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Contents(LMemoryStream& s) {
    return s.Size() == 0 ? std::string() : std::string(s.Memory(), static_cast<std::size_t>(s.Size()));
}

LMemoryStream& Filled(LMemoryStream& s, const std::string& bytes) {
    s.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    s.SetPosition(0);
    return s;
}

TEST(FragmentStreamTest, ReadsAndWritesAcrossFragments) {
    LMemoryStream a, empty, c;
    Filled(a, "abc");
    Filled(c, "12345");
    LVector<LStream*> list = {&a, &empty, nullptr, &c};
    LFragmentStream s(list);
    EXPECT_EQ(s.Type(), lstFragment);
    EXPECT_EQ(s.Size(), 8u);

    char b[16] = {};
    EXPECT_EQ(s.Read(b, 16), 8u);
    EXPECT_EQ(std::string(b, 8), "abc12345");
    EXPECT_EQ(s.Position(), 8u);
    EXPECT_EQ(s.Read(b, 1), 0u);

    s.SetPosition(3); // starts in the third fragment
    EXPECT_EQ(s.Read(b, 2), 2u);
    EXPECT_EQ(std::string(b, 2), "12");

    s.SetPosition(6);
    EXPECT_EQ(s.Write("XYZWVUTSRQ", 10), 2u); // never past the last fragment's end
    EXPECT_EQ(s.Position(), 8u);
    s.SetPosition(1);
    EXPECT_EQ(s.Write("mnop", 4), 4u); // across the empty fragment
    EXPECT_EQ(Contents(a), "amn");
    EXPECT_EQ(Contents(c), "op3XY");
    EXPECT_EQ(c.Size(), 5u);
    EXPECT_EQ(a.Position(), 0u);
    EXPECT_EQ(c.Position(), 0u);

    s.SetPosition(100);
    EXPECT_EQ(s.Position(), 8u);
    EXPECT_EQ(s.Seek(~std::uint64_t{2}, soFromEnd), 5u);
    s.SetSize(1); // no effect
    EXPECT_EQ(s.Size(), 8u);
}

TEST(FragmentStreamTest, EveryPieceSizeOverMixedKinds) {
    const lfc::test::TempDir dir("lfc-frag");
    {
        LMemoryStream memory;
        Filled(memory, "memory-");
        char quoted[] = "quoted-";
        LQuoteStream quote(quoted, 7);
        LFileStream file(dir.WidePathOf("f.bin"), fmCreate | fmReadWrite);
        file.WriteBuffer("file-bytes", 10);
        file.SetPosition(0);
        LVector<LStream*> list = {&memory, &file, &quote};
        LFragmentStream s(list);
        const std::string whole = "memory-file-bytesquoted-";
        ASSERT_EQ(s.Size(), whole.size());

        for (std::uint32_t piece = 1; piece <= whole.size(); ++piece) {
            SCOPED_TRACE(piece);
            s.SetPosition(0);
            std::string got;
            char b[32];
            while (std::uint32_t n = s.Read(b, piece)) {
                got.append(b, n);
            }
            EXPECT_EQ(got, whole);
        }
        // Writing the same way puts the bytes back through every kind of fragment.
        const std::string upper = "MEMORY-FILE-BYTESQUOTED-";
        s.SetPosition(0);
        for (std::size_t at = 0; at < upper.size(); at += 5) {
            s.WriteBuffer(upper.data() + at,
                          static_cast<std::uint32_t>(std::min<std::size_t>(5, upper.size() - at)));
        }
        EXPECT_EQ(Contents(memory), "MEMORY-");
        EXPECT_EQ(std::string(quoted, 7), "QUOTED-");
        EXPECT_EQ(file.Size(), 10u);
        EXPECT_EQ(file.Position(), 0u);
        char f[10];
        file.ReadBuffer(f, 10);
        EXPECT_EQ(std::string(f, 10), "FILE-BYTES");
    }
}

// Fragments are measured whole whatever their own position, so a read never comes up short of
// what Size() promised; the fragment's position is left where it was.
TEST(FragmentStreamTest, FragmentPositionsDoNotShiftTheBytes) {
    LMemoryStream a, c;
    Filled(a, "abc");
    Filled(c, "12345");
    a.SetPosition(2);
    c.SetPosition(4);
    LVector<LStream*> list = {&a, &c};
    LFragmentStream s(list);
    char b[8];
    EXPECT_EQ(s.Read(b, 8), 8u);
    EXPECT_EQ(std::string(b, 8), "abc12345");
    EXPECT_EQ(a.Position(), 2u);
    EXPECT_EQ(c.Position(), 4u);
}

} // namespace
