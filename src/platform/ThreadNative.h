// One operating-system thread that starts parked behind a gate, can be suspended by another thread
// and has a priority on the library's scale (ThreadPriorityScale).
//
// The thread runs the body once when the gate is opened (Resume). Suspension interrupts the thread
// (on POSIX systems with the real-time signal SuspendSignal(), whose handler is installed once per
// process) and parks it until Resume. Suspend returns only when the thread is parked, or when it is inside
// a DeferParking stretch and will park as soon as it leaves it: either way it runs none of its
// caller's code until Resume.
//
// Ownership: the object is shared by its owner and by the thread itself, so it lives until both
// are done; whichever lets go last releases the system thread (joined, or detached when that
// happens on the thread itself). Discard stops a thread whose gate was never opened.
//
// Suspend, Resume, Discard and the priority calls are serialised by one lock; any thread may call
// them, except that a thread cannot suspend itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Event.h"

namespace lfc::detail {

// The priority scale of NativeThread: a value at or below kIdle acts as kIdle, at or above
// kTimeCritical as kTimeCritical, any other as the nearest of kLowest .. kHighest.
struct ThreadPriorityScale {
    static constexpr int kIdle = -15;
    static constexpr int kLowest = -2;
    static constexpr int kHighest = 2;
    static constexpr int kTimeCritical = 15;
    static constexpr int kErrorReturn = 0x7fffffff; // refused by SetPriority
};

// Marks a stretch in which the calling thread holds a lock of the library's own primitives (the
// events). A suspension that arrives meanwhile takes effect when the stretch ends, so a parked
// thread never holds such a lock and setting an event never waits for a Resume. Stretches nest.
class DeferParking {
public:
    DeferParking() noexcept;
    ~DeferParking();
    DeferParking(const DeferParking&) = delete;
    DeferParking& operator=(const DeferParking&) = delete;
};

class NativeThread {
public:
    using Body = void (*)(void* arg);

    // Starts a thread that waits at the gate. Null, with error set to the errno value, when the
    // system cannot create it.
    static std::shared_ptr<NativeThread> Create(Body body, void* arg, int& error);
    // The signal number reserved for suspension on systems that suspend with a signal.
    static int SuspendSignal();

    ~NativeThread();
    NativeThread(const NativeThread&) = delete;
    NativeThread& operator=(const NativeThread&) = delete;

    std::uint32_t Id() const { return m_id; }
    std::uintptr_t Handle() const;
    bool IsCurrent() const;

    // Opens the gate and ends a suspension. 0, or ESRCH when the thread has ended.
    int Resume();
    // 0 once the thread is parked (or already was); EDEADLK on the thread itself; ESRCH when the
    // thread has ended; ETIMEDOUT when it did not park within kParkTimeout (it is then left running,
    // for example while it blocks the signal).
    int Suspend();
    // For a thread whose gate was never opened: it ends without running the body and is joined.
    // Does nothing once the gate is open.
    void Discard();
    // Waits until the thread has ended, at most until the deadline, and then releases the system
    // thread. 0 once released (or when it was already), EDEADLK on the thread itself, EBUSY while
    // another caller is joining it, ETIMEDOUT when the thread still runs at the deadline (it is left
    // as it is).
    int Join(std::chrono::system_clock::time_point deadline);

    // Priority on the ThreadPriorityScale: Lowest .. Highest are the nice values 10, 5, 0, -5, -10
    // under SCHED_OTHER, Idle is SCHED_IDLE and TimeCritical SCHED_RR at its lowest real-time
    // priority. 0 or the errno value; call names the refused call.
    int SetPriority(int priority, const char*& call);
    int GetPriority(int& priority) const;

    static constexpr int kParkTimeoutMs = 2000;
    static constexpr int kResendMs = 20;

private:
    NativeThread(Body body, void* arg);
    friend class DeferParking;

    // m_parked values.
    static constexpr int kRunning = 0;
    static constexpr int kParkDeferred = 1; // inside a DeferParking stretch; parks when it ends
    static constexpr int kParked = 2;       // in sigsuspend

    struct Native; // the system's thread and the semaphore of m_parked's changes

    static void* Entry(void* raw);
    static void OnSuspendSignal(int signal);
    // On the thread, with the suspend signal blocked: waits in sigsuspend while a suspension is
    // requested.
    void Park();
    // On the thread when its outermost DeferParking stretch ends after a deferred suspension.
    void ParkDeferred();
    // Called with m_control held: withdraws a suspension and, when the thread sits in sigsuspend,
    // wakes it and waits until it has left.
    int Unpark();
    // Sends the suspend signal and waits until m_parked is no longer `leaving`, sending it again
    // every kResendMs (a delivery may be held back, for example by a sanitizer's runtime; the
    // handler ignores extra ones). limitMs < 0: no limit. 0, ESRCH when the thread has ended,
    // ETIMEDOUT, or the error of pthread_kill.
    int SignalAndWait(int leaving, int limitMs);

    // Set before the thread starts, or by the thread before m_started is set.
    const Body m_body;
    void* const m_arg;
    const std::unique_ptr<Native> m_native;
    std::uint32_t m_id = 0;
    Event m_started;
    Event m_gate;

    // Serialises the callers of Suspend, Resume, Discard and the priority calls.
    mutable std::mutex m_control;
    bool m_gateOpened = false; // guarded by m_control
    bool m_joined = false;     // guarded by m_control; the system thread is released
    bool m_joining = false;    // guarded by m_control; Join waits for the thread
    std::atomic<bool> m_discarded{false};

    // Shared with the signal handler on the thread (lock-free atomics and a semaphore only).
    std::atomic<bool> m_suspendRequested{false};
    std::atomic<int> m_parked{kRunning};
    std::atomic<bool> m_exited{false};
};

} // namespace lfc::detail
