// A byte stream over a file. Reads and writes go to the operating system in pieces of at most
// 65536 bytes. Every failure of the system (a missing file, a directory, no permission, a full disk)
// throws LException carrying the system's error text; only Open reports failure by returning false.
// Not thread-safe; the file is owned and closed by Close or the destructor.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/streams/LStream.h"

#include <cstdint>

// Open modes: a bit set. The access value is the low two bits; share flags are accepted and have
// no effect here (files are never locked against other openers).
enum LFileMode : int {
    fmRead = 0x0000,           // read only
    fmWrite = 0x0001,          // write only
    fmReadWrite = 0x0002,      // read and write; the file must exist unless fmCreate is given
    fmShareExclusive = 0x0010, // no effect
    fmShareDenyWrite = 0x0020, // no effect
    fmShareDenyRead = 0x0030,  // no effect
    fmShareDenyNone = 0x0040,  // no effect: fmShareDenyNone alone (0x40) opens for reading
    fmNoInherit = 0x0080,      // no effect: files are never inherited by child processes
    fmCreate = 0x1000,         // create when missing, else truncate to 0 bytes
    fmNoTruncate = 0x2000,     // with fmCreate: keep an existing file's bytes
};
// The modes the library uses: reading (0x40), updating (2), creating or truncating for writing
// (0x1001). An access value of 3 is invalid.
constexpr int kFileModeReadShared = fmRead | fmShareDenyNone;
constexpr int kFileModeReadWrite = fmReadWrite;
constexpr int kFileModeCreate = fmCreate | fmWrite;

class LFC_API LFileStream final : public LStream {
public:
    // An unopened stream: every transfer throws until Open succeeds.
    LFileStream();
    // Opens at once; throws LException when the file cannot be opened.
    LFileStream(const WideString& path, int mode);
    ~LFileStream() override; // closes; errors are ignored

    // Closes any open file first. True when the file is open; no exception. Paths are converted
    // through the ANSI code page; a directory is refused.
    bool Open(const WideString& path, int mode);
    // Nothing when no file is open.
    void Close();
    // The operating system's handle, -1 when no file is open.
    std::int64_t Handle() const { return m_fd; }

    unsigned long long Position() override;
    void SetPosition(unsigned long long position) override;
    unsigned long long Size() override;
    // Sets the file's length; the position stays where it was.
    void SetSize(unsigned long long size) override;
    // Fewer bytes than asked only at the end of the file.
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    // Origins as LStream::Seek, without clamping to the size (a file may be written past its end);
    // a position before the start throws. Any other origin changes nothing.
    unsigned long long Seek(unsigned long long offset, LSeekOrigin origin) override;
    int Type() override { return lstFile; }

private:
    int m_fd = -1; // owned
};
