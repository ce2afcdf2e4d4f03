#include "lfc/streams/LFragmentStream.h"

#include <algorithm>

LFragmentStream::LFragmentStream(const LVector<LStream*>& fragments) : m_fragments(fragments) {}

std::uint64_t LFragmentStream::Size() {
    std::uint64_t size = 0;
    for (LStream* fragment : m_fragments) {
        if (fragment != nullptr) {
            size += fragment->Size();
        }
    }
    return size;
}

void LFragmentStream::SetPosition(std::uint64_t position) {
    m_position = std::min(position, Size());
}

// Finds the fragment holding the position and moves bytes fragment by fragment: each is moved to the
// needed offset, transfer(fragment, done, piece) moves piece bytes at buffer offset done, and the
// fragment's own position is put back, also when the transfer throws.
template <typename Transfer>
std::uint32_t LFragmentStream::Walk(std::uint32_t count, Transfer transfer) {
    const std::uint64_t size = Size();
    if (m_position >= size) {
        return 0;
    }
    const std::uint64_t wanted = std::min<std::uint64_t>(count, size - m_position);
    std::uint64_t offset = m_position;
    std::uint64_t done = 0;
    for (LStream* fragment : m_fragments) {
        if (done == wanted) {
            break;
        }
        if (fragment == nullptr) {
            continue;
        }
        const std::uint64_t length = fragment->Size();
        if (offset >= length) {
            offset -= length;
            continue;
        }
        const auto piece = static_cast<std::uint32_t>(std::min(wanted - done, length - offset));
        const std::uint64_t saved = fragment->Position();
        std::uint32_t moved = 0;
        try {
            fragment->SetPosition(offset);
            moved = std::min(transfer(*fragment, done, piece), piece);
        } catch (...) {
            try {
                fragment->SetPosition(saved);
            } catch (...) {
                // the first failure is the one to report
            }
            throw;
        }
        fragment->SetPosition(saved);
        done += moved;
        offset = 0;
        if (moved < piece) {
            break;
        }
    }
    m_position += done;
    return static_cast<std::uint32_t>(done);
}

std::uint32_t LFragmentStream::Read(void* buffer, std::uint32_t count) {
    auto* out = static_cast<char*>(buffer);
    return Walk(count, [out](LStream& fragment, std::uint64_t at, std::uint32_t n) {
        return fragment.Read(out + at, n);
    });
}

std::uint32_t LFragmentStream::Write(const void* buffer, std::uint32_t count) {
    const auto* in = static_cast<const char*>(buffer);
    return Walk(count, [in](LStream& fragment, std::uint64_t at, std::uint32_t n) {
        return fragment.Write(in + at, n);
    });
}
