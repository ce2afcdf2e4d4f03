#include "lfc/streams/LQuoteStream.h"

#include <algorithm>
#include <cstring>

LQuoteStream::LQuoteStream(char* memory, std::uint64_t size, bool)
    : m_quotedSize(memory == nullptr ? 0 : size), m_quoted(memory) {}

std::uint32_t LQuoteStream::Write(const void* buffer, std::uint32_t count) {
    const std::uint64_t position = Position();
    if (position >= m_quotedSize || count == 0) {
        return 0;
    }
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, m_quotedSize - position));
    std::memmove(m_quoted + position, buffer, n);
    SetPosition(position + n);
    return n;
}

std::uint64_t LQuoteStream::CopyFrom(LStream& source, std::uint64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const std::uint64_t position = Position();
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
