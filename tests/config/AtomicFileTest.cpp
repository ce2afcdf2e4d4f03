// Replacing a file at once: permissions and owner carried over, symbolic links followed, and failures
// that leave the target and its directory as they were.
#include "platform/AtomicFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using lfc::detail::WriteFileAtomically;

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lfc-atomic-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }
    void Put(const std::string& name, const std::string& bytes) const {
        std::ofstream(m_dir / name, std::ios::binary) << bytes;
    }
    std::string Get(const std::string& name) const {
        std::ifstream in(m_dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int Write(const std::string& name, const std::string& bytes) const {
        return WriteFileAtomically(PathOf(name), bytes.data(), bytes.size());
    }
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_dir;
};

TEST_F(AtomicFileTest, NewAndReplacedFiles) {
    const mode_t saved = umask(027);
    EXPECT_EQ(Write("new.txt", "fresh"), 0);
    umask(saved);
    EXPECT_EQ(Get("new.txt"), "fresh");
    struct stat st;
    ASSERT_EQ(stat(PathOf("new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    Put("old.txt", std::string(100000, 'o'));
    ASSERT_EQ(chmod(PathOf("old.txt").c_str(), 0604), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(PathOf("old.txt").c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(Write("old.txt", "short"), 0);
    EXPECT_EQ(Get("old.txt"), "short");
    ASSERT_EQ(stat(PathOf("old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_EQ(Write("empty.txt", ""), 0);
    EXPECT_EQ(Get("empty.txt"), "");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"empty.txt", "new.txt", "old.txt"}));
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
            Put(c.target, "old");
        }
        std::error_code ec;
        fs::create_symlink(c.points, m_dir / c.link, ec);
        ASSERT_FALSE(ec);
        EXPECT_EQ(Write(c.link, c.name), 0);
        EXPECT_TRUE(fs::is_symlink(m_dir / c.link));
        EXPECT_EQ(Get(c.target), c.name);
    }
}

TEST_F(AtomicFileTest, FailuresLeaveEverythingAsItWas) {
    fs::create_directory(m_dir / "dir");
    fs::create_symlink("loop1", m_dir / "loop2");
    fs::create_symlink("loop2", m_dir / "loop1");
    struct Case {
        const char* name;
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"a directory", PathOf("dir"), EISDIR},
        {"a missing directory", PathOf("none/a.txt"), ENOENT},
        {"a link loop", PathOf("loop1"), ELOOP},
        {"no name", "", ENOENT},
    };
    const std::vector<std::string> before = Listing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WriteFileAtomically(c.path, "x", 1), c.error);
        EXPECT_EQ(Listing(), before);
        EXPECT_TRUE(fs::is_empty(m_dir / "dir"));
    }
}

} // namespace
