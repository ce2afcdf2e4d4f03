// WideString: construction, case-insensitive comparison, extraction, case, trimming, splitting and the
// conversions from 8-bit text. Formatting and number parsing live in StringFormat.cpp and
// StringNumbers.cpp.
#include "lfc/core/AnsiString.h"

#include "lfc/core/CodePage.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>

namespace {

// A null pointer reads as empty text.
const wchar_t* OrEmpty(const wchar_t* s) {
    return s != nullptr ? s : L"";
}

// 8-bit text up to its first NUL, decoded from the ANSI code page.
std::wstring FromAnsi(const char* s) {
    // A null pointer gives empty text and skips the code-page decoder.
    if (s == nullptr) {
        return std::wstring();
    }
    // strlen stops the conversion at the first NUL, so any bytes after it are dropped.
    return lfc::DecodeCodePage(s, std::strlen(s), lfc::kCodePageAnsi);
}

// Number text in the given printf format. Digits, signs and the letters of "inf"/"nan" are ASCII, so
// widening is one unit per byte.
template <typename T>
std::wstring Format(const char* format, T v) {
    // Most numbers fit in 128 bytes. The longer case below formats a second time into a buffer of
    // the exact size.
    char buf[128];
    int n = std::snprintf(buf, sizeof buf, format, v);
    if (n < 0) {
        return std::wstring();
    }
    std::string text;
    // snprintf returns the full length without the NUL even when it truncates, so n >= 128 means
    // the first attempt was cut short.
    if (static_cast<std::size_t>(n) < sizeof buf) {
        text.assign(buf, static_cast<std::size_t>(n));
    } else {
        // One extra byte holds the terminator that snprintf writes. The resize then removes it.
        text.assign(static_cast<std::size_t>(n) + 1, '\0');
        std::snprintf(&text[0], text.size(), format, v);
        text.resize(static_cast<std::size_t>(n));
    }
    return std::wstring(text.begin(), text.end());
}

// A char taken as a character value: the byte, never sign-extended.
wchar_t CharUnit(char c) {
    return static_cast<wchar_t>(static_cast<unsigned char>(c));
}

// Only A–Z and a–z change case. Every other unit, including accented letters, is returned
// unchanged.
wchar_t FoldUpper(wchar_t c) {
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}
wchar_t FoldLower(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Case-insensitive comparison of NUL-terminated wide texts (ASCII letters folded to lower case).
int CompareNoCase(const wchar_t* a, const wchar_t* b) {
    // A null pointer compares as empty, so a null text and an empty text are equal.
    a = OrEmpty(a);
    b = OrEmpty(b);
    // Comparison ends at the first NUL. A text with an embedded NUL, such as "ab\0x", compares
    // equal to "ab".
    for (;; ++a, ++b) {
        auto x = static_cast<std::uint32_t>(FoldLower(*a));
        auto y = static_cast<std::uint32_t>(FoldLower(*b));
        if (x != y) {
            // Units are compared as unsigned values after folding to lower case. For example "_"
            // (0x5F) sorts before both "a" and "A" (which fold to 0x61).
            return x < y ? -1 : 1;
        }
        if (x == 0) {
            return 0;
        }
    }
}

// Appends to parts without clearing it. Empty fields between separators are kept and a final empty
// field is dropped: "a,,b," gives "a", "", "b". ",a" gives "" and "a", and empty text gives
// nothing.
template <typename Part>
void Split(const std::wstring& text, wchar_t sep, LVector<Part>& parts) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == sep) {
            parts.push_back(Part(WideString(text.substr(start, i - start))));
            start = i + 1;
        }
    }
    if (start < text.size()) {
        parts.push_back(Part(WideString(text.substr(start))));
    }
}

// Splits at the first separator only: "a=b=c" gives "a" and "b=c". An empty tail is dropped, so
// "a=" gives "a" alone, while "=b" gives "" and "b".
template <typename Part>
void SplitInTwo(const std::wstring& text, wchar_t sep, LVector<Part>& parts) {
    if (text.empty()) {
        return;
    }
    std::size_t p = text.find(sep);
    if (p == std::wstring::npos) {
        parts.push_back(Part(WideString(text)));
        return;
    }
    parts.push_back(Part(WideString(text.substr(0, p))));
    if (p + 1 < text.size()) {
        parts.push_back(Part(WideString(text.substr(p + 1))));
    }
}

} // namespace

