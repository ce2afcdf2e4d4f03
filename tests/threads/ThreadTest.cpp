/*
 * Tests LThread's lifecycle: starting with Resume, deleting itself after Execute, notify order,
 * logging of exceptions, suspending and resuming, priorities and thread ids. ProbeThread turns a
 * lambda into Execute and announces its destruction through an event and a Trace. Tests can
 * therefore wait for the deletion of an object they no longer own. Once a resumed thread may have
 * ended, its pointer is treated as gone; threads never resumed are deleted by the test. Suspension
 * is observed through /proc, by finding the thread blocked in rt_sigsuspend.
 */
#include "lfc/threads/LThread.h"

#include "lfc/core/LException.h"
#include "lfc/core/LLogger.h"
#include "lfc/threads/LSyncObjects.h"
#include "platform/ProcessInfo.h"
#include "support/CodePageTest.h"
#include "support/LogCapture.h"
#include "support/Trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Generous bound on waits that must end; only reached when the code under test hangs.
constexpr std::uint32_t kDeadlockMs = 30000;

using lfc::test::LogCapture;

using lfc::test::Trace;

// A thread running the given body; its destruction is traced and announced on `destroyed`.
class ProbeThread : public LThread {
public:
    using Body = std::function<void(ProbeThread&)>;

    // The event and the trace are optional and not owned; both must outlive the probe.
    ProbeThread(Body body, LEventObject* destroyed, Trace* trace = nullptr)
        : m_body(std::move(body)), m_destroyed(destroyed), m_trace(trace) {}
    // The trace step is added before the event is set, so a test that wakes on `destroyed` already
    // sees the complete trace.
    ~ProbeThread() override {
        if (m_trace != nullptr) {
            m_trace->Add("destroyed");
        }
        if (m_destroyed != nullptr) {
            m_destroyed->Set();
        }
    }
    using LThread::IsTerminated;

protected:
    void Execute() override { m_body(*this); }

private:
    Body m_body;
    LEventObject* m_destroyed;
    Trace* m_trace;
};

class TracingNotify : public LThreadNotifyEvent {
public:
    explicit TracingNotify(Trace& trace, const std::string& prefix = "") : m_trace(trace), m_prefix(prefix) {}
    // Each callback records only its name; the prefix tells two instances sharing one trace apart.
    void OnThreadTerminate(LThread*) override { m_trace.Add(m_prefix + "terminate"); }
    void OnThreadException(LThread*) override { m_trace.Add(m_prefix + "exception"); }

private:
    Trace& m_trace;
    std::string m_prefix;
};

void AwaitOrFail(LEventObject& event, const char* what) {
    // A fatal assertion in a helper returns only from the helper, so the calling test goes on
    // after a failed wait.
    ASSERT_TRUE(event.Wait(kDeadlockMs)) << "never happened: " << what;
}

// The number of the system call the thread is blocked in, or -1 while it runs.
long BlockedSyscall(std::uint32_t tid) {
    // While the thread is blocked, the first field of this file is the number of its system call;
    // it reads "running" while the thread runs. An unreadable file, such as one belonging to a
    // thread that has ended, leaves `first` empty and gives -1.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    in >> first;
    return !first.empty() && first != "running" ? std::stol(first) : -1;
}

// Suspend returns once the thread has taken the signal; it then enters sigsuspend at once (or, when
// it was waiting on an event, as soon as that wait ends).
bool ReachesParking(std::uint32_t tid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlockMs);
    // Polls with yield until /proc shows the parked state, giving up at the deadline.
    while (BlockedSyscall(tid) != SYS_rt_sigsuspend) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

class ThreadTest : public lfc::test::AnsiCodePageTest {};

