#include "lfc/streams/LFileStream.h"

#include "platform/File.h"
#include "streams/StreamSupport.h"

#include <algorithm>
#include <cerrno>

namespace {

// Largest piece handed to the operating system in one call.
constexpr std::uint32_t kPiece = 0x10000;

// Open-mode bits; see LFileMode.
constexpr int kAccessMask = 0x0003;

bool ToOptions(int mode, lfc::detail::FileOpenOptions& options) {
    using lfc::detail::FileAccess;
    switch (mode & kAccessMask) {
    case fmRead:
        options.access = FileAccess::Read;
        break;
    case fmWrite:
        options.access = FileAccess::Write;
        break;
    case fmReadWrite:
        options.access = FileAccess::ReadWrite;
        break;
    default:
        return false;
    }
    options.create = (mode & fmCreate) != 0;
    options.truncate = options.create && (mode & fmNoTruncate) == 0;
    return true;
}

void Check(int error) {
    if (error != 0) {
        lfc::detail::ThrowSystemError(error);
    }
}

int OpenFile(const WideString& path, int mode, int& fd) {
    lfc::detail::FileOpenOptions options;
    if (!ToOptions(mode, options)) {
        fd = -1;
        return EINVAL;
    }
    return lfc::detail::FileOpen(lfc::detail::NativePath(path), options, fd);
}

} // namespace

LFileStream::LFileStream() = default;

LFileStream::LFileStream(const WideString& path, int mode) {
    Check(OpenFile(path, mode, m_fd));
}

LFileStream::~LFileStream() {
    if (m_fd >= 0) {
        lfc::detail::FileClose(m_fd);
    }
}

bool LFileStream::Open(const WideString& path, int mode) {
    if (m_fd >= 0) {
        lfc::detail::FileClose(m_fd);
        m_fd = -1;
    }
    return OpenFile(path, mode, m_fd) == 0;
}

void LFileStream::Close() {
    if (m_fd < 0) {
        return;
    }
    const int fd = m_fd;
    m_fd = -1; // released whatever close reports
    Check(lfc::detail::FileClose(fd));
}

unsigned long long LFileStream::Position() {
    std::uint64_t position = 0;
    Check(lfc::detail::FileSeek(m_fd, 0, 1, position));
    return position;
}

void LFileStream::SetPosition(unsigned long long position) {
    std::uint64_t ignored = 0;
    Check(lfc::detail::FileSeek(m_fd, static_cast<std::int64_t>(position), 0, ignored));
}

unsigned long long LFileStream::Size() {
    std::uint64_t length = 0;
    Check(lfc::detail::FileLength(m_fd, length));
    return length;
}

void LFileStream::SetSize(unsigned long long size) {
    Check(lfc::detail::FileTruncate(m_fd, size));
}

std::uint32_t LFileStream::Read(void* buffer, std::uint32_t count) {
    auto* out = static_cast<char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t piece = std::min(count - done, kPiece);
        std::size_t got = 0;
        Check(lfc::detail::FileRead(m_fd, out + done, piece, got));
        if (got == 0) {
            break; // end of file
        }
        done += static_cast<std::uint32_t>(got);
    }
    return done;
}

std::uint32_t LFileStream::Write(const void* buffer, std::uint32_t count) {
    const auto* in = static_cast<const char*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint32_t piece = std::min(count - done, kPiece);
        Check(lfc::detail::FileWrite(m_fd, in + done, piece));
        done += piece;
    }
    return done;
}

unsigned long long LFileStream::Seek(unsigned long long offset, LSeekOrigin origin) {
    if (origin != soFromBeginning && origin != soFromCurrent && origin != soFromEnd) {
        return Position();
    }
    std::uint64_t position = 0;
    Check(lfc::detail::FileSeek(m_fd, static_cast<std::int64_t>(offset), origin, position));
    return position;
}
