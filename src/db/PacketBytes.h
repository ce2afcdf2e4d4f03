// Little-endian int32 fields and length-prefixed byte runs of the database packets, read from a
// memory stream's bytes without ever reading outside them.
#pragma once
#include "lfc/core/AnsiString.h"
#include "lfc/streams/LMemoryStream.h"
#include <algorithm>
#include <cstdint>

namespace lfc::detail {

// Reads at the stream's position, moving it. A field that cannot be read whole counts as 0 and moves
// the position to the end; a length running past the end is cut to the bytes left.
class PacketReader {
public:
    explicit PacketReader(LMemoryStream& stream) : m_stream(stream) {}

    unsigned long long Left() {
        unsigned long long size = m_stream.Size(), pos = m_stream.Position();
        return pos < size ? size - pos : 0;
    }
    const char* Here() { return m_stream.Memory() + m_stream.Position(); }

    std::int32_t Int32() {
        if (Left() < 4) {
            m_stream.SetPosition(m_stream.Size());
            return 0;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(Here());
        std::uint32_t v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                          std::uint32_t(p[3]) << 24;
        m_stream.SetPosition(m_stream.Position() + 4);
        return static_cast<std::int32_t>(v);
    }

    // A length field: negative counts as 0, more than is left as what is left.
    std::uint32_t Length() {
        std::int32_t n = Int32();
        if (n <= 0) {
            return 0;
        }
        return static_cast<std::uint32_t>(
            std::min<unsigned long long>(static_cast<unsigned long long>(n), Left()));
    }

    // Skips count bytes (at most what is left) and returns where they start.
    const char* Take(std::uint32_t count) {
        const char* at = Here();
        m_stream.SetPosition(m_stream.Position() + std::min<unsigned long long>(count, Left()));
        return at;
    }

    AnsiString Text() {
        std::uint32_t n = Length();
        const char* at = Take(n);
        return n ? AnsiString(at, n) : AnsiString();
    }

private:
    LMemoryStream& m_stream;
};

inline void WriteInt32(LMemoryStream& stream, std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    stream.WriteBuffer(b, 4);
}

inline void WriteText(LMemoryStream& stream, const AnsiString& text) {
    WriteInt32(stream, static_cast<std::int32_t>(text.size()));
    if (!text.empty()) {
        stream.WriteBuffer(text.data(), static_cast<std::uint32_t>(text.size()));
    }
}

} // namespace lfc::detail
