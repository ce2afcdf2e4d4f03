// A pool of reusable workers, in the order they were created: Login hands a unit to the first idle
// worker, or to a new one when every worker is busy. LThreadsManager is the process-wide pool; tests
// make pools of their own.
//
// Any thread may call any member. Workers remove themselves (Forget) when they end, under the pool's
// lock, so a listed worker is alive while the lock is held.
#pragma once

#include "lfc/threads/LThreadsManager.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <vector>

namespace lfc::detail {

class WorkerPool {
public:
    WorkerPool() = default;
    // Closes the pool and waits until every worker has left it (its units have run).
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    LThreadObject* Login(LExecuteObject* work, LThreadNotifyEvent* notify, bool freeAfterRun);
    LThreadObject* Login(LExecuteObject* work, bool freeAfterRun) {
        return Login(work, nullptr, freeAfterRun);
    }
    void Logout(LExecuteObject* work, bool freeAfterRun);
    std::size_t Count() const;

    // Takes no more work (Login returns null) and asks every worker to end after its current unit.
    void Close();
    // Called by a worker of this pool as it ends.
    void Forget(LThreadObject* worker);

    // For the fork handlers of the process-wide pool: the lock is held across fork(), and in the child
    // the parent's workers (which do not exist there) are dropped without being touched.
    void LockForFork() { m_lock.lock(); }
    void UnlockAfterFork() { m_lock.unlock(); }
    void ForgetAfterFork() { m_workers.clear(); }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_left; // notified when a worker leaves the list
    // Guarded by m_lock.
    std::vector<LThreadObject*> m_workers;
    bool m_closed = false;
};

// Logs a unit's exception (the current one, inside a catch block) as an error of the source
// "(K0332)LThreadObject::Execute". Never throws.
void LogWorkFailure() noexcept;

} // namespace lfc::detail
