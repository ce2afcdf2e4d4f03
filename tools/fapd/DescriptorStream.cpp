/*
 * Implements DescriptorStream with positional pread and pwrite at m_position, so the descriptor's
 * own file offset is never read or moved and SetPosition only stores a number. A stream built with
 * a fixed size cuts reads down to that length, refuses writes and size changes, and treats an
 * early end of file as an error. An ordinary stream asks fstat for its size and lets a read stop
 * short at end of file.
 */
#include "DescriptorStream.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace lfc::fapd {

DescriptorStream::DescriptorStream(UniqueFd fd) : m_fd(std::move(fd)) {}

DescriptorStream::DescriptorStream(UniqueFd fd, std::uint64_t fixedSize)
    : m_fd(std::move(fd)), m_fixed(true), m_fixedSize(fixedSize) {}

unsigned long long DescriptorStream::Size() {
    if (m_fixed) {
        return m_fixedSize;
    }
    struct stat st {};
    if (::fstat(m_fd.Get(), &st) != 0) {
        throw std::runtime_error("fstat() failed with error " + ErrorText(errno));
    }
    return static_cast<std::uint64_t>(st.st_size);
}

// With a fixed size, setting the very size it already has is a no-op; only a different size
// throws.
void DescriptorStream::SetSize(unsigned long long size) {
    if (m_fixed) {
        if (size == m_fixedSize) {
            return;
        }
        throw std::runtime_error("the size of a file being sent cannot change");
    }
    if (::ftruncate(m_fd.Get(), static_cast<off_t>(size)) != 0) {
        throw std::runtime_error("ftruncate() failed with error " + ErrorText(errno));
    }
}

std::uint32_t DescriptorStream::Read(void* buffer, std::uint32_t count) {
    if (m_fixed) {
        // A position at or past the fixed end gives count 0, so the loop is skipped and 0 is
        // returned; e.g. fixed size 100, position 90, request 64 gives count 10.
        const std::uint64_t left = m_fixedSize > m_position ? m_fixedSize - m_position : 0;
        count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, left));
    }
    auto* bytes = static_cast<char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(m_fd.Get(), bytes + done, count - done, static_cast<off_t>(m_position));
        if (got < 0) {
            // An interrupted call is retried at the same offset, since m_position moves only after
            // bytes actually arrive.
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("pread() failed with error " + ErrorText(errno));
        }
        if (got == 0) {
            if (m_fixed) {
                // The peer was promised the announced length; fewer bytes would put it out of step.
                throw std::runtime_error("the file became shorter while it was being sent");
            }
            // An ordinary stream returns the bytes read so far, which may be fewer than count, and
            // 0 at end of file.
            break;
        }
        done += static_cast<std::uint32_t>(got);
        m_position += static_cast<std::uint64_t>(got);
    }
    return done;
}

std::uint32_t DescriptorStream::Write(const void* buffer, std::uint32_t count) {
    if (m_fixed) {
        throw std::runtime_error("a file being sent is not written");
    }
    const auto* bytes = static_cast<const char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t put = ::pwrite(m_fd.Get(), bytes + done, count - done, static_cast<off_t>(m_position));
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("pwrite() failed with error " + ErrorText(errno));
        }
        done += static_cast<std::uint32_t>(put);
        m_position += static_cast<std::uint64_t>(put);
    }
    return done;
}

} // namespace lfc::fapd
