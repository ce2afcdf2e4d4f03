/*
 * Wraps POSIX descriptor calls for opening, reading, writing, seeking, sizing and truncating
 * files. Each call returns 0 or an errno value and retries calls interrupted by a signal, except
 * close. Opening refuses directories. Writes loop until every byte is written, while reads return
 * whatever a single read gives.
 */
#include "platform/File.h"

#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lfc::detail {

namespace {

// The largest offset off_t can hold. Any larger length would turn negative when cast, so it is
// refused as EFBIG.
constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

} // namespace

// fd is set to -1 first, so callers see -1 on every failure. New files get 0666 less the umask.
int FileOpen(const std::string& path, const FileOpenOptions& options, int& fd) {
    fd = -1;
    int flags = O_CLOEXEC;
    switch (options.access) {
    case FileAccess::Read:
        flags |= O_RDONLY;
        break;
    case FileAccess::Write:
        flags |= O_WRONLY;
        break;
    case FileAccess::ReadWrite:
        flags |= O_RDWR;
        break;
    }
    if (options.create) {
        flags |= O_CREAT;
    }
    // O_TRUNC is not applied with read-only access, because POSIX leaves that combination
    // unspecified.
    if (options.truncate && options.access != FileAccess::Read) {
        flags |= O_TRUNC;
    }
    int opened;
    do {
        opened = ::open(path.c_str(), flags, 0666);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        return errno;
    }
    struct stat st {};
    // Opening a directory read-only succeeds, so it is caught here and closed with EISDIR.
    if (::fstat(opened, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(opened);
        return error;
    }
    fd = opened;
    return 0;
}

int FileClose(int fd) {
    // A close interrupted by a signal has still released the descriptor on Linux: never retry.
    if (::close(fd) != 0 && errno != EINTR) {
        return errno;
    }
    return 0;
}

// A single read: got may be less than length, and 0 means end of file.
int FileRead(int fd, void* buffer, std::size_t length, std::size_t& got) {
    got = 0;
    ssize_t n;
    do {
        n = ::read(fd, buffer, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return errno;
    }
    got = static_cast<std::size_t>(n);
    return 0;
}

int FileWrite(int fd, const void* buffer, std::size_t length) {
    const char* p = static_cast<const char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // A write that accepts nothing would make this loop spin forever, so it is reported as
        // EIO.
        if (n == 0) {
            return EIO;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return 0;
}

// whence 0, 1 and 2 mean from the start, from the current position and from the end. For example,
// whence 2 with offset -10 on a 100-byte file gives position 90.
int FileSeek(int fd, std::int64_t offset, int whence, std::uint64_t& position) {
    static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (whence < 0 || whence > 2) {
        return EINVAL;
    }
    const off_t result = ::lseek(fd, static_cast<off_t>(offset), kWhence[whence]);
    if (result < 0) {
        return errno;
    }
    position = static_cast<std::uint64_t>(result);
    return 0;
}

int FileLength(int fd, std::uint64_t& length) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return errno;
    }
    length = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

int FileTruncate(int fd, std::uint64_t length) {
    if (length > kMaxOffset) {
        return EFBIG;
    }
    int rc;
    do {
        rc = ::ftruncate(fd, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

// An empty path is false. stat follows links, so a dangling link counts as missing.
bool PathExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

} // namespace lfc::detail
