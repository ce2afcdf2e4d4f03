/*
 * Keeps a stream's bytes in one growable heap block and adds copying to and from files and
 * streams, text insertion and extraction, delimiter search and code-page conversions. SetCapacity
 * owns the block and tracks m_zeroFrom, the offset from which the block's bytes are known to be
 * zero. Resize uses that mark to clear only bytes that may hold old data when the size grows.
 * SetPosition and Resize keep the position within 0..Size. Text reads move past what they consume,
 * and the conversions replace everything from the position on.
 */
#include "lfc/streams/LMemoryStream.h"

#include "lfc/core/CodePage.h"
#include "lfc/streams/LFileStream.h"
#include "platform/File.h"
#include "streams/StreamSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string_view>
#include <typeinfo>

namespace {

// RoundToGranule relies on this granule being a power of two.
constexpr unsigned long long kGranule = 8192;
// Blocks from this size on come from the allocator as fresh, zeroed pages.
constexpr unsigned long long kFreshPagesFrom = 128 * 1024;
// Largest block asked of the allocator; beyond it allocation fails as out of memory.
constexpr unsigned long long kMaxBlock =
    static_cast<unsigned long long>(std::numeric_limits<std::ptrdiff_t>::max());

// Rounds up to a multiple of 8192, so 10000 becomes 16384 and 8192 stays 8192. Values that would
// overflow while rounding give kMaxBlock instead.
unsigned long long RoundToGranule(unsigned long long n) {
    return n > kMaxBlock - (kGranule - 1) ? kMaxBlock : (n + kGranule - 1) & ~(kGranule - 1);
}

} // namespace

// Any nonzero value turns on granular capacities; the number itself is not kept.
LMemoryStream::LMemoryStream(int granularity) : m_granular(granularity != 0) {}

LMemoryStream::LMemoryStream(bool granularity) : m_granular(granularity) {}

// The block comes from malloc, calloc or realloc, so free releases it.
LMemoryStream::~LMemoryStream() {
    std::free(m_memory);
}

// Growth is geometric (half the capacity again at least) so appends stay linear; in granular mode
// capacities are whole multiples of 8192. Shrinking keeps the block unless less than half of it would
// stay in use.
void LMemoryStream::SetCapacity(unsigned long long wanted) {
    // Asking for 0 frees the block and resets the zero mark, leaving a consistent empty state.
    if (wanted == 0) {
        std::free(m_memory);
        m_memory = nullptr;
        m_capacity = 0;
        m_zeroFrom = 0;
        return;
    }
    unsigned long long target;
    // Example: from capacity 8192, asking for 9000 gives max(9000, 12288) = 12288, or 16384 in
    // granular mode. From 16384, asking for 5000 shrinks to 5000, or 8192 granular. From 16384,
    // asking for 10000 keeps the block.
    if (wanted > m_capacity) {
        target = std::max(wanted, m_capacity + m_capacity / 2);
    } else if (wanted < m_capacity / 2) {
        target = wanted;
    } else {
        return;
    }
    if (m_granular) {
        target = RoundToGranule(target);
    }
    target = std::min(target, kMaxBlock);
    // This only happens when wanted exceeds kMaxBlock and the cap cut the target below it.
    if (target < wanted) {
        lfc::detail::ThrowSystemError(ENOMEM);
    }
    // For example, a granular 8192-byte block asked for 100 rounds back to 8192 and is kept.
    if (target == m_capacity) {
        return;
    }
    // A large first block comes zeroed from calloc: fresh pages the process does not touch until they
    // are used. A small one would be cleared by calloc at once, so it comes from malloc and its bytes
    // are cleared as the size grows over them, like a grown block's new tail.
    const bool zeroed = m_memory == nullptr && target >= kFreshPagesFrom;
    void* block = m_memory != nullptr ? std::realloc(m_memory, static_cast<std::size_t>(target))
                  : zeroed            ? std::calloc(1, static_cast<std::size_t>(target))
                                      : std::malloc(static_cast<std::size_t>(target));
    if (block == nullptr) {
        lfc::detail::ThrowSystemError(ENOMEM); // the old block and the size stay as they were
    }
    // After calloc nothing is dirty. After malloc or a growing realloc, no byte is known to be
    // zero. After a shrinking realloc, the old mark is cut to the new end.
    if (zeroed) {
        m_zeroFrom = 0;
    } else if (m_memory == nullptr) {
        m_zeroFrom = target;
    } else {
        m_zeroFrom = target > m_capacity ? target : std::min(m_zeroFrom, target);
    }
    m_memory = static_cast<char*>(block);
    m_capacity = target;
}

