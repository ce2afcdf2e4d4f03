// Files through the operating system's descriptors. Every function returns 0 on success or the
// system's error number (never throws); turning that number into text is SysErrorMessage's job.
// Interrupted calls are retried.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lfc::detail {

enum class FileAccess { Read, Write, ReadWrite };

struct FileOpenOptions {
    FileAccess access = FileAccess::Read;
    bool create = false;   // create when missing
    bool truncate = false; // cut an existing file to 0 bytes
};

// Opens a regular file (a directory gives EISDIR); the descriptor is not inherited by children.
int FileOpen(const std::string& path, const FileOpenOptions& options, int& fd);
int FileClose(int fd);
// One read of at most length bytes; got is 0 at the end of the file.
int FileRead(int fd, void* buffer, std::size_t length, std::size_t& got);
// Writes all length bytes (several calls when the system takes fewer).
int FileWrite(int fd, const void* buffer, std::size_t length);
// whence: 0 start, 1 current position, 2 end. A resulting position below 0 gives EINVAL.
int FileSeek(int fd, std::int64_t offset, int whence, std::uint64_t& position);
int FileLength(int fd, std::uint64_t& length);
int FileTruncate(int fd, std::uint64_t length);
// Whether anything (file, directory, ...) exists at the path.
bool PathExists(const std::string& path);

} // namespace lfc::detail
