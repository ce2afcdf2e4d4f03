// LPipelineStream: bytes from a writer thread to a reader thread in order, the announced total, and
// an end that gives up early, which must wake the other end with "error" rather than leave it
// blocked.
#include "lfc/streams/LPipelineStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Unit for the transfer sizes in the cases, so transfers straddle its multiples; for example 2 *
// kBlock + kBlock / 2 is 2621437 bytes.
constexpr std::size_t kBlock = 1048575;

// Fills n bytes from a Mersenne Twister seeded with seed, keeping the low byte of each draw. The
// same seed always gives the same bytes, so the expected data never has to be stored, and
// different seeds keep transfers apart.
std::string Pattern(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (char& c : s) {
        c = static_cast<char>(rng());
    }
    return s;
}

// Expects fn to throw std::runtime_error "error".
void ExpectPipeError(const std::function<void()>& fn) {
    try {
        fn();
        // Reached only when fn returned. Any exception type other than std::runtime_error escapes
        // and fails the test.
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "error");
    }
}

// Writes data in pieces of at most piece bytes; the last piece is the remainder. For example,
// 300001 bytes in pieces of 7 make 42857 writes of 7 and one of 2. Empty data makes no Write call
// at all, and a failed ASSERT leaves only this function, not the test.
void WriteAll(LPipelineStream& writer, const std::string& data, std::size_t piece) {
    for (std::size_t at = 0; at < data.size(); at += piece) {
        const auto n = static_cast<std::uint32_t>(std::min(piece, data.size() - at));
        ASSERT_EQ(writer.Write(data.data() + at, n), n);
    }
}

TEST(PipelineStreamTest, CarriesBytesInOrderBetweenThreads) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t writePiece;
        std::size_t readPiece;
        bool announce;
    };
    // Worked case: 2621437 bytes read in pieces of 65536 give 39 full reads and a final read of
    // 65533, which ends the loop. For the empty transfer, the first read returns 0.
    const std::vector<Case> cases = {
        {"64 KiB pieces over blocks", 2 * kBlock + kBlock / 2, 65536, 65536, true},
        {"one write of two blocks and more", 2 * kBlock + 5, 2 * kBlock + 5, 333333, true},
        {"small writes, one large read", 300001, 7, 1000003, true},
        {"one read larger than the buffer", 3 * kBlock + 11, 4099, 3 * kBlock + 100, true},
        {"one read larger than the buffer, no total", 3 * kBlock + 11, 4099, 3 * kBlock + 100, false},
        {"no total announced", kBlock + 17, 4099, 65536, false},
        {"more than the writer may keep queued", 9 * kBlock + 3, 65536, 65536, true},
        {"more than may be queued, no total", 9 * kBlock + 3, 65536, 4096, false},
        {"empty transfer", 0, 1, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seeding with the size gives each case its own bytes.
        const std::string data = Pattern(c.size, static_cast<unsigned>(c.size));
        LPipelineStream reader;
        std::thread producer([&] {
            // The writer lives only inside the producer thread, so the thread finishing is what
            // ends the transfers that announce no total.
            LPipelineStream writer(&reader, false);
            if (c.announce) {
                writer.SetSize(data.size());
            }
            WriteAll(writer, data, c.writePiece);
        });

        if (c.announce) {
            // This may run before the producer has joined; Size is expected to wait for the total
            // rather than report 0.
            EXPECT_EQ(reader.Size(), data.size());
        }
        std::string got;
        std::string piece(c.readPiece, '\0');
        // A short read is taken as the end, so Read must keep filling a request until it is full
        // or the transfer is over. Otherwise the cases whose read is larger than a write would
        // stop early and got would not match data.
        for (;;) {
            const std::uint32_t n = reader.Read(piece.data(), static_cast<std::uint32_t>(piece.size()));
            got.append(piece.data(), n);
            if (n < piece.size()) {
                break; // the end: the total was reached or the writer has gone
            }
        }
        // Joined before the checks, so the writer has finished and announced whatever it wrote.
        producer.join();
        EXPECT_EQ(got.size(), data.size());
        EXPECT_TRUE(got == data);
        EXPECT_EQ(reader.Position(), data.size());
        EXPECT_EQ(reader.Size(), data.size()); // a writer without a total announces what it wrote
        // Once the total is reached, further reads return 0 and nothing stays buffered.
        EXPECT_EQ(reader.Read(piece.data(), 1), 0u);
        EXPECT_EQ(reader.BufferSize(), 0u);
    }
}

