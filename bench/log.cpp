// The log file: 1,000,000 records of about 100 bytes through the process-wide log (LogEvent) against
// spdlog's basic_file_sink_mt, from one thread and from two threads (500,000 records each). Both sides
// write the same fields (level, time to the second, process and thread id, source, message) with the
// text prepared beforehand, start every iteration on a fresh empty file in the same directory and end
// it with everything handed to the system (lfc: the pending batch written; spdlog: flush). The process
// id is put into spdlog's pattern as text once, as lfc remembers it, so neither side asks the system
// for it per record.
#include "Compare.h"
#include "Cpus.h"

#include "lfc/core/LLogger.h"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 1000000;
// With the fixed fields both sides' lines come to about 100 bytes.
const char kMessage[] = "request 4711 from 127.0.0.1:40112 answered (ok)";
const char kSource[] = "LNetTCPServer";

fs::path& Dir() {
    static fs::path dir;
    return dir;
}

using lfc::bench::AllowedCpus;
using lfc::bench::Pin;

// Runs body(count) on `threads` threads pinned to the allowed CPUs in turn, count records each.
template <typename F>
void OnThreads(int threads, F body) {
    static const std::vector<int> cpus = AllowedCpus();
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&body, t, threads] {
            Pin(cpus[static_cast<std::size_t>(t) % cpus.size()]);
            body(kRecords / threads);
        });
    }
    for (std::thread& thread : running) {
        thread.join();
    }
}

fs::path LfcFile() {
    for (const auto& entry : fs::directory_iterator(Dir() / "Log")) {
        return entry.path();
    }
    throw std::runtime_error("no log file");
}

void LfcSide(benchmark::State& state, int threads) {
    const WideString source(kSource);
    const WideString message(kMessage);
    for (auto _ : state) {
        state.PauseTiming();
        fs::resize_file(LfcFile(), 0);
        state.ResumeTiming();
        OnThreads(threads, [&](int count) {
            for (int i = 0; i < count; ++i) {
                LogEvent(kLogInformation, source, message);
            }
        });
        // The pending batch goes to the file with one more record.
        SetLogNoBuffer(true);
        LogEvent(kLogInformation, source, message);
        SetLogNoBuffer(false);
    }
    state.counters["bytes/line"] = static_cast<double>(fs::file_size(LfcFile())) / (kRecords + 1);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void SpdlogSide(benchmark::State& state, int threads) {
    const fs::path file = Dir() / "spdlog.log";
    const std::string message(kMessage);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(file);
        auto logger = std::make_shared<spdlog::logger>(
            "bench", std::make_shared<spdlog::sinks::basic_file_sink_mt>(file.string(), true));
        logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "[%l],\"%Y-%m-%d %H:%M:%S\"," + std::to_string(getpid()) + ",%t," + std::string(kSource) +
                ",\"%v\"",
            spdlog::pattern_time_type::local, "\r\n"));
        state.ResumeTiming();
        OnThreads(threads, [&](int count) {
            for (int i = 0; i < count; ++i) {
                logger->info(message);
            }
        });
        logger->flush();
        state.PauseTiming();
        logger.reset();
        state.ResumeTiming();
    }
    state.counters["bytes/line"] = static_cast<double>(fs::file_size(file)) / kRecords;
    state.SetItemsProcessed(state.iterations() * kRecords);
}

} // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/lfc-bench-log-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    Dir() = pattern;
    setenv("LFC_APP_DIR", pattern, 1);
    SetLogNoBuffer(true);
    LogEvent(kLogInformation, L"Bench", L"start"); // makes the log file
    SetLogNoBuffer(false);
    lfc::bench::Terms("log: both sides write to a fresh empty file in the same directory every iteration; "
                      "message text prepared beforehand; threads pinned alike on both sides");
    using lfc::bench::GoalKind;
    for (int threads : {1, 2}) {
        const std::string name = "Log_1M_records_" + std::to_string(threads) + "thread";
        lfc::bench::RegisterPair(
            name, [threads](benchmark::State& s) { LfcSide(s, threads); },
            [threads](benchmark::State& s) { SpdlogSide(s, threads); });
        lfc::bench::SetGoal(name, GoalKind::kRatioAtLeast, 1.0);
    }
    const int rc = lfc::bench::RunAll(argc, argv);
    std::error_code ignored;
    fs::remove_all(Dir(), ignored);
    return rc;
}
