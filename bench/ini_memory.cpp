// Memory of a loaded INI store: a file of about 64 MB (sections of 50 keys, comments between them) is
// loaded by LIniFileConfig and by inih into a std::map, each in a fresh child process; the peak
// resident memory the load added is printed as a multiple of the file's size. Goal: at most 3x.
//   bench_ini_memory [MEGABYTES]
#include "Compare.h"

#include "lfc/config/LIniFileConfig.h"

#include <ini.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// A field of /proc/self/status in kB ("VmHWM", "VmRSS").
long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return -1;
}

void WriteFile(const std::string& path, std::size_t megabytes) {
    std::ofstream out(path, std::ios::binary);
    std::size_t written = 0;
    for (int s = 0; written < megabytes * 1024 * 1024; ++s) {
        std::string block = "; section " + std::to_string(s) + "\r\n[Section" + std::to_string(s) + "]\r\n";
        for (int k = 0; k < 50; ++k) {
            block += "ConfigKey" + std::to_string(k) + "=value " + std::to_string(k) +
                     " of the store, path c:\\data\\images\\" + std::to_string(s * 50 + k) + "\r\n";
        }
        out << block;
        written += block.size();
    }
}

int Handler(void* user, const char* section, const char* name, const char* value) {
    static_cast<std::map<std::string, std::string>*>(user)->emplace(std::string(section) + "=" + name, value);
    return 1;
}

// Runs load in a child process; returns the peak resident memory it added, in kB, or -1.
template <typename F>
long PeakOfChild(F load) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const long before = StatusKb("VmRSS");
        load();
        const long added = StatusKb("VmHWM") - before;
        (void)!write(fds[1], &added, sizeof added);
        _exit(0);
    }
    close(fds[1]);
    long added = -1;
    if (read(fds[0], &added, sizeof added) != static_cast<ssize_t>(sizeof added)) {
        added = -1;
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return added;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    char pattern[] = "/tmp/lfc-bench-ini-memory-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return 1;
    }
    const std::string path = std::string(pattern) + "/big.ini";
    WriteFile(path, megabytes);
    std::ifstream sized(path, std::ios::binary | std::ios::ate);
    const double fileKb = static_cast<double>(sized.tellg()) / 1024.0;

    lfc::bench::Terms("ini memory: each loader runs in a fresh child process; peak resident memory added "
                      "by the load (VmHWM less VmRSS before it) over the file's size");
    const long lfcKb = PeakOfChild([&] {
        LIniFileConfig config{WideString(path.c_str())};
        std::printf("lfc: %s\n", config.Empty() ? "empty" : "loaded");
    });
    const long refKb = PeakOfChild([&] {
        std::map<std::string, std::string> store;
        ini_parse(path.c_str(), Handler, &store);
    });
    std::printf(
        "\nfile %.1f MB; peak added: lfc %.1f MB (%.2fx the file), inih into std::map %.1f MB (%.2fx)\n",
        fileKb / 1024, lfcKb / 1024.0, lfcKb / fileKb, refKb / 1024.0, refKb / fileKb);
    const double multiple = lfcKb / fileKb;
    lfc::bench::Figure("IniLoad_peak_memory_x_file_size_" + std::to_string(megabytes) + "MB", multiple,
                       refKb / fileKb, multiple, "lfc<=3", multiple <= 3.0 ? "yes" : "no");
    std::remove(path.c_str());
    rmdir(pattern);
    return 0;
}
