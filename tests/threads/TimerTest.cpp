/*
 * Drives LTimer end to end through a Probe that is registered both as its timer notify and as its
 * thread notify. Each OnTimer call on the timer's own thread bumps a counter and may run a test
 * step, and the timer thread's end sets an event. Once Stop is called the timer frees itself, so
 * every started test waits for that end event before its stack Probe goes away. Other tests cover
 * the warning logged when nothing is registered, the compact UTC time text and thread ids.
 */
#include "lfc/threads/LTimer.h"

#include "lfc/core/CodePage.h"
#include "lfc/threads/LSyncObjects.h"
#include "platform/ProcessInfo.h"
#include "support/CodePageTest.h"
#include "support/LogCapture.h"
#include "threads/SystemTimeText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <sys/syscall.h>

namespace {

// Generous bound on waits that must end; only reached when the code under test hangs.
constexpr std::uint32_t kDeadlockMs = 30000;
// An hour-long interval outlasts kDeadlockMs by far, so a test that still ends in time proves the
// sleep was cut short rather than served.
constexpr int kHourMs = 3600 * 1000;

using lfc::test::LogCapture;

void AwaitOrFail(LEventObject& event, const char* what) {
    ASSERT_TRUE(event.Wait(kDeadlockMs)) << "never happened: " << what;
}

// Counts the calls and runs an optional step in each; announces the timer thread's end.
class Probe : public LTimerNotifyEvent, public LThreadNotifyEvent {
public:
    // Runs on the timer thread, so the id is recorded here and the counter is atomic; n is this
    // call's 1-based number, taken from the increment so two calls never see the same value.
    void OnTimer() override {
        threadId = lfc::detail::CurrentThreadId();
        const int n = ++calls;
        if (onCall) {
            onCall(n);
        }
    }
    void OnThreadTerminate(LThread*) override { ended.Set(); }

    std::function<void(int)> onCall; // set before Start
    std::atomic<int> calls{0};
    std::atomic<std::uint32_t> threadId{0};
    LEventObject ended;
};

// A timer with the probe as both its notify objects.
LTimer* NewTimer(Probe& probe, int interval) {
    auto* timer = new LTimer;
    timer->RegisterNotifyEvent(static_cast<LTimerNotifyEvent*>(&probe));
    timer->RegisterNotifyEvent(static_cast<LThreadNotifyEvent*>(&probe));
    timer->SetInterval(interval);
    return timer;
}

// The number of the system call the thread is blocked in, or -1 while it runs.
long BlockedSyscall(std::uint32_t tid) {
    // The kernel writes the blocked call's number as the first token, or the word running; any
    // other state also yields a number that is compared as it stands.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    in >> first;
    return !first.empty() && first != "running" ? std::stol(first) : -1;
}

class TimerTest : public lfc::test::AnsiCodePageTest {};

TEST_F(TimerTest, StartWithoutNotifyLogsAndStaysInactive) {
    // The warning is a wide string, so it must read the same under either ANSI code page.
    for (int codePage : {65001, 936}) {
        SCOPED_TRACE(codePage);
        ASSERT_TRUE(SetAnsiCodePage(codePage));
        LogCapture log;
        auto* timer = new LTimer;
        // A new timer has a 1000 ms interval before any SetInterval.
        EXPECT_EQ(timer->Interval(), 1000);
        // Without a registered timer notify, Start fails, leaves the timer inactive and logs
        // exactly one warning under the Timer source.
        EXPECT_FALSE(timer->Start());
        EXPECT_FALSE(timer->IsActive());
        EXPECT_FALSE(timer->Active());
        const std::vector<LLogEvent> lines = log.From(L"Timer");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, kLogWarning);
        EXPECT_EQ(std::wstring(lines[0].message), L"未注册时间间隔通信服务端通知消息");
        delete timer; // never started: its owner deletes it
    }
}

