/*
 * Keeps client-supplied relative paths inside one data directory that is opened when the object is
 * built. SplitClientPath checks a path and splits it into names. OpenDirectory then opens those
 * names one level at a time with openat, starting from a copy of the root descriptor and refusing
 * symbolic links. UniqueFd owns every descriptor on this path and closes the old one when it is
 * reset or replaced. RemoveStaleUploads walks the tree depth-first and deletes regular files named
 * with the reserved prefix and upload suffix, totalling the results in a Sweep. ErrorText turns
 * errno values into the messages shown to clients.
 */
#include "DataDirectory.h"

#include "lfc/core/AnsiString.h"
#include "lfc/system/SystemUtil.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lfc::fapd {
namespace {

// Limits in bytes of the UTF-8 text: one name, and the whole path as SplitClientPath receives it.
constexpr std::size_t kMaxComponent = 255;
constexpr std::size_t kMaxPath = 4095;

// O_NOFOLLOW together with O_DIRECTORY makes a symbolic link fail instead of being entered, so no
// walk can leave the tree through a link. The call is retried when a signal interrupts it.
int OpenDirAt(int dirFd, const char* name) {
    int fd;
    do {
        fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// True only when the name both starts with the reserved prefix and ends with the upload suffix,
// and is long enough to hold both without overlap.
bool IsStaleUpload(const char* name) {
    const std::size_t length = std::strlen(name);
    const std::size_t prefix = std::strlen(kReservedPrefix);
    const std::size_t suffix = std::strlen(kUploadSuffix);
    return length >= prefix + suffix && std::strncmp(name, kReservedPrefix, prefix) == 0 &&
           std::strcmp(name + length - suffix, kUploadSuffix) == 0;
}

// Counts every failure but keeps only the first errno, so one bad entry does not hide the rest of
// the sweep.
void Failed(DataDirectory::Sweep& sweep, int error) {
    if (sweep.failures++ == 0) {
        sweep.firstError = error;
    }
}

// Sweeps the directory dirFd (owned here) and those below it.
void SweepDirectory(int dirFd, int depth, DataDirectory::Sweep& sweep) {
    // fdopendir takes over dirFd on success, so closedir below closes it. On failure nothing owns
    // it yet, so it is closed by hand.
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        Failed(sweep, errno);
        ::close(dirFd);
        return;
    }
    // Subdirectory names are collected first and entered only after reading ends, so the readdir
    // stream is not interleaved with recursion.
    std::vector<std::string> below;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        unsigned char type = entry->d_type;
        struct stat st {};
        // fstatat runs for stale uploads even when d_type is known, because their size is needed
        // for sweep.bytes. AT_SYMLINK_NOFOLLOW makes a link report itself, not its target.
        if (type == DT_UNKNOWN || IsStaleUpload(name)) {
            if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue; // gone meanwhile
            }
            // Anything that is neither a directory nor a regular file is given a type that neither
            // branch below acts on, so it is left alone.
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
            below.emplace_back(name);
        } else if (type == DT_REG && IsStaleUpload(name)) {
            // unlinkat with flag 0 removes only files. The size counted is the one fstatat saw
            // just before.
            if (::unlinkat(dirFd, name, 0) == 0) {
                ++sweep.files;
                sweep.bytes += static_cast<std::uint64_t>(st.st_size);
            } else {
                Failed(sweep, errno);
            }
        }
        errno = 0;
    }
    for (const std::string& name : below) {
        // The top directory is depth 0. A subdirectory whose depth would reach kMaxSweepDepth is
        // counted in tooDeep and not opened.
        if (depth + 1 >= DataDirectory::kMaxSweepDepth) {
            ++sweep.tooDeep;
            continue;
        }
        const int fd = OpenDirAt(dirFd, name.c_str());
        if (fd < 0) {
            // ENOENT means the directory vanished between listing and opening, which is not
            // counted as a failure.
            if (errno != ENOENT) {
                Failed(sweep, errno);
            }
            continue;
        }
        SweepDirectory(fd, depth + 1, sweep);
    }
    ::closedir(dir);
}

// A first name such as "C:" or "d:x" looks like a drive letter, so SplitClientPath treats it as an
// absolute path.
bool IsDriveSpec(const std::string& part) {
    return part.size() >= 2 && part[1] == ':' &&
           ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

} // namespace

// The self-check stops Reset from closing the descriptor it is about to take back.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        Reset(other.Release());
    }
    return *this;
}

int UniqueFd::Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

