// The library's two text types. AnsiString is 8-bit text in the process's ANSI code page (UTF-8 where
// an operation says so); WideString is wide text, one code point per wchar_t, whose byte form on the
// wire is UTF-16LE. Both are plain values over the standard strings (no shared buffers, no locks): one
// thread uses a string at a time.
//
// Conventions: SubString, Left and Right count from 1; Pos returns a 0-based index or -1.
// AnsiString compares case-sensitively as NUL-terminated bytes; WideString compares ignoring ASCII
// case. Number parsing never fails (text that is not a number gives 0). Null character pointers give
// an empty string in constructors and assignments; every other operation requires non-null pointers.
// Conversions between the two types go through the ANSI code page (lfc/core/CodePage.h).
#pragma once

#include "lfc/core/LExport.h"

#include <cstdarg>
#include <string>
#include <vector>

template <typename T>
using LVector = std::vector<T>;

class WideString;

class LFC_API AnsiString : public std::string {
public:
    AnsiString() = default;
    AnsiString(const AnsiString&) = default;
    AnsiString(AnsiString&&) noexcept = default;
    AnsiString(const AnsiString& src, unsigned int n); // first n characters (n <= src.Length())
    AnsiString(const std::string& src);                // up to the first NUL
    AnsiString(std::string&& src);                     // up to the first NUL
    AnsiString(const WideString& src);
    AnsiString(char c);
    AnsiString(short v);
    AnsiString(unsigned short v);
    AnsiString(int v);
    AnsiString(unsigned int v);
    AnsiString(long v);
    AnsiString(unsigned long v);
    AnsiString(long long v);
    AnsiString(unsigned long long v);
    AnsiString(double v); // "%f"
    AnsiString(const char* src);
    AnsiString(const char* src, unsigned int n); // exactly n bytes
    AnsiString(const wchar_t* src);

    AnsiString& operator=(const AnsiString&) = default;
    AnsiString& operator=(AnsiString&&) noexcept = default;
    AnsiString& operator=(const char* src);
    AnsiString& operator=(const wchar_t* src);

    AnsiString& operator<<(const char* s);
    AnsiString& operator<<(const wchar_t* s);
    AnsiString& operator<<(const AnsiString& s);
    AnsiString& operator<<(const WideString& s);

    AnsiString operator+(const AnsiString& s) const;
    AnsiString operator+(char c) const;
    AnsiString operator+(short v) const;
    AnsiString operator+(unsigned short v) const;
    AnsiString operator+(int v) const;
    AnsiString operator+(unsigned int v) const;
    AnsiString operator+(long v) const;
    AnsiString operator+(unsigned long v) const;
    AnsiString operator+(long long v) const;
    AnsiString operator+(unsigned long long v) const;
    AnsiString operator+(double v) const;
    AnsiString operator+(const char* s) const;

    bool operator==(const AnsiString& s) const;
    bool operator==(const WideString& s) const;
    bool operator==(const char* s) const;
    bool operator==(const wchar_t* s) const;
    bool operator!=(const AnsiString& s) const { return !(*this == s); }
    bool operator!=(const WideString& s) const { return !(*this == s); }
    bool operator!=(const char* s) const { return !(*this == s); }
    bool operator!=(const wchar_t* s) const { return !(*this == s); }
    bool operator<(const AnsiString& s) const;
    bool operator<(const WideString& s) const;
    bool operator<(const char* s) const;
    bool operator<(const wchar_t* s) const;

    int Pos(const AnsiString& s) const;
    bool ContainsStr(const AnsiString& s) const { return Pos(s) != -1; }
    AnsiString SubString(int index, int count) const;
    AnsiString Left(int n) const;
    AnsiString Right(int n) const;
    unsigned int Length() const { return static_cast<unsigned int>(size()); }
    bool IsEmpty() const { return empty(); }

    AnsiString UpperCase() const; // ASCII letters only
    AnsiString LowerCase() const;
    AnsiString Trim() const; // trailing blanks, then trailing NULs; leading characters stay
    AnsiString Trim(char c) const;

