// The parts of an LThread that the library's own threads (pool workers, timers) use beyond the public
// interface: the native thread, to join it when the library closes, and the wake-up event, for
// waits with a time limit.
#pragma once

#include "lfc/threads/LThread.h"
#include "platform/Event.h"
#include "platform/ThreadNative.h"

#include <memory>

namespace lfc::detail {

struct ThreadAccess {
    static std::shared_ptr<NativeThread> Native(const LThread& thread) { return thread.m_native; }
    static std::shared_ptr<Event> WakeUp(const LThread& thread) { return thread.m_signal; }
};

} // namespace lfc::detail