void LMemoryStream::SetPosition(unsigned long long position) {
    m_position = std::min(position, Size());
}

void LMemoryStream::SetSize(unsigned long long size) {
    Resize(size, true);
}

// clearNewBytes is false only for callers that overwrite the added bytes at once. Example: an
// 8192-byte malloc block with mark 8192 at size 100, shrunk to 10 and then grown to 50, clears
// bytes 10..49.
void LMemoryStream::Resize(unsigned long long size, bool clearNewBytes) {
    const unsigned long long old = m_size;
    SetCapacity(size);
    if (clearNewBytes && size > old && old < m_zeroFrom) {
        const unsigned long long dirtyEnd = std::min(size, m_zeroFrom);
        std::memset(m_memory + old, 0, static_cast<std::size_t>(dirtyEnd - old));
    }
    // Once bytes below the size are in use, the zero mark never falls below the size.
    m_zeroFrom = std::max(m_zeroFrom, size);
    m_size = size;
    if (m_position > size) {
        m_position = size;
    }
}

std::uint32_t LMemoryStream::Read(void* buffer, std::uint32_t count) {
    const unsigned long long size = Size();
    const unsigned long long position = Position();
    // A read at or past the end returns 0 and leaves the position unchanged.
    if (count == 0 || position >= size) {
        return 0;
    }
    const auto n = static_cast<std::uint32_t>(std::min<unsigned long long>(count, size - position));
    std::memmove(buffer, Memory() + position, n);
    SetPosition(position + n);
    return n;
}

std::uint32_t LMemoryStream::Write(const void* buffer, std::uint32_t count) {
    if (count == 0) {
        return 0;
    }
    const unsigned long long position = Position();
    if (position + count > Size()) {
        // Only a plain memory stream: a derived one may present its own size.
        if (typeid(*this) == typeid(LMemoryStream) && position <= m_size) {
            Resize(position + count, false); // the bytes added are written over at once
        } else {
            // A derived stream, or a write that starts past the size, goes through SetSize, which
            // the base class uses to clear the added bytes.
            SetSize(position + count);
        }
    }
    const unsigned long long size = Size();
    // If a derived stream's SetSize did not grow enough, only what fits is written.
    if (position >= size) {
        return 0;
    }
    const auto n = static_cast<std::uint32_t>(std::min<unsigned long long>(count, size - position));
    std::memmove(Memory() + position, buffer, n);
    SetPosition(position + n);
    return n;
}

void LMemoryStream::Clear() {
    SetSize(0);
    SetPosition(0);
}

void LMemoryStream::LoadFromFile(const WideString& path) {
    // A missing file empties the stream instead of throwing.
    if (!lfc::detail::PathExists(lfc::detail::NativePath(path))) {
        Clear();
        return;
    }
    LFileStream file(path, kFileModeReadShared);
    LoadFromStream(file);
}

void LMemoryStream::LoadFromStream(LStream& source) {
    const unsigned long long sourceSize = source.Size();
    const unsigned long long sourcePos = source.Position();
    // Copies from the source's position to its end into this stream at this stream's position,
    // growing this stream first; this stream's own position is not moved.
    if (sourceSize <= sourcePos) {
        return;
    }
    unsigned long long count = sourceSize - sourcePos;
    const unsigned long long position = Position();
    if (Size() < position + count) {
        SetSize(position + count);
    }
    // A derived stream may not grow: fill what room there is.
    count = std::min(count, Size() > position ? Size() - position : 0);
    unsigned long long done = 0;
    while (done < count) {
        const auto piece =
            static_cast<std::uint32_t>(std::min<unsigned long long>(count - done, 0xFFFFFFFFu));
        // Sources such as queues may deliver less per call: read until one has nothing more.
        const std::uint32_t got = source.Read(Memory() + position + done, piece);
        // If the source ends early, the rest of the grown size keeps the bytes SetSize left there.
        if (got == 0) {
            break;
        }
        done += got;
    }
}

void LMemoryStream::SaveToFile(const WideString& path) {
    LFileStream file(path, kFileModeCreate);
    SaveToStream(file);
}

