// Entry point of every test executable: tests run with a private application directory so the
// library never writes beside the build tree unless a test asks for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string created;
    if (std::getenv("LFC_APP_DIR") == nullptr) {
        std::string tmpl = "/tmp/lfc-test-XXXXXX";
        if (char* dir = mkdtemp(tmpl.data())) {
            created = dir;
            setenv("LFC_APP_DIR", dir, 1);
        }
    }
    int rc = RUN_ALL_TESTS();
    if (!created.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(created, ec);
    }
    return rc;
}
