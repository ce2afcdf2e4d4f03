// LVariant: construction, copying and releasing the held value, and the extended values out.
#include "lfc/variant/LVariant.h"

#include "lfc/core/CodePage.h"
#include "variant/VariantAccess.h"

#include <cstdint>
#include <memory>
#include <new>

using lfc::detail::DoubleBits;
using lfc::detail::FloatBits;
using lfc::detail::HeapText;
using lfc::detail::HeapUnits;
using lfc::detail::IdentityBlock;
using lfc::detail::Storage;
using lfc::detail::TypeOf;
using lfc::detail::VariantAccess;

// LVariant holds one value under a type tag: numbers, dates and currency as raw bit patterns,
// decimals, areas, points and lines as copied bytes, and text, byte arrays and image identities on
// the heap. CopyHeld and ReleaseHeld pick their work from the storage kind TypeOf gives for the
// tag, so every heap kind must appear in both switches. The readers return the stored value only
// when the tag or storage kind matches, else a default. An image identity is one block holding
// three packed strings and an LImageUID built on first request; held UTF-16LE text is turned into
// wide text in place when a wide pointer is asked for.
static_assert(sizeof(LVariant) <= 48, "LVariant is meant to stay small: lists hold many");

namespace {

// Gives a fresh variant with only a tag and bits; SetNull and SetErrorCode replace the target by
// assigning it rather than writing bits into it.
LVariant Bits(unsigned short tag, std::uint64_t bits) {
    LVariant v;
    VariantAccess::SetBits(v, tag, bits);
    return v;
}

// Passes the length from size(), so the stored text is not cut short at an embedded null
// character.
void SetText(LVariant& v, const std::wstring& text) {
    VariantAccess::SetText(v, lvtString, text.data(), text.size());
}

// Reads the stored pointer as const T*; the caller must already know that the storage kind holds a
// T.
template <typename T>
const T* Held(const LVariant& v) {
    return VariantAccess::Load<const T*>(v);
}

} // namespace

// ---- construction ----

LVariant::LVariant(bool value) {
    // True is stored as 0xFFFF, with all sixteen bits set, and false as 0.
    VariantAccess::SetBits(*this, lvtBool, value ? 0xFFFFu : 0u);
}
LVariant::LVariant(unsigned char value) {
    VariantAccess::SetBits(*this, lvtByte, value);
}
LVariant::LVariant(short value) {
    // The cast keeps the 16-bit pattern without sign extension: -1 is stored as 0xFFFF.
    VariantAccess::SetBits(*this, lvtShort, static_cast<std::uint16_t>(value));
}
LVariant::LVariant(unsigned short value) {
    VariantAccess::SetBits(*this, lvtWord, value);
}
LVariant::LVariant(int value) {
    // As for short, a negative int keeps its 32-bit pattern: -1 becomes 0xFFFFFFFF.
    VariantAccess::SetBits(*this, lvtLong, static_cast<std::uint32_t>(value));
}
LVariant::LVariant(unsigned int value) {
    VariantAccess::SetBits(*this, lvtDWord, value);
}
// Both long and long long go under lvtInt64 whatever their width, and both unsigned forms go under
// lvtUInt64.
LVariant::LVariant(long value) {
    VariantAccess::SetBits(*this, lvtInt64, static_cast<std::uint64_t>(value));
}
LVariant::LVariant(unsigned long value) {
    VariantAccess::SetBits(*this, lvtUInt64, value);
}
LVariant::LVariant(long long value) {
    VariantAccess::SetBits(*this, lvtInt64, static_cast<std::uint64_t>(value));
}
LVariant::LVariant(unsigned long long value) {
    VariantAccess::SetBits(*this, lvtUInt64, value);
}
LVariant::LVariant(float value) {
    VariantAccess::SetBits(*this, lvtFloat, FloatBits(value));
}
LVariant::LVariant(double value) {
    VariantAccess::SetBits(*this, lvtDouble, DoubleBits(value));
}
LVariant::LVariant(const char* text) {
    // Narrow text is widened through AnsiString, so every text constructor ends up holding wide
    // text under lvtString.
    SetText(*this, WideString(AnsiString(text)));
}
LVariant::LVariant(const wchar_t* text) {
    SetText(*this, WideString(text));
}
LVariant::LVariant(const AnsiString& text) {
    SetText(*this, WideString(text));
}
LVariant::LVariant(const WideString& text) {
    SetText(*this, text);
}
LVariant::LVariant(const LDateTime& date) {
    // A date is kept as the bit pattern of the double that Value() returns.
    VariantAccess::SetBits(*this, lvtDate, DoubleBits(date.Value()));
}
LVariant::LVariant(const LDecimal& value) {
    VariantAccess::SetValue(*this, lvtDecimal, &value, sizeof value);
}
LVariant::LVariant(const LCurrency& value) {
    VariantAccess::SetBits(*this, lvtCurrency, static_cast<std::uint64_t>(value.value));
}

