// Every part of the library that reaches the file system spells a path the same way: UTF-8 bytes,
// "\" read as "/", whatever the ANSI code page.
#include "lfc/core/LStringList.h"
#include "lfc/streams/LFileStream.h"
#include "lfc/system/SystemUtil.h"

#include "support/CodePageTest.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

class NativePathTest : public lfc::test::AnsiCodePageTest {
protected:
    lfc::test::TempDir m_dir{"lfc-native"};
};

TEST_F(NativePathTest, StreamsListsAndPathFunctionsAgreeOnNonAsciiNames) {
    for (int codePage : {65001, 936}) {
        SCOPED_TRACE(codePage);
        ASSERT_TRUE(SetAnsiCodePage(codePage));
        const WideString dir = m_dir.WidePath() + L"\\\u4E2D\u6587" + WideString(codePage);
        const WideString file = dir + L"\\\u00E9t\u00E9.txt";
        ASSERT_TRUE(ForceDirectories(dir));
        {
            LFileStream stream(file, kFileModeCreate);
            stream.WriteBuffer("x", 1);
        }
        // One spelling on disk: UTF-8 bytes with "/" separators.
        const std::string utf8 =
            m_dir.Path() + "/\xE4\xB8\xAD\xE6\x96\x87" + std::to_string(codePage) + "/\xC3\xA9t\xC3\xA9.txt";
        struct stat st {};
        EXPECT_EQ(stat(utf8.c_str(), &st), 0);
        EXPECT_TRUE(FileExists(file));
        EXPECT_TRUE(DirectoryExists(dir));
        LStringList lines;
        lines.LoadFromFile(file);
        EXPECT_EQ(lines.Count(), 1);
    }
}

} // namespace
