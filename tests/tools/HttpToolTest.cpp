// lfc http get, put and echo against a private nginx, run as real processes.
#include "support/NginxServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/wait.h>

namespace {

using lfc::test::NginxServer;
using lfc::test::TempDir;

// The path comes from LFC_TEST_BINARY_DIR, or from the current directory when that variable is
// unset, which gives ./bin/lfc.
std::string Tool() {
    const char* dir = std::getenv("LFC_TEST_BINARY_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/bin/lfc";
}

int RunTool(const std::string& arguments) {
    // std::system runs the command through the shell, so arguments may carry redirections such as
    // "> file", and the appended 2>/dev/null discards the tool's error output. A normal exit
    // returns its exit code; any other end, such as a signal, returns -1.
    const int status = std::system((Tool() + " " + arguments + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HttpTool, PutGetAndEchoAgainstAServer) {
    NginxServer server;
    LFC_REQUIRE_NGINX(server);
    TempDir dir{"lfc-http-tool"};
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    dir.Put("in.txt", "carried by the tool\n");

    EXPECT_EQ(RunTool("http put " + dir.PathOf("in.txt") + " " + base + "/a/in.txt"), 0);
    EXPECT_EQ(lfc::test::ReadFile(server.Root() + "/a/in.txt"), "carried by the tool\n");
    EXPECT_EQ(RunTool("http get " + base + "/a/in.txt " + dir.PathOf("out.txt")), 0);
    EXPECT_EQ(dir.Get("out.txt"), "carried by the tool\n");
    // With no output path the body goes to standard output, which the shell redirect in the
    // arguments captures in a file.
    EXPECT_EQ(RunTool("http get " + base + "/a/in.txt > " + dir.PathOf("stdout.txt")), 0);
    EXPECT_EQ(dir.Get("stdout.txt"), "carried by the tool\n");
    EXPECT_EQ(RunTool("http echo " + base), 0);

    // A missing resource is expected to end with exit code 1, and a URL with an ftp scheme with 2,
    // so the two failures stay apart.
    EXPECT_EQ(RunTool("http get " + base + "/status/404 " + dir.PathOf("none.txt")), 1);
    EXPECT_EQ(RunTool("http get ftp://127.0.0.1/x"), 2);
}

} // namespace
