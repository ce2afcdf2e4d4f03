// A growable byte stream in one heap block, and the library's raw serialisation primitives: strings
// written as fixed-width fields without length prefix or terminator (8-bit text as its bytes, wide
// text as UTF-16LE code units), read back into presized strings and trimmed.
//
// The block is owned; capacity grows geometrically (in whole 8192-byte steps when the granularity
// flag is set), so appending is linear. Reads past the end are clipped, never an error. Allocation
// failure throws LException with the system's text and leaves the stream as it was. Not thread-safe.
//
// Derived streams may present other memory: every operation here reaches the bytes through the
// virtual Memory(), Size() and SetSize().
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/streams/LStream.h"

#include <cstdint>

class LFC_API LMemoryStream : public LStream {
public:
    // Any non-zero granularity sets the 8192-byte capacity steps. The stream starts empty, no block.
    explicit LMemoryStream(int granularity = 0);
    explicit LMemoryStream(bool granularity);
    ~LMemoryStream() override;

    unsigned long long Position() override { return m_position; }
    // Clamped to Size().
    void SetPosition(unsigned long long position) override;
    unsigned long long Size() override { return m_size; }
    // The position is cut back to the new size. Bytes added by growing read as zero.
    void SetSize(unsigned long long size) override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    // Extends the stream when the bytes reach past its end.
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    int Type() override { return lstMemory; }

    // Empties the stream and frees the block.
    virtual void Clear();
    // A missing file empties the stream; otherwise the file's bytes are loaded at the position, as
    // LoadFromStream. File errors throw LException.
    virtual void LoadFromFile(const WideString& path);
    // Copies the source's bytes from its position to its end into this stream at this stream's
    // position, growing it when needed. The source advances; this stream's position does not.
    virtual void LoadFromStream(LStream& source);
    // Creates or truncates the file and writes the bytes from the position to the end.
    virtual void SaveToFile(const WideString& path);
    // Writes the bytes from the position to the end at the destination's position. This stream's
    // position does not move.
    virtual void SaveToStream(LStream& destination);
    // The block (null while empty); valid until the next change of size.
    virtual char* Memory() { return m_memory; }

    // Bytes allocated for the block.
    unsigned long long Capacity() const { return m_capacity; }

    // Fixed-width text fields: the characters only (no NUL, no length). Wide text is written as
    // UTF-16LE, characters beyond U+FFFF as surrogate pairs. Null pointers write nothing.
    LMemoryStream& operator<<(const char* text);
    LMemoryStream& operator<<(const AnsiString& text);
    LMemoryStream& operator<<(const wchar_t* text);
    LMemoryStream& operator<<(const WideString& text);
    void WriteString(const char* text) { *this << text; }
    void WriteString(const AnsiString& text) { *this << text; }
    void WriteString(const wchar_t* text) { *this << text; }
    void WriteString(const WideString& text) { *this << text; }

    // Reads a field as wide as the target's current length (bytes for AnsiString, UTF-16 code units
    // of two bytes for WideString), fewer when the stream ends first; the target receives the text
    // with trailing blanks and NULs removed and the position advances over the bytes read.
    LMemoryStream& operator>>(AnsiString& field);
    LMemoryStream& operator>>(WideString& field);

    // Finds the delimiter's bytes from the position on. When found, returns the bytes from the
    // position through the end of the delimiter and moves the position there; otherwise returns an
    // empty text and the position stays. The wide form matches and decodes UTF-16LE. The int is not
    // used.
    AnsiString ReadText(const AnsiString& delimiter, int unused = 0);
    AnsiString ReadText(const char* delimiter, int unused = 0) {
        return ReadText(AnsiString(delimiter), unused);
    }
    WideString ReadText(const WideString& delimiter, int unused = 0);

    // Conversions written at the position: the stream then ends with the converted bytes (anything
    // after them is cut) and the position is at that end. A length of -1 converts up to and
    // including the terminator; nothing to convert (null, length 0 or below -1, empty result) leaves
    // the stream unchanged. Code page 0 is the ANSI code page; UTF-16 output is UTF-16LE.
    void AnsiToUnicode(const char* text, int length, int codePage = 0);
    void UnicodeToAnsi(const wchar_t* text, int length, int codePage = 0);
    void UnicodeToUtf8(const wchar_t* text, int length = -1);
    void AnsiToUtf8(const char* text, int length, int codePage = 0);
    void Utf8ToUnicode(const char* text, int length);
    void Utf8ToAnsi(const char* text, int length, int codePage = 0);

    // Advances the position by count, clamped to the size.
    void Increment(unsigned long long count);
    // Same as Clear().
    void Zero();
    // Writes count zero bytes at the position (growing the stream when needed); returns the size.
    unsigned long long WriteZero(unsigned long long count);

    // Formats to the process's standard output (not into the stream); returns the characters
    // written, or a negative value on error.
    int printf(const char* format, ...);

private:
    void SetCapacity(unsigned long long capacity);
    // SetSize, leaving the bytes it adds uncleared when the caller writes them at once.
    void Resize(unsigned long long size, bool clearNewBytes);
    void WriteAll(const char* data, std::size_t length);
    void ReplaceTail(const std::string& bytes);

    // Invariants: m_position <= m_size <= m_capacity; m_memory holds m_capacity bytes (null when 0).
    unsigned long long m_position = 0;
    char* m_memory = nullptr;
    unsigned long long m_size = 0;
    unsigned long long m_capacity = 0;
    // Bytes from here to m_capacity are known to be zero (a fresh block from calloc is not touched
    // until used); m_size <= m_zeroFrom.
    unsigned long long m_zeroFrom = 0;
    // Set in the constructor.
    bool m_granular = false;
};
