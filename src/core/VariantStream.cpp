// The byte form of variant lists: a 2-byte tag per value followed by the value's fields, all numbers
// little-endian, texts as counted UTF-16LE or 8-bit fields.
#include "lfc/core/LVariant.h"

#include "core/VariantAccess.h"
#include "lfc/core/CodePage.h"
#include "lfc/streams/LMemoryStream.h"
#include "streams/ByteOrder.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

using lfc::detail::ReadLE;
using lfc::detail::VariantAccess;
using lfc::detail::WriteLE;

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

// One row of the table that maps a variant type tag to its byte layout. The writer and the reader
// both look tags up here, so a tag absent from the table is neither written nor read.
struct TagLayout {
    unsigned short tag;
    Layout layout;
};

// Tags that share a layout share the byte form. For example, lvtLong and lvtFloat both write 4 raw
// bytes, and the reader rebuilds either from those bits together with the tag. Adding a tag here
// changes both directions at once.
constexpr TagLayout kLayouts[] = {
    {lvtShort, Layout::kBits16},    {lvtLong, Layout::kBits32},       {lvtFloat, Layout::kBits32},
    {lvtDouble, Layout::kBits64},   {lvtDate, Layout::kBits64},       {lvtString, Layout::kText},
    {lvtBool, Layout::kBits16},     {lvtDecimal, Layout::kDecimal},   {lvtChar, Layout::kBits8},
    {lvtByte, Layout::kBits8},      {lvtWord, Layout::kBits16},       {lvtDWord, Layout::kBits32},
    {lvtInt64, Layout::kBits64},    {lvtUInt64, Layout::kBits64},     {lvtUInt, Layout::kBits64},
    {lvtAnsiString, Layout::kText}, {lvtRect, Layout::kRect},         {lvtPoint, Layout::kPair},
    {lvtSize, Layout::kPair},       {lvtImageUID, Layout::kImageUID}, {lvt3DPoint, Layout::kFloat3},
    {lvt2DLine, Layout::kLine},
};

// A linear search over the table. Any tag not listed gives kNone, which makes the writer skip the
// value and the reader stop.
Layout LayoutOf(unsigned short tag) {
    for (const TagLayout& entry : kLayouts) {
        if (entry.tag == tag) {
            return entry.layout;
        }
    }
    return Layout::kNone;
}

// Bytes after the tag for the layouts of fixed size; 0 for the counted ones.
std::uint64_t FixedSize(Layout layout) {
    // The reader compares this size with the bytes left so that it never starts a record it cannot
    // finish. kText and kImageUID return 0 because their length comes from count fields, so this
    // check always passes for them. kDecimal is 2 + 1 + 1 + 4 + 8 = 16 bytes, and kRect and kLine
    // are 4 × 4 = 16.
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

// Count fields are written as uint32, so no text may have more units or bytes than this.
constexpr std::uint64_t kMaxCount = 0xFFFFFFFFu;

// Throws instead of letting a larger count wrap when it is cast to 32 bits.
std::uint32_t CheckedCount(std::uint64_t count) {
    if (count > kMaxCount) {
        throw std::length_error("variant text too long for the byte form");
    }
    return static_cast<std::uint32_t>(count);
}

// Writes each value as a little-endian int32, in the order given.
void WriteInts(LMemoryStream& stream, std::initializer_list<std::int32_t> values) {
    for (std::int32_t v : values) {
        WriteLE(stream, v);
    }
}

// Gives 0 rather than wrapping when the position lies past the end.
std::uint64_t BytesLeft(LMemoryStream& stream) {
    const std::uint64_t size = stream.Size();
    const std::uint64_t position = stream.Position();
    return size > position ? size - position : 0;
}

// A count field: 0 (nothing consumed) when fewer than 4 bytes are left.
std::uint32_t ReadCount(LMemoryStream& stream) {
    // When 4 or more bytes are left, this reads and consumes them. Otherwise a short count yields
    // an empty field, and the few bytes that remain are left for the field read that follows.
    return BytesLeft(stream) >= 4 ? ReadLE<std::uint32_t>(stream) : 0;
}

// A counted UTF-16 field, presized to what the stream still holds so that a count beyond the end
// neither allocates for it nor reads past it.
WideString ReadWideField(LMemoryStream& stream) {
    const std::uint64_t count = ReadCount(stream);
    // (BytesLeft + 1) / 2 rounds up to whole UTF-16 units. With a count of 100 and only 5 bytes
    // left, 3 units are presized.
    const std::uint64_t units = std::min(count, (BytesLeft(stream) + 1) / 2);
    WideString field(std::wstring(static_cast<std::size_t>(units), L' '));
    stream >> field;
    return field;
}

AnsiString ReadAnsiField(LMemoryStream& stream) {
    const std::uint64_t count = ReadCount(stream);
    // A count larger than what remains is clipped to the bytes left. A count of 50 with 10 bytes
    // left presizes 10.
    const std::uint64_t bytes = std::min(count, BytesLeft(stream));
    AnsiString field(std::string(static_cast<std::size_t>(bytes), ' '));
    stream >> field;
    return field;
}

std::int32_t ReadInt(LMemoryStream& stream) {
    return ReadLE<std::int32_t>(stream);
}

} // namespace

