/*
 * Tests for the server-group, store and print-preview configurations. ServersConfigTest feeds INI
 * text through IniOf into LServersConfig. It checks the lists read, the roles derived from them,
 * and a Save/Load round trip through a memory stream. StoreConfigTest and PrintPreviewConfigTest
 * run under AppDirTest. There LStoreConfig reads Common/SYSTEM.ini and creates its directories
 * inside a private application directory, and LPrintPreviewConfig writes its own file there.
 */
#include "lfc/sysconfig/LBaseConfig.h"

#include "lfc/config/LIniFileConfig.h"
#include "lfc/net/LSocketHandle.h"
#include "lfc/streams/LMemoryStream.h"
#include "lfc/sysconfig/LSysConfig.h"
#include "support/LogCapture.h"
#include "sysconfig/AppDirFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Writes the text into a memory stream and rewinds it to position 0 before constructing the
// config, so the INI reader sees the text from its first byte.
LIniFileConfig IniOf(const std::string& text) {
    LMemoryStream stream;
    stream.Write(text.data(), static_cast<std::uint32_t>(text.size()));
    stream.SetPosition(0);
    return LIniFileConfig(stream);
}

// Copies the list into a std::vector so EXPECT_EQ can compare it with the expected table and print
// both on failure.
std::vector<std::wstring> Plain(const LVector<WideString>& list) {
    return std::vector<std::wstring>(list.begin(), list.end());
}

// An address of this host other than 127.0.0.1, or 127.0.0.1 when it has none.
std::wstring LocalAddress() {
    for (const AnsiString& address : LSocketHandle::GetHostIPAddr()) {
        return WideString(address);
    }
    return L"127.0.0.1";
}

TEST(ServersConfigTest, ListsAndDerivedRoles) {
    const std::wstring local = LocalAddress();
    // UTF-8 form of the same address, spliced into the INI text of the local-primary case.
    const std::string l = WideString(local).ToUtf8();
    // Expected values per case: primaries from the Server1x keys, secondaries from the Server2x
    // keys, then the derived IFAP list, synchro list and backup flag.
    struct Case {
        std::string name;
        std::string keys;
        std::vector<std::wstring> primaries;
        std::vector<std::wstring> secondaries;
        std::vector<std::wstring> ifap;
        std::vector<std::wstring> synchro;
        bool backup;
    } cases[] = {
        {"mode 3 reads Server20 only",
         "ServerMode=3\r\nServerSize=2\r\nServer10=X:a\r\nServer11=X:b\r\n"
         "Server20=X:c\r\nServer21=X:d\r\n",
         {L"X:a", L"X:b"},
         {L"X:c"},
         {},
         {},
         false},
        {"remote IFAP primary",
         "ServerMode=1\r\nServerSize=1\r\nServer10=IFAP:10.255.0.5\r\nServer20=FTP:s\r\n",
         {L"IFAP:10.255.0.5"},
         {L"FTP:s"},
         {L"IFAP:10.255.0.5"},
         {},
         false},
        {"local primary in mode 1",
         "ServerMode=1\r\nServerSize=1\r\nServer10=ifap:" + l + "\r\nServer20=IFAP:10.255.0.6\r\n",
         {L"ifap:" + local},
         {L"IFAP:10.255.0.6"},
         {L"ifap:" + local, L"IFAP:10.255.0.6"},
         {L"IFAP:10.255.0.6"},
         false},
        {"local secondary",
         "ServerMode=2\r\nServerSize=1\r\nServer10=X:10.255.0.7\r\nServer20=X:127.0.0.1\r\n",
         {L"X:10.255.0.7"},
         {L"X:127.0.0.1"},
         {},
         {L"X:10.255.0.7"},
         true},
        {"mode 3 local primary",
         "ServerMode=3\r\nServerSize=2\r\nServer10=X:10.255.0.8\r\nServer11=X:127.0.0.1\r\n"
         "Server20=X:10.255.0.9\r\n",
         {L"X:10.255.0.8", L"X:127.0.0.1"},
         {L"X:10.255.0.9"},
         {},
         {L"X:10.255.0.9"},
         false},
        {"count beyond the keys",
         "ServerMode=0\r\nServerSize=2147483647\r\nServer10=X:a\r\n",
         {L"X:a", L"", L""},
         {},
         {},
         {},
         false},
        {"malformed count", "ServerSize=two\r\nServer10=X:a\r\n", {}, {}, {}, {}, false},
    };
    // In 'mode 3 reads Server20 only', ServerSize=2 yields both primaries but one secondary. IFAP
    // servers are picked by scheme regardless of case. A server on this host puts the other list's
    // servers into the synchro list, and a local secondary also makes the group a backup. A
    // ServerSize of 2147483647 with one key gives X:a plus two empty entries, and a non-numeric
    // ServerSize gives empty lists.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LIniFileConfig ini = IniOf("[ServerGroup]\r\n" + c.keys);
        LServersConfig group;
        group.Load(ini);
        group.Load(ini); // a second load does not repeat entries
        EXPECT_EQ(Plain(group.PrimaryServers), c.primaries);
        EXPECT_EQ(Plain(group.SecondaryServers), c.secondaries);
        EXPECT_EQ(Plain(group.GetIFAPSvr()), c.ifap);
        EXPECT_EQ(group.IFAPSvrSize(), static_cast<int>(c.ifap.size()));
        EXPECT_EQ(Plain(group.GetSynchroSvr()), c.synchro);
        EXPECT_EQ(group.IsBackupSvr(), c.backup);

        // What Save writes loads back as the same group, through a stream as well.
        LMemoryStream stream;
        group.Save(stream);
        stream.SetPosition(0);
        // A fresh object, so the comparison cannot pass because of values left over from the
        // loaded group.
        LServersConfig copy;
        copy.Load(stream);
        EXPECT_TRUE(copy == group);
    }
}

