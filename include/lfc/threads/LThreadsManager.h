// The process-wide pool of reusable worker threads, and the fork-join facility built on it.
//
// LThreadsManager hands out LThreadObject workers: Login gives a work unit (an LExecuteObject) to the
// first idle worker, or to a new one when every worker is busy; the worker runs the unit once and then
// waits for the next. Workers are kept for the life of the process, so a burst of work grows the pool
// to its peak size once. An idle worker sleeps on its wake-up event and starts a unit as soon as it is
// handed over (no polling).
//
// LConcurrentProc splits one job over 2 to 24 pool workers that call the same plain function, each with
// its own thread index, and waits until every share has finished.
//
// When the process exits or the library is unloaded, the pool takes no more work (Login returns null)
// and every worker is asked to end: an idle one ends at once, a busy one after its current unit. The
// library waits for them, at most kShutdownWaitMs in all, and joins every worker that ended. A worker
// whose unit is still running then is left running it: at process exit the system ends it with the
// process. The library cannot be unloaded from under such a worker safely, so callers that unload it
// let their units end first.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/threads/LThread.h"
#include "lfc/variant/LVariant.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

namespace lfc::detail {
class WorkerPool;
struct ConcurrentCall;
} // namespace lfc::detail

class LThreadObject;

// A unit of work, supplied by the caller. The worker that runs it calls Attach (on the thread that
// hands it over) and then Execute (on the worker's thread), once each.
class LFC_API LExecuteObject {
public:
    virtual ~LExecuteObject();
    // The class's name; "LExecuteObject" unless overridden.
    virtual WideString ClassName() const;
    // The work, run on the worker's thread. An exception is logged by the worker and goes no further.
    virtual void Execute() = 0;
    // Tells the unit which worker will run it, before the worker may start it.
    virtual void Attach(LThreadObject* worker) = 0;
};

// A reusable worker: a thread that runs one work unit at a time and waits for the next. The thread is
// started by the constructor.
//
// A run: the unit's Execute on the worker's thread (an exception is logged as an error with the source
// "(K0332)LThreadObject::Execute" and the worker stays usable), then the notify object's
// OnThreadTerminate with the worker, then the unit is deleted when freeAfterRun is set, then the worker
// is free for the next unit. A unit withdrawn by Close (or LThreadsManager::Logout) before the worker
// started it is not run and the notify object is not called; it is deleted when Close's freeAfterRun
// is set. Withdrawn after it started, it runs to its end and Close's freeAfterRun decides whether it is
// deleted.
//
// The worker ends after Terminated(), once any unit it holds has run; then it frees itself (see
// LThread). A worker of the pool leaves the pool when it ends. Any thread may call any member.
class LFC_API LThreadObject final : public LThread {
public:
    // A worker of the caller's own, outside the pool; it waits until Open hands it a unit. While the
    // library is being unloaded (or the process exits) the thread is not started.
    LThreadObject();
    ~LThreadObject() override;

    // "LThreadObject".
    WideString ClassName() const;

    // Hands the worker a unit and wakes it. The unit and the notify object (which may be null) are not
    // owned unless freeAfterRun is set, in which case the worker deletes the unit after running it.
    // Both must stay valid until then. False, and nothing handed over, when work is null or the
    // worker already holds a unit. An exception from the unit's Attach leaves the worker free and
    // reaches the caller.
    bool Open(LExecuteObject* work, LThreadNotifyEvent* notify, bool freeAfterRun);
    // Withdraws the unit the worker holds (see above) and says whether the worker deletes it.
    void Close(bool freeAfterRun);
    // True while a unit is handed over and not yet finished or withdrawn.
    bool Enabled() const;
    // True from the moment the worker is reserved for a unit (Open, Login) until it is free again,
    // after the unit's run (or withdrawal) is complete.
    bool InUse() const { return m_inUse.load(); }

private:
    friend class lfc::detail::WorkerPool;

    // A worker of the pool, created reserved for the unit Login is about to hand it.
    LFC_LOCAL explicit LThreadObject(lfc::detail::WorkerPool* pool);
    LFC_LOCAL void Start();
    LFC_LOCAL bool Started() const { return m_started; }
    // Reserves an idle worker; false when it is in use.
    LFC_LOCAL bool Reserve();
    // Ends a reservation that no unit followed.
    LFC_LOCAL void Release();
    // Attaches and hands over the unit of a reserved worker.
    LFC_LOCAL void Hand(LExecuteObject* work, LThreadNotifyEvent* notify, bool freeAfterRun);
    // Close, when the worker holds this unit; false otherwise.
    LFC_LOCAL bool Withdraw(LExecuteObject* work, bool freeAfterRun);
    LFC_LOCAL void Run(LExecuteObject* work, LThreadNotifyEvent* notify);

    void Execute() override;

    // Set in the constructor.
    lfc::detail::WorkerPool* const m_pool; // null for a worker outside the pool
    bool m_started = false;

    // Set by the thread that reserves the worker, cleared by the worker when it is free again.
    std::atomic<bool> m_inUse{false};

