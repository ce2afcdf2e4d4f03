// The library's thread base class. A derived class implements Execute; the thread is created
// suspended, runs Execute once after the first Resume and then destroys its own object (through the
// virtual destructor, on its own thread). Owners learn of the end through an LThreadNotifyEvent.
//
// Life cycle: created (suspended, Active() false) -> Resume -> running <-> Suspend/Resume ->
// Execute returns or throws -> the wake-up of Wait() -> OnThreadTerminate -> object destroyed.
// A thread that is never resumed never runs Execute; its owner deletes it like any object.
// A thread that has been resumed must never be deleted by its owner, and a pointer to it is valid
// only until its end: keep it no longer than OnThreadTerminate (a thread blocked there stays alive),
// and call Wait() only while the object is known to exist.
//
// Threads: Resume, Suspend, Terminated, SetEvent, ResetEvent, the waits and the priority calls are
// meant for other threads than the one running Execute; each may be called from any thread.
// Suspension interrupts the thread with a signal reserved by this library: code running in these
// threads should expect EINTR from system calls that are not restarted after a signal (poll, select,
// epoll_wait, timed waits). A thread never suspends itself.
#pragma once

#include "lfc/core/LExport.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace lfc::detail {
class Event;
class NativeThread;
struct ThreadAccess;
} // namespace lfc::detail

class LThread;

// Thread priorities on the scale callers of this library use. A value at or below Idle acts as Idle,
// at or above TimeCritical as TimeCritical; any other value is taken as the nearest of Lowest ..
// Highest. Raising a thread above its current level needs the privilege to do so.
enum LThreadPriority : int {
    kThreadPriorityIdle = -15, // runs only when nothing else wants the processor
    kThreadPriorityLowest = -2,
    kThreadPriorityBelowNormal = -1,
    kThreadPriorityNormal = 0,
    kThreadPriorityAboveNormal = 1,
    kThreadPriorityHighest = 2,
    kThreadPriorityTimeCritical = 15,        // real-time scheduling
    kThreadPriorityErrorReturn = 0x7fffffff, // Priority() of a thread that cannot be queried
};

// Observer of a thread's end, supplied and owned by the caller; it must outlive the thread. Both
// operations run on the thread itself; exceptions they throw are swallowed.
class LFC_API LThreadNotifyEvent {
public:
    // The thread's work is over and Wait() has been released; the object is destroyed right after
    // this returns.
    virtual void OnThreadTerminate(LThread* thread) { (void)thread; }
    // Execute ended by throwing a standard exception (already logged); called before Wait() is
    // released. OnThreadTerminate follows.
    virtual void OnThreadException(LThread* thread) { (void)thread; }
    virtual ~LThreadNotifyEvent() = default;
};

// Identifies the operating-system thread; 0 means none.
using LThreadHandle = std::uintptr_t;

class LFC_API LThread {
public:
    // Called by the thread itself after Execute, or by the owner of a thread never resumed.
    virtual ~LThread();
    LThread(const LThread&) = delete;
    LThread& operator=(const LThread&) = delete;

    // Starts the thread, or lets a suspended one go on. True at once when already active. A failure
    // is logged and leaves Active() unchanged.
    bool Resume();
    // Parks the thread until the next Resume. Once it returns true the thread runs none of its own
    // code until then (a thread waiting on one of the library's events parks as that wait ends;
    // setting the event does not wait for it). A failed attempt is retried three times, 10 ms apart;
    // a final failure is logged and leaves Active() unchanged. Called on the thread itself it
    // returns false at once (logged). Suspending again a suspended thread changes nothing.
    // A thread parked while it holds a lock (the log's, the allocator's, an LCriticalSection)
    // blocks every thread that needs that lock until it is resumed.
    bool Suspend();
    // Asks Execute to end: IsTerminated() becomes true and the wake-up event is set.
    void Terminated();
    // Set / reset the wake-up event that WaitForSingleObject waits on.
    void SetEvent();
    void ResetEvent();
    // Waits without limit for the wake-up event.
    void WaitForSingleObject();
    // Waits without limit until Execute has returned or thrown.
    void Wait();

    LThreadHandle Handle() const;
    bool Active() const { return m_active.load(); }
    // The system's identifier of the thread (as the log writes it).
    std::uint32_t ThreadId() const { return m_threadId; }

    // kThreadPriorityErrorReturn when the priority cannot be read.
    LThreadPriority Priority() const;
    // False when the system refused the change (logged as a warning, source "LThread::SetPriority").
    bool SetPriority(LThreadPriority priority);

    // Not owned. Read once by the thread when it starts running; later changes are not seen.
    void RegisterNotifyEvent(LThreadNotifyEvent* notify);

protected:
    // Creates the operating-system thread, suspended. Throws std::runtime_error
    // ("CreateThread() failed with error <text>\n") when the system cannot create it.
    LThread();

    // The thread's work, run once. Exceptions are caught, logged and reported to the notify object.
    virtual void Execute() = 0;

    bool IsTerminated() const { return m_terminated.load(); }

private:
    friend struct lfc::detail::ThreadAccess; // the library's own threads reach the native thread and events

    static void ThreadProc(void* self);

    std::atomic<LThreadNotifyEvent*> m_notify{nullptr};
    // Set in the constructor. The events are shared so a waiter keeps them while it wakes up, even
    // when the thread has destroyed its object meanwhile.
    std::shared_ptr<lfc::detail::Event> m_finished;
    std::shared_ptr<lfc::detail::Event> m_signal;
    std::shared_ptr<lfc::detail::NativeThread> m_native;
    std::uint32_t m_threadId = 0;
    // One writer each, read from any thread.
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_resumedOnce{false};
};