// Closes any descriptor already held before taking fd, so replacing one descriptor never leaks the
// old one.
void UniqueFd::Reset(int fd) {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

// Fills parts only when the whole path passes. On any failure it returns false with a message in
// error, and parts may hold the names accepted so far. Either separator is accepted. Empty names
// and "." are dropped, so "a//./b\c" gives a, b and c.
bool SplitClientPath(const std::string& utf8, std::vector<std::string>& parts, std::string& error) {
    parts.clear();
    error.clear();
    if (utf8.size() > kMaxPath) {
        error = "the path is too long";
        return false;
    }
    if (utf8.find('\0') != std::string::npos) {
        error = "the path contains a NUL character";
        return false;
    }
    // Checked before splitting, because a leading separator would otherwise yield an empty first
    // name and be silently dropped.
    if (!utf8.empty() && (utf8[0] == '/' || utf8[0] == '\\')) {
        error = "absolute paths are not allowed";
        return false;
    }
    std::size_t start = 0;
    // The <= lets the text after the last separator be read as a final name. A trailing separator
    // or an empty path yields an empty name, which is skipped, so "" succeeds with no parts.
    while (start <= utf8.size()) {
        std::size_t end = utf8.find_first_of("/\\", start);
        if (end == std::string::npos) {
            end = utf8.size();
        }
        std::string part = utf8.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            error = "\"..\" is not allowed in a path";
            return false;
        }
        // Only the first name is tested, so "x/C:" is accepted while "C:/x" is refused.
        if (parts.empty() && IsDriveSpec(part)) {
            error = "absolute paths are not allowed";
            return false;
        }
        if (part.size() > kMaxComponent) {
            error = "a name in the path is too long";
            return false;
        }
        // The reserved prefix is refused in every name, which keeps clients from creating or
        // reaching the names that the stale-upload sweep deletes.
        if (part.compare(0, std::strlen(kReservedPrefix), kReservedPrefix) == 0) {
            error = "names starting with \"" + std::string(kReservedPrefix) + "\" are reserved";
            return false;
        }
        parts.push_back(std::move(part));
    }
    return true;
}

// Unlike the names below it, the root path is opened without O_NOFOLLOW, so it may itself be
// reached through a link. Failure throws, so a built object always holds an open descriptor.
DataDirectory::DataDirectory(const std::string& path) : m_path(path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw std::runtime_error("cannot open the data directory " + path + ": " + ErrorText(errno));
    }
    m_fd.Reset(fd);
}

UniqueFd DataDirectory::OpenDirectory(const std::vector<std::string>& parts, std::size_t count, bool create,
                                      int& error) const {
    error = 0;
    // Works on a duplicate, so moving current down the tree and closing it never touches m_fd.
    UniqueFd current(::fcntl(m_fd.Get(), F_DUPFD_CLOEXEC, 0));
    if (!current.Valid()) {
        error = errno;
        return UniqueFd();
    }
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
        const char* name = parts[i].c_str();
        int next = OpenDirAt(current.Get(), name);
        // With create set, a missing directory is made and then opened. EEXIST is tolerated in
        // case another caller made it in the meantime.
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(current.Get(), name, 0777) != 0 && errno != EEXIST) {
                error = errno;
                return UniqueFd();
            }
            next = OpenDirAt(current.Get(), name);
        }
        if (next < 0) {
            error = errno;
            // O_DIRECTORY reports a link as "not a directory"; name the real reason.
            struct stat st {};
            if (error == ENOTDIR && ::fstatat(current.Get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode)) {
                error = ELOOP;
            }
            return UniqueFd();
        }
        current.Reset(next);
    }
    return current;
}

// Opens name directly inside dirFd and hands the descriptor back only when it is a regular file,
// with size taken from fstat. A final symbolic link fails through O_NOFOLLOW. A directory gives
// EISDIR and anything else EINVAL, which ErrorText words as "not a regular file".
UniqueFd OpenRegularFileAt(int dirFd, const std::string& name, std::uint64_t& size, int& error) {
    error = 0;
    size = 0;
    int fd;
    // Non-blocking, so that a FIFO or a device does not hold the thread; a regular file ignores it.
    do {
        fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return UniqueFd();
    }
    UniqueFd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
        return UniqueFd();
    }
    // Returning early lets file close the descriptor.
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return UniqueFd();
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return file;
}

// Fails with EISDIR when there are no names. Otherwise the parent is opened without creating
// anything, and any errno it sets is passed through unchanged.
UniqueFd DataDirectory::OpenFile(const std::vector<std::string>& parts, std::uint64_t& size,
                                 int& error) const {
    size = 0;
    if (parts.empty()) {
        error = EISDIR;
        return UniqueFd();
    }
    UniqueFd parent = OpenParent(parts, false, error);
    if (!parent.Valid()) {
        return UniqueFd();
    }
    return OpenRegularFileAt(parent.Get(), parts.back(), size, error);
}

DataDirectory::Sweep DataDirectory::RemoveStaleUploads() const {
    Sweep sweep;
    // The duplicate is handed to SweepDirectory, which closes it, so m_fd stays open.
    const int fd = ::fcntl(m_fd.Get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        Failed(sweep, errno);
        return sweep;
    }
    SweepDirectory(fd, 0, sweep);
    return sweep;
}

// Uses its own wording for the two errno values this code assigns itself, ELOOP for links and
// EINVAL for non-regular files, and the system text for every other value.
std::string ErrorText(int error) {
    switch (error) {
    case ELOOP:
        return "symbolic links are not followed";
    case EINVAL:
        return "not a regular file";
    default:
        return SysErrorMessage(error).ToUtf8();
    }
}

} // namespace lfc::fapd
