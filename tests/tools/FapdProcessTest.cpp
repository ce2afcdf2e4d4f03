// fapd in process mode, as a real process on 127.0.0.1 with its pool of fapd children, driven through
// `lfc fap` by several clients at once: puts, gets, commands and series all served by the children.
#include "support/TempDir.h"
#include "support/TestCertificates.h"

#include "ProcessMode.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lfc::test::CommandProcess;
using lfc::test::ReadFile;
using lfc::test::WriteFile;

// Bounds each wait on the server: its listening line at start and its exit after SIGTERM.
constexpr int kLimitMs = 60000;

// The directory of the running test executable, read through the /proc/self/exe link; fapd and lfc
// are looked up beside it.
fs::path BinDir() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

} // namespace

// Each word is wrapped in single quotes, and an embedded quote becomes '\'' (close, escaped quote,
// reopen), so "it's" turns into 'it'\''s'; only the --pool-child flag stays bare, with the child's
// name quoted after it.
TEST(FapdProcessTest, ChildCommandLinesQuoteEveryWord) {
    EXPECT_EQ(lfc::fapd::ChildCommandLine("/a b/fapd", {"--data-dir", "it's"}, "fapd-1"),
              "'/a b/fapd' '--data-dir' 'it'\\''s' --pool-child 'fapd-1'");
}

// Three pooled children serve four clients running at once, each doing put, get, stat and series;
// the server is then stopped by SIGTERM to the pid it printed.
TEST(FapdProcessTest, ChildrenServeSeveralClientsAtOnce) {
    const lfc::test::TempDir root("fapd-process");
    const fs::path base = root.Path();
    for (const char* dir : {"app", "data/series", "work"}) {
        fs::create_directories(base / dir);
    }
    WriteFile(base / "data" / "series" / "a.txt", "alpha");
    WriteFile(base / "data" / "series" / "b.txt", "beta!");
    // fapd is started through env so that LFC_APP_DIR reaches only the server; port 0 lets the
    // system choose a free port, and --proc-count 3 sets the pool size.
    CommandProcess fapd({"/usr/bin/env", "LFC_APP_DIR=" + (base / "app").string(),
                         (BinDir() / "fapd").string(), "--port", "0", "--data-dir", (base / "data").string(),
                         "--mode", "process", "--proc-count", "3"});
    std::string line;
    // The listening line is the handshake: both the port and the pid are parsed out of it.
    ASSERT_TRUE(fapd.WaitForLine("listening on", kLimitMs, &line)) << fapd.Output();
    EXPECT_NE(line.find("process mode"), std::string::npos) << line;
    // The port is read from the digits right after the first colon following "listening on"; atoi
    // stops at the first character that is not a digit.
    const std::size_t colon = line.find(':', line.find("listening on"));
    const std::string target = "127.0.0.1:" + std::to_string(std::atoi(line.c_str() + colon + 1));
    // The pid follows "(pid ", and the 5 skips exactly those five characters.
    const long pid = std::atol(line.c_str() + line.find("(pid ") + 5);

    // Builds `lfc fap VERB TARGET rest...`: args[0] is the verb, which must come before the
    // target, and the remaining args follow it. All clients share one application directory,
    // base/client.
    const auto run = [&](const std::vector<std::string>& args, std::string* output) {
        std::vector<std::string> argv = {"/usr/bin/env",
                                         "LFC_APP_DIR=" + (base / "client").string(),
                                         (BinDir() / "lfc").string(),
                                         "fap",
                                         args[0],
                                         target};
        argv.insert(argv.end(), args.begin() + 1, args.end());
        return lfc::test::RunProgram(argv, output);
    };
    std::vector<std::thread> clients;
    // One failure text per client, written only by that client's thread, so the threads share no
    // string; an empty text means every step passed.
    std::vector<std::string> failures(4);
    for (int c = 0; c < 4; ++c) {
        // c is captured by value so each thread keeps its own index while the loop goes on.
        clients.emplace_back([&, c] {
            const std::string mine = "client" + std::to_string(c);
            const fs::path work = base / "work" / mine;
            fs::create_directories(work);
            // 100000 + c copies of one letter per client, e.g. 100002 'c' bytes for client 2, so a
            // get that returned another client's file would differ in both length and content.
            const std::string content(100000 + c, static_cast<char>('a' + c));
            WriteFile(work / "up.bin", content);
            std::string out;
            if (run({"put", (work / "up.bin").string(), mine + ".bin"}, &out) != 0) {
                failures[c] += "put: " + out;
            }
            if (run({"get", mine + ".bin", (work / "down.bin").string()}, &out) != 0 ||
                ReadFile(work / "down.bin") != content) {
                failures[c] += "get: " + out;
            }
            // The stat output must contain the exact size between spaces, e.g. " 100001 " for
            // client 1.
            if (run({"exec", "stat", mine + ".bin"}, &out) != 0 ||
                out.find(" " + std::to_string(content.size()) + " ") == std::string::npos) {
                failures[c] += "exec: " + out;
            }
            // All four clients fetch the same series directory at once, each into its own work
            // directory.
            if (run({"series", "series", (work / "series").string()}, &out) != 0 ||
                ReadFile(work / "series" / "a.txt") != "alpha" ||
                ReadFile(work / "series" / "b.txt") != "beta!") {
                failures[c] += "series: " + out;
            }
        });
    }
    // Results are read only after every thread has joined, when nothing writes failures any more.
    for (std::thread& client : clients) {
        client.join();
    }
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(failures[c], "") << "client " << c;
    }
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    // After the SIGTERM just sent, a clean stop exits with 0 and prints "fapd: stopped".
    EXPECT_EQ(fapd.Wait(kLimitMs), 0) << fapd.Output();
    EXPECT_NE(fapd.Output().find("fapd: stopped"), std::string::npos) << fapd.Output();
}

// The file is read first and the command line overrides it: IniProcCount=5 loses to --proc-count
// 7, while ProcExistTime=30, given only in the file, is kept.
TEST(FapdProcessTest, ModeAndPoolSettingsComeFromTheFileThenTheCommandLine) {
    const lfc::test::TempDir root("fapd-mode");
    const fs::path ini = fs::path(root.Path()) / "fapd.ini";
    WriteFile(ini, "[FAP Server]\nMode=process\nIniProcCount=5\nProcExistTime=30\n");
    lfc::fapd::FapdSettings settings = lfc::fapd::LoadSettings(
        lfc::fapd::ParseCommandLine({"--config", ini.string(), "--proc-count", "7"}), root.Path());
    EXPECT_EQ(settings.mode, "process");
    EXPECT_EQ(settings.iniProcCount, 7);
    EXPECT_EQ(settings.procExistTime, 30);
    // Each bad value is rejected already by ParseCommandLine: an unknown mode, process counts of 0
    // and 301, and a negative lifetime.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{"--mode", "fork"},
                                               {"--proc-count", "0"},
                                               {"--proc-count", "301"},
                                               {"--proc-exist-time", "-1"}}) {
        SCOPED_TRACE(bad[0] + " " + bad[1]);
        EXPECT_THROW(lfc::fapd::ParseCommandLine(bad), lfc::fapd::UsageError);
    }
    // The same unknown mode given in the file passes ParseCommandLine and is refused only by
    // LoadSettings, with a runtime_error instead of a UsageError.
    WriteFile(ini, "[FAP Server]\nMode=fork\n");
    EXPECT_THROW(
        lfc::fapd::LoadSettings(lfc::fapd::ParseCommandLine({"--config", ini.string()}), root.Path()),
        std::runtime_error);
}
