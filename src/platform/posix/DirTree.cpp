/*
 * Lists directory trees and copies, removes and inspects single entries. Every call returns 0 or
 * an errno value. Listing works on open directory descriptors. Each directory's files and links
 * come in name order, followed by its subdirectories, and each subdirectory is reported after its
 * own contents. Removing in that order therefore empties every directory before it is removed.
 * Kinds come from lstat, so links are reported as links and never followed. Regular files are
 * copied through a FileReplacement, which is committed only when every byte has been written.
 */
#include "platform/DirTree.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace lfc::detail {

namespace {

// Deeper trees are listed to this depth only: each level holds one descriptor open.
constexpr int kMaxDepth = 128;

// Sockets, FIFOs and devices all become kOther.
EntryKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return EntryKind::kFile;
    }
    if (S_ISDIR(mode)) {
        return EntryKind::kDirectory;
    }
    if (S_ISLNK(mode)) {
        return EntryKind::kLink;
    }
    return EntryKind::kOther;
}

// Avoids a doubled slash: "/tmp/" and "a" give "/tmp/a", while "/tmp" and "a" also give "/tmp/a".
// An empty dir gives "/a".
std::string Join(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') {
        return dir + name;
    }
    return dir + "/" + name;
}

// Lists the directory open at fd (the descriptor is taken over and closed).
void ListOpen(int fd, const std::string& path, bool recursive, int depth, std::vector<TreeEntry>& out) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    struct Found {
        std::string name;
        EntryKind kind;
    };
    std::vector<Found> found;
    // Names are gathered first so that they can be sorted. An entry removed between readdir and
    // fstatat is skipped.
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW makes a link to a directory kLink, so it is listed like a file and
        // never descended into.
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue; // gone meanwhile
        }
        found.push_back({name, KindOf(st.st_mode)});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
    for (const Found& f : found) {
        if (f.kind != EntryKind::kDirectory) {
            out.push_back({Join(path, f.name), f.kind});
        }
    }
    for (const Found& f : found) {
        if (f.kind != EntryKind::kDirectory) {
            continue;
        }
        const std::string sub = Join(path, f.name);
        // The root is depth 0. A directory at kMaxDepth is still reported, but its contents are
        // not.
        if (recursive && depth < kMaxDepth) {
            const int subFd =
                ::openat(::dirfd(dir), f.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (subFd >= 0) {
                ListOpen(subFd, sub, recursive, depth + 1, out);
            }
        }
        // Pushed after the recursive call, so a directory always follows everything listed beneath
        // it.
        out.push_back({sub, EntryKind::kDirectory});
    }
    ::closedir(dir);
}

} // namespace

// Only a root that cannot be opened is an error; unreadable subdirectories are skipped without
// notice. Results are appended to entries and do not include the root. The root itself may be
// reached through a link.
int ListTree(const std::string& root, bool recursive, std::vector<TreeEntry>& entries) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    ListOpen(fd, root, recursive, 0, entries);
    return 0;
}

bool GetEntryKind(const std::string& path, EntryKind& kind) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return false;
    }
    kind = KindOf(st.st_mode);
    return true;
}

int RemoveEntry(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int RemoveDirectory(const std::string& path) {
    return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

// Mode 0777 is reduced by the umask. An existing directory counts as success. An existing
// non-directory, including a link to a directory, gives ENOTDIR.
int MakeOwnDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) {
        return 0;
    }
    const int err = errno;
    EntryKind kind{};
    if (err == EEXIST) {
        return GetEntryKind(path, kind) && kind == EntryKind::kDirectory ? 0 : ENOTDIR;
    }
    return err;
}

