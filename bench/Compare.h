// Side-by-side benchmarks: each case is registered as a pair "<case>/lfc" and "<case>/ref" and run in
// alternating rounds in one process; at the end the median time of each side and the ratio
// ref/lfc (above 1: lfc is faster) are printed per case.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lfc::bench {

using Body = std::function<void(benchmark::State&)>;

inline void RegisterPair(const std::string& name, Body lfcSide, Body refSide, int rounds = 3) {
    for (int i = 0; i < rounds; ++i) {
        benchmark::RegisterBenchmark((name + "/lfc").c_str(), lfcSide)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/ref").c_str(), refSide)->Unit(benchmark::kMillisecond);
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            // "<case>/lfc" or "<case>/ref", perhaps followed by what the library appends
            // ("/iterations:1", "/real_time").
            const std::string name = run.benchmark_name();
            std::size_t side = name.rfind("/lfc");
            bool isLfc = true;
            const std::size_t ref = name.rfind("/ref");
            if (side == std::string::npos || (ref != std::string::npos && ref > side)) {
                side = ref;
                isLfc = false;
            }
            if (side == std::string::npos || (side + 4 < name.size() && name[side + 4] != '/')) {
                continue;
            }
            const std::string base = name.substr(0, side);
            (isLfc ? m_lfc : m_ref)[base].push_back(run.GetAdjustedRealTime());
            if (std::find(m_order.begin(), m_order.end(), base) == m_order.end()) {
                m_order.push_back(base);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() {
        std::printf("\n%-40s %12s %12s %10s\n", "case", "lfc (ms)", "ref (ms)", "ref/lfc");
        for (const std::string& base : m_order) {
            if (m_lfc[base].empty() || m_ref[base].empty()) {
                continue;
            }
            double a = Median(m_lfc[base]);
            double b = Median(m_ref[base]);
            std::printf("%-40s %12.3f %12.3f %10.2f\n", base.c_str(), a, b, a > 0 ? b / a : 0.0);
        }
    }

private:
    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

    std::map<std::string, std::vector<double>> m_lfc;
    std::map<std::string, std::vector<double>> m_ref;
    std::vector<std::string> m_order;
};

inline int RunAll(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}

} // namespace lfc::bench