TEST(ServersConfigTest, UpdateSvrAndComparison) {
    LServersConfig a;
    a.ServerMode = 1;
    a.PrimaryServers = {L"IFAP:10.255.0.1"};
    a.SecondaryServers = {L"IFAP:10.255.0.2"};
    a.WebServers = {L"HTTP:w"};
    // A copy of a: equal to it, and its two IFAP-scheme servers give an IFAP count of 2.
    LServersConfig b = a;
    EXPECT_TRUE(a == b);
    EXPECT_EQ(b.IFAPSvrSize(), 2);
    // The match against the stored entry ignores the case of the scheme ('ifap:' against 'IFAP:');
    // the FTP replacement lowers the IFAP count from 2 to 1.
    b.UpdateSvr(L"ifap:10.255.0.2", L"FTP:10.255.0.3");
    EXPECT_EQ(Plain(b.SecondaryServers), std::vector<std::wstring>{L"FTP:10.255.0.3"});
    EXPECT_EQ(b.IFAPSvrSize(), 1); // derived again
    EXPECT_TRUE(a != b);
}

class StoreConfigTest : public lfc::test::AppDirTest {};

TEST_F(StoreConfigTest, DefaultsDirectoriesAndAnInvalidAddress) {
    {
        // Scoped so this first store is gone before the reset. With no SYSTEM.ini the defaults
        // apply, and Load creates the Images directory under the application directory.
        LStoreConfig store;
        store.Load();
        EXPECT_EQ(store.Port, 2012);
        EXPECT_EQ(store.TimeOut, 60000);
        EXPECT_EQ(store.ProcExistTime, 360);
        EXPECT_EQ(store.StoreMinDiskFreeSize, 1024);
        EXPECT_TRUE(store.ProcessOrThread);
        ASSERT_EQ(store.StoreDirs.Count(), 1);
        EXPECT_EQ(static_cast<std::wstring>(store.StoreDirs[0]), m_app.WidePathOf("Images"));
        EXPECT_TRUE(fs::is_directory(m_app / "Images"));
    }
    // Drops the cached system store so the SYSTEM.ini written next is read by the following Load.
    lfc::detail::ResetSystemConfiguration();
    // StoreDirSize=3 but Dir1 is blank, so two store directories are expected; Dir2 names a nested
    // path that Load must create.
    Put("Common/SYSTEM.ini", "[Store Service]\r\nIPAddr=999.1.1.1\r\nPort=abc\r\nStoreDirSize=3\r\n"
                             "Dir0=" +
                                 m_app.PathOf("d0") + "  \r\nDir1=\r\nDir2=" + m_app.PathOf("d2/x") +
                                 "\r\n[ServerGroup]\r\nServerSize=1\r\nServer10=IFAP:10.255.0.1\r\n");
    // The invalid address is kept in IPAddr but logged exactly once under the 'LStoreConfig Load'
    // source.
    lfc::test::LogCapture capture;
    LStoreConfig store;
    store.Load();
    EXPECT_EQ(store.IPAddr, WideString(L"999.1.1.1"));
    EXPECT_EQ(capture.Count(L"LStoreConfig Load", L"999.1.1.1 is Unvalidity!"), 1);
    EXPECT_EQ(store.Port, 0); // the malformed number reads as 0
    ASSERT_EQ(store.StoreDirs.Count(), 2);
    EXPECT_EQ(static_cast<std::wstring>(store.StoreDirs[0]),
              m_app.WidePathOf("d0")); // trailing blanks trimmed
    EXPECT_TRUE(fs::is_directory(m_app / "d2/x"));
    // The [ServerGroup] section of the same file fills the store's embedded server group.
    EXPECT_EQ(Plain(store.ServerGroup.PrimaryServers), std::vector<std::wstring>{L"IFAP:10.255.0.1"});

    // SaveLocal writes back to the system root the changed port and a StoreDirSize counted from
    // the two directories kept, not the three read.
    store.Port = 3000;
    store.SaveLocal();
    LSysConfig config(crtSystem);
    EXPECT_EQ(config.ReadInteger(L"Store Service", L"Port", 0), 3000);
    EXPECT_EQ(config.ReadInteger(L"Store Service", L"StoreDirSize", 0), 2);
}

