// Replacing a file at once: permissions and owner carried over, symbolic links followed, and failures
// that leave the target and its directory as they were.
#include "platform/AtomicFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using lfc::detail::WriteFileAtomically;

// Fixture over a temporary directory; Write names files relative to it and returns
// WriteFileAtomically's error code, 0 on success.
class AtomicFileTest : public ::testing::Test {
protected:
    int Write(const std::string& name, const std::string& bytes) const {
        return WriteFileAtomically(m_dir.PathOf(name), bytes.data(), bytes.size());
    }

    lfc::test::TempDir m_dir{"lfc-atomic"};
};

TEST_F(AtomicFileTest, NewAndReplacedFiles) {
    // With umask 027 a new file gets 0666 & ~027 = 0640, the mode checked below.
    const mode_t saved = umask(027);
    EXPECT_EQ(Write("new.txt", "fresh"), 0);
    umask(saved);
    EXPECT_EQ(m_dir.Get("new.txt"), "fresh");
    struct stat st;
    ASSERT_EQ(stat(m_dir.PathOf("new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // An old file of 100000 bytes is replaced by five, so the result must hold no tail of the old
    // content, and it must keep the old mode 0604 rather than one derived from the umask.
    m_dir.Put("old.txt", std::string(100000, 'o'));
    ASSERT_EQ(chmod(m_dir.PathOf("old.txt").c_str(), 0604), 0);
    // Only the superuser can hand the file to another owner; otherwise the owner check is skipped.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(m_dir.PathOf("old.txt").c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(Write("old.txt", "short"), 0);
    EXPECT_EQ(m_dir.Get("old.txt"), "short");
    ASSERT_EQ(stat(m_dir.PathOf("old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_EQ(Write("empty.txt", ""), 0);
    EXPECT_EQ(m_dir.Get("empty.txt"), "");
    // No temporary file may remain beside the three targets.
    EXPECT_EQ(m_dir.Listing(), (std::vector<std::string>{"empty.txt", "new.txt", "old.txt"}));
}

// The new file is private from its creation, whatever the umask, and takes the final mode only
// once its content is complete: a 0600 file is never readable by others, not even for a moment.
TEST_F(AtomicFileTest, TheNewFileIsPrivateUntilItReplacesTheTarget) {
    struct Case {
        const char* name;
        int oldMode; // -1: no file yet
        mode_t mask;
        mode_t finalMode;
    };
    // A replaced file keeps its old mode; a new one gets 0666 masked by the umask in force at
    // Commit, for example 0666 & ~022 = 0644.
    const Case cases[] = {
        {"private file, empty umask", 0600, 0, 0600}, {"private file, usual umask", 0600, 022, 0600},
        {"read-only private file", 0400, 0, 0400},    {"group-readable file", 0640, 0, 0640},
        {"new file, empty umask", -1, 0, 0666},       {"new file, usual umask", -1, 022, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir.PathOf("secret.ini");
        ::unlink(path.c_str());
        if (c.oldMode >= 0) {
            m_dir.Put("secret.ini", "password=old\n");
            ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.oldMode)), 0);
        }
        // The umask in force at Begin must not widen the new file beyond 0600.
        const mode_t saved = umask(c.mask);
        lfc::detail::FileReplacement file;
        const int begun = file.Begin(path);
        umask(saved);
        ASSERT_EQ(begun, 0);
        struct stat st;
        ASSERT_EQ(fstat(file.Descriptor(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "the new file as created";
        // Every entry but the target, that is the file being written, must stay closed to group
        // and others.
        for (const std::string& name : m_dir.Listing()) {
            ASSERT_EQ(stat(m_dir.PathOf(name).c_str(), &st), 0);
            if (name != "secret.ini") {
                EXPECT_EQ(st.st_mode & 077, 0u) << "seen by others in the directory: " << name;
            }
        }
        const std::string secret = "password=new\n";
        ASSERT_EQ(write(file.Descriptor(), secret.data(), secret.size()),
                  static_cast<ssize_t>(secret.size()));
        ASSERT_EQ(fstat(file.Descriptor(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "the new file once written";
        // The final mode is applied at Commit, so the case's umask is set again around it.
        const mode_t committing = umask(c.mask);
        const int committed = file.Commit();
        umask(committing);
        ASSERT_EQ(committed, 0);
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.finalMode);
        EXPECT_EQ(m_dir.Get("secret.ini"), secret);
        // After Commit the directory holds the target alone.
        EXPECT_EQ(m_dir.Listing(), std::vector<std::string>{"secret.ini"});
    }
}

TEST_F(AtomicFileTest, LinksAreFollowed) {
    fs::create_directory(m_dir / "d");
    struct Case {
        const char* name;
        std::string link;   // path of the link, relative to the test directory
        std::string points; // what it points to
        std::string target; // the file finally written, relative to the test directory
        bool exists;
    };
    // Each link must survive the write while the content lands in the file it finally resolves to,
    // including a target relative to the link's own directory, a link to a link, and a dangling
    // link whose missing file is created.
    const Case cases[] = {
        {"relative", "rel", "d/a.txt", "d/a.txt", true},
        {"absolute", "abs", (m_dir / "d/b.txt").string(), "d/b.txt", true},
        {"relative to the link's directory", "d/up", "../c.txt", "c.txt", true},
        {"chain", "chain", "rel", "d/a.txt", true},
        {"dangling", "dangling", "d/new.txt", "d/new.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.exists) {
            m_dir.Put(c.target, "old");
        }
        std::error_code ec;
        // The error_code overload keeps a failed link creation from throwing, so ASSERT_FALSE
        // reports it.
        fs::create_symlink(c.points, m_dir / c.link, ec);
        ASSERT_FALSE(ec);
        EXPECT_EQ(Write(c.link, c.name), 0);
        EXPECT_TRUE(fs::is_symlink(m_dir / c.link));
        EXPECT_EQ(m_dir.Get(c.target), c.name);
    }
}

TEST_F(AtomicFileTest, FailuresLeaveEverythingAsItWas) {
    fs::create_directory(m_dir / "dir");
    // Two links pointing at each other make path resolution fail with ELOOP.
    fs::create_symlink("loop1", m_dir / "loop2");
    fs::create_symlink("loop2", m_dir / "loop1");
    struct Case {
        const char* name;
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"a directory", m_dir.PathOf("dir"), EISDIR},
        {"a missing directory", m_dir.PathOf("none/a.txt"), ENOENT},
        {"a link loop", m_dir.PathOf("loop1"), ELOOP},
        {"no name", "", ENOENT},
    };
    // The listing taken once before all cases must match after each failed write, so no failure
    // leaves a temporary file behind.
    const std::vector<std::string> before = m_dir.Listing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WriteFileAtomically(c.path, "x", 1), c.error);
        EXPECT_EQ(m_dir.Listing(), before);
        // Writing to a directory must not leave a file inside it either.
        EXPECT_TRUE(fs::is_empty(m_dir / "dir"));
    }
}

} // namespace