namespace {

// Copies the link's text, not its target. Filling the whole 4096-byte buffer may mean the text was
// cut off, hence ENAMETOOLONG. An existing non-directory at the target is unlinked first because
// symlink will not overwrite it.
int CopyLink(const std::string& from, const std::string& to) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(from.c_str(), &target[0], target.size());
    if (n < 0) {
        return errno;
    }
    if (static_cast<std::size_t>(n) >= target.size()) {
        return ENAMETOOLONG;
    }
    target.resize(static_cast<std::size_t>(n));
    EntryKind kind{};
    if (GetEntryKind(to, kind)) {
        if (kind == EntryKind::kDirectory) {
            return EISDIR;
        }
        if (::unlink(to.c_str()) != 0) {
            return errno;
        }
    }
    return ::symlink(target.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int CopyFile(const std::string& from, const std::string& to) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which is then refused as not regular.
    // O_NOFOLLOW refuses a link.
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        return errno;
    }
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(in);
        return err;
    }
    EntryKind kind{};
    // A link at the target is replaced, not written through.
    if (GetEntryKind(to, kind) && kind == EntryKind::kLink && ::unlink(to.c_str()) != 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    // The data goes to out's descriptor. Commit runs only after a clean end of input; any read or
    // write error abandons the replacement instead.
    FileReplacement out;
    int err = out.Begin(to);
    char buffer[65536];
    while (err == 0) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0) {
            // EAGAIN is possible because the source was opened with O_NONBLOCK.
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            err = errno;
            break;
        }
        if (got == 0) {
            break;
        }
        // write may take only part of a chunk, so the loop continues until the chunk is fully
        // written. EINTR resets err to 0 and tries again.
        for (ssize_t done = 0; done < got && err == 0;) {
            const ssize_t put =
                ::write(out.Descriptor(), buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                err = errno == EINTR ? 0 : errno;
            } else {
                done += put;
            }
        }
    }
    ::close(in);
    if (err != 0) {
        out.Abandon();
        return err;
    }
    err = out.Commit();
    if (err != 0) {
        return err;
    }
    // The source's permission bits, including setuid, setgid and sticky, are applied after the
    // commit by reopening the name. A failure here is ignored, and the copy still succeeds.
    const int fd = ::open(to.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fchmod(fd, st.st_mode & 07777);
        ::close(fd);
    }
    return 0;
}

} // namespace

// A directory gives EISDIR, so the caller has to create it separately. Sockets, FIFOs and devices
// are skipped and report 0.
int CopyEntry(const std::string& from, const std::string& to) {
    EntryKind kind{};
    if (!GetEntryKind(from, kind)) {
        return errno;
    }
    switch (kind) {
    case EntryKind::kLink:
        return CopyLink(from, to);
    case EntryKind::kFile:
        return CopyFile(from, to);
    case EntryKind::kDirectory:
        return EISDIR;
    case EntryKind::kOther:
        break;
    }
    return 0;
}

int FreeSpace(const std::string& path, std::uint64_t& bytes) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) {
        return errno;
    }
    // Counts the blocks an unprivileged user may still use. For example, 1000 free blocks of 4096
    // bytes gives 4096000 bytes.
    bytes = static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
    return 0;
}

int FileSizeOf(const std::string& path, std::uint64_t& size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return errno;
    }
    // stat follows links. Anything other than a regular file reports a size of 0.
    size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    return 0;
}

// An unset or empty TMPDIR falls back to /tmp. The file is created and closed but left in place,
// and the caller owns its removal.
int CreateTemporaryFile(const std::string& prefix, std::string& path) {
    const char* env = std::getenv("TMPDIR");
    std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    std::string pattern = Join(dir, prefix + "XXXXXX");
    const int fd = ::mkostemp(&pattern[0], O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    path = pattern;
    return 0;
}

// The renameat2 flag 1 refuses to overwrite an existing name. Any error other than EINVAL or
// ENOSYS is returned as it is; those two mean the call or flag is not supported, so the
// link-then-unlink path runs instead.
int RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1 /* RENAME_NOREPLACE */) ==
        0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
#endif
    // File systems without renameat2: a hard link fails when the name exists.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    ::unlink(from.c_str());
    return 0;
}

} // namespace lfc::detail
