/*
 * Counts the entries of /proc/self/task, one per thread of this process, and waits for that count
 * to fall back to a baseline. When it does not, the failure names the threads that remain.
 */
#include "support/ProcessCounts.h"

#include <filesystem>
#include <fstream>
#include <thread>

namespace lfc::test {

std::size_t Entries(const char* directory) {
    std::size_t n = 0;
    // The iterator skips "." and "..", so n counts real entries only. A missing directory throws
    // filesystem_error.
    for (auto it = std::filesystem::directory_iterator(directory);
         it != std::filesystem::directory_iterator(); ++it) {
        ++n;
    }
    return n;
}

std::size_t ThreadBaseline() {
    std::thread([] {}).join();
    return Entries("/proc/self/task");
}

std::string ThreadNames() {
    std::string names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names += task.path().filename().string() + ":" + name + " ";
    }
    return names;
}

::testing::AssertionResult ThreadsBackTo(std::size_t baseline, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Polls every millisecond. A count already at or below baseline succeeds at once.
    while (Entries("/proc/self/task") > baseline) {
        if (std::chrono::steady_clock::now() > end) {
            return ::testing::AssertionFailure() << "threads left: " << ThreadNames();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ::testing::AssertionSuccess();
}

} // namespace lfc::test
