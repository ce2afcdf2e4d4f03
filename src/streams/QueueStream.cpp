#include "lfc/streams/LQueueStream.h"

#include "lfc/streams/LMemoryStream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// The ring's first size and its growth step.
constexpr unsigned long long kStep = 1048575;
// Largest piece CopyFrom asks of a source at once.
constexpr unsigned long long kCopyPiece = 30720000;

const char kBeyondEnd[] = "Attempting to read beyond end of buffer";

std::unique_ptr<LMemoryStream> NewRing(unsigned long long size) {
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
unsigned long long LQueueStream::Capacity() const {
    return m_buffer->LMemoryStream::Size();
}

void LQueueStream::CheckQueued(unsigned long long count) const {
    if (count > m_count) {
        throw std::runtime_error(kBeyondEnd);
    }
}

// Copies the first count queued bytes (count <= m_count) to out, unwrapping them.
void LQueueStream::CopyOut(char* out, unsigned long long count) const {
    const unsigned long long ring = Capacity();
    const char* memory = m_buffer->LMemoryStream::Memory();
    const unsigned long long first = std::min(count, ring - m_head);
    std::memcpy(out, memory + m_head, static_cast<std::size_t>(first));
    std::memcpy(out + first, memory, static_cast<std::size_t>(count - first));
}

void LQueueStream::Discard(unsigned long long count) {
    m_count -= count;
    // An empty queue starts again at the ring's start, so the free bytes lie in one piece.
    m_head = m_count == 0 ? 0 : (m_head + count) % Capacity();
}

// Replaces the ring with one of size bytes (size >= m_count) holding the queued bytes from offset 0.
void LQueueStream::Regrow(unsigned long long size) {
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
void LQueueStream::Grow(unsigned long long needed) {
    const unsigned long long ring = Capacity();
    const unsigned long long free = ring - m_count;
    if (needed <= free) {
        return;
    }
    const unsigned long long steps = (needed - free + kStep - 1) / kStep;
    Regrow(ring + steps * kStep);
}

void LQueueStream::SetSize(unsigned long long size) {
    if (size > Capacity()) {
        Regrow(size);
    }
}

unsigned long long LQueueStream::TailRoom() const {
    const unsigned long long ring = Capacity();
    const unsigned long long tail = (m_head + m_count) % ring;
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
    unsigned long long done = 0;
    while (done < count) {
        const unsigned long long piece = std::min<unsigned long long>(count - done, TailRoom());
        const unsigned long long tail = (m_head + m_count) % Capacity();
        std::memcpy(m_buffer->LMemoryStream::Memory() + tail, in + done, static_cast<std::size_t>(piece));
        m_count += piece;
        done += piece;
    }
    return count;
}

void LQueueStream::Increment(unsigned long long count) {
    CheckQueued(count);
    Discard(count);
}

unsigned long long LQueueStream::Seek(unsigned long long offset, LSeekOrigin origin) {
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
    const unsigned long long tail = (m_head + m_count) % Capacity();
    length = static_cast<std::uint32_t>(std::min<unsigned long long>(length, TailRoom()));
    return m_buffer->LMemoryStream::Memory() + tail;
}

const char* LQueueStream::Head(unsigned long long& length) {
    if (m_count == 0) {
        length = 0;
        return nullptr;
    }
    length = std::min(m_count, Capacity() - m_head);
    return m_buffer->LMemoryStream::Memory() + m_head;
}

void LQueueStream::WriteDataSize(std::uint32_t count) {
    if (count > TailRoom()) {
        throw std::length_error("LQueueStream::WriteDataSize: more bytes than the room at the tail");
    }
    m_count += count;
}

unsigned long long LQueueStream::CopyFrom(LStream& source, unsigned long long count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const unsigned long long sourceSize = source.Size();
    const unsigned long long sourcePos = source.Position();
    count = std::min(count, sourceSize > sourcePos ? sourceSize - sourcePos : 0);
    unsigned long long done = 0;

    if (&source == this) {
        // Moving bytes from the head to the tail: through a buffer, as the ring may be replaced.
        std::vector<char> buffer(static_cast<std::size_t>(std::min(count, kCopyPiece)));
        while (done < count) {
            const auto piece =
                static_cast<std::uint32_t>(std::min<unsigned long long>(count - done, buffer.size()));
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
                    static_cast<std::uint32_t>(std::min<unsigned long long>(count - done, kCopyPiece));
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
    const unsigned long long width = field.size();
    CheckQueued(width);
    AnsiString bytes;
    bytes.resize(static_cast<std::size_t>(width));
    CopyOut(bytes.data(), width);
    Discard(width);
    field = bytes.Trim();
    return *this;
}

void LQueueStream::SaveToStream(LStream& destination, unsigned long long count) {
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
    unsigned long long done = 0;
    while (done < count) {
        // The head's contiguous run, at most one transfer.
        const unsigned long long run = std::min(count - done, Capacity() - m_head);
        const auto piece = static_cast<std::uint32_t>(std::min<unsigned long long>(run, 0xFFFFFFFFu));
        destination.WriteBuffer(m_buffer->LMemoryStream::Memory() + m_head, piece);
        Discard(piece);
        done += piece;
    }
}
