#include "lfc/streams/LAtomicFileStream.h"

#include "platform/AtomicFile.h"
#include "streams/DescriptorIO.h"
#include "streams/StreamSupport.h"

LAtomicFileStream::LAtomicFileStream(const WideString& fileName)
    : m_file(std::make_unique<lfc::detail::FileReplacement>()) {
    lfc::detail::CheckSystemError(m_file->Begin(lfc::detail::NativePath(fileName)));
}

LAtomicFileStream::~LAtomicFileStream() = default;

void LAtomicFileStream::Commit() {
    lfc::detail::CheckSystemError(m_file->Commit());
}

void LAtomicFileStream::Commit(const WideString& fileName) {
    lfc::detail::CheckSystemError(m_file->Commit(lfc::detail::NativePath(fileName)));
}

int LAtomicFileStream::Descriptor() const {
    return m_file->Descriptor();
}

std::uint64_t LAtomicFileStream::Position() {
    return lfc::detail::DescriptorPosition(Descriptor());
}

void LAtomicFileStream::SetPosition(std::uint64_t position) {
    lfc::detail::SetDescriptorPosition(Descriptor(), position);
}

std::uint64_t LAtomicFileStream::Size() {
    return lfc::detail::DescriptorSize(Descriptor());
}

void LAtomicFileStream::SetSize(std::uint64_t size) {
    lfc::detail::SetDescriptorSize(Descriptor(), size);
}

std::uint32_t LAtomicFileStream::Read(void* buffer, std::uint32_t count) {
    return lfc::detail::ReadDescriptor(Descriptor(), buffer, count);
}

std::uint32_t LAtomicFileStream::Write(const void* buffer, std::uint32_t count) {
    return lfc::detail::WriteDescriptor(Descriptor(), buffer, count);
}

std::uint64_t LAtomicFileStream::Seek(std::uint64_t offset, LSeekOrigin origin) {
    return lfc::detail::SeekDescriptor(Descriptor(), offset, origin);
}
