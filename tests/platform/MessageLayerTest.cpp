/*
 * Tests the thread-owned message windows of lfc::detail: posting and sending, quit handling,
 * timers and destruction, with errno-style results and ESRCH for a window that no longer exists.
 * LoopThread runs a message loop on its own thread with two windows. One window records each
 * wParam it gets. The other exists only so that kQuit can still end the loop after a test has
 * destroyed the first window. The other tests create windows on the test thread itself and drive
 * them with DispatchMessages or RunMessageLoop, so they see queue order directly.
 */
#include "platform/MessageLayer.h"

#include "platform/Event.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace lfc::detail;

// Both codes lie above kMessageUser. The recording window stores a kRecord's wParam, and kQuit
// ends the loop with its wParam as the exit code.
constexpr std::uint32_t kRecord = kMessageUser + 1;
constexpr std::uint32_t kQuit = kMessageUser + 2;
// A minute, so a send only runs out of time if its message is never handled.
constexpr int kLongMs = 60000;

// A thread that owns one window and runs its message loop until the window is sent kQuit.
class LoopThread {
public:
    LoopThread() {
        // The windows are created inside the new thread, so that thread owns them and is the only
        // one that runs their handlers.
        m_thread = std::thread([this] {
            CreateMessageWindow(
                [this](const WindowMessage& m) -> std::int64_t {
                    if (m.message == kQuit) {
                        // The quit code becomes the value RunMessageLoop returns, which Stop hands
                        // back.
                        PostQuitMessage(static_cast<int>(m.wParam));
                        return 0;
                    }
                    // The handler runs on the loop thread while Seen() may be reading from the
                    // test thread, so both take m_lock.
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_seen.push_back(m.wParam);
                    // For example, a send with wParam 100 and lParam 5 returns 100 * 2 + 5 = 205,
                    // as the first test expects.
                    return static_cast<std::int64_t>(m.wParam) * 2 + m.lParam;
                },
                m_window);
            // A second window to end the loop through, whatever becomes of the first.
            CreateMessageWindow(
                [](const WindowMessage& m) -> std::int64_t {
                    // Any message to the control window ends the loop, using its wParam as the
                    // exit code.
                    PostQuitMessage(static_cast<int>(m.wParam));
                    return 0;
                },
                m_control);
            // Set only once both window ids are written, so the constructor never returns with
            // kNoWindow in m_window or m_control.
            m_ready.Set();
            m_exitCode = RunMessageLoop();
        });
        m_ready.Wait();
    }
    // If Stop was never called, quits through m_control with code 0 and joins. That still works
    // when a test has destroyed m_window itself, as the last test does.
    ~LoopThread() {
        if (m_thread.joinable()) {
            PostWindowMessage(m_control, kQuit, 0, 0);
            m_thread.join();
        }
    }
    WindowId Window() const { return m_window; }
    int Stop(int code) {
        PostWindowMessage(m_control, kQuit, static_cast<std::uint64_t>(code), 0);
        // m_exitCode is written by the loop thread, so it is read only after join.
        m_thread.join();
        return m_exitCode;
    }
    std::vector<std::uint64_t> Seen() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_seen;
    }

private:
    Event m_ready;
    WindowId m_window = kNoWindow;
    WindowId m_control = kNoWindow;
    int m_exitCode = -1;
    std::mutex m_lock;
    std::vector<std::uint64_t> m_seen;
    std::thread m_thread;
};

// One hundred posts and then a send, all from the test thread. The send's reply proves that the
// earlier posts were already handled, in order.
TEST(MessageLayerTest, PostsAndSendsFromOtherThreadsArriveInOrderOnTheOwner) {
    LoopThread owner;
    EXPECT_TRUE(MessageWindowExists(owner.Window()));
    for (std::uint64_t i = 0; i < 100; ++i) {
        ASSERT_EQ(PostWindowMessage(owner.Window(), kRecord, i, 0), 0);
    }
    std::int64_t result = 0;
    ASSERT_EQ(SendWindowMessage(owner.Window(), kRecord, 100, 5, kLongMs, &result), 0);
    EXPECT_EQ(result, 205);
    const std::vector<std::uint64_t> seen = owner.Seen();
    ASSERT_EQ(seen.size(), 101u); // the send returned after every earlier post was handled
    for (std::uint64_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], i);
    }
    // Stop(9) quits with code 9, and RunMessageLoop hands it back as the thread's result.
    EXPECT_EQ(owner.Stop(9), 9);
    // The loop's thread has ended: its window is gone.
    EXPECT_FALSE(MessageWindowExists(owner.Window()));
    // Once the window is gone, both post and send report ESRCH rather than queueing or waiting.
    EXPECT_EQ(PostWindowMessage(owner.Window(), kRecord, 1, 0), ESRCH);
    EXPECT_EQ(SendWindowMessage(owner.Window(), kRecord, 1, 0, kLongMs), ESRCH);
}