LVariant::LVariant(const LVector<std::uint8_t>& bytes) {
    // The variant owns this heap copy of the bytes, and ReleaseHeld deletes it.
    VariantAccess::SetHeld(*this, lvtByteArray, new LVector<std::uint8_t>(bytes));
}

// A null source leaves the variant as its default initialisation left it.
LVariant::LVariant(const LVariant* source) {
    if (source != nullptr) {
        *this = *source;
    }
}

LVariant::LVariant(const LRect& value) {
    // The order left, top, right, bottom is the order in which AreaOf and operator LRect read the
    // four values back.
    const std::int32_t area[4] = {value.left, value.top, value.right, value.bottom};
    VariantAccess::SetValue(*this, lvtRect, area, sizeof area);
}

LVariant::LVariant(const LPoint& value) {
    const std::int32_t area[2] = {value.x, value.y};
    VariantAccess::SetValue(*this, lvtPoint, area, sizeof area);
}

LVariant::LVariant(const LSize& value) {
    const std::int32_t area[2] = {value.cx, value.cy};
    VariantAccess::SetValue(*this, lvtSize, area, sizeof area);
}

LVariant::LVariant(const LImageUID& value) {
    const AnsiString* fields[] = {&value.studyUID, &value.seriesUID, &value.instanceUID};
    const std::size_t lengths[] = {fields[0]->size(), fields[1]->size(), fields[2]->size()};
    // The three strings are packed back to back with no separators or terminators, and the
    // header's lengths mark where each one ends. For example, lengths 3, 0 and 2 give 5 field
    // bytes, with the third string starting at byte 3.
    IdentityBlock* block = lfc::detail::NewIdentity(lengths);
    char* at = block->Fields();
    for (const AnsiString* field : fields) {
        if (!field->empty()) {
            std::memcpy(at, field->data(), field->size());
            at += field->size();
        }
    }
    VariantAccess::SetHeld(*this, lvtImageUID, block);
}

LVariant::LVariant(const L3DPoint& value) {
    // The point is copied byte for byte, and operator L3DPoint loads it back as the same type.
    VariantAccess::SetValue(*this, lvt3DPoint, &value, sizeof value);
}
LVariant::LVariant(const L2DLine& value) {
    VariantAccess::SetValue(*this, lvt2DLine, &value, sizeof value);
}

void LVariant::Clear() {
    *this = LVariant();
}

void LVariant::SetNull() {
    *this = Bits(lvtNull, 0);
}

// The cast to uint32_t keeps the bit pattern of a negative code.
void LVariant::SetErrorCode(std::int32_t code) {
    *this = Bits(lvtError, static_cast<std::uint32_t>(code));
}

// ---- the held value ----

