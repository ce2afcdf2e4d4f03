/*
 * Checks the path, error-message and directory helpers from SystemUtil.h against tables of inputs
 * and expected results. Most string cases go through ExpectEach, which runs one helper over each
 * row. The directory tests work in a new TempDir for each test and use LogCapture to check what
 * ForceDirectories logs. ApplicationDirectory changes the LFC_APP_DIR environment variable and
 * restores the earlier value afterwards.
 */
#include "lfc/system/SystemUtil.h"

#include "lfc/core/LLogger.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct PathCase {
    std::wstring input;
    std::wstring expected;
};

// Runs one path helper over every row. SCOPED_TRACE adds the row's input to any failure message,
// and the cast to std::wstring lets gtest compare and print both sides.
void ExpectEach(WideString (*function)(const WideString&), const std::vector<PathCase>& cases) {
    for (const PathCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(static_cast<std::wstring>(function(c.input)), c.expected);
    }
}

TEST(PathTest, AdjustDir) {
    // Blank input gives an empty result, not "/". Trailing spaces are trimmed before "/" is
    // appended and leading spaces are kept. A path already ending in "\" or "/" is left as it is.
    ExpectEach(AdjustDir, {
                              {L"", L""},
                              {L"   ", L""},
                              {L"c:\\data", L"c:\\data/"},
                              {L"c:\\data\\", L"c:\\data\\"},
                              {L"/srv/data", L"/srv/data/"},
                              {L"/srv/data/", L"/srv/data/"},
                              {L"/srv/data  ", L"/srv/data/"},
                              {L"  lead", L"  lead/"},
                          });
}

TEST(PathTest, ExtractFileDirAndName) {
    // Both separators count and the last one wins: "a/b\c" cuts at "\" to give "a/b". The
    // separator itself is dropped, so "dir/" gives "dir".
    ExpectEach(ExtractFileDir, {
                                   {L"c:\\data\\x.dcm", L"c:\\data"},
                                   {L"/srv/data/x.dcm", L"/srv/data"},
                                   {L"x.dcm", L""},
                                   {L"a/b\\c", L"a/b"},
                                   {L"dir/", L"dir"},
                                   {L"", L""},
                               });
    // The name is whatever follows the last separator of either kind, so a path ending in a
    // separator has an empty name.
    ExpectEach(ExtractFileName, {
                                    {L"c:\\data\\x.dcm", L"x.dcm"},
                                    {L"/srv/data/x.dcm", L"x.dcm"},
                                    {L"x.dcm", L"x.dcm"},
                                    {L"a\\b/c", L"c"},
                                    {L"dir/", L""},
                                    {L"", L""},
                                });
}

TEST(PathTest, ExtractFileExtLooksAtTheFileNameOnly) {
    // The extension comes back without its dot, and only the last dot of the file name counts. A
    // dot in a directory such as "a.b" is ignored, "trail." gives nothing and ".hidden" gives
    // "hidden".
    ExpectEach(ExtractFileExt, {
                                   {L"x.dcm", L"dcm"},
                                   {L"/srv/a.b/x.tar.gz", L"gz"},
                                   {L"/srv/a.b/x", L""},
                                   {L"c:\\a.b\\x", L""},
                                   {L"noext", L""},
                                   {L"trail.", L""},
                                   {L".hidden", L"hidden"},
                               });
}

TEST(PathTest, ExtractFileDrive) {
    // Only a letter and colon at the very start count as a drive. A colon after a separator, or
    // inside a relative path, gives an empty drive.
    ExpectEach(ExtractFileDrive, {
                                     {L"c:\\data", L"c:"},
                                     {L"D:/x", L"D:"},
                                     {L"/srv/a:b", L""},
                                     {L"rel\\a:b", L""},
                                     {L"nodrive", L""},
                                     {L"", L""},
                                 });
}

