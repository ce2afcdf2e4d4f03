#include "lfc/streams/LFragmentStream.h"

#include <algorithm>

LFragmentStream::LFragmentStream(const LVector<LStream*>& fragments) : m_fragments(fragments) {}

unsigned long long LFragmentStream::Size() {
    unsigned long long size = 0;
    for (LStream* fragment : m_fragments) {
        if (fragment != nullptr) {
            size += fragment->Size();
        }
    }
    return size;
}

void LFragmentStream::SetPosition(unsigned long long position) {
    m_position = std::min(position, Size());
}

// Finds the fragment holding the position and moves bytes fragment by fragment: each is moved to the
// needed offset, transfer(fragment, done, piece) moves piece bytes at buffer offset done, and the
// fragment's own position is put back, also when the transfer throws.
template <typename Transfer>
std::uint32_t LFragmentStream::Walk(std::uint32_t count, Transfer transfer) {
    const unsigned long long size = Size();
    if (m_position >= size) {
        return 0;
    }
    const unsigned long long wanted = std::min<unsigned long long>(count, size - m_position);
    unsigned long long offset = m_position;
    unsigned long long done = 0;
    for (LStream* fragment : m_fragments) {
        if (done == wanted) {
            break;
        }
        if (fragment == nullptr) {
            continue;
        }
        const unsigned long long length = fragment->Size();
        if (offset >= length) {
            offset -= length;
            continue;
        }
        const auto piece = static_cast<std::uint32_t>(std::min(wanted - done, length - offset));
        const unsigned long long saved = fragment->Position();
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
    return Walk(count, [out](LStream& fragment, unsigned long long at, std::uint32_t n) {
        return fragment.Read(out + at, n);
    });
}

std::uint32_t LFragmentStream::Write(const void* buffer, std::uint32_t count) {
    const auto* in = static_cast<const char*>(buffer);
    return Walk(count, [in](LStream& fragment, unsigned long long at, std::uint32_t n) {
        return fragment.Write(in + at, n);
    });
}
