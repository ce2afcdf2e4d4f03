/*
 * Tests for LSysConfig, the handles on the process-wide configuration roots SYSTEM, SOFTWARE, USER
 * and a custom root named by an identifier. Handles on one root share one in-memory store, so a
 * write is seen by every later handle. Whether a handle's destruction writes the root's file
 * depends on the root and on where its text came from, as the first tests tabulate. LoadFromStream
 * and SaveToStream exchange a root's text with a peer named by a string. Other tests cover thread
 * and process concurrency and the cached base configuration.
 */
#include "lfc/sysconfig/LSysConfig.h"

#include "lfc/config/LIniFileConfig.h"
#include "lfc/core/LStringList.h"
#include "lfc/streams/LMemoryStream.h"
#include "support/LogCapture.h"
#include "sysconfig/AppDirFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

// The process environment, passed to posix_spawn so each helper inherits this test's LFC_APP_DIR.
extern char** environ;

namespace fs = std::filesystem;

namespace {

class SysConfigTest : public lfc::test::AppDirTest {};

// Copies the stream's whole buffer, from byte 0 to Size, whatever its current position.
std::string StreamText(LMemoryStream& stream) {
    return std::string(stream.Memory(), static_cast<std::size_t>(stream.Size()));
}

// Writes the text and rewinds, so the stream is read from its start.
void PutText(LMemoryStream& stream, const std::string& text) {
    stream.Write(text.data(), static_cast<std::uint32_t>(text.size()));
    stream.SetPosition(0);
}

TEST_F(SysConfigTest, RootsLiveInTheirFilesAndCarryTheVersion) {
    struct Case {
        LConfigRootType root;
        const char* name;
        const char* file;
        bool written; // by a handle's destruction
    } cases[] = {
        {crtSystem, "SYSTEM", "Common/SYSTEM.ini", true},
        {crtSoftware, "SOFTWARE", "Common/SOFTWARE.ini", true},
        {crtUser, "USER", "Config/USER.ini", false},
    };
    // Each root creates its file's directory when a handle opens and reports version 7.0 even
    // before a file exists. Section and key names match regardless of case, since the file spells
    // them Version and Number.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConfigRootTypeToString(c.root), WideString(c.name));
        {
            LSysConfig config(c.root);
            EXPECT_TRUE(fs::is_directory(fs::path(m_app.PathOf(c.file)).parent_path()));
            EXPECT_EQ(config.ReadString(L"version", L"NUMBER", L""), WideString(L"7.0"));
            config.WriteInteger(L"Server", L"Port", 104);
        }
        // The version section is written after the sections in use; USER stays empty because its
        // handle writes nothing on destruction.
        EXPECT_EQ(m_app.Get(c.file), c.written ? "[Server]\r\nPort=104\r\n[Version]\r\nNumber=7.0\r\n" : "");
    }
    EXPECT_EQ(ConfigRootTypeToString(static_cast<LConfigRootType>(7)), WideString());

    // A second handle sees the first one's values; a prefix names other sections.
    LSysConfig a(crtSystem);
    LSysConfig b(crtSystem);
    b.SetSectionPrefix(L"Site\\");
    a.WriteString(L"Site\\Server", L"AE", L"STORE");
    EXPECT_EQ(b.ReadString(L"Server", L"AE", L""), WideString(L"STORE"));
    EXPECT_EQ(a.ReadInteger(L"Server", L"Port", 0), 104);
}

