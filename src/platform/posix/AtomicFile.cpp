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

// The process's file mode creation mask. The kernel reports it without changing it; where it does
// not, it is set and restored, which another thread creating a file meanwhile could notice.
mode_t CurrentUmask() {
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        std::fclose(status);
        if (found) {
            return static_cast<mode_t>(mask);
        }
    }
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return mask;
}

// Creates a new file (read and write, mode 0600) beside target under a name nobody uses; fd and name
// describe it on success.
int CreateTemporary(const std::string& target, int& fd, std::string& name) {
    static std::atomic<unsigned> counter{0};
    // The file name stays within the usual 255-byte limit whatever the target's length.
    const std::string prefix = DirectoryOf(target) + "/." + BaseNameOf(target).substr(0, kMaxBaseName) + ".";
    for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, "%ld.%u.%lx.tmp", static_cast<long>(::getpid()), counter++,
                      static_cast<unsigned long>(std::clock()));
        name = prefix + suffix;
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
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

int FileReplacement::Begin(const std::string& path) {
    Abandon();
    if (path.empty()) {
        return ENOENT;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return EISDIR;
        }
        if (!S_ISREG(st.st_mode)) {
            FileOpenOptions options;
            options.access = FileAccess::Write;
            options.truncate = true;
            if (const int error = FileOpen(path, options, m_fd)) {
                return error;
            }
            m_path = path;
            return 0;
        }
    } else if (errno != ENOENT) {
        return errno;
    }
    std::string target;
    if (const int error = ResolveLinks(path, target)) {
        return error;
    }
    if (const int error = CreateTemporary(target, m_fd, m_temporary)) {
        return error;
    }
    m_path = path;
    return 0;
}

int FileReplacement::Commit(const std::string& path) {
    if (m_fd < 0) {
        return EBADF;
    }
    if (m_temporary.empty()) {
        const bool same = path == m_path;
        const int fd = m_fd;
        m_fd = -1;
        m_path.clear();
        const int error = FileClose(fd);
        return same ? error : EINVAL;
    }
    int error = 0;
    std::string target;
    struct stat old;
    if (path.empty()) {
        error = ENOENT;
    } else if (::stat(path.c_str(), &old) == 0) {
        error = S_ISDIR(old.st_mode) ? EISDIR : !S_ISREG(old.st_mode) ? EEXIST : CopyAttributes(m_fd, old);
    } else if (errno != ENOENT) {
        error = errno;
    } else if (::fchmod(m_fd, 0666 & ~CurrentUmask()) != 0) {
        error = errno;
    }
    if (error == 0) {
        error = ResolveLinks(path, target);
    }
    if (error == 0 && ::fsync(m_fd) != 0) {
        error = errno;
    }
    if (error == 0) {
        const int fd = m_fd;
        m_fd = -1;
        error = FileClose(fd);
    }
    if (error == 0 && ::rename(m_temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        Abandon();
        return error;
    }
    m_temporary.clear();
    m_path.clear();
    SyncDirectory(DirectoryOf(target));
    return 0;
}

void FileReplacement::Abandon() {
    if (m_fd >= 0) {
        FileClose(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
    m_path.clear();
}

int WriteFileAtomically(const std::string& path, const void* data, std::size_t size) {
    FileReplacement file;
    if (const int error = file.Begin(path)) {
        return error;
    }
    if (const int error = FileWrite(file.Descriptor(), data, size)) {
        return error; // the destructor removes the new file
    }
    return file.Commit();
}

} // namespace lfc::detail
