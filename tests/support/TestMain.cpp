// Entry point of every test executable: tests run with a private application directory so the
// library never writes beside the build tree unless a test asks for it.
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::optional<lfc::test::TempDir> app;
    if (std::getenv("LFC_APP_DIR") == nullptr) {
        app.emplace("lfc-test");
        setenv("LFC_APP_DIR", app->Path().c_str(), 1);
    }
    return RUN_ALL_TESTS();
}
