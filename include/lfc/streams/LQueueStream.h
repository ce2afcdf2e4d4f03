// A first-in first-out byte queue over a ring buffer: a receiver appends at the tail (with Write, or
// straight into the ring through Memory and WriteDataSize) and a parser takes bytes from the head.
//
// The ring starts at 1048575 bytes and grows in steps of 1048575 bytes, keeping the queued bytes in
// order. Position() is always 0 and Size() is the number of queued bytes; reading, discarding or
// saving more bytes than are queued throws std::runtime_error "Attempting to read beyond end of
// buffer" and leaves the queue as it was. Allocation failure throws LException. Not thread-safe: one
// thread uses a queue at a time.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/streams/LStream.h"

#include <cstdint>
#include <memory>

class LMemoryStream;

class LFC_API LQueueStream final : public LStream {
public:
    // The argument is kept and has no effect.
    explicit LQueueStream(std::uint32_t reserved = 0);
    ~LQueueStream() override;

    // Always 0: the head of the queue.
    unsigned long long Position() override { return 0; }
    // Discards position bytes from the head, as Increment.
    void SetPosition(unsigned long long position) override { Increment(position); }
    // The queued bytes.
    unsigned long long Size() override { return m_count; }
    // Grows the ring to size bytes, keeping the queued bytes; a smaller size changes nothing.
    void SetSize(unsigned long long size) override;

    // Takes count bytes from the head, or throws when fewer are queued (nothing is taken).
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    // Appends all count bytes at the tail, growing the ring when needed.
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    // Origins soFromBeginning and soFromCurrent discard offset bytes, soFromEnd discards
    // Size() + offset bytes (so the two's complement of n keeps the last n bytes); throws as Read
    // when that is more than is queued. Returns 0.
    unsigned long long Seek(unsigned long long offset, LSeekOrigin origin) override;
    // Appends count bytes read from the source's position (count 0: the whole source from its
    // start); the count is cut to what the source holds. A memory source (Type() lstMemory) is read
    // in place and its position does not move; any other source is read straight into the ring and
    // advances. Returns the bytes appended.
    unsigned long long CopyFrom(LStream& source, unsigned long long count) override;
    int Type() override { return lstQueue; }

    // Discards count bytes from the head; throws as Read when fewer are queued.
    void Increment(unsigned long long count);
    // Empties the queue; the ring keeps its size.
    void Clear();

    // Receiving straight into the ring: makes room for length bytes (growing the ring when needed)
    // and returns the address of the tail, cutting length to the free bytes that follow the tail
    // without a wrap (possibly fewer than asked: call again after WriteDataSize for the rest). The
    // address is valid until the next call that changes the queue.
    char* Memory(std::uint32_t& length);
    // Appends the count bytes the caller put at the address Memory returned. Throws
    // std::length_error when count exceeds the free bytes that follow the tail (nothing is added).
    void WriteDataSize(std::uint32_t count);

    // The queued bytes at the head that lie in one piece (up to the ring's end): their address, with
    // length set to their count; null and 0 when the queue is empty. They stay queued. The address is
    // valid until the next call that changes the queue.
    const char* Head(unsigned long long& length);

    // Takes a fixed-width field from the head, as wide as the target's current length in bytes; the
    // target receives those bytes with trailing blanks and NULs removed. Throws as Read when fewer
    // bytes are queued (the queue and the target stay as they were).
    LQueueStream& operator>>(AnsiString& field);
    // Moves count bytes from the head to the destination at its position (count 0: every queued
    // byte); throws as Read, before moving anything, when fewer are queued. Bytes are taken from the
    // queue as they are written, so when the destination fails part-way the bytes it accepted are
    // gone and the rest stay queued. The destination may be this queue (the bytes go to the tail).
    void SaveToStream(LStream& destination, unsigned long long count = 0);

    // Bytes in the ring (queued and free).
    unsigned long long Capacity() const;

private:
    void Grow(unsigned long long needed);
    void Regrow(unsigned long long size);
    void CheckQueued(unsigned long long count) const;
    void CopyOut(char* out, unsigned long long count) const;
    void Discard(unsigned long long count);
    unsigned long long TailRoom() const;

    // Invariants: m_count <= ring size; m_head < ring size (0 when the ring is empty). The queued
    // bytes are the m_count bytes from m_head, wrapping at the ring's end.
    unsigned long long m_head = 0;
    unsigned long long m_count = 0;
    // Set in the constructor.
    std::uint32_t m_reserved;
    std::unique_ptr<LMemoryStream> m_buffer;
};
