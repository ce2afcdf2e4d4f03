// LQueueStream: first-in first-out order across wraps and growth, the refusal to take more than is
// queued, receiving straight into the ring, the head in one piece, and moving bytes in and out through
// other streams.
#include "lfc/streams/LFileStream.h"
#include "lfc/streams/LMemoryStream.h"
#include "lfc/streams/LQueueStream.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kStep = 1048575;
const std::string kBeyondEnd = "Attempting to read beyond end of buffer";

std::string Pattern(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (char& c : s) {
        c = static_cast<char>(rng());
    }
    return s;
}

void Put(LQueueStream& q, const std::string& bytes) {
    ASSERT_EQ(q.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), bytes.size());
}

std::string Take(LQueueStream& q, std::size_t n) {
    std::string out(n, '\0');
    EXPECT_EQ(q.Read(out.data(), static_cast<std::uint32_t>(n)), n);
    return out;
}

std::string Contents(LMemoryStream& s) {
    return s.Size() == 0 ? std::string() : std::string(s.Memory(), static_cast<std::size_t>(s.Size()));
}

// Expects fn to throw std::runtime_error with the queue's message.
void ExpectBeyondEnd(const std::function<void()>& fn) {
    try {
        fn();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), kBeyondEnd);
    }
}

TEST(QueueStreamTest, TakingMoreThanQueuedThrowsAndKeepsTheBytes) {
    struct Case {
        const char* name;
        std::function<void(LQueueStream&)> take;
    };
    const std::vector<Case> cases = {
        {"Read 11",
         [](LQueueStream& q) {
             char b[11];
             q.Read(b, 11);
         }},
        {"Increment 11", [](LQueueStream& q) { q.Increment(11); }},
        {"SetPosition 11", [](LQueueStream& q) { q.SetPosition(11); }},
        {"Seek 5 from end", [](LQueueStream& q) { q.Seek(5, soFromEnd); }},
        {"Seek 11 from current", [](LQueueStream& q) { q.Seek(11, soFromCurrent); }},
        {"field of 11",
         [](LQueueStream& q) {
             AnsiString f;
             f.assign(11, ' ');
             q >> f;
         }},
        {"SaveToStream 11",
         [](LQueueStream& q) {
             LMemoryStream m;
             q.SaveToStream(m, 11);
         }},
    };
    const std::string ten = "0123456789";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LQueueStream q(0);
        Put(q, ten);
        ExpectBeyondEnd([&] { c.take(q); });
        EXPECT_EQ(q.Size(), 10u);
        EXPECT_EQ(Take(q, 10), ten);
        EXPECT_EQ(q.Size(), 0u);
        EXPECT_EQ(q.Position(), 0u);
    }
}