// Values whose tag has no layout are left out with no trace, so reading the bytes back can give a
// shorter list than was written.
void LVariant::VrArrayToStream(const LVector<LVariant>& list, LMemoryStream& stream) {
    for (const LVariant& v : list) {
        const unsigned short tag = v.Type();
        const Layout layout = LayoutOf(tag);
        // Read once for every value. Each fixed layout below keeps only the low bytes it needs, so
        // for kBits16 only the low 2 bytes of raw reach the stream.
        const std::uint64_t raw = VariantAccess::Raw(v);
        switch (layout) {
        case Layout::kNone:
            continue;
        case Layout::kBits8:
            WriteLE(stream, tag);
            WriteLE(stream, static_cast<std::uint8_t>(raw));
            break;
        case Layout::kBits16:
            WriteLE(stream, tag);
            WriteLE(stream, static_cast<std::uint16_t>(raw));
            break;
        case Layout::kBits32:
            WriteLE(stream, tag);
            WriteLE(stream, static_cast<std::uint32_t>(raw));
            break;
        case Layout::kBits64:
            WriteLE(stream, tag);
            WriteLE(stream, raw);
            break;
        case Layout::kText: {
            const WideString& text = VariantAccess::Text(v);
            // The count is in UTF-16 units and can differ from text.size(). Where wchar_t is 32
            // bits, a code point above 0xFFFF counts as two units. The count is checked before the
            // tag is written, so a throw leaves no partial record in the stream.
            const std::uint32_t units = CheckedCount(lfc::Utf16Length(text.data(), text.size()));
            WriteLE(stream, tag);
            WriteLE(stream, units);
            stream << text;
            break;
        }
        case Layout::kDecimal: {
            const LDecimal d = v.Decimal();
            WriteLE(stream, tag);
            // The type word repeats the decimal tag and fills the 16-byte decimal record. The
            // reader skips it.
            WriteLE(stream, static_cast<std::uint16_t>(lvtDecimal));
            WriteLE(stream, d.scale);
            WriteLE(stream, d.sign);
            WriteLE(stream, d.hi32);
            WriteLE(stream, d.lo64);
            break;
        }
        case Layout::kRect: {
            const LRect r = v;
            WriteLE(stream, tag);
            WriteInts(stream, {r.left, r.top, r.right, r.bottom});
            break;
        }
        case Layout::kPair: {
            // Point and size tags both go through LPoint. Only the tag tells the reader whether to
            // rebuild an LPoint or an LSize.
            const LPoint p = v;
            WriteLE(stream, tag);
            WriteInts(stream, {p.x, p.y});
            break;
        }
        case Layout::kImageUID: {
            const LImageUID& uid = v.ImageUID();
            // All three lengths are checked before anything is written, so an oversized field
            // throws and leaves no partial record.
            const AnsiString* fields[] = {&uid.studyUID, &uid.seriesUID, &uid.instanceUID};
            for (const AnsiString* field : fields) {
                CheckedCount(field->size());
            }
            WriteLE(stream, tag);
            for (const AnsiString* field : fields) {
                // This cast cannot truncate, because each size passed CheckedCount above.
                WriteLE(stream, static_cast<std::uint32_t>(field->size()));
                stream << *field;
            }
            break;
        }
        case Layout::kFloat3: {
            const L3DPoint p = v;
            WriteLE(stream, tag);
            WriteLE(stream, p.x);
            WriteLE(stream, p.y);
            WriteLE(stream, p.z);
            break;
        }
        case Layout::kLine: {
            const L2DLine l = v;
            WriteLE(stream, tag);
            WriteInts(stream, {l.x1, l.y1, l.x2, l.y2});
            break;
        }
        }
    }
}

