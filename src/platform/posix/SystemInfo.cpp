/*
 * Gathers process and system facts from Linux's /proc and /etc files and runs helper programs.
 * Process ids come from /proc's numeric directory names. A process's name comes from its exe link,
 * then its command line, then comm; CPU times come from the first line of /proc/stat. The OS
 * identity combines uname with os-release. RunProgram spawns an absolute path with stdin and
 * stderr on /dev/null and collects stdout through a pipe up to a size limit.
 */
#include "platform/SystemInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lfc::detail {

namespace {

std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty string, which callers here treat as no data.
    if (!in) {
        return {};
    }
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string BaseName(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

bool ListProcessIds(std::vector<std::uint32_t>& ids) {
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) {
        return false;
    }
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Only all-digit names are processes, so entries such as "self" are skipped. ids is
        // appended to, not cleared, and sorted as a whole.
        if (*name == '\0' || std::strspn(name, "0123456789") != std::strlen(name)) {
            continue;
        }
        ids.push_back(static_cast<std::uint32_t>(std::strtoul(name, nullptr, 10)));
    }
    ::closedir(dir);
    std::sort(ids.begin(), ids.end());
    return true;
}

std::string ProcessProgramName(std::uint32_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    // The executable's file, when this process may look at it.
    char target[4096];
    const ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string path(target, static_cast<std::size_t>(n));
        const std::string deleted = " (deleted)";
        // The kernel appends " (deleted)" when the executable file is gone; it is cut off, so
        // "/usr/bin/app (deleted)" gives "app".
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
            path.resize(path.size() - deleted.size());
        }
        return BaseName(path);
    }
    // Otherwise the name it was started under, then the kernel's (shortened) name.
    const std::string cmdline = ReadSmallFile(base + "/cmdline");
    // cmdline holds NUL-separated arguments, so the text before the first NUL is argv[0]; when
    // cmdline is empty the comm name is used.
    const std::string first = cmdline.substr(0, cmdline.find('\0'));
    if (!first.empty()) {
        return BaseName(first);
    }
    std::string comm = ReadSmallFile(base + "/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) {
        comm.pop_back();
    }
    return comm;
}

bool ReadProcessorTimes(std::uint64_t& idle, std::uint64_t& total) {
    std::ifstream in("/proc/stat");
    std::string label;
    if (!(in >> label) || label != "cpu") {
        return false;
    }
    std::uint64_t value = 0;
    std::uint64_t sum = 0;
    std::uint64_t idleSum = 0;
    // user nice system idle iowait irq softirq steal (guest times are part of user and nice already)
    for (int field = 0; field < 8 && (in >> value); ++field) {
        sum += value;
        // Fields 3 and 4 are idle and iowait, both counted as idle. For example, 100 200 300 4000
        // 50 0 0 0 gives idle 4050 of total 4650.
        if (field == 3 || field == 4) {
            idleSum += value;
        }
    }
    if (sum == 0) {
        return false;
    }
    idle = idleSum;
    total = sum;
    return true;
}

void ParseOsRelease(const std::string& text, SystemVersion& version) {
    std::istringstream lines(text);
    std::string line;
    std::string name;
    std::string pretty;
    while (std::getline(lines, line)) {
        const std::size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) {
            value.pop_back();
        }
        // Matching single or double quotes are stripped. Inside double quotes a backslash is
        // dropped and the character after it kept, so "a\$b" becomes a$b; a backslash just before
        // the closing quote stays.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
            const char quote = value[0];
            std::string plain;
            for (std::size_t i = 1; i + 1 < value.size(); ++i) {
                if (quote == '"' && value[i] == '\\' && i + 2 < value.size()) {
                    ++i;
                }
                plain += value[i];
            }
            value = plain;
        }
        if (key == "PRETTY_NAME") {
            pretty = value;
        } else if (key == "NAME") {
            name = value;
        } else if (key == "ID") {
            version.osId = value;
        } else if (key == "VERSION_ID") {
            version.osVersionId = value;
        }
    }
    // PRETTY_NAME is preferred; NAME is used only when PRETTY_NAME is missing or empty.
    version.osName = !pretty.empty() ? pretty : name;
}

void ReadSystemVersion(SystemVersion& version) {
    struct utsname uts {};
    if (::uname(&uts) == 0) {
        version.systemName = uts.sysname;
        version.release = uts.release;
        version.version = uts.version;
        version.machine = uts.machine;
    }
    std::string text = ReadSmallFile("/etc/os-release");
    // /etc/os-release comes first and /usr/lib/os-release is the fallback. With neither, osName is
    // set empty and the other os-release fields keep their values.
    if (text.empty()) {
        text = ReadSmallFile("/usr/lib/os-release");
    }
    ParseOsRelease(text, version);
}

int RunProgram(const std::vector<std::string>& argv, std::string& output, int& exitCode,
               std::size_t maxOutput) {
    // Only an absolute path is accepted, since posix_spawn does no PATH search; anything else
    // gives EINVAL.
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        return EINVAL;
    }
    int pipeFds[2];
    // O_CLOEXEC keeps the pipe out of the child, except the copy dup2 puts on stdout, since dup2
    // clears the flag on the new descriptor.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return errno;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return rc;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        // Beyond the limit the output is read and dropped, so the program never blocks on the pipe.
        const std::size_t room = maxOutput > output.size() ? maxOutput - output.size() : 0;
        output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    // A child ended by a signal gives exitCode -1, and output may still hold what it wrote before.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return 0;
}

} // namespace lfc::detail