TEST_F(ThreadTest, EndsThroughNotifyAndFreesItself) {
    struct Case {
        const char* name;
        std::function<void()> work;
        const wchar_t* logSource; // null: nothing logged
        const wchar_t* logMessage;
        std::vector<std::string> steps;
    };
    // Only standard exceptions and LException reach OnThreadException and are logged under K0330;
    // any other thrown value is logged under K0331 and skips that callback; every case ends with
    // terminate and then destruction.
    const std::vector<Case> cases = {
        {"returns", [] {}, nullptr, nullptr, {"execute", "terminate", "destroyed"}},
        {"standard exception",
         [] { throw std::runtime_error("disk on fire"); },
         L"(K0330)LThread::ThreadProc",
         L"disk on fire",
         {"execute", "exception", "terminate", "destroyed"}},
        {"LException",
         [] { throw LException(L"wide trouble"); },
         L"(K0330)LThread::ThreadProc",
         L"wide trouble",
         {"execute", "exception", "terminate", "destroyed"}},
        {"anything else",
         [] { throw 42; },
         L"(K0331)LThread::ThreadProc",
         L"unknow error！",
         {"execute", "terminate", "destroyed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Trace trace;
        TracingNotify notify(trace);
        LEventObject destroyed;
        // The probe deletes itself after Execute; the test never deletes it and only waits for
        // `destroyed`.
        auto* thread = new ProbeThread(
            [&](ProbeThread&) {
                trace.Add("execute");
                c.work();
            },
            &destroyed, &trace);
        thread->RegisterNotifyEvent(&notify);
        ASSERT_TRUE(thread->Resume());
        AwaitOrFail(destroyed, "destruction");
        EXPECT_EQ(trace.Steps(), c.steps);
        const std::vector<LLogEvent> k0330 = log.From(L"(K0330)LThread::ThreadProc");
        const std::vector<LLogEvent> k0331 = log.From(L"(K0331)LThread::ThreadProc");
        if (c.logSource == nullptr) {
            EXPECT_TRUE(k0330.empty() && k0331.empty());
            continue;
        }
        const std::vector<LLogEvent> lines = log.From(c.logSource);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, kLogError);
        EXPECT_EQ(std::wstring(lines[0].message), c.logMessage);
        // Counting both sources makes sure the single expected line was not joined by one under
        // the other source.
        EXPECT_EQ(k0330.size() + k0331.size(), 1u);
    }
}

TEST_F(ThreadTest, ExceptionIsLoggedBeforeTheNotifyHearsOfIt) {
    LogCapture log;
    std::atomic<bool> loggedFirst{false};
    struct Notify : LThreadNotifyEvent {
        LogCapture* log;
        std::atomic<bool>* loggedFirst;
        void OnThreadException(LThread*) override {
            *loggedFirst = log->From(L"(K0330)LThread::ThreadProc").size() == 1;
            // Both callbacks throw; the thread must swallow both and still reach its destruction.
            throw std::runtime_error("observer trouble"); // swallowed
        }
        void OnThreadTerminate(LThread*) override { throw 7; } // swallowed
    } notify;
    notify.log = &log;
    notify.loggedFirst = &loggedFirst;
    LEventObject destroyed;
    auto* thread = new ProbeThread([](ProbeThread&) { throw std::logic_error("bad"); }, &destroyed);
    thread->RegisterNotifyEvent(&notify);
    ASSERT_TRUE(thread->Resume());
    AwaitOrFail(destroyed, "destruction");
    EXPECT_TRUE(loggedFirst);
}

TEST_F(ThreadTest, WaitReturnsWhileTheOwnerIsStillBeingNotified) {
    Trace trace;
    LEventObject inTerminate;
    LEventObject release;
    LEventObject destroyed;
    struct Notify : LThreadNotifyEvent {
        Trace* trace;
        LEventObject* inTerminate;
        LEventObject* release;
        void OnThreadTerminate(LThread*) override {
            trace->Add("terminate");
            inTerminate->Set();
            // Holds the thread inside OnThreadTerminate, which keeps the object alive until the
            // test sets `release`.
            release->Wait();
        }
    } notify;
    notify.trace = &trace;
    notify.inTerminate = &inTerminate;
    notify.release = &release;
    auto* thread = new ProbeThread([&](ProbeThread&) { trace.Add("execute"); }, &destroyed, &trace);
    thread->RegisterNotifyEvent(&notify);
    ASSERT_TRUE(thread->Resume());
    // The thread cannot be destroyed before `release`, so the pointer stays valid here.
    thread->Wait();
    trace.Add("waited");
    AwaitOrFail(inTerminate, "OnThreadTerminate");
    // Suspending and resuming the finished thread does not take its end back.
    ASSERT_TRUE(thread->Suspend());
    ASSERT_TRUE(thread->Resume());
    thread->Wait();
    release.Set();
    AwaitOrFail(destroyed, "destruction");
    const std::vector<std::string> steps = trace.Steps();
    // The trace is execute, terminate, waited, destroyed; terminate and waited race each other, so
    // only the ends are checked.
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps.front(), "execute");
    EXPECT_EQ(steps.back(), "destroyed");
}

