/*
 * Checks LConcurrentProc, which runs one function as several shares at once, one per configured
 * thread, and returns after all have finished. Execute gives each share its own copy of the
 * parameters along with the shared pointer list. ExecuteEx also gives each share its own result
 * list, appended to the caller's list in share order. Shares report through a Board or an event
 * reached via the pointer list. The fixture saves the process-wide thread count before each test
 * and restores it afterwards, since every test changes it on the one instance.
 */
#include "lfc/threads/LThreadsManager.h"

#include "lfc/threads/LSyncObjects.h"
#include "support/CodePageTest.h"
#include "support/LogCapture.h"
#include "threads/ConcurrentCall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using lfc::test::LogCapture;

// Each test sets the number of shares it wants; the previous number comes back afterwards.
class ConcurrentProcTest : public lfc::test::AnsiCodePageTest {
protected:
    void SetUp() override {
        AnsiCodePageTest::SetUp();
        m_saved = LConcurrentProc::Instance()->ThreadCount();
    }
    void TearDown() override {
        LConcurrentProc::Instance()->SetThread(m_saved);
        AnsiCodePageTest::TearDown();
    }

private:
    // SetUp replaces this with the real count before any test body runs.
    int m_saved = LConcurrentProc::kMinThreads;
};

// What the shares of a call report back, through the pointer list.
struct Board {
    // Atomic counters, since all shares of one call update them at the same time.
    std::atomic<int> calls{0};
    std::atomic<int> finished{0};
    // An unsigned value has room for one bit per share at the maximum of 24.
    std::atomic<unsigned> indexesSeen{0}; // bit i: share i ran
    std::atomic<int> wrongCount{0};
    std::atomic<int> paramsChanged{0}; // a share saw another share's change to its parameters
};

// params[0] holds the share count the test set, and params[1] the index of the share that should
// fail (-1 for none). Each share pushes onto its parameter list, so a size other than 2 on entry
// means it saw another share's push. Only the failing index returns false.
bool Record(LVector<LVariant>& params, LVector<void*>& pointers, int threadCount, int threadIndex) {
    auto* board = static_cast<Board*>(pointers.at(0));
    ++board->calls;
    board->indexesSeen |= 1u << threadIndex;
    if (threadCount != params.at(0).ToInt64()) {
        ++board->wrongCount;
    }
    if (params.size() != 2) {
        ++board->paramsChanged;
    }
    params.push_back(LVariant(threadIndex)); // the share's own copy
    const bool ok = threadIndex != params.at(1).ToInt64();
    ++board->finished;
    return ok;
}

TEST(ConcurrentThreadCountTest, FollowsTheProcessorsWithinTwoToTwentyFour) {
    // ConcurrentThreadCount clamps the processor count to 2..24: 0 and 1 give 2, and 32 gives 24.
    const struct {
        unsigned processors;
        int shares;
    } cases[] = {{0, 2}, {1, 2}, {2, 2}, {8, 8}, {24, 24}, {32, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.processors);
        EXPECT_EQ(lfc::detail::ConcurrentThreadCount(c.processors), c.shares);
    }
}

// SetThread clamps the same way, so negative or huge requests still leave a usable count.
TEST_F(ConcurrentProcTest, SetThreadKeepsTwoToTwentyFour) {
    const struct {
        int set;
        int shares;
    } cases[] = {{100, 24}, {0, 2}, {-3, 2}, {1, 2}, {2, 2}, {7, 7}, {24, 24}, {25, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        LConcurrentProc::Instance()->SetThread(c.set);
        EXPECT_EQ(LConcurrentProc::Instance()->ThreadCount(), c.shares);
    }
}

TEST_F(ConcurrentProcTest, EveryShareRunsOnceWithItsOwnCopies) {
    const struct {
        const char* name;
        int shares;
        int failingIndex; // -1: none
    } cases[] = {{"two, all succeed", 2, -1}, {"five, share 3 fails", 5, 3}, {"24, share 0 fails", 24, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LConcurrentProc::Instance()->SetThread(c.shares);
        Board board;
        const LVector<LVariant> params{LVariant(c.shares), LVariant(c.failingIndex)};
        const LVector<void*> pointers{&board};
        // With five shares and share 3 failing, Execute returns false, but only after all five
        // ran.
        const bool result = LConcurrentProc::Instance()->Execute(&Record, params, pointers);
        EXPECT_EQ(result, c.failingIndex < 0);
        // Every share had finished when the call returned.
        EXPECT_EQ(board.finished, c.shares);
        EXPECT_EQ(board.calls, c.shares);
        // Every index from 0 to shares-1 ran: for five shares the bits are 0b11111, that is 31.
        EXPECT_EQ(board.indexesSeen, (1u << c.shares) - 1);
        EXPECT_EQ(board.wrongCount, 0);
        EXPECT_EQ(board.paramsChanged, 0);
        // The caller's list still has its two entries, since the shares pushed only onto their
        // copies.
        EXPECT_EQ(params.size(), 2u);
    }
}

TEST_F(ConcurrentProcTest, ResultsComeInShareOrderAfterWhatTheListHeld) {
    LConcurrentProc::Instance()->SetThread(2);
    LEventObject secondDone; // share 0 adds its result only after share 1 has finished
    const LVector<void*> pointers{&secondDone};
    // The list starts with V0 to show that results are appended after what it already held.
    LVector<LVariant> results{LVariant(WideString(L"V0"))};
    const bool ok = LConcurrentProc::Instance()->ExecuteEx(
        [](LVector<LVariant>&, LVector<LVariant>& own, LVector<void*>& pointers, int, int index) {
            auto* secondDone = static_cast<LEventObject*>(pointers[0]);
            if (index == 0) {
                // With two shares, this wait ends only if share 1 runs alongside share 0, and it
                // makes share 1 finish first. The expected order still puts share 0's V1 before V2
                // and V3, so order follows share index, not finishing time.
                secondDone->Wait();
                own.push_back(LVariant(WideString(L"V1")));
            } else {
                own.push_back(LVariant(WideString(L"V2")));
                own.push_back(LVariant(WideString(L"V3")));
                secondDone->Set();
            }
            return true;
        },
        LVector<LVariant>{}, results, pointers);
    EXPECT_TRUE(ok);
    std::vector<std::wstring> texts;
    for (const LVariant& v : results) {
        texts.push_back(v.ToWideString());
    }
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"V0", L"V1", L"V2", L"V3"}));
}

