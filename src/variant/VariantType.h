// The variant's type table: one entry per type an LVariant can hold, saying where its value lives, how
// it reads as a number and as text, and how it is written in the byte and text forms of a list. The
// value, byte-form and text-form code look a type's behaviour up here instead of switching on tags.
#pragma once

#include "lfc/variant/LVariant.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace lfc::detail {

// Where the value lives (the layout is in VariantAccess.h).
enum class Storage : std::uint8_t {
    kNothing,  // no value (empty, null)
    kBits,     // the value's bits, zero-extended to 64 (numbers, date, boolean, error code)
    kText,     // wide text
    kDecimal,  // an LDecimal
    kArea,     // four int32: a rectangle, or a point or size in the first two (the others 0)
    kLine,     // an L2DLine (four int32)
    kPoint3D,  // an L3DPoint (three floats)
    kBytes,    // a byte array, on the heap
    kImageUID, // an LImageUID, on the heap
};

// How the value reads as a number.
enum class Reading : std::uint8_t {
    kZero,     // 0 (empty and extended values)
    kNone,     // no number: 0 for every target, an invalid date (null, error code, byte array)
    kSigned,   // the low `bits` bits, sign-extended
    kUnsigned, // the low `bits` bits
    kReal,     // an IEEE float of `bits` bits (32 or 64)
    kCurrency, // a signed 64-bit count of 1/10000
    kDecimal,  // the decimal's value
    kText,     // the text read as a number
};

// The value's own text (LVariant::ToWideString).
enum class Print : std::uint8_t {
    kNothing,  // empty text
    kNumber,   // integers in decimal, floating values "%g"
    kCurrency, // "%.4f" of the amount
    kDate,     // "%Y-%m-%d %H:%M:%S"
    kText,     // the text itself
    kError,    // "Error Code:" and the code in decimal
    kDecimal,  // the integer when there is no fraction, else "%g"
    kChar,     // the character itself, in the ANSI code page
};

struct VariantType {
    unsigned short tag;
    Storage storage;
    Reading reading;
    std::uint8_t bits; // width of a kBits value
    Print print;
    // Byte form: whether the type is written at all, and the bytes after the tag when their number is
    // fixed (0 for the counted layouts: text and image identity).
    bool written;
    std::uint8_t wireSize;
    // Text form: NAME, or null when the type is left out; the number of "|" parts of a compound
    // value (0 for a single value); and whether StringToVrArray builds this type for NAME.
    const wchar_t* itemName;
    std::uint8_t parts;
    bool readsItem;
};

