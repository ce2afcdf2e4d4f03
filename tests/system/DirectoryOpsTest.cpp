/*
 * Tests for the directory helpers in SystemUtil: listing, clearing, removing, deleting by mask,
 * copying, sizes, free space and temporary files. Each test gets a fresh tree in a temporary
 * directory with two symbolic links into a sibling 'outside' directory. The checks show which
 * helpers enter, remove or copy links, and that none touch what a link points to. Failures are
 * checked through LogCapture records, including their source, level and message text.
 */
#include "lfc/system/SystemUtil.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using lfc::test::LogCapture;
using lfc::test::TempDir;

namespace {

// Copies the list's strings into a vector for EXPECT_EQ comparison.
std::vector<std::wstring> Items(const LStringList& list) {
    std::vector<std::wstring> items;
    for (int i = 0; i < list.Count(); ++i) {
        items.push_back(list.Strings(static_cast<unsigned int>(i)));
    }
    return items;
}

// tree/ holds files at two depths, an empty directory and two links that lead out of it:
//   a.dcm  b.TXT  f.dcm -> outside/keep.dcm  out -> outside/
//   sub/c.DCM  sub/deep/d.dcm  sub/empty/
class DirectoryOpsTest : public ::testing::Test {
protected:
    // Creates the parent directories first, then writes the file.
    void Put(const std::string& name, const std::string& bytes) {
        fs::create_directories((m_dir / name).parent_path());
        m_dir.Put(name, bytes);
    }
    void SetUp() override {
        Put("outside/keep.dcm", "outside");
        Put("tree/a.dcm", "a");
        Put("tree/b.TXT", "bb");
        Put("tree/sub/c.DCM", "ccc");
        Put("tree/sub/deep/d.dcm", "dddd");
        fs::create_directories(m_dir / "tree/sub/empty");
        fs::create_symlink(m_dir / "outside/keep.dcm", m_dir / "tree/f.dcm");
        fs::create_directory_symlink(m_dir / "outside", m_dir / "tree/out");
    }
    // Wide path of the tree itself, or of a path under it.
    WideString Tree(const std::string& name = "") const {
        return m_dir.WidePathOf(name.empty() ? "tree" : "tree/" + name);
    }
    std::wstring Under(const std::string& name) const { return m_dir.WidePathOf("tree/" + name); }

    TempDir m_dir{"lfc-dirops"};
};

TEST_F(DirectoryOpsTest, SearchesListInOrderAndNeverEnterLinks) {
    LStringList dirs;
    SearchDirectory(Tree(), dirs);
    // SearchDirectory lists subdirectories deepest first, each before its parent, and never
    // follows the 'out' link.
    EXPECT_EQ(Items(dirs), (std::vector<std::wstring>{Under("sub/deep"), Under("sub/empty"), Under("sub")}));

    struct Case {
        const wchar_t* filter;
        bool recursive;
        int max;
        std::vector<std::string> expected;
    } cases[] = {
        {L"", false, 0, {"a.dcm", "b.TXT", "f.dcm", "out"}},
        {L"dcm", true, 0, {"a.dcm", "f.dcm", "sub/c.DCM", "sub/deep/d.dcm"}},
        {L".DCM", false, 0, {"a.dcm", "f.dcm"}},
        {L"dcm", true, 2, {"a.dcm", "f.dcm"}},
        {L"*.txt", true, 0, {"b.TXT"}},
        {L"?.dcm", true, 0, {"a.dcm", "f.dcm", "sub/c.DCM", "sub/deep/d.dcm"}},
        {L"*.*", false, 0, {"a.dcm", "b.TXT", "f.dcm", "out"}},
        {L"o*", true, 0, {"out"}},
        {L"gz", true, 0, {}},
    };
    // An empty filter and '*.*' list every top-level entry, links included but not the 'sub'
    // directory. A bare extension, with or without the dot, matches regardless of case. A max of 2
    // stops after two files, and '?' matches one character. No recursive case lists
    // outside/keep.dcm, since links are not entered.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.filter)) + " recursive " +
                     std::to_string(c.recursive) + " max " + std::to_string(c.max));
        std::vector<std::wstring> expected;
        for (const std::string& name : c.expected) {
            expected.push_back(Under(name));
        }
        LStringList files;
        ReadDirFile(Tree(), c.filter, files, c.recursive, c.max);
        EXPECT_EQ(Items(files), expected);
    }
    // Missing paths yield no entries and no exception.
    LStringList none;
    SearchDirFile(m_dir.WidePathOf("missing"), L"", none, true);
    SearchDirectory(m_dir.WidePathOf("missing"), none);
    EXPECT_EQ(none.Count(), 0);
}