void LVariant::CopyHeld(const LVariant& other) {
    // Only the text, byte and identity storage kinds own heap memory, so each of them is
    // duplicated here. The other kinds have no heap data to copy.
    switch (TypeOf(other.m_type).storage) {
    case Storage::kText: {
        if (other.m_units) {
            const std::string_view bytes = VariantAccess::Units(other);
            // Two extra zero bytes terminate the copy as a UTF-16 string. For example, 6 bytes of
            // units need 8 bytes here, and 3 units are recorded.
            char* copy = new char[bytes.size() + 2];
            std::memcpy(copy, bytes.data(), bytes.size());
            copy[bytes.size()] = copy[bytes.size() + 1] = '\0';
            VariantAccess::AdoptUnits(*this, other.m_type, copy, bytes.size() / 2);
            break;
        }
        const std::wstring_view text = VariantAccess::WideForm(other);
        VariantAccess::SetText(*this, other.m_type, text.data(), text.size());
        break;
    }
    case Storage::kBytes:
        VariantAccess::SetHeld(*this, other.m_type,
                               new LVector<std::uint8_t>(*Held<LVector<std::uint8_t>>(other)));
        break;
    case Storage::kImageUID: {
        const IdentityBlock* from = Held<IdentityBlock>(other);
        // The new block starts with no cached LImageUID, so the copy builds its own on first
        // request instead of sharing the source's.
        IdentityBlock* block = lfc::detail::NewIdentity(from->lengths);
        if (from->Total() > 0) {
            std::memcpy(block->Fields(), from->Fields(), from->Total());
        }
        VariantAccess::SetHeld(*this, other.m_type, block);
    } break;
    default: // nothing else lives on the heap
        break;
    }
}

// The text form freed here follows m_units: raw UTF-16LE bytes or wide characters. After freeing,
// m_heap is cleared so the flag no longer claims a block that is gone.
void LVariant::ReleaseHeld() noexcept {
    switch (TypeOf(m_type).storage) {
    case Storage::kText:
        if (m_units) {
            delete[] VariantAccess::Load<HeapUnits>(*this).bytes;
        } else {
            delete[] VariantAccess::Load<HeapText>(*this).chars;
        }
        break;
    case Storage::kBytes:
        delete Held<LVector<std::uint8_t>>(*this);
        break;
    case Storage::kImageUID:
        lfc::detail::FreeIdentity(VariantAccess::Load<IdentityBlock*>(*this));
        break;
    default:
        break;
    }
    m_heap = false;
}

// ---- extended values out ----

namespace {

// The four values of a rectangle area; zeros for a value of another kind.
struct Area {
    // Starts as zeros, so a variant of any other kind reads as an all-zero area.
    std::int32_t v[4] = {0, 0, 0, 0};
};

Area AreaOf(const LVariant& v) {
    // The test is on the storage kind, not the exact tag, so any type whose storage is kArea
    // converts through LPoint, LSize and LRect.
    return TypeOf(v.Type()).storage == Storage::kArea ? VariantAccess::Load<Area>(v) : Area();
}

} // namespace

LVariant::operator LPoint() const {
    const Area a = AreaOf(*this);
    return LPoint(a.v[0], a.v[1]);
}

LVariant::operator LSize() const {
    const Area a = AreaOf(*this);
    return LSize(a.v[0], a.v[1]);
}

LVariant::operator LRect() const {
    const Area a = AreaOf(*this);
    return LRect(a.v[0], a.v[1], a.v[2], a.v[3]);
}

LVariant::operator L3DPoint() const {
    // This needs an exact tag match; any other type gives a default-constructed point.
    return m_type == lvt3DPoint ? VariantAccess::Load<L3DPoint>(*this) : L3DPoint();
}

LVariant::operator L2DLine() const {
    return m_type == lvt2DLine ? VariantAccess::Load<L2DLine>(*this) : L2DLine();
}

const LImageUID& LVariant::ImageUID() const {
    static const LImageUID kNone;
    // The reference points into the held block and is built there on the first call. It stays
    // valid only while this variant keeps the block; for other types it is a shared empty value.
    return m_type == lvtImageUID ? lfc::detail::IdentityUID(*VariantAccess::Load<IdentityBlock*>(*this))
                                 : kNone;
}

LDecimal LVariant::Decimal() const {
    return m_type == lvtDecimal ? VariantAccess::Load<LDecimal>(*this) : LDecimal();
}

