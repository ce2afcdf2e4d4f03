// LVariant: the library's tagged value. Database fields and parameters, configuration values and the
// parameter lists of the file access protocol and of process messages are LVariant values and lists.
// A value is either a plain automation-style value (numbers, currency, date, text, error code,
// boolean, decimal, byte array) or one of the library's extended values (rectangle, point, size,
// image identity, 3-D point, line). Lists have a byte form and a text form that peers exchange; the
// static operations at the end of the class write and read them.
//
// A plain copyable value without locks: one thread uses an object at a time, also for reading (the
// address of a text and an image identity as an LImageUID are made when first asked for).
// Constructors and conversions never throw except std::bad_alloc; conversions that cannot be made
// give 0 (see below). Assignment from any type a constructor takes works through that constructor;
// assigning replaces the whole value (an extended value becomes plain again and the other way round).
// A variant owns its value: copying one copies a text, byte array or image identity (when that fails,
// std::bad_alloc and the target keeps its value); moving never throws and leaves the source empty.
#pragma once

#include "lfc/core/LExport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "lfc/core/AnsiString.h"
#include "lfc/core/LDateTime.h"
#include "lfc/imaging/LGeometry2D.h"
#include "lfc/imaging/LGeometry3D.h"
#include "lfc/imaging/LImageUID.h"

class LMemoryStream;

namespace lfc::detail {
struct VariantAccess;
} // namespace lfc::detail

// Type tags: the values of LVariant::Type() and the tags of the byte form.
enum LVariantType : unsigned short {
    lvtEmpty = 0,          // no value
    lvtNull = 1,           // the database NULL
    lvtShort = 2,          // 16-bit integer
    lvtLong = 3,           // 32-bit integer
    lvtFloat = 4,          // 32-bit float
    lvtDouble = 5,         // 64-bit float
    lvtCurrency = 6,       // 64-bit integer in units of 1/10000
    lvtDate = 7,           // LDateTime value (days since 1899-12-30)
    lvtString = 8,         // text
    lvtError = 10,         // error code (32-bit)
    lvtBool = 11,          // boolean stored as 16 bits: -1 true, 0 false
    lvtVariant = 12,       // reference to a variant (never built here; listed for the text table)
    lvtDecimal = 14,       // 96-bit decimal with scale and sign (LDecimal)
    lvtChar = 16,          // signed 8-bit
    lvtByte = 17,          // unsigned 8-bit
    lvtWord = 18,          // unsigned 16-bit
    lvtDWord = 19,         // unsigned 32-bit
    lvtInt64 = 20,         // signed 64-bit
    lvtUInt64 = 21,        // unsigned 64-bit
    lvtInt = 22,           // int (32-bit)
    lvtUInt = 23,          // unsigned int (32-bit; 8 bytes in the byte form)
    lvtAnsiString = 30,    // 8-bit text (held and written as text like lvtString)
    lvtArray = 0x2000,     // array flag
    lvtByteArray = 0x2011, // array of unsigned 8-bit (lvtArray | lvtByte)
    lvtRect = 0x8001,      // LRect
    lvtPoint = 0x8002,     // LPoint
    lvtSize = 0x8003,      // LSize
    lvtImageUID = 0x8004,  // LImageUID
    lvt3DPoint = 0x8005,   // L3DPoint
    lvt2DLine = 0x8006,    // L2DLine
};

// A decimal as the platform's 16-byte layout holds it: value = (-1 when sign has 0x80) * (hi32 * 2^64
// + lo64) / 10^scale. The scale is meaningful up to 28.
struct LFC_API LDecimal {
    std::uint8_t scale = 0;
    std::uint8_t sign = 0; // 0x80 for a negative value
    std::uint32_t hi32 = 0;
    std::uint64_t lo64 = 0;
};

// A currency amount in units of 1/10000 (12.5 is 125000).
struct LFC_API LCurrency {
    std::int64_t value = 0;
};

