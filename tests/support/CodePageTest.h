// Base fixture for tests that change the process's ANSI code page: each test starts with UTF-8 and
// the setting it found is restored afterwards.
#pragma once

#include "lfc/core/CodePage.h"

#include <gtest/gtest.h>

namespace lfc::test {

class AnsiCodePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = GetAnsiCodePage();
        ASSERT_TRUE(SetAnsiCodePage(65001));
    }
    void TearDown() override { SetAnsiCodePage(m_saved); }

private:
    int m_saved = 65001;
};

} // namespace lfc::test
