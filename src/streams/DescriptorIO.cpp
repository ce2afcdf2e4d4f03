/*
 * Performs the descriptor-based stream operations on top of the platform file calls, turning each
 * nonzero status into an exception through CheckSystemError.
 */
#include "streams/DescriptorIO.h"

#include "platform/File.h"
#include "streams/StreamSupport.h"

#include <algorithm>

namespace lfc::detail {

namespace {

// Largest piece handed to the operating system in one call.
constexpr std::uint32_t kPiece = 0x10000;

} // namespace

// A seek of 0 with origin 1 reports the descriptor's offset.
std::uint64_t DescriptorPosition(int fd) {
    std::uint64_t position = 0;
    CheckSystemError(FileSeek(fd, 0, 1, position));
    return position;
}

void SetDescriptorPosition(int fd, std::uint64_t position) {
    std::uint64_t ignored = 0;
    // The resulting offset is not needed here.
    CheckSystemError(FileSeek(fd, static_cast<std::int64_t>(position), 0, ignored));
}

std::uint64_t DescriptorSize(int fd) {
    std::uint64_t length = 0;
    CheckSystemError(FileLength(fd, length));
    return length;
}

void SetDescriptorSize(int fd, std::uint64_t size) {
    CheckSystemError(FileTruncate(fd, size));
}

std::uint32_t ReadDescriptor(int fd, void* buffer, std::uint32_t count) {
    auto* out = static_cast<char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        // Example: a count of 200000 is read as 65536, 65536, 65536 and 3392 bytes, stopping
        // sooner if a read returns 0.
        const std::uint32_t piece = std::min(count - done, kPiece);
        std::size_t got = 0;
        CheckSystemError(FileRead(fd, out + done, piece, got));
        if (got == 0) {
            break; // end of file
        }
        done += static_cast<std::uint32_t>(got);
    }
    return done;
}

std::uint32_t WriteDescriptor(int fd, const void* buffer, std::uint32_t count) {
    const auto* in = static_cast<const char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t piece = std::min(count - done, kPiece);
        // Each piece counts as fully written once FileWrite reports success, so the result is
        // either count or an exception.
        CheckSystemError(FileWrite(fd, in + done, piece));
        done += piece;
    }
    return done;
}

std::uint64_t SeekDescriptor(int fd, std::uint64_t offset, LSeekOrigin origin) {
    // An origin outside the three known values leaves the offset as it is and reports it.
    if (origin != soFromBeginning && origin != soFromCurrent && origin != soFromEnd) {
        return DescriptorPosition(fd);
    }
    std::uint64_t position = 0;
    // The origin value is passed straight to FileSeek.
    CheckSystemError(FileSeek(fd, static_cast<std::int64_t>(offset), origin, position));
    return position;
}

} // namespace lfc::detail
