/*
 * Runs fapd as a pool of processes. The parent builds a shell command line that reruns the same
 * executable with the same arguments plus "--pool-child <name>", gives it to LNetTCPParentProc
 * along with the process count and lifetime, and waits for a stop signal. Each child serves the
 * given FileService through an LTCPFAPServerProc under the pool name and also waits. sigwait only
 * receives blocked signals, so callers must block stopSignals in every thread beforehand.
 */
#include "ProcessMode.h"

#include "lfc/core/LLogger.h"
#include "lfc/core/Version.h"
#include "lfc/pool/LNetTCPServerProc.h"
#include "lfc/pool/LTCPFAPServerProc.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <unistd.h>

namespace lfc::fapd {

namespace {

// Wraps a word in single quotes for a POSIX shell; each embedded quote becomes '\'' (close,
// escaped quote, reopen). Example: it's becomes 'it'\''s'.
std::string Quote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// sigwait returns non-zero on error, so it is retried until a signal from the set arrives. signal
// holds its number.
void Wait(const sigset_t& stopSignals, int& signal) {
    while (sigwait(&stopSignals, &signal) != 0) {
    }
}

} // namespace

// Example: executable /opt/fapd, args {"-d"} and pool fapd-42 give '/opt/fapd' '-d' --pool-child
// 'fapd-42'.
std::string ChildCommandLine(const std::string& executable, const std::vector<std::string>& args,
                             const std::string& poolName) {
    std::string line = Quote(executable);
    for (const std::string& arg : args) {
        line += " " + Quote(arg);
    }
    return line + " --pool-child " + Quote(poolName);
}

int RunPoolParent(const std::vector<std::string>& args, const LSocket& endpoint, const FapdSettings& settings,
                  const std::string& dataPath, const sigset_t& stopSignals) {
    // TLS is refused before any child starts.
    if (endpoint.useTLS) {
        std::cerr << "fapd: TLS is not available in process mode\n";
        return 1;
    }
    // The parent's pid in the name keeps the pools of two parents apart.
    const std::string name = "fapd-" + std::to_string(::getpid());
    // /proc/self/exe gives the running binary's path, so children run the same file however the
    // parent was started.
    const std::string executable = std::filesystem::read_symlink("/proc/self/exe").string();
    std::unique_ptr<LNetTCPParentProc> pool;
    try {
        pool = std::make_unique<LNetTCPParentProc>(name, ChildCommandLine(executable, args, name),
                                                   settings.iniProcCount, settings.procExistTime, endpoint);
    } catch (const std::exception& e) {
        std::cerr << "fapd: " << e.what() << "\n";
        return 1;
    }
    if (!pool->Start()) {
        std::cerr << "fapd: no child process can listen on " << settings.address << ":" << settings.port
                  << "\n";
        return 1;
    }
    const LSocket bound = pool->Endpoint();
    const std::string where = std::string(bound.address) + ":" + std::to_string(bound.port);
    LogEvent(
        kLogInformation, L"fapd",
        WideString(AnsiString("listening on " + where + ", data directory " + dataPath + ", process mode")));
    std::printf("fapd %s listening on %s, data directory %s, process mode with %d children (pid %ld)\n",
                lfc::Version(), where.c_str(), dataPath.c_str(), settings.iniProcCount,
                static_cast<long>(::getpid()));
    std::fflush(stdout);

    int signal = 0;
    // Blocks the parent until SIGINT or another signal in stopSignals arrives; only SIGINT gets
    // its own name in the message.
    Wait(stopSignals, signal);
    std::printf("fapd: %s, stopping\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
    std::fflush(stdout);
    pool->Stop();
    pool.reset(); // ends every child
    LogEvent(kLogInformation, L"fapd", L"stopped");
    std::printf("fapd: stopped\n");
    std::fflush(stdout);
    return 0;
}

int RunPoolChild(const std::string& poolName, LSocket& endpoint, LFAPNotifyEvent& service,
                 const FapdSettings& settings, const sigset_t& stopSignals) {
    if (endpoint.address.empty()) {
        endpoint.address = "0.0.0.0"; // the inherited socket listens where the parent opened it
    }
    std::unique_ptr<LTCPFAPServerProc> server;
    try {
        server = std::make_unique<LTCPFAPServerProc>(poolName, endpoint, &service, 0);
    } catch (const std::exception& e) {
        std::cerr << "fapd (pool child " << ::getpid() << "): " << e.what() << "\n";
        return 1;
    }
    // Each child's server gets the configured request limit.
    server->SetRequestLimit(settings.requestLimit);
    int signal = 0;
    Wait(stopSignals, signal);
    // The server is destroyed before returning, while the caller's service, which it points at, is
    // still alive.
    server.reset();
    return 0;
}

} // namespace lfc::fapd
