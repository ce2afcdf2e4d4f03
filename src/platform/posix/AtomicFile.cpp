#include "platform/AtomicFile.h"

#include "platform/File.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lfc::detail {
namespace {

// Symbolic links followed before giving up with ELOOP, as the kernel does.
constexpr int kMaxLinks = 40;
// Names tried for the temporary file before giving up.
constexpr int kMaxNameTries = 100;
// Bytes of the target's name kept in the temporary file's name.
constexpr std::size_t kMaxBaseName = 180;

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links from path to the name that finally holds the data (which may not exist).
int ResolveLinks(const std::string& path, std::string& target) {
    target = path;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0) {
            return errno == ENOENT ? 0 : errno;
        }
        if (!S_ISLNK(st.st_mode)) {
            return 0;
        }
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0) {
            return errno;
        }
        if (static_cast<std::size_t>(n) >= link.size()) {
            return ENAMETOOLONG; // the link changed while it was read
        }
        link.resize(static_cast<std::size_t>(n));
        if (link.empty()) {
            return ENOENT;
        }
        target = link[0] == '/' ? link : DirectoryOf(target) + "/" + link;
    }
    return ELOOP;
}

int WriteAndClose(int fd, const void* data, std::size_t size, bool sync) {
    int error = FileWrite(fd, data, size);
    if (error == 0 && sync && ::fsync(fd) != 0) {
        error = errno;
    }
    const int closeError = FileClose(fd);
    return error != 0 ? error : closeError;
}

int WriteInPlace(const std::string& path, const void* data, std::size_t size) {
    FileOpenOptions options;
    options.access = FileAccess::Write;
    options.truncate = true;
    int fd = -1;
    if (const int error = FileOpen(path, options, fd)) {
        return error;
    }
    return WriteAndClose(fd, data, size, false);
}

// Creates a new file beside target under a name nobody uses; fd and name describe it on success.
int CreateTemporary(const std::string& target, mode_t mode, int& fd, std::string& name) {
    static std::atomic<unsigned> counter{0};
    // The file name stays within the usual 255-byte limit whatever the target's length.
    const std::string prefix = DirectoryOf(target) + "/." + BaseNameOf(target).substr(0, kMaxBaseName) + ".";
    for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, "%ld.%u.%lx.tmp", static_cast<long>(::getpid()), counter++,
                      static_cast<unsigned long>(std::clock()));
        name = prefix + suffix;
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) {
            return 0;
        }
        if (errno != EEXIST && errno != EINTR) {
            return errno;
        }
    }
    return EEXIST;
}

// Makes the new file look like the one it replaces: owner first (changing it clears set-id bits),
// then the permission bits. An owner the process may not give is left as it is.
int CopyAttributes(int fd, const struct stat& old) {
    struct stat now;
    if (::fstat(fd, &now) != 0) {
        return errno;
    }
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Not permitted to give the file away: keep at least its group when we may.
        const int ignored = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        static_cast<void>(ignored);
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
        return errno;
    }
    return 0;
}

void SyncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd); // best effort: the data itself is already on disk
        ::close(fd);
    }
}

} // namespace

int WriteFileAtomically(const std::string& path, const void* data, std::size_t size) {
    if (path.empty()) {
        return ENOENT;
    }
    std::string target;
    if (const int error = ResolveLinks(path, target)) {
        return error;
    }
    struct stat old;
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) {
        return errno;
    }
    if (exists && S_ISDIR(old.st_mode)) {
        return EISDIR;
    }
    if (exists && !S_ISREG(old.st_mode)) {
        return WriteInPlace(target, data, size);
    }

    int fd = -1;
    std::string temporary;
    if (const int error = CreateTemporary(target, 0666, fd, temporary)) {
        return error;
    }
    int error = exists ? CopyAttributes(fd, old) : 0;
    if (error != 0) {
        FileClose(fd);
    } else {
        error = WriteAndClose(fd, data, size, true);
    }
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    SyncDirectory(DirectoryOf(target));
    return 0;
}

} // namespace lfc::detail
