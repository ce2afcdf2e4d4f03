/*
 * LEventObject forwards to an Event, and LCriticalSection is a recursive lock built from a timed
 * mutex, the owning thread's identifier and a depth count.
 */
#include "lfc/threads/LSyncObjects.h"

#include "platform/Event.h"

#include <chrono>

LEventObject::LEventObject() : m_event(std::make_unique<lfc::detail::Event>()) {}

LEventObject::~LEventObject() = default;

void LEventObject::Set() {
    m_event->Set();
}

void LEventObject::Reset() {
    m_event->Reset();
}

void LEventObject::Wait() {
    m_event->Wait();
}

bool LEventObject::Wait(std::uint32_t milliseconds) {
    return m_event->WaitFor(std::chrono::milliseconds(milliseconds));
}

void LCriticalSection::Enter() {
    Lock(kInfinite);
}

void LCriticalSection::Leave() {
    Unlock();
}

bool LCriticalSection::Lock() {
    return Lock(kInfinite);
}

bool LCriticalSection::Lock(std::uint32_t milliseconds) {
    const std::thread::id self = std::this_thread::get_id();
    // Only this thread can have stored its own identifier.
    if (m_owner.load(std::memory_order_relaxed) == self) {
        ++m_depth;
        return true;
    }
    // The system clock's deadline makes this a plain timed lock, which thread checkers understand.
    if (milliseconds == kInfinite) {
        m_mutex.lock();
    } else if (milliseconds == 0 ? !m_mutex.try_lock()
                                 : !m_mutex.try_lock_until(std::chrono::system_clock::now() +
                                                           std::chrono::milliseconds(milliseconds))) {
        return false;
    }
    m_owner.store(self, std::memory_order_relaxed);
    m_depth = 1;
    return true;
}

bool LCriticalSection::Unlock() {
    if (m_owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
        return false;
    }
    // Each Lock needs its own Unlock: the mutex is released only when the depth returns to zero,
    // and a thread that does not own the lock gets false.
    if (--m_depth == 0) {
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
        m_mutex.unlock();
    }
    return true;
}