// ---- construction and assignment ----

WideString::WideString(const WideString& src, unsigned int n)
    : std::wstring(src, 0, n < src.size() ? n : src.size()) {}

WideString::WideString(const std::wstring& src) : std::wstring(src) {}
WideString::WideString(std::wstring&& src) : std::wstring(std::move(src)) {}
// Decodes the AnsiString only up to its first NUL.
WideString::WideString(const AnsiString& src) : std::wstring(FromAnsi(src.c_str())) {}
WideString::WideString(char c) : std::wstring(1, CharUnit(c)) {}
WideString::WideString(short v) : std::wstring(Format("%hd", v)) {}
WideString::WideString(int v) : std::wstring(Format("%d", v)) {}
WideString::WideString(unsigned int v) : std::wstring(Format("%u", v)) {}
WideString::WideString(long v) : std::wstring(Format("%ld", v)) {}
WideString::WideString(unsigned long v) : std::wstring(Format("%lu", v)) {}
WideString::WideString(long long v) : std::wstring(Format("%lld", v)) {}
WideString::WideString(unsigned long long v) : std::wstring(Format("%llu", v)) {}
// The float is widened to double for %g. %g keeps 6 significant digits, so 1234567.0f gives
// "1.23457e+06".
WideString::WideString(float v) : std::wstring(Format("%g", static_cast<double>(v))) {}
WideString::WideString(double v) : std::wstring(Format("%g", v)) {}
WideString::WideString(long double v) : std::wstring(Format("%Lg", v)) {}

// A null pointer leaves the text empty.
WideString::WideString(const char* src) {
    if (src != nullptr) {
        std::wstring::operator=(FromAnsi(src));
    }
}

WideString::WideString(const wchar_t* src) : std::wstring(src != nullptr ? src : L"") {}

// Takes exactly n units, NULs included, and does not stop at a terminator.
WideString::WideString(const wchar_t* src, unsigned int n) {
    if (src != nullptr) {
        assign(src, n);
    }
}

WideString::WideString(wchar_t c) : std::wstring(1, c) {}

WideString& WideString::operator=(const char* src) {
    if (src == nullptr) {
        clear();
    } else {
        std::wstring::operator=(FromAnsi(src));
    }
    return *this;
}

WideString& WideString::operator=(const wchar_t* src) {
    if (src == nullptr) {
        clear();
    } else {
        assign(src);
    }
    return *this;
}

WideString& WideString::operator=(wchar_t c) {
    assign(1, c);
    return *this;
}

// ---- appending ----

WideString& WideString::operator<<(const char* s) {
    // A null pointer appends nothing, because FromAnsi returns empty text.
    append(FromAnsi(s));
    return *this;
}

WideString& WideString::operator<<(const wchar_t* s) {
    append(OrEmpty(s));
    return *this;
}

WideString& WideString::operator<<(const AnsiString& s) {
    append(FromAnsi(s.c_str()));
    return *this;
}

WideString& WideString::operator<<(const WideString& s) {
    append(s);
    return *this;
}

WideString& WideString::operator+=(const AnsiString& s) {
    return *this << s;
}
WideString& WideString::operator+=(char c) {
    push_back(CharUnit(c));
    return *this;
}
WideString& WideString::operator+=(const char* s) {
    return *this << s;
}
WideString& WideString::operator+=(wchar_t c) {
    push_back(c);
    return *this;
}
WideString& WideString::operator+=(const WideString& s) {
    return *this << s;
}
WideString& WideString::operator+=(const wchar_t* s) {
    return *this << s;
}

WideString WideString::operator+(const WideString& s) const {
    WideString r(*this);
    r.append(s);
    return r;
}

WideString WideString::operator+(const AnsiString& s) const {
    WideString r(*this);
    r << s;
    return r;
}

WideString WideString::operator+(char c) const {
    WideString r(*this);
    r += c;
    return r;
}

