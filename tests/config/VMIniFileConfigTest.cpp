// LVMIniFileConfig over real files: the enciphered file form (checked against a ciphertext made outside
// the library), round trips, plain and damaged files, saving through every path (also through an
// LIniFileConfig reference and the destructor), and the key setting from code and from the environment.
#include "lfc/config/LVMIniFileConfig.h"
#include "lfc/core/LStringList.h"
#include "lfc/crypto/LAES.h"
#include "lfc/streams/LMemoryStream.h"
#include "support/CodePageTest.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The parent process's environment, copied into the child's in KeyFromTheEnvironment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// SetUp installs this key, so files written by these tests must equal kServerPortFile byte for
// byte.
const char kBuiltInKey[] = "Velmarine?*&tovak@~!";
// Every character a saved ciphertext line is expected to use; the file-shape test checks the line
// against it.
const char kAlphabet[] =
    "$eZba1sWrtq5yoK%LhjvE,8klQw#m:<B2.!pNn>6x-z4AH3JM~_Rui)Pg0c]F;97/OTI^(+DdfSU@G&*{YCV?|`[}X";

// "[Server]\r\nPort=104\r\n" under the built-in key, enciphered with openssl (aes-256-ecb, key bytes
// zero-padded to 32) and encoded by a separate script.
const char kServerPortFile[] = "Rkfh7O|f|~@qoCw,0gG%lO5|!E{3abeP$IpM#)_0\r\n";

// Restores the process-wide key after each test.
class VMIniFileConfigTest : public lfc::test::AnsiCodePageTest {
protected:
    void SetUp() override {
        AnsiCodePageTest::SetUp();
        // The key is process-wide, so each test records the current one and TearDown puts it back,
        // keeping a test that changes it from affecting the next.
        m_savedKey = GetProtectedConfigKey();
        SetProtectedConfigKey(kBuiltInKey);
    }
    void TearDown() override {
        SetProtectedConfigKey(m_savedKey);
        AnsiCodePageTest::TearDown();
    }

    lfc::test::TempDir m_dir{"lfc-vmini"};
    AnsiString m_savedKey;
};

// Decrypts a saved file with LAES directly rather than through LVMIniFileConfig, so tests check
// the stored format itself: only the text up to the first CR or LF is used, and the key given must
// be the one it was saved with.
std::string Plain(const std::string& file, const char* key) {
    std::string line = file.substr(0, file.find_first_of("\r\n"));
    return LAES(key, kAESKey256).StringDecrypt(line);
}

TEST_F(VMIniFileConfigTest, ReadsAndWritesTheEncipheredForm) {
    m_dir.Put("made.dat", kServerPortFile);
    LVMIniFileConfig loaded(m_dir.WidePathOf("made.dat"));
    EXPECT_EQ(loaded.ReadInteger(L"server", L"PORT", 0), 104);
    EXPECT_EQ(loaded.FileName(), m_dir.WidePathOf("made.dat"));
    // Loading alone does not mark the store modified.
    EXPECT_FALSE(loaded.Modified());

    LVMIniFileConfig written;
    written.WriteString(L"Server", L"Port", L"104");
    written.SaveToFile(m_dir.WidePathOf("written.dat"));
    // kServerPortFile holds 40 characters before its line end: the 20-byte plain text plus the
    // 4-byte length makes 24, padded to 32, which is 40 at 5/4. With the same key and text a
    // freshly written file matches it exactly.
    EXPECT_EQ(m_dir.Get("written.dat"), kServerPortFile);
}

