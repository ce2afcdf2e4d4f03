/*
 * Wraps POSIX process and service facilities: spawning a program looked up on PATH and waiting for
 * it, sending a state datagram to the socket named by NOTIFY_SOCKET, writing daemon syslog
 * entries, and watching for SIGINT and SIGTERM. The watcher uses a self-pipe. The handler only
 * writes the signal number as one byte to a global pipe, and a reader thread started by Start
 * turns each byte into a callback call. Stop restores the earlier handlers, writes a zero byte to
 * end the reader, joins it and closes the pipe; the destructor calls Stop.
 */
#include "platform/ServiceHost.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

extern char** environ;

namespace lfc::detail {

const int kSignalInterrupt = SIGINT;
const int kSignalTerminate = SIGTERM;

// Returns 0 or an error number from spawning or waiting. exitStatus stays -1 unless the child
// exited normally, so a child killed by a signal gives a result of 0 and an exitStatus of -1.
int RunProgramAndWait(const std::string& program, const std::vector<std::string>& args, int& exitStatus) {
    exitStatus = -1;
    std::vector<std::string> all;
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of all, so all must outlive the spawn call; program is repeated
    // as argv[0].
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) {
        return rc;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return 0;
}

// Returns 0 without sending when NOTIFY_SOCKET is unset or empty. A name starting with '@' is an
// abstract socket whose first byte becomes NUL, and the address length counts only the name's
// bytes, with no terminator.
int NotifyServiceManager(const std::string& state) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || name[0] == '\0') {
        return 0;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(name);
    if (length >= sizeof(address.sun_path) || (name[0] != '/' && name[0] != '@')) {
        return EINVAL;
    }
    std::memcpy(address.sun_path, name, length);
    if (name[0] == '@') {
        address.sun_path[0] = '\0';
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return errno;
    }
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    int rc = 0;
    if (sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), size) <
        0) {
        rc = errno;
    }
    close(fd);
    return rc;
}

void WriteSystemLog(int level, const std::string& ident, const std::string& text) {
    // Level 2 maps to LOG_ERR, 1 to LOG_WARNING and any other value to LOG_INFO.
    const int priority = level == 2 ? LOG_ERR : level == 1 ? LOG_WARNING : LOG_INFO;
    syslog(LOG_DAEMON | priority, "%s: %s", ident.c_str(), text.c_str());
}

namespace {

int g_signalPipe[2] = {-1, -1};

// Runs in signal context, so it only calls write and restores errno for the interrupted code.
void OnStopSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(g_signalPipe[1], &number, 1);
    errno = saved;
}

} // namespace

struct StopSignalWatcher::State {
    struct sigaction oldInterrupt {};
    struct sigaction oldTerminate {};
    std::thread reader;
};

int StopSignalWatcher::Start(std::function<void(int)> onSignal) {
    // Only one watcher may run per process because the pipe is global; a second Start returns
    // EBUSY.
    if (m_state != nullptr || g_signalPipe[0] >= 0) {
        return EBUSY;
    }
    if (pipe2(g_signalPipe, O_CLOEXEC) != 0) {
        return errno;
    }
    m_state = new State;
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &m_state->oldInterrupt);
    sigaction(SIGTERM, &action, &m_state->oldTerminate);
    const int readEnd = g_signalPipe[0];
    m_state->reader = std::thread([readEnd, onSignal = std::move(onSignal)] {
        unsigned char number = 0;
        for (;;) {
            const ssize_t got = read(readEnd, &number, 1);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got != 1 || number == 0) {
                return; // Stop writes 0
            }
            onSignal(number);
        }
    });
    return 0;
}

void StopSignalWatcher::Stop() {
    if (m_state == nullptr) {
        return;
    }
    sigaction(SIGINT, &m_state->oldInterrupt, nullptr);
    sigaction(SIGTERM, &m_state->oldTerminate, nullptr);
    const unsigned char end = 0;
    [[maybe_unused]] const ssize_t written = write(g_signalPipe[1], &end, 1);
    m_state->reader.join();
    close(g_signalPipe[0]);
    close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
    delete m_state;
    m_state = nullptr;
}

StopSignalWatcher::~StopSignalWatcher() {
    Stop();
}

} // namespace lfc::detail