    // The unit handed over, guarded by m_state.
    mutable std::mutex m_state;
    LExecuteObject* m_work = nullptr;
    LThreadNotifyEvent* m_workNotify = nullptr;
    bool m_enabled = false;
    bool m_freeAfterRun = false;
    bool m_running = false;   // the worker has started the unit
    bool m_withdrawn = false; // Close came before the worker started the unit
};

// The process-wide pool. Any thread may call any member.
class LFC_API LThreadsManager final {
public:
    // How long the library waits, when the process exits or the library is unloaded, for the pool's
    // busy workers (and running timers) to end before it leaves them.
    static constexpr int kShutdownWaitMs = 2000;

    // The pool, created on the first call; never destroyed.
    static LThreadsManager* Instance();

    // Hands the unit to the first idle worker, or to a new worker when none is idle, and returns that
    // worker; the unit then runs as LThreadObject describes. Null, and nothing handed over, when work
    // is null, when no thread could be created (logged) or once the library is closing.
    LThreadObject* Login(LExecuteObject* work, LThreadNotifyEvent* notify, bool freeAfterRun);
    LThreadObject* Login(LExecuteObject* work, bool freeAfterRun);
    // Withdraws the unit from the worker that holds it, as LThreadObject::Close does. Nothing happens
    // when no worker holds it (it has finished, or was never handed over).
    void Logout(LExecuteObject* work, bool freeAfterRun);

    // The number of workers in the pool, busy or idle.
    std::size_t WorkerCount() const;

    LThreadsManager(const LThreadsManager&) = delete;
    LThreadsManager& operator=(const LThreadsManager&) = delete;

private:
    LThreadsManager() = default;
    ~LThreadsManager() = default;
};

// The two forms of a concurrent procedure. Each share gets its own copies of the parameter and
// pointer lists; threadIndex runs from 0 to threadCount - 1. The second form appends its results to
// threadResults, a list of its own. Returning false makes the whole call return false.
using LConcurrentFunction = bool (*)(LVector<LVariant>& params, LVector<void*>& pointers, int threadCount,
                                     int threadIndex);
using LConcurrentFunctionEx = bool (*)(LVector<LVariant>& params, LVector<LVariant>& threadResults,
                                       LVector<void*>& pointers, int threadCount, int threadIndex);

// Runs one plain function as threadCount shares on the pool's workers and waits for all of them.
// Calls may overlap, from any threads, and a share may itself call Execute: every call has its own
// shares, results and completion.
class LFC_API LConcurrentProc final {
public:
    static constexpr int kMinThreads = 2;
    static constexpr int kMaxThreads = 24;

    // The instance, created on the first call with as many shares as the system reports processors
    // (within kMinThreads .. kMaxThreads); never destroyed.
    static LConcurrentProc* Instance();

    // The number of shares of the following calls, brought within kMinThreads .. kMaxThreads.
    void SetThread(int count);
    int ThreadCount() const;

    // Runs fn once per share and returns when every share has finished: true when every share returned
    // true. A share that throws counts as false (the exception is logged as a unit's). A null fn
    // runs nothing and gives false. While the library is closing, shares run on the calling thread.
    bool Execute(LConcurrentFunction fn, const LVector<LVariant>& params, const LVector<void*>& pointers);
    // As Execute; afterwards results holds what it held before, followed by the results of share 0,
    // then share 1, and so on, each in its own order.
    bool ExecuteEx(LConcurrentFunctionEx fn, const LVector<LVariant>& params, LVector<LVariant>& results,
                   const LVector<void*>& pointers);

    LConcurrentProc(const LConcurrentProc&) = delete;
    LConcurrentProc& operator=(const LConcurrentProc&) = delete;

private:
    LConcurrentProc();
    ~LConcurrentProc() = default;
    LFC_LOCAL bool Run(LConcurrentFunction function, LConcurrentFunctionEx functionEx,
                       const LVector<LVariant>& params, const LVector<void*>& pointers,
                       LVector<LVariant>* results);

    std::atomic<int> m_threadCount;
};

// One share of an LConcurrentProc call, built by LConcurrentProc and run by a pool worker that deletes
// it afterwards. When its function has returned (or thrown) it counts itself done with its call.
class LFC_API LProcessThread final : public LExecuteObject {
public:
    ~LProcessThread() override;

    // "LProcessThread".
    WideString ClassName() const override;
    void Execute() override;
    void Attach(LThreadObject* worker) override;

    int ThreadIndex() const { return m_threadIndex; }

private:
    friend class LConcurrentProc;

    LFC_LOCAL LProcessThread(std::shared_ptr<lfc::detail::ConcurrentCall> call, LConcurrentFunction function,
                             LConcurrentFunctionEx functionEx, const LVector<LVariant>& params,
                             const LVector<void*>& pointers, int threadCount, int threadIndex);

    // Set in the constructor; the lists are this share's own copies.
    std::shared_ptr<lfc::detail::ConcurrentCall> m_call;
    LConcurrentFunction m_function;
    LConcurrentFunctionEx m_functionEx;
    LVector<LVariant> m_params;
    LVector<void*> m_pointers;
    int m_threadCount;
    int m_threadIndex;
};
