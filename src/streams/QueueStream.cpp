#include "lfc/streams/LQueueStream.h"

#include "lfc/streams/LMemoryStream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// The ring's first size and its growth step.
constexpr std::uint64_t kStep = 1048575;
// Largest piece CopyFrom asks of a source at once.
constexpr std::uint64_t kCopyPiece = 30720000;

const char kBeyondEnd[] = "Attempting to read beyond end of buffer";

std::unique_ptr<LMemoryStream> NewRing(std::uint64_t size) {
    auto ring = std::make_unique<LMemoryStream>(true);
    ring->SetSize(size);
    return ring;
}

} // namespace

LQueueStream::LQueueStream(std::uint32_t reserved) : m_reserved(reserved), m_buffer(NewRing(kStep)) {
    (void)m_reserved;
}

LQueueStream::~LQueueStream() = default;

// The ring is always a plain memory stream: its size and memory are read without a virtual call.
std::uint64_t LQueueStream::Capacity() const {
    return m_buffer->LMemoryStream::Size();
}

void LQueueStream::CheckQueued(std::uint64_t count) const {
    if (count > m_count) {
        throw std::runtime_error(kBeyondEnd);
    }
}

// Copies the first count queued bytes (count <= m_count) to out, unwrapping them.
void LQueueStream::CopyOut(char* out, std::uint64_t count) const {
    const std::uint64_t ring = Capacity();
    const char* memory = m_buffer->LMemoryStream::Memory();
    const std::uint64_t first = std::min(count, ring - m_head);
    std::memcpy(out, memory + m_head, static_cast<std::size_t>(first));
    std::memcpy(out + first, memory, static_cast<std::size_t>(count - first));
}

void LQueueStream::Discard(std::uint64_t count) {
    m_count -= count;
    // An empty queue starts again at the ring's start, so the free bytes lie in one piece.
    m_head = m_count == 0 ? 0 : (m_head + count) % Capacity();
}

// Replaces the ring with one of size bytes (size >= m_count) holding the queued bytes from offset 0.
void LQueueStream::Regrow(std::uint64_t size) {
    if (m_count == 0) {
        m_buffer->SetSize(size);
        m_head = 0;
        return;
    }
    std::unique_ptr<LMemoryStream> ring = NewRing(size);
    CopyOut(ring->Memory(), m_count);
    m_buffer = std::move(ring);
    m_head = 0;
}

// Makes room for needed more bytes, growing the ring in whole steps.
void LQueueStream::Grow(std::uint64_t needed) {
    const std::uint64_t ring = Capacity();
    const std::uint64_t free = ring - m_count;
    if (needed <= free) {
        return;
    }
    const std::uint64_t steps = (needed - free + kStep - 1) / kStep;
    Regrow(ring + steps * kStep);
}

void LQueueStream::SetSize(std::uint64_t size) {
    if (size > Capacity()) {
        Regrow(size);
    }
}

std::uint64_t LQueueStream::TailRoom() const {
    const std::uint64_t ring = Capacity();
    const std::uint64_t tail = (m_head + m_count) % ring;
    if (m_count == ring) {
        return 0;
    }
    // Free bytes run from the tail to the ring's end, or up to the head when the queue wraps.
    return tail >= m_head ? ring - tail : m_head - tail;
}

std::uint32_t LQueueStream::Read(void* buffer, std::uint32_t count) {
    CheckQueued(count);
    if (count == 0) {
        return 0;
    }
    CopyOut(static_cast<char*>(buffer), count);
    Discard(count);
    return count;
}

std::uint32_t LQueueStream::Write(const void* buffer, std::uint32_t count) {
    if (count == 0) {
        return 0;
    }
    Grow(count);
    const auto* in = static_cast<const char*>(buffer);
    std::uint64_t done = 0;
    while (done < count) {
        const std::uint64_t piece = std::min<std::uint64_t>(count - done, TailRoom());
        const std::uint64_t tail = (m_head + m_count) % Capacity();
        std::memcpy(m_buffer->LMemoryStream::Memory() + tail, in + done, static_cast<std::size_t>(piece));
        m_count += piece;
        done += piece;
    }
    return count;
}

void LQueueStream::Increment(std::uint64_t count) {
    CheckQueued(count);
    Discard(count);
}

std::uint64_t LQueueStream::Seek(std::uint64_t offset, LSeekOrigin origin) {
    switch (origin) {
    case soFromBeginning:
    case soFromCurrent:
        Increment(offset);
        break;
    case soFromEnd:
        Increment(m_count + offset);
        break;
    default:
        break;
    }
    return 0;
}

void LQueueStream::Clear() {
    m_head = 0;
    m_count = 0;
}

char* LQueueStream::Memory(std::uint32_t& length) {
    Grow(length);
    const std::uint64_t tail = (m_head + m_count) % Capacity();
    length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, TailRoom()));
    return m_buffer->LMemoryStream::Memory() + tail;
}

void LQueueStream::WriteDataSize(std::uint32_t count) {
    if (count > TailRoom()) {
        throw std::length_error("LQueueStream::WriteDataSize: more bytes than the room at the tail");
    }
    m_count += count;
}

std::uint64_t LQueueStream::CopyFrom(LStream& source, std::uint64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const std::uint64_t sourceSize = source.Size();
    const std::uint64_t sourcePos = source.Position();
    count = std::min(count, sourceSize > sourcePos ? sourceSize - sourcePos : 0);
    std::uint64_t done = 0;

    if (&source == this) {
        // Moving bytes from the head to the tail: through a buffer, as the ring may be replaced.
        std::vector<char> buffer(static_cast<std::size_t>(std::min(count, kCopyPiece)));
        while (done < count) {
            const auto piece =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(count - done, buffer.size()));
            Read(buffer.data(), piece);
            Write(buffer.data(), piece);
            done += piece;
        }
        return done;
    }

    if (source.Type() == lstMemory) {
        if (auto* memory = dynamic_cast<LMemoryStream*>(&source)) {
            while (done < count && memory->Memory() != nullptr) {
                const auto piece =
                    static_cast<std::uint32_t>(std::min<std::uint64_t>(count - done, kCopyPiece));
                Write(memory->Memory() + sourcePos + done, piece);
                done += piece;
            }
            return done;
        }
    }

    while (done < count) {
        std::uint32_t room = static_cast<std::uint32_t>(std::min(count - done, kCopyPiece));
        char* tail = Memory(room);
        const std::uint32_t got = std::min(source.Read(tail, room), room);
        if (got == 0) {
            break;
        }
        WriteDataSize(got);
        done += got;
    }
    return done;
}

LQueueStream& LQueueStream::operator>>(AnsiString& field) {
    const std::uint64_t width = field.size();
    CheckQueued(width);
    AnsiString bytes;
    bytes.resize(static_cast<std::size_t>(width));
    CopyOut(bytes.data(), width);
    Discard(width);
    field = bytes.Trim();
    return *this;
}

void LQueueStream::SaveToStream(LStream& destination, std::uint64_t count) {
    if (count == 0) {
        count = m_count;
    }
    CheckQueued(count);
    if (count == 0) {
        return;
    }
    if (&destination == this) {
        CopyFrom(*this, count);
        return;
    }
    // No SetSize on the destination first: for a pipeline it would announce a total.
    std::uint64_t done = 0;
    while (done < count) {
        // The head's contiguous run, at most one transfer.
        const std::uint64_t run = std::min(count - done, Capacity() - m_head);
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(run, 0xFFFFFFFFu));
        destination.WriteBuffer(m_buffer->LMemoryStream::Memory() + m_head, piece);
        Discard(piece);
        done += piece;
    }
}
