// Every part of the library that reaches the file system spells a path the same way: UTF-8 bytes,
// "\" read as "/", whatever the ANSI code page.
#include "lfc/core/LStringList.h"
#include "lfc/streams/LFileStream.h"
#include "lfc/system/SystemUtil.h"

#include "support/CodePageTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class NativePathTest : public lfc::test::AnsiCodePageTest {
protected:
    void SetUp() override {
        AnsiCodePageTest::SetUp();
        std::string pattern = "/tmp/lfc-native-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::filesystem::remove_all(m_dir);
        AnsiCodePageTest::TearDown();
    }

    std::string m_dir;
};

TEST_F(NativePathTest, StreamsListsAndPathFunctionsAgreeOnNonAsciiNames) {
    for (int codePage : {65001, 936}) {
        SCOPED_TRACE(codePage);
        ASSERT_TRUE(SetAnsiCodePage(codePage));
        const WideString dir = WideString(AnsiString(m_dir)) + L"\\\u4E2D\u6587" + WideString(codePage);
        const WideString file = dir + L"\\\u00E9t\u00E9.txt";
        ASSERT_TRUE(ForceDirectories(dir));
        {
            LFileStream stream(file, kFileModeCreate);
            stream.WriteBuffer("x", 1);
        }
        // One spelling on disk: UTF-8 bytes with "/" separators.
        const std::string utf8 =
            m_dir + "/\xE4\xB8\xAD\xE6\x96\x87" + std::to_string(codePage) + "/\xC3\xA9t\xC3\xA9.txt";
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