TEST_F(VMIniFileConfigTest, RoundTripAndFileShape) {
    LVMIniFileConfig config;
    config.WriteString(L"Database", L"Password", L"s3cr=t; with blanks");
    config.WriteString(L"Database", L"User", L"\u4e2d\u6587");
    config.WriteInteger(L"Server", L"Port", 104);
    config.WriteBool(L"Server", L"TLS", true);
    config.SaveToFile(m_dir.WidePathOf("p.dat"));

    const std::string file = m_dir.Get("p.dat");
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
    const std::string text = file.substr(0, file.size() - 2);
    // The line holds only characters of kAlphabet, and no plain text shows through.
    EXPECT_EQ(text.find_first_not_of(kAlphabet), std::string::npos);
    EXPECT_EQ(file.find("s3cr"), std::string::npos);
    // 4-byte length and the plain text, padded to 16 bytes, take 5/4 of their size as text.
    const std::string plain = Plain(file, kBuiltInKey);
    // For example, 10 bytes of plain text plus the 4-byte length is 14, padded to 16, giving 20
    // characters.
    const std::size_t padded = (4 + plain.size() + 15) / 16 * 16;
    EXPECT_EQ(text.size(), padded * 5 / 4);
    EXPECT_EQ(plain, "[Database]\r\nPassword=s3cr=t; with blanks\r\nUser=\xe4\xb8\xad\xe6\x96\x87\r\n"
                     "[Server]\r\nPort=104\r\nTLS=TRUE\r\n");

    LVMIniFileConfig back;
    back.LoadFromFile(m_dir.WidePathOf("p.dat"));
    EXPECT_EQ(back.ReadString(L"database", L"password", L""), L"s3cr=t; with blanks");
    EXPECT_EQ(back.ReadString(L"Database", L"User", L""), L"\u4e2d\u6587");
    EXPECT_EQ(back.ReadInteger(L"Server", L"Port", 0), 104);
    EXPECT_TRUE(back.ReadBool(L"Server", L"TLS", false));

    // An empty store is one block of ciphertext, and loads back empty.
    LVMIniFileConfig empty;
    empty.SaveToFile(m_dir.WidePathOf("empty.dat"));
    // An empty store still records its length: 4 bytes pad to one 16-byte block, which is 20
    // characters, plus the closing CR LF.
    EXPECT_EQ(m_dir.Get("empty.dat").size(), 20u + 2u);
    back.LoadFromFile(m_dir.WidePathOf("empty.dat"));
    EXPECT_TRUE(back.Empty());
}

TEST_F(VMIniFileConfigTest, FilesThatDoNotDecryptLoadEmpty) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"plain INI", "[Server]\r\nPort=104\r\n"},
        {"other key", LAES("another key", kAESKey256).StringEncrypt("[Server]\r\nPort=104\r\n") + "\r\n"},
        {"truncated", std::string(kServerPortFile).substr(0, 15)},
        {"binary", std::string("\0\xff\x01[A]\r\nx=1\xfe", 12)},
        {"blank", "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_dir.Put("x.dat", c.bytes);
        LVMIniFileConfig config;
        // A value written before loading checks that a failed load clears what the store held
        // rather than keeping it.
        config.WriteString(L"Old", L"k", L"v");
        config.LoadFromFile(m_dir.WidePathOf("x.dat"));
        // Each unreadable file leaves the store empty, unmodified and still naming the file.
        EXPECT_TRUE(config.Empty());
        EXPECT_EQ(config.FileName(), m_dir.WidePathOf("x.dat"));
        EXPECT_FALSE(config.Modified());
    }
    // A file an editor wrapped, or ended with blank lines, still reads.
    const std::string line = std::string(kServerPortFile).substr(0, 40);
    // The 40-character line is split by a bare LF and followed by blank and space-only lines.
    m_dir.Put("wrapped.dat", line.substr(0, 15) + "\n" + line.substr(15) + "\r\n\r\n  \r\n");
    EXPECT_EQ(LVMIniFileConfig(m_dir.WidePathOf("wrapped.dat")).ReadInteger(L"Server", L"Port", 0), 104);
}