// The new extension carries its own dot. An empty one strips only the last extension ("x.tar.gz"
// becomes "x.tar"). As with ExtractFileExt, a dot in a directory name is never taken for the
// extension.
TEST(PathTest, ChangeFileExt) {
    struct Case {
        std::wstring path;
        std::wstring ext;
        std::wstring expected;
    } cases[] = {
        {L"x.dcm", L".ini", L"x.ini"},
        {L"noext", L".ini", L"noext.ini"},
        {L"/srv/a.b/x", L".ini", L"/srv/a.b/x.ini"},
        {L"c:\\a.b\\x.txt", L".log", L"c:\\a.b\\x.log"},
        {L"x.tar.gz", L"", L"x.tar"},
        {L"", L".ini", L".ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.path));
        EXPECT_EQ(static_cast<std::wstring>(ChangeFileExt(c.path, c.ext)), c.expected);
    }
}

TEST(PathTest, GetSubDir) {
    // GetSubDir works on narrow strings and returns the last directory name. One trailing
    // separator is skipped, but "/srv/data//" ends in two, so the name after the final one is
    // empty.
    const std::pair<std::string, std::string> cases[] = {
        {"c:\\data\\images\\", "images"},
        {"/srv/data/images", "images"},
        {"/srv/data/images/", "images"},
        {"images", "images"},
        {"/srv/data//", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(std::string(GetSubDir(c.first)), c.second);
    }
}

TEST(PathTest, SysErrorMessage) {
    // Known codes give the system's own text. Unknown codes, negative ones included, give "Unknown
    // error" followed by the number.
    const std::pair<int, std::wstring> cases[] = {
        {ENOENT, L"No such file or directory"},
        {EACCES, L"Permission denied"},
        {99999, L"Unknown error 99999"},
        {-1, L"Unknown error -1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(static_cast<std::wstring>(SysErrorMessage(c.first)), c.second);
    }
}

TEST(PathTest, ApplicationDirectory) {
    const char* saved = std::getenv("LFC_APP_DIR");
    // The value is copied at once because setenv and unsetenv below may invalidate the pointer
    // getenv returned.
    const std::string restore = saved != nullptr ? saved : "";
    char self[4096] = {};
    // The buffer is zero-filled and readlink gets one byte less than its size, so the result
    // always stays null-terminated.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::wstring exeName = fs::path(self).filename().wstring();

    // The doubled trailing slash of the override shrinks to one before the executable name is
    // appended.
    setenv("LFC_APP_DIR", "/srv/app//", 1);
    EXPECT_EQ(static_cast<std::wstring>(GetApplicationFullName()), L"/srv/app/" + exeName);
    // Without the override: the test program and the library share the build's bin directory.
    unsetenv("LFC_APP_DIR");
    EXPECT_EQ(static_cast<std::wstring>(GetApplicationFullName()), fs::path(self).wstring());

    // Only a variable that was set before is put back; one that was unset stays unset.
    if (saved != nullptr) {
        setenv("LFC_APP_DIR", restore.c_str(), 1);
    }
}

using lfc::test::LogCapture;

class DirectoryTest : public ::testing::Test {
protected:
    lfc::test::TempDir m_root{"lfc-path"};
};

TEST_F(DirectoryTest, FileAndDirectoryExists) {
    m_root.Put("a.dcm", "x");
    fs::create_directory(m_root / "sub");
    // FileExists is also true for a directory, with or without a trailing separator, and accepts
    // the wildcards "*" and "?" in the last part. A path under a regular file exists as neither,
    // and blank input is false for both.
    struct Case {
        WideString path;
        bool file;
        bool directory;
    } cases[] = {
        {m_root.WidePathOf("a.dcm"), true, false},
        {m_root.WidePathOf("sub"), true, true},
        {m_root.WidePathOf("sub/"), true, true},
        {m_root.WidePathOf("missing"), false, false},
        {m_root.WidePathOf("a.dcm/inside"), false, false},
        {L"", false, false},
        {L"   ", false, false},
        {m_root.WidePathOf("*.dcm"), true, false},
        {m_root.WidePathOf("?.dcm"), true, false},
        {m_root.WidePathOf("*.txt"), false, false},
        {WideString(m_root.WidePath() + L"\\sub\\"), true, true}, // "\" reads as "/"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(static_cast<std::wstring>(c.path)));
        EXPECT_EQ(FileExists(c.path), c.file);
        EXPECT_EQ(DirectoryExists(c.path), c.directory);
    }
}

TEST_F(DirectoryTest, ForceDirectoriesCreatesTheWholeChain) {
    // Capture starts before the calls, so the final check shows that neither the successes nor the
    // blank-input failures log anything.
    LogCapture capture;
    const WideString deep = m_root.WidePathOf("one/two/three");
    EXPECT_TRUE(ForceDirectories(deep));
    EXPECT_TRUE(fs::is_directory(m_root / "one/two/three"));
    EXPECT_TRUE(ForceDirectories(deep)); // already there
    EXPECT_TRUE(ForceDirectories(m_root.WidePathOf("one/two/three/")));
    // Backslash separators are split like "/", so the whole chain "back/slash" is created.
    EXPECT_TRUE(ForceDirectories(WideString(m_root.WidePath() + L"\\back\\slash")));
    EXPECT_TRUE(fs::is_directory(m_root / "back" / "slash"));
    EXPECT_FALSE(ForceDirectories(L""));
    EXPECT_FALSE(ForceDirectories(L"  "));
    EXPECT_TRUE(capture.Records().empty());
}

TEST_F(DirectoryTest, ForceDirectoriesReportsAFileInTheWay) {
    m_root.Put("file", "x");
    LogCapture capture;
    // The chain stops at the regular file "file": the call fails, nothing is made beneath it, and
    // exactly one error is logged.
    EXPECT_FALSE(ForceDirectories(m_root.WidePathOf("file/x/y")));
    EXPECT_FALSE(fs::exists(m_root / "file/x"));
    const std::vector<LLogEvent> events = capture.Records();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, kLogError);
    EXPECT_EQ(static_cast<std::wstring>(events[0].source), L"ForceDirectories");
    // The message names the component in the way, not the full requested path, with the system's
    // text for ENOTDIR in parentheses.
    EXPECT_EQ(static_cast<std::wstring>(events[0].message),
              L"CreateDirectory() failed with error " + (m_root / "file").wstring() + L",(Not a directory)");
}

} // namespace
