// fapd's service commands as real processes: the unit it installs and removes through a recording
// systemctl on PATH.
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using lfc::test::TempDir;

// The fapd binary under LFC_TEST_BINARY_DIR, or under the current directory when that variable is
// unset.
std::string Fapd() {
    const char* dir = std::getenv("LFC_TEST_BINARY_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/bin/fapd";
}

TEST(FapdService, InstallsAndRemovesItsUnit) {
    TempDir dir{"lfc-fapd-unit"};
    mkdir(dir.PathOf("bin").c_str(), 0700);
    mkdir(dir.PathOf("units").c_str(), 0700);
    dir.Put("bin/systemctl", "#!/bin/sh\necho \"$*\" >> '" + dir.PathOf("calls") + "'\n");
    chmod(dir.PathOf("bin/systemctl").c_str(), 0700);
    // Prefixed to each shell command: the fake bin directory comes first on PATH, and the unit and
    // application directories point into the temporary directory.
    const std::string environment = "PATH='" + dir.PathOf("bin") + "':\"$PATH\" LFC_SERVICE_UNIT_DIR='" +
                                    dir.PathOf("units") + "' LFC_APP_DIR='" + dir.PathOf("app") + "' ";

    ASSERT_EQ(std::system((environment + Fapd() + " -install").c_str()), 0);
    const std::string unit = dir.Get("units/fapd.service");
    // ExecStart must name fapd by its resolved absolute path; realpath allocates that string,
    // which free releases.
    char* real = realpath(Fapd().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_NE(unit.find("\nExecStart=\"" + std::string(real) + "\"\n"), std::string::npos);
    free(real);
    EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos);
    // Install reloads systemd before enabling the unit, and makes no other systemctl call.
    EXPECT_EQ(dir.Get("calls"), "daemon-reload\nenable fapd.service\n");

    ASSERT_EQ(std::system((environment + Fapd() + " -remove").c_str()), 0);
    // -remove deletes the unit file again.
    EXPECT_EQ(access(dir.PathOf("units/fapd.service").c_str(), F_OK), -1);
}

} // namespace
