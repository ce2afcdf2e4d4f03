// Replacing a file's content at once, so that a crash, a full disk or a failed write leaves either the
// old or the new content under the name, never a mix or a truncated file.
#pragma once

#include <cstddef>
#include <string>

namespace lfc::detail {

// Writes the bytes to a new file in the target's directory, flushes it to disk and renames it over the
// target. A symbolic link is followed to the file it names (which may not exist yet), and the link
// stays. An existing file's permission bits and owner are carried over (the owner as far as the
// process may set it); a new file gets mode 0666 less the umask. A target that exists but is neither a
// regular file nor a directory (a device, a pipe) cannot be replaced and is written in place.
//
// Returns 0, or the errno of the step that failed; the temporary file is removed then and the target
// is untouched. Paths are native byte strings. Thread-safe; concurrent writers of one target each
// replace it whole, the last rename winning.
int WriteFileAtomically(const std::string& path, const void* data, std::size_t size);

} // namespace lfc::detail
