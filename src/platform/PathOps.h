// Small file-system calls used by the path utilities and the log writer. Paths are native (UTF-8)
// byte strings. None of these log or throw (except std::bad_alloc); failures are errno values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lfc::detail {

enum class PathKind {
    kMissing, // nothing there, or it cannot be examined
    kFile,    // anything that is not a directory
    kDirectory,
};

// Follows symbolic links.
PathKind GetPathKind(const std::string& path);
// True when the pattern (with * and ? in its last component) matches at least one entry.
bool PatternMatches(const std::string& pattern);

// Creates one directory (mode 0777 less the umask). 0 when created or already a directory, else errno.
int MakeDirectory(const std::string& path);
// Creates the directory and every missing parent, without recursion. 0 on success, else the errno of
// the first creation that failed; failedPath then names that directory.
int MakeDirectories(const std::string& path, std::string* failedPath = nullptr);

// A file opened for appending, created (mode 0640 less the umask) when missing; closed by the
// destructor. Every write goes to the end of the file, also when other processes append to it.
class AppendFile {
public:
    explicit AppendFile(const std::string& path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // 0 when the file is open, else the errno of the failed open.
    int OpenError() const { return m_openError; }
    // Writes all bytes, in one write unless the system takes fewer. Returns 0 or errno; written holds
    // the number of bytes that reached the file either way.
    int Write(const char* data, std::size_t size, std::size_t& written);
    // The file's size now. Returns 0 or errno.
    int Length(std::uint64_t& length) const;

private:
    int m_fd = -1;
    int m_openError = 0;
};

} // namespace lfc::detail
