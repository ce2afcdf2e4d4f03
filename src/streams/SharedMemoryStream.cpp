/*
 * Implements a stream over a named shared memory mapping that other processes can open too. The
 * mapping starts with a header holding a 32-bit size at offset 0 and a 32-bit position at
 * kPositionOffset, and the data follows at kHeaderSize. The size-taking constructor creates the
 * mapping and owns it, and only that owner can resize it; the name-only constructor opens an
 * existing one. Every transfer first takes one snapshot of size and position, clamped to this
 * mapping's capacity, then copies and stores the advanced position, which all processes share. The
 * shift operators move fixed-width UTF-16LE text fields of two bytes per character.
 */
#include "lfc/streams/LSharedMemoryStream.h"

#include "lfc/core/CodePage.h"
#include "lfc/core/LLogger.h"
#include "platform/ErrorText.h"
#include "platform/SharedMemory.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

using lfc::detail::SharedMemory;

// The position field lies this many bytes past the start of the mapping; the size field sits at
// the start, and data begins at kHeaderSize.
constexpr unsigned kPositionOffset = 32;

// Turns a failed mapping step and its error number into a runtime_error naming the system call;
// any step other than kMap and kOpen is reported as CreateFileMapping.
[[noreturn]] void ThrowStepFailure(SharedMemory::Step step, int error) {
    const char* call = step == SharedMemory::Step::kMap    ? "MapViewOfFile"
                       : step == SharedMemory::Step::kOpen ? "OpenFileMapping"
                                                           : "CreateFileMapping";
    throw std::runtime_error(std::string(call) + "() failed with error " + lfc::detail::ErrorText(error));
}

// The field is 32-bit and shared with other processes: read and written whole.
std::uint32_t LoadField(const std::uint32_t* field) {
    // Acquire pairs with the release in StoreField, so bytes another process copied before storing
    // a position are visible once that position is loaded.
    return __atomic_load_n(field, __ATOMIC_ACQUIRE);
}
void StoreField(std::uint32_t* field, std::uint32_t value) {
    __atomic_store_n(field, value, __ATOMIC_RELEASE);
}

} // namespace

LSharedMemoryStream::LSharedMemoryStream(const WideString& name)
    : m_name(name), m_memory(std::make_unique<SharedMemory>()) {
    LogEvent(kLogInformation, L"LSharedMemoryStream", name);
    SharedMemory::Step failed;
    if (const int error = m_memory->Open(name.ToUtf8(), false, 0, failed); error != 0) {
        ThrowStepFailure(failed, error);
    }
    // A mapping shorter than the header cannot hold the size and position fields, so it is closed
    // and reported as a map failure with EINVAL.
    if (m_memory->Length() < kHeaderSize) {
        m_memory->Close();
        ThrowStepFailure(SharedMemory::Step::kMap, EINVAL);
    }
}

LSharedMemoryStream::LSharedMemoryStream(const WideString& name, unsigned long long size)
    : m_name(name), m_memory(std::make_unique<SharedMemory>()), m_owner(true) {
    Create(size);
}

LSharedMemoryStream::~LSharedMemoryStream() = default;

void LSharedMemoryStream::Create(unsigned long long size) {
    // Only the low 32 bits of size survive, matching the 32-bit size field; the mapping is the
    // header plus that capacity, and a new mapping starts at position 0.
    const auto capacity = static_cast<std::uint32_t>(size);
    SharedMemory::Step failed;
    if (const int error =
            m_memory->Open(m_name.ToUtf8(), true, kHeaderSize + std::uint64_t{capacity}, failed);
        error != 0) {
        ThrowStepFailure(failed, error);
    }
    StoreField(SizeField(), capacity);
    StoreField(PositionField(), 0);
}

std::uint32_t* LSharedMemoryStream::SizeField() {
    return reinterpret_cast<std::uint32_t*>(m_memory->Address());
}

std::uint32_t* LSharedMemoryStream::PositionField() {
    return reinterpret_cast<std::uint32_t*>(m_memory->Address() + kPositionOffset);
}

unsigned long long LSharedMemoryStream::Capacity() const {
    return m_memory->Length() - kHeaderSize;
}

