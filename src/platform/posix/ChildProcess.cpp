/*
 * Starts a program with posix_spawnp and later ends it or checks whether it has exited, all
 * without blocking. The child gets the parent's environment, where each extra "NAME=value"
 * replaces any entry of the same name, and it can receive one descriptor at a chosen number. Every
 * call returns 0 or an errno value. ReapChildProcess reports -1 as the status of a child that can
 * no longer be waited for, and ChildEndedBySignal knows that marker.
 */
#include "platform/ChildProcess.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lfc::detail {

namespace {

// True when the environ entry sets the same variable as assignment, whose name is the text before
// '='. For "PATH=/bin" the length is 4: "PATH=/usr/bin" matches, while "PATHX=1" fails because
// entry[4] is 'X'. A shorter entry stops strncmp at its terminator, so entry[length] is never read
// past its end.
bool SameName(const char* entry, const std::string& assignment) {
    const std::size_t equals = assignment.find('=');
    const std::size_t length = equals == std::string::npos ? assignment.size() : equals;
    return std::strncmp(entry, assignment.c_str(), length) == 0 && entry[length] == '=';
}

} // namespace

// On success pid is set and 0 returned; on failure pid is left untouched. A negative inheritFd
// passes no descriptor. The pointer arrays point into argv, extraEnvironment and environ, which
// only need to live until posix_spawnp returns.
int SpawnChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
                      int inheritFd, int inheritAs, int& pid) {
    if (argv.empty()) {
        return EINVAL;
    }
    std::vector<char*> arguments;
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    std::vector<char*> environment;
    // environ itself may be null, so it is checked before it is dereferenced.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        bool replaced = false;
        for (const std::string& extra : extraEnvironment) {
            replaced = replaced || SameName(*entry, extra);
        }
        if (!replaced) {
            environment.push_back(*entry);
        }
    }
    // Extras go after the filtered entries, so they take the place of the removed ones. Two extras
    // with the same name are both passed on.
    for (const std::string& extra : extraEnvironment) {
        environment.push_back(const_cast<char*>(extra.c_str()));
    }
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int source = inheritFd;
    int copy = -1;
    if (inheritFd >= 0) {
        if (inheritFd == inheritAs) {
            // dup2 onto itself would keep close-on-exec: hand over a copy instead.
            copy = fcntl(inheritFd, F_DUPFD_CLOEXEC, inheritAs + 1);
            if (copy < 0) {
                const int error = errno;
                posix_spawn_file_actions_destroy(&actions);
                return error;
            }
            source = copy;
        }
        posix_spawn_file_actions_adddup2(&actions, source, inheritAs);
    }
    // The child starts with no signal blocked and the ending signals at their default action.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    const int result =
        posix_spawnp(&child, arguments[0], &actions, &attributes, arguments.data(), environment.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's temporary copy is no longer needed once spawning has ended, whether it
    // succeeded or failed.
    if (copy >= 0) {
        close(copy);
    }
    if (result != 0) {
        return result;
    }
    pid = child;
    return 0;
}

// A pid of 0 or below is refused because kill would then signal a process group instead of one
// child.
int EndChildProcess(int pid, bool force) {
    if (pid <= 0) {
        return ESRCH;
    }
    return kill(pid, force ? SIGKILL : SIGTERM) == 0 ? 0 : errno;
}

// WNOHANG returns 0 at once while the child still runs, so the result is false. ECHILD means it
// was already reaped or is not our child; that counts as ended, with status -1.
bool ReapChildProcess(int pid, int& status) {
    int wait = 0;
    const pid_t result = waitpid(pid, &wait, WNOHANG);
    if (result == pid) {
        status = wait;
        return true;
    }
    if (result < 0 && errno == ECHILD) {
        status = -1;
        return true;
    }
    return false;
}

// -1 is the marker set by ReapChildProcess, not a wait status, so WIFSIGNALED is never applied to
// it.
bool ChildEndedBySignal(int status) {
    return status != -1 && WIFSIGNALED(status);
}

int SetDescriptorNonBlocking(std::intptr_t fd) {
    const int flags = fcntl(static_cast<int>(fd), F_GETFL);
    if (flags < 0 || fcntl(static_cast<int>(fd), F_SETFL, flags | O_NONBLOCK) != 0) {
        return errno;
    }
    return 0;
}

} // namespace lfc::detail