TEST_F(SysConfigTest, LoadFromStreamAcceptsOnlyAVersionedText) {
    Put("Common/SOFTWARE.ini", "[Printer]\r\nName=file\r\n");
    struct Case {
        const char* text;
        bool accepted;
        const char* name; // [Printer] Name afterwards
    } cases[] = {
        {"", false, "file"},
        {"[Printer]\r\nName=stream\r\n", false, "file"},
        {"[Printer]\r\nName=stream\r\n[Version]\r\nNumber=7.0\r\n", true, "stream"},
    };
    // The root ID becomes 'peer' even for a rejected stream. A rejected stream leaves the file's
    // values in place; only the versioned text replaces them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LMemoryStream stream;
        PutText(stream, c.text);
        EXPECT_EQ(LSysConfig::LoadFromStream(stream, L"peer", crtSoftware), c.accepted);
        EXPECT_EQ(LSysConfig::GetRootID(crtSoftware), WideString(L"peer"));
        LSysConfig config(crtSoftware);
        EXPECT_EQ(config.ReadString(L"Printer", L"Name", L""), WideString(c.name));
    }
    // The store that came from a stream is never written to the file.
    {
        LSysConfig config(crtSoftware);
        config.WriteString(L"Printer", L"Name", L"changed");
    }
    EXPECT_EQ(m_app.Get("Common/SOFTWARE.ini"), "[Printer]\r\nName=file\r\n[Version]\r\nNumber=7.0\r\n");
}

TEST_F(SysConfigTest, SaveToStreamOnlyHandsOnChanges) {
    LMemoryStream out;
    EXPECT_FALSE(LSysConfig::SaveToStream(out, L"", crtUser)); // never created
    // A handle that only opens the loaded file changes nothing, so SaveToStream still returns
    // false. After a write it returns true and writes the whole root text.
    Put("Config/USER.ini", "[A]\r\nB=1\r\n[Version]\r\nNumber=7.0\r\n");
    { LSysConfig config(crtUser); }
    EXPECT_FALSE(LSysConfig::SaveToStream(out, L"", crtUser)); // unchanged
    {
        LSysConfig config(crtUser);
        config.WriteString(L"A", L"B", L"2");
    }
    EXPECT_TRUE(LSysConfig::SaveToStream(out, L"", crtUser));
    EXPECT_EQ(StreamText(out), "[A]\r\nB=2\r\n[Version]\r\nNumber=7.0\r\n");

    // SOFTWARE is not sent back to the party it came from.
    LMemoryStream in;
    // A SOFTWARE root loaded from 'server-1' and then changed is refused to 'server-1' but offered
    // to any other ID.
    PutText(in, "[Version]\r\nNumber=7.0\r\n");
    ASSERT_TRUE(LSysConfig::LoadFromStream(in, L"server-1", crtSoftware));
    {
        LSysConfig config(crtSoftware);
        config.WriteString(L"A", L"B", L"3");
    }
    LMemoryStream back;
    EXPECT_FALSE(LSysConfig::SaveToStream(back, L"server-1", crtSoftware));
    EXPECT_TRUE(LSysConfig::SaveToStream(back, L"server-2", crtSoftware));
}

TEST_F(SysConfigTest, RootThreeIsNamedByItsIdentifierOnlyWhenItIsAPlainName) {
    struct Case {
        const wchar_t* id;
        const char* file; // written by a handle; empty: none
    } cases[] = {
        {L"site", "Config/site.ini"},
        {L"../Common/SYSTEM", ""},
        {L"a/b", ""},
        {L"..", ""},
    };
    // Each identifier is set through a rejected empty stream, and ConfigRootTypeToString returns
    // it as given. Only the plain 'site' leads to a file under Config. Identifiers with a
    // separator or '..' write no file, so neither SYSTEM.ini nor a second Config file appears.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.id)));
        LMemoryStream empty;
        EXPECT_FALSE(LSysConfig::LoadFromStream(empty, c.id, crtCustom));
        EXPECT_EQ(ConfigRootTypeToString(crtCustom), WideString(c.id));
        {
            LSysConfig config(crtCustom);
            config.WriteString(L"A", L"B", L"C");
        }
        if (*c.file != '\0') {
            EXPECT_EQ(m_app.Get(c.file), "[A]\r\nB=C\r\n[Version]\r\nNumber=7.0\r\n");
        }
    }
    EXPECT_FALSE(fs::exists(m_app / "Common/SYSTEM.ini"));
    EXPECT_EQ(m_app.Listing("Config"), (std::vector<std::string>{"site.ini"}));
}

