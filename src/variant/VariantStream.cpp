// The byte form of variant lists: a 2-byte tag per value followed by the value's fields, all numbers
// little-endian, texts as counted UTF-16LE or 8-bit fields.
#include "lfc/variant/LVariant.h"

#include "lfc/core/CodePage.h"
#include "lfc/streams/LMemoryStream.h"
#include "streams/ByteOrder.h"
#include "variant/VariantAccess.h"
#include "variant/VariantBytes.h"
#include "variant/VariantType.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using lfc::detail::ByteBlock;
using lfc::detail::FindType;
using lfc::detail::Storage;
using lfc::detail::StoreLE;
using lfc::detail::TypeOf;
using lfc::detail::VariantAccess;
using lfc::detail::VariantType;

namespace {

// The written type of a tag: its table entry, or null when the tag is not in the byte form.
const VariantType* WrittenType(unsigned short tag) {
    const VariantType* type = FindType(tag);
    return type != nullptr && type->written ? type : nullptr;
}

constexpr std::uint64_t kMaxCount = 0xFFFFFFFFu;

std::uint32_t CheckedCount(std::uint64_t count) {
    if (count > kMaxCount) {
        throw std::length_error("variant text too long for the byte form");
    }
    return static_cast<std::uint32_t>(count);
}

// Copies n bytes that do not overlap; up to 32 bytes without a call, as two fixed-size copies that may
// overlap each other.
inline void CopySmall(char* to, const char* from, std::size_t n) {
    if (n >= 16 && n <= 32) {
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8 && n < 16) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n > 0) {
        std::memcpy(to, from, n);
    }
}

// The index of the first NUL in p[0, n), or n; sixteen bytes at a time with vector instructions (the
// last sixteen overlapping those before), else eight at a time.
inline std::size_t FirstNul(const char* p, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const auto nuls = [&](std::size_t at) {
        return static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), zero)));
    };
    for (; i + 16 <= n; i += 16) {
        if (const unsigned found = nuls(i)) {
            return i + static_cast<std::size_t>(__builtin_ctz(found));
        }
    }
    if (i < n && n >= 16) {
        // No NUL before i, so the first in the last sixteen is the first of all.
        const unsigned found = nuls(n - 16);
        return found != 0 ? n - 16 + static_cast<std::size_t>(__builtin_ctz(found)) : n;
    }
#else
    constexpr std::uint64_t kLow = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        if (((word - kLow) & ~word & kHigh) != 0) {
            break; // a NUL among these eight
        }
    }
#endif
    while (i < n && p[i] != '\0') {
        ++i;
    }
    return i;
}

// Texts up to this many characters or units are converted in place here when they are all below the
// surrogates; others (and any with a character at or above them) by the library's conversion.
constexpr std::size_t kInlineConversion = 16;

// UTF-16LE units (bytes / 2 of them) as characters at out; returns the characters.
inline std::size_t Widen(const char* units, std::size_t bytes, wchar_t* out) {
    const std::size_t count = bytes / 2;
    if (count <= kInlineConversion) {
        std::size_t i = 0;
        for (; i < count; ++i) {
            const auto unit = lfc::detail::LoadLE<std::uint16_t>(units + 2 * i);
            if (unit >= 0xD800) {
                break;
            }
            out[i] = static_cast<wchar_t>(unit);
        }
        if (i == count) {
            return count;
        }
    }
    return lfc::Utf16LEToWide(units, bytes, out);
}

// A text as UTF-16LE at out (room for two units per character); returns the bytes written.
inline std::size_t Narrow(std::wstring_view text, char* out) {
    if (text.size() <= kInlineConversion) {
        std::size_t i = 0;
        for (; i < text.size(); ++i) {
            const auto c = static_cast<std::uint32_t>(text[i]);
            if (c >= 0xD800) {
                break;
            }
            lfc::detail::StoreLE(out + 2 * i, static_cast<std::uint16_t>(c));
        }
        if (i == text.size()) {
            return 2 * i;
        }
    }
    return lfc::WideToUtf16LE(text.data(), text.size(), out);
}

