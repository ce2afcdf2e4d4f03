/*
 * Makes a stream whose bytes go through a FileReplacement. The constructor begins the replacement
 * for the named file, and every position, size and transfer call works on the replacement's
 * descriptor through the DescriptorIO helpers. Commit ends the replacement, either plainly or with
 * a given path.
 */
#include "lfc/streams/LAtomicFileStream.h"

#include "platform/AtomicFile.h"
#include "streams/DescriptorIO.h"
#include "streams/StreamSupport.h"

LAtomicFileStream::LAtomicFileStream(const WideString& fileName)
    : m_file(std::make_unique<lfc::detail::FileReplacement>()) {
    // A failed Begin throws from the constructor, so no stream exists whose Begin failed.
    lfc::detail::CheckSystemError(m_file->Begin(lfc::detail::NativePath(fileName)));
}

LAtomicFileStream::~LAtomicFileStream() = default;

void LAtomicFileStream::Commit() {
    lfc::detail::CheckSystemError(m_file->Commit());
}

void LAtomicFileStream::Commit(const WideString& fileName) {
    // The path is converted to native form before being handed to the replacement's Commit.
    lfc::detail::CheckSystemError(m_file->Commit(lfc::detail::NativePath(fileName)));
}

// Every other method goes through this descriptor.
int LAtomicFileStream::Descriptor() const {
    return m_file->Descriptor();
}

unsigned long long LAtomicFileStream::Position() {
    return lfc::detail::DescriptorPosition(Descriptor());
}

void LAtomicFileStream::SetPosition(unsigned long long position) {
    lfc::detail::SetDescriptorPosition(Descriptor(), position);
}

unsigned long long LAtomicFileStream::Size() {
    return lfc::detail::DescriptorSize(Descriptor());
}

void LAtomicFileStream::SetSize(unsigned long long size) {
    lfc::detail::SetDescriptorSize(Descriptor(), size);
}

std::uint32_t LAtomicFileStream::Read(void* buffer, std::uint32_t count) {
    return lfc::detail::ReadDescriptor(Descriptor(), buffer, count);
}

std::uint32_t LAtomicFileStream::Write(const void* buffer, std::uint32_t count) {
    return lfc::detail::WriteDescriptor(Descriptor(), buffer, count);
}

unsigned long long LAtomicFileStream::Seek(unsigned long long offset, LSeekOrigin origin) {
    return lfc::detail::SeekDescriptor(Descriptor(), offset, origin);
}
