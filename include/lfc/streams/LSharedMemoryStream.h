// A byte stream over a named block of shared memory of fixed capacity: one process creates the block,
// others open it by name, and all of them see the same bytes, the same size and the same position,
// both of which live in the block's 40-byte header (size at offset 0, position at offset 32, the data
// from offset 40, little-endian).
//
// Blocks are private to the user. A block lives while any process holds it open and is removed with
// the last holder. Creating a block commits no memory: pages are taken as they are written.
//
// The stream takes no lock: processes sharing a block coordinate through other means, and two that
// read or write at once move the same position. Platform failures throw std::runtime_error
// "CreateFileMapping() failed with error <text>", "OpenFileMapping() failed with error <text>" or
// "MapViewOfFile() failed with error <text>". Reads and writes are cut at the capacity, never errors.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/streams/LStream.h"

#include <cstdint>
#include <memory>

namespace lfc::detail {
class SharedMemory;
}

class LFC_API LSharedMemoryStream final : public LStream {
public:
    static constexpr unsigned kHeaderSize = 40;

    // Opens the block of that name (it must exist); logs an information line, source
    // "LSharedMemoryStream", with the name. Not the owner.
    explicit LSharedMemoryStream(const WideString& name);
    // Creates the block with a data capacity of the low 32 bits of size (or opens it when it exists,
    // growing it when it is smaller) and sets size to the capacity and position to 0. The owner.
    LSharedMemoryStream(const WideString& name, unsigned long long size);
    ~LSharedMemoryStream() override;

    // The shared size, never more than this process has mapped.
    unsigned long long Size() override;
    unsigned long long Position() override;
    // Clamped to Size().
    void SetPosition(unsigned long long position) override;
    // Owner only (others: nothing): lets the block go and creates it anew with capacity size; its
    // contents are lost unless another process still holds it, and the position is 0.
    void SetSize(unsigned long long size) override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    // Never grows the block.
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    int Type() override { return lstSharedMemory; }

    // The data (offset 40 of the block).
    char* Memory();
    const WideString& Name() const { return m_name; }
    bool Owner() const { return m_owner; }
    // Advances the position by count, clamped to the size.
    void Increment(unsigned long long count);

    // Fixed-width text fields of 2 * text.length() bytes at the position: UTF-16LE code units (cut or
    // padded with NULs to the width). The reader takes the width from the target's current length
    // and stores the text with trailing blanks and NULs removed. Both throw std::runtime_error
    // "Attempting to read beyond end of buffer" when fewer bytes than the width remain, moving nothing.
    LSharedMemoryStream& operator<<(const WideString& text);
    LSharedMemoryStream& operator>>(WideString& text);

private:
    struct Span {
        unsigned long long size;
        unsigned long long position; // <= size
    };
    Span Current();
    void Create(unsigned long long size);
    std::uint32_t* SizeField();
    std::uint32_t* PositionField();
    unsigned long long Capacity() const;

    WideString m_name;
    std::unique_ptr<lfc::detail::SharedMemory> m_memory;
    bool m_owner = false;
};
