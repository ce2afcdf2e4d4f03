// AnsiString: construction, comparison, extraction, case, trimming, splitting and the conversions
// between 8-bit text and wide text. Formatting and number parsing live in StringFormat.cpp and
// StringNumbers.cpp, Base64 in Base64.cpp.
#include "lfc/core/AnsiString.h"

#include "lfc/core/CodePage.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>

namespace {

// Wraps raw bytes as an AnsiString, keeping every NUL (AnsiString's constructors from std::string cut
// at the first one).
AnsiString Bytes(std::string&& s) {
    // Assigning through the std::string base skips the NUL-cutting constructor from std::string&&,
    // so embedded NULs survive.
    AnsiString r;
    static_cast<std::string&>(r) = std::move(s);
    return r;
}

AnsiString Bytes(const char* p, std::size_t n) {
    AnsiString r;
    // assign(p, n) copies exactly n bytes, NULs included.
    r.assign(p, n);
    return r;
}

// A null pointer reads as empty text.
const char* OrEmpty(const char* s) {
    return s != nullptr ? s : "";
}

// Wide text up to its first NUL, encoded in the ANSI code page.
std::string ToAnsi(const wchar_t* s) {
    if (s == nullptr) {
        return std::string();
    }
    return lfc::EncodeCodePage(s, std::wcslen(s), lfc::kCodePageAnsi);
}

// Number text in the given printf format; the length is measured first, so no buffer limit.
template <typename T>
std::string Format(const char* format, T v) {
    char buf[64];
    // snprintf returns the length the whole text needs, without the terminator. 64 bytes hold any
    // integer, while "%f" of a large double such as 1e300 needs over 300 and takes the second
    // pass.
    int n = std::snprintf(buf, sizeof buf, format, v);
    if (n < 0) {
        return std::string();
    }
    if (static_cast<std::size_t>(n) < sizeof buf) {
        return std::string(buf, static_cast<std::size_t>(n));
    }
    // One byte more for the terminator snprintf writes, which the resize then drops.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(&out[0], out.size(), format, v);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

char FoldUpper(char c) {
    // Only ASCII letters change; bytes 0x80 and above pass unchanged, so multi-byte characters are
    // never altered.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char FoldLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares NUL-terminated byte strings as unsigned values.
int CompareC(const char* a, const char* b) {
    // strcmp compares as unsigned char and stops at the first NUL, so "a\0b" equals "a"; a null
    // pointer compares as empty.
    return std::strcmp(OrEmpty(a), OrEmpty(b));
}

AnsiString TrimTrailing(const AnsiString& src, char c) {
    std::size_t end = std::strlen(src.c_str()); // the copy is cut at its first NUL
    // Example: "ab  " trimmed of ' ' gives "ab". Leading characters are never removed, and bytes
    // after the first NUL are dropped.
    while (end > 0 && src[end - 1] == c) {
        --end;
    }
    while (end > 0 && src[end - 1] == '\0') {
        --end;
    }
    return Bytes(src.data(), end);
}

// Shared scan of both separator forms. A part ends at every separator; the rest after the last
// separator forms the final part when it is not empty. maxParts counts the parts this call adds.
void SplitAt(const std::string& text, const char* sep, std::size_t sepLen, int maxParts, bool skipEmpty,
             LVector<AnsiString>& parts) {
    // Example: "a,,b," split at ',' gives "a", "", "b", with no empty part after the last
    // separator; with skipEmpty it gives "a", "b". maxParts 1 on "a,b,c" gives only "a" and drops
    // the rest. An empty separator yields the whole text as one part, and empty text yields none.
    std::size_t start = 0;
    std::size_t added = 0;
    const std::size_t limit = maxParts > 0 ? static_cast<std::size_t>(maxParts) : 0;
    if (sepLen > 0) {
        std::size_t i = 0;
        while (i + sepLen <= text.size()) {
            if (text.compare(i, sepLen, sep, sepLen) != 0) {
                ++i;
                continue;
            }
            // i == start means the part between the previous separator, or the start, and this one
            // is empty.
            if (!(skipEmpty && i == start)) {
                parts.push_back(Bytes(text.data() + start, i - start));
                ++added;
            }
            i += sepLen;
            start = i;
            if (limit != 0 && added >= limit) {
                return;
            }
        }
    }
    if (start < text.size()) {
        parts.push_back(Bytes(text.data() + start, text.size() - start));
    }
}

} // namespace

// ---- construction and assignment ----

AnsiString::AnsiString(const AnsiString& src, unsigned int n)
    : std::string(src, 0, n < src.size() ? n : src.size()) {}

// Built from c_str(), so the copy stops at the first NUL, as the rvalue overload below does with
// find.
AnsiString::AnsiString(const std::string& src) : std::string(src.c_str()) {}

AnsiString::AnsiString(std::string&& src) : std::string(std::move(src)) {
    std::size_t nul = find('\0');
    if (nul != npos) {
        resize(nul);
    }
}

// Encodes through ToAnsi, so any wide text after its first NUL is lost.
AnsiString::AnsiString(const WideString& src) : std::string(ToAnsi(src.c_str())) {}

AnsiString::AnsiString(char c) : std::string(1, c) {}
AnsiString::AnsiString(short v) : std::string(Format("%hd", v)) {}
AnsiString::AnsiString(unsigned short v) : std::string(Format("%hu", v)) {}
AnsiString::AnsiString(int v) : std::string(Format("%i", v)) {}
AnsiString::AnsiString(unsigned int v) : std::string(Format("%u", v)) {}
AnsiString::AnsiString(long v) : std::string(Format("%ld", v)) {}
AnsiString::AnsiString(unsigned long v) : std::string(Format("%lu", v)) {}
AnsiString::AnsiString(long long v) : std::string(Format("%lld", v)) {}
AnsiString::AnsiString(unsigned long long v) : std::string(Format("%llu", v)) {}
// "%f" always gives six decimals: 1e-9 becomes "0.000000" and 2.5 becomes "2.500000".
AnsiString::AnsiString(double v) : std::string(Format("%f", v)) {}

AnsiString::AnsiString(const char* src) : std::string(src != nullptr ? src : "") {}

AnsiString::AnsiString(const char* src, unsigned int n) {
    if (src != nullptr) {
        // Copies n bytes as given, NULs included; a null src gives an empty string whatever n is.
        assign(src, n);
    }
}

AnsiString::AnsiString(const wchar_t* src) {
    if (src != nullptr) {
        std::string::operator=(ToAnsi(src));
    }
}

AnsiString& AnsiString::operator=(const char* src) {
    if (src == nullptr) {
        clear();
    } else {
        assign(src);
    }
    return *this;
}

AnsiString& AnsiString::operator=(const wchar_t* src) {
    if (src == nullptr) {
        clear();
    } else {
        std::string::operator=(ToAnsi(src));
    }
    return *this;
}

// ---- appending ----

AnsiString& AnsiString::operator<<(const char* s) {
    append(OrEmpty(s));
    return *this;
}

AnsiString& AnsiString::operator<<(const wchar_t* s) {
    append(ToAnsi(s));
    return *this;
}

AnsiString& AnsiString::operator<<(const AnsiString& s) {
    append(s);
    return *this;
}

AnsiString& AnsiString::operator<<(const WideString& s) {
    append(ToAnsi(s.c_str()));
    return *this;
}

AnsiString AnsiString::operator+(const AnsiString& s) const {
    AnsiString r(*this);
    r.append(s);
    return r;
}

AnsiString AnsiString::operator+(char c) const {
    AnsiString r(*this);
    r.push_back(c);
    return r;
}

AnsiString AnsiString::operator+(short v) const {
    return *this + AnsiString(v);
}
AnsiString AnsiString::operator+(unsigned short v) const {
    return *this + AnsiString(v);
}
AnsiString AnsiString::operator+(int v) const {
    return *this + AnsiString(v);
}
AnsiString AnsiString::operator+(unsigned int v) const {
    return *this + AnsiString(v);
}
AnsiString AnsiString::operator+(long v) const {
    return *this + AnsiString(v);
}
AnsiString AnsiString::operator+(unsigned long v) const {
    return *this + AnsiString(v);
}
AnsiString AnsiString::operator+(long long v) const {
    return *this + AnsiString(v);
}
AnsiString AnsiString::operator+(unsigned long long v) const {
    return *this + AnsiString(v);
}
AnsiString AnsiString::operator+(double v) const {
    return *this + AnsiString(v);
}

AnsiString AnsiString::operator+(const char* s) const {
    AnsiString r(*this);
    r.append(OrEmpty(s));
    return r;
}

// AnsiString(const char*) reads a null a as empty.
AnsiString operator+(const char* a, const AnsiString& b) {
    AnsiString r(a);
    r.append(b);
    return r;
}

// ---- comparison: NUL-terminated, unsigned bytes, case-sensitive ----

bool AnsiString::operator==(const AnsiString& s) const {
    // Compares up to the first NUL of each side, so "abc" equals "abc\0x".
    return CompareC(c_str(), s.c_str()) == 0;
}
bool AnsiString::operator==(const WideString& s) const {
    // The wide side is first encoded in the ANSI code page, then compared as bytes.
    return CompareC(c_str(), ToAnsi(s.c_str()).c_str()) == 0;
}
bool AnsiString::operator==(const char* s) const {
    return CompareC(c_str(), s) == 0;
}
bool AnsiString::operator==(const wchar_t* s) const {
    return CompareC(c_str(), ToAnsi(s).c_str()) == 0;
}
bool AnsiString::operator<(const AnsiString& s) const {
    return CompareC(c_str(), s.c_str()) < 0;
}
bool AnsiString::operator<(const WideString& s) const {
    return CompareC(c_str(), ToAnsi(s.c_str()).c_str()) < 0;
}
bool AnsiString::operator<(const char* s) const {
    return CompareC(c_str(), s) < 0;
}
bool AnsiString::operator<(const wchar_t* s) const {
    return CompareC(c_str(), ToAnsi(s).c_str()) < 0;
}

// ---- search and extraction ----

int AnsiString::Pos(const AnsiString& s) const {
    std::size_t p = find(s);
    // Zero-based, with -1 for not found, unlike SubString's 1-based index: "abc".Pos("c") is 2.
    return p == npos ? -1 : static_cast<int>(p);
}

AnsiString AnsiString::SubString(int index, int count) const {
    // The index is 1-based and anything below 1 counts as 1; count is clipped to what remains.
    // Example: "hello".SubString(2, 10) gives from 2 and n clipped to 4, so "ello". long long
    // keeps len - from + 1 from overflowing.
    const long long len = static_cast<long long>(size());
    long long from = index < 1 ? 1 : index;
    if (count < 1 || from > len) {
        return AnsiString();
    }
    long long n = count;
    if (n > len - from + 1) {
        n = len - from + 1;
    }
    return Bytes(data() + (from - 1), static_cast<std::size_t>(n));
}

AnsiString AnsiString::Left(int n) const {
    return SubString(1, n);
}

AnsiString AnsiString::Right(int n) const {
    if (n < 1) {
        return AnsiString();
    }
    // Example: "hello".Right(3) gives from 3 and "llo". An n larger than the size makes from fall
    // below 1, so the whole text is returned.
    long long from = static_cast<long long>(size()) - n + 1;
    return SubString(from < 1 ? 1 : static_cast<int>(from), n);
}

// ---- case and trimming ----

AnsiString AnsiString::UpperCase() const {
    AnsiString r(*this);
    for (char& c : r) {
        c = FoldUpper(c);
    }
    return r;
}

AnsiString AnsiString::LowerCase() const {
    AnsiString r(*this);
    for (char& c : r) {
        c = FoldLower(c);
    }
    return r;
}

AnsiString AnsiString::Trim() const {
    // Only trailing spaces are removed; see TrimTrailing.
    return TrimTrailing(*this, ' ');
}
AnsiString AnsiString::Trim(char c) const {
    return TrimTrailing(*this, c);
}

// ---- utilities ----

unsigned int AnsiString::GetHash(unsigned int multiplier) const {
    unsigned int h = 0;
    for (char c : *this) {
        // Unsigned arithmetic wraps modulo 2^32. Example with multiplier 31 on "ab": 0 * 31 + 97 =
        // 97, then 97 * 31 + 98 = 3105.
        h = h * multiplier + static_cast<unsigned char>(c);
    }
    return h;
}

unsigned int AnsiString::IPAddressToUINT() const {
    LVector<AnsiString> parts;
    SeparateText(parts, '.');
    if (parts.size() != 4) {
        return 0;
    }
    unsigned int v = 0;
    for (const AnsiString& p : parts) {
        v = (v << 8) | (static_cast<unsigned int>(p.ToInt()) & 0xFFu);
    }
    return v;
}

bool AnsiString::CopyToClipBoard() const {
    return false;
}

AnsiString AnsiString::ReplaceTextW(const AnsiString& from, const AnsiString& to) const {
    std::string out;
    out.reserve(size());
    const std::string& f = from;
    // Either line-break form given as from replaces both: "a\r\nb\nc" with to "|" gives "a|b|c",
    // and a lone '\r' is kept.
    if (f == "\n" || f == "\r\n") {
        // Both "\n" and "\r\n" count as one line break.
        for (std::size_t i = 0; i < size(); ++i) {
            char c = (*this)[i];
            if (c == '\r' && i + 1 < size() && (*this)[i + 1] == '\n') {
                out.append(to);
                ++i;
            } else if (c == '\n') {
                out.append(to);
            } else {
                out.push_back(c);
            }
        }
        return Bytes(std::move(out));
    }
    if (from.empty()) {
        return *this;
    }
    std::size_t start = 0;
    // Matches are replaced left to right without overlapping: "aaa" with from "aa" is replaced
    // once and keeps the last 'a'.
    for (std::size_t p = find(from); p != npos; p = find(from, start)) {
        out.append(*this, start, p - start);
        out.append(to);
        start = p + from.size();
    }
    out.append(*this, start, npos);
    return Bytes(std::move(out));
}

// ---- splitting ----

void AnsiString::SeparateText(LVector<AnsiString>& parts, char sep, int maxParts, bool skipEmpty) const {
    SplitAt(*this, &sep, 1, maxParts, skipEmpty, parts);
}

void AnsiString::SeparateText(LVector<AnsiString>& parts, const AnsiString& sep, int maxParts,
                              bool skipEmpty) const {
    SplitAt(*this, sep.data(), sep.size(), maxParts, skipEmpty, parts);
}

void AnsiString::SeparateText(LVector<AnsiString>& parts, int width) const {
    // Texts shorter than 2 bytes give no parts. Example: "abcde" at width 2 gives "ab", "cd", "e".
    if (width < 1 || size() < 2) {
        return;
    }
    const std::size_t w = static_cast<std::size_t>(width);
    for (std::size_t i = 0; i < size(); i += w) {
        parts.push_back(Bytes(data() + i, size() - i < w ? size() - i : w));
    }
}

// ---- conversions ----

void AnsiString::UnicodeToAnsi(const wchar_t* src, int len, int codePage) {
    // len -1 means up to the first wide NUL; 0 and any other negative len leave the string
    // unchanged.
    if (src == nullptr || len == 0 || len < -1) {
        return;
    }
    const bool terminated = len == -1;
    const std::size_t n = terminated ? std::wcslen(src) : static_cast<std::size_t>(len);
    std::string out = lfc::EncodeCodePage(src, n, codePage);
    if (out.empty()) {
        return; // nothing but (at most) the terminator
    }
    if (terminated) {
        out.push_back('\0');
    }
    std::string::operator=(std::move(out));
}

void AnsiString::Utf8ToAnsi(const char* src, int len, int codePage) {
    WideString wide;
    wide.Utf8ToUnicode(src, len); // copies src first, so src may be this string's own buffer
    // -1 reads the converted wide text up to its terminator.
    UnicodeToAnsi(wide.c_str(), -1, codePage);
}

void AnsiString::UnicodeToUtf8(const wchar_t* src, int gate) {
    // gate 0 leaves the string unchanged and a negative gate skips the size test. A positive gate
    // replaces the text only when the UTF-8 bytes plus one reach it: gate 10 with "abc" (4) leaves
    // the string as it was.
    if (src == nullptr || gate == 0) {
        return;
    }
    std::string out = lfc::EncodeCodePage(src, std::wcslen(src), lfc::kCodePageUtf8);
    if (out.empty()) {
        return;
    }
    // The gate counts the UTF-8 bytes with the terminator.
    if (gate > 0 && out.size() + 1 < static_cast<std::size_t>(gate)) {
        return;
    }
    std::string::operator=(std::move(out));
}

void AnsiString::AnsiToUtf8(const char* src, int len, int codePage) {
    WideString wide;
    wide.AnsiToUnicode(src, len, codePage);
    // Passes -1 as the gate, so the size test is skipped.
    UnicodeToUtf8(wide.c_str(), -1);
}
