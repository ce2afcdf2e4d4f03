// A private application directory for the system configuration tests: LFC_APP_DIR points into a
// temporary directory and the process-wide stores start afresh, before and after each test.
#pragma once

#include "support/TempDir.h"
#include "sysconfig/DcmTables.h"
#include "sysconfig/RootStores.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace lfc::test {

class AppDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* saved = std::getenv("LFC_APP_DIR");
        m_hadAppDir = saved != nullptr;
        m_savedAppDir = m_hadAppDir ? saved : "";
        setenv("LFC_APP_DIR", m_app.Path().c_str(), 1);
        lfc::detail::ResetSystemConfiguration();
        lfc::detail::ResetDcmTables();
    }
    void TearDown() override {
        lfc::detail::ResetSystemConfiguration();
        lfc::detail::ResetDcmTables();
        if (m_hadAppDir) {
            setenv("LFC_APP_DIR", m_savedAppDir.c_str(), 1);
        } else {
            unsetenv("LFC_APP_DIR");
        }
    }

    // Writes a file under the application directory, making its directories.
    void Put(const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(m_app.PathOf(name)).parent_path());
        m_app.Put(name, bytes);
    }

    TempDir m_app{"lfc-appdir"};

private:
    bool m_hadAppDir = false;
    std::string m_savedAppDir;
};

} // namespace lfc::test
