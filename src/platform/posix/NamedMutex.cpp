/*
 * Implements a named mutex that several processes share as an advisory flock on a private file in
 * a per-user runtime directory. Every holder keeps a shared lock on that file. An exclusive lock
 * on one guard file in the same directory serializes each Open and Close. Under the guard, Open
 * tells the first holder (kCreated) from a later one (kExisted), and Close lets the last holder
 * unlink the file.
 */
#include "platform/NamedMutex.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lfc::detail {
namespace {

constexpr char kFilePrefix[] = "lfc-mutex-";
constexpr char kGuardName[] = "lfc-mutex.guard";
// Longest escaped name kept whole; file names may have 255 bytes.
constexpr std::size_t kMaxEscapedName = 200;
// The shortened form is 160 escaped bytes plus "~" and 16 hex digits, so 177 bytes, or 187 with
// the prefix.
constexpr std::size_t kShortenedPrefix = 160;

// O_NOFOLLOW refuses a symlink as the last path component. Mode 0600 applies only when the file is
// created.
int OpenPrivateFile(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Retries on EINTR and returns the errno value itself, not -1, so callers can test against 0.
int Flock(int fd, int operation) {
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// The exclusive lock on the directory's guard file, held for the scope.
class Guard {
public:
    // On failure m_fd stays -1 and m_error keeps the errno. The lock ends when the destructor
    // closes the descriptor.
    explicit Guard(const std::string& directory) {
        m_fd = OpenPrivateFile(directory + "/" + kGuardName);
        if (m_fd < 0) {
            m_error = errno;
        } else if ((m_error = Flock(m_fd, LOCK_EX)) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Guard() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    int Error() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
};

// Hashes the raw name rather than its escaped form, so long names that share a 160-byte escaped
// prefix still get distinct suffixes, barring a collision.
std::uint64_t Fnv1a64(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

bool IsPlainNameChar(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

} // namespace

// Sets error and returns an empty string on failure. XDG_RUNTIME_DIR is used only if it is
// absolute, a directory owned by the effective user, and has no group or other permission bits.
std::string RuntimeDirectory(int& error) {
    const uid_t uid = ::geteuid();
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] == '/') {
        struct stat st {};
        if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0) {
            return xdg;
        }
    }
    const std::string dir = "/tmp/lfc-" + std::to_string(uid);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = errno;
        return {};
    }
    struct stat st {};
    // lstat rather than stat, so a symlink placed at this path is seen as a link and rejected
    // below.
    if (::lstat(dir.c_str(), &st) != 0) {
        error = errno;
        return {};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid) {
        error = EACCES; // a link, or somebody else's directory
        return {};
    }
    // An existing directory with looser bits is narrowed to 0700 instead of being rejected.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        error = errno;
        return {};
    }
    return dir;
}

// Each byte outside [A-Za-z0-9_.-] becomes %XX, so "a b" gives "lfc-mutex-a%20b".
std::string NamedMutexFileName(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (unsigned char c : name) {
        if (IsPlainNameChar(c)) {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0x0F];
        }
    }
    if (escaped.size() > kMaxEscapedName) {
        char hash[24];
        std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(Fnv1a64(name)));
        escaped = escaped.substr(0, kShortenedPrefix) + hash;
    }
    return kFilePrefix + escaped;
}

// An empty name reports kCreated without touching any file or lock.
NamedMutex::Result NamedMutex::Open(const std::string& name, int& error) {
    if (name.empty()) {
        m_open = true;
        return Result::kCreated;
    }
    const std::string dir = RuntimeDirectory(error);
    if (dir.empty()) {
        return Result::kFailed;
    }
    // The guard stays held until return, so the lock test and downgrade below are atomic with
    // respect to other Open and Close calls in this directory.
    Guard guard(dir);
    if (guard.Error() != 0) {
        error = guard.Error();
        return Result::kFailed;
    }
    const std::string path = dir + "/" + NamedMutexFileName(name);
    const int fd = OpenPrivateFile(path);
    if (fd < 0) {
        error = errno;
        return Result::kFailed;
    }
    struct stat st {};
    Result result = Result::kFailed;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        error = EACCES;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds it: this call creates the mutex. Under the guard nobody can come between
        // the exclusive lock and the shared one that replaces it.
        error = Flock(fd, LOCK_SH | LOCK_NB);
        result = error == 0 ? Result::kCreated : Result::kFailed;
    } else if (errno == EWOULDBLOCK) {
        // Holders keep shared locks only, so joining them does not wait.
        error = Flock(fd, LOCK_SH | LOCK_NB);
        result = error == 0 ? Result::kExisted : Result::kFailed;
    } else {
        error = errno;
    }
    // On failure the descriptor is closed and the members keep their old values.
    if (result == Result::kFailed) {
        ::close(fd);
        return result;
    }
    m_open = true;
    m_fd = fd;
    m_directory = dir;
    m_path = path;
    return result;
}

void NamedMutex::Close() {
    if (!m_open) {
        return;
    }
    m_open = false;
    if (m_fd < 0) {
        return;
    }
    {
        // If the guard cannot be taken, the descriptor is still closed but the file is left in
        // place.
        Guard guard(m_directory);
        // The last holder removes the file. Trading the shared lock for an exclusive one succeeds
        // only when no other handle holds the file; the guard keeps new holders out meanwhile.
        if (guard.Error() == 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlink(m_path.c_str());
        }
        ::close(m_fd);
    }
    m_fd = -1;
    m_path.clear();
    m_directory.clear();
}

} // namespace lfc::detail
