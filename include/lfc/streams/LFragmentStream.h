// One stream over an ordered list of existing streams, read and written as their concatenation.
//
// The fragments are not owned and must outlive the fragment stream; they are measured whole (from
// offset 0 to their size) each time, so a fragment may change size between calls. Every transfer
// leaves each fragment's own position as it found it. Fragments must be seekable streams (memory,
// file, quote or shared memory streams): queues and pipes cannot be repositioned. Null entries count
// as empty fragments. A fragment's failure (an exception) passes through. Not thread-safe.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/streams/LStream.h"

#include <cstdint>
#include <vector>

class LFC_API LFragmentStream final : public LStream {
public:
    // Copies the list of pointers; the position starts at 0.
    explicit LFragmentStream(const LVector<LStream*>& fragments);

    unsigned long long Position() override { return m_position; }
    // Clamped to Size().
    void SetPosition(unsigned long long position) override;
    // The sum of the fragments' sizes.
    unsigned long long Size() override;
    // Does nothing: fragments are never resized.
    void SetSize(unsigned long long) override {}

    // Both move at most the bytes between the position and the end of the last fragment, fragment
    // by fragment, and advance the position by the bytes moved, which they return (fewer than asked
    // only at the end, or when a fragment moved fewer than it holds). Fragments are never extended.
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    int Type() override { return lstFragment; }

private:
    template <typename Transfer>
    std::uint32_t Walk(std::uint32_t count, Transfer transfer);

    // Set in the constructor.
    LVector<LStream*> m_fragments;
    // At most the size at the last call that looked at it.
    unsigned long long m_position = 0;
};
