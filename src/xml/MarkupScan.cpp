/*
 * Splits markup text into tokens. ScanMarkupToken looks at one offset and reports the kind and
 * byte length of the piece there: a text or whitespace run, comment, CDATA, processing
 * instruction, DOCTYPE, or start, empty or end tag. On failure it reports an error with a
 * construct name and an offset. Tags are read with MarkupNameLength and ScanMarkupAttrib, which
 * advance an int offset that is bounded by end rather than by a terminator. The scanner keeps no
 * state, so callers step on by the returned length. EscapeMarkup and UnescapeMarkup convert the
 * five predefined entities, and unescaping also accepts numeric references to ASCII characters.
 */
#include "xml/MarkupScan.h"

#include <cstring>

namespace lfc::detail {

namespace {

// These construct names fill the "Incorrect ... at offset" messages.
const char kTagNameCharacter[] = "tag name character";
const char kBangTag[] = "! tag";
const char kCommentTag[] = "comment tag";
const char kQuestionTag[] = "? tag";

bool StartsWith(const char* text, int pos, int end, const char* prefix) {
    const int n = static_cast<int>(std::strlen(prefix));
    // The bound on end keeps the comparison inside the scanned range.
    return end - pos >= n && std::memcmp(text + pos, prefix, static_cast<std::size_t>(n)) == 0;
}

// Offset of the first occurrence of `what` in [pos, end), or -1.
int Find(const char* text, int pos, int end, const char* what) {
    const int n = static_cast<int>(std::strlen(what));
    for (int i = pos; end - i >= n;) {
        // Only offsets where a full match still fits are searched, which is end - i - n + 1 bytes.
        // Each hit on the first byte is then checked whole.
        const void* hit = std::memchr(text + i, what[0], static_cast<std::size_t>(end - i - n + 1));
        if (hit == nullptr) {
            break;
        }
        i = static_cast<int>(static_cast<const char*>(hit) - text);
        if (std::memcmp(text + i, what, static_cast<std::size_t>(n)) == 0) {
            return i;
        }
        ++i;
    }
    return -1;
}

MarkupTokenInfo Error(const char* construct, int offset, int pos, int end) {
    MarkupTokenInfo t;
    t.kind = MarkupToken::kError;
    // An error token covers the rest of the range. errorOffset is kept apart from pos so the
    // message can point inside the token.
    t.length = end - pos;
    t.construct = construct;
    t.errorOffset = offset;
    return t;
}

MarkupTokenInfo Delimited(MarkupToken kind, const char* text, int pos, int end, int open, const char* close,
                          const char* construct) {
    // The search starts after the opener, so "<!-->" is not closed by its own dashes and fails as
    // a comment error.
    const int at = Find(text, pos + open, end, close);
    if (at < 0) {
        return Error(construct, pos, pos, end);
    }
    MarkupTokenInfo t;
    t.kind = kind;
    t.length = at + static_cast<int>(std::strlen(close)) - pos;
    return t;
}

MarkupTokenInfo DocType(const char* text, int pos, int end) {
    int depth = 0;
    // Scanning starts after the 9 bytes of "<!DOCTYPE". A quoted string is skipped whole, so '>'
    // or brackets inside it are ignored. '>' ends the declaration only outside the [ ] internal
    // subset.
    for (int p = pos + 9; p < end; ++p) {
        const char c = text[p];
        if (c == '"' || c == '\'') {
            const void* q = std::memchr(text + p + 1, c, static_cast<std::size_t>(end - p - 1));
            if (q == nullptr) {
                // An unclosed quote ends the search, and the result is an error.
                break;
            }
            p = static_cast<int>(static_cast<const char*>(q) - text);
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (c == '>' && depth <= 0) {
            MarkupTokenInfo t;
            t.kind = MarkupToken::kDocType;
            t.length = p + 1 - pos;
            return t;
        }
    }
    return Error(kBangTag, pos, pos, end);
}

MarkupTokenInfo EndTag(const char* text, int pos, int end) {
    // After "</" a name must follow, then optional blanks and '>'. The error offset points at the
    // byte that broke this.
    int p = pos + 2;
    const int n = MarkupNameLength(text, p, end);
    if (n == 0) {
        return Error(kTagNameCharacter, p, pos, end);
    }
    MarkupTokenInfo t;
    t.nameOffset = p;
    t.nameLength = n;
    p += n;
    while (p < end && IsMarkupSpace(text[p])) {
        ++p;
    }
    if (p >= end || text[p] != '>') {
        return Error(kTagNameCharacter, p, pos, end);
    }
    t.kind = MarkupToken::kEndTag;
    t.length = p + 1 - pos;
    return t;
}

MarkupTokenInfo StartTag(const char* text, int pos, int end) {
    int p = pos + 1;
    const int n = MarkupNameLength(text, p, end);
    if (n == 0) {
        return Error(kTagNameCharacter, p, pos, end);
    }
    MarkupTokenInfo t;
    t.nameOffset = p;
    t.nameLength = n;
    p += n;
    MarkupAttrib attrib;
    // All attributes are consumed. ScanMarkupAttrib leaves p at the first byte it could not take,
    // which may be an unclosed quote.
    while (ScanMarkupAttrib(text, p, end, attrib)) {
    }
    if (p < end && text[p] == '>') {
        t.kind = MarkupToken::kStartTag;
        t.length = p + 1 - pos;
    } else if (end - p >= 2 && text[p] == '/' && text[p + 1] == '>') {
        t.kind = MarkupToken::kEmptyTag;
        t.length = p + 2 - pos;
    } else if (p >= end || (text[p] == '/' && p + 1 >= end) ||
               ((text[p] == '"' || text[p] == '\'') &&
                std::memchr(text + p + 1, text[p], static_cast<std::size_t>(end - p - 1)) == nullptr)) {
        // The text ends inside the tag (an unclosed quote swallows the rest).
        t.kind = MarkupToken::kUnendedTag;
        t.length = end - pos;
    } else {
        return Error(kTagNameCharacter, p, pos, end);
    }
    return t;
}

} // namespace

bool IsMarkupSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsMarkupNameStart(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Any byte at 0x80 or above counts, so multi-byte UTF-8 names pass byte by byte.
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' || u >= 0x80;
}

bool IsMarkupNameChar(char c) {
    return IsMarkupNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

int MarkupNameLength(const char* text, int pos, int end) {
    if (pos >= end || !IsMarkupNameStart(text[pos])) {
        return 0;
    }
    int p = pos + 1;
    while (p < end && IsMarkupNameChar(text[p])) {
        ++p;
    }
    return p - pos;
}

bool IsMarkupName(const char* text) {
    if (text == nullptr) {
        return false;
    }
    const std::size_t n = std::strlen(text);
    // The size limit keeps the cast to int exact. The whole string must be one name.
    return n != 0 && n < 0x7FFFFFFF && MarkupNameLength(text, 0, static_cast<int>(n)) == static_cast<int>(n);
}

// Blanks and then a name are read. An '=' with optional blanks around it must be followed by a
// quoted or unquoted value. On false, pos is left at the offending byte, which is an unclosed
// quote or a non-name byte. For ` a = "x" b>`, the first call returns a with value x and pos just
// after the closing quote.
bool ScanMarkupAttrib(const char* text, int& pos, int end, MarkupAttrib& attrib) {
    int p = pos;
    while (p < end && IsMarkupSpace(text[p])) {
        ++p;
    }
    const int n = MarkupNameLength(text, p, end);
    if (n == 0) {
        pos = p;
        return false;
    }
    attrib = MarkupAttrib();
    attrib.nameOffset = p;
    attrib.nameLength = n;
    p += n;
    // Without '=', the attribute ends right after its name and hasValue stays false; the blanks
    // looked at for '=' are not consumed.
    attrib.end = p;
    int q = p;
    while (q < end && IsMarkupSpace(text[q])) {
        ++q;
    }
    if (q < end && text[q] == '=') {
        ++q;
        while (q < end && IsMarkupSpace(text[q])) {
            ++q;
        }
        if (q < end && (text[q] == '"' || text[q] == '\'')) {
            const void* close = std::memchr(text + q + 1, text[q], static_cast<std::size_t>(end - q - 1));
            if (close == nullptr) {
                pos = q;
                return false;
            }
            const int c = static_cast<int>(static_cast<const char*>(close) - text);
            attrib.valueOffset = q + 1;
            attrib.valueLength = c - q - 1;
            attrib.quoted = true;
            attrib.end = c + 1;
        } else {
            // Unquoted value: up to a blank or the tag's end.
            int v = q;
            while (v < end && !IsMarkupSpace(text[v]) && text[v] != '>' &&
                   !(text[v] == '/' && v + 1 < end && text[v + 1] == '>')) {
                ++v;
            }
            attrib.valueOffset = q;
            attrib.valueLength = v - q;
            attrib.end = v;
        }
        attrib.hasValue = true;
    }
    pos = attrib.end;
    return true;
}

MarkupTokenInfo ScanMarkupToken(const char* text, int pos, int end) {
    // The caller must pass pos < end. A run that is not markup goes to the next '<' or to end, and
    // it is whitespace only if every byte is a blank.
    if (text[pos] != '<') {
        const void* lt = std::memchr(text + pos, '<', static_cast<std::size_t>(end - pos));
        const int stop = lt ? static_cast<int>(static_cast<const char*>(lt) - text) : end;
        MarkupTokenInfo t;
        t.kind = MarkupToken::kWhitespace;
        for (int p = pos; p < stop; ++p) {
            if (!IsMarkupSpace(text[p])) {
                t.kind = MarkupToken::kText;
                break;
            }
        }
        t.length = stop - pos;
        return t;
    }
    // A '<' as the last byte reaches StartTag, which finds no name and reports an error.
    const char second = pos + 1 < end ? text[pos + 1] : '\0';
    if (second == '!') {
        if (StartsWith(text, pos, end, "<!--")) {
            return Delimited(MarkupToken::kComment, text, pos, end, 4, "-->", kCommentTag);
        }
        // This is checked after "<!--", so it catches only "<!-" followed by something other than
        // '-'.
        if (StartsWith(text, pos, end, "<!-")) {
            return Error(kCommentTag, pos, pos, end);
        }
        if (StartsWith(text, pos, end, "<![CDATA[")) {
            return Delimited(MarkupToken::kCData, text, pos, end, 9, "]]>", kBangTag);
        }
        if (StartsWith(text, pos, end, "<!DOCTYPE")) {
            return DocType(text, pos, end);
        }
        return Error(kBangTag, pos, pos, end);
    }
    if (second == '?') {
        return Delimited(MarkupToken::kProcessing, text, pos, end, 2, "?>", kQuestionTag);
    }
    if (second == '/') {
        return EndTag(text, pos, end);
    }
    return StartTag(text, pos, end);
}

// When quotes is true, ' and " are escaped as well, which suits attribute values.
std::string EscapeMarkup(const char* text, std::size_t length, bool quotes) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        switch (text[i]) {
        case '<':
            out += "&lt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\'':
            out += quotes ? "&apos;" : "'";
            break;
        case '"':
            out += quotes ? "&quot;" : "\"";
            break;
        default:
            out += text[i];
        }
    }
    return out;
}

namespace {

// Length of the entity or character reference at text[i] ('&') and its character; 0 when none.
std::size_t Entity(const char* text, std::size_t i, std::size_t length, char& c) {
    static const struct {
        const char* name;
        char c;
    } kEntities[] = {{"&lt;", '<'}, {"&amp;", '&'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
    for (const auto& e : kEntities) {
        const std::size_t n = std::strlen(e.name);
        if (length - i >= n && std::memcmp(text + i, e.name, n) == 0) {
            c = e.c;
            return n;
        }
    }
    // A numeric reference needs at least 4 bytes, as in "&#5;", which also keeps reads of text[i +
    // 2] in range.
    if (length - i < 4 || text[i + 1] != '#') {
        return 0;
    }
    // Only a lowercase 'x' marks hex.
    const bool hex = text[i + 2] == 'x';
    std::size_t p = i + (hex ? 3 : 2);
    unsigned value = 0;
    const std::size_t digits = p;
    // At most 4 digits are read, so "&#00065;" stops before '5' and is rejected.
    for (; p < length && p - digits < 4; ++p) {
        const char d = text[p];
        unsigned v;
        if (d >= '0' && d <= '9') {
            v = static_cast<unsigned>(d - '0');
        } else if (hex && d >= 'a' && d <= 'f') {
            v = static_cast<unsigned>(d - 'a' + 10);
        } else if (hex && d >= 'A' && d <= 'F') {
            v = static_cast<unsigned>(d - 'A' + 10);
        } else {
            break;
        }
        value = value * (hex ? 16 : 10) + v;
    }
    // The value must be 1 to 0x7F and end with ';'. For "&#65;", the digits give 65, ';' follows,
    // 5 bytes are consumed and c is 'A'. "&#128;" is left as text.
    if (p == digits || p >= length || text[p] != ';' || value == 0 || value > 0x7F) {
        return 0;
    }
    c = static_cast<char>(value);
    return p + 1 - i;
}

} // namespace

std::string UnescapeMarkup(const char* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length;) {
        char c = text[i];
        std::size_t n = text[i] == '&' ? Entity(text, i, length, c) : 0;
        out += c;
        // An '&' that starts no known reference is copied as one byte.
        i += n == 0 ? 1 : n;
    }
    return out;
}

} // namespace lfc::detail
