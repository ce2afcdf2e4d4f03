// fapd's confinement of client paths: the splitting rules, walks that meet symbolic links, files that
// are not regular, and the file service's puts and deletes on a real directory tree with links that
// lead out of it.
#include "DataDirectory.h"
#include "FapdProtocol.h"
#include "FileService.h"
#include "support/TempDir.h"

#include "lfc/variant/LVariant.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using lfc::fapd::DataDirectory;
using lfc::fapd::FileService;
using lfc::fapd::SplitClientPath;
using lfc::fapd::UniqueFd;
using lfc::test::WriteFile;
using Parts = std::vector<std::string>;

// Both slash kinds separate names; empty, "." and repeated or trailing separators add nothing, so
// "" and "." split into no names at all; dots inside a name, a colon after a digit and a 255-byte
// name are all kept.
TEST(SplitClientPath, AcceptsRelativePathsInEitherSpelling) {
    const struct {
        std::string path;
        Parts parts;
    } cases[] = {
        {"", {}},
        {".", {}},
        {"a", {"a"}},
        {"a/b.dcm", {"a", "b.dcm"}},
        {"a\\b\\c", {"a", "b", "c"}},
        {"a//b/./c/", {"a", "b", "c"}},
        {"./a", {"a"}},
        {"a..b/...", {"a..b", "..."}},
        {"1:2", {"1:2"}},
        {"\xe5\x9b\xbe\xe5\x83\x8f/x", {"\xe5\x9b\xbe\xe5\x83\x8f", "x"}},
        {std::string(255, 'n'), {std::string(255, 'n')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Parts parts;
        std::string error;
        EXPECT_TRUE(SplitClientPath(c.path, parts, error)) << error;
        EXPECT_EQ(parts, c.parts);
    }
}

// Refused: any absolute form, any ".." name even when it would stay inside (as in "a/.."), a drive
// letter, an embedded NUL, a 256-byte name, names starting ".fapd-" and an overlong path; each
// refusal must also leave an error text.
TEST(SplitClientPath, RefusesEverythingThatLeavesTheDirectory) {
    const std::string refused[] = {
        "/etc/passwd",
        "\\windows",
        "..",
        "../x",
        "a/../../x",
        "a/..",
        "a\\..\\..\\x",
        "C:\\Windows\\x",
        "c:x",
        std::string("a\0/../../x", 10),
        std::string(256, 'n'),
        ".fapd-0123.part",
        "a/.fapd-x",
        std::string(4096, 'a'),
    };
    for (const std::string& path : refused) {
        // Only the start is traced, so the 4096-character case keeps the output short.
        SCOPED_TRACE(path.substr(0, 40));
        Parts parts;
        std::string error;
        EXPECT_FALSE(SplitClientPath(path, parts, error));
        EXPECT_FALSE(error.empty());
    }
}

// root/data holds the served tree; root/outside and root/secret.txt must stay out of reach.
class DataDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_data / "sub");
        fs::create_directories(m_root / "outside");
        WriteFile(m_data / "file.txt", "served");
        WriteFile(m_data / "sub" / "inner.txt", "inner");
        WriteFile(m_root / "outside" / "x.txt", "outside");
        WriteFile(m_root / "secret.txt", "secret");
        // Link targets are relative to data, so linkout and filelink reach root/outside and
        // root/secret.txt, while inlink stays inside.
        fs::create_directory_symlink("../outside", m_data / "linkout");
        fs::create_symlink("../secret.txt", m_data / "filelink");
        fs::create_symlink("file.txt", m_data / "inlink");
        ASSERT_EQ(::mkfifo((m_data / "fifo").c_str(), 0600), 0);
        // Created last, so the directory object meets the whole tree, links and fifo included.
        m_dir = std::make_unique<DataDirectory>(m_data.string());
    }
    // Fails the test when a path is refused, so the tests below only hand DataDirectory paths that
    // were accepted.
    static Parts Split(const std::string& path) {
        Parts parts;
        std::string error;
        EXPECT_TRUE(SplitClientPath(path, parts, error)) << error;
        return parts;
    }
    // The outside tree as names, to show that nothing there changed.
    std::vector<std::string> Outside() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(m_root / "outside")) {
            names.push_back(entry.path().string());
        }
        return names;
    }

    // Declared before m_data, whose initializer reads it; reversing the two would build m_data
    // from an unconstructed root.
    const lfc::test::TempDir m_root{"fapd-dd"};
    const fs::path m_data = m_root / "data";
    std::unique_ptr<DataDirectory> m_dir;
};

