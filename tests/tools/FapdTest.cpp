// fapd as a real process on 127.0.0.1 (port 0, the chosen port read from its first line), driven
// through `lfc fap` as an operator would: files round trip byte for byte, listings, series, paths
// that try to leave the data directory, an upload that breaks off, a 2 GiB file streamed with the
// server's memory bounded, TLS, the one-way command in the log, stopping by signal, and the exit
// codes of both programs.
#include "support/TempDir.h"
#include "support/TestCertificates.h"

#include "lfc/fap/LFAPChannel.h"
#include "lfc/fap/LFAPClient.h"
#include "lfc/net/LSocketHandle.h"
#include "lfc/variant/LVariant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

// The current process environment, copied into each spawned program's environment by RunProgram.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using lfc::test::CommandProcess;
using lfc::test::ReadFile;
using lfc::test::WriteFile;

// Bounds waits for things that happen promptly when the programs work.
constexpr int kLimitMs = 60000;

// The directory of the running test executable, read through /proc/self/exe; fapd and lfc are
// expected beside it.
fs::path BinDir() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// The outcome of one finished program: its exit code and what it wrote on each stream.
struct RunResult {
    int status = -1; // exit code; -1 when killed or not started
    std::string out;
    std::string err;
};

// Runs a program with extra environment entries (NAME=VALUE) and standard input empty. Standard output
// goes to onOut when given, else into the result.
RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                     const std::function<void(const char*, std::size_t)>& onOut = nullptr,
                     int limitMs = kLimitMs) {
    RunResult result;
    std::vector<std::string> environment;
    // Inherited entries are kept unless env sets the same name; matching on "name=" as a prefix
    // means "PATH=..." in env replaces PATH but not PATHX.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::none_of(env.begin(), env.end(),
                         [&](const std::string& o) { return o.rfind(name + "=", 0) == 0; })) {
            environment.push_back(entry);
        }
    }
    environment.insert(environment.end(), env.begin(), env.end());
    // envp and argp point into environment and args, which must outlive posix_spawn; args is a
    // copy because posix_spawn takes non-const char*.
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args) {
        argp.push_back(a.data());
    }
    argp.push_back(nullptr);

    int out[2];
    int err[2];
    // O_CLOEXEC keeps the pipe ends out of the child except where dup2 places them on descriptors
    // 1 and 2, so once the child exits no write end remains and the reads below reach end of file.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    pid_t pid = -1;
    // argp[0] must be a path, as posix_spawn does not search PATH; this is why callers pass
    // /usr/bin/env or full binary paths.
    const int spawned = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
        return result;
    }
    // One deadline covers the whole run, so limitMs bounds all output together rather than each
    // poll.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::vector<char> buffer(1 << 16);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    bool expired = false;
    // Both pipes are drained together so the child cannot block on a full pipe while the test
    // waits on the other one.
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            expired = true;
            break;
        }
        // An interrupted poll loops and recomputes the time left; any other poll error stops
        // reading.
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are read too, so a closed pipe yields a read of 0 and is
            // retired; retired descriptors are marked -1 and skipped.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (got <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else if (i == 0 && onOut) {
                onOut(buffer.data(), static_cast<std::size_t>(got));
            } else {
                (i == 0 ? result.out : result.err).append(buffer.data(), static_cast<std::size_t>(got));
            }
        }
    }
    // On timeout the child is killed so the waitpid below returns; the result then has status -1.
    if (expired) {
        ::kill(pid, SIGKILL);
        ADD_FAILURE() << argv[0] << " did not finish in time";
    }
    for (pollfd& p : fds) {
        if (p.fd >= 0) {
            ::close(p.fd);
        }
    }
    int status = 0;
    // Retried on EINTR so a signal cannot leave the child unreaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal reports -1, the same as one that never started.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Deterministic content: the same size and seed give the same bytes on each run, so a failure
// repeats.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(rng());
    }
    return bytes;
}

// Every path under a directory with its size (-1 for directories), to show that nothing changed.
std::vector<std::pair<std::string, long long>> Tree(const fs::path& dir) {
    std::vector<std::pair<std::string, long long>> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // Directories get size -1, so a directory created or removed also changes the result.
        entries.emplace_back(e.path().string(),
                             e.is_regular_file() ? static_cast<long long>(e.file_size()) : -1);
    }
    // Sorted because recursive_directory_iterator has no fixed order; two snapshots can then be
    // compared with ==.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// A fapd process with its own application directory; the port and pid come from its first line.
