// The shared stream algorithms (CopyFrom, Seek, ReadBuffer/WriteBuffer) and the little-endian
// number forms.
#include "lfc/streams/LMemoryStream.h"
#include "lfc/streams/LQueueStream.h"
#include "lfc/streams/LQuoteStream.h"
#include "lfc/streams/LStream.h"
#include "streams/ByteOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Positions, sizes and counts are unsigned long long in every signature, whatever type the platform
// names std::uint64_t, so that streams and callers written with that type compile (PieceStream below
// is such a stream).
using ULL = unsigned long long;
// The member types are pinned, so a signature that switches to a platform-specific 64-bit type
// fails here at compile time.
static_assert(std::is_same_v<decltype(&LStream::Position), ULL (LStream::*)()>);
static_assert(std::is_same_v<decltype(&LStream::SetPosition), void (LStream::*)(ULL)>);
static_assert(std::is_same_v<decltype(&LStream::Size), ULL (LStream::*)()>);
static_assert(std::is_same_v<decltype(&LStream::SetSize), void (LStream::*)(ULL)>);
static_assert(std::is_same_v<decltype(&LStream::CopyFrom), ULL (LStream::*)(LStream&, ULL)>);
static_assert(std::is_same_v<decltype(&LStream::Seek), ULL (LStream::*)(ULL, LSeekOrigin)>);
static_assert(std::is_constructible_v<LQuoteStream, char*, ULL, bool>);
// The cast only compiles if SaveToStream has an overload that takes its count as unsigned long
// long.
[[maybe_unused]] constexpr auto kQueueSave =
    static_cast<void (LQueueStream::*)(LStream&, ULL)>(&LQueueStream::SaveToStream);

// An empty stream gives an empty string without calling Memory().
std::string Bytes(LMemoryStream& s) {
    return s.Size() == 0 ? std::string() : std::string(s.Memory(), static_cast<std::size_t>(s.Size()));
}

// A non-memory stream over a string that hands out at most `piece` bytes per Read and accepts at
// most `room` bytes in total, and records the sizes asked of it.
class PieceStream final : public LStream {
public:
    // The defaults set no limit per read (0xFFFFFFFF) and no limit on total room (~0).
    explicit PieceStream(std::string data, std::uint32_t piece = 0xFFFFFFFFu, unsigned long long room = ~0ull)
        : m_data(std::move(data)), m_piece(piece), m_room(room) {}
    unsigned long long Position() override { return m_position; }
    void SetPosition(unsigned long long p) override {
        // A position past the end is clamped to the data's length.
        m_position = std::min<unsigned long long>(p, m_data.size());
    }
    unsigned long long Size() override { return m_data.size(); }
    void SetSize(unsigned long long n) override {
        // Growing is capped at the room, just as writes are.
        m_data.resize(static_cast<std::size_t>(std::min(n, m_room)));
    }
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        // Every requested count is recorded before it is cut, so tests can check how large a
        // caller's reads were.
        m_asked.push_back(count);
        const auto n = static_cast<std::uint32_t>(
            std::min<unsigned long long>({count, m_piece, m_data.size() - m_position}));
        std::memcpy(buffer, m_data.data() + m_position, n);
        m_position += n;
        return n;
    }
    std::uint32_t Write(const void* buffer, std::uint32_t count) override {
        // At most the room left after the position is taken; with room 5 at position 0, an offer
        // of 10 stores 5.
        const auto n = static_cast<std::uint32_t>(std::min<unsigned long long>(count, m_room - m_position));
        if (m_data.size() < m_position + n) {
            m_data.resize(static_cast<std::size_t>(m_position + n));
        }
        std::memcpy(&m_data[static_cast<std::size_t>(m_position)], buffer, n);
        m_position += n;
        return n;
    }
    // Reports a non-memory type, so CopyFrom treats this stream as a source to read from in
    // pieces, not as memory to copy in place.
    int Type() override { return lstQueue; }

    std::string m_data;
    std::vector<std::uint32_t> m_asked;

private:
    unsigned long long m_position = 0;
    std::uint32_t m_piece;
    unsigned long long m_room;
};