// The table, and an index from tags to its entries.
namespace types {

using S = Storage;
using R = Reading;
using P = Print;

// tag, storage, reading, bits, print, written, wire size, item name, parts, reads item
inline constexpr VariantType kTypes[] = {
    {lvtEmpty, S::kNothing, R::kZero, 0, P::kNothing, false, 0, nullptr, 0, false},
    {lvtNull, S::kNothing, R::kNone, 0, P::kNothing, false, 0, nullptr, 0, false},
    {lvtShort, S::kBits, R::kSigned, 16, P::kNumber, true, 2, L"SHORT", 0, true},
    {lvtLong, S::kBits, R::kSigned, 32, P::kNumber, true, 4, L"INTEGER", 0, true},
    {lvtFloat, S::kBits, R::kReal, 32, P::kNumber, true, 4, L"FLOAT", 0, false},
    {lvtDouble, S::kBits, R::kReal, 64, P::kNumber, true, 8, L"FLOAT", 0, true},
    {lvtCurrency, S::kBits, R::kCurrency, 64, P::kCurrency, false, 0, nullptr, 0, false},
    {lvtDate, S::kBits, R::kReal, 64, P::kDate, true, 8, L"STRING", 0, false},
    {lvtString, S::kText, R::kText, 0, P::kText, true, 0, L"STRING", 0, true},
    {lvtError, S::kBits, R::kNone, 32, P::kError, false, 0, nullptr, 0, false},
    {lvtBool, S::kBits, R::kSigned, 16, P::kNumber, true, 2, L"INTEGER", 0, false},
    {lvtDecimal, S::kDecimal, R::kDecimal, 0, P::kDecimal, true, 16, L"FLOAT", 0, false},
    {lvtChar, S::kBits, R::kSigned, 8, P::kChar, true, 1, L"CHAR", 0, true},
    {lvtByte, S::kBits, R::kUnsigned, 8, P::kNumber, true, 1, L"BYTE", 0, true},
    {lvtWord, S::kBits, R::kUnsigned, 16, P::kNumber, true, 2, L"WORD", 0, true},
    {lvtDWord, S::kBits, R::kUnsigned, 32, P::kNumber, true, 4, L"INTEGER", 0, false},
    {lvtInt64, S::kBits, R::kSigned, 64, P::kNumber, true, 8, L"INTEGER", 0, false},
    {lvtUInt64, S::kBits, R::kUnsigned, 64, P::kNumber, true, 8, L"INTEGER", 0, false},
    {lvtInt, S::kBits, R::kSigned, 32, P::kNumber, false, 0, nullptr, 0, false},
    // Read as 32 bits, but written with the 8 bytes held (a peer's high bytes survive a round trip).
    {lvtUInt, S::kBits, R::kUnsigned, 32, P::kNumber, true, 8, L"INTEGER", 0, false},
    {lvtAnsiString, S::kText, R::kText, 0, P::kText, true, 0, L"STRING", 0, false},
    {lvtByteArray, S::kBytes, R::kNone, 0, P::kNothing, false, 0, nullptr, 0, false},
    {lvtRect, S::kArea, R::kZero, 0, P::kNothing, true, 16, L"RECT", 4, true},
    {lvtPoint, S::kArea, R::kZero, 0, P::kNothing, true, 8, L"POINT", 2, true},
    {lvtSize, S::kArea, R::kZero, 0, P::kNothing, true, 8, L"SIZE", 2, true},
    {lvtImageUID, S::kImageUID, R::kZero, 0, P::kNothing, true, 0, L"IMAGEUID", 3, true},
    {lvt3DPoint, S::kPoint3D, R::kZero, 0, P::kNothing, true, 12, L"3DPOINT", 3, true},
    {lvt2DLine, S::kLine, R::kZero, 0, P::kNothing, true, 16, L"2DLINE", 4, true},
};

inline constexpr std::uint8_t kNoEntry = 0xFF;
inline constexpr unsigned kPlainTags = 32;   // plain tags below this are looked up directly
inline constexpr unsigned kExtendedTags = 8; // lvtRect - 1 .. lvtRect + 6
inline constexpr unsigned kFirstExtended = lvtRect - 1;

// Entry numbers by tag: plain tags directly, extended tags from lvtRect - 1, the byte array alone.
struct Index {
    std::array<std::uint8_t, kPlainTags> plain{};
    std::array<std::uint8_t, kExtendedTags> extended{};
    std::uint8_t byteArray = kNoEntry;
};

constexpr Index MakeIndex() {
    Index index;
    for (auto& e : index.plain) {
        e = kNoEntry;
    }
    for (auto& e : index.extended) {
        e = kNoEntry;
    }
    for (std::size_t i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i) {
        const unsigned tag = kTypes[i].tag;
        if (tag < kPlainTags) {
            index.plain[tag] = static_cast<std::uint8_t>(i);
        } else if (tag >= kFirstExtended && tag - kFirstExtended < kExtendedTags) {
            index.extended[tag - kFirstExtended] = static_cast<std::uint8_t>(i);
        } else if (tag == lvtByteArray) {
            index.byteArray = static_cast<std::uint8_t>(i);
        }
    }
    return index;
}

inline constexpr Index kIndex = MakeIndex();

constexpr bool Indexed() {
    for (const VariantType& type : kTypes) {
        const unsigned tag = type.tag;
        if (!(tag < kPlainTags || (tag >= kFirstExtended && tag - kFirstExtended < kExtendedTags) ||
              tag == lvtByteArray)) {
            return false;
        }
    }
    return true;
}
static_assert(Indexed(), "every tag of the type table must have a place in its index");

// The bytes after the tag of each plain tag that is a written number (storage kBits); 0 for the others.
constexpr std::array<std::uint8_t, kPlainTags> MakeNumberWidths() {
    std::array<std::uint8_t, kPlainTags> widths{};
    for (const VariantType& type : kTypes) {
        if (type.written && type.storage == Storage::kBits && type.tag < kPlainTags) {
            widths[type.tag] = type.wireSize;
        }
    }
    return widths;
}

inline constexpr std::array<std::uint8_t, kPlainTags> kNumberWidths = MakeNumberWidths();

constexpr bool NumbersArePlain() {
    for (const VariantType& type : kTypes) {
        if (type.written && type.storage == Storage::kBits &&
            (type.tag >= kPlainTags ||
             (type.wireSize != 1 && type.wireSize != 2 && type.wireSize != 4 && type.wireSize != 8))) {
            return false;
        }
    }
    return true;
}
static_assert(NumbersArePlain(), "every written number has a plain tag and a width of 1, 2, 4 or 8 bytes");

} // namespace types

// The entry of a tag read from outside; null when the tag is not in the table.
inline const VariantType* FindType(unsigned short tag) {
    using namespace types;
    std::uint8_t entry = kNoEntry;
    if (tag < kPlainTags) {
        entry = kIndex.plain[tag];
    } else if (tag >= kFirstExtended && tag - kFirstExtended < kExtendedTags) {
        entry = kIndex.extended[tag - kFirstExtended];
    } else if (tag == lvtByteArray) {
        entry = kIndex.byteArray;
    }
    return entry == kNoEntry ? nullptr : &kTypes[entry];
}

// The bytes after the tag of a written number; 0 for every other tag (texts, extended values, tags
// outside the byte form).
inline std::size_t WrittenNumberWidth(unsigned short tag) {
    return tag < types::kPlainTags ? types::kNumberWidths[tag] : 0;
}

// The entry of a tag that a variant holds (every such tag has one).
inline const VariantType& TypeOf(unsigned short tag) {
    const VariantType* type = FindType(tag);
    return type != nullptr ? *type : types::kTypes[0];
}
// The entry StringToVrArray builds for a NAME, compared without ASCII case; null when there is none.
const VariantType* FindItem(const wchar_t* name, std::size_t length);

} // namespace lfc::detail
