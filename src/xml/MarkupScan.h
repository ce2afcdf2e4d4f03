// Lexical pieces of the markup navigator: one token of markup text at a time, attributes of a start
// tag, name characters. Offsets are ints into the caller's text; nothing here reads at or beyond `end`.
#pragma once

#include <string>

namespace lfc::detail {

enum class MarkupToken {
    kText,       // character data up to the next '<'
    kWhitespace, // character data made of blanks, tabs and line breaks only
    kStartTag,   // <name attributes>
    kEmptyTag,   // <name attributes/>
    kEndTag,     // </name>
    kComment,    // <!-- ... -->
    kCData,      // <![CDATA[ ... ]]>
    kProcessing, // <? ... ?>
    kDocType,    // <!DOCTYPE ... > with an optional [ internal subset ]
    kUnendedTag, // a start tag that runs to the end of the text
    kError,      // malformed: `construct` names what, at `errorOffset`
};

struct MarkupTokenInfo {
    MarkupToken kind = MarkupToken::kText;
    int length = 0;     // bytes of the token (for kUnendedTag and kError: up to the end)
    int nameOffset = 0; // tags: the element name
    int nameLength = 0;
    const char* construct = nullptr; // kError: "tag name character", "! tag", "comment tag", "? tag"
    int errorOffset = 0;
};

// The token that starts at pos (pos < end).
MarkupTokenInfo ScanMarkupToken(const char* text, int pos, int end);

struct MarkupAttrib {
    int nameOffset = 0;
    int nameLength = 0;
    int valueOffset = 0; // inside the quotes, when quoted
    int valueLength = 0;
    bool hasValue = false;
    bool quoted = false;
    int end = 0; // just past the attribute (past the closing quote)
};

// From pos (inside a start tag, after the element name): skips blanks and reads one attribute. False,
// with pos at the first character that is not part of an attribute, at the tag's end ('>' or "/>"),
// at `end`, or at a character that cannot start a name. An unclosed quote also gives false.
bool ScanMarkupAttrib(const char* text, int& pos, int end, MarkupAttrib& attrib);

bool IsMarkupSpace(char c);
bool IsMarkupNameStart(char c);
bool IsMarkupNameChar(char c);
// Length of the name that starts at pos (0 when none does).
int MarkupNameLength(const char* text, int pos, int end);
// Whether the whole text is one name.
bool IsMarkupName(const char* text);

// Replaces "<", "&", ">" (and with quotes also "'" and '"') by their entities.
std::string EscapeMarkup(const char* text, std::size_t length, bool quotes);
// Resolves the five entities and character references to ASCII characters; anything else stays.
std::string UnescapeMarkup(const char* text, std::size_t length);

} // namespace lfc::detail