// Whether count UTF-16LE units form valid UTF-16: every surrogate in a pair, high then low. Units
// without surrogates, the common case, are checked eight at a time with vector instructions (the last
// eight overlapping those before), else four at a time.
inline bool ValidUtf16(const char* units, std::size_t count) {
    bool found = false;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i top5 = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    const auto surrogates = [&](std::size_t at) {
        const __m128i run = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + 2 * at));
        return _mm_cmpeq_epi16(_mm_and_si128(run, top5), surrogate);
    };
    __m128i seen = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        seen = _mm_or_si128(seen, surrogates(i));
    }
    if (i < count && count >= 8) {
        seen = _mm_or_si128(seen, surrogates(count - 8));
        i = count;
    }
    found = _mm_movemask_epi8(seen) != 0;
#else
    constexpr std::uint64_t kTop5 = 0xF800F800F800F800ull; // the bits that tell a surrogate
    constexpr std::uint64_t kSurrogate = 0xD800D800D800D800ull;
    constexpr std::uint64_t kOne = 0x0001000100010001ull;
    constexpr std::uint64_t kHigh = 0x8000800080008000ull;
    for (; i + 4 <= count; i += 4) {
        const std::uint64_t x = (lfc::detail::LoadLE<std::uint64_t>(units + 2 * i) & kTop5) ^ kSurrogate;
        found |= ((x - kOne) & ~x & kHigh) != 0; // a unit of x that is 0
    }
#endif
    for (; i < count; ++i) {
        found |= (lfc::detail::LoadLE<std::uint16_t>(units + 2 * i) & 0xF800u) == 0xD800u;
    }
    if (!found) {
        return true;
    }
    for (i = 0; i < count; ++i) {
        const auto unit = lfc::detail::LoadLE<std::uint16_t>(units + 2 * i);
        if (unit < 0xD800 || unit > 0xDFFF) {
            continue;
        }
        if (unit > 0xDBFF || i + 1 == count) {
            return false;
        }
        const auto low = lfc::detail::LoadLE<std::uint16_t>(units + 2 * (i + 1));
        if (low < 0xDC00 || low > 0xDFFF) {
            return false;
        }
        ++i;
    }
    return true;
}

// The bytes of a list, gathered in a small buffer so that they reach the stream in few writes.
class StreamSink {
public:
    explicit StreamSink(LMemoryStream& stream) : m_stream(stream) {}

    template <typename T>
    void Put(T value) {
        Need(sizeof(T));
        lfc::detail::StoreLE(m_buffer + m_used, value);
        m_used += sizeof(T);
    }
    // A record of at most kRecordRoom bytes is written straight into the buffer: Room gives where,
    // Advance takes the bytes written.
    char* Room() {
        Need(kRecordRoom);
        return m_buffer + m_used;
    }
    void Advance(std::size_t bytes) { m_used += bytes; }
    void Append(const char* data, std::size_t length) {
        Need(length);
        if (length > kRoom) {
            Write(data, length);
            return;
        }
        std::memcpy(m_buffer + m_used, data, length);
        m_used += length;
    }
    // Wide text of units UTF-16 code units.
    void AppendUtf16(std::wstring_view text, std::uint64_t units) {
        const std::uint64_t bytes = 2 * units;
        Need(bytes);
        if (bytes > kRoom) {
            const std::string encoded = lfc::WideToUtf16LE(text.data(), text.size());
            Write(encoded.data(), encoded.size());
            return;
        }
        m_used += lfc::WideToUtf16LE(text.data(), text.size(), m_buffer + m_used);
    }
    void Flush() {
        Write(m_buffer, m_used);
        m_used = 0;
    }

    static constexpr std::size_t kRecordRoom = 512;

private:
    static constexpr std::size_t kRoom = 4096;

    void Need(std::uint64_t bytes) {
        if (kRoom - m_used < bytes) {
            Flush();
        }
    }
    void Write(const char* data, std::size_t length) {
        for (std::size_t done = 0; done < length;) {
            const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(length - done, kMaxCount));
            m_stream.WriteBuffer(data + done, piece);
            done += piece;
        }
    }

    LMemoryStream& m_stream;
    std::size_t m_used = 0;
    char m_buffer[kRoom];
};

// The bytes of a list appended straight to a byte block.
class BlockSink {
public:
    explicit BlockSink(ByteBlock& block) : m_block(block) {}

    template <typename T>
    void Put(T value) {
        lfc::detail::StoreLE(m_block.Extend(sizeof(T)), value);
    }
    char* Room() { return m_block.Room(kRecordRoom); }
    void Advance(std::size_t bytes) { m_block.Advance(bytes); }
    void Append(const char* data, std::size_t length) { m_block.Append(data, length); }
    void AppendUtf16(std::wstring_view text, std::uint64_t units) {
        char* at = m_block.Room(static_cast<std::size_t>(2 * units));
        m_block.Advance(lfc::WideToUtf16LE(text.data(), text.size(), at));
    }
    void Flush() {}

