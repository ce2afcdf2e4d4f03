/*
 * Checks LMutexObject, a named mutex backed by a lock file in the user's runtime directory. Open
 * returns true only when it created the mutex, and false when the mutex already existed or the
 * open failed; IsOpen tells those two false cases apart. The fixture points XDG_RUNTIME_DIR at a
 * new temporary directory for each test and restores the old value afterwards. Holder starts a
 * helper program as a second process that opens the same name, reports "created" or "existed", and
 * holds the mutex until its stdin closes or it is killed.
 */
#include "lfc/threads/LSyncObjects.h"

#include "lfc/core/LLogger.h"
#include "platform/NamedMutex.h"
#include "support/CodePageTest.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn takes the environment explicitly. Passing environ gives the helper this process's
// variables, including the XDG_RUNTIME_DIR set by the fixture.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using lfc::test::LogCapture;

// A name no other test run uses.
WideString UniqueName(const char* stem) {
    // The process id keeps parallel runs apart, and the serial keeps names within one run apart.
    static std::atomic<int> serial{0};
    return WideString(AnsiString(std::string("lfc-test-") + stem + "-" + std::to_string(getpid()) + "-" +
                                 std::to_string(++serial)));
}

unsigned ModeOf(const fs::path& path) {
    struct stat st {};
    // Keeps only the permission bits. 0xFFFF for a missing file can never equal a real mode, so
    // any mode check then fails.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// Another process holding the named mutex: the helper program beside this test executable.
class Holder {
public:
    explicit Holder(const WideString& name) {
        const fs::path helper = fs::read_symlink("/proc/self/exe").parent_path() / "lfc_helper_mutex_holder";
        int in[2];
        int out[2];
        // Both pipes are close-on-exec, so the child gets no stray copies. The dup2 file actions
        // give it descriptors 0 and 1, which dup2 does not mark close-on-exec.
        if (!fs::exists(helper) || pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "cannot start " << helper;
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string path = helper.string();
        std::string arg = name.ToUtf8();
        char* argv[] = {path.data(), arg.data(), nullptr};
        if (posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes the child's ends. Once out[1] is closed here, the read below sees end
        // of file when the helper's copy goes away.
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        char c = 0;
        // Blocks until the helper writes its first line, so the constructor returns only after the
        // helper has opened the mutex. If spawning failed, nobody holds the write end, so the read
        // sees end of file and the answer stays empty.
        while (read(out[0], &c, 1) == 1 && c != '\n') {
            m_answer += c;
        }
        close(out[0]);
    }
    ~Holder() { Release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // "created" or "existed".
    const std::string& Answer() const { return m_answer; }

    // Lets the helper close the mutex and end normally.
    void Release() {
        // Closing the helper's stdin is its signal to close the mutex and exit.
        if (m_stdin >= 0) {
            close(m_stdin);
            m_stdin = -1;
        }
        Reap();
    }
    // Ends the helper without giving it a chance to clean up.
    void Kill() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
        }
        Release();
    }

private:
    void Reap() {
        if (m_pid > 0) {
            int status = 0;
            // Waiting for the exit means the helper has fully ended, so the test can check the
            // name straight afterwards.
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

    pid_t m_pid = -1;
    int m_stdin = -1;
    std::string m_answer;
};

// Each test gets its own runtime directory.
class MutexObjectTest : public lfc::test::AnsiCodePageTest {
protected:
    void SetUp() override {
        AnsiCodePageTest::SetUp();
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
            m_savedRuntimeDir = std::make_unique<std::string>(old);
        }
        // Lock files go to this test's own directory, so other runs and the real runtime directory
        // cannot interfere.
        setenv("XDG_RUNTIME_DIR", m_dir.Path().c_str(), 1);
    }
    void TearDown() override {
        if (m_savedRuntimeDir) {
            setenv("XDG_RUNTIME_DIR", m_savedRuntimeDir->c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        AnsiCodePageTest::TearDown();
    }

    fs::path LockFile(const WideString& name) const {
        return m_dir / lfc::detail::NamedMutexFileName(name.ToUtf8());
    }

    lfc::test::TempDir m_dir{"lfc-mutex"};

private:
    // Null when the variable was unset, so TearDown can unset it instead of setting it empty.
    std::unique_ptr<std::string> m_savedRuntimeDir;
};

TEST_F(MutexObjectTest, OnlyTheFirstOpenCreatesAndTheLastCloseRemoves) {
    const WideString name = UniqueName("local");
    LMutexObject first;
    LMutexObject second;
    EXPECT_FALSE(first.IsOpen());
    EXPECT_TRUE(first.Open(name));
    EXPECT_TRUE(first.IsOpen());
    EXPECT_EQ(ModeOf(LockFile(name)), 0600u);
    // A second object on the same name reports false but is open all the same.
    EXPECT_FALSE(second.Open(name));
    EXPECT_TRUE(second.IsOpen());   // held open all the same
    EXPECT_FALSE(first.Open(name)); // reopening on the same object: it existed meanwhile

    first.Close();
    EXPECT_FALSE(first.IsOpen());
    LMutexObject third;
    // After first closes, the name still exists because second holds it. Only when the last holder
    // closes is the lock file removed; third then creates it afresh.
    EXPECT_FALSE(third.Open(name)); // `second` still holds it
    third.Close();
    second.Close();
    EXPECT_FALSE(fs::exists(LockFile(name)));
    EXPECT_TRUE(third.Open(name));
}

TEST_F(MutexObjectTest, NamesStayDistinct) {
    const std::string stem = UniqueName("names").ToUtf8();
    // Each name must map to its own lock file of at most 255 bytes without "/". The names differ
    // by separator, by an escaped-looking form, by case, by non-ASCII characters, by "..", or only
    // after a long shared prefix.
    const std::vector<WideString> names = {
        WideString(AnsiString(stem + "/a")),
        WideString(AnsiString(stem + "\\a")),
        WideString(AnsiString(stem + "%2Fa")),
        WideString(AnsiString(stem + "_a")),
        WideString(AnsiString(stem + "/A")),
        WideString(AnsiString(stem)) + L"\u540d\U0001F600",
        WideString(AnsiString(stem + "/..")),
        WideString(AnsiString(stem + std::string(300, 'x') + "1")),
        WideString(AnsiString(stem + std::string(300, 'x') + "2")),
    };
    std::vector<std::unique_ptr<LMutexObject>> held;
    for (const WideString& name : names) {
        SCOPED_TRACE(name.ToUtf8());
        held.push_back(std::make_unique<LMutexObject>());
        EXPECT_TRUE(held.back()->Open(name));
        const std::string file = lfc::detail::NamedMutexFileName(name.ToUtf8());
        EXPECT_LE(file.size(), 255u);
        EXPECT_EQ(file.find('/'), std::string::npos);
    }
    for (const WideString& name : names) {
        SCOPED_TRACE(name.ToUtf8());
        LMutexObject again;
        // Each name is still held by its first object, so a second open of any of them reports
        // that it existed.
        EXPECT_FALSE(again.Open(name));
    }
    // Every lock file lies directly in the runtime directory.
    std::size_t files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_dir.Path())) {
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, names.size() + 1); // and the guard file
}

TEST_F(MutexObjectTest, EmptyNameIsAnUnnamedMutex) {
    LMutexObject a;
    LMutexObject b;
    EXPECT_TRUE(a.Open(L""));
    EXPECT_TRUE(b.Open(L""));
    EXPECT_TRUE(a.IsOpen());
}

TEST_F(MutexObjectTest, RuntimeDirectoryOpenToOthersIsNotUsed) {
    // A runtime directory writable by everyone is refused. The lock instead goes to a per-user
    // directory under /tmp named with the effective user id, made 0700, with the file itself 0600.
    ASSERT_EQ(chmod(m_dir.Path().c_str(), 0777), 0);
    const WideString name = UniqueName("fallback");
    LMutexObject mutex;
    EXPECT_TRUE(mutex.Open(name));
    EXPECT_FALSE(fs::exists(LockFile(name)));
    const fs::path fallback = "/tmp/lfc-" + std::to_string(geteuid());
    EXPECT_EQ(ModeOf(fallback), 0700u);
    EXPECT_EQ(ModeOf(fallback / lfc::detail::NamedMutexFileName(name.ToUtf8())), 0600u);
}

TEST_F(MutexObjectTest, FailureIsLoggedAndReportedAsFalse) {
    const WideString name = UniqueName("blocked");
    // A directory at the lock file's path makes creation fail. Open returns false, the object
    // stays closed, and one error record with source "Exception" is logged.
    fs::create_directory(LockFile(name)); // the lock file cannot be made
    LogCapture log;
    LMutexObject mutex;
    EXPECT_FALSE(mutex.Open(name));
    EXPECT_FALSE(mutex.IsOpen());
    std::vector<LLogEvent> lines;
    for (const LLogEvent& e : log.Records()) {
        if (e.source == L"Exception") {
            lines.push_back(e);
        }
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, kLogError);
    EXPECT_EQ(std::wstring(lines[0].message), L"MutexObject.cpp:29 创建Mutex失败.");
}

TEST_F(MutexObjectTest, ExclusiveAcrossProcesses) {
    const WideString name = UniqueName("processes");
    // The first child creates the mutex; this process and a second child then see it existed.
    // After the first child and this process let go, the second child still holds it. Only after
    // it too releases does this process create it again, and a third child then finds it existing.
    Holder firstChild(name);
    EXPECT_EQ(firstChild.Answer(), "created");
    LMutexObject mine;
    EXPECT_FALSE(mine.Open(name));
    Holder secondChild(name);
    EXPECT_EQ(secondChild.Answer(), "existed");

    firstChild.Release();
    mine.Close();
    LMutexObject again;
    EXPECT_FALSE(again.Open(name)); // the second child still holds it
    again.Close();
    secondChild.Release();

    EXPECT_TRUE(mine.Open(name));
    Holder thirdChild(name);
    EXPECT_EQ(thirdChild.Answer(), "existed");
}

TEST_F(MutexObjectTest, KilledHolderLetsGo) {
    const WideString name = UniqueName("killed");
    Holder child(name);
    ASSERT_EQ(child.Answer(), "created");
    // SIGKILL gives the helper no chance to close the mutex, yet the next Open must still create
    // it, so a dead holder does not keep the name.
    child.Kill();
    LMutexObject mine;
    EXPECT_TRUE(mine.Open(name));
}

} // namespace
