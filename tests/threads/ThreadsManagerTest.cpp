/*
 * Tests the worker pool that runs LExecuteObject units on LThreadObject workers. Login hands a
 * unit to an idle worker or adds a new worker, and calls the unit's Attach before returning. The
 * worker then runs Execute, fires the notify, deletes the unit if asked to, and becomes free for
 * the next unit. ProbeUnit writes into a Report that outlives it, since a unit freed by its worker
 * can no longer be inspected. BecomesFree polls a worker's InUse flag. The cases cover reuse
 * order, throwing units, withdrawal by Logout or Close, terminated workers, a standalone worker,
 * the process-wide manager and concurrent callers.
 */
#include "lfc/threads/LThreadsManager.h"

#include "lfc/core/LException.h"
#include "lfc/threads/LSyncObjects.h"
#include "platform/ProcessInfo.h"
#include "support/CodePageTest.h"
#include "support/LogCapture.h"
#include "support/Trace.h"
#include "threads/ThreadAccess.h"
#include "threads/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Generous bound on waits that must end; only reached when the code under test hangs.
constexpr std::uint32_t kDeadlockMs = 30000;

using lfc::detail::WorkerPool;
using lfc::test::LogCapture;

void AwaitOrFail(LEventObject& event, const char* what) {
    ASSERT_TRUE(event.Wait(kDeadlockMs)) << "never happened: " << what;
}

// A worker becomes free a moment after its unit's notify and deletion; its flag is all there is to
// wait on.
::testing::AssertionResult BecomesFree(const LThreadObject* worker) {
    // No event marks a worker as free, so the flag is polled with yield until the deadline.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlockMs);
    while (worker->InUse()) {
        if (std::chrono::steady_clock::now() > end) {
            return ::testing::AssertionFailure() << "the worker stays in use";
        }
        std::this_thread::yield();
    }
    return ::testing::AssertionSuccess();
}

using lfc::test::Trace;

// What a ProbeUnit reports; it outlives the unit, which may be freed by its worker at any moment.
struct Report {
    LEventObject started;
    LEventObject ran;
    LEventObject destroyed;
    // Atomic because the worker or the Login caller writes these fields while the test thread
    // reads them.
    std::atomic<LThreadObject*> attachedTo{nullptr};
    std::atomic<std::uint32_t> ranOn{0};
};

// A unit running the given body.
class ProbeUnit : public LExecuteObject {
public:
    explicit ProbeUnit(
        Report& report, std::function<void()> body = [] {}, Trace* trace = nullptr)
        : m_report(report), m_body(std::move(body)), m_trace(trace) {}
    // The trace step is added before `destroyed` is set, so the trace is complete once a test
    // wakes on it.
    ~ProbeUnit() override {
        Add("destroyed");
        m_report.destroyed.Set();
    }
    void Execute() override {
        m_report.ranOn = lfc::detail::CurrentThreadId();
        Add("execute");
        // Set before the body runs, so a test can know the unit has started while its body is
        // still blocked.
        m_report.started.Set();
        m_body();
        m_report.ran.Set();
    }
    // Called within Login, since the tests check attachedTo as soon as Login returns.
    void Attach(LThreadObject* worker) override {
        m_report.attachedTo = worker;
        Add("attach");
    }

private:
    void Add(const char* step) {
        if (m_trace != nullptr) {
            m_trace->Add(step);
        }
    }

    Report& m_report;
    std::function<void()> m_body;
    Trace* m_trace;
};

class TraceNotify : public LThreadNotifyEvent {
public:
    explicit TraceNotify(Trace& trace) : m_trace(trace) {}
    void OnThreadTerminate(LThread* thread) override {
        // Records which worker ran the unit, so a test can compare it with the one Login returned.
        worker = thread;
        m_trace.Add("notify");
    }
    std::atomic<LThread*> worker{nullptr};

private:
    Trace& m_trace;
};

class ThreadsManagerTest : public lfc::test::AnsiCodePageTest {};

