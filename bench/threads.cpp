// The thread pool and concurrent procedures.
//   dispatch: 1,000,000 small work units (each allocated, run once and freed) handed to the process-wide
//             pool, against POCO's ThreadPool (growing to 256 threads; a refused start is retried) and
//             against a fresh std::thread per unit (at most 16 running, each joined before its slot is
//             reused). Time until the last unit has run.
//   concurrent: a CPU-bound job (a hash summed over 500 million numbers) split by LConcurrentProc over
//             two shares, against the same job on the calling thread (the ratio is the speed-up), and
//             against its two halves on two fresh std::threads (the cost of the pool's shares).
// All of them run on whatever CPUs the machine gives: the speed-up needs both CPUs free for this
// program (a scheduler that shares the CPUs out per session gives a busy machine's program the same
// CPU time however many threads it runs).
#include "Compare.h"

#include "lfc/threads/LThreadsManager.h"

#include <Poco/Exception.h>
#include <Poco/Runnable.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr long kUnits = 1000000;
constexpr int kThreadWindow = 16;
constexpr std::uint64_t kHashCount = 500000000;

// Counts units down and wakes the dispatcher after the last one.
class Countdown {
public:
    explicit Countdown(long units) : m_left(units) {}
    void One() {
        if (m_left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_done = true;
            m_changed.notify_all();
        }
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_done; });
    }

private:
    std::atomic<long> m_left;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
};

class LfcUnit final : public LExecuteObject {
public:
    explicit LfcUnit(Countdown& countdown) : m_countdown(countdown) {}
    void Execute() override { m_countdown.One(); }
    void Attach(LThreadObject*) override {}

private:
    Countdown& m_countdown;
};

class PocoUnit final : public Poco::Runnable {
public:
    explicit PocoUnit(Countdown& countdown) : m_countdown(countdown) {}
    void run() override {
        Countdown& countdown = m_countdown;
        delete this;
        countdown.One();
    }

private:
    Countdown& m_countdown;
};

void DispatchLfc(benchmark::State& state) {
    LThreadsManager* pool = LThreadsManager::Instance();
    for (auto _ : state) {
        Countdown countdown(kUnits);
        for (long i = 0; i < kUnits; ++i) {
            if (pool->Login(new LfcUnit(countdown), true) == nullptr) {
                state.SkipWithError("Login refused a unit");
                return;
            }
        }
        countdown.Wait();
    }
    state.counters["workers"] = static_cast<double>(pool->WorkerCount());
}

Poco::ThreadPool& PocoPool() {
    static Poco::ThreadPool pool(2, 256);
    return pool;
}

void DispatchPoco(benchmark::State& state) {
    Poco::ThreadPool& pool = PocoPool();
    long retries = 0;
    for (auto _ : state) {
        Countdown countdown(kUnits);
        for (long i = 0; i < kUnits; ++i) {
            auto* unit = new PocoUnit(countdown);
            while (true) {
                try {
                    pool.start(*unit);
                    break;
                } catch (const Poco::NoThreadAvailableException&) {
                    ++retries;
                    std::this_thread::yield();
                }
            }
        }
        countdown.Wait();
    }
    state.counters["workers"] = pool.allocated();
    state.counters["retries"] = static_cast<double>(retries);
}

void DispatchStdThread(benchmark::State& state) {
    for (auto _ : state) {
        Countdown countdown(kUnits);
        std::vector<std::thread> window(kThreadWindow);
        for (long i = 0; i < kUnits; ++i) {
            std::thread& slot = window[static_cast<std::size_t>(i % kThreadWindow)];
            if (slot.joinable()) {
                slot.join();
            }
            slot = std::thread([&countdown] { countdown.One(); });
        }
        for (std::thread& t : window) {
            if (t.joinable()) {
                t.join();
            }
        }
        countdown.Wait();
    }
}

std::uint64_t Hash(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

std::uint64_t HashSum(std::uint64_t begin, std::uint64_t end) {
    std::uint64_t sum = 0;
    for (std::uint64_t i = begin; i < end; ++i) {
        sum += Hash(i);
    }
    return sum;
}

bool HashShare(LVector<LVariant>& params, LVector<void*>& pointers, int count, int index) {
    const auto n = static_cast<std::uint64_t>(params.at(0).ToInt64());
    auto* sums = static_cast<std::uint64_t*>(pointers.at(0));
    sums[index] = HashSum(n * static_cast<std::uint64_t>(index) / static_cast<std::uint64_t>(count),
                          n * static_cast<std::uint64_t>(index + 1) / static_cast<std::uint64_t>(count));
    return true;
}

std::uint64_t Expected() {
    static const std::uint64_t sum = HashSum(0, kHashCount);
    return sum;
}

void ConcurrentLfc(benchmark::State& state) {
    LConcurrentProc* proc = LConcurrentProc::Instance();
    proc->SetThread(2);
    const std::uint64_t expected = Expected();
    for (auto _ : state) {
        std::uint64_t sums[LConcurrentProc::kMaxThreads] = {};
        const LVector<LVariant> params{LVariant(static_cast<long long>(kHashCount))};
        const LVector<void*> pointers{sums};
        if (!proc->Execute(&HashShare, params, pointers) || sums[0] + sums[1] != expected) {
            state.SkipWithError("wrong sum");
            return;
        }
    }
}

void ConcurrentSingle(benchmark::State& state) {
    const std::uint64_t expected = Expected();
    for (auto _ : state) {
        const std::uint64_t sum = HashSum(0, kHashCount);
        benchmark::DoNotOptimize(sum);
        if (sum != expected) {
            state.SkipWithError("wrong sum");
            return;
        }
    }
}

// The same two halves on two plain threads, started for the call and joined: what the pool's shares
// cost beyond the threads themselves.
void ConcurrentTwoThreads(benchmark::State& state) {
    const std::uint64_t expected = Expected();
    for (auto _ : state) {
        std::uint64_t sums[2] = {};
        std::thread first([&] { sums[0] = HashSum(0, kHashCount / 2); });
        std::thread second([&] { sums[1] = HashSum(kHashCount / 2, kHashCount); });
        first.join();
        second.join();
        if (sums[0] + sums[1] != expected) {
            state.SkipWithError("wrong sum");
            return;
        }
    }
}

// As RegisterPair, each round one pass measured in real time (the work runs on other threads).
void RegisterTimedPair(const std::string& name, lfc::bench::Body lfcSide, lfc::bench::Body refSide,
                       int rounds = 3) {
    for (int i = 0; i < rounds; ++i) {
        benchmark::RegisterBenchmark((name + "/lfc").c_str(), lfcSide)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
        benchmark::RegisterBenchmark((name + "/ref").c_str(), refSide)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    RegisterTimedPair("dispatch 1M units, POCO ThreadPool", DispatchLfc, DispatchPoco);
    RegisterTimedPair("dispatch 1M units, std::thread each", DispatchLfc, DispatchStdThread);
    RegisterTimedPair("LConcurrentProc 2 shares, single thread", ConcurrentLfc, ConcurrentSingle);
    RegisterTimedPair("LConcurrentProc 2 shares, 2 std::threads", ConcurrentLfc, ConcurrentTwoThreads);
    return lfc::bench::RunAll(argc, argv);
}
