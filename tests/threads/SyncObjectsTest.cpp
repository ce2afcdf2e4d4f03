/*
 * Exercises LEventObject and LCriticalSection from several std::threads. OnOtherThread runs a
 * check on a fresh thread and joins it before returning, so a test can ask whether a thread that
 * does not hold the section can enter it, or whether a wait times out when made elsewhere.
 */
#include "lfc/threads/LSyncObjects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Runs fn on another thread and returns its result.
template <typename Fn>
auto OnOtherThread(Fn fn) {
    // The result must be default-constructible; capturing it by reference is sound because the
    // thread is joined before the function returns.
    decltype(fn()) result{};
    std::thread other([&] { result = fn(); });
    other.join();
    return result;
}

TEST(EventObjectTest, ManualResetReleasesEveryWaiterUntilReset) {
    LEventObject event;
    EXPECT_FALSE(event.Wait(0u));
    EXPECT_FALSE(event.Wait(1u));

    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            event.Wait();
            ++released;
        });
    }
    event.Set();
    for (std::thread& t : waiters) {
        t.join();
    }
    EXPECT_EQ(released, 4);
    // Manual reset: releasing all four waiters does not clear the event, so a zero wait still
    // succeeds.
    EXPECT_TRUE(event.Wait(0u)); // stays set
    event.Wait();

    event.Reset();
    EXPECT_FALSE(event.Wait(0u));
    EXPECT_FALSE(OnOtherThread([&] { return event.Wait(1u); }));
}

TEST(CriticalSectionTest, HolderMayReenterAndOthersWait) {
    LCriticalSection section;
    auto othersCanEnter = [&] {
        return OnOtherThread([&] {
            const bool entered = section.Lock(0u);
            if (entered) {
                section.Unlock();
            }
            return entered;
        });
    };

    EXPECT_TRUE(othersCanEnter());
    section.Enter();
    EXPECT_TRUE(section.Lock());
    // Enter, Lock and Lock(0) make three entries on this thread; the Unlock and Leave below undo
    // two, so other threads stay locked out until the last Leave.
    EXPECT_TRUE(section.Lock(0u)); // entered a third time
    EXPECT_FALSE(othersCanEnter());
    EXPECT_TRUE(section.Unlock());
    section.Leave();
    EXPECT_FALSE(othersCanEnter()); // entered three times, left twice
    // A thread that does not hold the section cannot release it.
    EXPECT_FALSE(OnOtherThread([&] { return section.Unlock(); }));
    EXPECT_FALSE(othersCanEnter());
    section.Leave();
    EXPECT_TRUE(othersCanEnter());
    EXPECT_FALSE(section.Unlock()); // not held any more
    EXPECT_TRUE(othersCanEnter());
}

TEST(CriticalSectionTest, SerialisesThreads) {
    LCriticalSection section;
    long counter = 0; // deliberately unsynchronised but for the section
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 20000; ++n) {
                // std::lock_guard calls lock and unlock, so nesting two guards on one thread
                // checks reentry through that interface; the counter reaches 4 * 20000 = 80000
                // only if no two increments overlap.
                std::lock_guard<LCriticalSection> outer(section);
                std::lock_guard<LCriticalSection> inner(section);
                ++counter;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 4 * 20000);
}

} // namespace