TEST_F(ConcurrentProcTest, ThrowingShareFailsTheCallWithoutHangingIt) {
    LConcurrentProc::Instance()->SetThread(3);
    LogCapture log;
    Board board;
    const bool ok = LConcurrentProc::Instance()->Execute(
        [](LVector<LVariant>&, LVector<void*>& pointers, int, int index) -> bool {
            ++static_cast<Board*>(pointers[0])->finished;
            if (index == 1) {
                throw std::runtime_error("share trouble");
            }
            return true;
        },
        LVector<LVariant>{}, LVector<void*>{&board});
    // The exception is caught inside the share, and the call fails. The other two shares still
    // finish, and exactly one record from the share runner's source carries the exception's text.
    EXPECT_FALSE(ok);
    EXPECT_EQ(board.finished, 3);
    const std::vector<LLogEvent> lines = log.From(L"(K0332)LThreadObject::Execute");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(std::wstring(lines[0].message), L"share trouble");
}

TEST_F(ConcurrentProcTest, NullFunctionRunsNothing) {
    LVector<LVariant> results;
    // A null function fails both calls and leaves the result list untouched.
    EXPECT_FALSE(LConcurrentProc::Instance()->Execute(nullptr, {}, {}));
    EXPECT_FALSE(LConcurrentProc::Instance()->ExecuteEx(nullptr, {}, results, {}));
    EXPECT_TRUE(results.empty());
}

bool Leaf(LVector<LVariant>& params, LVector<LVariant>& own, LVector<void*>&, int, int index) {
    // Each value encodes the parameter and the share index: parameter 12 and index 1 give 1201.
    own.push_back(LVariant(params.at(0).ToInt64() * 100 + index));
    return true;
}

// Each share makes a call of its own and passes its results on.
bool Outer(LVector<LVariant>& params, LVector<LVariant>& own, LVector<void*>&, int, int index) {
    LVector<LVariant> inner;
    // A nested call from inside a share, on the same instance, with the parameter offset by the
    // outer share's index.
    const bool ok = LConcurrentProc::Instance()->ExecuteEx(
        &Leaf, LVector<LVariant>{LVariant(params.at(0).ToInt64() + index)}, inner, LVector<void*>{});
    own.insert(own.end(), inner.begin(), inner.end());
    return ok;
}

// Calls from several threads at once, and calls made from inside a share, each get their own results.
TEST_F(ConcurrentProcTest, OverlappingAndNestedCallsKeepTheirOwnResults) {
    LConcurrentProc::Instance()->SetThread(3);
    constexpr int kCallers = 3;
    std::vector<std::vector<int>> got(kCallers);
    // char rather than bool, since std::vector<bool> packs bits, and writes from different threads
    // to neighbouring elements would clash.
    std::vector<char> ok(kCallers, 0);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            LVector<LVariant> results;
            ok[c] = LConcurrentProc::Instance()->ExecuteEx(&Outer, LVector<LVariant>{LVariant(c * 10)},
                                                           results, LVector<void*>{});
            for (const LVariant& v : results) {
                got[c].push_back(static_cast<int>(v.ToInt64()));
            }
        });
    }
    for (std::thread& t : callers) {
        t.join();
    }
    for (int c = 0; c < kCallers; ++c) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(ok[c]);
        std::vector<int> expected;
        for (int outerIndex = 0; outerIndex < 3; ++outerIndex) {
            for (int leafIndex = 0; leafIndex < 3; ++leafIndex) {
                // Three outer shares with three leaf shares each give nine values in order. Caller
                // 1, outer share 2, leaf 0 gives (10 + 2) * 100 + 0 = 1200.
                expected.push_back((c * 10 + outerIndex) * 100 + leafIndex);
            }
        }
        EXPECT_EQ(got[c], expected);
    }
}

} // namespace
