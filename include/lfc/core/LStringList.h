// Letter strings (text keys that compare without regard to letter case) and string lists (ordered
// lists of wide strings with an untyped object pointer each, name=value access, comma text and text
// files with encoding detection). Plain values: neither class is thread-safe.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"

#include <vector>

class LStream;

// A key built from 8-bit text (ANSI code page) or wide text that compares ignoring the case of ASCII
// letters. Every comparison orders by the upper-case text as Unicode code points, whichever encoding
// each side came in, so keys of both kinds can share one ordered container. Comparisons read up to
// the first NUL.
class LFC_API LLetterString {
public:
    LLetterString() = default;
    LLetterString(const AnsiString& text);
    LLetterString(const char* text); // null is the empty text
    LLetterString(const WideString& text);
    LLetterString(const wchar_t* text); // null is the empty text

    LLetterString& operator=(const AnsiString& text) { return *this = LLetterString(text); }
    LLetterString& operator=(const char* text) { return *this = LLetterString(text); }
    LLetterString& operator=(const WideString& text) { return *this = LLetterString(text); }
    LLetterString& operator=(const wchar_t* text) { return *this = LLetterString(text); }

    // The length in the encoding the value was built from.
    int Length() const;
    // True when built from wide text.
    bool IsWide() const { return m_wide; }
    // The text in either encoding, converted through the ANSI code page (and cached) when it was
    // built from the other one. The pointers are owned by the value and valid until it changes.
    const char* c_str() const;
    const wchar_t* wc_str() const;
    operator AnsiString() const;
    operator WideString() const;

    bool operator==(const LLetterString& other) const { return m_key.compare(other.m_key) == 0; }
    bool operator!=(const LLetterString& other) const { return !(*this == other); }
    bool operator<(const LLetterString& other) const { return m_key.compare(other.m_key) < 0; }
    bool operator==(const AnsiString& text) const { return *this == LLetterString(text); }
    bool operator!=(const AnsiString& text) const { return !(*this == text); }
    bool operator<(const AnsiString& text) const { return *this < LLetterString(text); }
    bool operator==(const WideString& text) const { return *this == LLetterString(text); }
    bool operator!=(const WideString& text) const { return !(*this == text); }
    bool operator<(const WideString& text) const { return *this < LLetterString(text); }
    bool operator==(const char* text) const { return *this == LLetterString(text); }
    bool operator!=(const char* text) const { return !(*this == text); }
    bool operator<(const char* text) const { return *this < LLetterString(text); }
    bool operator==(const wchar_t* text) const { return *this == LLetterString(text); }
    bool operator!=(const wchar_t* text) const { return !(*this == text); }
    bool operator<(const wchar_t* text) const { return *this < LLetterString(text); }

private:
    // Set in the constructor.
    bool m_wide = false;
    std::wstring m_key; // upper-case (ASCII) wide text up to the first NUL
    // The constructor's text; the other encoding is a cache filled on first use.
    mutable AnsiString m_text;
    mutable WideString m_wideText;
};

// An ordered list of wide strings, each with an object pointer that the list never owns or frees.
// Duplicates are kept; there is no sorted mode. Index errors give -1 or an empty string, except
// Strings and operator[] on a non-empty list, which throw std::out_of_range. Stream and file errors
// propagate (LException for files).
class LFC_API LStringList {
public:
    LStringList() = default;
    LStringList(const LStringList& other) = default;
    LStringList& operator=(const LStringList& other) = default;

    // Both return the new item's index.
    int Add(const WideString& text);
    int AddObject(const WideString& text, void* object);
    LStringList& operator<<(const WideString& text);
    LStringList& operator<<(const char* text); // ANSI code page

    // Inserts before an existing item and returns index; an index at or past the end inserts nothing
    // and returns -1.
    int Insert(unsigned int index, const WideString& text);
    // Each returns index, or -1 (and changes nothing) when out of range.
    int Delete(unsigned int index);
    int Update(unsigned int index, const WideString& text); // keeps the object
    int UpdateObject(unsigned int index, void* object);
    // Swaps text and object of two items; nothing when either is out of range.
    void Exchange(int i, int j);

    // The text. An empty list gives an empty string for any index; a bad index on a non-empty list
    // throws std::out_of_range("invalid vector<T> subscript").
    WideString Strings(unsigned int index) const;
    WideString operator[](int index) const;
    // Null when out of range.
    void* Objects(unsigned int index) const;
    int Count() const { return static_cast<int>(m_items.size()); }
    void Clear();
    void Assign(const LStringList& other) { *this = other; }

    // True when both lists hold the same texts (compared exactly, letter case included) with the same
    // objects in the same order, and name the same last-load encoding: assigning one to the other
    // would change nothing. Lists with the same Stamp() answer without comparing their items.
    bool SameAs(const LStringList& other) const;
    // Every call that may change the list (even one that turns out to change nothing) gives it a
    // stamp no list in the process has had before; copying a list copies its stamp. Two lists with
    // the same stamp therefore hold the same items and encoding. A list made empty and never changed
    // has stamp 0.
    unsigned long long Stamp() const { return m_stamp; }

    // Index of the first item equal to text ignoring case, or -1.
    int IndexOf(const WideString& text) const;
    // The text before the item's first "="; empty without "=" or out of range.
    WideString Names(unsigned int index) const;
    // The text after the first "=" of the first item whose name equals name ignoring case; empty
    // when there is none.
    WideString Values(const WideString& name) const;
    // Ascending, ignoring case; equal items in no particular order.
    void Sort();

    // Every item followed by "\r\n".
    WideString Text() const;
    // Replaces the items with the lines of text: "\n" or "\r\n" ends a line, empty lines are dropped,
    // the last line loses its trailing blanks and NULs.
    void SetText(const WideString& text);
    // Items joined by ","; an item containing a blank is quoted with inner quotes doubled.
    WideString CommaText() const;
    // Replaces the items with the parts of text between separators (empty parts kept, no part after
    // a trailing separator, none for an empty text).
    void SeparateText(const WideString& text, char separator);

    // Reads the whole stream from its start, detects the encoding (byte-order marks of UTF-8,
    // UTF-16LE and UTF-16BE, otherwise the ANSI code page) and replaces the items as SetText. An empty
    // stream leaves the items as they are. Undecodable bytes become U+FFFD.
    void LoadFromStream(LStream& stream);
    void LoadFromFile(const WideString& path);
    // The same, reading UTF-16LE without looking for a byte-order mark.
    void LoadFromStreamUnicode(LStream& stream);
    void LoadFromFileUnicode(const WideString& path);
    // The name of the encoding the last load used: "ANSI", "UTF-8", "Unicode" (UTF-16LE) or
    // "Unicode big endian"; empty before any load.
    const WideString& Encoding() const { return m_encoding; }

    // Writes Text() in the ANSI code page at the stream's position (characters the code page lacks
    // become '?'). The flag is not used.
    void SaveToStream(LStream& stream, bool unused = true) const;
    // Creates or truncates the file, then SaveToStream.
    void SaveToFile(const WideString& path, bool unused = true) const;

private:
    struct Item {
        WideString text;
        void* object = nullptr;
    };
    void LoadText(LStream& stream, bool detect);
    void Changed();

    std::vector<Item> m_items;
    WideString m_encoding;
    unsigned long long m_stamp = 0;
};
