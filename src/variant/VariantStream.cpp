// The byte form of variant lists: a 2-byte tag per value followed by the value's fields, all numbers
// little-endian, texts as counted UTF-16LE or 8-bit fields.
#include "lfc/variant/LVariant.h"

#include "lfc/core/CodePage.h"
#include "lfc/streams/LMemoryStream.h"
#include "streams/ByteOrder.h"
#include "variant/VariantAccess.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

using lfc::detail::VariantAccess;

namespace {

// How the value of each written tag is laid out after the tag.
enum class Layout {
    kNone,     // not written
    kBits8,    // 1 byte
    kBits16,   // 2 bytes
    kBits32,   // 4 bytes
    kBits64,   // 8 bytes
    kText,     // UTF-16 unit count (4 bytes), the units
    kDecimal,  // type word, scale, sign, hi32, lo64 (16 bytes)
    kRect,     // four int32
    kPair,     // two int32 (point or size)
    kImageUID, // three counted 8-bit fields
    kFloat3,   // three IEEE floats
    kLine,     // four int32
};

Layout LayoutOf(unsigned short tag) {
    switch (tag) {
    case lvtChar:
    case lvtByte:
        return Layout::kBits8;
    case lvtShort:
    case lvtBool:
    case lvtWord:
        return Layout::kBits16;
    case lvtLong:
    case lvtFloat:
    case lvtDWord:
        return Layout::kBits32;
    case lvtDouble:
    case lvtDate:
    case lvtInt64:
    case lvtUInt64:
    case lvtUInt:
        return Layout::kBits64;
    case lvtString:
    case lvtAnsiString:
        return Layout::kText;
    case lvtDecimal:
        return Layout::kDecimal;
    case lvtRect:
        return Layout::kRect;
    case lvtPoint:
    case lvtSize:
        return Layout::kPair;
    case lvtImageUID:
        return Layout::kImageUID;
    case lvt3DPoint:
        return Layout::kFloat3;
    case lvt2DLine:
        return Layout::kLine;
    default:
        return Layout::kNone;
    }
}

// Bytes after the tag for the layouts of fixed size; 0 for the counted ones.
std::uint64_t FixedSize(Layout layout) {
    switch (layout) {
    case Layout::kBits8:
        return 1;
    case Layout::kBits16:
        return 2;
    case Layout::kBits32:
        return 4;
    case Layout::kBits64:
        return 8;
    case Layout::kDecimal:
        return 16;
    case Layout::kRect:
    case Layout::kLine:
        return 16;
    case Layout::kPair:
        return 8;
    case Layout::kFloat3:
        return 12;
    default:
        return 0;
    }
}

constexpr std::uint64_t kMaxCount = 0xFFFFFFFFu;

std::uint32_t CheckedCount(std::uint64_t count) {
    if (count > kMaxCount) {
        throw std::length_error("variant text too long for the byte form");
    }
    return static_cast<std::uint32_t>(count);
}

// The bytes of a list, gathered in a small buffer so that they reach the stream in few writes.
class ByteSink {
public:
    explicit ByteSink(LMemoryStream& stream) : m_stream(stream) {}

