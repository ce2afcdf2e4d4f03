/*
 * Supplies the base stream's copy, seek and exact-transfer helpers, all built on the subclass's
 * Read, Write, Size, Position and SetPosition, plus the thrower for system error numbers used by
 * stream code.
 */
#include "lfc/streams/LStream.h"

#include "lfc/core/LException.h"
#include "lfc/core/PathUtil.h"
#include "lfc/streams/LMemoryStream.h"
#include "streams/StreamSupport.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace lfc::detail {

void ThrowSystemError(int error) {
    throw LException(SysErrorMessage(error));
}

} // namespace lfc::detail

namespace {

// Largest piece CopyFrom moves through its buffer at once.
constexpr unsigned long long kCopyPiece = 30720000;
// Largest piece handed to one Write when copying straight out of a memory stream.
constexpr unsigned long long kMaxTransfer = 0xFFFFFFFFu;

} // namespace

unsigned long long LStream::CopyFrom(LStream& source, unsigned long long count) {
    // A count of 0 means the whole source: it is rewound and its full size is taken.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const unsigned long long sourceSize = source.Size();
    const unsigned long long sourcePos = source.Position();
    const unsigned long long available = sourceSize > sourcePos ? sourceSize - sourcePos : 0;
    // The count is cut to what lies past the source position: size 100, position 40 and count 100
    // give 60.
    count = std::min(count, available);
    if (count == 0) {
        return 0;
    }
    const unsigned long long position = Position();
    // The destination grows up front so each Write has room at its current position.
    if (Size() < position + count) {
        SetSize(position + count);
    }

    // A memory source is written straight from its buffer at its own position; the source's
    // position is not advanced on this path.
    if (source.Type() == lstMemory) {
        if (auto* memory = dynamic_cast<LMemoryStream*>(&source)) {
            // Read in place; the pointer is taken after this stream grew, which may be the source.
            unsigned long long written = 0;
            while (written < count) {
                const char* block = memory->Memory();
                if (block == nullptr) {
                    break;
                }
                const auto piece = static_cast<std::uint32_t>(std::min(count - written, kMaxTransfer));
                const std::uint32_t n = Write(block + sourcePos + written, piece);
                written += n;
                if (n < piece) {
                    break;
                }
            }
            return written;
        }
    }

    // Other sources go through one buffer of at most kCopyPiece bytes; copying stops at the first
    // empty read or short write, and the bytes written are returned.
    const auto bufferSize = static_cast<std::size_t>(std::min(count, kCopyPiece));
    std::unique_ptr<char[]> buffer(new char[bufferSize]);
    unsigned long long written = 0;
    while (written < count) {
        const auto piece =
            static_cast<std::uint32_t>(std::min<unsigned long long>(count - written, bufferSize));
        const std::uint32_t got = source.Read(buffer.get(), piece);
        if (got == 0) {
            break;
        }
        // A source may deliver less than asked per call (queues, sockets): keep reading until it
        // has nothing more.
        const std::uint32_t n = Write(buffer.get(), got);
        written += n;
        if (n < got) {
            break;
        }
    }
    return written;
}

// Offsets are unsigned, so the relative origins only add; any other origin leaves the position
// alone. The result is whatever Position reports after the subclass's SetPosition, which may
// clamp.
unsigned long long LStream::Seek(unsigned long long offset, LSeekOrigin origin) {
    switch (origin) {
    case soFromBeginning:
        SetPosition(offset);
        break;
    case soFromCurrent:
        SetPosition(Position() + offset);
        break;
    case soFromEnd:
        SetPosition(Size() + offset);
        break;
    default:
        break;
    }
    return Position();
}

void LStream::ReadBuffer(void* buffer, std::uint32_t count) {
    // Short reads and writes become exceptions, for callers that need the exact count.
    if (Read(buffer, count) < count) {
        throw std::runtime_error("Read out the flow of data errors!");
    }
}

void LStream::WriteBuffer(const void* buffer, std::uint32_t count) {
    if (Write(buffer, count) != count) {
        throw std::runtime_error("To write flow data error!");
    }
}