TEST(QueueStreamTest, DiscardingFromTheHead) {
    struct Case {
        const char* name;
        std::function<std::uint64_t(LQueueStream&)> discard;
        std::string left;
    };
    const std::vector<Case> cases = {
        {"Seek 4 from beginning", [](LQueueStream& q) { return q.Seek(4, soFromBeginning); }, "456789"},
        {"Seek 4 from current", [](LQueueStream& q) { return q.Seek(4, soFromCurrent); }, "456789"},
        {"Seek -3 from end", [](LQueueStream& q) { return q.Seek(~std::uint64_t{2}, soFromEnd); }, "789"},
        {"Seek 0 from end", [](LQueueStream& q) { return q.Seek(0, soFromEnd); }, ""},
        {"unknown origin", [](LQueueStream& q) { return q.Seek(4, static_cast<LSeekOrigin>(7)); },
         "0123456789"},
        {"SetPosition 2",
         [](LQueueStream& q) {
             q.SetPosition(2);
             return q.Position();
         },
         "23456789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LQueueStream q(0);
        Put(q, "0123456789");
        EXPECT_EQ(c.discard(q), 0u);
        EXPECT_EQ(Take(q, c.left.size()), c.left);
    }
}

TEST(QueueStreamTest, WrapsWithoutGrowingAndGrowsInOrder) {
    LQueueStream q(0);
    ASSERT_EQ(q.Capacity(), kStep);
    const std::string full = Pattern(kStep, 1);
    Put(q, full);
    EXPECT_EQ(Take(q, 1000), full.substr(0, 1000));
    const std::string more = Pattern(1000, 2);
    Put(q, more); // fills the ring exactly, wrapping to its start
    EXPECT_EQ(q.Capacity(), kStep);
    EXPECT_EQ(q.Size(), kStep);

    // The ring is full and wrapped: one more byte needs a new step, and the order must survive.
    const std::string last = Pattern(3 * kStep, 3); // needs three more steps at once
    Put(q, last);
    EXPECT_EQ(q.Capacity(), 4 * kStep);
    EXPECT_EQ(Take(q, kStep - 1000), full.substr(1000));
    EXPECT_EQ(Take(q, 1000), more);
    EXPECT_EQ(Take(q, last.size()), last);
    EXPECT_EQ(q.Size(), 0u);
}

TEST(QueueStreamTest, SetSizeGrowsKeepingTheQueuedBytes) {
    LQueueStream q(0);
    const std::string a = Pattern(kStep - 10, 4);
    Put(q, a);
    Take(q, kStep - 20); // 10 bytes left near the ring's end
    const std::string b = Pattern(100, 5);
    Put(q, b); // wraps
    q.SetSize(3 * kStep);
    EXPECT_EQ(q.Capacity(), 3 * kStep);
    q.SetSize(10); // smaller: nothing changes
    EXPECT_EQ(q.Capacity(), 3 * kStep);
    EXPECT_EQ(Take(q, 110), a.substr(a.size() - 10) + b);
}

TEST(QueueStreamTest, ReceivingStraightIntoTheRing) {
    LQueueStream q(0);
    // Move the head near the ring's end so the free room is split in two.
    Put(q, Pattern(kStep - 100, 6));
    Take(q, kStep - 150);
    ASSERT_EQ(q.Size(), 50u);

    const std::string incoming = Pattern(1000, 7);
    std::uint32_t room = 1000;
    char* tail = q.Memory(room);
    EXPECT_EQ(room, 100u); // only up to the ring's end
    std::memcpy(tail, incoming.data(), room);
    q.WriteDataSize(room);
    std::uint32_t rest = 900;
    tail = q.Memory(rest);
    ASSERT_EQ(rest, 900u);
    std::memcpy(tail, incoming.data() + 100, rest);
    q.WriteDataSize(rest);
    EXPECT_EQ(q.Capacity(), kStep);
    Take(q, 50);
    EXPECT_EQ(Take(q, 1000), incoming);
}

// The head in one piece: the bytes up to the ring's end when they wrap, left queued.
TEST(QueueStreamTest, HeadShowsTheQueuedBytesInOnePiece) {
    LQueueStream q(0);
    unsigned long long length = 1;
    EXPECT_EQ(q.Head(length), nullptr);
    EXPECT_EQ(length, 0u);

    const std::string first = Pattern(kStep - 100, 10);
    Put(q, first);
    Take(q, kStep - 150); // 50 bytes left before the ring's end
    const std::string more = Pattern(130, 11);
    Put(q, more); // 100 bytes up to the ring's end, 30 from its start
    const char* head = q.Head(length);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(std::string(head, static_cast<std::size_t>(length)),
              first.substr(first.size() - 50) + more.substr(0, 100));
    EXPECT_EQ(q.Size(), 180u);

    q.Increment(150);
    head = q.Head(length);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(std::string(head, static_cast<std::size_t>(length)), more.substr(100));
    EXPECT_EQ(Take(q, 30), more.substr(100));
    EXPECT_EQ(q.Head(length), nullptr);
    EXPECT_EQ(length, 0u);
}

TEST(QueueStreamTest, ReceivingNeverOverwritesQueuedBytes) {
    LQueueStream q(0);
    const std::string first = Pattern(kStep, 8);
    Put(q, first);
    Take(q, 500);
    Put(q, Pattern(300, 9)); // the tail wrapped and stops 200 bytes before the head

    std::uint32_t room = 200;
    char* tail = q.Memory(room);
    EXPECT_EQ(room, 200u);
    std::memset(tail, 'x', room);
    // Claiming more than the room handed out would count bytes nobody wrote.
    EXPECT_THROW(q.WriteDataSize(201), std::length_error);
    q.WriteDataSize(200);

    // The ring is full: asking for more grows it and hands out room after the queued bytes.
    room = 1000;
    tail = q.Memory(room);
    EXPECT_EQ(q.Capacity(), 2 * kStep);
    EXPECT_EQ(room, 1000u);
    std::memset(tail, 'y', room);
    q.WriteDataSize(room);
    EXPECT_EQ(Take(q, kStep - 500), first.substr(500));
    EXPECT_EQ(Take(q, 300), Pattern(300, 9));
    EXPECT_EQ(Take(q, 200), std::string(200, 'x'));
    EXPECT_EQ(Take(q, 1000), std::string(1000, 'y'));
}

// Every way in and out of the queue, driven at random against a plain string.
TEST(QueueStreamTest, MatchesAPlainQueueUnderRandomTraffic) {
    LQueueStream q(0);
    std::string model;
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::uint32_t> size(0, 200000);
    unsigned seed = 100;
    auto modelTake = [&model](std::size_t n) {
        std::string s = model.substr(0, n);
        model.erase(0, n);
        return s;
    };
    for (int step = 0; step < 250; ++step) {
        SCOPED_TRACE(step);
        const std::uint32_t n = size(rng);
        switch (rng() % 6) {
        case 0: { // Write
            const std::string bytes = Pattern(n, ++seed);
            Put(q, bytes);
            model += bytes;
            break;
        }
        case 1: { // Memory + WriteDataSize, possibly in two pieces
            const std::string bytes = Pattern(n, ++seed);
            std::size_t done = 0;
            while (done < bytes.size()) {
                std::uint32_t room = static_cast<std::uint32_t>(bytes.size() - done);
                char* tail = q.Memory(room);
                ASSERT_GT(room, 0u);
                std::memcpy(tail, bytes.data() + done, room);
                q.WriteDataSize(room);
                done += room;
            }
            model += bytes;
            break;
        }
        case 2: { // Read
            const std::uint32_t k = model.empty() ? 0 : static_cast<std::uint32_t>(n % (model.size() + 1));
            ASSERT_EQ(Take(q, k), modelTake(k));
            break;
        }
        case 3: { // Increment
            const std::uint32_t k = model.empty() ? 0 : static_cast<std::uint32_t>(n % (model.size() + 1));
            q.Increment(k);
            modelTake(k);
            break;
        }
        case 4: { // SaveToStream into a memory stream
            const std::uint32_t k = model.empty() ? 0 : static_cast<std::uint32_t>(n % (model.size() + 1));
            if (k == 0) {
                break; // 0 means everything; covered elsewhere
            }
            LMemoryStream out;
            q.SaveToStream(out, k);
            ASSERT_EQ(Contents(out), modelTake(k));
            break;
        }
        case 5:                          // SetSize
            q.SetSize(q.Size() + 4 * n); // grows only when that exceeds the ring
            break;
        }
        ASSERT_EQ(q.Size(), model.size());
        ASSERT_LE(q.Size(), q.Capacity());
    }
    ASSERT_EQ(Take(q, model.size()), model);
}

TEST(QueueStreamTest, FieldsAndSavingMoveBytesOut) {
    LQueueStream q(0);
    Put(q, std::string("AB  \0\0CDEFGHIJ", 14));
    AnsiString field;
    field.assign(6, ' ');
    q >> field;
    EXPECT_EQ(field, "AB");
    AnsiString empty;
    q >> empty; // a field of width 0 takes nothing
    EXPECT_EQ(q.Size(), 8u);

    LMemoryStream out;
    out.Write("xy", 2);
    out.SetPosition(1);
    q.SaveToStream(out, 3); // at the destination's position
    EXPECT_EQ(Contents(out), "xCDE");
    q.SaveToStream(out); // count 0: everything queued
    EXPECT_EQ(Contents(out), "xCDEFGHIJ");
    EXPECT_EQ(q.Size(), 0u);
    q.SaveToStream(out); // nothing queued: nothing moves
    EXPECT_EQ(out.Size(), 9u);

    // Saving into the queue itself moves bytes from the head to the tail.
    Put(q, "abcdef");
    q.SaveToStream(q, 2);
    EXPECT_EQ(Take(q, 6), "cdefab");
}

class QueueStreamFileTest : public ::testing::Test {
protected:
    lfc::test::TempDir m_dir{"lfc-queue"};
};

TEST_F(QueueStreamFileTest, CopyFromAppendsFromEveryKindOfSource) {
    const std::string data = Pattern(2 * kStep + 77, 20); // more than one ring step
    const WideString path = m_dir.WidePathOf("source.bin");
    {
        LFileStream file(path, kFileModeCreate);
        file.WriteBuffer(data.data(), static_cast<std::uint32_t>(data.size()));
    }

    LQueueStream q(0);
    Put(q, "head");

    LFileStream file(path, kFileModeReadShared);
    file.SetPosition(10);
    EXPECT_EQ(q.CopyFrom(file, 0), data.size()); // count 0: the whole file from its start
    EXPECT_EQ(file.Position(), data.size());

    LMemoryStream memory;
    memory.Write("0123456789", 10);
    memory.SetPosition(4);
    EXPECT_EQ(q.CopyFrom(memory, 100), 6u); // cut to what the source holds
    EXPECT_EQ(memory.Position(), 4u);       // read in place

    LQueueStream other(0);
    Put(other, "queued");
    EXPECT_EQ(q.CopyFrom(other, 3), 3u);
    EXPECT_EQ(other.Size(), 3u); // the bytes moved out of the other queue

    EXPECT_EQ(Take(q, 4), "head");
    EXPECT_EQ(Take(q, data.size()), data);
    EXPECT_EQ(Take(q, 6), "456789");
    EXPECT_EQ(Take(q, 3), "que");
    EXPECT_EQ(q.Size(), 0u);

    // A queue copying from itself rotates.
    Put(q, "12345");
    EXPECT_EQ(q.CopyFrom(q, 2), 2u);
    EXPECT_EQ(Take(q, 5), "34512");
}

} // namespace
