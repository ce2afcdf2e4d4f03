// Side-by-side benchmarks: each case is registered as a pair "<case>/lfc" and "<case>/ref" and run in
// alternating rounds in one process; at the end the median time of each side and the ratio
// ref/lfc (above 1: lfc is faster) are printed per case, with the case's goal when one was set.
//
// Besides the table, every case gives one machine-read line (scripts/bench.sh collects them into its
// summary):  "summary|<case>|<lfc>|<ref>|<ratio>|<goal>|<met>"  where met is yes, no or "-" (no goal).
// Figures that are not timed pairs (memory, for example) are printed in the same form by Figure.
// Terms prints what a program's two sides are given on equal terms (warm or fresh outputs).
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

// What a case must reach: ref/lfc at least value, or the lfc side's median at most value (in the
// unit of the table, milliseconds; per 1,000,000 operations that is nanoseconds per operation).
// A ratio goal may also set a floor for every round: the ratio of each round's pair (the i-th lfc
// run against the i-th ref run) must then be at least floor.
enum class GoalKind { kRatioAtLeast, kLfcAtMost };
struct Goal {
    GoalKind kind;
    double value;
    double floor = 0.0;
};

inline std::map<std::string, Goal>& Goals() {
    static std::map<std::string, Goal> goals;
    return goals;
}

inline void SetGoal(const std::string& name, GoalKind kind, double value, double floor = 0.0) {
    Goals()[name] = Goal{kind, value, floor};
}

inline std::string GoalText(const Goal& goal) {
    char text[64];
    if (goal.kind == GoalKind::kRatioAtLeast) {
        if (goal.floor > 0) {
            std::snprintf(text, sizeof text, "ratio>=%.2f,each>=%.2f", goal.value, goal.floor);
        } else {
            std::snprintf(text, sizeof text, "ratio>=%.2f", goal.value);
        }
    } else {
        std::snprintf(text, sizeof text, "lfc<=%g", goal.value);
    }
    return text;
}

// One summary line (see the file comment).
inline void Figure(const std::string& name, double lfc, double ref, double ratio, const std::string& goal,
                   const char* met) {
    std::printf("summary|%s|%.3f|%.3f|%.2f|%s|%s\n", name.c_str(), lfc, ref, ratio, goal.c_str(), met);
}

inline void Terms(const char* text) {
    std::printf("terms: %s\n", text);
}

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
        std::printf("\n%-40s %12s %12s %10s %14s %5s\n", "case", "lfc (ms)", "ref (ms)", "ref/lfc", "goal",
                    "met");
        std::vector<std::string> summary;
        for (const std::string& base : m_order) {
            if (m_lfc[base].empty() || m_ref[base].empty()) {
                continue;
            }
            const double a = Median(m_lfc[base]);
            const double b = Median(m_ref[base]);
            const double ratio = a > 0 ? b / a : 0.0;
            std::string goal = "-";
            const char* met = "-";
            const auto it = Goals().find(base);
            if (it != Goals().end()) {
                goal = GoalText(it->second);
                bool ok = it->second.kind == GoalKind::kRatioAtLeast ? ratio >= it->second.value
                                                                     : a <= it->second.value;
                if (it->second.floor > 0) {
                    const double worst = WorstRound(m_lfc[base], m_ref[base]);
                    std::printf("%-40s worst round ref/lfc %.2f\n", base.c_str(), worst);
                    ok = ok && worst >= it->second.floor;
                }
                met = ok ? "yes" : "no";
            }
            std::printf("%-40s %12.3f %12.3f %10.2f %14s %5s\n", base.c_str(), a, b, ratio, goal.c_str(),
                        met);
            char line[512];
            std::snprintf(line, sizeof line, "summary|%s|%.3f|%.3f|%.2f|%s|%s", base.c_str(), a, b, ratio,
                          goal.c_str(), met);
            summary.push_back(line);
        }
        for (const std::string& line : summary) {
            std::printf("%s\n", line.c_str());
        }
    }

private:
    // The smallest ref/lfc of the rounds' pairs, in the order they ran.
    static double WorstRound(const std::vector<double>& lfc, const std::vector<double>& ref) {
        double worst = 0;
        for (std::size_t i = 0; i < std::min(lfc.size(), ref.size()); ++i) {
            const double r = lfc[i] > 0 ? ref[i] / lfc[i] : 0.0;
            worst = i == 0 ? r : std::min(worst, r);
        }
        return worst;
    }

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
