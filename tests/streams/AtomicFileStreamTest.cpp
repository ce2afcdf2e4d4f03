// LAtomicFileStream on real files: a commit replaces the target whole (mode and links kept, a new
// file getting the umask's mode), nothing reaches the target or stays behind without one, failures
// say what went wrong and leave the directory as it was, a late name, and targets written in place.
#include "lfc/core/LException.h"
#include "lfc/core/PathUtil.h"
#include "lfc/streams/LAtomicFileStream.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Runs f and returns the message of the LException it throws ("<none>" when it does not throw).
std::wstring ThrownText(const std::function<void()>& f) {
    try {
        f();
    } catch (const LException& e) {
        return e.message();
    }
    return L"<none>";
}

std::wstring TextOf(int error) {
    return std::wstring(SysErrorMessage(error));
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

void Put(LStream& stream, const std::string& bytes) {
    stream.WriteBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// The names in after that are not in before.
std::vector<std::string> Added(const std::vector<std::string>& before,
                               const std::vector<std::string>& after) {
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    return added;
}

// Sets the process's file mode creation mask while it lives.
class Umask {
public:
    explicit Umask(mode_t mask) : m_saved(::umask(mask)) {}
    ~Umask() { ::umask(m_saved); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_saved;
};

class AtomicFileStreamTest : public ::testing::Test {
protected:
    lfc::test::TempDir m_dir{"lfc-atomic-stream"};
};

TEST_F(AtomicFileStreamTest, CommitReplacesTheTargetWhole) {
    fs::create_directory(m_dir / "real");
    fs::create_symlink("real/linked.bin", m_dir / "link.bin");
    struct Case {
        const char* name;
        std::string open;    // the name the stream is opened with
        std::string target;  // the file that holds the data
        const char* old;     // its content before, nullptr when missing
        unsigned oldMode;    // its mode before
        std::string content; // written through the stream
        unsigned mode;       // expected afterwards (the umask is 027)
    };
    const Case cases[] = {
        {"new file", "new.bin", "new.bin", nullptr, 0, "fresh", 0640},
        {"grown", "old.bin", "old.bin", "o", 0604, std::string(300000, 'n'), 0604},
        {"shrunk", "long.bin", "long.bin", "0123456789", 0600, "ab", 0600},
        {"emptied", "full.bin", "full.bin", "full", 0644, "", 0644},
        {"through a link", "link.bin", "real/linked.bin", "old", 0660, "linked", 0660},
    };
    const Umask umask(027);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.old != nullptr) {
            m_dir.Put(c.target, c.old);
            ASSERT_EQ(::chmod(m_dir.PathOf(c.target).c_str(), c.oldMode), 0);
        }
        const fs::path target = c.target;
        const std::string dir = target.parent_path().string();
        const std::vector<std::string> before = m_dir.Listing(dir);
        LAtomicFileStream stream(m_dir.WidePathOf(c.open));
        EXPECT_EQ(stream.Type(), lstFile);
        Put(stream, c.content);
        EXPECT_EQ(stream.Size(), c.content.size());
        // A stream like any file: it reads back what was written.
        stream.SetPosition(0);
        std::string back(c.content.size(), '\0');
        EXPECT_EQ(stream.Read(back.data(), static_cast<std::uint32_t>(back.size())), c.content.size());
        EXPECT_EQ(back, c.content);

        // Until the commit the target is as it was, and the new file beside it is private.
        EXPECT_EQ(fs::exists(m_dir / c.target), c.old != nullptr);
        EXPECT_EQ(m_dir.Get(c.target), c.old != nullptr ? c.old : "");
        const std::vector<std::string> pending = Added(before, m_dir.Listing(dir));
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(ModeOf((m_dir / dir / pending[0]).string()), 0600u);

        stream.Commit();
        EXPECT_EQ(m_dir.Get(c.target), c.content);
        EXPECT_EQ(ModeOf(m_dir.PathOf(c.target)), c.mode);
        const std::vector<std::string> after = m_dir.Listing(dir);
        EXPECT_EQ(Added(before, after), c.old != nullptr
                                            ? std::vector<std::string>{}
                                            : std::vector<std::string>{target.filename().string()});
        EXPECT_EQ(after.size() - before.size(), c.old != nullptr ? 0u : 1u);
        EXPECT_EQ(ThrownText([&] { Put(stream, "late"); }), TextOf(EBADF)) << "finished by the commit";
    }
    EXPECT_TRUE(fs::is_symlink(m_dir / "link.bin"));
    EXPECT_EQ(m_dir.Listing(),
              (std::vector<std::string>{"full.bin", "link.bin", "long.bin", "new.bin", "old.bin", "real"}));
    EXPECT_EQ(m_dir.Listing("real"), std::vector<std::string>{"linked.bin"});
}

// A private file stays private through a rewrite: the new file is owner-only from its creation, even
// with an empty umask, and takes the target's mode before it replaces it.
TEST_F(AtomicFileStreamTest, APrivateFileIsNeverReadableByOthers) {
    m_dir.Put("secret.ini", "password=old\n");
    ASSERT_EQ(chmod(m_dir.PathOf("secret.ini").c_str(), 0600), 0);
    const mode_t saved = umask(0);
    {
        LAtomicFileStream stream(m_dir.WidePathOf("secret.ini"));
        const std::vector<std::string> names = m_dir.Listing();
        ASSERT_EQ(names.size(), 2u); // the target and the new file
        for (const std::string& name : names) {
            struct stat st;
            ASSERT_EQ(stat(m_dir.PathOf(name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
        }
        const std::string secret = "password=new\n";
        stream.Write(secret.data(), static_cast<std::uint32_t>(secret.size()));
        stream.Commit();
    }
    umask(saved);
    struct stat st;
    ASSERT_EQ(stat(m_dir.PathOf("secret.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(m_dir.Get("secret.ini"), "password=new\n");
}

TEST_F(AtomicFileStreamTest, WithoutCommitNothingChangesAndNothingStays) {
    m_dir.Put("old.bin", "old content");
    ASSERT_EQ(::chmod(m_dir.PathOf("old.bin").c_str(), 0604), 0);
    const std::vector<std::string> before = m_dir.Listing();
    for (const char* name : {"old.bin", "new.bin"}) {
        SCOPED_TRACE(name);
        {
            LAtomicFileStream stream(m_dir.WidePathOf(name));
            Put(stream, std::string(200000, 'x'));
            stream.SetSize(10);
            EXPECT_EQ(m_dir.Listing().size(), before.size() + 1);
        }
        EXPECT_EQ(m_dir.Listing(), before);
        EXPECT_EQ(m_dir.Get("old.bin"), "old content");
        EXPECT_EQ(ModeOf(m_dir.PathOf("old.bin")), 0604u);
    }
}

TEST_F(AtomicFileStreamTest, FailuresSayWhyAndLeaveTheDirectoryAsItWas) {
    fs::create_directory(m_dir / "dir");
    fs::create_symlink("loop1", m_dir / "loop2");
    fs::create_symlink("loop2", m_dir / "loop1");
    ASSERT_EQ(::mkfifo(m_dir.PathOf("fifo").c_str(), 0600), 0);
    m_dir.Put("kept.bin", "kept");
    const std::vector<std::string> before = m_dir.Listing();

    struct Case {
        const char* name;
        WideString path;
        int error;
    };
    const Case opens[] = {
        {"a target in a missing directory", m_dir.WidePathOf("none/a.bin"), ENOENT},
        {"a directory", m_dir.WidePathOf("dir"), EISDIR},
        {"a link loop", m_dir.WidePathOf("loop1"), ELOOP},
        {"no name", L"", ENOENT},
    };
    for (const Case& c : opens) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ThrownText([&] { LAtomicFileStream stream(c.path); }), TextOf(c.error));
        EXPECT_EQ(m_dir.Listing(), before);
    }

    const Case commits[] = {
        {"onto a directory", m_dir.WidePathOf("dir"), EISDIR},
        {"onto a pipe", m_dir.WidePathOf("fifo"), EEXIST},
        {"into a missing directory", m_dir.WidePathOf("none/a.bin"), ENOENT},
        {"onto a link loop", m_dir.WidePathOf("loop2"), ELOOP},
    };
    for (const Case& c : commits) {
        SCOPED_TRACE(c.name);
        LAtomicFileStream stream(m_dir.WidePathOf("kept.bin"));
        Put(stream, "new");
        EXPECT_EQ(ThrownText([&] { stream.Commit(c.path); }), TextOf(c.error));
        EXPECT_EQ(m_dir.Listing(), before);
        EXPECT_EQ(m_dir.Get("kept.bin"), "kept");
        EXPECT_TRUE(fs::is_empty(m_dir / "dir"));
        EXPECT_EQ(ThrownText([&] { stream.Commit(); }), TextOf(EBADF)) << "finished by the failed commit";
    }
}

TEST_F(AtomicFileStreamTest, CommitUnderANameKnownLate) {
    m_dir.Put("existing.bin", "old");
    ASSERT_EQ(::chmod(m_dir.PathOf("existing.bin").c_str(), 0640), 0);
    for (const char* name : {"existing.bin", "late.bin"}) {
        SCOPED_TRACE(name);
        LAtomicFileStream stream(m_dir.WidePathOf("placeholder"));
        Put(stream, name);
        stream.Commit(m_dir.WidePathOf(name));
        EXPECT_EQ(m_dir.Get(name), name);
    }
    EXPECT_EQ(ModeOf(m_dir.PathOf("existing.bin")), 0640u);
    EXPECT_EQ(m_dir.Listing(), (std::vector<std::string>{"existing.bin", "late.bin"}));
}

// Reads a named pipe to its end on a thread of its own.
class PipeReader {
public:
    explicit PipeReader(const std::string& path)
        : m_path(path), m_thread([this] { m_bytes = lfc::test::ReadFile(m_path); }) {}
    // A reader still waiting for a writer is let go first.
    ~PipeReader() {
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
        }
        Join();
    }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Everything the pipe carried, once its writer has closed it.
    const std::string& Bytes() {
        Join();
        return m_bytes;
    }

private:
    void Join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    const std::string m_path;
    std::string m_bytes; // written by the thread until it ends
    std::thread m_thread;
};

TEST_F(AtomicFileStreamTest, PipesAreWrittenInPlace) {
    ASSERT_EQ(::mkfifo(m_dir.PathOf("fifo").c_str(), 0600), 0);
    {
        PipeReader reader(m_dir.PathOf("fifo"));
        LAtomicFileStream stream(m_dir.WidePathOf("fifo"));
        Put(stream, "through the pipe");
        stream.Commit();
        EXPECT_EQ(reader.Bytes(), "through the pipe");
    }
    {
        PipeReader reader(m_dir.PathOf("fifo"));
        LAtomicFileStream stream(m_dir.WidePathOf("fifo"));
        Put(stream, "sent");
        // The bytes are gone already: they cannot move to another name.
        EXPECT_EQ(ThrownText([&] { stream.Commit(m_dir.WidePathOf("other.bin")); }), TextOf(EINVAL));
        EXPECT_EQ(reader.Bytes(), "sent");
    }
    EXPECT_TRUE(fs::is_fifo(m_dir / "fifo"));
    EXPECT_EQ(m_dir.Listing(), std::vector<std::string>{"fifo"});
}

} // namespace
