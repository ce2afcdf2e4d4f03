// What a program run by the system's service manager needs from the system: running the manager's
// command-line tool, telling the manager about the service's state, the system log, and a watch for
// the stop signals (interrupt and terminate).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lfc::detail {

// Runs program (looked up on PATH when it has no "/") with the arguments, without a shell, and waits
// for it. 0 with its exit status in exitStatus (-1 when it did not exit normally), else the errno value
// of the failed start.
int RunProgramAndWait(const std::string& program, const std::vector<std::string>& args, int& exitStatus);

// Sends state (lines "NAME=VALUE") as one datagram to the manager's notification socket, named by the
// environment variable NOTIFY_SOCKET (a path, or "@name" in the abstract namespace). 0 when sent or
// when the variable is not set, else an errno value.
int NotifyServiceManager(const std::string& state);

// Writes one record to the system log under ident; level 0 information, 1 warning, 2 error.
void WriteSystemLog(int level, const std::string& ident, const std::string& text);

// While an object lives, SIGINT and SIGTERM no longer end the process: each calls onSignal with the
// signal's number on a thread of the watcher's own (never inside the signal handler). The former
// handlers come back when it goes. One watcher at a time; Start gives an errno value on failure.
class StopSignalWatcher {
public:
    StopSignalWatcher() = default;
    ~StopSignalWatcher();
    StopSignalWatcher(const StopSignalWatcher&) = delete;
    StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

    int Start(std::function<void(int)> onSignal);
    void Stop();

private:
    struct State;
    State* m_state = nullptr;
};

// The signal numbers, for callers that tell them apart.
extern const int kSignalInterrupt;
extern const int kSignalTerminate;

} // namespace lfc::detail
