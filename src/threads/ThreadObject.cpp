#include "lfc/threads/LThreadsManager.h"

#include "lfc/core/LLogger.h"
#include "lfc/core/LMessageText.h"
#include "threads/LibraryThreads.h"
#include "threads/ThreadAccess.h"
#include "threads/WorkerPool.h"

#include <exception>

namespace lfc::detail {

void LogWorkFailure() noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            LogEvent(kLogError, L"(K0332)LThreadObject::Execute", WideString(e.what()));
        } catch (...) {
            LogEvent(kLogError, L"(K0332)LThreadObject::Execute", __LMSG(L"unknow error！"));
        }
    } catch (...) {
    }
}

} // namespace lfc::detail

namespace {

// Sets a worker's wake-up event through a share taken beforehand: once the state it announces is
// visible the worker may end and free its object.
class Waker {
public:
    explicit Waker(const LThread& thread) : m_event(lfc::detail::ThreadAccess::WakeUp(thread)) {}
    void Wake() { m_event->SetKeptAlive(); }

private:
    std::shared_ptr<lfc::detail::Event> m_event;
};

} // namespace

LExecuteObject::~LExecuteObject() = default;

WideString LExecuteObject::ClassName() const {
    return L"LExecuteObject";
}

LThreadObject::LThreadObject() : m_pool(nullptr) {
    Start();
}

LThreadObject::LThreadObject(lfc::detail::WorkerPool* pool) : m_pool(pool) {
    m_inUse.store(true);
    Start();
}

LThreadObject::~LThreadObject() = default;

void LThreadObject::Start() {
    if (!lfc::detail::LibraryThreads::Add(*this)) {
        return; // the library is closing
    }
    if (!Resume()) { // logged
        lfc::detail::LibraryThreads::Remove(*this);
        return;
    }
    m_started = true;
}

WideString LThreadObject::ClassName() const {
    return L"LThreadObject";
}

bool LThreadObject::Reserve() {
    // Read first: a busy worker's flag is not written to, so scanning busy workers stays cheap.
    bool idle = false;
    return !m_inUse.load(std::memory_order_relaxed) && m_inUse.compare_exchange_strong(idle, true);
}

void LThreadObject::Release() {
    Waker waker(*this);
    m_inUse.store(false);
    waker.Wake(); // an ending worker waits for its reservation to be used or given up
}

void LThreadObject::Hand(LExecuteObject* work, LThreadNotifyEvent* notify, bool freeAfterRun) {
    try {
        work->Attach(this);
    } catch (...) {
        Release();
        throw;
    }
    Waker waker(*this);
    {
        std::lock_guard<std::mutex> lock(m_state);
        m_work = work;
        m_workNotify = notify;
        m_freeAfterRun = freeAfterRun;
        m_enabled = true;
        m_running = false;
        m_withdrawn = false;
    }
    waker.Wake();
}

bool LThreadObject::Open(LExecuteObject* work, LThreadNotifyEvent* notify, bool freeAfterRun) {
    if (work == nullptr || !Reserve()) {
        return false;
    }
    Hand(work, notify, freeAfterRun);
    return true;
}

bool LThreadObject::Withdraw(LExecuteObject* work, bool freeAfterRun) {
    Waker waker(*this);
    {
        std::lock_guard<std::mutex> lock(m_state);
        if (work != nullptr && m_work != work) {
            return false;
        }
        m_freeAfterRun = freeAfterRun;
        if (m_enabled && m_work != nullptr && !m_running) {
            m_withdrawn = true;
        }
        m_enabled = false;
    }
    waker.Wake();
    return true;
}

void LThreadObject::Close(bool freeAfterRun) {
    Withdraw(nullptr, freeAfterRun);
}

bool LThreadObject::Enabled() const {
    std::lock_guard<std::mutex> lock(m_state);
    return m_enabled;
}

void LThreadObject::Run(LExecuteObject* work, LThreadNotifyEvent* notify) {
    try {
        work->Execute();
    } catch (...) {
        lfc::detail::LogWorkFailure();
    }
    if (notify != nullptr) {
        try {
            notify->OnThreadTerminate(this);
        } catch (...) {
        }
    }
    bool free = false;
    {
        std::lock_guard<std::mutex> lock(m_state);
        free = m_freeAfterRun;
    }
    if (free) {
        delete work;
    }
}

void LThreadObject::Execute() {
    // Runs last, whatever happens: the thread leaves the library's list before its object is freed.
    struct Unlist {
        LThread& thread;
        ~Unlist() { lfc::detail::LibraryThreads::Remove(thread); }
    } unlist{*this};

    lfc::detail::Event& wakeUp = *lfc::detail::ThreadAccess::WakeUp(*this);
    bool leftPool = false;
    while (true) {
        // Reset before looking at the state: whoever changes it afterwards sets the event again.
        wakeUp.Reset();
        LExecuteObject* work = nullptr;
        LThreadNotifyEvent* notify = nullptr;
        bool run = false;
        bool withdrawn = false;
        bool free = false;
        {
            std::lock_guard<std::mutex> lock(m_state);
            if (m_enabled && m_work != nullptr && !m_running) {
                m_running = true;
                run = true;
                work = m_work;
                notify = m_workNotify;
            } else if (m_withdrawn) {
                withdrawn = true;
                work = m_work;
                free = m_freeAfterRun;
            }
        }
        if (run || withdrawn) {
            if (run) {
                Run(work, notify);
            } else if (free) {
                delete work;
            }
            {
                std::lock_guard<std::mutex> lock(m_state);
                m_work = nullptr;
                m_workNotify = nullptr;
                m_enabled = false;
                m_freeAfterRun = false;
                m_running = false;
                m_withdrawn = false;
            }
            m_inUse.store(false); // last: the worker may be handed the next unit from here on
            continue;
        }
        if (IsTerminated()) {
            if (!leftPool) {
                // No Login can reserve the worker after this; look once more for a unit handed over
                // before it.
                if (m_pool != nullptr) {
                    m_pool->Forget(this);
                }
                leftPool = true;
                continue;
            }
            if (!m_inUse.load()) {
                return;
            }
            // Reserved: the unit (or the end of the reservation) is on its way.
        }
        wakeUp.Wait();
    }
}