class LFC_API LVariant {
public:
    // The tag each constructor gives is in its comment.
    LVariant() = default;           // lvtEmpty
    LVariant(bool value);           // lvtBool (-1 or 0)
    LVariant(unsigned char value);  // lvtByte
    LVariant(short value);          // lvtShort
    LVariant(unsigned short value); // lvtWord
    LVariant(int value);            // lvtLong
    LVariant(unsigned int value);   // lvtDWord
    // long is 64 bits wide on this platform (it is the type of int64_t), so long and unsigned long
    // take the 64-bit tags, as long long and unsigned long long do.
    LVariant(long value);               // lvtInt64
    LVariant(unsigned long value);      // lvtUInt64
    LVariant(long long value);          // lvtInt64
    LVariant(unsigned long long value); // lvtUInt64
    LVariant(float value);              // lvtFloat
    LVariant(double value);             // lvtDouble
    // Text: lvtString. 8-bit text is read in the ANSI code page; a null pointer gives an empty text.
    LVariant(const char* text);
    LVariant(const wchar_t* text);
    LVariant(const AnsiString& text);
    LVariant(const WideString& text);
    LVariant(const LDateTime& date);              // lvtDate, the value only (the status is not kept)
    LVariant(const LDecimal& value);              // lvtDecimal
    LVariant(const LCurrency& value);             // lvtCurrency
    LVariant(const LVector<std::uint8_t>& bytes); // lvtByteArray, a copy of the bytes
    // A deep copy of *source; empty for a null pointer.
    LVariant(const LVariant* source);
    // Extended values.
    LVariant(const LRect& value);     // lvtRect
    LVariant(const LPoint& value);    // lvtPoint
    LVariant(const LSize& value);     // lvtSize
    LVariant(const LImageUID& value); // lvtImageUID
    LVariant(const L3DPoint& value);  // lvt3DPoint
    LVariant(const L2DLine& value);   // lvt2DLine

    LVariant(const LVariant& other);
    LVariant(LVariant&& other) noexcept;
    LVariant& operator=(const LVariant& other);
    LVariant& operator=(LVariant&& other) noexcept;
    ~LVariant();

    void Clear();                         // lvtEmpty
    void SetNull();                       // lvtNull
    void SetErrorCode(std::int32_t code); // lvtError

    // The extended tag of an extended value, else the plain tag.
    unsigned short Type() const { return m_type; }
    // The plain tag alone (lvtEmpty for an extended value).
    unsigned short VarType() const {
        return m_type < lvtRect ? m_type : static_cast<unsigned short>(lvtEmpty);
    }
    bool IsNull() const { return m_type == lvtNull; }
    // True for array values (the lvtArray flag set), such as byte arrays.
    bool IsArray() const { return (VarType() & lvtArray) != 0; }
    // False for extended values; otherwise true when there is no plain value.
    bool IsEmpty() const { return m_type == lvtEmpty; }

    // Numbers out. Integers and booleans convert exactly, floating values (float, double, date,
    // currency, decimal) are rounded to the nearest integer (halves to even), text is read as a number
    // (text that is not a number gives 0), a boolean is -1 or 0 and an empty or extended value is 0.
    // A value that does not fit the target, and null, error codes and byte arrays, give 0.
    operator bool() const { return ToBool(); }
    operator char() const;
    operator unsigned char() const;
    operator short() const;
    operator unsigned short() const;
    operator int() const;
    operator unsigned int() const;
    operator long() const;
    operator unsigned long() const;
    operator float() const;
    operator double() const;
    long long ToInt64() const;
    // Numbers: not 0. Text: "true"/"false" in any case, else its number is not 0.
    bool ToBool() const;