TEST_F(ThreadsManagerTest, RunsAttachExecuteNotifyThenFree) {
    struct Case {
        const char* name;
        bool withNotify;
        bool freeAfterRun;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"notify, freed", true, true, {"attach", "execute", "notify", "destroyed"}},
        {"notify, kept", true, false, {"attach", "execute", "notify"}},
        {"no notify, freed", false, true, {"attach", "execute", "destroyed"}},
    };
    WorkerPool pool;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Trace trace;
        TraceNotify notify(trace);
        Report report;
        auto* unit = new ProbeUnit(
            report, [] {}, &trace);
        // The third argument decides whether the worker deletes the unit after running it; a kept
        // unit is deleted by the test once its worker is free.
        LThreadObject* worker = pool.Login(unit, c.withNotify ? &notify : nullptr, c.freeAfterRun);
        ASSERT_NE(worker, nullptr);
        EXPECT_EQ(report.attachedTo.load(), worker);
        if (c.freeAfterRun) {
            AwaitOrFail(report.destroyed, "the unit's deletion");
        } else {
            AwaitOrFail(report.ran, "the run");
            EXPECT_EQ(report.ranOn.load(), worker->ThreadId());
        }
        ASSERT_TRUE(BecomesFree(worker));
        // Once free, the worker no longer reports itself as enabled.
        EXPECT_FALSE(worker->Enabled());
        EXPECT_EQ(trace.Steps(), c.steps);
        if (c.withNotify) {
            EXPECT_EQ(notify.worker.load(), worker);
        }
        if (!c.freeAfterRun) {
            delete unit;
        }
    }
}

TEST_F(ThreadsManagerTest, BusyWorkersMakeThePoolGrowAndIdleOnesAreReusedInOrder) {
    WorkerPool pool;
    LEventObject release;
    Report firstReport;
    auto* first = new ProbeUnit(firstReport, [&] { release.Wait(); });
    Report secondReport;
    auto* second = new ProbeUnit(secondReport, [&] { release.Wait(); });
    LThreadObject* w1 = pool.Login(first, true);
    ASSERT_NE(w1, nullptr);
    // Waiting until the first unit has started makes w1 busy when the second arrives, which forces
    // the pool to grow to two.
    AwaitOrFail(firstReport.started, "the first unit");
    LThreadObject* w2 = pool.Login(second, true);
    ASSERT_NE(w2, nullptr);
    EXPECT_NE(w1, w2);
    EXPECT_EQ(pool.Count(), 2u);
    release.Set();
    ASSERT_TRUE(BecomesFree(w1));
    ASSERT_TRUE(BecomesFree(w2));

    // Both idle: the first listed one is taken, and the pool does not grow.
    Report thirdReport;
    auto* third = new ProbeUnit(thirdReport);
    // With both workers idle, the one listed first takes the unit and the count stays at two.
    EXPECT_EQ(pool.Login(third, true), w1);
    EXPECT_EQ(pool.Count(), 2u);
    ASSERT_TRUE(BecomesFree(w1));
}

TEST_F(ThreadsManagerTest, ThrowingUnitIsLoggedAndItsWorkerStaysUsable) {
    struct Case {
        const char* name;
        std::function<void()> body;
        const wchar_t* message;
    };
    const Case cases[] = {
        {"standard exception", [] { throw std::runtime_error("disk on fire"); }, L"disk on fire"},
        {"LException", [] { throw LException(L"wide trouble"); }, L"wide trouble"},
        {"anything else", [] { throw 42; }, L"unknow error！"},
    };
    WorkerPool pool;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Trace trace;
        TraceNotify notify(trace);
        Report report;
        auto* unit = new ProbeUnit(report, c.body, &trace);
        LThreadObject* worker = pool.Login(unit, &notify, true);
        ASSERT_NE(worker, nullptr);
        AwaitOrFail(report.destroyed, "the unit's deletion");
        ASSERT_TRUE(BecomesFree(worker));
        EXPECT_EQ(trace.Steps(), (std::vector<std::string>{"attach", "execute", "notify", "destroyed"}));
        // The worker logs the unit's exception under K0332 and still notifies and deletes the
        // unit.
        const std::vector<LLogEvent> lines = log.From(L"(K0332)LThreadObject::Execute");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, kLogError);
        EXPECT_EQ(std::wstring(lines[0].message), c.message);

        // The same worker runs the next unit.
        Report nextReport;
        auto* next = new ProbeUnit(nextReport);
        // The worker that ran the throwing unit takes the next one, and the pool does not grow.
        EXPECT_EQ(pool.Login(next, true), worker);
        AwaitOrFail(nextReport.destroyed, "the next unit");
        ASSERT_TRUE(BecomesFree(worker));
        EXPECT_EQ(pool.Count(), 1u);
    }
}