// Appends to list and does not clear it. Reading stops when fewer than 2 bytes remain, which
// leaves a final odd byte unread.
void LVariant::StreamToVrArray(LMemoryStream& stream, LVector<LVariant>& list) {
    while (BytesLeft(stream) >= 2) {
        const std::uint64_t start = stream.Position();
        const auto tag = ReadLE<std::uint16_t>(stream);
        const Layout layout = LayoutOf(tag);
        // Example: a kBits32 tag with only 3 bytes after it fails this test. The position goes
        // back to the tag, so the caller sees the position at the tag and the 5 remaining bytes.
        // Counted layouts always pass this test, and their fields are clipped to what is left
        // instead.
        if (layout == Layout::kNone || BytesLeft(stream) < FixedSize(layout)) {
            // An unknown tag, or a record cut short: keep what was read and leave the position at
            // the record, so the caller sees what is left.
            stream.SetPosition(start);
            return;
        }
        switch (layout) {
        // Already handled by the check above; this case only completes the switch.
        case Layout::kNone:
            return;
        case Layout::kBits8:
            list.push_back(VariantAccess::FromRaw(tag, ReadLE<std::uint8_t>(stream)));
            break;
        case Layout::kBits16:
            list.push_back(VariantAccess::FromRaw(tag, ReadLE<std::uint16_t>(stream)));
            break;
        case Layout::kBits32:
            list.push_back(VariantAccess::FromRaw(tag, ReadLE<std::uint32_t>(stream)));
            break;
        case Layout::kBits64:
            list.push_back(VariantAccess::FromRaw(tag, ReadLE<std::uint64_t>(stream)));
            break;
        case Layout::kText:
            list.push_back(VariantAccess::FromText(tag, ReadWideField(stream)));
            break;
        case Layout::kDecimal: {
            // Consumes the 2-byte type word so that the 14 bytes that follow line up with the
            // fields.
            ReadLE<std::uint16_t>(stream); // the type word; the tag already says decimal
            LDecimal d;
            d.scale = ReadLE<std::uint8_t>(stream);
            d.sign = ReadLE<std::uint8_t>(stream);
            d.hi32 = ReadLE<std::uint32_t>(stream);
            d.lo64 = ReadLE<std::uint64_t>(stream);
            list.push_back(LVariant(d));
            break;
        }
        case Layout::kRect: {
            LRect r;
            r.left = ReadInt(stream);
            r.top = ReadInt(stream);
            r.right = ReadInt(stream);
            r.bottom = ReadInt(stream);
            list.push_back(LVariant(r));
            break;
        }
        case Layout::kPair: {
            const std::int32_t a = ReadInt(stream);
            const std::int32_t b = ReadInt(stream);
            // The same two ints become an LPoint for lvtPoint and an LSize for any other kPair
            // tag.
            list.push_back(tag == lvtPoint ? LVariant(LPoint(a, b)) : LVariant(LSize(a, b)));
            break;
        }
        case Layout::kImageUID: {
            LImageUID uid;
            // Each field reads its own count and bytes. Once the stream runs out, the later fields
            // come back empty instead of failing the record.
            uid.studyUID = ReadAnsiField(stream);
            uid.seriesUID = ReadAnsiField(stream);
            uid.instanceUID = ReadAnsiField(stream);
            list.push_back(LVariant(uid));
            break;
        }
        case Layout::kFloat3: {
            L3DPoint p;
            p.x = ReadLE<float>(stream);
            p.y = ReadLE<float>(stream);
            p.z = ReadLE<float>(stream);
            list.push_back(LVariant(p));
            break;
        }
        case Layout::kLine: {
            L2DLine l;
            l.x1 = ReadInt(stream);
            l.y1 = ReadInt(stream);
            l.x2 = ReadInt(stream);
            l.y2 = ReadInt(stream);
            list.push_back(LVariant(l));
            break;
        }
        }
    }
}
