// What the shares of one LConcurrentProc call share: the count of shares still running, the outcome,
// each share's result list and the event that tells the caller all have finished. Held by the caller
// and by every share, so it lives until the last of them lets go.
#pragma once

#include "lfc/threads/LThreadsManager.h"
#include "platform/Event.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace lfc::detail {

struct ConcurrentCall {
    explicit ConcurrentCall(int shares) : pending(shares), results(static_cast<std::size_t>(shares)) {}

    // Counts one share done; the last one sets `done`.
    void ShareDone() {
        std::lock_guard<std::mutex> guard(lock);
        if (--pending < 1) {
            done.Set();
        }
    }

    std::mutex lock;
    int pending; // guarded by lock
    std::atomic<bool> result{true};
    // results[i] is written by share i only, and read by the caller once `done` is set.
    std::vector<LVector<LVariant>> results;
    Event done;
};

// The number of shares for a machine with that many processors (0: unknown).
int ConcurrentThreadCount(unsigned processors);

} // namespace lfc::detail
