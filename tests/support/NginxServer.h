// A private nginx for HTTP tests: its configuration, files and logs live in a temporary directory and
// it listens on a free port of 127.0.0.1 until the object goes.
#pragma once

#include "support/RequiredServers.h"
#include "support/TempDir.h"

#include <string>

#include <sys/types.h>

namespace lfc::test {

// Served locations: "/" reads files from Root() and stores PUT bodies there (missing directories are
// made); "/status/404", "/status/500", "/status/503" answer those statuses, "/status/204" answers
// 204 and "/status/302" a redirection to "/elsewhere".
class NginxServer {
public:
    // Starts nginx and waits until it accepts connections. When nginx is not installed, Running() is
    // false and SkipReason() says so; in CI (LFC_REQUIRE_SERVERS=1) that is a test failure instead,
    // which the caller reports through RequireOrSkip.
    NginxServer();
    // Stops nginx (SIGTERM, then SIGKILL) and removes the directory.
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool Running() const { return m_pid > 0 && m_port > 0; }
    int Port() const { return m_port; }
    // The directory served at "/".
    std::string Root() const { return m_dir.PathOf("www"); }
    // Why nginx does not run ("" when it does).
    const std::string& Problem() const { return m_problem; }

private:
    TempDir m_dir{"lfc-nginx"};
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_problem;
};

} // namespace lfc::test

// In a test body or SetUp: fails the test when nginx is missing and servers are required, skips it
// with one line otherwise.
#define LFC_REQUIRE_NGINX(server)                                                                            \
    do {                                                                                                     \
        if (!(server).Running()) {                                                                           \
            if (::lfc::test::ServersRequired()) {                                                            \
                FAIL() << "nginx is required here: " << (server).Problem();                                  \
            }                                                                                                \
            GTEST_SKIP() << "nginx not available: " << (server).Problem();                                   \
        }                                                                                                    \
    } while (false)