    static constexpr std::size_t kRecordRoom = StreamSink::kRecordRoom;

private:
    ByteBlock& m_block;
};

// Texts up to this many characters are written as one record: tag, count and at most two UTF-16
// units per character.
constexpr std::size_t kShortText = (StreamSink::kRecordRoom - 6) / 4;

// Identity fields up to this many bytes are written as one record: tag, then count and bytes of each.
constexpr std::size_t kShortField = (StreamSink::kRecordRoom - 2) / 3 - 4;

// Reads records straight from memory; the caller moves its own position by what Position() says.
class ByteCursor {
public:
    ByteCursor(const char* data, std::size_t size, std::size_t position)
        : m_data(data), m_position(position), m_size(size) {}

    const char* Data() const { return m_data; }
    std::uint64_t Size() const { return m_size; }
    std::uint64_t Left() const { return m_size > m_position ? m_size - m_position : 0; }
    std::uint64_t Position() const { return m_position; }
    // The caller has made sure that Left() >= sizeof(T).
    template <typename T>
    T Get() {
        const T value = lfc::detail::LoadLE<T>(m_data + m_position);
        m_position += sizeof(T);
        return value;
    }
    // A count field: 0 (nothing consumed) when fewer than 4 bytes are left.
    std::uint32_t Count() { return Left() >= 4 ? Get<std::uint32_t>() : 0; }
    // A counted UTF-16 field, cut to what the stream still holds (so a count beyond the end neither
    // allocates for it nor reads past it), without its trailing blanks and NULs, made the text of tag
    // in v (empty); charge, when given, is told of the text's bytes first.
    // v may hold a value already: a heap text of exactly the new text's length is rewritten in place,
    // anything else is cleared first. Every heap text made holds exactly its characters and a NUL, so
    // a list read again and again never holds more memory than its texts show.
    void Wide(LVariant& v, unsigned short tag, const lfc::detail::VariantCharge* charge) {
        const std::uint64_t count = Count();
        const std::uint64_t left = Left();
        const auto bytes = static_cast<std::size_t>(std::min(2 * std::min(count, (left + 1) / 2), left));
        const char* units = m_data + m_position;
        m_position += bytes;
        // Blanks and NULs are single UTF-16 units that never belong to a surrogate pair, so the
        // trailing ones can go before the units are decoded.
        std::size_t kept = bytes / 2;
        const auto unitAt = [units](std::size_t i) {
            return lfc::detail::LoadLE<std::uint16_t>(units + 2 * i);
        };
        while (kept > 0 && unitAt(kept - 1) == u' ') {
            --kept;
        }
        while (kept > 0 && unitAt(kept - 1) == 0) {
            --kept;
        }
        // A text of up to kInlineUnits units is gathered into the value's 16 bytes, then zeros (which
        // are no surrogates, so the 16 bytes are checked in one step): sixteen bytes are copied when the
        // record has them, and those past the text cleared.
        const bool inPlace = kept <= lfc::detail::kInlineUnits;
        unsigned char held[16] = {};
        if (inPlace) {
            if (m_size - static_cast<std::uint64_t>(units - m_data) >= sizeof held) {
                static constexpr unsigned char kKeep[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
                std::uint64_t words[2];
                std::uint64_t keep[2];
                std::memcpy(words, units, sizeof words);
                std::memcpy(keep, kKeep + 16 - 2 * kept, sizeof keep);
                words[0] &= keep[0];
                words[1] &= keep[1];
                std::memcpy(held, words, sizeof held);
            } else if (kept > 0) {
                std::memcpy(held, units, 2 * kept);
            }
        }
        if (inPlace ? ValidUtf16(reinterpret_cast<const char*>(held), lfc::detail::kInlineUnits)
                    : ValidUtf16(units, kept)) {
            // Held as the units themselves: the charge is what the text takes once it is turned into
            // wide characters (operator void* does that in place).
            if (charge != nullptr) {
                (*charge)(kept <= lfc::detail::kInlineChars
                              ? sizeof(LVariant)
                              : sizeof(LVariant) + (kept + 1) * sizeof(wchar_t));
            }
            if (inPlace) {
                VariantAccess::Clear(v);
                VariantAccess::SetInlineUnits(v, tag, held, kept);
                return;
            }
            if (char* same = VariantAccess::HeapUnitsOf(v, kept)) {
                std::memcpy(same, units, 2 * kept);
                VariantAccess::SetTag(v, tag);
                return;
            }
            char* copy = new char[2 * kept + 2];
            std::memcpy(copy, units, 2 * kept);
            copy[2 * kept] = copy[2 * kept + 1] = '\0';
            VariantAccess::Clear(v);
            VariantAccess::AdoptUnits(v, tag, copy, kept);
            return;
        }
        // Unpaired surrogates become U+FFFD as the characters are decoded.
        if (kept <= lfc::detail::kInlineChars) {
            if (charge != nullptr) {
                (*charge)(sizeof(LVariant));
            }
            VariantAccess::Clear(v);
            wchar_t chars[lfc::detail::kInlineChars];
            VariantAccess::SetText(v, tag, chars, Widen(units, 2 * kept, chars));
            return;
        }
        if (charge != nullptr) {
            (*charge)(sizeof(LVariant) + (kept + 1) * sizeof(wchar_t));
        }
        // Decoding never gives more characters than units; only surrogate pairs give fewer.
        wchar_t* room = VariantAccess::HeapTextRoom(v, kept);
        if (room != nullptr && VariantAccess::WideForm(v).size() == kept) {
            const std::size_t length = Widen(units, 2 * kept, room);
            room[length] = L'\0';
            VariantAccess::SetHeapTextLength(v, tag, length);
            if (length == kept) {
                return;
            }
        }
        std::unique_ptr<wchar_t[]> chars(new wchar_t[kept + 1]);
        std::size_t length = Widen(units, 2 * kept, chars.get());
        chars[length] = L'\0';
        if (length != kept) {
            std::unique_ptr<wchar_t[]> fitted(new wchar_t[length + 1]);
            std::memcpy(fitted.get(), chars.get(), (length + 1) * sizeof(wchar_t));
            chars = std::move(fitted);
        }
        VariantAccess::Clear(v);
        VariantAccess::AdoptText(v, tag, chars.release(), length);
    }
    // A counted 8-bit field, cut to what the stream still holds, read as the stream reads a
    // fixed-width 8-bit field: up to its first NUL, without trailing blanks. Its characters are
    // field[0, end).
    void Ansi(const char*& field, std::size_t& end) {
        const std::uint64_t count = Count();
        const auto bytes = static_cast<std::size_t>(std::min(count, Left()));
        field = m_data + m_position;
        m_position += bytes;
        end = FirstNul(field, bytes);
        while (end > 0 && field[end - 1] == ' ') {
            --end;
        }
    }
    // The records a read from position on would take: it stops at an unknown tag or a record cut
    // short.
    std::size_t Records(std::uint64_t position) const {
        std::size_t records = 0;
        std::uint64_t at = position;
        const auto left = [&] { return m_size > at ? m_size - at : 0; };
        // Skips a count field and the bytes it counts (unitBytes each), cut to what is there.
        const auto skipCounted = [&](std::uint64_t unitBytes) {
            std::uint64_t count = 0;
            if (left() >= 4) {
                count = lfc::detail::LoadLE<std::uint32_t>(m_data + at);
                at += 4;
            }
            at += std::min(count * unitBytes, left());
        };
        while (left() >= 2) {
            const VariantType* type = WrittenType(lfc::detail::LoadLE<std::uint16_t>(m_data + at));
            at += 2;
            if (type == nullptr || left() < type->wireSize) {
                break;
            }
            if (type->storage == Storage::kText) {
                skipCounted(2);
            } else if (type->storage == Storage::kImageUID) {
                skipCounted(1);
                skipCounted(1);
                skipCounted(1);
            } else {
                at += type->wireSize;
            }
            ++records;
        }
        return records;
    }
    void Rewind(std::uint64_t position) { m_position = position; }

private:
    const char* m_data;
    std::uint64_t m_position;
    const std::uint64_t m_size;
};

template <typename Sink>
void WriteList(const LVector<LVariant>& list, Sink& out) {
    for (const LVariant& v : list) {
        const unsigned short tag = v.Type();
        if (const std::size_t width = lfc::detail::WrittenNumberWidth(tag)) {
            // All 8 bytes go in; only the type's width is kept.
            char* at = out.Room();
            StoreLE(at, tag);
            StoreLE(at + 2, VariantAccess::Bits(v));
            out.Advance(2 + width);
            continue;
        }
        const VariantType& type = TypeOf(tag);
        if (!type.written) {
            continue;
        }
        switch (type.storage) {
        case Storage::kBits: {
            // All 8 bytes go in; only the type's width is kept.
            char* at = out.Room();
            StoreLE(at, tag);
            StoreLE(at + 2, VariantAccess::Bits(v));
            out.Advance(2 + type.wireSize);
            break;
        }
        case Storage::kText: {
            if (VariantAccess::HoldsUnits(v)) {
                const std::string_view bytes = VariantAccess::Units(v);
                const auto units = static_cast<std::uint32_t>(bytes.size() / 2); // read from a count
                if (!VariantAccess::OnHeap(v)) {
                    // All 16 bytes go in; only the units are kept.
                    char* at = out.Room();
                    StoreLE(at, tag);
                    StoreLE(at + 2, units);
                    std::memcpy(at + 6, VariantAccess::Value(v), 2 * lfc::detail::kInlineUnits);
                    out.Advance(6 + bytes.size());
                    break;
                }
                if (bytes.size() <= Sink::kRecordRoom - 6) {
                    char* at = out.Room();
                    StoreLE(at, tag);
                    StoreLE(at + 2, units);
                    std::memcpy(at + 6, bytes.data(), bytes.size());
                    out.Advance(6 + bytes.size());
                    break;
                }
                out.Put(tag);
                out.Put(units);
                out.Append(bytes.data(), bytes.size());
                break;
            }
            const std::wstring_view text = VariantAccess::WideForm(v);
            if (text.size() <= kShortText) {
                // Encoded in one pass (each character takes at most two units); the count goes in after.
                char* at = out.Room();
                StoreLE(at, tag);
                const std::size_t bytes = Narrow(text, at + 6);
                StoreLE(at + 2, static_cast<std::uint32_t>(bytes / 2));
                out.Advance(6 + bytes);
                break;
            }
            const std::uint32_t units = CheckedCount(lfc::Utf16Length(text.data(), text.size()));
            out.Put(tag);
            out.Put(units);
            out.AppendUtf16(text, units);
            break;
        }
        case Storage::kDecimal: {
            const LDecimal d = v.Decimal();
            out.Put(tag);
            out.Put(static_cast<std::uint16_t>(lvtDecimal));
            out.Put(d.scale);
            out.Put(d.sign);
            out.Put(d.hi32);
            out.Put(d.lo64);
            break;
        }
        case Storage::kArea:
        case Storage::kLine:
        case Storage::kPoint3D: {
            char* at = out.Room();
            StoreLE(at, tag);
            const unsigned char* value = VariantAccess::Value(v);
            for (std::size_t i = 0; i < 4; ++i) { // all four words go in; only the type's are kept
                std::uint32_t word;
                std::memcpy(&word, value + 4 * i, sizeof word);
                StoreLE(at + 2 + 4 * i, word);
            }
            out.Advance(2 + type.wireSize);
            break;
        }
        case Storage::kImageUID: {
            const lfc::detail::IdentityBlock& block = *VariantAccess::HeldIdentity(v);
            const std::size_t* lengths = block.lengths;
            for (int i = 0; i < 3; ++i) {
                CheckedCount(lengths[i]);
            }
            const char* field = block.Fields();
            if (lengths[0] <= kShortField && lengths[1] <= kShortField && lengths[2] <= kShortField) {
                // Written as one record straight into the room.
                char* at = out.Room();
                StoreLE(at, tag);
                std::size_t used = 2;
                for (int i = 0; i < 3; ++i) {
                    StoreLE(at + used, static_cast<std::uint32_t>(lengths[i]));
                    CopySmall(at + used + 4, field, lengths[i]);
                    used += 4 + lengths[i];
                    field += lengths[i];
                }
                out.Advance(used);
                break;
            }
            out.Put(tag);
            for (int i = 0; i < 3; ++i) {
                out.Put(static_cast<std::uint32_t>(lengths[i]));
                out.Append(field, lengths[i]);
                field += lengths[i];
            }
            break;
        }
        case Storage::kNothing:
        case Storage::kBytes:
            break; // never written
        }
    }
}

// The bytes a value of an image identity holds.
std::size_t ImageUIDBytes(std::size_t study, std::size_t series, std::size_t instance) {
    return sizeof(LVariant) + sizeof(LImageUID) + study + series + instance;
}

constexpr bool WordValuesOfTwoToFourWords() {
    for (const VariantType& type : lfc::detail::types::kTypes) {
        const bool words = type.storage == Storage::kArea || type.storage == Storage::kLine ||
                           type.storage == Storage::kPoint3D;
        if (words && type.written && type.wireSize != 8 && type.wireSize != 12 && type.wireSize != 16) {
            return false;
        }
    }
    return true;
}
static_assert(WordValuesOfTwoToFourWords(), "areas, lines and 3D points are written as 2, 3 or 4 words");

// The value of a record that is not a number, read from in (just after its tag) into v, whose memory
// is used again where it fits; charge, when given, is told of the value first (texts and image
// identities: here; other values: by the caller).
void ReadValue(ByteCursor& in, const VariantType& type, unsigned short tag, LVariant& v,
               const lfc::detail::VariantCharge* charge) {
    switch (type.storage) {
    case Storage::kText:
        in.Wide(v, tag, charge);
        break;
    case Storage::kDecimal: {
        in.Get<std::uint16_t>(); // the type word; the tag already says decimal
        LDecimal d;
        d.scale = in.Get<std::uint8_t>();
        d.sign = in.Get<std::uint8_t>();
        d.hi32 = in.Get<std::uint32_t>();
        d.lo64 = in.Get<std::uint64_t>();
        v = LVariant(d);
        break;
    }
    case Storage::kArea:
    case Storage::kLine:
    case Storage::kPoint3D: {
        // Two, three or four words (8, 12 or 16 bytes), each read on its own: a copy of a variable
        // length would cost more than the words.
        std::uint32_t words[4] = {0, 0, 0, 0};
        words[0] = in.Get<std::uint32_t>();
        words[1] = in.Get<std::uint32_t>();
        if (type.wireSize >= 12) {
            words[2] = in.Get<std::uint32_t>();
        }
        if (type.wireSize >= 16) {
            words[3] = in.Get<std::uint32_t>();
        }
        VariantAccess::Clear(v);
        VariantAccess::SetValue(v, tag, words, sizeof words);
        break;
    }
    case Storage::kImageUID: {
        const char* fields[3];
        std::size_t lengths[3];
        for (int i = 0; i < 3; ++i) {
            in.Ansi(fields[i], lengths[i]);
        }
        if (charge != nullptr) {
            (*charge)(ImageUIDBytes(lengths[0], lengths[1], lengths[2]));
        }
        // An identity whose fields take as many bytes is written over in place (its LImageUID, when
        // one was built, is dropped); otherwise the value gets a new block.
        lfc::detail::IdentityBlock* block = VariantAccess::HeldIdentity(v);
        if (block != nullptr && block->Total() == lengths[0] + lengths[1] + lengths[2]) {
            delete block->uid;
            block->uid = nullptr;
        } else {
            block = lfc::detail::NewIdentity(lengths);
            VariantAccess::Clear(v);
            VariantAccess::SetHeld(v, tag, block);
        }
        char* at = block->Fields();
        for (int i = 0; i < 3; ++i) {
            block->lengths[i] = lengths[i];
            CopySmall(at, fields[i], lengths[i]);
            at += lengths[i];
        }
        break;
    }
    case Storage::kBits: // numbers are read by the caller
    case Storage::kNothing:
    case Storage::kBytes:
        break; // never written, so never read
    }
}

// One value per record from the cursor's position on; stops at an unknown tag or a record cut short,
// with the cursor at that record, otherwise at the end. The values go to the first `reusable` elements
// of list in turn, whose memory is used again where it fits, and then to new elements at its end;
// reused elements that no record reached are removed. The records are read once; only when the list
// runs out of room are the records still to come counted, so that it grows once, to the size it needs.
// The loop keeps its position and the list's elements in locals, so that the stores into the values
// never make it read them back from memory; numbers are read in the loop itself.
void ReadList(ByteCursor& cursor, LVector<LVariant>& list, std::size_t reusable,
              const lfc::detail::VariantCharge* charge) {
    const char* const data = cursor.Data();
    const std::uint64_t size = cursor.Size();
    std::uint64_t at = cursor.Position();
    std::size_t held = list.size();
    std::size_t next = held - reusable;
    LVariant* values = list.data();
    while (size > at && size - at >= 2) {
        const std::uint64_t start = at;
        const auto tag = lfc::detail::LoadLE<std::uint16_t>(data + at);
        at += 2;
        const std::size_t width = lfc::detail::WrittenNumberWidth(tag);
        const VariantType* type = nullptr;
        if (width == 0) {
            type = WrittenType(tag);
        }
        if ((width == 0 && type == nullptr) || size - at < (width != 0 ? width : type->wireSize)) {
            // An unknown tag, or a record cut short: keep what was read and leave the position at
            // the record, so the caller sees what is left.
            at = start;
            break;
        }
        if (next >= held && held == list.capacity()) {
            list.reserve(held + ByteCursor(data, static_cast<std::size_t>(size), 0).Records(start));
            values = list.data();
        }
        if (charge != nullptr &&
            (width != 0 || (type->storage != Storage::kText && type->storage != Storage::kImageUID))) {
            (*charge)(sizeof(LVariant));
        }
        if (next >= held) {
            list.emplace_back();
            values = list.data();
            held = list.size();
        }
        LVariant& v = values[next++];
        if (width != 0) {
            std::uint64_t bits = 0;
            if (size - at >= 8) {
                // One 8-byte load, cut to the width.
                bits =
                    lfc::detail::LoadLE<std::uint64_t>(data + at) & (~std::uint64_t{0} >> (64 - 8 * width));
            } else {
                for (std::size_t i = 0; i < width; ++i) {
                    bits |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
                }
            }
            at += width;
            VariantAccess::Clear(v);
            VariantAccess::SetBits(v, tag, bits);
            continue;
        }
        ByteCursor in(data, static_cast<std::size_t>(size), static_cast<std::size_t>(at));
        ReadValue(in, *type, tag, v, charge);
        at = in.Position();
    }
    if (next < held) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(next), list.end());
    }
    cursor.Rewind(at);
}

} // namespace