TEST_F(DirectoryOpsTest, ClearDirectoryRemovesLinksNotTheirTargets) {
    LogCapture capture;
    // Everything inside the tree goes, links included, while the tree itself and the link targets
    // stay; nothing is logged.
    EXPECT_TRUE(ClearDirectory(Tree()));
    EXPECT_TRUE(fs::is_directory(m_dir / "tree"));
    EXPECT_TRUE(m_dir.Listing("tree").empty());
    EXPECT_EQ(m_dir.Get("outside/keep.dcm"), "outside");
    EXPECT_TRUE(capture.Records().empty());
    // A missing directory counts as cleared and is not created.
    EXPECT_TRUE(ClearDirectory(m_dir.WidePathOf("missing")));
    EXPECT_FALSE(fs::exists(m_dir / "missing"));
}

TEST_F(DirectoryOpsTest, ClearDirectoryStopsAtTheFirstFileItCannotDelete) {
    // The denial relies on directory permissions, which root ignores.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root deletes from read-only directories";
    }
    // Without write permission on sub, its entries cannot be unlinked.
    fs::permissions(m_dir / "tree/sub", fs::perms::owner_write, fs::perm_options::remove);
    LogCapture capture;
    EXPECT_FALSE(ClearDirectory(Tree()));
    // Permission is restored before the checks, so a failed assertion cannot leave a tree the
    // temporary directory is unable to remove.
    fs::permissions(m_dir / "tree/sub", fs::perms::owner_write, fs::perm_options::add);
    const auto records = capture.From(L"ClearDirectory");
    ASSERT_EQ(records.size(), 1u);
    // Exactly one error names c.DCM, the first entry that could not be deleted.
    EXPECT_EQ(static_cast<std::wstring>(records[0].message), Under("sub/c.DCM") + L" Permission denied");
    EXPECT_EQ(records[0].level, kLogError);
    EXPECT_TRUE(fs::exists(m_dir / "tree/sub/deep/d.dcm")); // stopped before it
}

TEST_F(DirectoryOpsTest, ClearEmptyDirAndRemoveDir) {
    LogCapture capture;
    // RemoveDir removes only empty directories; the non-empty one logs the system error text once.
    EXPECT_FALSE(RemoveDir(Tree("sub")));
    const auto records = capture.From(L"RemoveDir");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(static_cast<std::wstring>(records[0].message),
              L"RemoveDirectory() failed with error Directory not empty");
    EXPECT_TRUE(RemoveDir(Tree("sub/empty")));
    EXPECT_FALSE(RemoveDir(Tree("out"))); // a link is not a directory to remove
    EXPECT_TRUE(fs::is_directory(m_dir / "outside"));

    EXPECT_FALSE(ClearEmptyDir(Tree())); // sub/deep still holds d.dcm
    fs::remove(m_dir / "tree/sub/deep/d.dcm");
    fs::remove(m_dir / "tree/sub/c.DCM");
    // Once the files below sub are gone, ClearEmptyDir removes the empty directories under the
    // tree but keeps its top-level files.
    EXPECT_TRUE(ClearEmptyDir(Tree()));
    EXPECT_FALSE(fs::exists(m_dir / "tree/sub"));
    EXPECT_TRUE(fs::exists(m_dir / "tree/a.dcm"));
}

TEST_F(DirectoryOpsTest, DeleteFilesTakesAMask) {
    // The mask applies to the top level only, ignores case, and removes the f.dcm link but not its
    // target.
    DeleteFiles(Tree("*.DCM"));
    EXPECT_EQ(m_dir.Listing("tree"), (std::vector<std::string>{"b.TXT", "out", "sub"}));
    EXPECT_EQ(m_dir.Get("outside/keep.dcm"), "outside");
    EXPECT_TRUE(fs::exists(m_dir / "tree/sub/c.DCM"));
}