TEST_F(ThreadsManagerTest, WithdrawnBeforeItStartsAUnitIsNotRun) {
    struct Case {
        const char* name;
        bool byLogout; // else by the worker's Close
        bool freeAfterRun;
    };
    const Case cases[] = {{"Logout, freed", true, true}, {"Close, kept", false, false}};
    WorkerPool pool;
    Report warmUpReport;
    // The warm-up creates the single worker that every case below reuses.
    auto* warmUp = new ProbeUnit(warmUpReport);
    LThreadObject* worker = pool.Login(warmUp, true);
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(BecomesFree(worker));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parked, the idle worker cannot start what it is handed until it is resumed.
        ASSERT_TRUE(worker->Suspend());
        Trace trace;
        TraceNotify notify(trace);
        Report report;
        auto* unit = new ProbeUnit(
            report, [] {}, &trace);
        // Login is given the opposite of the case's choice, so the freeing decided by Logout or
        // Close must override it.
        ASSERT_EQ(pool.Login(unit, &notify, !c.freeAfterRun), worker);
        if (c.byLogout) {
            pool.Logout(unit, c.freeAfterRun);
        } else {
            worker->Close(c.freeAfterRun);
        }
        // The worker is no longer enabled as soon as the unit is withdrawn, before it is resumed.
        EXPECT_FALSE(worker->Enabled());
        ASSERT_TRUE(worker->Resume());
        if (c.freeAfterRun) {
            AwaitOrFail(report.destroyed, "the unit's deletion");
        }
        ASSERT_TRUE(BecomesFree(worker));
        const std::vector<std::string> expected = c.freeAfterRun
                                                      ? std::vector<std::string>{"attach", "destroyed"}
                                                      : std::vector<std::string>{"attach"};
        // A withdrawn unit has only been attached: it is never executed and the notify is never
        // fired.
        EXPECT_EQ(trace.Steps(), expected);
        if (!c.freeAfterRun) {
            delete unit;
        }
    }
    EXPECT_EQ(pool.Count(), 1u);
}

TEST_F(ThreadsManagerTest, LogoutOfARunningUnitDecidesWhetherItIsFreed) {
    WorkerPool pool;
    LEventObject release;
    Report report;
    auto* unit = new ProbeUnit(report, [&] { release.Wait(); });
    LThreadObject* worker = pool.Login(unit, false); // the caller keeps it ...
    ASSERT_NE(worker, nullptr);
    AwaitOrFail(report.started, "the unit");
    EXPECT_TRUE(worker->Enabled());
    // Logout neither stops the running unit nor waits for it; passing true hands deletion to the
    // worker once the unit finishes.
    pool.Logout(unit, true); // ... until Logout gives it to the worker
    EXPECT_FALSE(worker->Enabled());
    Report strangerReport;
    ProbeUnit stranger(strangerReport);
    // The stranger lives on the stack; a Logout for a unit no worker holds must neither touch nor
    // delete it.
    pool.Logout(&stranger, true); // held by no worker: nothing happens
    release.Set();
    AwaitOrFail(report.destroyed, "the unit's deletion");
    ASSERT_TRUE(BecomesFree(worker));
}