void LVariant::VrArrayToStream(const LVector<LVariant>& list, LMemoryStream& stream) {
    StreamSink out(stream);
    WriteList(list, out);
    out.Flush();
}

void LVariant::StreamToVrArray(LMemoryStream& stream, LVector<LVariant>& list) {
    const auto size = static_cast<std::size_t>(stream.Size());
    ByteCursor in(stream.Memory(), size,
                  static_cast<std::size_t>(std::min<std::uint64_t>(stream.Position(), size)));
    ReadList(in, list, 0, nullptr);
    stream.SetPosition(in.Position());
}

namespace lfc::detail {

void AppendVariantList(const LVector<LVariant>& list, ByteBlock& out) {
    const std::size_t start = out.Size();
    BlockSink sink(out);
    try {
        WriteList(list, sink);
    } catch (...) {
        out.Truncate(start);
        throw;
    }
}

std::size_t ReadVariantList(const char* data, std::size_t size, LVector<LVariant>& list,
                            const VariantCharge* charge) {
    ByteCursor in(data, size, 0);
    ReadList(in, list, 0, charge);
    return static_cast<std::size_t>(in.Position());
}

std::size_t ReplaceVariantList(const char* data, std::size_t size, LVector<LVariant>& list,
                               const VariantCharge* charge) {
    ByteCursor in(data, size, 0);
    ReadList(in, list, list.size(), charge);
    return static_cast<std::size_t>(in.Position());
}

std::size_t VariantListBytes(const LVector<LVariant>& list) {
    std::size_t bytes = list.capacity() * sizeof(LVariant);
    for (const LVariant& v : list) {
        if (!VariantAccess::OnHeap(v)) {
            continue; // all of it is in the element
        }
        switch (TypeOf(v.Type()).storage) {
        case Storage::kText:
            bytes += VariantAccess::HoldsUnits(v) ? VariantAccess::Units(v).size() + 2
                                                  : (VariantAccess::WideForm(v).size() + 1) * sizeof(wchar_t);
            break;
        case Storage::kImageUID: {
            const lfc::detail::IdentityBlock& block = *VariantAccess::HeldIdentity(v);
            bytes += sizeof block + block.Total();
            if (block.uid != nullptr) {
                bytes += sizeof(LImageUID) + block.uid->studyUID.capacity() +
                         block.uid->seriesUID.capacity() + block.uid->instanceUID.capacity();
            }
            break;
        }
        case Storage::kBytes:
            bytes += v.ByteArray().capacity();
            break;
        default:
            break;
        }
    }
    return bytes;
}

} // namespace lfc::detail
