// Internal access to an LVariant's value, shared by the value, byte-form and text-form units. How the
// value of each storage (VariantType.h) is laid out in LVariant::m_value:
//   kBits      the bits as a uint64 (the platform's 8-byte value field, little-endian as a number)
//   kText      as wide characters (m_units clear): in place, up to kInlineChars characters without a
//              NUL among them, then NULs (m_heap clear); on the heap, a HeapText (m_heap set), whose
//              characters end in a NUL.
//              As UTF-16LE units (m_units set), which the byte form's reader makes: in place, up to
//              kInlineUnits units (m_inlineUnits of them), then zeros; on the heap, a HeapUnits. Such
//              units always form valid UTF-16 (every surrogate paired), so they convert to wide
//              characters and back unchanged.
//   kDecimal   an LDecimal
//   kArea      four int32 (a point or size: two, then zeros)
//   kLine      an L2DLine; kPoint3D an L3DPoint (their fields follow one another as 32-bit words)
//   kBytes     a pointer to an LVector<std::uint8_t> (m_heap set)
//   kImageUID  a pointer to an IdentityBlock (m_heap set)
//   kNothing   nothing (all zeros)
#pragma once

#include "lfc/variant/LVariant.h"
#include "variant/VariantType.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace lfc::detail {

struct HeapText {
    wchar_t* chars; // length characters and a NUL, from new[]
    std::size_t length;
};

// UTF-16LE units on the heap.
struct HeapUnits {
    char* bytes; // 2 * units bytes and a NUL unit, from new[]
    std::size_t units;
};

// An image identity: the bytes of its three fields one after another in one block, and the LImageUID
// made of them, built when it is first asked for.
struct IdentityBlock {
    LImageUID* uid;         // null until asked for; owned
    std::size_t lengths[3]; // study, series, instance

    char* Fields() { return reinterpret_cast<char*>(this + 1); }
    const char* Fields() const { return reinterpret_cast<const char*>(this + 1); }
    std::size_t Total() const { return lengths[0] + lengths[1] + lengths[2]; }
};

// A block with room for fields of the given lengths (not yet written) and no LImageUID; throws
// std::bad_alloc.
IdentityBlock* NewIdentity(const std::size_t lengths[3]);
// Frees the block and its LImageUID.
void FreeIdentity(IdentityBlock* block) noexcept;
// The LImageUID of the block, built from the fields when there is none yet; throws std::bad_alloc.
const LImageUID& IdentityUID(IdentityBlock& block);

constexpr std::size_t kInlineChars = 3;
constexpr std::size_t kInlineUnits = 8;

// The tags that HeapTextRoom, HeapUnitsOf and HeldIdentity compare with are the only ones of their
// storage.
constexpr bool HeapTagsAsChecked() {
    for (const VariantType& type : types::kTypes) {
        if ((type.storage == Storage::kText) != (type.tag == lvtString || type.tag == lvtAnsiString) ||
            (type.storage == Storage::kImageUID) != (type.tag == lvtImageUID)) {
            return false;
        }
    }
    return true;
}
static_assert(HeapTagsAsChecked(), "texts are lvtString and lvtAnsiString, identities lvtImageUID");

inline bool HasNul(const wchar_t* chars, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (chars[i] == L'\0') {
            return true;
        }
    }
    return false;
}

struct VariantAccess {
    static const unsigned char* Value(const LVariant& v) { return v.m_value; }

    template <typename T>
    static T Load(const LVariant& v) {
        static_assert(sizeof(T) <= sizeof v.m_value, "the value does not fit");
        T value;
        std::memcpy(&value, v.m_value, sizeof value);
        return value;
    }

    // Whether the value lives on the heap.
    static bool OnHeap(const LVariant& v) { return v.m_heap; }
    // The value's bits (kBits).
    static std::uint64_t Bits(const LVariant& v) { return Load<std::uint64_t>(v); }
    // Whether a text (kText) is held as UTF-16LE units.
    static bool HoldsUnits(const LVariant& v) { return v.m_units; }
    // The UTF-16LE bytes of a text held as units.
    static std::string_view Units(const LVariant& v) {
        if (v.m_heap) {
            const HeapUnits units = Load<HeapUnits>(v);
            return std::string_view(units.bytes, 2 * units.units);
        }
        return std::string_view(reinterpret_cast<const char*>(v.m_value), 2 * std::size_t{v.m_inlineUnits});
    }
    // The characters of a text held as wide characters (kText, m_units clear); they end in a NUL.
    static std::wstring_view WideForm(const LVariant& v) {
        if (v.m_heap) {
            const HeapText text = Load<HeapText>(v);
            return std::wstring_view(text.chars, text.length);
        }
        const auto* chars = reinterpret_cast<const wchar_t*>(v.m_value);
        std::size_t length = 0;
        while (length < kInlineChars && chars[length] != 0) {
            ++length;
        }
        return std::wstring_view(chars, length);
    }

