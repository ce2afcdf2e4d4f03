/*
 * Lets stream writes fill a caller-given block of fixed size in place. Write and CopyFrom both cut
 * their count to the room left after the current position, so nothing lands past the block's end,
 * and Clear zeroes the whole block and rewinds to its start.
 */
#include "lfc/streams/LQuoteStream.h"

#include <algorithm>
#include <cstring>

LQuoteStream::LQuoteStream(char* memory, unsigned long long size, bool)
    : m_quotedSize(memory == nullptr ? 0 : size), m_quoted(memory) {}

std::uint32_t LQuoteStream::Write(const void* buffer, std::uint32_t count) {
    const unsigned long long position = Position();
    if (position >= m_quotedSize || count == 0) {
        return 0;
    }
    // Example: size 100, position 90, count 20 gives n = 10, and the return value tells the caller
    // only 10 bytes were taken.
    const auto n = static_cast<std::uint32_t>(std::min<unsigned long long>(count, m_quotedSize - position));
    std::memmove(m_quoted + position, buffer, n);
    SetPosition(position + n);
    return n;
}

unsigned long long LQuoteStream::CopyFrom(LStream& source, unsigned long long count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const unsigned long long position = Position();
    // A position at or past the end leaves no room, so count becomes 0.
    count = std::min(count, m_quotedSize > position ? m_quotedSize - position : 0);
    if (count == 0) {
        return 0; // LStream::CopyFrom would take 0 as "the whole source"
    }
    return LStream::CopyFrom(source, count);
}

void LQuoteStream::Clear() {
    if (m_quotedSize > 0) {
        std::memset(m_quoted, 0, static_cast<std::size_t>(m_quotedSize));
    }
    SetPosition(0);
}
