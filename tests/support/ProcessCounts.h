// Counting this process's threads and descriptors, to show that a test left none behind.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace lfc::test {

// Number of entries of a directory such as /proc/self/task or /proc/self/fd.
std::size_t Entries(const char* directory);
// The number of threads before a test starts its own. A thread is started and joined first, so that
// helper threads a runtime starts with the first thread (ThreadSanitizer's) are counted.
std::size_t ThreadBaseline();
// The names of this process's threads, for failure messages.
std::string ThreadNames();
// Threads end a moment after their work is reported finished; the count is all that can be waited on.
::testing::AssertionResult ThreadsBackTo(std::size_t baseline,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20));

} // namespace lfc::test