unsigned long long LSharedMemoryStream::Size() {
    // Another process may store any size; clamping to this mapping's capacity keeps copies inside
    // it, e.g. a stored 5000 with capacity 4096 gives 4096.
    return std::min<unsigned long long>(LoadField(SizeField()), Capacity());
}

unsigned long long LSharedMemoryStream::Position() {
    return std::min<unsigned long long>(LoadField(PositionField()), Size());
}

// Size and position read once, so that another process changing them meanwhile cannot make a transfer
// reach past this process's mapping.
LSharedMemoryStream::Span LSharedMemoryStream::Current() {
    const unsigned long long size = Size();
    return {size, std::min<unsigned long long>(LoadField(PositionField()), size)};
}

void LSharedMemoryStream::SetPosition(unsigned long long position) {
    StoreField(PositionField(), static_cast<std::uint32_t>(std::min(position, Size())));
}

void LSharedMemoryStream::SetSize(unsigned long long size) {
    // Only the creating instance may resize and others ignore the call; resizing closes the
    // mapping and creates it anew, resetting size and position.
    if (!m_owner) {
        return;
    }
    m_memory->Close();
    Create(size);
}

char* LSharedMemoryStream::Memory() {
    return m_memory->Address() + kHeaderSize;
}

std::uint32_t LSharedMemoryStream::Read(void* buffer, std::uint32_t count) {
    const auto [size, position] = Current();
    // Transfers stop at the size: with size 100, position 90 and count 20, n is 10 and the
    // position becomes 100.
    const auto n = static_cast<std::uint32_t>(std::min<unsigned long long>(count, size - position));
    std::memcpy(buffer, Memory() + position, n);
    StoreField(PositionField(), static_cast<std::uint32_t>(position + n));
    return n;
}

std::uint32_t LSharedMemoryStream::Write(const void* buffer, std::uint32_t count) {
    const auto [size, position] = Current();
    const auto n = static_cast<std::uint32_t>(std::min<unsigned long long>(count, size - position));
    std::memcpy(Memory() + position, buffer, n);
    StoreField(PositionField(), static_cast<std::uint32_t>(position + n));
    return n;
}

void LSharedMemoryStream::Increment(unsigned long long count) {
    const auto [size, position] = Current();
    StoreField(PositionField(), static_cast<std::uint32_t>(position + std::min(count, size - position)));
}

LSharedMemoryStream& LSharedMemoryStream::operator<<(const WideString& text) {
    const unsigned long long width = 2ull * text.length();
    const auto [size, position] = Current();
    if (size - position < width) {
        throw std::runtime_error("Attempting to read beyond end of buffer");
    }
    std::string field = lfc::WideToUtf16LE(text.data(), text.length());
    // Characters that encode as surrogate pairs make the encoding longer than the field, and a
    // last byte of 0xD8 to 0xDB marks a leading surrogate in little-endian order. E.g. 'A' plus
    // U+1F600 encodes to 41 00 3D D8 00 DE, is cut to 41 00 3D D8, and the dangling 3D D8 becomes
    // zeros.
    if (field.size() > width) {
        field.resize(static_cast<std::size_t>(width));
        // A pair cut in two leaves no half behind.
        const auto lastUnit = static_cast<unsigned char>(field[field.size() - 1]);
        if (width >= 2 && lastUnit >= 0xD8 && lastUnit <= 0xDB) {
            field[field.size() - 2] = '\0';
            field[field.size() - 1] = '\0';
        }
    }
    field.resize(static_cast<std::size_t>(width), '\0');
    Write(field.data(), static_cast<std::uint32_t>(width));
    return *this;
}

LSharedMemoryStream& LSharedMemoryStream::operator>>(WideString& text) {
    // The field width comes from the current length of text, so the caller sizes text before
    // reading; padding is trimmed after decoding.
    const unsigned long long width = 2ull * text.length();
    const auto [size, position] = Current();
    if (size - position < width) {
        throw std::runtime_error("Attempting to read beyond end of buffer");
    }
    std::string field(static_cast<std::size_t>(width), '\0');
    Read(field.data(), static_cast<std::uint32_t>(width));
    text = WideString(lfc::Utf16LEToWide(field.data(), field.size())).Trim();
    return *this;
}
