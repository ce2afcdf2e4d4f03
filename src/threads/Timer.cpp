#include "lfc/threads/LTimer.h"

#include "core/DateTimeCalc.h"
#include "lfc/core/LLogger.h"
#include "platform/ProcessInfo.h"
#include "threads/LibraryThreads.h"
#include "threads/SystemTimeText.h"
#include "threads/ThreadAccess.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace lfc::detail {

WideString CompactUtcTime(long long secondsSinceEpoch) {
    constexpr long long kSecondsPerDay = 86400;
    constexpr long long kEpochSerialDay = 25569; // 1970-01-01 as an automation date
    long long days = secondsSinceEpoch / kSecondsPerDay;
    long long second = secondsSinceEpoch % kSecondsPerDay;
    if (second < 0) {
        second += kSecondsPerDay;
        --days;
    }
    const double value =
        static_cast<double>(days + kEpochSerialDay) + static_cast<double>(second) / kSecondsPerDay;
    DateTimeFields fields;
    if (!DecodeAutomationDate(value, fields)) {
        return WideString();
    }
    return WideString(std::to_wstring(fields.year) + std::to_wstring(fields.month) +
                      std::to_wstring(fields.hour) + std::to_wstring(fields.second));
}

} // namespace lfc::detail

LTimer::LTimer() = default;

// Nothing to stop here: a started timer is only ever freed by its own thread, once it has ended.
LTimer::~LTimer() = default;

void LTimer::RegisterNotifyEvent(LTimerNotifyEvent* notify) {
    m_notify.store(notify);
}

void LTimer::SetInterval(int milliseconds) {
    m_interval.store(milliseconds);
}

int LTimer::Interval() const {
    return m_interval.load();
}

bool LTimer::IsActive() const {
    return m_timerActive.load();
}

bool LTimer::Start() {
    if (m_notify.load() == nullptr) {
        LogEvent(kLogWarning, L"Timer", L"未注册时间间隔通信服务端通知消息");
        return false;
    }
    if (m_timerActive.load()) {
        return true;
    }
    if (!lfc::detail::LibraryThreads::Add(*this)) {
        return false; // the library is closing
    }
    // Set first: once running, the timer may be stopped and freed by others before Resume returns.
    m_timerActive.store(true);
    if (!Resume()) { // logged
        m_timerActive.store(false);
        lfc::detail::LibraryThreads::Remove(*this);
        return false;
    }
    return true;
}

void LTimer::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_callLock);
        m_stopped = true;
        m_timerActive.store(false);
    }
    // The thread ends only once it sees this, so the object is still there until it is called.
    Terminated();
}

std::uint32_t LTimer::GetCurrentID() {
    return lfc::detail::CurrentThreadId();
}

WideString LTimer::GetSystemTime() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return lfc::detail::CompactUtcTime(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

void LTimer::Execute() {
    struct Unlist {
        LThread& thread;
        ~Unlist() { lfc::detail::LibraryThreads::Remove(thread); }
    } unlist{*this};

    lfc::detail::Event& wakeUp = *lfc::detail::ThreadAccess::WakeUp(*this);
    using Clock = std::chrono::steady_clock;
    while (!IsTerminated()) {
        // The sleep ends early only for Terminated (and so Stop); other wake-ups are slept through.
        const auto end = Clock::now() + std::chrono::milliseconds(std::max(m_interval.load(), 0));
        for (auto now = Clock::now(); now < end && !IsTerminated(); now = Clock::now()) {
            if (wakeUp.WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(end - now) +
                               std::chrono::milliseconds(1)) &&
                !IsTerminated()) {
                wakeUp.Reset();
            }
        }
        LTimerNotifyEvent* notify = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_callLock);
            if (m_stopped || IsTerminated()) {
                continue; // ends the loop once Terminated has been called
            }
            notify = m_notify.load();
        }
        if (notify != nullptr) {
            notify->OnTimer();
        }
    }
}