TEST_F(ThreadTest, NotifyIsReadOnceWhenTheThreadStarts) {
    Trace trace;
    TracingNotify first(trace, "first ");
    TracingNotify second(trace, "second ");
    LEventObject destroyed;
    // The notify is taken when the thread starts, so registering `second` from inside Execute has
    // no effect and only `first` hears of the end.
    auto* thread = new ProbeThread([&](ProbeThread& self) { self.RegisterNotifyEvent(&second); }, &destroyed);
    thread->RegisterNotifyEvent(&first);
    ASSERT_TRUE(thread->Resume());
    AwaitOrFail(destroyed, "destruction");
    EXPECT_EQ(trace.Steps(), std::vector<std::string>{"first terminate"});
}

TEST_F(ThreadTest, WakeUpEventAndTermination) {
    LEventObject firstRound;
    LEventObject waitingAgain;
    LEventObject destroyed;
    std::atomic<bool> terminatedBefore{true};
    std::atomic<bool> terminatedAfter{false};
    auto* thread = new ProbeThread(
        [&](ProbeThread& self) {
            // Blocks on the thread's own wake-up event until the test calls SetEvent.
            self.WaitForSingleObject();
            terminatedBefore = self.IsTerminated();
            // Clears the first wake-up, so the second wait can end only through Terminated, which
            // must both wake it and set IsTerminated.
            self.ResetEvent();
            firstRound.Set();
            waitingAgain.Set();
            self.WaitForSingleObject();
            terminatedAfter = self.IsTerminated();
        },
        &destroyed);
    ASSERT_TRUE(thread->Resume());
    thread->SetEvent();
    AwaitOrFail(firstRound, "first wake-up");
    AwaitOrFail(waitingAgain, "second wait");
    thread->Terminated(); // the thread may end and free itself from here on
    AwaitOrFail(destroyed, "destruction");
    EXPECT_FALSE(terminatedBefore);
    EXPECT_TRUE(terminatedAfter);
}

TEST_F(ThreadTest, ResumeTwiceRunsExecuteOnce) {
    std::atomic<int> runs{0};
    std::atomic<std::uint32_t> idInside{0};
    LEventObject ran;
    LEventObject destroyed;
    auto* thread = new ProbeThread(
        [&](ProbeThread& self) {
            ++runs;
            idInside = lfc::detail::CurrentThreadId();
            ran.Set();
            self.WaitForSingleObject();
        },
        &destroyed);
    // The id and handle already exist before Resume, while Execute has not started and Active is
    // false.
    const std::uint32_t id = thread->ThreadId();
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, lfc::detail::CurrentThreadId());
    EXPECT_NE(thread->Handle(), 0u);
    EXPECT_FALSE(thread->Active());
    ASSERT_TRUE(thread->Resume());
    // A second Resume also returns true, but Execute runs only once and on the thread whose id was
    // read before the start.
    EXPECT_TRUE(thread->Resume());
    EXPECT_TRUE(thread->Active());
    AwaitOrFail(ran, "Execute");
    thread->Terminated();
    AwaitOrFail(destroyed, "destruction");
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(idInside, id);
}

// The id is remembered per thread; a forked child must see its own, not its parent's.
TEST(ThreadIdTest, MatchesTheSystemInThreadsAndForkedChildren) {
    // SYS_gettid returns the kernel's id for the calling thread, which CurrentThreadId must match.
    const auto system = [] { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); };
    EXPECT_EQ(lfc::detail::CurrentThreadId(), system());
    EXPECT_EQ(lfc::detail::CurrentThreadId(), system());
    std::uint32_t inThread = 0;
    std::uint32_t systemInThread = 0;
    std::thread([&] {
        inThread = lfc::detail::CurrentThreadId();
        systemInThread = system();
    }).join();
    EXPECT_EQ(inThread, systemInThread);
    EXPECT_NE(inThread, lfc::detail::CurrentThreadId());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports through its exit code and leaves with _exit, so no atexit handlers or
        // test framework teardown run in the forked copy.
        _exit(lfc::detail::CurrentThreadId() == system() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ThreadTest, ThreadNeverResumedIsDeletedByItsOwner) {
    // With or without a prior Suspend, deleting a thread that was never resumed runs its
    // destructor within delete, so a zero wait on `destroyed` suffices and Execute never runs.
    for (bool suspendFirst : {false, true}) {
        SCOPED_TRACE(suspendFirst ? "suspended first" : "plain");
        std::atomic<bool> ran{false};
        LEventObject destroyed;
        auto* thread = new ProbeThread([&](ProbeThread&) { ran = true; }, &destroyed);
        if (suspendFirst) {
            ASSERT_TRUE(thread->Suspend());
        }
        delete thread;
        EXPECT_TRUE(destroyed.Wait(0));
        EXPECT_FALSE(ran);
    }
}

