// Child program of the shutdown tests, not linked with the library: loads lfc_unload_plugin (and with
// it liblfc.so) from its own directory, lets it start the library's threads, unloads it, and writes
// "unloaded <1 when liblfc.so is no longer mapped, else 0> threads left <N>", N being the number of
// threads beyond those the process had before it loaded the library.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

bool LibraryMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/liblfc.so") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::size_t Threads() {
    std::size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/self/task"); it != fs::directory_iterator(); ++it) {
        ++n;
    }
    return n;
}

} // namespace

int main() {
    // A runtime may start a helper thread with the first thread (ThreadSanitizer does): counted here.
    std::thread([] {}).join();
    const std::size_t before = Threads();
    const fs::path plugin = fs::read_symlink("/proc/self/exe").parent_path() / "liblfc_unload_plugin.so";
    void* module = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto start = reinterpret_cast<int (*)()>(dlsym(module, "lfc_unload_plugin_start"));
    if (start == nullptr || start() != 0 || !LibraryMapped()) {
        std::fprintf(stderr, "the plugin did not start\n");
        return 1;
    }
    if (dlclose(module) != 0) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    const std::size_t after = Threads();
    std::printf("unloaded %d threads left %zu\n", LibraryMapped() ? 0 : 1,
                after > before ? after - before : 0);
    return 0;
}