    // The text of a plain value (an extended value has none: empty text):
    //   lvtShort "%hd", lvtLong and lvtInt and lvtByte and lvtWord "%d", lvtFloat and lvtDouble "%g",
    //   lvtCurrency "%.4f" of the amount, lvtDate "%Y-%m-%d %H:%M:%S", lvtString and lvtAnsiString the text,
    //   lvtError "Error Code:" and the code in decimal, lvtBool "-1" or "0", lvtDecimal the integer
    //   when it has no fraction else "%g", lvtChar the character itself, lvtDWord and lvtUInt "%u",
    //   lvtInt64 and lvtUInt64 in decimal; empty, null and byte arrays give an empty text.
    // The 8-bit form is the same text in the ANSI code page (a character value is its byte).
    operator WideString() const { return ToWideString(); }
    operator AnsiString() const { return ToAnsiString(); }
    WideString ToWideString() const;
    AnsiString ToAnsiString() const;

    // A date value as it is; text parsed as LDateTime parses it; numbers as days (invalid outside
    // the years 100..9999); empty and extended values 0.0; null, error codes and byte arrays invalid.
    operator LDateTime() const;

    // Extended values out. Point and size share the first two values of the rectangle, so a
    // rectangle read as a point gives (left, top). A value of another kind gives zeros or empty UIDs.
    operator LPoint() const;
    operator LSize() const;
    operator LRect() const;
    operator LImageUID() const { return ImageUID(); }
    operator L3DPoint() const;
    operator L2DLine() const;
    // The references of ImageUID and ByteArray are valid while the variant is neither changed nor
    // destroyed.
    const LImageUID& ImageUID() const;              // empty unless lvtImageUID
    const LVector<std::uint8_t>& ByteArray() const; // empty unless lvtByteArray
    LDecimal Decimal() const;                       // zeros unless lvtDecimal

    // The address of the held value: the characters of a text, the bytes of a byte array, the number
    // or the extended value itself; null for empty and null values. Valid while the variant is
    // neither changed nor destroyed.
    operator void*() const;

    // Byte form of a list, written at the stream's position; every number little-endian. Per value,
    // by Type(), a 2-byte tag then:
    //   lvtShort, lvtBool, lvtWord          2 bytes
    //   lvtLong, lvtFloat, lvtDWord         4 bytes (a float as its IEEE bits)
    //   lvtDouble, lvtDate, lvtInt64, lvtUInt64, lvtUInt   8 bytes (a date as its double)
    //   lvtString, lvtAnsiString            UTF-16 unit count (4 bytes), the UTF-16LE units
    //   lvtDecimal                          the 16-byte decimal: type word 14 (2 bytes), scale, sign,
    //                                       hi32 (4 bytes), lo64 (8 bytes)
    //   lvtChar, lvtByte                    1 byte
    //   lvtRect                             left, top, right, bottom (4 bytes each)
    //   lvtPoint, lvtSize                   x, y or cx, cy (4 bytes each)
    //   lvtImageUID                         per UID: byte count (4 bytes), its bytes
    //   lvt3DPoint                          x, y, z (4 bytes each, IEEE bits)
    //   lvt2DLine                           x1, y1, x2, y2 (4 bytes each)
    // Values of any other type (empty, null, currency, error code, int, byte array) are not written
    // at all, so a reader sees one value fewer for each. Stream errors throw as LStream::WriteBuffer;
    // a text of 2^32 UTF-16 units or more throws std::length_error before anything of it is written.
    static void VrArrayToStream(const LVector<LVariant>& list, LMemoryStream& stream);
    // Reads values from the stream's position to its end and appends them to the list. Texts are
    // fixed-width fields: trailing blanks and NULs are removed; a count larger than the bytes left
    // reads the bytes there are (a count field cut short reads as 0). The read stops, keeping the
    // values before, at a tag outside the table and at a record of fixed size cut short by the end of
    // the stream; the position is then left at that record's tag, so Position() < Size() tells that
    // the list was not read to its end. Never throws except std::bad_alloc; allocation is bounded by
    // the bytes in the stream.
    static void StreamToVrArray(LMemoryStream& stream, LVector<LVariant>& list);

