// A periodic callback driven by a thread of its own: after Start the timer sleeps for its interval,
// calls the registered LTimerNotifyEvent's OnTimer, and repeats until Stop. The period is the interval
// plus the time OnTimer takes; a new interval applies from the next sleep.
//
// Life cycle (that of LThread): a timer is allocated with new. One that was never started is deleted
// by its owner. Once started it belongs to its thread: Stop ends it and the timer then frees itself,
// so the owner drops its pointer when it calls Stop (LThread's RegisterNotifyEvent tells when the
// object is gone). A running timer is stopped when the process exits or the library is unloaded.
//
// Threads: OnTimer runs on the timer's thread. SetInterval, Interval, IsActive and Stop may be called
// from any thread, Stop also from inside OnTimer. Stop ends a sleep at once, and no OnTimer call
// starts after Stop has returned (one already running finishes).
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/threads/LThread.h"

#include <atomic>
#include <cstdint>
#include <mutex>

// Supplied and owned by the caller; it must outlive the timer's run.
class LFC_API LTimerNotifyEvent {
public:
    virtual void OnTimer() {}
    virtual ~LTimerNotifyEvent() = default;
};

class LFC_API LTimer final : public LThread {
public:
    static constexpr int kDefaultInterval = 1000; // milliseconds

    // Creates the timer's thread, suspended (see LThread for the failure).
    LTimer();
    ~LTimer() override;

    // Not owned. Read before each call of OnTimer.
    void RegisterNotifyEvent(LTimerNotifyEvent* notify);
    using LThread::RegisterNotifyEvent; // the thread's end

    // Milliseconds between the end of one OnTimer and the next; a negative value counts as 0.
    void SetInterval(int milliseconds);
    int Interval() const;
    // True from a successful Start until Stop.
    bool IsActive() const;

    // Starts the timer's thread; true when it runs (or already did). Without a notify object it logs a
    // warning (source "Timer") and returns false; false also when the thread cannot be started
    // (logged) or the library is closing.
    bool Start();
    // Ends the timer (see above); the object is freed by its thread soon after.
    void Stop();

    // The calling thread's identifier (as the log writes it).
    static std::uint32_t GetCurrentID();
    // The current UTC year, month, hour and second, each in decimal without leading zeros, written one
    // after the other (2026-12-04 06:07:09 gives "20261269").
    static WideString GetSystemTime();

private:
    void Execute() override;

    std::atomic<LTimerNotifyEvent*> m_notify{nullptr};
    std::atomic<int> m_interval{kDefaultInterval};
    std::atomic<bool> m_timerActive{false};
    // Makes Stop and the decision to call OnTimer exclusive. m_stopped is guarded by it.
    std::mutex m_callLock;
    bool m_stopped = false;
};
