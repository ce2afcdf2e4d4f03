// The threads the library runs on its own account (pool workers, timers), so that none of them is
// left running the library's code when the process exits or the library is unloaded.
//
// A thread is added before it is started and removes itself at the end of its Execute. Close asks
// every thread still listed to end (LThread::Terminated) and waits, up to a time limit, until each
// thread the list has known has ended, joining it; a thread still busy then (running a caller's code)
// is left running. Once closing has begun nothing more is added.
//
// Any thread may call these functions at any time, also after Close. When Close leaves no thread
// running, the list's memory is released; otherwise it is kept for the threads left, which still
// remove themselves while the process ends. In a forked child the parent's threads do not exist: the
// list is forgotten there without touching them.
#pragma once

#include "lfc/threads/LThread.h"

#include <chrono>
#include <cstddef>

namespace lfc::detail {

class LibraryThreads {
public:
    // False (and nothing listed) once closing has begun. Adding a listed thread again changes nothing.
    static bool Add(LThread& thread);
    // Called by the thread itself at the end of its Execute, or by the owner of a thread that was
    // added but could not be started. Unknown threads are ignored.
    static void Remove(LThread& thread);
    // Stops listing new threads, asks the listed ones to end and waits for every thread the list has
    // known until `limit` has passed. The calling thread, when listed, is asked but not waited for.
    // Returns the number of threads left running.
    static std::size_t Close(std::chrono::milliseconds limit);
};

} // namespace lfc::detail
