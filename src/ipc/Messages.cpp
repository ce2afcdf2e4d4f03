/*
 * Forwards the public message-loop calls to the platform message layer; the static asserts tie the
 * public window handle and quit number to the layer's own. A kLMessageQuit filter makes
 * dispatching discard quit messages, and any other filter makes it stop at one.
 */
#include "lfc/ipc/LMessages.h"

#include "platform/MessageLayer.h"

static_assert(sizeof(LWindowHandle) == sizeof(lfc::detail::WindowId), "handles are the layer's window ids");
static_assert(kLMessageQuit == static_cast<int>(lfc::detail::kMessageQuit), "one quit message");

void ProcessMessages(int filter) {
    lfc::detail::DispatchMessages(filter == kLMessageQuit ? lfc::detail::QuitHandling::kDiscard
                                                          : lfc::detail::QuitHandling::kStop);
}

int RunMessageLoop() {
    return lfc::detail::RunMessageLoop();
}

void PostQuitMessage(int exitCode) {
    lfc::detail::PostQuitMessage(exitCode);
}

bool WaitMessage(int limitMs) {
    return lfc::detail::WaitForMessage(limitMs);
}