TEST_F(ThreadTest, SuspendParksTheThreadUntilResume) {
    struct Case {
        const char* name;
        bool busy; // spinning rather than blocked in a wait
    };
    // The busy case spins on the counter; the blocked case waits on its event between increments.
    for (const Case& c : {Case{"busy", true}, Case{"blocked", false}}) {
        SCOPED_TRACE(c.name);
        std::atomic<long> counter{0};
        LEventObject running;
        LEventObject destroyed;
        auto* thread = new ProbeThread(
            [&](ProbeThread& self) {
                running.Set();
                while (!self.IsTerminated()) {
                    ++counter;
                    if (!c.busy) {
                        self.WaitForSingleObject();
                        self.ResetEvent();
                    }
                }
            },
            &destroyed);
        const std::uint32_t tid = thread->ThreadId();
        ASSERT_TRUE(thread->Resume());
        AwaitOrFail(running, "Execute");

        ASSERT_TRUE(thread->Suspend());
        EXPECT_FALSE(thread->Active());
        // Suspending a thread that is already suspended also returns true.
        EXPECT_TRUE(thread->Suspend()); // already suspended
        // Read after Suspend returned; the counter must not move from here until Resume.
        const long parkedAt = counter;
        // A thread suspended while it waits parks as soon as its wait ends, before its own code
        // goes on; setting the event does not wait for it.
        thread->SetEvent();
        EXPECT_TRUE(ReachesParking(tid));
        EXPECT_EQ(counter, parkedAt);

        ASSERT_TRUE(thread->Resume());
        EXPECT_TRUE(thread->Active());
        // The thread has left rt_sigsuspend as soon as Resume returns.
        EXPECT_NE(BlockedSyscall(tid), SYS_rt_sigsuspend);
        // Wakes the blocked case so the counter can move; the busy case moves anyway.
        thread->SetEvent();
        while (counter == parkedAt) {
            std::this_thread::yield();
        }
        thread->Terminated();
        AwaitOrFail(destroyed, "destruction");
    }
}

TEST_F(ThreadTest, SuspendBeforeTheFirstResumeHoldsTheStart) {
    std::atomic<bool> ran{false};
    LEventObject destroyed;
    auto* thread = new ProbeThread([&](ProbeThread&) { ran = true; }, &destroyed);
    // Suspend before the first Resume succeeds and keeps Execute from starting until Resume.
    ASSERT_TRUE(thread->Suspend());
    EXPECT_FALSE(ran);
    ASSERT_TRUE(thread->Resume());
    AwaitOrFail(destroyed, "destruction");
    EXPECT_TRUE(ran);
}

TEST_F(ThreadTest, ThreadCannotSuspendItself) {
    LogCapture log;
    std::atomic<bool> suspended{true};
    std::atomic<bool> activeAfter{false};
    LEventObject destroyed;
    auto* thread = new ProbeThread(
        [&](ProbeThread& self) {
            // A thread suspending itself gets false, a warning under K0329, and stays active.
            suspended = self.Suspend();
            activeAfter = self.Active();
        },
        &destroyed);
    ASSERT_TRUE(thread->Resume());
    AwaitOrFail(destroyed, "destruction");
    EXPECT_FALSE(suspended);
    EXPECT_TRUE(activeAfter);
    const std::vector<LLogEvent> lines = log.From(L"(K0329)Thread");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, kLogWarning);
    // rfind with position 0 is a starts-with test on the message.
    EXPECT_EQ(std::wstring(lines[0].message).rfind(L"SuspendThread() failed with error ", 0), 0u);
}

