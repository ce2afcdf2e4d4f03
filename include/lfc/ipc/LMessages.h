// Window messages of the calling thread. Windows (message endpoints such as the receiver of
// LProcCommunIncept) belong to the thread that created them, and their messages are handled only
// while that thread dispatches them: through ProcessMessages, RunMessageLoop, or the library's own
// loops. A thread that owns a window and never dispatches holds its senders up.
#pragma once

#include "lfc/core/LExport.h"

#include <cstdint>

// A window's handle: a 32-bit value that processes of the same user can store in shared tables and
// use to reach the window. 0 means none.
using LWindowHandle = std::uint32_t;

// The quit message, as a filter for ProcessMessages.
constexpr int kLMessageQuit = 0x12;

// Removes and dispatches every message waiting for the calling thread, including those that arrive
// while it runs. A quit message is never dispatched: with filter kLMessageQuit it is removed and
// dropped; with any other filter it stays first in the queue and ProcessMessages returns.
LFC_API void ProcessMessages(int filter = kLMessageQuit);
// Dispatches the calling thread's messages until a quit message arrives; returns its exit code.
LFC_API int RunMessageLoop();
// Queues a quit message for the calling thread.
LFC_API void PostQuitMessage(int exitCode);
// Waits until a message is waiting for the calling thread, at most limitMs (negative: no limit); does
// not dispatch it. True when one is.
LFC_API bool WaitMessage(int limitMs);
