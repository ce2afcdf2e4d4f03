// The transfers of the streams that own a file descriptor (LFileStream, LAtomicFileStream). Each
// throws LException carrying the system's text when the system refuses; a descriptor of -1 gives the
// text for EBADF.
#pragma once

#include "lfc/streams/LStream.h"

#include <cstdint>

namespace lfc::detail {

std::uint64_t DescriptorPosition(int fd);
void SetDescriptorPosition(int fd, std::uint64_t position);
std::uint64_t DescriptorSize(int fd);
// Sets the file's length; the position stays where it was.
void SetDescriptorSize(int fd, std::uint64_t size);
// In pieces of at most 65536 bytes; fewer bytes than asked only at the end of the file.
std::uint32_t ReadDescriptor(int fd, void* buffer, std::uint32_t count);
std::uint32_t WriteDescriptor(int fd, const void* buffer, std::uint32_t count);
// Origins as LStream::Seek, without clamping to the size (a file may be written past its end); a
// position before the start throws. Any other origin changes nothing.
std::uint64_t SeekDescriptor(int fd, std::uint64_t offset, LSeekOrigin origin);

} // namespace lfc::detail
