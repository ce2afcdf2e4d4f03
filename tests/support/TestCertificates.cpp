/*
 * Builds one set of test certificates per process with the openssl command line, and runs commands
 * as child processes whose output is collected. Get keeps one TestCertificates in a function-local
 * static. Its constructor calls Make, which writes an openssl configuration and a password file
 * into a temporary directory, then runs the openssl steps in order. Make stops at the first
 * failing step and keeps that step's output in m_error. RunProgram runs each step through
 * CommandProcess, which gives the child a socket as standard input and one pipe for both standard
 * output and standard error, and gathers that output while it waits.
 */
#include "support/TestCertificates.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lfc::test {

namespace {

// The extensions of the certificates made here; the request settings keep openssl from reading the
// system's configuration.
constexpr const char* kOpenSslConfig = R"(
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
[client_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = clientAuth
)";

// The pointers point into the strings of argv, so argv must outlive the returned vector.
// const_cast is needed because the spawn call takes char*, and the trailing nullptr ends the list.
std::vector<char*> ArgvOf(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    return args;
}

// Spawns argv with stdin and stdout/stderr on the given descriptors.
pid_t Spawn(const std::vector<std::string>& argv, int input, int output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    // SIGPIPE is set back to its default action in the child, so a child whose reader went away
    // ends with SIGPIPE even when the test process ignores that signal.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args = ArgvOf(argv);
    pid_t pid = -1;
    // posix_spawnp searches PATH for args[0], so "openssl" need not be a full path. A pid of -1
    // marks a failed spawn.
    if (posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Only a normal exit gives its exit code. A child ended by a signal gives -1.
int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Input is closed first, so a child that reads standard input sees its end at once. The wait lasts
// at most 60 seconds, and output receives whatever came until then. The result is the exit code,
// or -1 on a failed start, a timeout or a signal.
int RunProgram(const std::vector<std::string>& argv, std::string* output) {
    CommandProcess child(argv);
    if (!child.Started()) {
        return -1;
    }
    child.CloseInput();
    const int code = child.Wait(60000);
    if (output != nullptr) {
        *output = child.Output();
    }
    return code;
}

const TestCertificates& TestCertificates::Get() {
    // The static is built once, on the first call. A failed build is kept in m_error and is not
    // retried by later calls.
    static const TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates() {
    // The generic text is used only when Make returned false without setting m_error.
    if (!Make() && m_error.empty()) {
        m_error = "could not make the test certificates";
    }
}

TestCertificates::~TestCertificates() = default;

bool TestCertificates::Make() {
    password = "lfc test password 7";
    try {
        // TempDir and Put throw on failure, and the exception text becomes m_error.
        m_dir = std::make_unique<TempDir>("lfc-tls");
        m_dir->Put("openssl.cnf", kOpenSslConfig);
        m_dir->Put("password.txt", password + "\n");
    } catch (const std::exception& e) {
        m_error = e.what();
        return false;
    }
    // The public paths are fixed file names in the directory. They are set before the steps run,
    // so after a failure some of them may name files that were never made.
    dir = m_dir->Path();
    const std::string config = m_dir->PathOf("openssl.cnf");
    const std::string passwordFile = m_dir->PathOf("password.txt");
    caCert = dir + "/ca.crt";
    const std::string caKey = dir + "/ca.key";
    serverKey = dir + "/server.key";
    serverCert = dir + "/server.crt";
    encryptedServerKey = dir + "/server-encrypted.key";
    selfSignedCert = dir + "/self-signed.crt";
    clientKey = dir + "/client.key";
    clientCert = dir + "/client.crt";
    otherKey = dir + "/other.key";

    // Each key made by newKey is a P-256 elliptic-curve key.
    auto newKey = [](const std::string& file) -> std::vector<std::string> {
        return {"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-out",    file};
    };
    auto request = [&](const std::string& key, const std::string& cn, const std::string& out) {
        return std::vector<std::string>{"openssl", "req",   "-config",   config, "-new", "-key",
                                        key,       "-subj", "/CN=" + cn, "-out", out};
    };
    // issue signs a request with the CA key, using the given serial, a validity of two days and
    // the extensions of the named section of config.
    auto issue = [&](const std::string& csr, const std::string& serial, const std::string& ext,
                     const std::string& out) {
        return std::vector<std::string>{"openssl",     "x509",  "-req",   "-in",      csr,
                                        "-CA",         caCert,  "-CAkey", caKey,      "-set_serial",
                                        serial,        "-days", "2",      "-extfile", config,
                                        "-extensions", ext,     "-out",   out};
    };
    // The order matters: the CA key and CA certificate come before anything issue signs, and each
    // request needs its key first. The CA certificate comes from req -x509 with ca_ext. The
    // self-signed certificate reuses serverKey with server_ext. The encrypted key is serverKey
    // under AES-256, with the password read from password.txt. otherKey gets no certificate.
    const std::vector<std::vector<std::string>> steps = {
        newKey(caKey),
        {"openssl", "req", "-config", config, "-new", "-x509", "-key", caKey, "-subj", "/CN=lfc test CA",
         "-days", "2", "-extensions", "ca_ext", "-out", caCert},
        newKey(serverKey),
        request(serverKey, "localhost", dir + "/server.csr"),
        issue(dir + "/server.csr", "2", "server_ext", serverCert),
        {"openssl", "req", "-config", config, "-new", "-x509", "-key", serverKey, "-subj", "/CN=localhost",
         "-days", "2", "-extensions", "server_ext", "-out", selfSignedCert},
        {"openssl", "pkey", "-in", serverKey, "-aes256", "-passout", "file:" + passwordFile, "-out",
         encryptedServerKey},
        newKey(clientKey),
        request(clientKey, "lfc test client", dir + "/client.csr"),
        issue(dir + "/client.csr", "3", "client_ext", clientCert),
        newKey(otherKey),
    };
    for (const auto& step : steps) {
        std::string output;
        if (RunProgram(step, &output) != 0) {
            // step[1] is the openssl subcommand, such as genpkey or x509. output holds what the
            // step wrote on standard output and standard error.
            m_error = "openssl " + step[1] + " failed: " + output;
            return false;
        }
    }
    return true;
}

CommandProcess::CommandProcess(const std::vector<std::string>& argv) {
    int input[2];
    int output[2];
    // Standard input is one end of a Unix stream socket pair, so CloseInput can end the writing
    // direction with shutdown while m_input stays open until the destructor.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
        return;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }
    // The parent closes the child's ends right after the spawn, so the pipe reports end of output
    // once the child and its descendants have closed it. On a failed spawn m_pid is -1, but both
    // parent descriptors are still kept.
    m_pid = Spawn(argv, input[1], output[1]);
    close(input[1]);
    close(output[1]);
    m_input = input[0];
    m_outputFd = output[0];
}

CommandProcess::~CommandProcess() {
    // A child that Wait has not reaped is killed and then reaped. waitpid is retried when a signal
    // interrupts it.
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, SIGKILL);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_input >= 0) {
        close(m_input);
    }
    if (m_outputFd >= 0) {
        close(m_outputFd);
    }
}

// Waits up to limitMs for output, then appends one read of up to 4096 bytes to m_output. End of
// output or a read error closes m_outputFd, and every later call returns false at once.
bool CommandProcess::ReadSome(int limitMs) {
    if (m_outputFd < 0) {
        return false;
    }
    pollfd entry{m_outputFd, POLLIN, 0};
    int n;
    while ((n = poll(&entry, 1, limitMs)) < 0 && errno == EINTR) {
    }
    if (n <= 0) {
        return false;
    }
    char buffer[4096];
    ssize_t got;
    while ((got = read(m_outputFd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    if (got <= 0) {
        close(m_outputFd);
        m_outputFd = -1;
        return false;
    }
    m_output.append(buffer, static_cast<std::size_t>(got));
    return true;
}

// m_matched marks the end of the last line returned, so each line is matched only once. A match
// counts only when its line is complete. With m_output "a\nready\n" and text "ready", at is 2, eol
// is 7 and begin is 1, so line becomes "ready" and m_matched becomes 8.
bool CommandProcess::WaitForLine(const std::string& text, int limitMs, std::string* line) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const std::size_t at = m_output.find(text, m_matched);
        if (at != std::string::npos) {
            const std::size_t eol = m_output.find('\n', at);
            if (eol != std::string::npos) {
                const std::size_t begin = m_output.rfind('\n', at);
                const std::size_t start =
                    begin == std::string::npos || begin < m_matched ? m_matched : begin + 1;
                if (line != nullptr) {
                    *line = m_output.substr(start, eol - start);
                    // A trailing carriage return is dropped, so CRLF output gives the same line as
                    // LF output.
                    if (!line->empty() && line->back() == '\r') {
                        line->pop_back();
                    }
                }
                m_matched = eol + 1;
                return true;
            }
        }
        // ceil rounds the remaining time up, so with 0.3 ms left the poll still gets 1 ms instead
        // of the loop ending early.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) {
            return false;
        }
    }
}

bool CommandProcess::Write(const std::string& data) {
    std::size_t done = 0;
    while (m_input >= 0 && done < data.size()) {
        // MSG_NOSIGNAL makes a send to a closed reader fail with EPIPE instead of raising SIGPIPE
        // in the test process. Partial sends are continued until every byte is sent.
        const ssize_t n = send(m_input, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return done == data.size();
}

void CommandProcess::CloseInput() {
    if (m_input >= 0) {
        // SHUT_WR gives the child end of input but keeps the descriptor, which the destructor
        // closes.
        shutdown(m_input, SHUT_WR);
    }
}

int CommandProcess::Wait(int limitMs) {
    if (m_pid <= 0) {
        return -1;
    }
    // A later Wait returns the stored code without waiting again.
    if (m_reaped) {
        return m_status;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // Reading the output to its end keeps the child from blocking on a full pipe; the end of output
    // comes when the child (and any process that inherited the pipe) has exited.
    while (m_outputFd >= 0) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // On timeout the child stays unreaped, so the destructor kills it.
            return -1;
        }
        ReadSome(static_cast<int>(left.count()));
    }
    int status = 0;
    pid_t r;
    // waitpid blocks only after the output has ended. The exit code, or -1 for a signal or a
    // failed waitpid, is stored so that later calls repeat it.
    while ((r = waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    m_status = r == m_pid ? ExitCode(status) : -1;
    return m_status;
}

} // namespace lfc::test