    template <typename T>
    void Put(T value) {
        Need(sizeof(T));
        lfc::detail::StoreLE(m_buffer + m_used, value);
        m_used += sizeof(T);
    }
    void PutInts(std::initializer_list<std::int32_t> values) {
        for (std::int32_t v : values) {
            Put(v);
        }
    }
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
    void AppendUtf16(const WideString& text, std::uint64_t units) {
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

// Reads records straight from the stream's memory; the stream's position moves only through Commit.
class ByteCursor {
public:
    explicit ByteCursor(LMemoryStream& stream)
        : m_stream(stream), m_data(stream.Memory()), m_position(stream.Position()), m_size(stream.Size()) {}

    std::uint64_t Left() const { return m_size > m_position ? m_size - m_position : 0; }
    std::uint64_t Position() const { return m_position; }
    // The caller has made sure that Left() >= sizeof(T).
    template <typename T>
    T Get() {
        const T value = lfc::detail::LoadLE<T>(m_data + m_position);
        m_position += sizeof(T);
        return value;
    }
    std::int32_t Int() { return Get<std::int32_t>(); }
    // A count field: 0 (nothing consumed) when fewer than 4 bytes are left.
    std::uint32_t Count() { return Left() >= 4 ? Get<std::uint32_t>() : 0; }
    // A counted UTF-16 field, cut to what the stream still holds (so a count beyond the end neither
    // allocates for it nor reads past it), without its trailing blanks and NULs.
    WideString Wide() {
        const std::uint64_t count = Count();
        const std::uint64_t left = Left();
        const auto bytes = static_cast<std::size_t>(std::min(2 * std::min(count, (left + 1) / 2), left));
        std::wstring text = lfc::Utf16LEToWide(m_data + m_position, bytes);
        m_position += bytes;
        std::size_t end = text.size();
        while (end > 0 && text[end - 1] == L' ') {
            --end;
        }
        while (end > 0 && text[end - 1] == L'\0') {
            --end;
        }
        text.resize(end);
        return WideString(std::move(text));
    }
    // A counted 8-bit field, cut to what the stream still holds, without its trailing blanks and NULs.
    AnsiString Ansi() {
        const std::uint64_t count = Count();
        const auto bytes = static_cast<std::size_t>(std::min(count, Left()));
        AnsiString field(std::string(bytes, ' '));
        m_stream.SetPosition(m_position);
        m_stream >> field;
        m_position += bytes;
        return field;
    }
    // The records a read from here would take: it stops at an unknown tag or a record cut short.
    std::size_t Records() const {
        std::size_t records = 0;
        std::uint64_t at = m_position;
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
            const Layout layout = LayoutOf(lfc::detail::LoadLE<std::uint16_t>(m_data + at));
            at += 2;
            if (layout == Layout::kNone || left() < FixedSize(layout)) {
                break;
            }
            if (layout == Layout::kText) {
                skipCounted(2);
            } else if (layout == Layout::kImageUID) {
                skipCounted(1);
                skipCounted(1);
                skipCounted(1);
            } else {
                at += FixedSize(layout);
            }
            ++records;
        }
        return records;
    }
    void Commit() { m_stream.SetPosition(m_position); }
    void Commit(std::uint64_t position) { m_stream.SetPosition(position); }

private:
    LMemoryStream& m_stream;
    const char* m_data;
    std::uint64_t m_position;
    const std::uint64_t m_size;
};

} // namespace

void LVariant::VrArrayToStream(const LVector<LVariant>& list, LMemoryStream& stream) {
    ByteSink out(stream);
    for (const LVariant& v : list) {
        const unsigned short tag = v.Type();
        const Layout layout = LayoutOf(tag);
        const std::uint64_t raw = VariantAccess::Raw(v);
        switch (layout) {
        case Layout::kNone:
            continue;
        case Layout::kBits8:
            out.Put(tag);
            out.Put(static_cast<std::uint8_t>(raw));
            break;
        case Layout::kBits16:
            out.Put(tag);
            out.Put(static_cast<std::uint16_t>(raw));
            break;
        case Layout::kBits32:
            out.Put(tag);
            out.Put(static_cast<std::uint32_t>(raw));
            break;
        case Layout::kBits64:
            out.Put(tag);
            out.Put(raw);
            break;
        case Layout::kText: {
            const WideString& text = VariantAccess::Text(v);
            const std::uint32_t units = CheckedCount(lfc::Utf16Length(text.data(), text.size()));
            out.Put(tag);
            out.Put(units);
            out.AppendUtf16(text, units);
            break;
        }
        case Layout::kDecimal: {
            const LDecimal d = v.Decimal();
            out.Put(tag);
            out.Put(static_cast<std::uint16_t>(lvtDecimal));
            out.Put(d.scale);
            out.Put(d.sign);
            out.Put(d.hi32);
            out.Put(d.lo64);
            break;
        }
        case Layout::kRect: {
            const LRect r = v;
            out.Put(tag);
            out.PutInts({r.left, r.top, r.right, r.bottom});
            break;
        }
        case Layout::kPair: {
            const LPoint p = v;
            out.Put(tag);
            out.PutInts({p.x, p.y});
            break;
        }
        case Layout::kImageUID: {
            const LImageUID& uid = v.ImageUID();
            const AnsiString* fields[] = {&uid.studyUID, &uid.seriesUID, &uid.instanceUID};
            for (const AnsiString* field : fields) {
                CheckedCount(field->size());
            }
            out.Put(tag);
            for (const AnsiString* field : fields) {
                out.Put(static_cast<std::uint32_t>(field->size()));
                out.Append(field->data(), field->size());
            }
            break;
        }
        case Layout::kFloat3: {
            const L3DPoint p = v;
            out.Put(tag);
            out.Put(p.x);
            out.Put(p.y);
            out.Put(p.z);
            break;
        }
        case Layout::kLine: {
            const L2DLine l = v;
            out.Put(tag);
            out.PutInts({l.x1, l.y1, l.x2, l.y2});
            break;
        }
        }
    }
    out.Flush();
}

void LVariant::StreamToVrArray(LMemoryStream& stream, LVector<LVariant>& list) {
    ByteCursor in(stream);
    list.reserve(list.size() + in.Records());
    while (in.Left() >= 2) {
        const std::uint64_t start = in.Position();
        const auto tag = in.Get<std::uint16_t>();
        const Layout layout = LayoutOf(tag);
        if (layout == Layout::kNone || in.Left() < FixedSize(layout)) {
            // An unknown tag, or a record cut short: keep what was read and leave the position at
            // the record, so the caller sees what is left.
            in.Commit(start);
            return;
        }
        switch (layout) {
        case Layout::kNone:
            return;
        case Layout::kBits8:
            VariantAccess::AppendRaw(list, tag, in.Get<std::uint8_t>());
            break;
        case Layout::kBits16:
            VariantAccess::AppendRaw(list, tag, in.Get<std::uint16_t>());
            break;
        case Layout::kBits32:
            VariantAccess::AppendRaw(list, tag, in.Get<std::uint32_t>());
            break;
        case Layout::kBits64:
            VariantAccess::AppendRaw(list, tag, in.Get<std::uint64_t>());
            break;
        case Layout::kText:
            VariantAccess::AppendText(list, tag, in.Wide());
            break;
        case Layout::kDecimal: {
            in.Get<std::uint16_t>(); // the type word; the tag already says decimal
            LDecimal d;
            d.scale = in.Get<std::uint8_t>();
            d.sign = in.Get<std::uint8_t>();
            d.hi32 = in.Get<std::uint32_t>();
            d.lo64 = in.Get<std::uint64_t>();
            list.push_back(LVariant(d));
            break;
        }
        case Layout::kRect: {
            LRect r;
            r.left = in.Int();
            r.top = in.Int();
            r.right = in.Int();
            r.bottom = in.Int();
            list.push_back(LVariant(r));
            break;
        }
        case Layout::kPair: {
            const std::int32_t a = in.Int();
            const std::int32_t b = in.Int();
            list.push_back(tag == lvtPoint ? LVariant(LPoint(a, b)) : LVariant(LSize(a, b)));
            break;
        }
        case Layout::kImageUID: {
            LImageUID uid;
            uid.studyUID = in.Ansi();
            uid.seriesUID = in.Ansi();
            uid.instanceUID = in.Ansi();
            list.push_back(LVariant(uid));
            break;
        }
        case Layout::kFloat3: {
            L3DPoint p;
            p.x = in.Get<float>();
            p.y = in.Get<float>();
            p.z = in.Get<float>();
            list.push_back(LVariant(p));
            break;
        }
        case Layout::kLine: {
            L2DLine l;
            l.x1 = in.Int();
            l.y1 = in.Int();
            l.x2 = in.Int();
            l.y2 = in.Int();
            list.push_back(LVariant(l));
            break;
        }
        }
    }
    in.Commit();
}
