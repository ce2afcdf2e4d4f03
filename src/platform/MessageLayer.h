// The message layer: windows (message endpoints) owned by the thread that created them, one message
// queue per thread, posted (asynchronous) and sent (synchronous) messages, timers on windows, and the
// calls that dispatch a thread's messages.
//
// A window is known by a 32-bit handle that any process of the same user can use: a handle kept in
// shared memory reaches its window from another process. Messages arriving from processes of other
// users are dropped. A window's procedure runs only on its owner thread, while that thread dispatches
// (DispatchMessages, RunMessageLoop) or sends to its own window. Messages from one sending thread to
// one window arrive in the order they were posted or sent.
//
// When the owner thread ends, its windows are destroyed. Posting or sending to a destroyed window, or
// to a handle that never named one, fails with ESRCH. Every function may be called from any thread;
// errors are errno values (0 for success).
#pragma once

#include <cstdint>
#include <functional>

namespace lfc::detail {

using WindowId = std::uint32_t;
constexpr WindowId kNoWindow = 0;

// Message numbers with a meaning of their own; numbers from kMessageUser on are the caller's.
constexpr std::uint32_t kMessageQuit = 0x12;   // ends RunMessageLoop; never reaches a window
constexpr std::uint32_t kMessageTimer = 0x113; // wParam: the timer's identifier
constexpr std::uint32_t kMessageUser = 0x400;

struct WindowMessage {
    WindowId window = kNoWindow;
    std::uint32_t message = 0;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
    std::uint32_t senderProcess = 0; // the sending process, as the system vouches for it
};

// Runs on the owner thread; its result is what a sender receives. It may post, send, create and
// destroy windows (its own included) and dispatch nested messages.
using WindowProcedure = std::function<std::int64_t(const WindowMessage& message)>;

// Time a post may wait for room in another process's queue, by default.
constexpr int kDefaultPostLimitMs = 10000;

// Creates a window owned by the calling thread.
int CreateMessageWindow(WindowProcedure procedure, WindowId& window);
// Destroys a window of this process: no message is dispatched to it afterwards, and senders waiting
// for it fail. From another thread than the owner, waits until a procedure call in progress has
// returned. ESRCH when the window is not one of this process's.
int DestroyMessageWindow(WindowId window);
// Whether a window of this handle exists in any process of this user.
bool MessageWindowExists(WindowId window);

// Queues the message for the window's owner thread. A window of another process whose queue is full
// is waited for at most limitMs (ETIMEDOUT then).
int PostWindowMessage(WindowId window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                      int limitMs = kDefaultPostLimitMs);
// Delivers the message and returns once the window's procedure has returned, with its result; on the
// owner thread the procedure is called at once. ETIMEDOUT when it has not returned within limitMs
// (negative: no limit), ESRCH when the window is gone (also when it goes while the sender waits).
// The sender dispatches nothing while it waits.
int SendWindowMessage(WindowId window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                      int limitMs, std::int64_t* result = nullptr);

// Timers of a window of this process: every intervalMs the owner thread finds a kMessageTimer message
// for the window (at most one waiting per timer). Setting an existing identifier restarts it.
int SetWindowTimer(WindowId window, std::uint32_t id, std::uint32_t intervalMs);
int KillWindowTimer(WindowId window, std::uint32_t id);

// Queues a quit message with the code on the calling thread's queue.
void PostQuitMessage(int code);

// What DispatchMessages does with a quit message it meets.
enum class QuitHandling {
    kDiscard, // removes it and goes on
    kStop,    // leaves it first in the queue and returns
};
// Dispatches every message waiting for the calling thread (those that arrive meanwhile included).
// True when it stopped at a quit message.
bool DispatchMessages(QuitHandling quit);
// Dispatches the calling thread's messages until a quit message arrives; returns its code.
int RunMessageLoop();
// Waits until a message is waiting for the calling thread, at most limitMs (negative: no limit).
// True when one is.
bool WaitForMessage(int limitMs);

} // namespace lfc::detail