    // Text form: the output is replaced by one item NAME=VALUE; per value:
    //   lvtShort SHORT, lvtLong lvtBool lvtDWord lvtInt64 lvtUInt64 lvtUInt INTEGER,
    //   lvtFloat lvtDouble lvtDecimal FLOAT, lvtDate lvtString lvtAnsiString STRING, lvtChar CHAR,
    //   lvtByte BYTE, lvtWord WORD, with the value's text; RECT left|top|right|bottom, POINT x|y,
    //   SIZE cx|cy, IMAGEUID study|series|instance, 3DPOINT x|y|z ("%g"), 2DLINE x1|y1|x2|y2.
    // Other types are left out. Nothing is escaped: a text holding ";", "=" or "|" does not read back
    // intact, and float values keep the 6 significant digits of "%g".
    static void VrArrayToString(const LVector<LVariant>& list, WideString& text);
    // Parses the text form and appends the values: names in any case; INTEGER a 32-bit integer,
    // SHORT, WORD, CHAR and BYTE 16- and 8-bit integers, each from ToInt of the value; FLOAT a double
    // from ToDouble; STRING a text (dates come back as text); the extended names from their "|"
    // parts (empty parts read as 0 or empty text). A value ends at a further "="; an empty value reads
    // as 0 or empty text; a CHAR value of one character other than a digit is that character (in the
    // ANSI code page). Items that cannot be built (no "=", unknown name, too few "|" parts) are
    // skipped. A null pointer appends nothing.
    static void StringToVrArray(const WideString& text, LVector<LVariant>& list);
    static void StringToVrArray(const wchar_t* text, LVector<LVariant>& list);

private:
    void CopyHeld(const LVariant& other); // other.m_heap is set
    void ReleaseHeld() noexcept;          // m_heap is set; leaves it clear

    // Copies the form of a text held in m_value (m_units, m_inlineUnits) from other.
    void CopyForm(const LVariant& other) {
        m_units = other.m_units;
        m_inlineUnits = other.m_inlineUnits;
    }

    // The type, and its value as the implementation lays it out: in m_value, or on the heap (owned by
    // this variant) when m_heap is set. A text is held either as wide characters or, when m_units is
    // set, as UTF-16LE units (m_inlineUnits of them in m_value when m_heap is clear); operator void*
    // turns the latter into the former, which is why these members are mutable.
    unsigned short m_type = lvtEmpty;
    mutable bool m_heap = false;
    mutable bool m_units = false;
    unsigned char m_inlineUnits = 0;
    alignas(8) mutable unsigned char m_value[16] = {};

    friend struct lfc::detail::VariantAccess;
};

inline LVariant::LVariant(const LVariant& other) : m_type(other.m_type) {
    if (other.m_heap) {
        CopyHeld(other);
    } else {
        CopyForm(other);
        std::memcpy(m_value, other.m_value, sizeof m_value);
    }
}

inline LVariant::LVariant(LVariant&& other) noexcept : m_type(other.m_type), m_heap(other.m_heap) {
    CopyForm(other);
    std::memcpy(m_value, other.m_value, sizeof m_value);
    other.m_type = lvtEmpty;
    other.m_heap = false;
}

inline LVariant& LVariant::operator=(const LVariant& other) {
    if (!m_heap && !other.m_heap) {
        m_type = other.m_type;
        CopyForm(other);
        std::memcpy(m_value, other.m_value, sizeof m_value);
    } else if (this != &other) {
        LVariant copy(other);
        *this = std::move(copy);
    }
    return *this;
}

inline LVariant& LVariant::operator=(LVariant&& other) noexcept {
    if (this != &other) {
        if (m_heap) {
            ReleaseHeld();
        }
        m_type = other.m_type;
        m_heap = other.m_heap;
        CopyForm(other);
        std::memcpy(m_value, other.m_value, sizeof m_value);
        other.m_type = lvtEmpty;
        other.m_heap = false;
    }
    return *this;
}

inline LVariant::~LVariant() {
    if (m_heap) {
        ReleaseHeld();
    }
}
