// The process pool serving the file access protocol, side by side in one run:
//   NewConnections-fork/x300     300 times: connect (with the FAP handshake), one Execute, close; a
//                                pool of 4 pre-started children (process mode) against a classic
//                                server that forks one process per connection
//   NewConnections-thread/x300   the same, process mode against thread mode (LTCPFAPServer)
//   Execute-thread/x2000         2000 Execute round trips on one established connection, process
//                                mode against thread mode
// The program is also its own pool child (--pool-child NAME) and fork-per-connection server
// (--fork-server, which prints its port).
#include "Compare.h"

#include "lfc/core/LLogger.h"
#include "lfc/fap/LFAPClient.h"
#include "lfc/fap/LFAPServer.h"
#include "lfc/pool/LNetTCPServerProc.h"
#include "lfc/pool/LTCPFAPServerProc.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

// posix_spawn below passes environ on, so the spawned copies of this program see the same
// environment.
extern char** environ;

namespace {

constexpr int kNewConnections = 300;
constexpr int kRoundTrips = 2000;

// OnExecute echoes the parameters it receives back unchanged and reports success; the other
// arguments are ignored.
class Echo : public LFAPNotifyEvent {
public:
    bool OnExecute(const AnsiString&, std::uint32_t, int, LVector<LVariant>& in,
                   LVector<LVariant>& out) override {
        out = in;
        return true;
    }
};

// Each Execute gets a vector built here: an int 42 and a short string.
LVector<LVariant> Request() {
    LVector<LVariant> params;
    params.push_back(LVariant(42));
    params.push_back(LVariant(AnsiString("a small request")));
    return params;
}

LSocket Target(int port) {
    LSocket target;
    target.address = "127.0.0.1";
    target.port = port;
    return target;
}

// Reads the running executable's path from /proc, so the pool children and the fork server are
// this same program.
std::string Self() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

int RunPoolChild(const char* name) {
    Echo echo;
    LSocket endpoint = Target(1);
    LTCPFAPServerProc server(name, endpoint, &echo, 0);
    // The server object must stay alive, so this never returns; the process ends only when it is
    // killed from outside.
    for (;;) {
        pause();
    }
}

// Accepts for ever; every connection is served by a process forked for it.
int RunForkServer() {
    signal(SIGCHLD, SIG_IGN); // children are reaped by the system
    LSocketHandle listener(LNetTCPServer::kQueueCapacity);
    LSocket endpoint = Target(0);
    listener.Open(endpoint);
    // The port goes out as one line and is flushed at once: ForkServer reads up to the newline
    // from a pipe, and without the flush the output could stay buffered and leave it waiting.
    std::printf("%d\n", listener.Binding()->port);
    std::fflush(stdout);
    Echo echo;
    for (;;) {
        LSocketHandle* connection = listener.Accept();
        if (connection == nullptr) {
            continue;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            listener.Release();
            for (;;) {
                bool keep = false;
                {
                    LTCPFAPChannel channel(connection, kFAPVersionCurrent);
                    LFAPSrvProcessor processor(channel, &echo);
                    keep = processor.Execute();
                }
                if (!keep) {
                    break;
                }
            }
            connection->Close();
            // _exit skips the atexit handlers and static destructors the child copied from its
            // parent.
            _exit(0);
        }
        // The parent drops its copy of the connection at once; the forked child goes on serving
        // it.
        connection->Close();
        delete connection;
    }
}

// The fork-per-connection server as a process of its own.
class ForkServer {
public:
    ForkServer() {
        int out[2];
        if (pipe(out) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string self = Self();
        char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--fork-server"), nullptr};
        if (posix_spawn(&m_pid, self.c_str(), &actions, nullptr, argv, environ) != 0) {
            throw std::runtime_error("cannot start the fork server");
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its write end so that read gets end of file if the server exits before
        // printing. If no number arrives, atoi returns 0 and the port is 0.
        close(out[1]);
        char line[32] = {};
        std::size_t got = 0;
        while (got < sizeof line - 1 && read(out[0], line + got, 1) == 1 && line[got] != '\n') {
            ++got;
        }
        close(out[0]);
        m_port = std::atoi(line);
    }
    ~ForkServer() {
        kill(-m_pid, SIGKILL);
        kill(m_pid, SIGKILL);
        // Reaping the killed server keeps it from staying behind as a zombie.
        waitpid(m_pid, nullptr, 0);
    }
    int Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// Process mode: a pool of 4 children of this program.
class Pool {
public:
    Pool() {
        // The pid keeps the pool name apart from other runs. The command line quotes this
        // program's path and starts 4 children in --pool-child mode.
        const std::string name = "bench-pool-" + std::to_string(getpid());
        m_parent = std::make_unique<LNetTCPParentProc>(name, "'" + Self() + "' --pool-child " + name, 4, 0,
                                                       Target(0));
        if (!m_parent->Start()) {
            throw std::runtime_error("the pool did not start");
        }
        m_port = m_parent->Endpoint().port;
        // One connection is made and dropped before any case is timed.
        LTCPFAPClient warm(Target(m_port));
    }
    int Port() const { return m_port; }

private:
    std::unique_ptr<LNetTCPParentProc> m_parent;
    int m_port = 0;
};

class Threads {
public:
    // m_settings is assigned inside the initializer and m_echo already exists, because both are
    // declared before m_server and so are built first; reordering the members would hand m_server
    // unset objects.
    Threads() : m_server(m_settings = Target(0), &m_echo) {
        if (!m_server.Start()) {
            throw std::runtime_error("the FAP server did not start");
        }
    }
    int Port() const { return m_server.Endpoint().port; }

private:
    Echo m_echo;
    LSocket m_settings;
    LTCPFAPServer m_server;
};

void NewConnections(benchmark::State& state, int port) {
    const LSocket target = Target(port);
    for (auto _ : state) {
        for (int i = 0; i < kNewConnections; ++i) {
            // A new client is made and destroyed on each pass, so every pass pays for connecting,
            // the handshake and closing.
            LTCPFAPClient client(target);
            LVector<LVariant> params = Request();
            if (!client.Execute(1, params)) {
                // The first failed Execute ends the case with an error.
                state.SkipWithError("Execute failed");
                return;
            }
        }
    }
}

void RoundTrips(benchmark::State& state, int port) {
    // The connection is made before the timed loop, so only Execute round trips are timed.
    LTCPFAPClient client(Target(port));
    for (auto _ : state) {
        for (int i = 0; i < kRoundTrips; ++i) {
            LVector<LVariant> params = Request();
            if (!client.Execute(1, params)) {
                state.SkipWithError("Execute failed");
                return;
            }
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    SetLogDebugLevel(kDebugEssential);
    // The child modes are checked first, so a child never starts its own pool or servers.
    if (argc == 3 && std::strcmp(argv[1], "--pool-child") == 0) {
        return RunPoolChild(argv[2]);
    }
    if (argc == 2 && std::strcmp(argv[1], "--fork-server") == 0) {
        return RunForkServer();
    }
    // SIGPIPE is ignored, so writing to a connection whose peer has gone returns an error instead
    // of ending the process.
    signal(SIGPIPE, SIG_IGN);
    // The lambdas below hold these by reference; all three live until main returns after RunAll.
    Pool pool;
    ForkServer forks;
    Threads threads;
    using lfc::bench::RegisterPair;
    // The first lambda of each pair measures the pool and the second the side it is set against.
    RegisterPair(
        "NewConnections-fork/x" + std::to_string(kNewConnections),
        [&](benchmark::State& s) { NewConnections(s, pool.Port()); },
        [&](benchmark::State& s) { NewConnections(s, forks.Port()); });
    RegisterPair(
        "NewConnections-thread/x" + std::to_string(kNewConnections),
        [&](benchmark::State& s) { NewConnections(s, pool.Port()); },
        [&](benchmark::State& s) { NewConnections(s, threads.Port()); });
    RegisterPair(
        "Execute-thread/x" + std::to_string(kRoundTrips),
        [&](benchmark::State& s) { RoundTrips(s, pool.Port()); },
        [&](benchmark::State& s) { RoundTrips(s, threads.Port()); });
    return lfc::bench::RunAll(argc, argv);
}