// Several pipes at once, each between its own two threads, and again with the memory of the ended
// ones: every reader gets its own writer's bytes.
TEST(PipelineStreamTest, PipesAtOnceKeepTheirBytesApart) {
    constexpr int kPipes = 4;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::string> data;
        for (int i = 0; i < kPipes; ++i) {
            // Sizes differ by 1000 bytes per pipe and seeds differ by pipe and by round, so bytes
            // crossing into another pipe would show up.
            data.push_back(Pattern(2 * kBlock + 1000 * static_cast<std::size_t>(i), 100 + i + 10 * round));
        }
        std::vector<std::string> got(kPipes);
        std::vector<std::thread> threads;
        for (int i = 0; i < kPipes; ++i) {
            // i is captured by value because the loop variable changes; data and got are shared
            // but only indexed by i.
            threads.emplace_back([&, i] {
                LPipelineStream reader;
                std::thread producer([&] {
                    LPipelineStream writer(&reader, false);
                    writer.SetSize(data[i].size());
                    WriteAll(writer, data[i], 65536 + 3);
                });
                got[i].resize(data[i].size());
                std::size_t done = 0;
                while (done < got[i].size()) {
                    const std::uint32_t n = reader.Read(
                        got[i].data() + done,
                        static_cast<std::uint32_t>(std::min<std::size_t>(50000, got[i].size() - done)));
                    // Guards against a writer that ends early. got is then trimmed to what
                    // arrived, so the comparison fails instead of the loop spinning.
                    if (n == 0) {
                        break;
                    }
                    done += n;
                }
                got[i].resize(done);
                // The producer is joined before reader goes out of scope, because writes to a
                // destroyed reader throw.
                producer.join();
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (int i = 0; i < kPipes; ++i) {
            EXPECT_TRUE(got[i] == data[i]) << "pipe " << i;
        }
    }
}

TEST(PipelineStreamTest, ReaderGoneEarlyMakesTheWriterThrow) {
    struct Case {
        const char* name;
        bool announce;
        std::size_t readBeforeLeaving;
    };
    const std::vector<Case> cases = {
        {"after half of the total", true, 50},
        {"before reading anything", true, 0},
        {"no total announced, everything read", false, 100},
        {"whole total read, writer writes on", true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Held in a unique_ptr so the reader can be destroyed while the writer lives on.
        auto reader = std::make_unique<LPipelineStream>();
        LPipelineStream writer(reader.get(), false);
        if (c.announce) {
            writer.SetSize(100);
        }
        const std::string data = Pattern(100);
        // The writer must accept these 100 bytes without blocking, since nothing reads on another
        // thread.
        WriteAll(writer, data, 100);
        std::string got(c.readBeforeLeaving, '\0');
        EXPECT_EQ(reader->Read(got.data(), static_cast<std::uint32_t>(got.size())), got.size());
        reader.reset();
        // After the reader is gone, every write throws, even a zero-length one, and even when the
        // whole total was already read.
        ExpectPipeError([&] { writer.Write("x", 1); });
        ExpectPipeError([&] { writer.Write("", 0); });
    }
}

// A writer far enough ahead waits for room; the reader leaving wakes it with the pipe's error.
TEST(PipelineStreamTest, WriterWaitingForRoomWakesWhenTheReaderGoes) {
    auto reader = std::make_unique<LPipelineStream>();
    const std::string data = Pattern(kBlock);
    std::atomic<bool> threw{false};
    std::thread producer([&] {
        LPipelineStream writer(reader.get(), false);
        // Twenty blocks are announced but the reader takes only one, so the writer falls far
        // enough ahead to wait for room.
        writer.SetSize(20ull * kBlock);
        try {
            for (int i = 0; i < 20; ++i) {
                writer.Write(data.data(), static_cast<std::uint32_t>(data.size()));
            }
        } catch (const std::runtime_error& e) {
            threw = std::string(e.what()) == "error";
        }
    });
    std::string got(kBlock, '\0');
    // Every write sends the same block, so the first block read must equal data.
    EXPECT_EQ(reader->Read(got.data(), static_cast<std::uint32_t>(got.size())), got.size());
    EXPECT_TRUE(got == data);
    reader.reset();
    // This join would hang if the waiting writer were not woken when the reader was destroyed.
    producer.join();
    EXPECT_TRUE(threw);
}

TEST(PipelineStreamTest, WriterWaitingForTheReaderReturnsOnlyWhenItHasGone) {
    struct Case {
        const char* name;
        std::size_t readBeforeLeaving;
        bool broken;
    };
    const std::vector<Case> cases = {
        {"reader read everything", 3 * 65536, false},
        {"reader gave up half way", 65536, true},
        {"reader read nothing", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = Pattern(3 * 65536);
        auto reader = std::make_unique<LPipelineStream>();
        std::atomic<bool> readerGone{false};
        std::promise<std::string> outcome;
        std::thread producer([&] {
            std::string result = "returned";
            try {
                // With true as the second argument, the writer's scope may not end, normally or by
                // throwing, until the reader has been destroyed; readerGone checks that order.
                LPipelineStream writer(reader.get(), true);
                writer.SetSize(data.size());
                WriteAll(writer, data, data.size());
            } catch (const std::runtime_error& e) {
                result = e.what();
            }
            // Whatever the outcome, it must not come before the reader has gone.
            outcome.set_value(readerGone.load() ? result : "came before the reader left");
        });

        // The reader waits until the writer has joined, then reads what the case says.
        std::string got(c.readBeforeLeaving, '\0');
        std::size_t done = 0;
        while (done < got.size()) {
            done += reader->Read(got.data() + done, static_cast<std::uint32_t>(got.size() - done));
        }
        if (c.readBeforeLeaving == 0) {
            // With nothing to read, this wait makes sure the producer has bound its writer to the
            // reader before the reader is destroyed.
            reader->Size(); // wait until the writer has joined and announced
        }
        readerGone = true;
        reader.reset();
        producer.join();
        EXPECT_EQ(outcome.get_future().get(), c.broken ? "error" : "returned");
    }
}

TEST(PipelineStreamTest, WriterGoneEarlyWakesTheReader) {
    // A reader blocked for bytes that will never come.
    {
        LPipelineStream reader;
        auto writer = std::make_unique<LPipelineStream>(&reader, false);
        writer->SetSize(200);
        const std::string data = Pattern(50);
        WriteAll(*writer, data, 50);
        std::promise<std::string> outcome;
        std::thread consumer([&] {
            std::string buffer(200, '\0');
            try {
                reader.Read(buffer.data(), 200);
                outcome.set_value("returned");
            } catch (const std::runtime_error& e) {
                outcome.set_value(e.what());
            }
        });
        // The reset may land before or after the consumer blocks; both orders must end in error,
        // because only 50 of the announced 200 bytes arrived.
        writer.reset();
        consumer.join();
        EXPECT_EQ(outcome.get_future().get(), "error");
        // The broken pipe stays broken: even Size throws afterwards.
        ExpectPipeError([&] { reader.Size(); });
    }
    // A reader blocked waiting for the total, whose writer leaves without writing or announcing.
    {
        LPipelineStream reader;
        auto writer = std::make_unique<LPipelineStream>(&reader, false);
        std::promise<std::uint64_t> size;
        std::thread consumer([&] { size.set_value(reader.Size()); });
        writer.reset();
        consumer.join();
        // A writer leaving without announcing or writing counts as an empty transfer, not an
        // error: Size is 0 and Read returns 0.
        EXPECT_EQ(size.get_future().get(), 0u);
        char b[4];
        EXPECT_EQ(reader.Read(b, 4), 0u);
    }
}

TEST(PipelineStreamTest, SizeWaitsForTheTotalOrTheFirstBytes) {
    struct Case {
        const char* name;
        bool announce;
        std::uint64_t expected;
    };
    for (const Case& c : {Case{"announced", true, 42}, Case{"first bytes", false, 0}}) {
        SCOPED_TRACE(c.name);
        LPipelineStream reader;
        std::promise<std::uint64_t> size;
        std::thread consumer([&] { size.set_value(reader.Size()); });
        LPipelineStream writer(&reader, false); // joins while the reader may already be waiting
        if (c.announce) {
            writer.SetSize(42);
        } else {
            writer.Write("hello", 5);
        }
        consumer.join();
        // Without an announcement, the first bytes release Size with 0, and those bytes stay
        // buffered for reading.
        EXPECT_EQ(size.get_future().get(), c.expected);
        EXPECT_EQ(writer.Size(), c.expected);
        if (!c.announce) {
            EXPECT_EQ(reader.BufferSize(), 5u);
            char b[5];
            EXPECT_EQ(reader.Read(b, 5), 5u);
            EXPECT_EQ(std::string(b, 5), "hello");
        }
    }
}

TEST(PipelineStreamTest, EachEndDoesOnlyItsOwnPart) {
    LPipelineStream reader;
    // Construction fails without a reader, and for a second writer on the same reader or a writer
    // on a writer.
    EXPECT_EQ(reader.Type(), lstPipeline);
    ExpectPipeError([] { LPipelineStream orphan(nullptr, false); });

    LPipelineStream writer(&reader, false);
    ExpectPipeError([&] { LPipelineStream third(&reader, false); });
    ExpectPipeError([&] { LPipelineStream onWriter(&writer, false); });

    // The reader end ignores writes and SetSize, so the writer still sees no total.
    EXPECT_EQ(reader.Write("abc", 3), 0u);
    reader.SetSize(10); // no effect on the reader
    EXPECT_EQ(writer.Size(), 0u);

    writer.SetSize(6);
    EXPECT_EQ(writer.Write("abcdef", 6), 6u);
    char b[8];
    // The writer end reads nothing and keeps its position at what it wrote.
    EXPECT_EQ(writer.Read(b, 6), 0u);
    EXPECT_EQ(writer.Position(), 6u);
    writer.SetPosition(0); // no effect
    EXPECT_EQ(writer.Position(), 6u);
    EXPECT_EQ(reader.BufferSize(), 6u);

    // Stops at the total without waiting, although the writer is still alive.
    EXPECT_EQ(reader.Read(b, 8), 6u); // stops at the total
    EXPECT_EQ(std::string(b, 6), "abcdef");
    EXPECT_EQ(reader.Position(), 6u);
    // Seeking cannot move a pipe; it reports the current position.
    EXPECT_EQ(reader.Seek(0, soFromBeginning), 6u);
}

} // namespace