TEST_F(ThreadsManagerTest, TerminatedWorkerRunsWhatItHoldsThenLeavesThePool) {
    WorkerPool pool;
    LEventObject release;
    Report report;
    auto* unit = new ProbeUnit(report, [&] { release.Wait(); });
    LThreadObject* worker = pool.Login(unit, true);
    ASSERT_NE(worker, nullptr);
    AwaitOrFail(report.started, "the unit");
    worker->Terminated(); // the worker may end and free itself from here on
    release.Set();
    AwaitOrFail(report.destroyed, "the unit's deletion");
    // The worker leaves the pool as it ends; the next unit gets a new one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlockMs);
    // The worker leaves the pool a moment after deleting the unit, so the count is polled until it
    // reaches zero.
    while (pool.Count() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(pool.Count(), 0u);
    Report nextReport;
    auto* next = new ProbeUnit(nextReport);
    LThreadObject* other = pool.Login(next, true);
    ASSERT_NE(other, nullptr);
    AwaitOrFail(nextReport.destroyed, "the next unit");
    EXPECT_EQ(pool.Count(), 1u);
    ASSERT_TRUE(BecomesFree(other));
}

TEST_F(ThreadsManagerTest, WorkerOfItsOwnTakesOneUnitAtATime) {
    auto* worker = new LThreadObject;
    // The shared_ptr keeps the native thread reachable after the worker deletes itself, so Join
    // can still be called on it.
    const std::shared_ptr<lfc::detail::NativeThread> thread = lfc::detail::ThreadAccess::Native(*worker);
    EXPECT_EQ(std::wstring(worker->ClassName()), L"LThreadObject");
    EXPECT_FALSE(worker->InUse());
    // Open refuses a null unit.
    EXPECT_FALSE(worker->Open(nullptr, nullptr, true));
    LEventObject release;
    Report heldReport;
    Report refusedReport;
    ProbeUnit held(heldReport, [&] { release.Wait(); });
    ProbeUnit refused(refusedReport);
    EXPECT_EQ(std::wstring(held.ClassName()), L"LExecuteObject");
    ASSERT_TRUE(worker->Open(&held, nullptr, false));
    // A busy worker refuses a second unit without calling its Attach.
    EXPECT_FALSE(worker->Open(&refused, nullptr, false)); // busy: nothing handed over
    EXPECT_EQ(refusedReport.attachedTo.load(), nullptr);
    AwaitOrFail(heldReport.started, "the unit");
    // Asked to end while it runs a unit: the unit finishes, then the worker ends and frees itself.
    worker->Terminated();
    release.Set();
    // Join takes an absolute deadline and returns 0 once the thread has ended within it.
    EXPECT_EQ(thread->Join(std::chrono::system_clock::now() + std::chrono::milliseconds(kDeadlockMs)), 0);
    EXPECT_TRUE(heldReport.ran.Wait(0));
    EXPECT_FALSE(refusedReport.started.Wait(0));
}

TEST_F(ThreadsManagerTest, ProcessWidePool) {
    LThreadsManager* manager = LThreadsManager::Instance();
    ASSERT_EQ(manager, LThreadsManager::Instance());
    // A null unit is refused with no worker.
    EXPECT_EQ(manager->Login(nullptr, true), nullptr);
    Trace trace;
    TraceNotify notify(trace);
    Report report;
    auto* unit = new ProbeUnit(
        report, [] {}, &trace);
    LThreadObject* worker = manager->Login(unit, &notify, true);
    ASSERT_NE(worker, nullptr);
    AwaitOrFail(report.destroyed, "the unit's deletion");
    EXPECT_EQ(trace.Steps(), (std::vector<std::string>{"attach", "execute", "notify", "destroyed"}));
    // The pool is process-wide, so it holds at least the worker that just ran the unit and may
    // hold more.
    EXPECT_GE(manager->WorkerCount(), 1u);
    manager->Logout(nullptr, true); // nothing
}

// Many callers at once, while workers free themselves and are handed the next unit: every unit runs
// exactly once and is freed.
TEST_F(ThreadsManagerTest, ManyCallersAtOnce) {
    constexpr int kCallers = 4;
    constexpr int kUnitsEach = 200;
    WorkerPool pool;
    std::atomic<int> runs{0};
    std::atomic<int> freed{0};
    LEventObject allFreed;
    struct Unit : LExecuteObject {
        std::atomic<int>* runs;
        std::atomic<int>* freed;
        LEventObject* allFreed;
        ~Unit() override {
            // The destructor of the 4 * 200 = 800th unit sets allFreed, whichever thread runs it.
            if (++*freed == kCallers * kUnitsEach) {
                allFreed->Set();
            }
        }
        void Execute() override { ++*runs; }
        void Attach(LThreadObject*) override {}
    };
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&] {
            for (int i = 0; i < kUnitsEach; ++i) {
                auto* unit = new Unit;
                unit->runs = &runs;
                unit->freed = &freed;
                unit->allFreed = &allFreed;
                // A refused unit stays with the caller, which deletes it itself.
                if (pool.Login(unit, true) == nullptr) {
                    ADD_FAILURE() << "Login refused a unit";
                    delete unit;
                }
            }
        });
    }
    for (std::thread& t : callers) {
        t.join();
    }
    AwaitOrFail(allFreed, "every unit's deletion");
    // With all 800 units freed, the run count must also be exactly 800.
    EXPECT_EQ(runs, kCallers * kUnitsEach);
}

} // namespace
