/*
 * Filesystem helpers. They classify a path, test a glob pattern for matches, create missing
 * directory chains while tolerating concurrent creation, and write through an append-only file.
 * Each helper reports failures as errno values, with 0 meaning success. AppendFile opens in its
 * constructor and keeps the open error, which Length and Write return later.
 */
#include "platform/PathOps.h"

#include <cerrno>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lfc::detail {

// stat follows symlinks. Anything that exists and is not a directory, such as a device or socket,
// counts as kFile.
PathKind GetPathKind(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        return PathKind::kMissing;
    }
    return S_ISDIR(st.st_mode) ? PathKind::kDirectory : PathKind::kFile;
}

bool PatternMatches(const std::string& pattern) {
    glob_t found{};
    // GLOB_NOESCAPE makes a backslash a literal character. Any glob error, including no match,
    // yields false.
    const int rc = ::glob(pattern.c_str(), GLOB_NOSORT | GLOB_NOESCAPE, nullptr, &found);
    const bool any = rc == 0 && found.gl_pathc > 0;
    ::globfree(&found);
    return any;
}

int MakeDirectory(const std::string& path) {
    // The 0777 mode is still reduced by the process umask.
    if (::mkdir(path.c_str(), 0777) == 0) {
        return 0;
    }
    const int err = errno;
    // Someone else may have made it in the meantime; only a directory counts as success.
    if (err == EEXIST) {
        return GetPathKind(path) == PathKind::kDirectory ? 0 : ENOTDIR;
    }
    return err;
}

// Trace for "a/b/c/" when only "a" exists: "a/b/c/" and then "a/b" are collected, the loop stops
// at "a", and creation runs "a/b" and then "a/b/c/". For "/x" the parent becomes empty and the
// walk stops.
int MakeDirectories(const std::string& path, std::string* failedPath) {
    // Collect the missing directories from the deepest up, then create them top-down.
    std::vector<std::string> missing;
    std::string current = path;
    while (!current.empty() && GetPathKind(current) != PathKind::kDirectory) {
        missing.push_back(current);
        std::size_t end = current.size();
        while (end > 0 && current[end - 1] == '/') { // trailing separators
            --end;
        }
        const std::size_t cut = current.find_last_of('/', end == 0 ? 0 : end - 1);
        if (cut == std::string::npos || end == 0) {
            break;
        }
        std::size_t parentEnd = cut;
        while (parentEnd > 0 && current[parentEnd - 1] == '/') {
            --parentEnd;
        }
        current = parentEnd == 0 ? std::string() : current.substr(0, parentEnd);
    }
    // Stops at the first failure. Directories already created stay.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (const int err = MakeDirectory(*it); err != 0) {
            if (failedPath != nullptr) {
                *failedPath = *it;
            }
            return err;
        }
    }
    return 0;
}

AppendFile::AppendFile(const std::string& path) {
    // O_APPEND makes each write land at the current end of file.
    do {
        m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    } while (m_fd < 0 && errno == EINTR);
    m_openError = m_fd < 0 ? errno : 0;
}

AppendFile::~AppendFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

int AppendFile::Length(std::uint64_t& length) const {
    length = 0;
    if (m_fd < 0) {
        return m_openError != 0 ? m_openError : EBADF;
    }
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        return errno;
    }
    length = static_cast<std::uint64_t>(info.st_size);
    return 0;
}

// written reports the bytes already written even when an error is returned. A zero-byte write
// returns EIO instead of looping forever.
int AppendFile::Write(const char* data, std::size_t size, std::size_t& written) {
    written = 0;
    if (m_fd < 0) {
        return m_openError != 0 ? m_openError : EBADF;
    }
    while (written < size) {
        const ssize_t n = ::write(m_fd, data + written, size - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return EIO;
        }
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace lfc::detail
