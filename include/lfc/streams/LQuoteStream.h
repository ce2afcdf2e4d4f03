// A memory stream over a block the caller owns, of a size fixed at construction, without copying it.
//
// Every LMemoryStream operation works on the caller's block, and none ever writes outside it:
// writes, copies and loads are cut to the room between the position and the block's end, and the
// size never changes (SetSize does nothing). Text conversions that do not fit throw
// std::runtime_error "To write flow data error!" after filling the room. The block must outlive the
// stream and is not freed by it. Type() is lstMemory, so CopyFrom reads a quote stream in place. Not
// thread-safe.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/streams/LMemoryStream.h"

#include <cstdint>

class LFC_API LQuoteStream final : public LMemoryStream {
public:
    // A null memory quotes nothing (size 0). The bool has no effect.
    LQuoteStream(char* memory, unsigned long long size, bool unused = false);

    unsigned long long Size() override { return m_quotedSize; }
    void SetSize(unsigned long long) override {}
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    // As LStream::CopyFrom, with the count also cut to the room left in the block.
    unsigned long long CopyFrom(LStream& source, unsigned long long count) override;
    // Fills the whole block with zero bytes; the position goes to 0.
    void Clear() override;
    char* Memory() override { return m_quoted; }

private:
    // Set in the constructor.
    unsigned long long m_quotedSize;
    char* m_quoted;
};