class Fapd {
public:
    // Blocks until the server prints its listening line or kLimitMs passes; on failure the port
    // stays 0, which Started reports as false.
    Fapd(const fs::path& app, const std::vector<std::string>& options) : m_child(Command(app, options)) {
        std::string line;
        if (!m_child.WaitForLine("listening on", kLimitMs, &line)) {
            ADD_FAILURE() << "fapd did not start: " << m_child.Output();
            return;
        }
        // The port is the number right after the first colon following "listening on"; the pid
        // follows "(pid ", five characters skipped.
        const std::size_t colon = line.find(':', line.find("listening on"));
        m_port = std::atoi(line.c_str() + colon + 1);
        m_pid = static_cast<pid_t>(std::atol(line.c_str() + line.find("(pid ") + 5));
    }
    // Destruction stops the server, so no test leaves a fapd running.
    ~Fapd() { Stop(); }

    bool Started() const { return m_port > 0; }
    int Port() const { return m_port; }
    std::string Target() const { return "127.0.0.1:" + std::to_string(m_port); }
    pid_t Pid() const { return m_pid; }
    // Sends SIGTERM and returns the exit status.
    int Stop() {
        // A second Stop, or one after a failed start, sends nothing and returns the status saved
        // earlier, -1 if there is none.
        if (m_pid <= 0) {
            return m_status;
        }
        ::kill(m_pid, SIGTERM);
        // The pid is cleared before waiting so a later Stop, including the destructor's, sends no
        // second signal.
        m_pid = -1;
        m_status = m_child.Wait(kLimitMs);
        return m_status;
    }
    const std::string& Output() const { return m_child.Output(); }

private:
    // `env LFC_APP_DIR=app fapd options...`, so the server's application directory is set without
    // touching the test's own environment.
    static std::vector<std::string> Command(const fs::path& app, const std::vector<std::string>& options) {
        std::vector<std::string> argv = {"/usr/bin/env", "LFC_APP_DIR=" + app.string(),
                                         (BinDir() / "fapd").string()};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }

    CommandProcess m_child;
    int m_port = 0;
    pid_t m_pid = -1;
    int m_status = -1;
};

class FapdTest : public ::testing::Test {
protected:
    // Each test gets a fresh tree and a server on a system-chosen port serving data/; an ASSERT
    // failing in SetUp ends the test before its body runs.
    void SetUp() override {
        for (const char* dir : {"app", "data", "work", "outside"}) {
            fs::create_directories(m_root / dir);
        }
        m_server = std::make_unique<Fapd>(m_root / "app",
                                          std::vector<std::string>{"--port", "0", "--data-dir", Data()});
        ASSERT_TRUE(m_server->Started());
    }

    std::string Data() const { return (m_root / "data").string(); }
    fs::path Work() const { return m_root / "work"; }

    // lfc fap VERB [options] TARGET args...
    RunResult Lfc(const std::string& verb, const std::vector<std::string>& args,
                  const std::vector<std::string>& options = {}, const std::vector<std::string>& env = {}) {
        // Options go between the verb and the target, positional args after it; lfc gets its own
        // application directory, client, apart from the server's app.
        std::vector<std::string> argv = {(BinDir() / "lfc").string(), "fap", verb};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(m_server->Target());
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> environment = {"LFC_APP_DIR=" + (m_root / "client").string()};
        environment.insert(environment.end(), env.begin(), env.end());
        return RunProgram(argv, environment);
    }

    const lfc::test::TempDir m_root{"fapd-test"};
    // Declared after m_root, so it is destroyed first.
    std::unique_ptr<Fapd> m_server; // stops before the directory goes
};