TEST_F(DirectoryOpsTest, CopyDirectoryCopiesLinksAsLinksAndNeverWritesThroughOne) {
    // The target already holds a link where a file will land: it is replaced, its target untouched.
    m_dir.Put("victim", "victim");
    fs::create_directories(m_dir / "copy");
    fs::create_symlink(m_dir / "victim", m_dir / "copy/a.dcm");
    // Owner-only rwx on the source file, to show that the copy keeps the mode.
    fs::permissions(m_dir / "tree/b.TXT",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
    LogCapture capture;
    // The copy succeeds without logging; the existing link at copy/a.dcm becomes a regular file
    // holding 'a', and the victim keeps its content.
    EXPECT_TRUE(CopyDirectory(Tree(), m_dir.WidePathOf("copy")));
    EXPECT_TRUE(capture.Records().empty());

    EXPECT_EQ(m_dir.Get("victim"), "victim");
    EXPECT_FALSE(fs::is_symlink(m_dir / "copy/a.dcm"));
    EXPECT_EQ(m_dir.Get("copy/a.dcm"), "a");
    EXPECT_EQ(m_dir.Get("copy/sub/deep/d.dcm"), "dddd");
    EXPECT_TRUE(fs::is_directory(m_dir / "copy/sub/empty"));
    EXPECT_EQ(fs::status(m_dir / "copy/b.TXT").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
    // Both links are recreated as links with the same targets, and nothing new appears in outside.
    for (const char* link : {"copy/f.dcm", "copy/out"}) {
        SCOPED_TRACE(link);
        ASSERT_TRUE(fs::is_symlink(m_dir / link));
    }
    EXPECT_EQ(fs::read_symlink(m_dir / "copy/out"), m_dir / "outside");
    EXPECT_EQ(m_dir.Listing("outside"), (std::vector<std::string>{"keep.dcm"}));

    // A link in the target where a directory must go ends the copy.
    fs::create_directories(m_dir / "copy2");
    fs::create_directory_symlink(m_dir / "outside", m_dir / "copy2/sub");
    EXPECT_FALSE(CopyDirectory(Tree(), m_dir.WidePathOf("copy2")));
    EXPECT_EQ(capture.From(L"CopyDirectory").size(), 1u);
    EXPECT_EQ(m_dir.Listing("outside"), (std::vector<std::string>{"keep.dcm"}));
}

TEST_F(DirectoryOpsTest, CopyPathToPathGoesOnAfterAFailure) {
    fs::create_directories(m_dir / "dest/a.dcm"); // a directory where the first file would go
    LogCapture capture;
    // The failure on a.dcm is logged once with the error text, but f.dcm is still copied, as a
    // link, and the call returns false.
    EXPECT_FALSE(CopyPathToPath(Tree(), m_dir.WidePathOf("dest"), L"*.dcm"));
    EXPECT_EQ(m_dir.Listing("dest"), (std::vector<std::string>{"a.dcm", "f.dcm"}));
    EXPECT_TRUE(fs::is_symlink(m_dir / "dest/f.dcm"));
    const auto records = capture.From(L"CopyPathToPath");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(static_cast<std::wstring>(records[0].message),
              Under("a.dcm") + L" To " + m_dir.WidePathOf("dest/a.dcm") + L" Is a directory");
}

TEST_F(DirectoryOpsTest, SizesFreeSpaceAndTemporaryFiles) {
    struct Case {
        std::string name;
        unsigned int size;
    } cases[] = {{"tree/sub/deep/d.dcm", 4}, {"tree/f.dcm", 7}, {"tree/sub", 0}, {"missing", 0}, {"", 0}};
    // GetFileSize follows the f.dcm link, so it reports the 7 bytes of 'outside'; a directory, a
    // missing path and an empty name each give 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetFileSize(c.name.empty() ? WideString() : m_dir.WidePathOf(c.name)), c.size);
    }

    LogCapture capture;
    // DiskFree gives -1 for a missing path and logs that path with the system error.
    EXPECT_GT(DiskFree(m_dir.WidePath()), 0);
    EXPECT_EQ(DiskFree(m_dir.WidePathOf("missing")), -1);
    ASSERT_EQ(capture.From(L"DiskFree").size(), 1u);
    EXPECT_EQ(static_cast<std::wstring>(capture.From(L"DiskFree")[0].message),
              L"GetDiskFreeSpaceEx() failed with error " + m_dir.WidePathOf("missing") +
                  L"(No such file or directory)");

    // TMPDIR is redirected into the temporary directory and restored right after the two calls,
    // before any assertion can return early.
    const char* saved = std::getenv("TMPDIR");
    const std::string restore = saved != nullptr ? saved : "";
    setenv("TMPDIR", m_dir.PathOf("tmp").c_str(), 1);
    fs::create_directories(m_dir / "tmp");
    const WideString plain = GetTemporaryFileName(L"");
    const WideString dotted = GetTemporaryFileName(L".dcm");
    if (saved != nullptr) {
        setenv("TMPDIR", restore.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    // Both names lie in TMPDIR, start with 'vm' and already exist as files; the suffix '.dcm'
    // becomes the extension 'dcm', and the directory holds exactly these two.
    for (const WideString& name : {plain, dotted}) {
        SCOPED_TRACE(name.ToUtf8());
        EXPECT_EQ(static_cast<std::wstring>(ExtractFileDir(name)), m_dir.WidePathOf("tmp"));
        EXPECT_EQ(ExtractFileName(name).Left(2), WideString(L"vm"));
        EXPECT_TRUE(fs::is_regular_file(fs::path(name.ToUtf8())));
    }
    EXPECT_EQ(ExtractFileExt(dotted), WideString(L"dcm"));
    EXPECT_EQ(m_dir.Listing("tmp").size(), 2u);
    // With two default LDateTime values, DeleteDirectory returns false for the tree.
    EXPECT_FALSE(DeleteDirectory(Tree(), LDateTime(), LDateTime()));
}

} // namespace