TEST(MessageLayerTest, SendingToAWindowOfTheSameThreadCallsItAtOnce) {
    std::vector<std::uint32_t> calls;
    WindowId window = kNoWindow;
    ASSERT_EQ(CreateMessageWindow(
                  [&](const WindowMessage& m) -> std::int64_t {
                      calls.push_back(m.message);
                      return 77;
                  },
                  window),
              0);
    ASSERT_EQ(PostWindowMessage(window, kRecord, 0, 0), 0);
    std::int64_t result = 0;
    // Sending from the owning thread runs the handler inside this call. The earlier post stays in
    // the queue behind it.
    ASSERT_EQ(SendWindowMessage(window, kRecord + 10, 0, 0, kLongMs, &result), 0);
    EXPECT_EQ(result, 77);
    EXPECT_EQ(calls, std::vector<std::uint32_t>{kRecord + 10}); // the post waits for dispatching
    // Returns false because no quit message stopped the dispatching. The queued post is handled
    // here.
    EXPECT_FALSE(DispatchMessages(QuitHandling::kDiscard));
    EXPECT_EQ(calls, (std::vector<std::uint32_t>{kRecord + 10, kRecord}));
    EXPECT_EQ(DestroyMessageWindow(window), 0);
    // A second destroy of the same id finds nothing and reports ESRCH.
    EXPECT_EQ(DestroyMessageWindow(window), ESRCH);
    EXPECT_EQ(PostWindowMessage(window, kRecord, 0, 0), ESRCH);
    EXPECT_FALSE(MessageWindowExists(window));
}

TEST(MessageLayerTest, ASenderWaitingForAWindowWhoseThreadEndsFails) {
    Event created;
    WindowId window = kNoWindow;
    std::thread owner([&] {
        CreateMessageWindow([](const WindowMessage&) -> std::int64_t { return 0; }, window);
        created.Set();
        WaitForMessage(-1); // the send has arrived; the thread ends without handling it
    });
    created.Wait();
    // With -1 the send has no time limit, yet it still returns ESRCH once the owning thread ends
    // without handling the message.
    EXPECT_EQ(SendWindowMessage(window, kRecord, 0, 0, -1), ESRCH);
    owner.join();
}

TEST(MessageLayerTest, QuitMessagesStopOrAreDroppedAsAsked) {
    std::vector<std::uint64_t> seen;
    WindowId window = kNoWindow;
    ASSERT_EQ(CreateMessageWindow(
                  [&](const WindowMessage& m) -> std::int64_t {
                      seen.push_back(m.wParam);
                      return 0;
                  },
                  window),
              0);
    PostWindowMessage(window, kRecord, 1, 0);
    PostQuitMessage(4);
    PostWindowMessage(window, kRecord, 2, 0);
    // The queue holds post 1, quit 4 and post 2. kStop handles 1 and stops at the quit, leaving
    // the quit and post 2 queued.
    EXPECT_TRUE(DispatchMessages(QuitHandling::kStop));
    EXPECT_EQ(seen, std::vector<std::uint64_t>{1});
    EXPECT_TRUE(DispatchMessages(QuitHandling::kStop)); // still first in the queue
    // kDiscard drops the waiting quit and goes on to handle post 2, returning false.
    EXPECT_FALSE(DispatchMessages(QuitHandling::kDiscard));
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2}));
    PostQuitMessage(3);
    // A fresh quit with code 3 makes the loop return 3 after the earlier queue is empty.
    EXPECT_EQ(RunMessageLoop(), 3);
    DestroyMessageWindow(window);
}

TEST(MessageLayerTest, TimersTickUntilKilled) {
    int ticks = 0;
    WindowId window = kNoWindow;
    ASSERT_EQ(CreateMessageWindow(
                  [&](const WindowMessage& m) -> std::int64_t {
                      // Only timer 5 is counted. On the third tick the handler kills the timer and
                      // quits, so RunMessageLoop returns 0 with ticks at exactly 3.
                      if (m.message == kMessageTimer && m.wParam == 5 && ++ticks == 3) {
                          KillWindowTimer(m.window, 5);
                          PostQuitMessage(0);
                      }
                      return 0;
                  },
                  window),
              0);
    ASSERT_EQ(SetWindowTimer(window, 5, 1), 0);
    EXPECT_EQ(RunMessageLoop(), 0);
    EXPECT_EQ(ticks, 3);
    // The timer was already killed inside the handler, so killing it again gives EINVAL.
    EXPECT_EQ(KillWindowTimer(window, 5), EINVAL);
    // No tick is left queued after the kill, so a 50 ms wait sees no message.
    EXPECT_FALSE(WaitForMessage(50));
    DestroyMessageWindow(window);
    EXPECT_EQ(SetWindowTimer(window, 5, 1), ESRCH);
}

TEST(MessageLayerTest, AWindowDestroyedByAnotherThreadGetsNothingMore) {
    LoopThread owner;
    std::int64_t result = 0;
    ASSERT_EQ(SendWindowMessage(owner.Window(), kRecord, 1, 0, kLongMs, &result), 0);
    // A thread other than the owner may destroy the window. The next send then fails at once with
    // ESRCH instead of waiting kLongMs.
    EXPECT_EQ(DestroyMessageWindow(owner.Window()), 0);
    EXPECT_EQ(SendWindowMessage(owner.Window(), kRecord, 2, 0, kLongMs), ESRCH);
    EXPECT_EQ(owner.Seen(), std::vector<std::uint64_t>{1});
}

} // namespace