void LMemoryStream::SaveToStream(LStream& destination) {
    const unsigned long long size = Size();
    const unsigned long long position = Position();
    // Copies from this stream's position to its end, writing at the destination's position after
    // sizing the destination. This stream's position is not moved.
    if (size <= position) {
        return;
    }
    const unsigned long long count = size - position;
    const unsigned long long target = destination.Position();
    if (destination.Size() < target + count) {
        destination.SetSize(target + count);
    }
    unsigned long long done = 0;
    while (done < count) {
        const auto piece =
            static_cast<std::uint32_t>(std::min<unsigned long long>(count - done, 0xFFFFFFFFu));
        destination.WriteBuffer(Memory() + position + done, piece);
        done += piece;
    }
}

// ---- raw serialisation primitives ----

void LMemoryStream::WriteAll(const char* data, std::size_t length) {
    // Splits lengths beyond a 32-bit count into several WriteBuffer calls; a length of 0 writes
    // nothing.
    while (length > 0) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(length, 0xFFFFFFFFu));
        WriteBuffer(data, piece);
        data += piece;
        length -= piece;
    }
}

LMemoryStream& LMemoryStream::operator<<(const char* text) {
    if (text != nullptr) {
        WriteAll(text, std::strlen(text));
    }
    return *this;
}

LMemoryStream& LMemoryStream::operator<<(const AnsiString& text) {
    WriteAll(text.data(), text.size());
    return *this;
}

LMemoryStream& LMemoryStream::operator<<(const wchar_t* text) {
    if (text != nullptr) {
        // The text is written as the bytes WideToUtf16LE returns. The length comes from wcslen, so
        // no terminator is written.
        const std::string bytes = lfc::WideToUtf16LE(text, std::wcslen(text));
        WriteAll(bytes.data(), bytes.size());
    }
    return *this;
}

LMemoryStream& LMemoryStream::operator<<(const WideString& text) {
    const std::string bytes = lfc::WideToUtf16LE(text.data(), text.size());
    WriteAll(bytes.data(), bytes.size());
    return *this;
}

LMemoryStream& LMemoryStream::operator>>(AnsiString& field) {
    const unsigned long long position = Position();
    const unsigned long long left = Size() > position ? Size() - position : 0;
    // The field's current length decides how many bytes are read: a field of 8 characters with 5
    // bytes left reads 5. The result is then trimmed, so the new length can be shorter.
    const auto n = static_cast<std::size_t>(std::min<unsigned long long>(field.size(), left));
    AnsiString bytes(Memory() == nullptr ? "" : Memory() + position, static_cast<unsigned int>(n));
    SetPosition(position + n);
    field = bytes.Trim();
    return *this;
}

LMemoryStream& LMemoryStream::operator>>(WideString& field) {
    const unsigned long long position = Position();
    const unsigned long long left = Size() > position ? Size() - position : 0;
    // The width is two bytes per UTF-16 code unit of the field's current text.
    const unsigned long long width =
        2 * static_cast<unsigned long long>(lfc::Utf16Length(field.data(), field.size()));
    const auto n = static_cast<std::size_t>(std::min(width, left));
    WideString text(lfc::Utf16LEToWide(Memory() == nullptr ? "" : Memory() + position, n));
    SetPosition(position + n);
    field = text.Trim();
    return *this;
}

namespace {

// Offset of the first match of needle in the bytes, or npos.
std::size_t FindBytes(const char* data, std::size_t length, const std::string& needle) {
    // An empty delimiter or a missing block counts as no match.
    if (needle.empty() || data == nullptr) {
        return std::string_view::npos;
    }
    return std::string_view(data, length).find(needle);
}

} // namespace

AnsiString LMemoryStream::ReadText(const AnsiString& delimiter, int) {
    const unsigned long long position = Position();
    if (position >= Size()) {
        return AnsiString();
    }
    const auto left = static_cast<std::size_t>(Size() - position);
    const char* start = Memory() + position;
    const std::size_t at = FindBytes(start, left, delimiter);
    // Without a match nothing is consumed and the result is empty. With a match, the returned text
    // includes the delimiter.
    if (at == std::string_view::npos) {
        return AnsiString();
    }
    const std::size_t n = at + delimiter.size();
    SetPosition(position + n);
    AnsiString text;
    text.assign(start, n);
    return text;
}

