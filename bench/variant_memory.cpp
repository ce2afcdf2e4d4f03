// Memory of a list of 1,000,000 mixed variants (VariantMix.h), counted by this program's own operator
// new (the library's and the standard library's allocations included):
//   build  the list made value by value with push_back, as a caller builds one
//   read   the list read back from its byte form with StreamToVrArray (the stream's buffer is the input
//          and is not counted)
// For each: the peak of live heap bytes during the step and the bytes the finished list holds, and the
// growth of the resident set. The reference is the list's byte form: the values' own bytes.
//
// bench_variant_memory [--count=N]
#include "VariantMix.h"

#include "lfc/streams/LMemoryStream.h"
#include "lfc/variant/LVariant.h"

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* Allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    const std::size_t live =
        g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
    return p;
}

void Release(void* p) noexcept {
    if (p != nullptr) {
        g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
        std::free(p);
    }
}

// VmRSS in KiB.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

// One measured step: live heap bytes and the resident set from its start.
class Step {
public:
    Step() : m_base(g_live.load()), m_rss(ResidentKiB()) { g_peak.store(m_base); }

    void Print(const char* name, std::size_t count) const {
        const double mib = 1024.0 * 1024.0;
        const std::size_t held = g_live.load() - m_base;
        std::printf(
            "%-6s peak heap %8.1f MiB, held %8.1f MiB (%6.1f bytes a value), VmRSS growth %8.1f MiB\n", name,
            static_cast<double>(g_peak.load() - m_base) / mib, static_cast<double>(held) / mib,
            static_cast<double>(held) / static_cast<double>(count),
            static_cast<double>(ResidentKiB() - m_rss) / 1024.0);
    }

private:
    std::size_t m_base;
    long m_rss;
};

} // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}

int main(int argc, char** argv) {
    int count = 1000000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--count=", 0) == 0) {
            count = std::atoi(arg.c_str() + 8);
        } else {
            std::fprintf(stderr, "usage: bench_variant_memory [--count=N]\n");
            return 2;
        }
    }
    std::printf("%d mixed values, sizeof(LVariant) %zu\n", count, sizeof(LVariant));

    LMemoryStream stream;
    {
        Step step;
        const LVector<LVariant> list = lfc::bench::MixedList(count);
        step.Print("build", static_cast<std::size_t>(count));
        LVariant::VrArrayToStream(list, stream);
    }
    std::printf("%-6s %8.1f MiB (%6.1f bytes a value)\n", "bytes",
                static_cast<double>(stream.Size()) / 1048576.0, static_cast<double>(stream.Size()) / count);
    malloc_trim(0);
    {
        Step step;
        LVector<LVariant> list;
        stream.SetPosition(0);
        LVariant::StreamToVrArray(stream, list);
        step.Print("read", list.size());
        if (list.size() != static_cast<std::size_t>(count)) {
            std::fprintf(stderr, "the list read back has %zu values\n", list.size());
            return 1;
        }
    }
    return 0;
}
