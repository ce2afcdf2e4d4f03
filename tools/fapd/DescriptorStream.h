// A byte stream over an open file descriptor that fapd reached through its data directory. Reads
// and writes go straight to the file at the stream's position (no buffering, nothing kept in
// memory), so a file of any size costs only what a caller reads at a time.
//
// One thread uses a stream at a time. System failures throw std::runtime_error with the system's text.
#pragma once

#include "DataDirectory.h"

#include "lfc/streams/LStream.h"

#include <cstdint>

namespace lfc::fapd {

class DescriptorStream : public LStream {
public:
    // Takes the descriptor. With a fixed size the stream presents exactly that many bytes (a file
    // being sent, whose length was announced already): Size() is that length, and a read that finds
    // the file shorter than announced throws instead of handing out fewer bytes.
    explicit DescriptorStream(UniqueFd fd);
    DescriptorStream(UniqueFd fd, std::uint64_t fixedSize);
    ~DescriptorStream() override = default;

    unsigned long long Position() override { return m_position; }
    void SetPosition(unsigned long long position) override { m_position = position; }
    unsigned long long Size() override;
    // Truncates or extends the file (not allowed with a fixed size).
    void SetSize(unsigned long long size) override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    int Type() override { return lstFile; }

    int Fd() const { return m_fd.Get(); }

private:
    UniqueFd m_fd;
    std::uint64_t m_position = 0;
    bool m_fixed = false;
    std::uint64_t m_fixedSize = 0;
};

} // namespace lfc::fapd
