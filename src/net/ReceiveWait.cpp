/*
 * Stores the process-wide receive wait length in one atomic, read and set with relaxed ordering
 * from any thread.
 */
#include "net/ReceiveWait.h"

#include <atomic>

namespace lfc::detail {

namespace {

std::atomic<int> g_receiveWaitMs{kDefaultReceiveWaitMs};

} // namespace

int ReceiveWaitMs() {
    return g_receiveWaitMs.load(std::memory_order_relaxed);
}

void SetReceiveWaitMs(int milliseconds) {
    g_receiveWaitMs.store(milliseconds < 1 ? 1 : milliseconds, std::memory_order_relaxed);
}

} // namespace lfc::detail
