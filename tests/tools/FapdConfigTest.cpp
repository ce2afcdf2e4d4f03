// fapd's settings: the command line, the settings file and the order in which they override.
#include "FapdConfig.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using lfc::fapd::FapdOptions;
using lfc::fapd::FapdSettings;
using lfc::fapd::LoadSettings;
using lfc::fapd::ParseCommandLine;
using lfc::fapd::UsageError;

class FapdConfigTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(m_app / "Config"); }
    // Every file starts with the FAP Server section, and lines end in CRLF.
    void WriteIni(const std::string& body) {
        lfc::test::WriteFile(m_app / "Config" / "fapd.ini", "[FAP Server]\r\n" + body);
    }

    const lfc::test::TempDir m_app{"fapd-cfg"};
};

TEST_F(FapdConfigTest, DefaultsWithoutAFile) {
    // With no fapd.ini, built-in defaults apply, and the data directory sits under the application
    // directory.
    const FapdSettings s = LoadSettings(FapdOptions(), m_app.Path());
    EXPECT_EQ(s.address, "127.0.0.1");
    EXPECT_EQ(s.port, 2012);
    EXPECT_EQ(s.timeoutMs, 60000);
    EXPECT_EQ(s.dataDir, (m_app / "data").string());
    EXPECT_EQ(s.requestLimit, 1048576u);
    EXPECT_EQ(s.memoryLimit, 134217728u);
    EXPECT_EQ(s.maxConnections, 1000);
    EXPECT_EQ(s.logMaxSize, 1073741824u);
    EXPECT_FALSE(s.UseTLS());
}

TEST_F(FapdConfigTest, FileValuesThenCommandLineOverrides) {
    // Edge values that are accepted from the file: empty address, port 0, timeout -1 and zero
    // limits.
    WriteIni("IPAddr=\r\nPort=0\r\nTimeOut=-1\r\nDataDir=store\r\nTLSKeyFile=Config/k.pem\r\n"
             "TLSCertFile=/etc/c.pem\r\nTLSKeyPassword=from-the-file\r\nDebugLevel=0\r\nRequestLimit=0\r\n"
             "MemoryLimit=0\r\nMaxConnections=5\r\nLogMaxSize=0\r\n");
    // The key's password is taken from the environment only, never from the file.
    setenv("FAPD_TLS_KEY_PASSWORD", "pw", 1);
    FapdSettings s = LoadSettings(FapdOptions(), m_app.Path());
    // Removed at once so the variable cannot reach any later load.
    unsetenv("FAPD_TLS_KEY_PASSWORD");
    EXPECT_EQ(s.address, ""); // every local address
    EXPECT_EQ(s.port, 0);
    EXPECT_EQ(s.timeoutMs, -1);
    EXPECT_EQ(s.dataDir, (m_app / "store").string()); // relative to the application directory
    EXPECT_EQ(s.tlsKeyFile, (m_app / "Config" / "k.pem").string());
    EXPECT_EQ(s.tlsCertFile, "/etc/c.pem");
    EXPECT_EQ(s.tlsKeyPassword, "pw");
    EXPECT_EQ(s.debugLevel, 0);
    EXPECT_EQ(s.requestLimit, 0u); // no limit
    EXPECT_EQ(s.memoryLimit, 0u);
    EXPECT_EQ(s.maxConnections, 5);
    EXPECT_EQ(s.logMaxSize, 0u); // no limit
    EXPECT_TRUE(s.UseTLS());

    // Options given on the command line replace the file's values for the same settings.
    s = LoadSettings(
        ParseCommandLine({"--port=7000", "-a", "10.0.0.1", "-t", "500", "--data-dir", "here", "--debug-level",
                          "3", "--request-limit", "5000000000", "--memory-limit", "1000", "--max-connections",
                          "0", "--log-max-size", "4096"}),
        m_app.Path());
    EXPECT_EQ(s.port, 7000);
    EXPECT_EQ(s.address, "10.0.0.1");
    EXPECT_EQ(s.timeoutMs, 500);
    // Not joined to the application directory, unlike DataDir from the file.
    EXPECT_EQ(s.dataDir, "here"); // as given: relative to the working directory
    EXPECT_EQ(s.debugLevel, 3);
    // Above 32 bits, so the limit is kept as a 64-bit count.
    EXPECT_EQ(s.requestLimit, 5000000000u);
    EXPECT_EQ(s.memoryLimit, 1000u);
    EXPECT_EQ(s.maxConnections, 0); // no cap
    EXPECT_EQ(s.logMaxSize, 4096u);
}

TEST_F(FapdConfigTest, UnusableValuesAreNamed) {
    // Refused: a port above 65535 or below 0, trailing characters, timeout 0, a missing value,
    // unknown options, an empty data directory, debug level 5 and negative or suffixed sizes.
    const std::vector<std::vector<std::string>> usage = {
        {"--port", "70000"},
        {"-p", "-1"},
        {"-p", "12x"},
        {"--timeout", "0"},
        {"--port"},
        {"--bogus"},
        {"-d", ""},
        {"--debug-level", "5"},
        {"--request-limit", "-5"},
        {"--request-limit", "1k"},
        {"--request-limit", ""},
        {"--memory-limit", "-1"},
        {"--max-connections", "-1"},
        {"--max-connections", "many"},
        {"--log-max-size", "-1"},
    };
    for (const auto& args : usage) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        EXPECT_THROW(ParseCommandLine(args), UsageError);
    }

    // Bad file values fail with a message naming fapd.ini or TLS; a key file given alone is
    // refused as well.
    for (const char* body :
         {"Port=abc\r\n", "TimeOut=0\r\n", "Port=65536\r\n", "TLSKeyFile=k.pem\r\n", "RequestLimit=lots\r\n",
          "MemoryLimit=1.5\r\n", "MaxConnections=-3\r\n", "LogMaxSize=1G\r\n"}) {
        SCOPED_TRACE(body);
        WriteIni(body);
        try {
            LoadSettings(FapdOptions(), m_app.Path());
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_TRUE(what.find("fapd.ini") != std::string::npos || what.find("TLS") != std::string::npos)
                << what;
        }
    }

    FapdOptions named;
    named.configFile = (m_app / "missing.ini").string();
    // A missing file that was named explicitly is an error, while a missing default file only
    // means defaults.
    EXPECT_THROW(LoadSettings(named, m_app.Path()), std::runtime_error);
}

} // namespace
