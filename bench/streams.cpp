// Pipeline stream throughput, writer thread to reader thread: 1 GiB of distinct bytes written in 64 KiB
// pieces from one buffer and read into another, against a plain memcpy of the same 1 GiB between the
// same two buffers (the limit) and against a pipe(2) between two threads placed alike, moving the same
// pieces; measured with both threads on one CPU and split over two. Queue stream
// write/read cycles of 4 KiB against the same two copies through a plain buffer.
#include "Compare.h"
#include "Cpus.h"

#include "lfc/streams/LPipelineStream.h"
#include "lfc/streams/LQueueStream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace {

constexpr std::size_t kPiece = 64 * 1024;
constexpr std::uint64_t kTotal = std::uint64_t{1} << 30;
constexpr std::size_t kCycle = 4096;
constexpr std::size_t kCycles = 65536; // 256 MiB through the queue per iteration

using lfc::bench::AllowedCpus;

// The CPU placement is what these cases measure: a refused pin is an error.
void Pin(int cpu) {
    if (!lfc::bench::Pin(cpu)) {
        throw std::runtime_error("pthread_setaffinity_np failed");
    }
}

// Pins the calling thread for the scope and puts its former CPU set back afterwards.
class PinnedScope {
public:
    explicit PinnedScope(int cpu) {
        CPU_ZERO(&m_saved);
        pthread_getaffinity_np(pthread_self(), sizeof(m_saved), &m_saved);
        Pin(cpu);
    }
    ~PinnedScope() { pthread_setaffinity_np(pthread_self(), sizeof(m_saved), &m_saved); }
    PinnedScope(const PinnedScope&) = delete;
    PinnedScope& operator=(const PinnedScope&) = delete;

private:
    cpu_set_t m_saved;
};

// The 1 GiB both sides move, and where they move it to; touched once so page faults are not timed.
std::vector<char>& Source() {
    static std::vector<char> bytes = [] {
        std::vector<char> b(kTotal);
        for (std::size_t i = 0; i < b.size(); ++i) {
            b[i] = static_cast<char>(i * 131 + 7);
        }
        return b;
    }();
    return bytes;
}

std::vector<char>& Target() {
    static std::vector<char> bytes(kTotal, 1);
    return bytes;
}

