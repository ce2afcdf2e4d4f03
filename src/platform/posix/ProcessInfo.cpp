#include "platform/ProcessInfo.h"

#include <atomic>
#include <climits>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace lfc::detail {

std::string ExecutablePath() {
    std::vector<char> buf(PATH_MAX);
    while (true) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<size_t>(n) < buf.size()) {
            return std::string(buf.data(), static_cast<size_t>(n));
        }
        buf.resize(buf.size() * 2);
    }
}

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::string path = info.dli_fname;
    if (path.empty() || path[0] == '/') {
        return path;
    }
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

namespace {

// The process's id, read from the system once per process; a forked child forgets its parent's.
std::atomic<std::uint32_t> g_processId{0};

void ForgetProcessId() {
    g_processId.store(0, std::memory_order_relaxed);
}

} // namespace

std::uint32_t CurrentProcessId() {
    std::uint32_t id = g_processId.load(std::memory_order_relaxed);
    if (id == 0) {
        static const int registered = pthread_atfork(nullptr, nullptr, ForgetProcessId);
        (void)registered;
        id = static_cast<std::uint32_t>(::getpid());
        g_processId.store(id, std::memory_order_relaxed);
    }
    return id;
}

namespace {

// The calling thread's id, read from the system once per thread. A forked child's only thread is the
// one that called fork, so the child handler forgets the parent's number there. In the static TLS
// block, so that a read costs no call.
__attribute__((tls_model("initial-exec"))) thread_local std::uint32_t t_threadId = 0;

void ForgetThreadId() {
    t_threadId = 0;
}

} // namespace

std::uint32_t CurrentThreadId() {
    if (t_threadId == 0) {
        static const int registered = pthread_atfork(nullptr, nullptr, ForgetThreadId);
        (void)registered;
        t_threadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    }
    return t_threadId;
}

void RegisterForkHandlers(void (*prepare)(), void (*parent)(), void (*child)()) {
    pthread_atfork(prepare, parent, child);
}

} // namespace lfc::detail
