// Peak memory of decrypting a large protected parameter file, as a multiple of the file's size. A file
// of about --mib MiB (default 128) is made once; each way of reading it then runs in a fresh process
// whose peak resident set (ru_maxrss) is printed, three times each:
//   lfc      lfc protected decrypt FILE >/dev/null, as an operator runs it
//   decrypt  DecryptProtectedFile in a program of its own (the library call alone)
//   store    LVMIniFileConfig loading the file (decryption, then the INI store built from the text)
//   baseline lfc info: what any run of the tool costs before it reads anything
//
// bench_protected_memory [--mib=N]
#include "lfc/config/LVMIniFileConfig.h"
#include "lfc/crypto/LAES.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Plain INI text of about `bytes` bytes: sections of ten keys with values of varied length.
std::string PlainText(std::size_t bytes) {
    std::string text;
    text.reserve(bytes + 256);
    char line[160];
    for (unsigned section = 0; text.size() < bytes; ++section) {
        std::snprintf(line, sizeof line, "[Station%07u]\r\n", section);
        text += line;
        for (unsigned key = 0; key < 10; ++key) {
            std::snprintf(line, sizeof line, "Key%02u=%0*u/AE_TITLE_%u/host-%u.example.org\r\n", key,
                          static_cast<int>(4 + (section + key) % 24), section * 10 + key, key, section % 997);
            text += line;
        }
    }
    return text;
}

std::string SelfDirectory() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return ".";
    }
    std::string self(path, static_cast<std::size_t>(n));
    return self.substr(0, self.rfind('/'));
}

// Runs the program with standard output to /dev/null; its peak resident set in KiB, -1 on failure.
long PeakKiB(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return -1;
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

int Child(const std::string& mode, const std::string& file) {
    const WideString name{AnsiString(file)};
    if (mode == "decrypt") {
        AnsiString plain;
        AnsiString error;
        if (!DecryptProtectedFile(name, plain, error)) {
            std::fprintf(stderr, "%s %s\n", file.c_str(), error.c_str());
            return 1;
        }
        std::printf("%zu plain bytes\n", plain.size());
        return 0;
    }
    const LVMIniFileConfig store(name);
    return store.Empty() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") {
        return Child(argv[2], argv[3]);
    }
    if (argc == 4 && std::string(argv[1]) == "--make") {
        // The cipher text is 5/4 of the plain size.
        const std::size_t mib = static_cast<std::size_t>(std::atol(argv[2]));
        const std::string cipher = LAES(GetProtectedConfigKey(), kAESKey256)
                                       .StringEncrypt(AnsiString(PlainText((mib << 20) / 5 * 4)));
        std::ofstream out(argv[3], std::ios::binary);
        out << cipher << "\r\n";
        return out.good() ? 0 : 1;
    }
    std::size_t mib = 128;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--mib=", 0) == 0 && std::atoi(arg.c_str() + 6) > 0) {
            mib = static_cast<std::size_t>(std::atoi(arg.c_str() + 6));
        } else {
            std::fprintf(stderr, "usage: bench_protected_memory [--mib=N]\n");
            return 2;
        }
    }
    char dir[] = "/tmp/lfc-bench-protected-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string file = std::string(dir) + "/large.dat";
    // Made by a child: a spawned program's peak counts the memory of its parent at the spawn, so this
    // process stays small.
    if (PeakKiB({argv[0], "--make", std::to_string(mib), file}) < 0) {
        std::fprintf(stderr, "could not make %s\n", file.c_str());
        return 1;
    }
    struct stat st {};
    stat(file.c_str(), &st);
    const auto fileSize = static_cast<std::size_t>(st.st_size);
    std::printf("protected file of %.1f MiB\n", static_cast<double>(fileSize) / 1048576.0);

    const std::string self = SelfDirectory();
    const struct {
        const char* name;
        std::vector<std::string> args;
    } runs[] = {
        {"baseline", {self + "/lfc", "info"}},
        {"lfc", {self + "/lfc", "protected", "decrypt", file}},
        {"decrypt", {argv[0], "--child", "decrypt", file}},
        {"store", {argv[0], "--child", "store", file}},
    };
    int failures = 0;
    for (const auto& run : runs) {
        for (int round = 0; round < 3; ++round) {
            const long kib = PeakKiB(run.args);
            if (kib < 0) {
                std::printf("%-8s failed\n", run.name);
                ++failures;
                break;
            }
            std::printf("%-8s peak RSS %8.1f MiB = %5.2f x the file\n", run.name,
                        static_cast<double>(kib) / 1024.0,
                        static_cast<double>(kib) * 1024.0 / static_cast<double>(fileSize));
        }
    }
    unlink(file.c_str());
    rmdir(dir);
    return failures == 0 ? 0 : 1;
}