void PipelineSide(benchmark::State& state, int readerCpu, int writerCpu) {
    PinnedScope pinned(readerCpu);
    char* out = Target().data();
    const char* in = Source().data(); // made before the first round is timed
    for (auto _ : state) {
        LPipelineStream reader;
        std::thread producer([&reader, in, writerCpu] {
            Pin(writerCpu);
            LPipelineStream writer(&reader, false);
            writer.SetSize(kTotal);
            for (std::uint64_t done = 0; done < kTotal; done += kPiece) {
                writer.Write(in + done, kPiece);
            }
        });
        while (reader.Position() < kTotal) {
            const std::uint64_t at = reader.Position();
            reader.Read(out + at, static_cast<std::uint32_t>(std::min<std::uint64_t>(kPiece, kTotal - at)));
        }
        producer.join();
        benchmark::DoNotOptimize(out);
    }
    if (std::memcmp(out, Source().data(), kTotal) != 0) {
        state.SkipWithError("bytes changed on the way");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void MemcpySide(benchmark::State& state, int cpu) {
    PinnedScope pinned(cpu);
    char* out = Target().data();
    const char* in = Source().data();
    for (auto _ : state) {
        for (std::uint64_t done = 0; done < kTotal; done += kPiece) {
            std::memcpy(out + done, in + done, kPiece);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

// The system's pipe between the same two threads: the writer writes 64 KiB pieces, the reader reads
// them into the same target.
void PipeSide(benchmark::State& state, int readerCpu, int writerCpu) {
    PinnedScope pinned(readerCpu);
    char* out = Target().data();
    const char* in = Source().data();
    for (auto _ : state) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe2 failed");
            return;
        }
        std::thread producer([fd = fds[1], in, writerCpu] {
            Pin(writerCpu);
            for (std::uint64_t done = 0; done < kTotal;) {
                const ssize_t n = write(fd, in + done, std::min<std::uint64_t>(kPiece, kTotal - done));
                if (n <= 0) {
                    break;
                }
                done += static_cast<std::uint64_t>(n);
            }
            close(fd);
        });
        for (std::uint64_t done = 0; done < kTotal;) {
            const ssize_t n = read(fds[0], out + done, std::min<std::uint64_t>(kPiece, kTotal - done));
            if (n <= 0) {
                break;
            }
            done += static_cast<std::uint64_t>(n);
        }
        producer.join();
        close(fds[0]);
        benchmark::DoNotOptimize(out);
    }
    if (std::memcmp(out, Source().data(), kTotal) != 0) {
        state.SkipWithError("bytes changed on the way");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void QueueSide(benchmark::State& state) {
    LQueueStream queue(0);
    std::vector<char> out(kCycle);
    const char* in = Source().data();
    for (auto _ : state) {
        for (std::size_t i = 0; i < kCycles; ++i) {
            queue.Write(in, kCycle);
            queue.Read(out.data(), kCycle);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCycles * kCycle));
}

// The limit: the same two copies per cycle, into a plain buffer and out again.
void BufferSide(benchmark::State& state) {
    std::vector<char> buffer(kCycle);
    std::vector<char> out(kCycle);
    const char* in = Source().data();
    for (auto _ : state) {
        for (std::size_t i = 0; i < kCycles; ++i) {
            std::memcpy(buffer.data(), in, kCycle);
            benchmark::ClobberMemory();
            std::memcpy(out.data(), buffer.data(), kCycle);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCycles * kCycle));
}

void Register() {
    using lfc::bench::RegisterPair;
    const std::vector<int> cpus = AllowedCpus();
    if (cpus.empty()) {
        throw std::runtime_error("no CPU in the affinity set");
    }
    const int first = cpus[0];
    using lfc::bench::GoalKind;
    using lfc::bench::SetGoal;
    lfc::bench::Terms("streams: source and target buffers touched before timing (warm) on every side; "
                      "the pipeline and the pipe run their two threads on the same CPUs");
    RegisterPair(
        "Pipeline_1GiB_64KiB_OneCPU", [first](benchmark::State& s) { PipelineSide(s, first, first); },
        [first](benchmark::State& s) { MemcpySide(s, first); });
    SetGoal("Pipeline_1GiB_64KiB_OneCPU", GoalKind::kRatioAtLeast, 0.45);
    RegisterPair(
        "Pipeline_1GiB_64KiB_OneCPU_vs_pipe", [first](benchmark::State& s) { PipelineSide(s, first, first); },
        [first](benchmark::State& s) { PipeSide(s, first, first); });
    SetGoal("Pipeline_1GiB_64KiB_OneCPU_vs_pipe", GoalKind::kRatioAtLeast, 1.5);
    if (cpus.size() >= 2) {
        const int second = cpus[1];
        RegisterPair(
            "Pipeline_1GiB_64KiB_TwoCPUs",
            [first, second](benchmark::State& s) { PipelineSide(s, first, second); },
            [first](benchmark::State& s) { MemcpySide(s, first); });
        SetGoal("Pipeline_1GiB_64KiB_TwoCPUs", GoalKind::kRatioAtLeast, 0.45);
        RegisterPair(
            "Pipeline_1GiB_64KiB_TwoCPUs_vs_pipe",
            [first, second](benchmark::State& s) { PipelineSide(s, first, second); },
            [first, second](benchmark::State& s) { PipeSide(s, first, second); });
        SetGoal("Pipeline_1GiB_64KiB_TwoCPUs_vs_pipe", GoalKind::kRatioAtLeast, 1.5);
    } else {
        std::printf("one CPU only: the split-CPU pipeline case is left out\n");
    }
    RegisterPair("Queue_WriteRead_4KiB_x65536", QueueSide, BufferSide);
}

} // namespace

int main(int argc, char** argv) {
    Register();
    return lfc::bench::RunAll(argc, argv);
}
