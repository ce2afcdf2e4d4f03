// A manual-reset event: once set it stays set, releasing every waiter, until it is reset.
// Any thread may call any member. The event must outlive every call on it; owners that may be
// destroyed while another thread waits share it through a std::shared_ptr.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lfc::detail {

class Event {
public:
    explicit Event(bool signalled = false) : m_set(signalled) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    // As Set, for an event that the caller keeps alive until the call returns (through a share): the
    // waiters are woken after the lock is let go, so they do not wake only to wait for it.
    void SetKeptAlive();
    void Reset();
    bool IsSet() const;
    // Returns when the event is set (at once if it is already).
    void Wait() const;
    // True when the event was set within the time limit.
    bool WaitFor(std::chrono::milliseconds limit) const;

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    // Guarded by m_lock.
    bool m_set;
};

} // namespace lfc::detail