    // Makes v empty, freeing what it held on the heap.
    static void Clear(LVariant& v) noexcept {
        if (v.m_heap) {
            v.ReleaseHeld();
        }
        v.m_type = lvtEmpty;
    }
    // Makes a text held as units one of wide characters, in place (v is otherwise unchanged); throws
    // std::bad_alloc, leaving v as it was.
    static void ToWideForm(const LVariant& v);
    // The heap text of wide characters of v when it holds one of at least length characters (its block
    // then has room for length characters and a NUL), else null.
    static wchar_t* HeapTextRoom(LVariant& v, std::size_t length) {
        if (!v.m_heap || v.m_units || (v.m_type != lvtString && v.m_type != lvtAnsiString)) { // kText
            return nullptr;
        }
        const HeapText text = Load<HeapText>(v);
        return text.length >= length ? text.chars : nullptr;
    }
    // Makes the heap text of v, whose characters have been rewritten in place, length characters
    // long (they must be followed by a NUL) and of type tag.
    static void SetHeapTextLength(LVariant& v, unsigned short tag, std::size_t length) {
        HeapText text = Load<HeapText>(v);
        text.length = length;
        std::memcpy(v.m_value, &text, sizeof text);
        v.m_type = tag;
    }
    // The heap block of v when it holds a text of exactly units UTF-16 units on the heap, else null.
    static char* HeapUnitsOf(LVariant& v, std::size_t units) {
        if (!v.m_heap || !v.m_units || (v.m_type != lvtString && v.m_type != lvtAnsiString)) { // kText
            return nullptr;
        }
        const HeapUnits held = Load<HeapUnits>(v);
        return held.units == units ? held.bytes : nullptr;
    }
    // Gives the text of units v holds (HeapUnitsOf) the type tag.
    static void SetTag(LVariant& v, unsigned short tag) { v.m_type = tag; }
    // The image identity v holds, or null.
    static IdentityBlock* HeldIdentity(const LVariant& v) {
        if (!v.m_heap || v.m_type != lvtImageUID) { // the kImageUID type
            return nullptr;
        }
        return Load<IdentityBlock*>(v);
    }

    // The following make v, which must be empty, a value of the given type. When they throw
    // (std::bad_alloc), v is left as it was.

    // A value held in m_value: its bytes (size at most 16), the rest zeros.
    static void SetValue(LVariant& v, unsigned short tag, const void* value, std::size_t size) {
        v.m_type = tag;
        std::memset(v.m_value, 0, sizeof v.m_value);
        std::memcpy(v.m_value, value, size);
    }
    static void SetBits(LVariant& v, unsigned short tag, std::uint64_t bits) {
        SetValue(v, tag, &bits, sizeof bits);
    }
    // A text (lvtString or lvtAnsiString).
    static void SetText(LVariant& v, unsigned short tag, const wchar_t* chars, std::size_t length) {
        if (length <= kInlineChars && !HasNul(chars, length)) {
            v.m_type = tag;
            v.m_units = false;
            std::memset(v.m_value, 0, sizeof v.m_value);
            if (length > 0) {
                std::memcpy(v.m_value, chars, length * sizeof(wchar_t));
            }
            return;
        }
        wchar_t* copy = new wchar_t[length + 1];
        std::memcpy(copy, chars, length * sizeof(wchar_t)); // length > 0: an empty text is in place
        copy[length] = L'\0';
        AdoptText(v, tag, copy, length);
    }
    // A text on the heap: takes chars (from new[], length characters and a NUL).
    static void AdoptText(LVariant& v, unsigned short tag, wchar_t* chars, std::size_t length) {
        v.m_type = tag;
        v.m_units = false;
        const HeapText text{chars, length};
        std::memcpy(v.m_value, &text, sizeof text);
        v.m_heap = true;
    }
    // A text of units valid UTF-16LE units (at most kInlineUnits), held in place: held is the value's
    // 16 bytes, the units then zeros.
    static void SetInlineUnits(LVariant& v, unsigned short tag, const unsigned char (&held)[16],
                               std::size_t units) {
        v.m_type = tag;
        v.m_units = true;
        v.m_inlineUnits = static_cast<unsigned char>(units);
        std::memcpy(v.m_value, held, sizeof held);
    }
    // A text of valid UTF-16LE units on the heap: takes bytes (from new[], 2 * units bytes and a NUL
    // unit).
    static void AdoptUnits(LVariant& v, unsigned short tag, char* bytes, std::size_t units) {
        v.m_type = tag;
        v.m_units = true;
        const HeapUnits held{bytes, units};
        std::memcpy(v.m_value, &held, sizeof held);
        v.m_heap = true;
    }
    // A value that lives on the heap (kBytes, kImageUID): takes the object.
    template <typename T>
    static void SetHeld(LVariant& v, unsigned short tag, T* object) {
        v.m_type = tag;
        std::memcpy(v.m_value, &object, sizeof object);
        v.m_heap = true;
    }
};

// The characters of a text (kText) as wide characters, however the variant holds them. The object
// may hold the characters itself, so it is neither copied nor moved.
class TextChars {
public:
    explicit TextChars(const LVariant& v);
    TextChars(const TextChars&) = delete;
    TextChars& operator=(const TextChars&) = delete;

    std::wstring_view View() const { return m_view; }
    // The characters, taken from the object (which then must not be used again).
    std::wstring Take() {
        return m_view.data() == m_owned.data() ? std::move(m_owned) : std::wstring(m_view);
    }

private:
    std::wstring m_owned;
    std::wstring_view m_view;
};

inline std::uint64_t FloatBits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

inline std::uint64_t DoubleBits(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

inline float BitsFloat(std::uint64_t raw) {
    const auto bits = static_cast<std::uint32_t>(raw);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline double BitsDouble(std::uint64_t raw) {
    double d;
    std::memcpy(&d, &raw, sizeof d);
    return d;
}

// A double as a float without undefined behaviour: values beyond the float range become infinite.
float ToFloatSaturating(double d);

} // namespace lfc::detail
