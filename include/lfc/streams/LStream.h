// The byte-stream interface that memory, files, queues, shared memory and sockets share. Positions
// and sizes are unsigned 64-bit; one Read or Write moves at most 2^32 - 1 bytes. Streams take no
// locks: one thread uses a stream at a time unless an implementation says otherwise.
#pragma once

#include "lfc/core/LExport.h"

#include <cstdint>

// Origins for Seek. The offset is unsigned and added modulo 2^64, so a caller moves backwards by
// passing the two's complement of the distance.
enum LSeekOrigin : int {
    soFromBeginning = 0,
    soFromCurrent = 1,
    soFromEnd = 2,
};

// Values of LStream::Type(), one per kind of stream.
enum LStreamType : int {
    lstFile = 0,         // LFileStream
    lstMemory = 1,       // LMemoryStream and streams derived from it (CopyFrom reads them directly)
    lstFragment = 2,     // LFragmentStream
    lstSharedMemory = 3, // LSharedMemoryStream
    lstQueue = 4,        // LQueueStream
    lstPipeline = 5,     // LPipelineStream
};

class LFC_API LStream {
public:
    virtual ~LStream() = default;
    LStream(const LStream&) = delete;
    LStream& operator=(const LStream&) = delete;

    virtual unsigned long long Position() = 0;
    virtual void SetPosition(unsigned long long position) = 0;
    virtual unsigned long long Size() = 0;
    virtual void SetSize(unsigned long long size) = 0;

    // Copies count bytes from the source's position to this stream's position, growing this stream
    // first when needed; count 0 copies the whole source from its start. The count is cut to what
    // the source holds. A memory source (Type() lstMemory) is read in place and its position does not
    // move; any other source is read through a buffer of at most 30720000 bytes and advances.
    // Returns the bytes written.
    virtual unsigned long long CopyFrom(LStream& source, unsigned long long count);

    // Both return the bytes moved; a read at the end returns fewer than asked (0 at the end).
    virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
    virtual std::uint32_t Write(const void* buffer, std::uint32_t count) = 0;

    // Origin soFromBeginning sets the offset, soFromCurrent adds it to the position, soFromEnd adds
    // it to the size, each through SetPosition; any other origin changes nothing. Returns Position().
    virtual unsigned long long Seek(unsigned long long offset, LSeekOrigin origin);

    virtual int Type() = 0; // an LStreamType value

    // Read, throwing std::runtime_error "Read out the flow of data errors!" when fewer than count
    // bytes came.
    void ReadBuffer(void* buffer, std::uint32_t count);
    // Write, throwing std::runtime_error "To write flow data error!" when not all count bytes went.
    void WriteBuffer(const void* buffer, std::uint32_t count);

protected:
    LStream() = default;
};
