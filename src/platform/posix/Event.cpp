#include "platform/Event.h"

#include "platform/ThreadNative.h"

namespace lfc::detail {

void Event::Set() {
    const DeferParking holdingLock;
    std::lock_guard<std::mutex> lock(m_lock);
    m_set = true;
    // Notified under the lock: a waiter cannot return, and its owner cannot destroy the event,
    // before this call has finished with it.
    m_changed.notify_all();
}

void Event::SetKeptAlive() {
    {
        const DeferParking holdingLock;
        std::lock_guard<std::mutex> lock(m_lock);
        m_set = true;
    }
    m_changed.notify_all();
}

void Event::Reset() {
    const DeferParking holdingLock;
    std::lock_guard<std::mutex> lock(m_lock);
    m_set = false;
}

bool Event::IsSet() const {
    const DeferParking holdingLock;
    std::lock_guard<std::mutex> lock(m_lock);
    return m_set;
}

void Event::Wait() const {
    const DeferParking holdingLock;
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return m_set; });
}

bool Event::WaitFor(std::chrono::milliseconds limit) const {
    const DeferParking holdingLock;
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, limit, [this] { return m_set; });
}

} // namespace lfc::detail
