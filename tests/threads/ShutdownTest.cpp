// The library's threads at process exit and when the library is unloaded, seen from child programs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Checks, from separate child programs, that the library's threads end when a process exits and
// when the library is unloaded. RunChild starts a helper program found beside this test binary,
// with LFC_APP_DIR pointing at a per-case directory. It collects the helper's standard output
// through a pipe and kills the helper if it runs past kDeadlockMs. LogText then gathers whatever
// the child wrote under that directory's Log folder. The fixture creates a unique temporary
// directory for each test and removes it afterwards. Each test judges a child by its exit status,
// its exact output and, for the pool cases, whether a warning appears in its log.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Generous bound on a child's run; only reached when it hangs.
constexpr int kDeadlockMs = 60000;

// started stays false when the program is missing, the pipe cannot be made or the spawn fails;
// status is filled by waitpid only after a successful start.
struct ChildRun {
    bool started = false;
    bool hung = false; // killed at the deadline
    int status = 0;
    std::string out;
};

// Runs a program beside this test executable with its own application directory and collects what
// it writes to standard output.
ChildRun RunChild(const std::string& program, const std::vector<std::string>& args, const fs::path& appDir) {
    ChildRun run;
    // /proc/self/exe resolves to this test binary, so helpers are found beside it whatever the
    // current directory is.
    const fs::path path = fs::read_symlink("/proc/self/exe").parent_path() / program;
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child; dup2 onto descriptor 1 gives the child a
    // copy without that flag, so its standard output is the only writer it holds.
    if (!fs::exists(path) || pipe2(out, O_CLOEXEC) != 0) {
        return run;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // Drops any inherited LFC_APP_DIR so the child sees exactly the one added below; 12 is the
        // length of "LFC_APP_DIR=".
        if (std::strncmp(*e, "LFC_APP_DIR=", 12) != 0) {
            env.emplace_back(*e);
        }
    }
    env.push_back("LFC_APP_DIR=" + appDir.string());
    std::vector<char*> envp;
    for (std::string& e : env) {
        // envp points into the strings held by env, which is not resized afterwards and outlives
        // the spawn call, so the pointers stay valid.
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string pathText = path.string();
    std::vector<std::string> argText{pathText};
    argText.insert(argText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argText) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    run.started = posix_spawn(&pid, pathText.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or read would never see end of file while the parent
    // itself still held a writer.
    close(out[1]);
    if (!run.started) {
        close(out[0]);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlockMs);
    char buffer[256];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        // The remaining time is recomputed on every round, so the deadline bounds the whole run
        // rather than each read; a poll result of 0 is a timeout, which kills the child and marks
        // it hung.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) {
            kill(pid, SIGKILL);
            run.hung = true;
            break;
        }
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        // 0 means every writer has closed, normally because the child exited; a negative value is
        // a read error; both end collection.
        if (n <= 0) {
            break;
        }
        run.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    // The child is reaped even after SIGKILL; status then reports the signal, so the callers'
    // WIFEXITED checks fail.
    waitpid(pid, &run.status, 0);
    return run;
}

// Everything the child logged.
std::string LogText(const fs::path& appDir) {
    std::string text;
    std::error_code ec;
    // The error_code overload yields no entries instead of throwing when the Log folder is
    // missing; files are appended in directory iteration order.
    for (const auto& file : fs::directory_iterator(appDir / "Log", ec)) {
        std::ifstream in(file.path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

class ShutdownTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed.
        std::string pattern = (fs::temp_directory_path() / "lfc-shutdown-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path m_dir;
};

TEST_F(ShutdownTest, ExitEndsIdleWorkersAndTimersAndLeavesOnlyBusyOnes) {
    // Only the busy case is expected to leave a worker behind and log this line.
    const char* const kLeftWarning = "1 library threads still busy after 2000 ms are left running";
    const struct {
        const char* mode;
        const char* out;
        bool leftOne;
    } cases[] = {
        {"idle", "ready\n", false},
        {"finishing", "ready\nunit done\n", false}, // waited for: it ends while the process exits
        {"busy", "ready\n", true},                  // left behind after the wait, without a hang or crash
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A separate application directory per mode keeps each child's log apart from the others.
        const fs::path appDir = m_dir / c.mode;
        fs::create_directories(appDir);
        const ChildRun run = RunChild("lfc_helper_pool_exit", {c.mode}, appDir);
        ASSERT_TRUE(run.started);
        EXPECT_FALSE(run.hung);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(LogText(appDir).find(kLeftWarning) != std::string::npos, c.leftOne) << LogText(appDir);
    }
}

TEST_F(ShutdownTest, UnloadingTheLibraryEndsItsThreads) {
    // This child gets the fixture directory itself as its application directory.
    const ChildRun run = RunChild("lfc_unload_host", {}, m_dir);
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.hung);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "status " << run.status;
    // The library is gone from the process, and so are all its threads.
    EXPECT_EQ(run.out, "unloaded 1 threads left 0\n");
}

} // namespace