// Damage and a wrong key are refused, by the store (empty) and by DecryptProtectedFile (with the
// reason), wherever they hit: a length cut short, a changed character in any block, another key.
TEST_F(VMIniFileConfigTest, DamagedFilesAndWrongKeysAreRefused) {
    LVMIniFileConfig written;
    for (const wchar_t* section : {L"Database", L"Server", L"Storage"}) {
        written.WriteString(section, L"Host", L"images.example.org");
        written.WriteString(section, L"password", L"s3cret-\u00e9t\u00e9");
    }
    written.SaveToFile(m_dir.WidePathOf("good.dat"));
    const std::string good = m_dir.Get("good.dat");
    const std::string line = good.substr(0, good.find('\r'));
    // Each 16-byte block becomes 20 characters, so a whole line is a multiple of 20; three
    // sections give at least ten blocks, letting the cases below hit a first, a middle and a last
    // one.
    ASSERT_EQ(line.size() % 20, 0u);
    ASSERT_GE(line.size(), 200u);

    AnsiString plain;
    AnsiString error;
    // DecryptProtectedFile reports failure by returning false with a reason in error, which the
    // cases below match by substring.
    ASSERT_TRUE(DecryptProtectedFile(m_dir.WidePathOf("good.dat"), plain, error)) << error;
    EXPECT_EQ(std::string(plain), Plain(good, kBuiltInKey));
    EXPECT_NE(std::string(plain).find("[Storage]"), std::string::npos);

    const auto changed = [&](std::size_t at, char to) {
        std::string text = line;
        text[at] = to;
        return text + "\r\n";
    };
    // Returns '$' or 'e', whichever differs from c; both are in kAlphabet, so the changed line
    // still looks like ciphertext and the damage shows only after decryption, reported as another
    // key.
    const auto other = [](char c) { return c == '$' ? 'e' : '$'; };
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"17 characters short at the end", line.substr(0, line.size() - 17) + "\r\n", "whole number"},
        {"17 characters short inside", line.substr(0, 60) + line.substr(77) + "\r\n", "whole number"},
        {"one block short", line.substr(0, line.size() - 20) + "\r\n", "length it records"},
        {"a changed character in the first block", changed(3, other(line[3])), "another key"},
        {"a changed character in a middle block", changed(101, other(line[101])), "another key"},
        {"a changed character in the last block", changed(line.size() - 2, other(line[line.size() - 2])),
         "another key"},
        {"a byte with its high bit flipped", changed(50, static_cast<char>(line[50] ^ 0x80)),
         "not ciphertext"},
        {"a blank inside the line", changed(70, ' '), "not ciphertext"},
        {"another key", LAES("another key", kAESKey256).StringEncrypt(AnsiString(plain)) + "\r\n",
         "another key"},
        {"empty", "", "no ciphertext"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_dir.Put("bad.dat", c.bytes);
        // A refused file leaves plain empty, and a store built from the same file loads empty.
        EXPECT_FALSE(DecryptProtectedFile(m_dir.WidePathOf("bad.dat"), plain, error));
        EXPECT_EQ(plain, "");
        EXPECT_NE(std::string(error).find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(LVMIniFileConfig(m_dir.WidePathOf("bad.dat")).Empty());
    }
    // A missing file is reported with its own reason, apart from a damaged one.
    EXPECT_FALSE(DecryptProtectedFile(m_dir.WidePathOf("missing.dat"), plain, error));
    EXPECT_NE(std::string(error).find("cannot be read"), std::string::npos) << error;
}

TEST_F(VMIniFileConfigTest, EverySaveStaysEnciphered) {
    m_dir.Put("s.dat", kServerPortFile);
    {
        LVMIniFileConfig config(m_dir.WidePathOf("s.dat"));
        // There is no explicit save: the destructor writes the modified store back to the file it
        // was loaded from.
        config.WriteString(L"Server", L"Port", L"105");
    } // saved by the destructor
    EXPECT_EQ(Plain(m_dir.Get("s.dat"), kBuiltInKey), "[Server]\r\nPort=105\r\n");

    {
        LVMIniFileConfig config(m_dir.WidePathOf("s.dat"));
        // Saving through the base-class reference must still write the enciphered form, for Save,
        // SaveToFile and SaveToStream alike.
        LIniFileConfig& asIni = config;
        asIni.WriteString(L"Server", L"Port", L"106");
        asIni.Save();
        EXPECT_EQ(Plain(m_dir.Get("s.dat"), kBuiltInKey), "[Server]\r\nPort=106\r\n");
        asIni.SaveToFile(m_dir.WidePathOf("t.dat"));
        EXPECT_EQ(Plain(m_dir.Get("t.dat"), kBuiltInKey), "[Server]\r\nPort=106\r\n");
        LMemoryStream stream;
        asIni.SaveToStream(stream);
        // The stream receives the same bytes as the file, including the line end.
        EXPECT_EQ(std::string(stream.Memory(), static_cast<std::size_t>(stream.Size())), m_dir.Get("t.dat"));
        // Left modified, so the destructor saves once more when the scope closes.
        asIni.WriteString(L"Server", L"Port", L"107");
    } // still modified: the final save is enciphered too
    EXPECT_EQ(Plain(m_dir.Get("s.dat"), kBuiltInKey), "[Server]\r\nPort=107\r\n");
}