TEST_F(TimerTest, CallsBackOnItsOwnThreadUntilStopped) {
    Probe probe;
    LEventObject thirdCall;
    probe.onCall = [&](int n) {
        if (n == 3) {
            thirdCall.Set();
        }
    };
    LTimer* timer = NewTimer(probe, 1);
    // The timer's thread id exists before Start and is later matched against the id seen inside
    // OnTimer.
    const std::uint32_t timerThread = timer->ThreadId();
    ASSERT_TRUE(timer->Start());
    EXPECT_TRUE(timer->IsActive());
    // A second Start on a running timer still reports success.
    EXPECT_TRUE(timer->Start()); // already running
    AwaitOrFail(thirdCall, "three calls");
    timer->Stop(); // the timer frees itself from here on
    // Waiting for the end also keeps probe alive until the self-freeing timer no longer touches
    // it.
    AwaitOrFail(probe.ended, "the timer's end");
    EXPECT_GE(probe.calls, 3);
    EXPECT_EQ(probe.threadId, timerThread);
}

TEST_F(TimerTest, StopEndsTheSleepAndNoCallFollows) {
    struct Case {
        const char* name;
        bool fromCallback; // Stop inside OnTimer, else from here while the timer sleeps
    };
    for (const Case c : {Case{"during the sleep", false}, Case{"inside OnTimer", true}}) {
        SCOPED_TRACE(c.name);
        Probe probe;
        LEventObject firstCall;
        LTimer* timer = NewTimer(probe, 1);
        // After its first call the timer sleeps for an hour; only an interrupted sleep lets it end in time.
        probe.onCall = [&, timer](int n) {
            if (n == 1) {
                // Set from inside the first call, so the wait that follows it lasts an hour unless
                // Stop interrupts it.
                timer->SetInterval(kHourMs);
                if (c.fromCallback) {
                    timer->Stop();
                }
                firstCall.Set();
            }
        };
        const std::uint32_t tid = timer->ThreadId();
        ASSERT_TRUE(timer->Start());
        AwaitOrFail(firstCall, "the first call");
        if (!c.fromCallback) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlockMs);
            // Stopping only once the thread sits in a futex call makes Stop hit a real sleep
            // instead of arriving before the timer starts waiting.
            while (BlockedSyscall(tid) != SYS_futex && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            ASSERT_EQ(BlockedSyscall(tid), SYS_futex) << "the timer never went to sleep";
            timer->Stop();
        }
        AwaitOrFail(probe.ended, "the timer's end");
        // Exactly one call: after Stop, no further OnTimer follows, whichever of the two moments
        // Stop came at.
        EXPECT_EQ(probe.calls, 1);
    }
}

TEST(TimerTextTest, SystemTimeIsYearMonthHourSecondInUtc) {
    const struct {
        long long seconds;
        const wchar_t* text;
    } cases[] = {
        {1796364429, L"20261269"},     // 2026-12-04 06:07:09
        {0, L"1970100"},               // 1970-01-01 00:00:00
        {949363199, L"200012359"},     // 2000-01-31 23:59:59
        {-1, L"1969122359"},           // 1969-12-31 23:59:59
        {253402300799, L"9999122359"}, // 9999-12-31 23:59:59
        {253402300800, L""},           // 10000-01-01: beyond the calendar
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        // Year, month, hour and second are written unpadded side by side, with no day or minute:
        // the first case gives 2026, 12, 6 and 9, so eight characters; a time past year 9999
        // yields an empty string.
        EXPECT_EQ(std::wstring(lfc::detail::CompactUtcTime(c.seconds)), c.text);
    }
}

TEST(TimerTextTest, SystemTimeAndCurrentIdAreNow) {
    const auto seconds = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const long long before = seconds();
    const std::wstring text = LTimer::GetSystemTime();
    const long long after = seconds();
    // Either reading is accepted, since a second boundary may pass between the clock reads.
    EXPECT_TRUE(text == std::wstring(lfc::detail::CompactUtcTime(before)) ||
                text == std::wstring(lfc::detail::CompactUtcTime(after)))
        << "got " << AnsiString(WideString(text));

    EXPECT_EQ(LTimer::GetCurrentID(), lfc::detail::CurrentThreadId());
    std::uint32_t other = 0;
    std::thread([&] { other = LTimer::GetCurrentID(); }).join();
    // A different thread gets a different, nonzero id.
    EXPECT_NE(other, LTimer::GetCurrentID());
    EXPECT_NE(other, 0u);
}

} // namespace