TEST_F(FapdTest, FilesRoundTripAndCommandsManageTheTree) {
    // 3 << 20 is 3 MiB, 3145728 bytes, the size the stat check below looks for.
    const std::string big = RandomBytes(3 << 20, 1); // beyond the socket buffer: sent straight from the file
    WriteFile(Work() / "big.bin", big);
    WriteFile(Work() / "small.txt", "small\n");
    WriteFile(Work() / "empty", "");

    RunResult r = Lfc("put", {(Work() / "big.bin").string(), "a/b/big.bin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(m_root / "data" / "a" / "b" / "big.bin"), big);
    ASSERT_EQ(Lfc("put", {(Work() / "small.txt").string()}).status, 0); // named after the local file
    // An empty local file is refused: status 1 and an error that mentions "empty".
    r = Lfc("put", {(Work() / "empty").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("empty"), std::string::npos) << r.err;

    // Backslashes in the remote path work as separators, and --progress writes percentages to
    // standard error, ending at 100%.
    r = Lfc("get", {"a\\b\\big.bin", (Work() / "back.bin").string()}, {"--progress"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(Work() / "back.bin"), big);
    EXPECT_NE(r.err.find("100%"), std::string::npos) << r.err;
    // "-" as the destination writes the file to standard output.
    r = Lfc("get", {"small.txt", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "small\n");
    fs::create_directories(Work() / "into");
    ASSERT_EQ(Lfc("get", {"small.txt", (Work() / "into").string()}).status, 0); // into a directory
    EXPECT_EQ(ReadFile(Work() / "into" / "small.txt"), "small\n");
    WriteFile(m_root / "data" / "zero", ""); // an empty file comes back empty, not as missing
    r = Lfc("get", {"zero", (Work() / "zero").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(Work() / "zero"));

    // A snapshot of the work tree, compared after the failing get to show it left nothing behind.
    const auto workBefore = Tree(Work());
    r = Lfc("get", {"missing.bin", (Work() / "missing.bin").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no such file"), std::string::npos) << r.err;
    EXPECT_EQ(Tree(Work()), workBefore); // no partial or temporary file

    ASSERT_EQ(Lfc("exec", {"mkdir", "c/d"}).status, 0);
    r = Lfc("exec", {"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> listed;
    // Each list line is read as five fields: kind, size, date, time and name; the size is kept
    // only for files, so directory sizes do not matter to the check.
    for (std::string kind, size, date, time, name; lines >> kind >> size >> date >> time >> name;) {
        listed.push_back(kind + " " + (kind == "f" ? size + " " : "") + name);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"d a", "d c", "f 6 small.txt", "f 0 zero"})) << r.out;
    r = Lfc("exec", {"stat", "a/b/big.bin"});
    EXPECT_EQ(r.status, 0);
    // stat output starts with the kind letter, and the size 3145728 appears as its own field.
    EXPECT_EQ(r.out.substr(0, 2), "f ") << r.out;
    EXPECT_NE(r.out.find(" 3145728 "), std::string::npos) << r.out;

    EXPECT_EQ(Lfc("exec", {"delete", "a/b/big.bin"}).status, 0);
    EXPECT_FALSE(fs::exists(m_root / "data" / "a" / "b" / "big.bin"));
    EXPECT_EQ(Lfc("exec", {"delete", "a/b"}).status, 0); // an empty directory
    EXPECT_EQ(Lfc("exec", {"delete", "c"}).status, 1);   // not empty
    EXPECT_EQ(Lfc("exec", {"stat", "a/b/big.bin"}).status, 1);
    EXPECT_EQ(Lfc("exec", {"99", "int:1", "text"}).status, 1); // a command fapd does not know
}

TEST_F(FapdTest, SeriesDeliversEveryRegularFileOfADirectory) {
    const fs::path series = m_root / "data" / "series";
    fs::create_directories(series / "sub");
    const std::string a = RandomBytes(300000, 2);
    WriteFile(series / "a.bin", a);
    WriteFile(series / "b.txt", "hello");
    WriteFile(series / "empty.txt", "");
    // A symbolic link to a.bin and the subdirectory sub must both be skipped: only the three
    // regular files arrive.
    fs::create_symlink("a.bin", series / "link");

    RunResult r = Lfc("series", {"series", (Work() / "got").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Standard output names each delivered file with its size, one per line in name order, the
    // empty file included.
    EXPECT_EQ(r.out, "a.bin 300000\nb.txt 5\nempty.txt 0\n");
    EXPECT_EQ(ReadFile(Work() / "got" / "a.bin"), a);
    EXPECT_EQ(ReadFile(Work() / "got" / "b.txt"), "hello");
    EXPECT_TRUE(fs::is_regular_file(Work() / "got" / "empty.txt"));
    // Exactly three entries: neither the link nor sub was copied.
    EXPECT_EQ(std::distance(fs::directory_iterator(Work() / "got"), fs::directory_iterator()), 3);

    // An existing directory with no regular files succeeds with no output, while a missing one
    // fails with status 1.
    r = Lfc("series", {"series/sub", (Work() / "none").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    r = Lfc("series", {"missing", (Work() / "none").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
}

TEST_F(FapdTest, PathsOutsideTheDataDirectoryAreRefused) {
    WriteFile(m_root / "outside" / "x.txt", "outside");
    WriteFile(m_root / "secret.txt", "secret");
    // One directory link and one file link lead out of the data directory, so links must be
    // refused as well as "..".
    fs::create_directory_symlink("../outside", m_root / "data" / "out");
    fs::create_symlink("../secret.txt", m_root / "data" / "secret");
    WriteFile(Work() / "evil.txt", "evil");
    const std::string evil = (Work() / "evil.txt").string();
    const auto outsideBefore = Tree(m_root / "outside");

    // Each attempt leaves the data directory by "..", a backslash "..", an absolute path, a
    // drive-letter path or a link; all must fail with status 1.
    const std::vector<std::pair<std::string, std::vector<std::string>>> attempts = {
        {"get", {"../secret.txt", "-"}},
        {"get", {"..\\secret.txt", "-"}},
        {"get", {"/etc/hostname", "-"}},
        {"get", {"a/../../secret.txt", "-"}},
        {"get", {"secret", "-"}},
        {"get", {"out/x.txt", "-"}},
        {"put", {evil, "../evil.txt"}},
        {"put", {evil, "out/evil.txt"}},
        {"put", {evil, "/tmp/evil.txt"}},
        {"put", {evil, "C:\\evil.txt"}},
        {"series", {"out", (Work() / "s").string()}},
        {"series", {"..", (Work() / "s").string()}},
        {"exec", {"list", ".."}},
        {"exec", {"list", "out"}},
        {"exec", {"mkdir", "out/made"}},
        {"exec", {"mkdir", "../made"}},
        {"exec", {"delete", "out/x.txt"}},
        {"exec", {"delete", "../secret.txt"}},
        {"exec", {"stat", "../secret.txt"}},
    };
    for (const auto& [verb, args] : attempts) {
        SCOPED_TRACE(verb + " " + args[0] + (args.size() > 1 ? " " + args[1] : ""));
        const RunResult r = Lfc(verb, args);
        EXPECT_EQ(r.status, 1) << r.err;
        // Nothing from the files outside may appear on standard output.
        EXPECT_EQ(r.out.find("secret"), std::string::npos);
        EXPECT_EQ(r.out.find("outside"), std::string::npos);
    }
    // Nothing outside was changed, created or removed either.
    EXPECT_EQ(Tree(m_root / "outside"), outsideBefore);
    EXPECT_EQ(ReadFile(m_root / "secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(m_root / "evil.txt"));
    EXPECT_FALSE(fs::exists(m_root / "made"));
    EXPECT_FALSE(fs::exists("/tmp/evil.txt"));
}

// A client that announces 1 MiB, sends 1000 bytes and hangs up.
void BrokenUpload(int port, const wchar_t* path) {
    // The header and path go through the FAP channel; the size and data are then written raw on
    // the socket, so the upload can stop short.
    LSocket settings;
    settings.address = "127.0.0.1";
    settings.port = port;
    LSocketHandle socket(4321);
    socket.Connect(settings);
    {
        // The channel lives in its own scope, so it is gone before the raw writes below use the
        // socket directly.
        LTCPFAPChannel channel(&socket, kFAPVersionCurrent);
        channel.SendMessageHeader(FM_PUT_FILE, FMMC_NULL, 0);
        channel.SendParameterMessage(0, {LVariant(path)}, 0);
    }
    // The size is eight bytes, least significant first: 1 << 20 = 1048576 gives bytes 00 00 10 00
    // 00 00 00 00.
    const std::uint64_t announced = 1 << 20;
    std::array<unsigned char, 8> size{};
    for (int i = 0; i < 8; ++i) {
        size[i] = static_cast<unsigned char>(announced >> (8 * i));
    }
    socket.WriteBuffer(size.data(), size.size());
    // Only 1000 of the 1048576 announced bytes are sent before closing.
    const std::string part(1000, 'p');
    socket.WriteBuffer(part.data(), static_cast<unsigned>(part.size()));
    socket.Close();
}

TEST_F(FapdTest, AnUploadThatBreaksOffLeavesNoFile) {
    const fs::path up = m_root / "data" / "up";
    fs::create_directories(up);
    WriteFile(up / "kept.bin", "old content");
    // Nonblocking inotify on data/up reports created, deleted and moved-in names, which shows the
    // temporary file's whole life.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, up.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO), 0);

    BrokenUpload(m_server->Port(), L"up/kept.bin");

    // The server makes a temporary file and, when the connection ends early, removes it.
    std::string temporary;
    bool removed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
    // Loops until the ".fapd-" file seen created is also seen deleted, polling once a second for
    // up to kLimitMs.
    while (!removed && std::chrono::steady_clock::now() < deadline) {
        pollfd p{watch, POLLIN, 0};
        ::poll(&p, 1, 1000);
        alignas(inotify_event) char buffer[4096];
        const ssize_t got = ::read(watch, buffer, sizeof buffer);
        // Events vary in length, an inotify_event followed by len name bytes, so at advances by
        // both.
        for (ssize_t at = 0; got > 0 && at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            const std::string name = event->len > 0 ? event->name : "";
            if ((event->mask & IN_CREATE) != 0 && name.rfind(".fapd-", 0) == 0) {
                temporary = name;
            }
            if ((event->mask & IN_DELETE) != 0 && !temporary.empty() && name == temporary) {
                removed = true;
            }
            // A name moved into the directory would mean the partial upload replaced kept.bin.
            EXPECT_EQ(event->mask & IN_MOVED_TO, 0u) << "a broken upload replaced " << name;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    EXPECT_TRUE(removed) << "the temporary file " << temporary << " was not removed";
    // Only kept.bin remains, with its old content.
    EXPECT_EQ(std::distance(fs::directory_iterator(up), fs::directory_iterator()), 1);
    EXPECT_EQ(ReadFile(up / "kept.bin"), "old content");
    // The server still serves.
    EXPECT_EQ(Lfc("ping", {}).status, 0);
}

// Peak resident set size of a process in KiB, from the VmHWM line of /proc/PID/status; -1 when the
// line is not found.
long PeakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

TEST_F(FapdTest, A2GiBFileIsStreamedWithoutBeingHeldInMemory) {
    // 2ull << 30 = 2147483648 bytes.
    constexpr std::uint64_t kSize = 2ull << 30;
    const fs::path big = m_root / "data" / "big.bin";
    {
        // Sparse: zeros between a mark at each end, so that order and completeness show.
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate makes the file 2 GiB of holes, taking almost no disk; the marks at offset 0
        // and at kSize - 8 show the order and that the end arrived.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
        ASSERT_EQ(::pwrite(fd, "BEGIN", 5, 0), 5);
        ASSERT_EQ(::pwrite(fd, "THE-END!", 8, static_cast<off_t>(kSize - 8)), 8);
        ::close(fd);
    }
    std::uint64_t received = 0;
    std::string head;
    std::string tail;
    bool zeros = true;
    static const std::array<char, 1 << 16> kZeros{};
    // Checks each chunk as it arrives without keeping it: offsets 0 to 4 go to head, the last 8
    // bytes to tail, and everything between is compared with zeros.
    auto onOut = [&](const char* data, std::size_t n) {
        for (std::size_t i = 0; i < n;) {
            const std::uint64_t at = received + i;
            if (at < 5) {
                head.push_back(data[i++]);
            } else if (at >= kSize - 8) {
                tail.push_back(data[i++]);
            } else {
                // A run ends at the chunk's end, at the start of the tail, or after 64 KiB,
                // whichever comes first; e.g. a first chunk of 65536 bytes has 5 bytes for head,
                // then one run of 65531.
                const std::size_t run = std::min<std::uint64_t>({n - i, kSize - 8 - at, kZeros.size()});
                zeros = zeros && std::memcmp(data + i, kZeros.data(), run) == 0;
                i += run;
            }
        }
        received += n;
    };
    const RunResult r =
        RunProgram({(BinDir() / "lfc").string(), "fap", "get", m_server->Target(), "big.bin", "-"},
                   {"LFC_APP_DIR=" + (m_root / "client").string()}, onOut, 10 * kLimitMs);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(received, kSize);
    EXPECT_EQ(head, "BEGIN");
    EXPECT_EQ(tail, "THE-END!");
    EXPECT_TRUE(zeros);
    const long peak = PeakResidentKiB(m_server->Pid());
    ASSERT_GT(peak, 0);
    // 1 << 20 KiB is 1 GiB, half the file, so a server holding the whole file would exceed it.
    EXPECT_LT(peak, 1L << 20) << "fapd's peak resident memory was " << peak << " KiB";
    RecordProperty("fapd_peak_rss_kib", static_cast<int>(peak));
}

TEST_F(FapdTest, OneWayCommandsAreLoggedAndASignalStopsTheServer) {
    RunResult r = Lfc("send", {"77", "hello", "int:5"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string target = m_server->Target();
    // Stop sends SIGTERM; exit 0 and a "stopped" line are expected.
    EXPECT_EQ(m_server->Stop(), 0) << m_server->Output();
    EXPECT_NE(m_server->Output().find("stopped"), std::string::npos) << m_server->Output();

    std::string log;
    // Every file under app/Log is joined, so the check does not depend on log file names.
    for (const auto& entry : fs::directory_iterator(m_root / "app" / "Log")) {
        log += ReadFile(entry.path());
    }
    // Parameters appear as TYPE=value; pairs in the order they were sent.
    EXPECT_NE(log.find("command 77: STRING=hello;INTEGER=5;"), std::string::npos) << log;

    // Nothing listens any more.
    r = RunProgram({(BinDir() / "lfc").string(), "fap", "ping", "--timeout", "400", target},
                   {"LFC_APP_DIR=" + (m_root / "client").string()});
    // With nothing listening lfc gives up after its 400 ms timeout and exits 3 with "cannot
    // connect".
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("cannot connect"), std::string::npos) << r.err;
}

// By default one request's parameters may take 1 MiB: a client sending more loses its connection,
// and the server goes on serving.
TEST_F(FapdTest, ARequestOverTheLimitEndsItsConnection) {
    WriteFile(fs::path(Data()) / "small.txt", "small");
    LSocket target;
    target.address = "127.0.0.1";
    target.port = m_server->Port();
    LTCPFAPClient client(target);
    constexpr int kStat = 2; // fapd's command numbers are those of the README
    LVector<LVariant> params{LVariant(L"small.txt")};
    ASSERT_TRUE(client.Execute(kStat, params)) << "a small request is served";
    LVector<LVariant> large{LVariant(WideString(std::wstring(600000, L'a')))}; // 1.2 MB as UTF-16
    // The oversized request on the same client fails; a fresh lfc run right after must still be
    // served.
    EXPECT_FALSE(client.Execute(kStat, large));
    const RunResult r = Lfc("exec", {"stat", "small.txt"});
    EXPECT_EQ(r.status, 0) << r.err;

    EXPECT_EQ(m_server->Stop(), 0) << m_server->Output();
    std::string log;
    for (const auto& entry : fs::directory_iterator(m_root / "app" / "Log")) {
        log += ReadFile(entry.path());
    }
    // The refusal is logged with the limit, 1048576 bytes.
    EXPECT_NE(log.find("bytes refused (limit 1048576 bytes)"), std::string::npos) << log;
}

// All log files of an application directory joined, in directory iteration order.
std::string LogText(const fs::path& app) {
    std::string log;
    for (const auto& entry : fs::directory_iterator(app / "Log")) {
        log += ReadFile(entry.path());
    }
    return log;
}

// Fifty clients each put a request of 1 MiB of one-byte values (about 350,000 values, each far
// larger in memory than its 3 bytes on the wire). fapd's memory stays bounded, and it goes on serving.
TEST_F(FapdTest, ManyLargeRequestsAtOnceLeaveTheServerBoundedAndServing) {
    constexpr int kClients = 50;
    std::string payload;
    const std::u16string name = u"many/values.bin";
    // Appends the given number of low bytes of value, least significant first; it writes 1, 2 or 4
    // bytes as asked.
    const auto put16 = [&payload](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            payload.push_back(static_cast<char>(value >> (8 * i)));
        }
    };
    // The payload opens with the path parameter: a 2-byte type tag, a 4-byte length in characters,
    // then the UTF-16 characters.
    put16(lvtString, 2);
    put16(static_cast<std::uint32_t>(name.size()), 4);
    for (char16_t c : name) {
        put16(c, 2);
    }
    // Then 3-byte values (2-byte tag, 1-byte value) until one more would go past 1048576 bytes.
    while (payload.size() + 3 <= 1048576) {
        put16(lvtByte, 2);
        put16(1, 1);
    }
    std::string request = std::string("FAP\0\0", 5) + char(FM_PUT_FILE) + char(FMMC_NULL) + '\0' + '\5';
    std::string head(12, '\0');
    // The payload length goes into bytes 8 to 11 of the 12-byte block, least significant first.
    for (int i = 0; i < 4; ++i) {
        head[8 + i] = static_cast<char>(payload.size() >> (8 * i));
    }
    request += head + payload;
    // An 8-byte file size of 1; that byte is sent only in the second loop.
    request += std::string("\1\0\0\0\0\0\0\0", 8); // one byte of file data follows, later

    LSocket target;
    target.address = "127.0.0.1";
    target.port = m_server->Port();
    std::vector<std::unique_ptr<LSocketHandle>> clients;
    // All fifty requests are written before any completes, so the server holds them at the same
    // time; a failed write means the server already ended that connection.
    for (int i = 0; i < kClients; ++i) {
        auto client = std::make_unique<LSocketHandle>(4321);
        client->Connect(target);
        try {
            client->WriteBuffer(request.data(), static_cast<unsigned>(request.size()));
        } catch (const std::exception&) {
            // refused early: the server already ended this connection
        }
        clients.push_back(std::move(client));
    }
    int stored = 0;
    for (auto& client : clients) {
        try {
            // The promised byte completes the upload; a 9-byte answer whose byte 6 is
            // FMMC_RETURN_PARAM counts as stored.
            client->WriteBuffer("x", 1);
            std::array<unsigned char, 9> answer{};
            client->ReadBuffer(answer.data(), 9);
            stored += answer[6] == FMMC_RETURN_PARAM ? 1 : 0;
        } catch (const std::exception&) {
            // refused: the connection was ended
        }
        client->Close();
    }
    EXPECT_EQ(Lfc("ping", {}).status, 0) << "the server still serves";
    // The file exists only if at least one upload was stored.
    EXPECT_EQ(Lfc("exec", {"stat", "many/values.bin"}).status, stored > 0 ? 0 : 1);
    const long peak = PeakResidentKiB(m_server->Pid());
    RecordProperty("fapd_peak_rss_kib", static_cast<int>(peak));
    RecordProperty("requests_stored", stored);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer keeps several shadow bytes for every byte the program touches, so resident
    // memory says little about the program's own; the bound is checked in the other builds.
    GTEST_SKIP() << "fapd's peak resident memory was " << peak << " KiB under ThreadSanitizer";
#else
    // 300L << 10 KiB is 300 MiB.
    EXPECT_LT(peak, 300L << 10) << "fapd's peak resident memory was " << peak << " KiB";
#endif
}

// Temporary files that a crash left behind are removed when fapd starts again; nothing else is.
TEST_F(FapdTest, TemporaryFilesOfACrashedUploadAreRemovedAtStart) {
    const fs::path data = Data();
    fs::create_directories(data / "a" / "b");
    // Stale ones are regular files named .fapd-...part, at the top and nested; kept ones have only
    // the suffix, only the prefix, or neither.
    const std::vector<fs::path> stale = {data / ".fapd-0123456789abcdef.part",
                                         data / "a" / "b" / ".fapd-x.part"};
    const std::vector<fs::path> kept = {data / "a" / "file.part", data / "a" / ".fapd-note", data / "plain"};
    for (const fs::path& p : stale) {
        WriteFile(p, std::string(1000, 's'));
    }
    for (const fs::path& p : kept) {
        WriteFile(p, "kept");
    }
    fs::create_directory(data / "a" / ".fapd-dir.part"); // not a file: left alone
    ASSERT_EQ(m_server->Stop(), 0);
    // A restart on the same data directory runs the cleanup.
    m_server =
        std::make_unique<Fapd>(m_root / "app", std::vector<std::string>{"--port", "0", "--data-dir", Data()});
    ASSERT_TRUE(m_server->Started());
    for (const fs::path& p : stale) {
        EXPECT_FALSE(fs::exists(p)) << p;
    }
    for (const fs::path& p : kept) {
        EXPECT_EQ(ReadFile(p), "kept") << p;
    }
    EXPECT_TRUE(fs::is_directory(data / "a" / ".fapd-dir.part"));
    ASSERT_EQ(m_server->Stop(), 0);
    // Two files of 1000 bytes each: a count of 2 and 2000 bytes.
    EXPECT_NE(LogText(m_root / "app").find("removed 2 temporary files of unfinished uploads (2000 bytes)"),
              std::string::npos);
}

// What clients send reaches the log cut to 256 characters; a one-way command's parameters only at
// debug level 2 and above; and a client that connects and leaves causes no error line.
TEST_F(FapdTest, ClientTextInTheLogIsCutAndCleanVisitsLogNoErrors) {
    const std::string longText(5000, 'L');
    EXPECT_EQ(Lfc("send", {"78", longText}).status, 0);
    EXPECT_EQ(Lfc("exec", {"stat", std::string(3000, 'P')}).status, 1);
    EXPECT_EQ(Lfc("ping", {}).status, 0);
    {
        LSocket target;
        target.address = "127.0.0.1";
        target.port = m_server->Port();
        LSocketHandle silent(4321);
        silent.Connect(target);
        silent.Close();
    }
    ASSERT_EQ(m_server->Stop(), 0);
    std::string log = LogText(m_root / "app");
    // A logged parameter is cut to 256 characters: "STRING=" (7 characters) plus 249 L's, then
    // "...".
    EXPECT_NE(log.find("command 78: STRING=" + std::string(256 - 7, 'L') + "..."), std::string::npos);
    EXPECT_EQ(log.find(std::string(257, 'L')), std::string::npos);
    // The path of the failed stat, 3000 P's, is cut to 256 characters followed by "...".
    EXPECT_NE(log.find(std::string(256, 'P') + "..."), std::string::npos);
    EXPECT_EQ(log.find(std::string(257, 'P')), std::string::npos);
    // Only lines after "listening on" are searched for [ERROR], so the silent connection above
    // must not log one.
    const std::size_t started = log.find("listening on");
    ASSERT_NE(started, std::string::npos);
    EXPECT_EQ(log.find("[ERROR]", started), std::string::npos) << log.substr(started, 4000);

    // At debug level 0 the command is not logged at all.
    fs::remove_all(m_root / "app" / "Log");
    // Old logs were removed so a match for "command 79" could only come from this run; the earlier
    // server was already stopped.
    m_server = std::make_unique<Fapd>(
        m_root / "app", std::vector<std::string>{"--port", "0", "--data-dir", Data(), "--debug-level", "0"});
    ASSERT_TRUE(m_server->Started());
    EXPECT_EQ(Lfc("send", {"79", "quiet"}).status, 0);
    EXPECT_EQ(Lfc("ping", {}).status, 0); // served after the command
    ASSERT_EQ(m_server->Stop(), 0);
    log = LogText(m_root / "app");
    EXPECT_EQ(log.find("command 79"), std::string::npos) << log;
}

// fapd's buffered records reach the disk while it runs, with no further record and no clean stop, so
// a crash (kill -9) keeps what was logged before it.
TEST_F(FapdTest, LogRecordsReachTheDiskWithoutAStopAndSurviveAKill) {
    const fs::path logDir = m_root / "app" / "Log";
    fs::create_directories(logDir);
    // IN_CREATE and IN_MODIFY wake the loop when a log file appears or grows, instead of sleeping
    // a fixed time.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, logDir.c_str(), IN_CREATE | IN_MODIFY), 0);
    EXPECT_EQ(Lfc("send", {"80", "on-disk"}).status, 0);

    const std::string wanted = "command 80: STRING=on-disk;";
    bool onDisk = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
    // Re-reads the logs after each wake-up or second until the record appears or kLimitMs passes;
    // the inner loop drains pending events.
    while (!(onDisk = LogText(m_root / "app").find(wanted) != std::string::npos) &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd p{watch, POLLIN, 0};
        ::poll(&p, 1, 1000);
        char buffer[4096];
        while (::read(watch, buffer, sizeof buffer) > 0) {
        }
    }
    ::close(watch);
    EXPECT_TRUE(onDisk) << "the record stayed in fapd's buffer";

    ::kill(m_server->Pid(), SIGKILL);
    // Reaps the killed process; its status is not checked.
    m_server->Stop();
    // The record written before the kill is still on disk.
    EXPECT_NE(LogText(m_root / "app").find(wanted), std::string::npos);
}

TEST_F(FapdTest, UnusableCommandLinesAndStartFailuresHaveTheirExitCodes) {
    const std::string lfc = (BinDir() / "lfc").string();
    const std::string fapd = (BinDir() / "fapd").string();
    const std::string app = "LFC_APP_DIR=" + (m_root / "app2").string();
    WriteFile(m_root / "plain-file", "x");
    // Each case pairs a command line with its exit status: 2 for unusable command lines, 1 for
    // failures at start or at run time, 0 for --help.
    const struct {
        std::vector<std::string> argv;
        int status;
    } cases[] = {
        {{lfc, "fap"}, 2},
        {{lfc, "fap", "ping"}, 2},
        {{lfc, "fap", "frob", "127.0.0.1"}, 2},
        {{lfc, "fap", "ping", "127.0.0.1:99999"}, 2},
        {{lfc, "fap", "ping", ":2012"}, 2},
        {{lfc, "fap", "exec", "127.0.0.1", "stat"}, 2},
        {{lfc, "fap", "exec", "127.0.0.1", "5", "int:x"}, 2},
        {{lfc, "fap", "--timeout", "0", "ping", "127.0.0.1"}, 2},
        {{lfc, "fap", "ping", "--tls", "--no-verify", m_server->Target()}, 2},
        {{lfc, "fap", "put", m_server->Target(), (m_root / "none").string()}, 1},
        {{fapd, "--bogus"}, 2},
        {{fapd, "--port", "70000"}, 2},
        {{fapd, "--port", "0", "--data-dir", (m_root / "plain-file").string()}, 1},
        {{fapd, "--port", std::to_string(m_server->Port()), "--data-dir", Data()}, 1}, // the port is taken
        {{fapd, "--config", (m_root / "missing.ini").string()}, 1},
        {{fapd, "--help"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] + " " + c.argv.back() : c.argv[0]);
        const RunResult r = RunProgram(c.argv, {app});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.status != 0) {
            // Every nonzero exit must explain itself on standard error.
            EXPECT_FALSE(r.err.empty());
        }
    }
    // --no-verify without --tls is refused too, with its own message.
    const RunResult noVerify = RunProgram({lfc, "fap", "--no-verify", "ping", m_server->Target()}, {app});
    EXPECT_EQ(noVerify.status, 2);
    EXPECT_NE(noVerify.err.find("--no-verify is refused"), std::string::npos) << noVerify.err;
}

TEST_F(FapdTest, ServesOverTLS) {
    const auto& certs = lfc::test::TestCertificates::Get();
    // Without usable test certificates the test is skipped instead of failing.
    if (!certs.ok()) {
        GTEST_SKIP() << certs.error();
    }
    m_server = std::make_unique<Fapd>(
        m_root / "app", std::vector<std::string>{"--port", "0", "--data-dir", Data(), "--tls-key",
                                                 certs.serverKey, "--tls-cert", certs.serverCert});
    ASSERT_TRUE(m_server->Started());
    // SSL_CERT_FILE names the test CA as lfc's trust store, so the server's certificate verifies
    // without --no-verify.
    const std::vector<std::string> trust = {"SSL_CERT_FILE=" + certs.caCert};
    WriteFile(Work() / "tls.bin", RandomBytes(200000, 3));

    EXPECT_EQ(Lfc("ping", {}, {"--tls"}, trust).status, 0);
    RunResult r = Lfc("put", {(Work() / "tls.bin").string()}, {"--tls"}, trust);
    ASSERT_EQ(r.status, 0) << r.err;
    r = Lfc("get", {"tls.bin", (Work() / "back.bin").string()}, {"--tls"}, trust);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(Work() / "back.bin"), ReadFile(Work() / "tls.bin"));

    // Without TLS, or without trusting the server's issuer, there is no connection.
    EXPECT_EQ(Lfc("ping", {}, {"--timeout", "1000"}).status, 3);
    // With --tls but no trust entry the handshake fails, and lfc again exits 3.
    EXPECT_EQ(Lfc("ping", {}, {"--tls", "--timeout", "1000"}).status, 3);
}

} // namespace
