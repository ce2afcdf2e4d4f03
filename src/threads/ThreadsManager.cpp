#include "lfc/threads/LThreadsManager.h"

#include "lfc/core/LLogger.h"
#include "platform/ProcessInfo.h"
#include "threads/LibraryThreads.h"
#include "threads/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>

namespace lfc::detail {

WorkerPool::~WorkerPool() {
    Close();
    std::unique_lock<std::mutex> lock(m_lock);
    m_left.wait(lock, [this] { return m_workers.empty(); });
}

LThreadObject* WorkerPool::Login(LExecuteObject* work, LThreadNotifyEvent* notify, bool freeAfterRun) {
    if (work == nullptr) {
        return nullptr;
    }
    LThreadObject* worker = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_closed) {
            return nullptr;
        }
        for (LThreadObject* listed : m_workers) {
            if (listed->Reserve()) {
                worker = listed;
                break;
            }
        }
    }
    if (worker == nullptr) {
        // Made outside the lock, so other callers are not held up by the thread's creation.
        try {
            worker = new LThreadObject(this); // reserved for this unit
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
            return nullptr;
        }
        if (!worker->Started()) { // the library is closing
            delete worker;
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_workers.push_back(worker);
        if (m_closed) {
            worker->Terminated(); // it ends after the unit handed over below
        }
    }
    worker->Hand(work, notify, freeAfterRun);
    return worker;
}

void WorkerPool::Logout(LExecuteObject* work, bool freeAfterRun) {
    if (work == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    for (LThreadObject* worker : m_workers) {
        if (worker->Withdraw(work, freeAfterRun)) {
            return;
        }
    }
}

std::size_t WorkerPool::Count() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_workers.size();
}

void WorkerPool::Close() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_closed = true;
    for (LThreadObject* worker : m_workers) {
        worker->Terminated();
    }
}

void WorkerPool::Forget(LThreadObject* worker) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_workers.erase(std::remove(m_workers.begin(), m_workers.end(), worker), m_workers.end());
    m_left.notify_all();
}

} // namespace lfc::detail

namespace {

using lfc::detail::LibraryThreads;
using lfc::detail::WorkerPool;

// The process-wide pool, made on first use. These are constant-initialised and trivially
// destructible, so they stay usable while the process exits.
std::atomic<WorkerPool*> g_pool{nullptr};
std::atomic<bool> g_poolClosing{false};
std::atomic<int> g_poolUsers{0}; // calls using *g_pool right now
std::once_flag g_poolMade;

void LockPoolForFork() {
    if (WorkerPool* pool = g_pool.load()) {
        pool->LockForFork();
    }
}

void UnlockPoolAfterFork() {
    if (WorkerPool* pool = g_pool.load()) {
        pool->UnlockAfterFork();
    }
}

void ForgetPoolAfterFork() {
    if (WorkerPool* pool = g_pool.load()) {
        pool->ForgetAfterFork();
        pool->UnlockAfterFork();
    }
}

// Holds the process-wide pool in use; null once the library has closed it.
class PoolUse {
public:
    PoolUse() {
        g_poolUsers.fetch_add(1);
        if (!g_poolClosing.load()) {
            std::call_once(g_poolMade, [] {
                g_pool.store(new WorkerPool);
                lfc::detail::RegisterForkHandlers(&LockPoolForFork, &UnlockPoolAfterFork,
                                                  &ForgetPoolAfterFork);
            });
        }
        m_pool = g_pool.load();
    }
    ~PoolUse() { g_poolUsers.fetch_sub(1); }
    PoolUse(const PoolUse&) = delete;
    PoolUse& operator=(const PoolUse&) = delete;

    WorkerPool* operator->() const { return m_pool; }
    explicit operator bool() const { return m_pool != nullptr; }

private:
    WorkerPool* m_pool;
};

// Runs when the process exits or the library is unloaded: the pool takes no more work, then every
// thread the library runs on its own account is asked to end and waited for, within the limit. When
// none is left the pool is freed; otherwise it stays for the workers left running.
struct LibraryThreadsCloser {
    ~LibraryThreadsCloser() {
        g_poolClosing.store(true);
        if (WorkerPool* pool = g_pool.load()) {
            pool->Close();
        }
        const std::size_t left =
            LibraryThreads::Close(std::chrono::milliseconds(LThreadsManager::kShutdownWaitMs));
        if (left > 0) {
            WideString text;
            text.sprintf(L"%u library threads still busy after %d ms are left running",
                         static_cast<unsigned>(left), LThreadsManager::kShutdownWaitMs);
            LogEvent(kLogWarning, L"LThreadsManager", text);
            return;
        }
        WorkerPool* pool = g_pool.exchange(nullptr);
        if (g_poolUsers.load() == 0) {
            delete pool; // its workers have all ended
        }
    }
};
LibraryThreadsCloser g_closer;

} // namespace

LThreadsManager* LThreadsManager::Instance() {
    static LThreadsManager instance; // nothing to destroy
    return &instance;
}

LThreadObject* LThreadsManager::Login(LExecuteObject* work, LThreadNotifyEvent* notify, bool freeAfterRun) {
    const PoolUse pool;
    return pool ? pool->Login(work, notify, freeAfterRun) : nullptr;
}

LThreadObject* LThreadsManager::Login(LExecuteObject* work, bool freeAfterRun) {
    return Login(work, nullptr, freeAfterRun);
}

void LThreadsManager::Logout(LExecuteObject* work, bool freeAfterRun) {
    const PoolUse pool;
    if (pool) {
        pool->Logout(work, freeAfterRun);
    }
}

std::size_t LThreadsManager::WorkerCount() const {
    const PoolUse pool;
    return pool ? pool->Count() : 0;
}
