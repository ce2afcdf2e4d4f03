// Small synchronisation objects: a manual-reset event, a named mutex used as a one-instance guard,
// and a recursive critical section. Each is owned by its creator and must outlive every call on it.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace lfc::detail {
class Event;
class NamedMutex;
} // namespace lfc::detail

// A manual-reset event, created not set and unnamed: once set it releases every waiter and stays
// set until Reset. Any thread may call any member.
class LFC_API LEventObject {
public:
    LEventObject();
    ~LEventObject();
    LEventObject(const LEventObject&) = delete;
    LEventObject& operator=(const LEventObject&) = delete;

    void Set();
    void Reset();
    // Waits without limit until the event is set.
    void Wait();
    // Waits at most the given number of milliseconds; true when the event is set.
    bool Wait(std::uint32_t milliseconds);

private:
    std::unique_ptr<lfc::detail::Event> m_event;
};

// A named mutex, used by programs as a one-instance-per-machine guard: the mutex of a name exists
// while any LMutexObject (in any process of the same user) holds it open, and Open tells whether
// this call created it. It is never locked; holding it open is all it does. A process that ends,
// however it ends, lets go of its mutexes.
//
// One thread at a time uses an object; different objects may be used from different threads.
class LFC_API LMutexObject {
public:
    LMutexObject();
    ~LMutexObject(); // closes the mutex
    LMutexObject(const LMutexObject&) = delete;
    LMutexObject& operator=(const LMutexObject&) = delete;

    // Opens the mutex of that name, creating it when it does not exist. True only when this call
    // created it; false when it existed already (the mutex is held open all the same) and false
    // when it could not be opened (logged). A mutex this object held before is closed afterwards.
    // The empty name gives an unnamed mutex, always created.
    bool Open(const WideString& name);
    void Close();
    bool IsOpen() const;

private:
    std::unique_ptr<lfc::detail::NamedMutex> m_mutex; // null when none is open
};

// A recursive lock: the thread that holds it may enter again and must leave as often as it entered.
// Any thread may call any member. Lock/Unlock (and lock/unlock, for std::lock_guard) are other names
// of Enter/Leave.
class LFC_API LCriticalSection {
public:
    static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

    LCriticalSection() = default;
    virtual ~LCriticalSection() = default;
    LCriticalSection(const LCriticalSection&) = delete;
    LCriticalSection& operator=(const LCriticalSection&) = delete;

    void Enter();
    // Does nothing when the calling thread does not hold the section.
    void Leave();

    // Enters; true.
    bool Lock();
    // Enters, waiting at most the given time (kInfinite: no limit); true when entered.
    bool Lock(std::uint32_t milliseconds);
    // Leaves; false (and nothing changes) when the calling thread does not hold the section.
    bool Unlock();

    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::timed_mutex m_mutex;
    // Written only by the holder while it holds m_mutex; read by any thread.
    std::atomic<std::thread::id> m_owner{};
    // Accessed only by the holder.
    unsigned m_depth = 0;
};
