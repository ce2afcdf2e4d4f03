// Child processes started from an argument vector (no shell), ended by signal, and reaped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lfc::detail {

// Starts argv[0] (looked up in PATH when it has no slash) with the arguments and this process's
// environment plus the NAME=VALUE entries of extraEnvironment (an entry replaces a variable of the
// same name). When inheritFd >= 0 the child finds that descriptor open as inheritAs; no other
// descriptor of this process marked close-on-exec reaches it. Returns 0 and the process identifier,
// or the errno value.
int SpawnChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
                      int inheritFd, int inheritAs, int& pid);
// Asks the process to end (force: ends it at once). 0 or the errno value.
int EndChildProcess(int pid, bool force);
// Reaps the child when it has ended, without waiting: true then (status: its wait status), also
// when it is no child of this process any more (status -1).
bool ReapChildProcess(int pid, int& status);
// Whether the wait status says the process ended through a signal.
bool ChildEndedBySignal(int status);

// Makes reads, writes and accepts on the descriptor return at once instead of waiting (for every
// process that shares it). 0 or the errno value.
int SetDescriptorNonBlocking(std::intptr_t fd);

} // namespace lfc::detail