const LVector<std::uint8_t>& LVariant::ByteArray() const {
    static const LVector<std::uint8_t> kNone;
    // Other types get a reference to one shared, empty, static vector.
    return m_type == lvtByteArray ? *Held<LVector<std::uint8_t>>(*this) : kNone;
}

// The pointer refers to data inside this variant. Held text is first converted to wide form, even
// through a const object, so text always comes back as a wchar_t pointer.
LVariant::operator void*() const {
    switch (TypeOf(m_type).storage) {
    case Storage::kNothing:
        return nullptr;
    case Storage::kText:
        if (m_units) {
            VariantAccess::ToWideForm(*this);
        }
        return const_cast<wchar_t*>(VariantAccess::WideForm(*this).data());
    case Storage::kBytes:
        return const_cast<std::uint8_t*>(Held<LVector<std::uint8_t>>(*this)->data());
    case Storage::kImageUID:
        return const_cast<LImageUID*>(&ImageUID());
    default: // the value itself
        return const_cast<unsigned char*>(m_value);
    }
}

namespace lfc::detail {

TextChars::TextChars(const LVariant& v) {
    if (VariantAccess::HoldsUnits(v)) {
        const std::string_view bytes = VariantAccess::Units(v);
        // Sizing to bytes / 2 gives room for one character per 16-bit unit; the second resize
        // trims to the count the decoder actually wrote.
        m_owned.resize(bytes.size() / 2);
        m_owned.resize(lfc::Utf16LEToWide(bytes.data(), bytes.size(), m_owned.data()));
        m_view = m_owned;
    } else {
        // Wide text is viewed in place without a copy, so the view is valid only while the variant
        // is unchanged.
        m_view = VariantAccess::WideForm(v);
    }
}

IdentityBlock* NewIdentity(const std::size_t lengths[3]) {
    const std::size_t total = lengths[0] + lengths[1] + lengths[2];
    // Throws when the sum of the three lengths wraps below the first length, or when adding the
    // header would pass SIZE_MAX. The field bytes are left unset for the caller to fill.
    if (total < lengths[0] || total > SIZE_MAX - sizeof(IdentityBlock)) {
        throw std::bad_alloc();
    }
    auto* block = static_cast<IdentityBlock*>(::operator new(sizeof(IdentityBlock) + total));
    block->uid = nullptr;
    for (int i = 0; i < 3; ++i) {
        block->lengths[i] = lengths[i];
    }
    return block;
}

void FreeIdentity(IdentityBlock* block) noexcept {
    // uid may still be null if IdentityUID was never called; deleting null does nothing.
    delete block->uid;
    ::operator delete(block);
}

const LImageUID& IdentityUID(IdentityBlock& block) {
    if (block.uid == nullptr) {
        // unique_ptr frees the partly built value if an assign throws, and block.uid is set only
        // once all three fields are filled.
        auto uid = std::make_unique<LImageUID>();
        const char* at = block.Fields();
        AnsiString* fields[] = {&uid->studyUID, &uid->seriesUID, &uid->instanceUID};
        for (int i = 0; i < 3; ++i) {
            fields[i]->assign(at, block.lengths[i]);
            at += block.lengths[i];
        }
        block.uid = uid.release();
    }
    return *block.uid;
}

void VariantAccess::ToWideForm(const LVariant& v) {
    // The units are decoded before they are freed, because TextChars reads them.
    const std::wstring chars = TextChars(v).Take();
    LVariant wide;
    SetText(wide, v.m_type, chars.data(), chars.size());
    if (v.m_heap) {
        delete[] Load<HeapUnits>(v).bytes;
    }
    // The wide form takes the place of the units; the type stays.
    v.m_units = false;
    v.m_heap = wide.m_heap;
    std::memcpy(v.m_value, wide.m_value, sizeof v.m_value);
    // After its value bytes were moved into v, wide must no longer claim the buffer that v now
    // owns.
    wide.m_heap = false;
}

} // namespace lfc::detail
