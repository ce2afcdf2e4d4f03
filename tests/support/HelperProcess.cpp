/*
 * Runs a helper program as a child with one pipe feeding its standard input and another carrying
 * its standard output back, and reads that output line by line. The constructor spawns the child
 * and keeps the parent's pipe ends in m_in and m_out. Fill appends whatever one read brings to
 * m_buffer, and ReadLine and LineWaiting take whole lines from that buffer. Wait and Kill reap the
 * child and set m_pid to -1, so the destructor closes the input first and then waits or kills only
 * a child that nobody has reaped yet.
 */
#include "support/HelperProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lfc::test {

HelperProcess::HelperProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& environment) {
    // The helper is looked up beside the running test executable, by following /proc/self/exe to
    // its directory.
    const std::filesystem::path path =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / program;
    int in[2];
    int out[2];
    // With no such file or no first pipe, the object stays unstarted: m_pid, m_in and m_out keep
    // -1, so Write and ReadLine return false and Wait returns -1.
    if (!std::filesystem::exists(path) || pipe2(in, O_CLOEXEC) != 0) {
        return;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    // argv[0] is the full path. argv and envp point into the buffers of argText and envText, so
    // those vectors must outlive posix_spawn.
    std::vector<std::string> argText{path.string()};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argText) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        envText.emplace_back(*e);
    }
    // The extra entries are appended after the inherited ones, so a name given here that is
    // already set appears twice in the child's environment.
    envText.insert(envText.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& e : envText) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 makes the child's ends its descriptors 0 and 1 and clears close-on-exec on those
    // copies. The pipe2 originals are O_CLOEXEC, so they vanish at exec and the child holds no
    // stray pipe ends.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    if (posix_spawn(&pid, argText[0].c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        m_pid = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, so end of output is seen once the child exits, and the
    // child sees end of input once CloseInput closes m_in.
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
}

HelperProcess::~HelperProcess() {
    CloseInput();
    // A child that has not ended ten seconds after its input was closed is killed and reaped.
    if (m_pid > 0 && Wait(std::chrono::seconds(10)) == -1) {
        Kill();
    }
    if (m_out >= 0) {
        close(m_out);
    }
}

// One poll, then at most one read of up to 4096 bytes. A read of 0 (end of output) or an error
// closes m_out for good, so every later Fill returns false at once.
bool HelperProcess::Fill(int timeoutMs) {
    if (m_out < 0) {
        return false;
    }
    pollfd p{m_out, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return false;
    }
    char chunk[4096];
    const ssize_t n = read(m_out, chunk, sizeof chunk);
    if (n <= 0) {
        close(m_out);
        m_out = -1;
        return false;
    }
    m_buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// The buffer is searched before any read, so buffered lines are still returned after the output
// ended. The time left is recomputed each round: with a 100 ms limit and a chunk without a line
// feed arriving at 70 ms, the next poll gets about 30 ms.
bool HelperProcess::ReadLine(std::string& line, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !Fill(static_cast<int>(left.count()))) {
            return false;
        }
    }
}

bool HelperProcess::LineWaiting() {
    // Fill(0) polls without blocking. It keeps reading while data is ready and gives false as soon
    // as nothing more is ready.
    while (m_buffer.find('\n') == std::string::npos) {
        if (!Fill(0)) {
            return false;
        }
    }
    return true;
}

bool HelperProcess::Write(const std::string& text) {
    // This is one write call. A partial write counts as failure, and so does a closed input.
    return m_in >= 0 && write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void HelperProcess::CloseInput() {
    if (m_in >= 0) {
        close(m_in);
        m_in = -1;
    }
}

void HelperProcess::Kill() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
}

int HelperProcess::Wait(std::chrono::milliseconds limit) {
    if (m_pid <= 0) {
        return -1;
    }
    // The end of the child is waited on through a descriptor that becomes readable when it ends.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    // If no pidfd can be had, the waitpid below blocks with no time limit.
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int ready;
        do {
            ready = poll(&p, 1, static_cast<int>(limit.count()));
        } while (ready < 0 && errno == EINTR);
        close(pidfd);
        // A poll timeout returns -1 and leaves m_pid set, so Kill or the destructor can still end
        // and reap the child.
        if (ready == 0) {
            return -1;
        }
    }
    int status = 0;
    // The result is the raw wait status, to be read with WIFEXITED and the like. m_pid goes to -1
    // so the child is not reaped twice.
    if (waitpid(m_pid, &status, 0) != m_pid) {
        return -1;
    }
    m_pid = -1;
    return status;
}

} // namespace lfc::test
