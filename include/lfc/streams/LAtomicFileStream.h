// A file written whole or not at all. The bytes go to a new file beside the target, which replaces the
// target only on Commit: readers of the target see its old content or all of the new, never a part,
// and a stream dropped before Commit (or a process that dies) leaves the target as it was.
//
// The target's symbolic links are followed to the file that holds the data, and the links stay. Until
// Commit only the owner may read the new file; Commit gives it the permission bits and owner of the
// file it replaces (the owner as far as the process may set it), or mode 0666 less the umask when
// there was none. A target that exists but is neither a regular file nor a directory (a device, a
// pipe) cannot be replaced: it is written in place, and Commit only closes it.
//
// Errors: the constructor, every transfer and Commit throw LException carrying the system's text (a
// directory as target: "Is a directory"; a target in a missing directory: "No such file or
// directory"). Commit finishes the stream whatever its outcome; transfers afterwards throw. Not
// thread-safe; paths are converted like LFileStream's.
#pragma once

#include "lfc/core/AnsiString.h"
#include "lfc/core/LExport.h"
#include "lfc/streams/LStream.h"

#include <cstdint>
#include <memory>

namespace lfc::detail {
class FileReplacement;
}

class LFC_API LAtomicFileStream final : public LStream {
public:
    // Opens the new file, empty, for reading and writing (writing only when the target is written in
    // place).
    explicit LAtomicFileStream(const WideString& fileName);
    // Removes the new file unless it was committed; errors are ignored.
    ~LAtomicFileStream() override;

    // Flushes the bytes to disk and renames the new file over the target. After a failure the new
    // file is gone and the target untouched.
    void Commit();
    // The same with another file in place of the target named at construction, for a name that is
    // known only once the bytes are written: its links are followed and its attributes carried over.
    // It must be on the same file system as the construction target, and not written in place.
    void Commit(const WideString& fileName);

    unsigned long long Position() override;
    void SetPosition(unsigned long long position) override;
    unsigned long long Size() override;
    // Sets the file's length; the position stays where it was.
    void SetSize(unsigned long long size) override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    // As LFileStream::Seek: no clamping to the size; a position before the start throws.
    unsigned long long Seek(unsigned long long offset, LSeekOrigin origin) override;
    int Type() override { return lstFile; }

private:
    int Descriptor() const;

    std::unique_ptr<lfc::detail::FileReplacement> m_file; // set in the constructor
};