WideString WideString::operator+(short v) const {
    return *this + WideString(v);
}
// Formatted here directly with %hu. The other integer overloads go through the matching
// constructor.
WideString WideString::operator+(unsigned short v) const {
    return *this + WideString(Format("%hu", v));
}
WideString WideString::operator+(int v) const {
    return *this + WideString(v);
}
WideString WideString::operator+(unsigned int v) const {
    return *this + WideString(v);
}
WideString WideString::operator+(long v) const {
    return *this + WideString(v);
}
WideString WideString::operator+(unsigned long v) const {
    return *this + WideString(v);
}
WideString WideString::operator+(long long v) const {
    return *this + WideString(v);
}
WideString WideString::operator+(unsigned long long v) const {
    return *this + WideString(v);
}
WideString WideString::operator+(double v) const {
    return *this + WideString(v);
}

WideString WideString::operator+(const char* s) const {
    WideString r(*this);
    r << s;
    return r;
}

WideString WideString::operator+(const wchar_t* s) const {
    WideString r(*this);
    r.append(OrEmpty(s));
    return r;
}

WideString WideString::operator+(wchar_t c) const {
    WideString r(*this);
    r.push_back(c);
    return r;
}

// The left operand is converted first, as the constructor would convert it, and b is appended as
// it is.
WideString operator+(const char* a, const WideString& b) {
    WideString r(a);
    r.append(b);
    return r;
}

WideString operator+(const wchar_t* a, const WideString& b) {
    WideString r(a);
    r.append(b);
    return r;
}

WideString operator+(const AnsiString& a, const WideString& b) {
    WideString r(a);
    r.append(b);
    return r;
}

WideString operator+(const AnsiString& a, const wchar_t* b) {
    WideString r(a);
    r.append(OrEmpty(b));
    return r;
}

WideString operator+(const AnsiString& a, wchar_t b) {
    WideString r(a);
    r.push_back(b);
    return r;
}

// ---- comparison: NUL-terminated, ASCII case folded ----

bool WideString::operator==(const AnsiString& s) const {
    // Both sides go only up to their first NUL and ignore ASCII case, so WideString("ABC") ==
    // "abc" is true.
    return CompareNoCase(c_str(), FromAnsi(s.c_str()).c_str()) == 0;
}
bool WideString::operator==(const WideString& s) const {
    return CompareNoCase(c_str(), s.c_str()) == 0;
}
bool WideString::operator==(const char* s) const {
    return CompareNoCase(c_str(), FromAnsi(s).c_str()) == 0;
}
bool WideString::operator==(const wchar_t* s) const {
    return CompareNoCase(c_str(), s) == 0;
}
bool WideString::operator<(const AnsiString& s) const {
    return CompareNoCase(c_str(), FromAnsi(s.c_str()).c_str()) < 0;
}
bool WideString::operator<(const WideString& s) const {
    return CompareNoCase(c_str(), s.c_str()) < 0;
}
bool WideString::operator<(const char* s) const {
    return CompareNoCase(c_str(), FromAnsi(s).c_str()) < 0;
}
bool WideString::operator<(const wchar_t* s) const {
    return CompareNoCase(c_str(), s) < 0;
}

// ---- search and extraction ----

int WideString::Pos(const WideString& s) const {
    // Gives a zero-based index, unlike SubString, which is one-based, and -1 when s is not found.
    // An empty s is found at 0.
    std::size_t p = find(s);
    return p == npos ? -1 : static_cast<int>(p);
}

// Takes a one-based index; an index below 1 is treated as 1. For "hello", SubString(4, 10) clips n
// to 2 and gives "lo", and SubString(0, 2) gives "he".
WideString WideString::SubString(int index, int count) const {
    const long long len = static_cast<long long>(size());
    long long from = index < 1 ? 1 : index;
    if (count < 1 || from > len) {
        return WideString();
    }
    long long n = count;
    if (n > len - from + 1) {
        n = len - from + 1;
    }
    return WideString(substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(n)));
}

WideString WideString::Left(int n) const {
    // When n is larger than the length, the result is empty rather than the whole text:
    // "abc".Left(4) gives "".
    if (n < 1 || n > Length()) {
        return WideString();
    }
    return WideString(substr(0, static_cast<std::size_t>(n)));
}

WideString WideString::Right(int n) const {
    // As with Left, a count larger than the length gives an empty result.
    if (n < 1 || n > Length()) {
        return WideString();
    }
    return WideString(substr(size() - static_cast<std::size_t>(n)));
}

// ---- case and trimming ----