// Four threads each write and read back 300 keys in their own section through short-lived handles;
// every section must end with all 300 keys, so no write is lost between handles.
TEST_F(SysConfigTest, HandlesOnOneStoreShareItsLockAcrossThreads) {
    constexpr int kKeys = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int k = 0; k < kKeys; ++k) {
                LSysConfig config(crtUser); // a handle per operation, as records use them
                config.WriteInteger(WideString(L"T") + t, WideString(L"K") + k, k);
                EXPECT_EQ(config.ReadInteger(WideString(L"T") + t, WideString(L"K") + k, -1), k);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    LSysConfig config(crtUser);
    for (int t = 0; t < 4; ++t) {
        LStringList keys;
        config.ReadSection(WideString(L"T") + t, keys);
        EXPECT_EQ(keys.Count(), kKeys);
    }
}

TEST_F(SysConfigTest, TwoProcessesWritingOneStoreLeaveOneWholeFile) {
    // The helper is looked up beside this test executable, found through /proc/self/exe.
    const fs::path helper = fs::read_symlink("/proc/self/exe").parent_path() / "lfc_helper_sysconfig_writer";
    constexpr int kKeys = 200;
    std::vector<pid_t> children;
    for (const char* tag : {"first", "second"}) {
        std::string path = helper.string();
        std::string tagText = tag;
        std::string keys = std::to_string(kKeys);
        std::string rounds = "20";
        // Arguments: a tag for the written values, the key count and 20 rounds.
        char* argv[] = {path.data(), tagText.data(), keys.data(), rounds.data(), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Read through LIniFileConfig directly rather than the shared store, so the test sees what is
    // on disk.
    LIniFileConfig file(m_app.WidePathOf("Common/SYSTEM.ini"));
    LStringList keys;
    file.ReadSection(L"Writer", keys);
    ASSERT_EQ(keys.Count(), kKeys);
    std::set<std::wstring> values;
    for (int k = 0; k < kKeys; ++k) {
        values.insert(file.ReadString(L"Writer", WideString(L"Key") + k, L""));
    }
    ASSERT_EQ(values.size(), 1u) << "a mix of two versions";
    // With 20 rounds passed, only the '-19' values of either writer are accepted.
    EXPECT_TRUE(*values.begin() == L"first-19" || *values.begin() == L"second-19");
    EXPECT_EQ(file.ReadString(L"Version", L"Number", L""), WideString(L"7.0"));
    EXPECT_EQ(m_app.Listing("Common"), (std::vector<std::string>{"SYSTEM.ini"})); // no temporary left
}

TEST_F(SysConfigTest, BaseConfigurationIsReadOnceFromMemory) {
    {
        // The first call finds no file, returns null and logs one error; the file written next is
        // not read because the null answer is cached.
        lfc::test::LogCapture capture;
        EXPECT_EQ(GetSystemBaseConfig(), nullptr);
        Put("Config/DcmConfig.ini", "[Dicom Print\\Equipment]\r\nName=A|B\r\n");
        EXPECT_EQ(GetSystemBaseConfig(), nullptr); // the answer stays
        const auto records = capture.From(L"(K0392)GetSystemBaseConfig");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, kLogError);
        EXPECT_EQ(static_cast<std::wstring>(records[0].message),
                  L"file not found" + m_app.WidePathOf("Config/DcmConfig.ini"));
    }
    // After the reset the file is read. The same pointer comes back on the next call, and an empty
    // FileName shows the config is held in memory rather than bound to the file.
    lfc::detail::ResetSystemConfiguration();
    LIniFileConfig* base = GetSystemBaseConfig();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(GetSystemBaseConfig(), base);
    EXPECT_EQ(base->ReadString(L"Dicom Print\\Equipment", L"Name", L""), WideString(L"A|B"));
    EXPECT_TRUE(base->FileName().empty());
}

} // namespace
