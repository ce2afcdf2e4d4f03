// Replacing a file's content at once, so that a crash, a full disk or a failed write leaves either the
// old or the new content under the name, never a mix or a truncated file.
#pragma once

#include <cstddef>
#include <string>

namespace lfc::detail {

// A file being written to replace another at once. Begin opens a new file in the directory of the
// file that finally holds the data (a symbolic link is followed to the file it names, which may not
// exist yet, and the link stays); only the owner may use it until Commit. Commit gives it the
// permission bits and owner of the file it replaces (the owner as far as the process may set it), or
// mode 0666 less the umask, flushes it to disk and renames it over that file. A target that exists but
// is neither a regular file nor a directory (a device, a pipe) cannot be replaced: Begin opens it for
// writing in place, and Commit only closes it.
//
// Every function returns 0 or the errno of the step that failed. Paths are native byte strings. One
// thread uses an object at a time; concurrent replacements of one target each replace it whole, the
// last rename winning.
class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement() { Abandon(); }
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Abandons what was begun, then starts replacing path. On failure nothing is left behind.
    int Begin(const std::string& path);
    // The descriptor to write to (also readable, unless the target is written in place); -1 before
    // Begin and once finished.
    int Descriptor() const { return m_fd; }

    // Puts the new file in place of the path given to Begin. Finishes the replacement whatever the
    // outcome: after a failure the new file is removed and the target is as it was.
    int Commit() { return Commit(m_path); }
    // The same for another path (its own links followed, its own file's attributes carried over),
    // which must lie on the file system of Begin's target: EXDEV otherwise. A path that leads to a
    // directory gives EISDIR, to any other file that is not regular EEXIST; after an in-place Begin,
    // any path but Begin's gives EINVAL. EBADF when nothing was begun.
    int Commit(const std::string& path);
    // Closes the descriptor and removes the new file unless committed; nothing when finished.
    void Abandon();

private:
    // Set by Begin, cleared when finished.
    std::string m_path;      // as given to Begin
    std::string m_temporary; // the new file; empty when the target is written in place
    int m_fd = -1;           // owned
};

// Writes the bytes through a FileReplacement of path, with its rules. Returns 0, or the errno of the
// step that failed; the temporary file is removed then and the target is untouched.
int WriteFileAtomically(const std::string& path, const void* data, std::size_t size);

} // namespace lfc::detail