WideString WideString::UpperCase() const {
    WideString r(*this);
    for (wchar_t& c : r) {
        c = FoldUpper(c);
    }
    return r;
}

WideString WideString::LowerCase() const {
    WideString r(*this);
    for (wchar_t& c : r) {
        c = FoldLower(c);
    }
    return r;
}

WideString WideString::Trim() const {
    return Trim(L' ');
}

// Only the end of the text is trimmed. A run of c is removed first, then a run of NULs. "ab\0 "
// becomes "ab", but "ab \0" becomes "ab ", because the first loop stops at the NUL.
WideString WideString::Trim(wchar_t c) const {
    std::size_t end = size();
    while (end > 0 && (*this)[end - 1] == c) {
        --end;
    }
    while (end > 0 && (*this)[end - 1] == L'\0') {
        --end;
    }
    return WideString(substr(0, end));
}

// ---- utilities ----

WideString WideString::ReplaceTextW(const WideString& from, const WideString& to) const {
    std::wstring out;
    out.reserve(size());
    const std::wstring& f = from;
    // With to "|", "a\r\nb\nc" gives "a|b|c". A lone "\r" is copied unchanged.
    if (f == L"\n" || f == L"\r\n") {
        // Both "\n" and "\r\n" count as one line break.
        for (std::size_t i = 0; i < size(); ++i) {
            wchar_t c = (*this)[i];
            if (c == L'\r' && i + 1 < size() && (*this)[i + 1] == L'\n') {
                out.append(to);
                ++i;
            } else if (c == L'\n') {
                out.append(to);
            } else {
                out.push_back(c);
            }
        }
        return WideString(std::move(out));
    }
    // An empty pattern would match at every position without advancing start, so the text is
    // returned unchanged.
    if (from.empty()) {
        return *this;
    }
    std::size_t start = 0;
    // The search resumes after each replaced match, so replacements are never rescanned and
    // matches do not overlap: "aaa" with "aa" replaced by "b" gives "ba".
    for (std::size_t p = find(from); p != npos; p = find(from, start)) {
        out.append(*this, start, p - start);
        out.append(to);
        start = p + from.size();
    }
    out.append(*this, start, npos);
    return WideString(std::move(out));
}

void WideString::SeparateText(LVector<WideString>& parts, wchar_t sep) const {
    Split(*this, sep, parts);
}
void WideString::SeparateText(LVector<AnsiString>& parts, wchar_t sep) const {
    Split(*this, sep, parts);
}
void WideString::SeparateTextToTwoPart(LVector<WideString>& parts, wchar_t sep) const {
    SplitInTwo(*this, sep, parts);
}
void WideString::SeparateTextToTwoPart(LVector<AnsiString>& parts, wchar_t sep) const {
    SplitInTwo(*this, sep, parts);
}

// ---- conversions ----

namespace {

// Shared body of AnsiToUnicode and Utf8ToUnicode: len -1 converts up to the terminator and keeps one
// NUL at the end; the target is untouched when nothing but the terminator would result.
void DecodeInto(std::wstring& target, const char* src, int len, int codePage) {
    // A null source, a zero length or a length below -1 leaves the target as it was.
    if (src == nullptr || len == 0 || len < -1) {
        return;
    }
    const bool terminated = len == -1;
    const std::size_t n = terminated ? std::strlen(src) : static_cast<std::size_t>(len);
    std::wstring out = lfc::DecodeCodePage(src, n, codePage);
    // An empty decode also leaves the target unchanged, so its earlier content survives.
    if (out.empty()) {
        return;
    }
    if (terminated) {
        // The NUL is stored inside the string and counts in its size: "ab" with len -1 gives three
        // units.
        out.push_back(L'\0');
    }
    target = std::move(out);
}

} // namespace

void WideString::AnsiToUnicode(const char* src, int len, int codePage) {
    DecodeInto(*this, src, len, codePage);
}

void WideString::Utf8ToUnicode(const char* src, int len) {
    DecodeInto(*this, src, len, lfc::kCodePageUtf8);
}

AnsiString WideString::ToUtf8() const {
    AnsiString r;
    // The encoded bytes are assigned to the std::string base, so every byte is kept.
    static_cast<std::string&>(r) = lfc::EncodeCodePage(data(), size(), lfc::kCodePageUtf8);
    return r;
}