TEST_F(VMIniFileConfigTest, StreamsCarryPlainTextIn) {
    LMemoryStream in;
    const std::string text = "[A]\r\nx=1\r\n";
    in.Write(text.data(), static_cast<std::uint32_t>(text.size()));
    // A stream given to the constructor is read as plain INI text, not deciphered, and leaves no
    // file name.
    LVMIniFileConfig config(in);
    EXPECT_EQ(config.ReadString(L"A", L"x", L""), L"1");
    EXPECT_TRUE(config.FileName().empty());

    LVMIniFileConfig copy(config);
    EXPECT_EQ(copy.ReadString(L"A", L"x", L""), L"1");
    // The copy reports itself modified although nothing was written to it.
    EXPECT_TRUE(copy.Modified());
    LVMIniFileConfig assigned;
    assigned = copy;
    EXPECT_EQ(assigned.ReadString(L"A", L"x", L""), L"1");
}

TEST_F(VMIniFileConfigTest, KeySetting) {
    EXPECT_EQ(GetProtectedConfigKey(), kBuiltInKey);
    SetProtectedConfigKey("site key");
    EXPECT_EQ(GetProtectedConfigKey(), "site key");
    {
        LVMIniFileConfig config;
        config.WriteString(L"A", L"x", L"1");
        config.SaveToFile(m_dir.WidePathOf("k.dat"));
    }
    EXPECT_EQ(Plain(m_dir.Get("k.dat"), "site key"), "[A]\r\nx=1\r\n");
    EXPECT_EQ(LVMIniFileConfig(m_dir.WidePathOf("k.dat")).ReadString(L"A", L"x", L""), L"1");
    SetProtectedConfigKey(kBuiltInKey);
    // Under the built-in key the file written with the other key no longer decrypts, so the store
    // loads empty.
    EXPECT_TRUE(LVMIniFileConfig(m_dir.WidePathOf("k.dat")).Empty());
}

// Run only as the child of KeyFromTheEnvironment: saves a store to $LFC_TEST_PROTECTED_OUT with the key
// this process started with.
TEST(VMIniFileConfigChild, DISABLED_SaveWithStartingKey) {
    const char* out = std::getenv("LFC_TEST_PROTECTED_OUT");
    // The output path comes from the parent; without it the child test fails instead of writing
    // elsewhere.
    ASSERT_NE(out, nullptr);
    LVMIniFileConfig config;
    config.WriteString(L"A", L"x", L"1");
    config.SaveToFile(WideString(out));
}

TEST_F(VMIniFileConfigTest, KeyFromTheEnvironment) {
    // The test binary runs itself again, and /proc/self/exe gives its path on Linux.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string out = (m_dir / "env.dat").string();
    std::string filter = "--gtest_filter=VMIniFileConfigChild.DISABLED_SaveWithStartingKey";
    std::string disabled = "--gtest_also_run_disabled_tests";
    // The filter selects only the child test, and the second flag is needed because its DISABLED_
    // prefix would otherwise skip it.
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), disabled.data(), nullptr};

    std::vector<std::string> env;
    // Any existing values of the two variables are dropped so the child sees exactly one of each,
    // the ones set here.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("LFC_PROTECTED_CONFIG_KEY=", 0) != 0 &&
            entry.rfind("LFC_TEST_PROTECTED_OUT=", 0) != 0) {
            env.push_back(entry);
        }
    }
    env.push_back("LFC_PROTECTED_CONFIG_KEY=key from the environment");
    env.push_back("LFC_TEST_PROTECTED_OUT=" + out);
    std::vector<char*> envp;
    for (std::string& entry : env) {
        // envp points into the strings held by env, which must stay alive until posix_spawn has
        // used them.
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The child must exit normally with status 0, meaning its test passed and the file was
    // written.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The child saved with the key from its environment, while this process still uses the
    // built-in key and so cannot read the file.
    EXPECT_EQ(Plain(m_dir.Get("env.dat"), "key from the environment"), "[A]\r\nx=1\r\n");
    EXPECT_TRUE(LVMIniFileConfig(m_dir.WidePathOf("env.dat")).Empty());
}

} // namespace