// A memory source is copied straight from its memory, and its position is left as it was.
TEST(StreamTest, CopyFromMemorySourceReadsInPlace) {
    LMemoryStream source;
    source << "0123456789";
    source.SetPosition(4);

    struct Case {
        const char* name;
        unsigned long long count;
        unsigned long long expected;
        const char* bytes;
        unsigned long long sourcePosition;
    } cases[] = {
        {"count 0 copies all from the start", 0, 10, "0123456789", 0},
        {"count cut to what is left", 100, 6, "456789", 4},
        {"partial count", 3, 3, "456", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from position 4, so the results show how count 0 and a large count
        // treat the position.
        source.SetPosition(4);
        LMemoryStream target;
        EXPECT_EQ(target.CopyFrom(source, c.count), c.expected);
        EXPECT_EQ(Bytes(target), c.bytes);
        EXPECT_EQ(target.Position(), c.expected);
        EXPECT_EQ(source.Position(), c.sourcePosition); // a memory source does not move
    }

    // Into the middle of a stream: the bytes after the copied ones stay.
    LMemoryStream target;
    target << "abcdefghijkl";
    target.SetPosition(2);
    source.SetPosition(8);
    // Starting at source position 8, only "89" is left, so just 2 bytes are written over "cd" at
    // target position 2. The rest of the target stays.
    EXPECT_EQ(target.CopyFrom(source, 5), 2u);
    EXPECT_EQ(Bytes(target), "ab89efghijkl");
}

TEST(StreamTest, CopyFromOtherSourcesReadsUntilDone) {
    // A source that delivers 7 bytes per call still gets copied whole, and it advances.
    PieceStream trickle("the quick brown fox jumps", 7);
    trickle.SetPosition(4);
    LMemoryStream target;
    // Count 0 copies from the start even though the position is 4. The 25 bytes arrive in four
    // reads of at most 7, and the source ends at 25.
    EXPECT_EQ(target.CopyFrom(trickle, 0), 25u);
    EXPECT_EQ(Bytes(target), "the quick brown fox jumps");
    EXPECT_EQ(trickle.Position(), 25u);

    // A target that takes fewer bytes than offered stops the copy and reports what went.
    PieceStream small("", 0xFFFFFFFFu, 5);
    LMemoryStream source;
    source << "0123456789";
    // The target's room of 5 accepts only part of the first write, so the copy stops and returns
    // 5.
    EXPECT_EQ(small.CopyFrom(source, 0), 5u);
    EXPECT_EQ(small.m_data, "01234");

    // Big copies move through a bounded buffer: no single read above 30720000 bytes.
    const std::size_t big = 30720000 + 4099;
    std::string data(big, '\0');
    for (std::size_t i = 0; i < big; ++i) {
        // The pattern mixes low and high bits of the index, so a chunk copied to the wrong offset
        // would not compare equal.
        data[i] = static_cast<char>(i * 131 + (i >> 13));
    }
    PieceStream bulk(data);
    LMemoryStream into;
    EXPECT_EQ(into.CopyFrom(bulk, 0), big);
    EXPECT_TRUE(into.Size() == big && std::memcmp(into.Memory(), data.data(), big) == 0);
    ASSERT_EQ(bulk.m_asked.size(), 2u);
    EXPECT_EQ(bulk.m_asked[0], 30720000u);
    EXPECT_EQ(bulk.m_asked[1], 4099u);
}

TEST(StreamTest, SeekOriginsWrapAndClamp) {
    PieceStream s("0123456789");
    // 2^64 - 3 is -3 in two's complement, so adding it to a position moves the position back by 3.
    const unsigned long long back3 = ~0ull - 2; // two's complement of 3
    struct Case {
        unsigned long long start;
        unsigned long long offset;
        int origin;
        unsigned long long expected;
    } cases[] = {
        {5, 0, soFromEnd, 10},
        {5, back3, soFromEnd, 7},
        {5, 2, soFromCurrent, 7},
        {5, back3, soFromCurrent, 2},
        {5, 3, soFromBeginning, 3},
        {5, 20, soFromBeginning, 10},
        {5, 3, 7, 5},
        {5, 3, -1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " origin " << c.origin);
        s.SetPosition(c.start);
        EXPECT_EQ(s.Seek(c.offset, static_cast<LSeekOrigin>(c.origin)), c.expected);
        EXPECT_EQ(s.Position(), c.expected);
    }
}

TEST(StreamTest, ReadBufferAndWriteBufferThrowOnShortTransfers) {
    LMemoryStream s;
    s << "abcd";
    s.SetPosition(0);
    char buffer[10];
    try {
        // Only 4 bytes are there for a read of 10, so ReadBuffer throws instead of returning a
        // short count.
        s.ReadBuffer(buffer, 10);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Read out the flow of data errors!");
    }
    s.SetPosition(0);
    EXPECT_NO_THROW(s.ReadBuffer(buffer, 4));

    PieceStream full("", 0xFFFFFFFFu, 3);
    try {
        // The room of 3 takes only 3 of the 4 bytes, so WriteBuffer throws.
        full.WriteBuffer("abcd", 4);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "To write flow data error!");
    }
}

TEST(StreamTest, NumbersAreLittleEndian) {
    using namespace lfc::detail;
    LMemoryStream s;
    WriteLE<std::uint16_t>(s, 0x1234);
    WriteLE<std::int32_t>(s, -2);
    WriteLE<std::uint32_t>(s, 0xA1B2C3D4u);
    WriteLE<std::int64_t>(s, 0x0102030405060708LL);
    WriteLE<double>(s, 1.0);
    WriteLE<float>(s, -2.0f);
    WriteLE<std::uint8_t>(s, 0xEE);
    // Lowest byte first: -2 is FE FF FF FF; 1.0 as a double ends in F0 3F; -2.0f is 00 00 00 C0.
    // The sizes are 2 + 4 + 4 + 8 + 8 + 4 + 1 = 31 bytes. The length is given explicitly because
    // the bytes contain zeros.
    const std::string expected("\x34\x12"
                               "\xFE\xFF\xFF\xFF"
                               "\xD4\xC3\xB2\xA1"
                               "\x08\x07\x06\x05\x04\x03\x02\x01"
                               "\x00\x00\x00\x00\x00\x00\xF0\x3F"
                               "\x00\x00\x00\xC0"
                               "\xEE",
                               31);
    EXPECT_EQ(Bytes(s), expected);

    s.SetPosition(0);
    EXPECT_EQ(ReadLE<std::uint16_t>(s), 0x1234);
    EXPECT_EQ(ReadLE<std::int32_t>(s), -2);
    EXPECT_EQ(ReadLE<std::uint32_t>(s), 0xA1B2C3D4u);
    EXPECT_EQ(ReadLE<std::int64_t>(s), 0x0102030405060708LL);
    EXPECT_EQ(ReadLE<double>(s), 1.0);
    EXPECT_EQ(ReadLE<float>(s), -2.0f);
    EXPECT_EQ(ReadLE<std::uint8_t>(s), 0xEE);
    // All 31 bytes have been read, so a further 2-byte read finds nothing and throws.
    EXPECT_THROW(ReadLE<std::uint16_t>(s), std::runtime_error);
}

} // namespace