TEST_F(DataDirectoryTest, OpensRegularFilesOnlyAndNeverFollowsLinks) {
    const struct {
        const char* path;
        int error;
        std::uint64_t size;
    } cases[] = {
        {"file.txt", 0, 6},          {"sub/inner.txt", 0, 5},
        {"sub\\inner.txt", 0, 5},    {"filelink", ELOOP, 0}, // leads outside
        {"inlink", ELOOP, 0},                                // leads inside, still not followed
        {"linkout/x.txt", ELOOP, 0},                         // a linked directory on the way
        {"sub", EISDIR, 0},          {"fifo", EINVAL, 0}, // not opened for reading in a way that could block
        {"missing", ENOENT, 0},      {"file.txt/x", ENOTDIR, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Starting values that no case expects show that OpenFile writes both outputs on every
        // path, with size 0 on failure.
        std::uint64_t size = 99;
        int error = -1;
        UniqueFd fd = m_dir->OpenFile(Split(c.path), size, error);
        EXPECT_EQ(error, c.error) << lfc::fapd::ErrorText(error);
        EXPECT_EQ(fd.Valid(), c.error == 0);
        EXPECT_EQ(size, c.size);
    }
}

TEST_F(DataDirectoryTest, CreatesDirectoriesInsideButNotThroughALink) {
    int error = -1;
    // With true, each missing directory on the way is created, three levels here.
    EXPECT_TRUE(m_dir->OpenDirectory(Split("new/deeper/still"), true, error).Valid());
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(fs::is_directory(m_data / "new" / "deeper" / "still"));

    const auto before = Outside();
    // A linked directory as the parent, at any depth, and a file link used as a directory are both
    // refused, and the outside tree's listing stays exactly the same.
    for (const char* path : {"linkout/made", "linkout/a/b", "filelink/x"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(m_dir->OpenDirectory(Split(path), true, error).Valid());
        EXPECT_NE(error, 0);
    }
    EXPECT_EQ(Outside(), before);
}

TEST_F(DataDirectoryTest, ServicePutsCommitWholeFilesAndAbandonedOnesLeaveNothing) {
    FileService service(*m_dir);
    const AnsiString peer("127.0.0.1");
    LVector<LVariant> in{LVariant(L"up/new.bin")};
    LStream* stream = nullptr;
    // The put goes to a hidden temporary file; the target name appears only when OnWriteStreamEnd
    // commits it.
    ASSERT_TRUE(service.OnWriteStreamBegin(peer, 1, 0, in, stream));
    ASSERT_NE(stream, nullptr);
    stream->WriteBuffer("abc", 3);
    EXPECT_FALSE(fs::exists(m_data / "up" / "new.bin")); // not before it is complete
    LVector<LVariant> out;
    ASSERT_TRUE(service.OnWriteStreamEnd(peer, 1, 0, in, out, stream));
    ASSERT_EQ(out.size(), 2u);
    // The second output value is the byte count written, 3 for "abc".
    EXPECT_EQ(out[1].ToInt64(), 3);
    // One entry in up: the committed file, with no temporary left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_data / "up"), fs::directory_iterator()), 1);

    // A put that breaks off: the temporary file goes, the old content stays.
    ASSERT_TRUE(service.OnWriteStreamBegin(peer, 1, 0, in, stream));
    stream->WriteBuffer("partial", 7);
    // Stop abandons the put: its temporary file is removed and the committed "abc" is not touched.
    service.OnWriteStreamStop(peer, 1, 0, in, stream);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_data / "up"), fs::directory_iterator()), 1);
    std::ifstream file(m_data / "up" / "new.bin");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "abc");

    // Targets out of reach, or a directory, are refused before anything is written.
    const auto before = Outside();
    // Refused before any stream exists: a path through a link, a ".." or absolute path, an
    // existing directory and the empty path.
    for (const wchar_t* path : {L"linkout/evil", L"../evil", L"/tmp/evil", L"sub", L""}) {
        SCOPED_TRACE(WideString(path).ToUtf8());
        LVector<LVariant> target{LVariant(path)};
        stream = nullptr;
        EXPECT_FALSE(service.OnWriteStreamBegin(peer, 1, 0, target, stream));
        EXPECT_EQ(stream, nullptr);
    }
    EXPECT_EQ(Outside(), before);
    // "../evil" would land here if it were not refused.
    EXPECT_FALSE(fs::exists(m_root / "evil"));
}

TEST_F(DataDirectoryTest, ServiceCommandsActOnLinksNotOnTheirTargets) {
    FileService service(*m_dir);
    const AnsiString peer("127.0.0.1");
    auto run = [&](int command, const wchar_t* path, LVector<LVariant>& out) {
        LVector<LVariant> in{LVariant(path)};
        out.clear();
        return service.OnExecute(peer, 1, command, in, out);
    };
    LVector<LVariant> out;
    ASSERT_TRUE(run(lfc::fapd::kCommandStat, L"linkout", out));
    // Stat describes the link itself, not the directory it leads to.
    EXPECT_EQ(static_cast<int>(out.at(0)), lfc::fapd::kKindLink);
    EXPECT_FALSE(run(lfc::fapd::kCommandList, L"linkout", out));
    EXPECT_FALSE(run(lfc::fapd::kCommandDelete, L"linkout/x.txt", out));
    EXPECT_FALSE(run(lfc::fapd::kCommandMakeDir, L"linkout/made", out));
    // An empty path names the data root, which Delete refuses.
    EXPECT_FALSE(run(lfc::fapd::kCommandDelete, L"", out));
    EXPECT_FALSE(run(lfc::fapd::kCommandDelete, L"sub", out)); // not empty

    // Deleting a link removes only the link; the file it led to stays.
    ASSERT_TRUE(run(lfc::fapd::kCommandDelete, L"filelink", out));
    EXPECT_FALSE(fs::is_symlink(m_data / "filelink"));
    EXPECT_TRUE(fs::exists(m_root / "secret.txt"));
    EXPECT_TRUE(fs::exists(m_root / "outside" / "x.txt"));

    // The listing: sorted names with kind and size, without fapd's temporary files.
    WriteFile(m_data / ".fapd-abc.part", "temp");
    ASSERT_TRUE(run(lfc::fapd::kCommandList, L"", out));
    std::vector<std::string> names;
    // Each entry takes kListFields values with the name first; file.txt is the second entry after
    // sorting, and its third value, at index kListFields + 2, is the size 6.
    for (std::size_t i = 0; i < out.size(); i += lfc::fapd::kListFields) {
        names.push_back(out[i].ToWideString().ToUtf8());
    }
    // filelink is absent because it was deleted above.
    EXPECT_EQ(names, (std::vector<std::string>{"fifo", "file.txt", "inlink", "linkout", "sub"}));
    EXPECT_EQ(out[1 * lfc::fapd::kListFields + 2].ToInt64(), 6); // file.txt
}

} // namespace