TEST_F(ThreadTest, PriorityLevelsReadBack) {
    struct Case {
        int set;
        LThreadPriority expected;
    };
    const Case cases[] = {
        {kThreadPriorityLowest, kThreadPriorityLowest},
        {kThreadPriorityBelowNormal, kThreadPriorityBelowNormal},
        {kThreadPriorityNormal, kThreadPriorityNormal},
        {kThreadPriorityAboveNormal, kThreadPriorityAboveNormal},
        {kThreadPriorityHighest, kThreadPriorityHighest},
        {kThreadPriorityIdle, kThreadPriorityIdle},
        {kThreadPriorityTimeCritical, kThreadPriorityTimeCritical},
        {-7, kThreadPriorityLowest}, // between levels: the nearest normal-class level
        {5, kThreadPriorityHighest},
    };
    LogCapture log;
    LEventObject destroyed;
    // Never resumed, so the test deletes it itself once the priorities have been checked.
    auto* thread = new ProbeThread([](ProbeThread&) {}, &destroyed);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        const std::size_t refusalsBefore = log.From(L"LThread::SetPriority").size();
        // Without the privilege to raise priority SetPriority returns false, and one more line
        // under LThread::SetPriority is expected instead of a read-back.
        if (thread->SetPriority(static_cast<LThreadPriority>(c.set))) {
            EXPECT_EQ(thread->Priority(), c.expected);
        } else { // without the privilege to raise a thread
            EXPECT_EQ(log.From(L"LThread::SetPriority").size(), refusalsBefore + 1);
        }
    }
    delete thread;
}

// Drops CAP_SYS_NICE from the calling thread only (capabilities belong to threads on Linux).
bool DropNiceCapability() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    // Clears only the effective bit of CAP_SYS_NICE; the other capability sets are written back
    // unchanged.
    data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    return syscall(SYS_capset, &header, data) == 0;
}

TEST_F(ThreadTest, RefusedPriorityChangeIsLoggedNotThrown) {
    constexpr int kHighestNice = -10; // the nice value of kThreadPriorityHighest
    rlimit nice{};
    ASSERT_EQ(getrlimit(RLIMIT_NICE, &nice), 0);
    // RLIMIT_NICE allows nice values down to 20 - rlim_cur, so reaching -10 needs a limit of at
    // least 20 - (-10) = 30; with such a limit or none the refusal cannot happen and the test is
    // skipped.
    if (nice.rlim_cur == RLIM_INFINITY || nice.rlim_cur >= static_cast<rlim_t>(20 - kHighestNice)) {
        GTEST_SKIP() << "RLIMIT_NICE lets this process raise its threads";
    }
    LogCapture log;
    LEventObject destroyed;
    auto* thread = new ProbeThread([](ProbeThread&) {}, &destroyed);
    ASSERT_TRUE(thread->SetPriority(kThreadPriorityLowest)); // lowering is always allowed
    bool dropped = false;
    bool raised = true;
    // The capability is dropped on a separate thread so the test thread keeps its own; the change
    // is then attempted from that unprivileged thread.
    std::thread unprivileged([&] {
        dropped = DropNiceCapability();
        raised = thread->SetPriority(kThreadPriorityHighest);
    });
    unprivileged.join();
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(raised);
    // The refused change leaves the priority set earlier in place.
    EXPECT_EQ(thread->Priority(), kThreadPriorityLowest);
    const std::vector<LLogEvent> lines = log.From(L"LThread::SetPriority");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, kLogWarning);
    EXPECT_EQ(std::wstring(lines[0].message).rfind(L"setpriority() failed with error ", 0), 0u);
    delete thread;
}

TEST_F(ThreadTest, ManyThreadsEndWhileOthersTouchThem) {
    constexpr int kThreads = 32;
    std::atomic<int> alive{kThreads};
    LEventObject allGone;
    struct Counter : LThreadNotifyEvent {
        std::atomic<int>* alive;
        LEventObject* allGone;
        void OnThreadTerminate(LThread*) override {
            if (--*alive == 0) {
                allGone->Set();
            }
        }
    } notify;
    notify.alive = &alive;
    notify.allGone = &allGone;
    std::vector<ProbeThread*> threads;
    for (int i = 0; i < kThreads; ++i) {
        // No destruction event here; the notify counts the ends instead and sets allGone on the
        // last.
        threads.push_back(new ProbeThread([](ProbeThread& self) { self.WaitForSingleObject(); }, nullptr));
        threads.back()->RegisterNotifyEvent(&notify);
    }
    for (ProbeThread* t : threads) {
        ASSERT_TRUE(t->Resume());
    }
    // Each thread lives until it is told to end; it may free itself while Terminated returns.
    for (ProbeThread* t : threads) {
        t->Terminated();
    }
    // The stored pointers may already be dangling, so they are dropped without further use.
    threads.clear();
    AwaitOrFail(allGone, "all threads ending");
}

} // namespace