WideString LMemoryStream::ReadText(const WideString& delimiter, int) {
    const unsigned long long position = Position();
    if (position >= Size()) {
        return WideString();
    }
    const auto left = static_cast<std::size_t>(Size() - position);
    const char* start = Memory() + position;
    const std::string needle = lfc::WideToUtf16LE(delimiter.data(), delimiter.size());
    std::size_t at = FindBytes(start, left, needle);
    // Only a match on a code-unit boundary counts.
    while (at != std::string_view::npos && at % 2 != 0) {
        // Example: with bytes 0A 0A 00 41 0A 00 and needle 0A 00, the match at offset 1 is skipped
        // and the one at 4 is taken, consuming 6 bytes.
        const std::size_t next = std::string_view(start, left).find(needle, at + 1);
        at = next;
    }
    if (at == std::string_view::npos) {
        return WideString();
    }
    const std::size_t n = at + needle.size();
    SetPosition(position + n);
    return WideString(lfc::Utf16LEToWide(start, n));
}

// ---- conversions written at the position ----

void LMemoryStream::ReplaceTail(const std::string& bytes) {
    // Empty bytes leave the stream unchanged. Otherwise the stream ends right after the new bytes,
    // dropping whatever followed the position, and the position ends after them.
    if (bytes.empty()) {
        return;
    }
    const unsigned long long position = Position();
    SetSize(position + bytes.size());
    SetPosition(position);
    WriteAll(bytes.data(), bytes.size());
}

namespace {

// The text a length names: -1 up to and including the terminator; null, 0 or below -1 nothing.
template <typename Char>
std::basic_string<Char> Span(const Char* text, int length) {
    if (text == nullptr || length == 0 || length < -1) {
        return {};
    }
    if (length == -1) {
        std::size_t n = 0;
        while (text[n] != 0) {
            ++n;
        }
        if (n == 0) {
            return {};
        }
        // The count includes the terminator, so the terminator is converted and written too.
        return std::basic_string<Char>(text, n + 1);
    }
    return std::basic_string<Char>(text, static_cast<std::size_t>(length));
}

} // namespace

// Decodes from the code page to wide text and writes it as UTF-16LE bytes.
void LMemoryStream::AnsiToUnicode(const char* text, int length, int codePage) {
    const std::wstring wide = lfc::DecodeCodePage(Span(text, length), codePage);
    ReplaceTail(lfc::WideToUtf16LE(wide.data(), wide.size()));
}

void LMemoryStream::UnicodeToAnsi(const wchar_t* text, int length, int codePage) {
    ReplaceTail(lfc::EncodeCodePage(Span(text, length), codePage));
}

void LMemoryStream::UnicodeToUtf8(const wchar_t* text, int length) {
    ReplaceTail(lfc::EncodeCodePage(Span(text, length), lfc::kCodePageUtf8));
}

// Goes through wide text: decoded from codePage, then encoded as UTF-8.
void LMemoryStream::AnsiToUtf8(const char* text, int length, int codePage) {
    const std::wstring wide = lfc::DecodeCodePage(Span(text, length), codePage);
    ReplaceTail(lfc::EncodeCodePage(wide, lfc::kCodePageUtf8));
}

void LMemoryStream::Utf8ToUnicode(const char* text, int length) {
    const std::wstring wide = lfc::DecodeCodePage(Span(text, length), lfc::kCodePageUtf8);
    ReplaceTail(lfc::WideToUtf16LE(wide.data(), wide.size()));
}

void LMemoryStream::Utf8ToAnsi(const char* text, int length, int codePage) {
    const std::wstring wide = lfc::DecodeCodePage(Span(text, length), lfc::kCodePageUtf8);
    ReplaceTail(lfc::EncodeCodePage(wide, codePage));
}

// ---- helpers ----

void LMemoryStream::Increment(unsigned long long count) {
    const unsigned long long position = Position();
    const unsigned long long left = Size() > position ? Size() - position : 0;
    // Moves forward by count but never past the end.
    SetPosition(position + std::min(count, left));
}

void LMemoryStream::Zero() {
    Clear();
}

unsigned long long LMemoryStream::WriteZero(unsigned long long count) {
    // Zeroes count bytes from the position, growing the stream as needed, moves past them and
    // returns the new size. A count of 0 only returns the size.
    const unsigned long long position = Position();
    if (count > 0) {
        if (Size() < position + count) {
            SetSize(position + count); // new bytes are already zero
        }
        const unsigned long long end = std::min(position + count, Size());
        if (end > position) {
            std::memset(Memory() + position, 0, static_cast<std::size_t>(end - position));
        }
        SetPosition(end);
    }
    return Size();
}

int LMemoryStream::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vprintf(format, args);
    va_end(args);
    return n;
}
