/*
 * Opens a file from LFileMode bits and serves every stream operation through the shared descriptor
 * helpers. ToOptions maps the access bits and the create and truncate flags to platform open
 * options. OpenFile rejects an unknown access value with EINVAL before anything is opened. The
 * constructor throws when opening fails, while Open returns false.
 */
#include "lfc/streams/LFileStream.h"

#include "platform/File.h"
#include "streams/DescriptorIO.h"
#include "streams/StreamSupport.h"

#include <cerrno>

namespace {

// Open-mode bits; see LFileMode.
constexpr int kAccessMask = 0x0003;

bool ToOptions(int mode, lfc::detail::FileOpenOptions& options) {
    using lfc::detail::FileAccess;
    // Only the low two bits choose the access. If they match none of fmRead, fmWrite or
    // fmReadWrite, the mode is invalid.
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
    // A mode with fmCreate truncates unless fmNoTruncate is also set; a mode without fmCreate
    // never truncates.
    options.truncate = options.create && (mode & fmNoTruncate) == 0;
    return true;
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
    // Throws with the system's error text when the file cannot be opened.
    lfc::detail::CheckSystemError(OpenFile(path, mode, m_fd));
}

LFileStream::~LFileStream() {
    // The close result is ignored because a destructor must not throw; call Close to see a
    // failure.
    if (m_fd >= 0) {
        lfc::detail::FileClose(m_fd);
    }
}

bool LFileStream::Open(const WideString& path, int mode) {
    // Any file already open is closed first, with its close result ignored, so it is released even
    // when the new file cannot be opened.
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
    // Clearing m_fd before the call means a throw from FileClose still leaves the stream closed,
    // and the destructor does not close that number again.
    const int fd = m_fd;
    m_fd = -1; // released whatever close reports
    lfc::detail::CheckSystemError(lfc::detail::FileClose(fd));
}

unsigned long long LFileStream::Position() {
    return lfc::detail::DescriptorPosition(m_fd);
}

void LFileStream::SetPosition(unsigned long long position) {
    lfc::detail::SetDescriptorPosition(m_fd, position);
}

unsigned long long LFileStream::Size() {
    return lfc::detail::DescriptorSize(m_fd);
}

void LFileStream::SetSize(unsigned long long size) {
    lfc::detail::SetDescriptorSize(m_fd, size);
}

std::uint32_t LFileStream::Read(void* buffer, std::uint32_t count) {
    return lfc::detail::ReadDescriptor(m_fd, buffer, count);
}

std::uint32_t LFileStream::Write(const void* buffer, std::uint32_t count) {
    return lfc::detail::WriteDescriptor(m_fd, buffer, count);
}

unsigned long long LFileStream::Seek(unsigned long long offset, LSeekOrigin origin) {
    return lfc::detail::SeekDescriptor(m_fd, offset, origin);
}
