// Walking, copying and removing directory trees without following symbolic links below the directory
// the caller names: a link is listed, copied and removed as a link, never entered. Paths are native
// (UTF-8) byte strings. Nothing here logs or throws (except std::bad_alloc); failures are errno values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lfc::detail {

enum class EntryKind {
    kFile,      // a regular file
    kDirectory, // a directory (never a link to one)
    kLink,      // a symbolic link, whatever it points to
    kOther,     // a device, pipe or socket
};

struct TreeEntry {
    std::string path; // the root as given, "/" when it does not end with one, then the relative name
    EntryKind kind;
};

// Lists what lies below root (itself followed when it is a link), names sorted byte-wise in each
// directory: first the directory's non-directory entries, then for each subdirectory its own listing
// (only when recursive) followed by the subdirectory itself, so every directory comes after what it
// holds. Subdirectories that cannot be opened are listed but not entered. 0, or the errno of opening
// root.
int ListTree(const std::string& root, bool recursive, std::vector<TreeEntry>& entries);

// The kind of an entry, its last component not followed; false when nothing is there.
bool GetEntryKind(const std::string& path, EntryKind& kind);
// Removes a file, link or other non-directory entry (a link itself, never its target).
int RemoveEntry(const std::string& path);
// Removes one empty directory (a link to a directory gives ENOTDIR).
int RemoveDirectory(const std::string& path);
// Creates one directory; an existing directory is fine, anything else there (a link included) gives
// ENOTDIR.
int MakeOwnDirectory(const std::string& path);
// Copies a regular file (mode bits kept) or a symbolic link (as a link with the same text) to `to`,
// replacing a file or link there; a regular file arrives whole or not at all, and a link found at `to`
// is replaced, never written through. Other kinds are left alone (0).
int CopyEntry(const std::string& from, const std::string& to);

// Bytes the caller may still write on the file system that holds path.
int FreeSpace(const std::string& path, std::uint64_t& bytes);
// The size of the file path names (links followed); 0 for anything that is not a regular file.
int FileSizeOf(const std::string& path, std::uint64_t& size);
// Creates a new empty file named prefix + six random characters in the user's temporary directory
// ($TMPDIR, else /tmp), mode 0600.
int CreateTemporaryFile(const std::string& prefix, std::string& path);
// Renames from to `to` only when nothing exists at `to` (EEXIST otherwise).
int RenameNoReplace(const std::string& from, const std::string& to);

} // namespace lfc::detail
