/*
 * Runs a private nginx in the foreground as a child of the test. The constructor finds the
 * program, writes a configuration into a temporary directory, spawns nginx and polls its port
 * until a connection succeeds or the child exits. It retries with a new port, up to five attempts.
 * m_pid and m_port are set only once a connection succeeds; otherwise m_problem holds a reason,
 * and the destructor signals only a child that was seen accepting.
 */
#include "support/NginxServer.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <fcntl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lfc::test {

namespace {

// Returns the first of the fixed install paths that this process may execute. It returns "" when
// there is none, which the constructor reports as a missing program.
std::string FindNginx() {
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
        if (access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// A port of 127.0.0.1 that was free a moment ago.
int FreePort() {
    // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The socket
    // is closed again, so another process can take the port before nginx binds it. Returns 0 when
    // any step fails.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

// daemon off and master_process off keep nginx as the single spawned process, so its pid is the
// one to wait on and signal. Every path it writes (pid, logs, temporary bodies) lives under dir.
// client_max_body_size 0 removes the size limit on PUT bodies.
std::string Config(const std::string& dir, int port) {
    return "daemon off;\n"
           "master_process off;\n"
           "worker_processes 1;\n"
           "pid " +
           dir +
           "/nginx.pid;\n"
           "error_log " +
           dir +
           "/error.log warn;\n"
           "events { worker_connections 64; }\n"
           "http {\n"
           "  access_log off;\n"
           "  client_body_temp_path " +
           dir +
           "/body;\n"
           "  proxy_temp_path " +
           dir +
           "/proxy;\n"
           "  fastcgi_temp_path " +
           dir +
           "/fastcgi;\n"
           "  uwsgi_temp_path " +
           dir +
           "/uwsgi;\n"
           "  scgi_temp_path " +
           dir +
           "/scgi;\n"
           "  client_max_body_size 0;\n"
           "  sendfile on;\n"
           "  server {\n"
           "    listen 127.0.0.1:" +
           std::to_string(port) +
           ";\n"
           "    root " +
           dir +
           "/www;\n"
           "    location / { dav_methods PUT; create_full_put_path on; dav_access user:rw; }\n"
           "    location = /status/404 { return 404; }\n"
           "    location = /status/500 { return 500; }\n"
           "    location = /status/503 { return 503; }\n"
           "    location = /status/204 { return 204; }\n"
           "    location = /status/302 { return 302 /elsewhere; }\n"
           "  }\n"
           "}\n";
}

} // namespace

NginxServer::NginxServer() {
    const std::string nginx = FindNginx();
    if (nginx.empty()) {
        m_problem = "no nginx program (install the Debian package nginx)";
        return;
    }
    // www must exist before nginx starts, because the root directive points at it.
    std::filesystem::create_directories(m_dir.PathOf("www"));
    // A port taken by someone else between FreePort and nginx's bind makes nginx exit; try again.
    for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt) {
        const int port = FreePort();
        // Each attempt rewrites nginx.conf with that attempt's port.
        m_dir.Put("nginx.conf", Config(m_dir.Path(), port));
        const std::string conf = m_dir.PathOf("nginx.conf");
        const std::string errors = m_dir.PathOf("error.log");
        // -p sets the prefix to the temporary directory, and -e names the error log nginx uses
        // before it has read the configuration.
        std::vector<std::string> args = {nginx, "-p", m_dir.Path(), "-e", errors, "-c", conf};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input and output go to /dev/null. Standard error is appended to the same
        // error.log, so the reason read back at the end includes both.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int rc = posix_spawn(&pid, nginx.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // A spawn failure ends the constructor at once, without another attempt.
        if (rc != 0) {
            m_problem = "nginx could not be started: " + std::string(std::strerror(rc));
            return;
        }
        // nginx binds before it serves; it either accepts or exits.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Each 10 ms round first tries a connection, then reaps the child without blocking. A
        // child that has already exited ends this attempt with pid at -1.
        while (std::chrono::steady_clock::now() < deadline) {
            if (Accepts(port)) {
                m_pid = pid;
                m_port = port;
                break;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A child that neither accepted nor exited within 30 seconds is killed and reaped before
        // the next attempt.
        if (m_pid <= 0 && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // After five failed attempts the reason is the content of error.log, or "" if nginx wrote
    // nothing there.
    if (m_pid <= 0) {
        m_problem = "nginx did not start: " + m_dir.Get("error.log");
    }
}

NginxServer::~NginxServer() {
    if (m_pid <= 0) {
        return;
    }
    // nginx ends its connections and exits on SIGTERM.
    kill(m_pid, SIGTERM);
    // The blocking waitpid reaps nginx, so it does not remain as a zombie.
    waitpid(m_pid, nullptr, 0);
}

} // namespace lfc::test