class PrintPreviewConfigTest : public lfc::test::AppDirTest {};

TEST_F(PrintPreviewConfigTest, KeysListsAndFiles) {
    // A default-constructed object: PrintNotify starts true and NumberOfCopies at 0.
    LPrintPreviewConfig empty;
    EXPECT_TRUE(empty.PrintNotify);
    EXPECT_EQ(empty.NumberOfCopies, 0);

    // The key spelled EmptyImageDensit fills EmptyImageDensity. StudyInfo keeps ' s1' with its
    // leading blank but its trailing blank trimmed, and drops the blank entry. Of the three
    // ImageUID entries only the first, with three non-empty parts, is kept. SenderInfo is split at
    // each '|'.
    LIniFileConfig ini =
        IniOf("[PrintPreview]\r\nEmptyImageDensit=BLACK\r\nNumberOfCopies=2\r\nPrintNotify=FALSE\r\n"
              "StudySize=3\r\nStudyInfo0= s1 \r\nStudyInfo1=  \r\nStudyInfo2=s3\r\n"
              "ImageUIDSize=3\r\nImageUID0=1.2|1.2.3|1.2.3.4\r\nImageUID1=1.2||1.2.3.5\r\n"
              "ImageUID2=1.2|1.2.3\r\nSenderInfo=host|104|AE\r\n");
    LPrintPreviewConfig config;
    config.Load(ini);
    EXPECT_EQ(config.EmptyImageDensity, WideString(L"BLACK"));
    EXPECT_EQ(config.NumberOfCopies, 2);
    EXPECT_FALSE(config.PrintNotify);
    EXPECT_EQ(Plain(config.StudyInfo), (std::vector<std::wstring>{L" s1", L"s3"}));
    ASSERT_EQ(config.ImageUIDs.size(), 1u);
    EXPECT_EQ(config.ImageUIDs[0], LImageUID("1.2", "1.2.3", "1.2.3.4"));
    EXPECT_EQ(Plain(config.SenderParts()), (std::vector<std::wstring>{L"host", L"104", L"AE"}));

    // A path with no file gives false; SaveToFile takes a directory and writes PrintAttribute.ini
    // inside it.
    EXPECT_FALSE(config.LoadFormFile(m_app.WidePathOf("nothing")));
    ASSERT_TRUE(config.SaveToFile(m_app.WidePath()));
    const std::string saved = m_app.Get("PrintAttribute.ini");
    EXPECT_NE(saved.find("EmptyImageDensit=BLACK\r\n"), std::string::npos);
    // ImageUIDSize is written as 1, the count of entries kept, not the 3 that were read.
    EXPECT_NE(saved.find("ImageUID0=1.2|1.2.3|1.2.3.4\r\nImageUIDSize=1\r\n"), std::string::npos);
    // Loading the saved directory into a fresh object restores the filtered lists and the false
    // PrintNotify.
    LPrintPreviewConfig back;
    ASSERT_TRUE(back.LoadFormFile(m_app.WidePath()));
    EXPECT_EQ(Plain(back.StudyInfo), Plain(config.StudyInfo));
    EXPECT_EQ(back.ImageUIDs, config.ImageUIDs);
    EXPECT_FALSE(back.PrintNotify);
}

} // namespace