    int ToInt() const;
    unsigned int ToUINT() const;
    long long ToInt64() const;
    double ToDouble() const;

    // printf-style formatting into the string (no size limit). In the format, %s/%c take narrow and
    // %S/%C/%ls/%lc wide arguments (converted through the ANSI code page); %I64d and %I64u are accepted.
    int vprintf(const char* format, va_list args);
    int printf(const char* format, ...);
    AnsiString& sprintf(const char* format, ...);
    int cat_vprintf(const char* format, va_list args); // appends; returns the new length
    int cat_printf(const char* format, ...);

    AnsiString& IntToFormatStr(int v); // 1,234,567
    AnsiString& IntToFormatStr(unsigned int v);
    AnsiString& IntToFormatStr(long long v);
    AnsiString& IntToFormatStr(unsigned long long v);
    AnsiString& IntToHexStr(int v); // "%X"
    AnsiString& IntToHexStr(unsigned int v);
    AnsiString& IntToHexStr(long long& v); // leading zeros removed; 0 gives ""
    AnsiString& IntToHexStr(unsigned long long& v);
    AnsiString& ByteToHexStr(const char* data, int n);
    // Shifts the source bytes in place (callers rely on it); they are zero afterwards.
    AnsiString& ByteToBinStr(char* data, int n);

    AnsiString Base64Encode() const; // CRLF after every 76 characters
    AnsiString Base64Decode() const; // skips characters outside the alphabet
    unsigned int GetHash(unsigned int multiplier) const;
    unsigned int IPAddressToUINT() const;
    // There is no clipboard on a server: returns false and changes nothing.
    bool CopyToClipBoard() const;
    AnsiString ReplaceTextW(const AnsiString& from, const AnsiString& to) const;

    // Splitting; parts are appended to the vector. maxParts 0 means no limit.
    void SeparateText(LVector<AnsiString>& parts, char sep, int maxParts = 0, bool skipEmpty = false) const;
    void SeparateText(LVector<AnsiString>& parts, const AnsiString& sep, int maxParts = 0,
                      bool skipEmpty = false) const;
    // Chunks of width characters from the start, the last one shorter. A text shorter than two
    // characters, or a width below 1, adds nothing.
    void SeparateText(LVector<AnsiString>& parts, int width) const;

    // Conversions into this string; see the text model in the README. len -1 converts up to and
    // including the terminator, which then stays in the string. A conversion with nothing to convert
    // leaves the string unchanged. codePage 0 is the ANSI code page.
    void UnicodeToAnsi(const wchar_t* src, int len, int codePage = 0);
    void Utf8ToAnsi(const char* src, int len, int codePage = 0);
    void UnicodeToUtf8(const wchar_t* src, int gate = -1);
    void AnsiToUtf8(const char* src, int len, int codePage = 0);
};

class LFC_API WideString : public std::wstring {
public:
    WideString() = default;
    WideString(const WideString&) = default;
    WideString(WideString&&) noexcept = default;
    WideString(const WideString& src, unsigned int n); // first n characters (at most src's length)
    WideString(const std::wstring& src);
    WideString(std::wstring&& src);
    WideString(const AnsiString& src);
    WideString(char c);
    WideString(short v);
    WideString(int v);
    WideString(unsigned int v);
    WideString(long v);
    WideString(unsigned long v);
    WideString(long long v);
    WideString(unsigned long long v);
    WideString(float v);       // "%g"
    WideString(double v);      // "%g"
    WideString(long double v); // "%Lg"
    WideString(const char* src);
    WideString(const wchar_t* src);
    WideString(const wchar_t* src, unsigned int n); // exactly n code units
    WideString(wchar_t c);

    WideString& operator=(const WideString&) = default;
    WideString& operator=(WideString&&) noexcept = default;
    WideString& operator=(const char* src);
    WideString& operator=(const wchar_t* src);
    WideString& operator=(wchar_t c);

    WideString& operator<<(const char* s);
    WideString& operator<<(const wchar_t* s);
    WideString& operator<<(const AnsiString& s);
    WideString& operator<<(const WideString& s);

