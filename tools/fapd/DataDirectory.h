// Confinement of client-supplied paths to fapd's data directory. A client path is split into
// components (SplitClientPath) and every file operation walks them one directory at a time from a
// descriptor of the data directory, never following a symbolic link, so that no name a client sends
// can reach a file outside the directory, whatever links or renames happen meanwhile.
//
// Threads: a DataDirectory is immutable after construction and may be used from any number of
// threads at once. Errors are errno values (0 for none); nothing here throws except the constructor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lfc::fapd {

// Names that fapd keeps for its own temporary files; clients can neither address nor see them.
constexpr const char* kReservedPrefix = ".fapd-";
// The ending of the temporary file an upload is written to before it takes its name.
constexpr const char* kUploadSuffix = ".part";

// An owned file descriptor; -1 means none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    // Gives up ownership.
    int Release();
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// Splits a path relative to the data directory into its components. "/" and "\" both separate; empty
// and "." components are dropped, so "" names the data directory itself. Refused, with the reason in
// error: an absolute path ("/x", "\x", a drive such as "C:"), a ".." component, a NUL character, a
// component of more than 255 bytes or starting with kReservedPrefix, more than 4095 bytes in all.
bool SplitClientPath(const std::string& utf8, std::vector<std::string>& parts, std::string& error);

// The data directory, opened once; every lookup below is relative to it.
class DataDirectory {
public:
    // Opens the directory (a symbolic link given by the operator is followed here, once). Throws
    // std::runtime_error when it is not a directory that can be opened.
    explicit DataDirectory(const std::string& path);
    DataDirectory(const DataDirectory&) = delete;
    DataDirectory& operator=(const DataDirectory&) = delete;

    const std::string& Path() const { return m_path; }

    // The directory named by the first count components (count 0: the data directory). With create,
    // missing directories are made (mode 0777 less the umask). A component that is a symbolic link
    // fails with ELOOP, one that is not a directory with ENOTDIR.
    UniqueFd OpenDirectory(const std::vector<std::string>& parts, std::size_t count, bool create,
                           int& error) const;
    UniqueFd OpenDirectory(const std::vector<std::string>& parts, bool create, int& error) const {
        return OpenDirectory(parts, parts.size(), create, error);
    }
    // The directory holding the last component (parts must not be empty).
    UniqueFd OpenParent(const std::vector<std::string>& parts, bool create, int& error) const {
        return OpenDirectory(parts, parts.empty() ? 0 : parts.size() - 1, create, error);
    }
    // A regular file, read-only. A symbolic link fails with ELOOP, anything else that is not a
    // regular file with EISDIR (directory) or EINVAL; size returns the file's length.
    UniqueFd OpenFile(const std::vector<std::string>& parts, std::uint64_t& size, int& error) const;

    // What RemoveStaleUploads did.
    struct Sweep {
        std::uint64_t files = 0;    // temporary files removed
        std::uint64_t bytes = 0;    // their size
        std::uint64_t failures = 0; // temporary files or directories that could not be handled
        std::uint64_t tooDeep = 0;  // directories below kMaxSweepDepth, left unvisited
        int firstError = 0;         // errno of the first failure
    };
    static constexpr int kMaxSweepDepth = 256;
    // Removes the temporary files of uploads that never finished (a regular file named
    // kReservedPrefix...kUploadSuffix) in the whole tree, without following links. Only safe while no
    // upload is in progress, that is before serving.
    Sweep RemoveStaleUploads() const;

private:
    std::string m_path;
    UniqueFd m_fd;
};

// Opens name inside the directory dirFd as a regular file for reading, without following a link;
// errors as DataDirectory::OpenFile.
UniqueFd OpenRegularFileAt(int dirFd, const std::string& name, std::uint64_t& size, int& error);

// A readable text for an errno value of the calls above.
std::string ErrorText(int error);

} // namespace lfc::fapd