    WideString& operator+=(const AnsiString& s);
    WideString& operator+=(char c);
    WideString& operator+=(const char* s);
    WideString& operator+=(wchar_t c);
    WideString& operator+=(const WideString& s);
    WideString& operator+=(const wchar_t* s);

    WideString operator+(const WideString& s) const;
    WideString operator+(const AnsiString& s) const;
    WideString operator+(char c) const;
    WideString operator+(short v) const;
    WideString operator+(unsigned short v) const;
    WideString operator+(int v) const;
    WideString operator+(unsigned int v) const;
    WideString operator+(long v) const;
    WideString operator+(unsigned long v) const;
    WideString operator+(long long v) const;
    WideString operator+(unsigned long long v) const;
    WideString operator+(double v) const;
    WideString operator+(const char* s) const;
    WideString operator+(const wchar_t* s) const;
    WideString operator+(wchar_t c) const;

    // Case-insensitive (ASCII letters), up to the first NUL.
    bool operator==(const AnsiString& s) const;
    bool operator==(const WideString& s) const;
    bool operator==(const char* s) const;
    bool operator==(const wchar_t* s) const;
    bool operator!=(const AnsiString& s) const { return !(*this == s); }
    bool operator!=(const WideString& s) const { return !(*this == s); }
    bool operator!=(const char* s) const { return !(*this == s); }
    bool operator!=(const wchar_t* s) const { return !(*this == s); }
    bool operator<(const AnsiString& s) const;
    bool operator<(const WideString& s) const;
    bool operator<(const char* s) const;
    bool operator<(const wchar_t* s) const;

    int Pos(const WideString& s) const;
    bool ContainsStr(const WideString& s) const { return Pos(s) != -1; }
    WideString SubString(int index, int count) const;
    WideString Left(int n) const;  // empty unless 1 <= n <= Length()
    WideString Right(int n) const; // empty unless 1 <= n <= Length()
    int Length() const { return static_cast<int>(size()); }
    bool IsEmpty() const { return empty(); }

    WideString UpperCase() const;
    WideString LowerCase() const;
    WideString Trim() const;
    WideString Trim(wchar_t c) const;

    int ToInt() const;
    unsigned int ToUINT() const;
    long long ToInt64() const;
    double ToDouble() const;

    // Wide formatting keeps the callers' rules: %s/%c take wide and %S/%C narrow arguments (converted
    // through the ANSI code page); %ls and %hs name the width explicitly. No length limit.
    int vprintf(const wchar_t* format, va_list args);
    int printf(const wchar_t* format, ...);
    WideString& sprintf(const wchar_t* format, ...);
    // A narrow format is converted through the ANSI code page and used as a wide format.
    int printf(const char* format, ...);
    WideString& sprintf(const char* format, ...);

    WideString ReplaceTextW(const WideString& from, const WideString& to) const;
    void SeparateText(LVector<WideString>& parts, wchar_t sep) const;
    void SeparateText(LVector<AnsiString>& parts, wchar_t sep) const;
    // Text before the first sep, then the text after it; the whole text when there is no sep.
    void SeparateTextToTwoPart(LVector<WideString>& parts, wchar_t sep) const;
    void SeparateTextToTwoPart(LVector<AnsiString>& parts, wchar_t sep) const;

    // Conversions into this string; len -1 converts up to and including the terminator, which then
    // stays in the string. A conversion with nothing to convert leaves the string unchanged.
    void AnsiToUnicode(const char* src, int len, int codePage = 0);
    void Utf8ToUnicode(const char* src, int len);
    AnsiString ToUtf8() const; // whole string, embedded NULs included
};

LFC_API AnsiString operator+(const char* a, const AnsiString& b);
LFC_API WideString operator+(const char* a, const WideString& b);
LFC_API WideString operator+(const wchar_t* a, const WideString& b);
LFC_API WideString operator+(const AnsiString& a, const WideString& b);
LFC_API WideString operator+(const AnsiString& a, const wchar_t* b);
LFC_API WideString operator+(const AnsiString& a, wchar_t b);
