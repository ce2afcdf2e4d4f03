// LMarkup positions, searches and reading.
#include "lfc/xml/LMarkup.h"

#include "xml/MarkupScan.h"

#include <cstring>

namespace {

using lfc::detail::MarkupToken;

// This is FindNode's default when types is 0: every node type except whitespace runs.
constexpr int kAllButWhitespace = kMarkupElement | kMarkupText | kMarkupCData | kMarkupComment |
                                  kMarkupProcessingInstruction | kMarkupDocType;

// The result is moved into AnsiString through its std::string base.
AnsiString Text(std::string&& s) {
    AnsiString text;
    static_cast<std::string&>(text) = std::move(s);
    return text;
}

// Folding covers ASCII A–Z only; other bytes, including those at 0x80 and above, compare exactly.
char FoldCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Scanner token kinds are turned into the node-type bits that FindNode tests.
int NodeType(MarkupToken kind) {
    switch (kind) {
    case MarkupToken::kWhitespace:
        return kMarkupWhitespace;
    case MarkupToken::kComment:
        return kMarkupComment;
    case MarkupToken::kCData:
        return kMarkupCData;
    case MarkupToken::kProcessing:
        return kMarkupProcessingInstruction;
    case MarkupToken::kDocType:
        return kMarkupDocType;
    default:
        return kMarkupText; // character data (and, in text that did not parse, anything else)
    }
}

} // namespace

// The name starts one past '<' and runs while name characters last. Element 0 has no tag, so it
// yields an empty string.
std::string LMarkup::TagName(int i) const {
    if (i == 0) {
        return std::string();
    }
    const Element& e = Elem(i);
    const int n = lfc::detail::MarkupNameLength(m_doc.data(), e.start + 1, e.start + e.startTagLength);
    return m_doc.substr(static_cast<std::size_t>(e.start) + 1, static_cast<std::size_t>(n));
}

// Lengths must match in every case. Case is folded only when kMarkupIgnoreCase is set in the
// document flags.
bool LMarkup::NamesEqual(const char* a, int aLength, const char* b, int bLength) const {
    if (aLength != bLength) {
        return false;
    }
    if ((m_docFlags & kMarkupIgnoreCase) == 0) {
        return std::memcmp(a, b, static_cast<std::size_t>(aLength)) == 0;
    }
    for (int k = 0; k < aLength; ++k) {
        if (FoldCase(a[k]) != FoldCase(b[k])) {
            return false;
        }
    }
    return true;
}

// A null or empty name matches any element. Otherwise only the first n characters of name are
// compared, and the character after them must end name or be one of " =/[]". For element "item",
// "item[2]" matches, while "items" and "it" do not.
bool LMarkup::NameMatches(int i, const char* name) const {
    if (name == nullptr || *name == '\0') {
        return true;
    }
    const Element& e = Elem(i);
    const int n = lfc::detail::MarkupNameLength(m_doc.data(), e.start + 1, e.start + e.startTagLength);
    const std::size_t length = std::strlen(name);
    // Checking the length first keeps name[n] inside the string.
    if (length < static_cast<std::size_t>(n) || !NamesEqual(m_doc.data() + e.start + 1, n, name, n)) {
        return false;
    }
    const char c = name[n];
    return c == '\0' || std::strchr(" =/[]", c) != nullptr;
}

// An element position has no text offset; nodeOffset -1 makes FindNode continue from the element's
// end. Element 0 means no node at all.
void LMarkup::SetNodeToElement(int i) {
    m_pos.nodeType = i != 0 ? kMarkupElement : 0;
    m_pos.nodeOffset = -1;
    m_pos.nodeLength = 0;
}

bool LMarkup::OnNonElement() const {
    return m_pos.nodeType != 0 && m_pos.nodeType != kMarkupElement;
}

// The search continues after main, or starts at the parent's first child. A failed search leaves
// the position unchanged.
bool LMarkup::FindElem(const char* name) {
    for (int i = m_pos.main != 0 ? Elem(m_pos.main).next : Elem(m_pos.parent).firstChild; i != 0;
         i = Elem(i).next) {
        if (NameMatches(i, name)) {
            m_pos.main = i;
            m_pos.child = 0;
            SetNodeToElement(i);
            return true;
        }
    }
    return false;
}

bool LMarkup::FindChildElem(const char* name) {
    // With no main position, the parent's first element of any name is taken first.
    if (m_pos.main == 0 && !FindElem()) {
        return false;
    }
    for (int i = m_pos.child != 0 ? Elem(m_pos.child).next : Elem(m_pos.main).firstChild; i != 0;
         i = Elem(i).next) {
        if (NameMatches(i, name)) {
            m_pos.child = i;
            return true;
        }
    }
    return false;
}

// The child position becomes the main position inside. With no child, main becomes 0, so the next
// FindElem starts at the first child.
bool LMarkup::IntoElem() {
    if (m_pos.main == 0 || OnNonElement()) {
        return false;
    }
    m_pos.parent = m_pos.main;
    m_pos.main = m_pos.child;
    m_pos.child = 0;
    SetNodeToElement(m_pos.main);
    return true;
}

// This reverses IntoElem: the element being left becomes the child position. At top level (parent
// 0) there is nothing to leave.
bool LMarkup::OutOfElem() {
    if (m_pos.parent == 0) {
        return false;
    }
    m_pos.child = m_pos.main;
    m_pos.main = m_pos.parent;
    m_pos.parent = Elem(m_pos.parent).parent;
    SetNodeToElement(m_pos.main);
    return true;
}

void LMarkup::ResetPos() {
    m_pos = Position();
}

void LMarkup::ResetMainPos() {
    m_pos.main = 0;
    m_pos.child = 0;
    SetNodeToElement(0);
}

void LMarkup::ResetChildPos() {
    m_pos.child = 0;
}

bool LMarkup::SavePos(const char* name) {
    // Null and "" share one entry, and a second save under a name overwrites the first.
    m_saved[name ? name : ""] = m_pos;
    return true;
}

bool LMarkup::RestorePos(const char* name) {
    const auto it = m_saved.find(name ? name : "");
    if (it == m_saved.end()) {
        return false;
    }
    const Position& p = it->second;
    // Saved positions can outlive edits that freed elements. Each number must therefore be live
    // and linked to the same parent or child as recorded, and any node range must lie inside the
    // text.
    const bool valid = IsLive(p.parent) &&
                       (p.main == 0 || (IsLive(p.main) && Elem(p.main).parent == p.parent)) &&
                       (p.child == 0 || (p.main != 0 && IsLive(p.child) && Elem(p.child).parent == p.main)) &&
                       (p.nodeType != kMarkupElement || p.main != 0) &&
                       p.nodeOffset + p.nodeLength <= static_cast<int>(m_doc.size());
    if (!valid) {
        return false;
    }
    m_pos = p;
    return true;
}

// The parent's content is walked from just after the current position, stepping over element
// records and scanning the text between them. The found type is returned, or 0 at the end of the
// parent's content, in which case the position is unchanged.
int LMarkup::FindNode(int types) {
    if (types == 0) {
        types = kAllButWhitespace;
    }
    const int parent = m_pos.parent;
    const int contentEnd = ContentEnd(parent);
    int pos;
    if (m_pos.nodeType == kMarkupElement && m_pos.main != 0) {
        pos = Elem(m_pos.main).start + Elem(m_pos.main).length;
    } else if (m_pos.nodeOffset >= 0) {
        pos = m_pos.nodeOffset + m_pos.nodeLength;
    } else {
        pos = ContentStart(parent);
    }
    int last = m_pos.main; // the element before pos
    int next = last != 0 ? Elem(last).next : Elem(parent).firstChild;
    while (pos < contentEnd) {
        // Elements are stepped over whole, so nodes inside child elements are never visited.
        if (next != 0 && Elem(next).start <= pos) {
            if ((types & kMarkupElement) != 0) {
                m_pos.main = next;
                m_pos.child = 0;
                SetNodeToElement(next);
                return kMarkupElement;
            }
            last = next;
            pos = Elem(next).start + Elem(next).length;
            next = Elem(next).next;
            continue;
        }
        // Scanning stops at the next element's start, so a token never runs into that element's
        // tags.
        const int limit = next != 0 ? Elem(next).start : contentEnd;
        const lfc::detail::MarkupTokenInfo t = lfc::detail::ScanMarkupToken(m_doc.data(), pos, limit);
        const int type = NodeType(t.kind);
        // A length of at least 1 makes sure the loop always advances.
        const int length = t.length > 0 ? t.length : 1;
        if ((types & type) != 0) {
            // A non-element node keeps the element before it as main, so the next FindElem or
            // FindNode goes on after that element.
            m_pos.main = last;
            m_pos.child = 0;
            m_pos.nodeType = type;
            m_pos.nodeOffset = pos;
            m_pos.nodeLength = length;
            return type;
        }
        pos += length;
    }
    return 0;
}

// Only an element with no child elements has data. Text and whitespace are unescaped, CDATA inner
// text is kept as is, and comments and processing instructions are dropped. For example, "<a>x
// &amp; y<![CDATA[<z>]]></a>" gives "x & y<z>".
std::string LMarkup::ElementData(int i) const {
    const Element& e = Elem(i);
    std::string data;
    if (e.firstChild != 0) {
        return data;
    }
    const int end = ContentEnd(i);
    for (int pos = ContentStart(i); pos < end;) {
        const lfc::detail::MarkupTokenInfo t = lfc::detail::ScanMarkupToken(m_doc.data(), pos, end);
        const char* at = m_doc.data() + pos;
        if (t.kind == MarkupToken::kText || t.kind == MarkupToken::kWhitespace) {
            data += lfc::detail::UnescapeMarkup(at, static_cast<std::size_t>(t.length));
        } else if (t.kind == MarkupToken::kCData) {
            // The 9 bytes of "<![CDATA[" and the 3 bytes of "]]>" are skipped.
            data.append(at + 9, static_cast<std::size_t>(t.length - 12));
        }
        pos += t.length > 0 ? t.length : 1;
    }
    return data;
}

std::string LMarkup::NodeData() const {
    const char* at = m_doc.data() + m_pos.nodeOffset;
    const auto n = static_cast<std::size_t>(m_pos.nodeLength);
    // Delimiters are stripped by fixed lengths: a comment loses "<!--" (4) and "-->" (3), and a
    // processing instruction loses "<?" (2) and "?>" (2).
    switch (m_pos.nodeType) {
    case kMarkupText:
        return lfc::detail::UnescapeMarkup(at, n);
    case kMarkupCData:
        return std::string(at + 9, n - 12);
    case kMarkupComment:
        return std::string(at + 4, n - 7);
    case kMarkupProcessingInstruction:
        return std::string(at + 2, n - 4);
    case kMarkupDocType: {
        // The 9 bytes of "<!DOCTYPE" and any following blanks are skipped, and the final '>' is
        // dropped.
        std::size_t k = 9;
        while (k + 1 < n && lfc::detail::IsMarkupSpace(at[k])) {
            ++k;
        }
        return std::string(at + k, n - 1 - k);
    }
    // A whitespace node is returned raw.
    default:
        return std::string(at, n);
    }
}

// Attribute names compare byte for byte, even under kMarkupIgnoreCase, and the first match wins. A
// missing attribute gives an empty string, the same as an empty value.
std::string LMarkup::Attrib(int i, const char* name) const {
    if (i == 0 || name == nullptr) {
        return std::string();
    }
    const Element& e = Elem(i);
    const char* text = m_doc.data();
    const int end = e.start + e.startTagLength;
    int pos = e.start + 1 + lfc::detail::MarkupNameLength(text, e.start + 1, end);
    const std::size_t length = std::strlen(name);
    lfc::detail::MarkupAttrib a;
    while (lfc::detail::ScanMarkupAttrib(text, pos, end, a)) {
        if (static_cast<std::size_t>(a.nameLength) == length &&
            std::memcmp(text + a.nameOffset, name, length) == 0) {
            return lfc::detail::UnescapeMarkup(text + a.valueOffset, static_cast<std::size_t>(a.valueLength));
        }
    }
    return std::string();
}

AnsiString LMarkup::GetTagName() const {
    switch (m_pos.nodeType) {
    case kMarkupText:
    case kMarkupWhitespace:
        return "#text";
    case kMarkupComment:
        return "#comment";
    case kMarkupCData:
        return "#cdata-section";
    case kMarkupDocType:
        return "#doctype";
    // For a processing instruction, the name is the target that follows "<?".
    case kMarkupProcessingInstruction: {
        const int start = m_pos.nodeOffset + 2;
        const int n = lfc::detail::MarkupNameLength(m_doc.data(), start, m_pos.nodeOffset + m_pos.nodeLength);
        return Text(m_doc.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(n)));
    }
    // Otherwise the main element's tag name is used, which is empty when there is no main element.
    default:
        return Text(TagName(m_pos.main));
    }
}

AnsiString LMarkup::GetChildTagName() const {
    return Text(TagName(m_pos.child));
}

AnsiString LMarkup::GetData() const {
    if (OnNonElement()) {
        return Text(NodeData());
    }
    return m_pos.main != 0 ? Text(ElementData(m_pos.main)) : AnsiString();
}

AnsiString LMarkup::GetChildData() const {
    return m_pos.child != 0 ? Text(ElementData(m_pos.child)) : AnsiString();
}

AnsiString LMarkup::GetAttrib(const char* name) const {
    return OnNonElement() ? AnsiString() : Text(Attrib(m_pos.main, name));
}

AnsiString LMarkup::GetChildAttrib(const char* name) const {
    return Text(Attrib(m_pos.child, name));
}

// n counts attributes from 0, in the order they appear in the start tag.
AnsiString LMarkup::GetAttribName(int n) const {
    if (m_pos.main == 0 || OnNonElement() || n < 0) {
        return AnsiString();
    }
    const Element& e = Elem(m_pos.main);
    const char* text = m_doc.data();
    const int end = e.start + e.startTagLength;
    int pos = e.start + 1 + lfc::detail::MarkupNameLength(text, e.start + 1, end);
    lfc::detail::MarkupAttrib a;
    for (int k = 0; lfc::detail::ScanMarkupAttrib(text, pos, end, a); ++k) {
        if (k == n) {
            return Text(std::string(text + a.nameOffset, static_cast<std::size_t>(a.nameLength)));
        }
    }
    return AnsiString();
}

// This returns the raw text between the tags, not unescaped. For "<a/>" at 0, both ContentStart
// and ContentEnd are 4, so the result is empty.
AnsiString LMarkup::GetElemContent() const {
    if (m_pos.main == 0 || OnNonElement()) {
        return AnsiString();
    }
    const int start = ContentStart(m_pos.main);
    return Text(m_doc.substr(static_cast<std::size_t>(start),
                             static_cast<std::size_t>(ContentEnd(m_pos.main) - start)));
}

// This returns the element's full text, tags included.
AnsiString LMarkup::GetSubDoc() const {
    if (m_pos.main == 0 || OnNonElement()) {
        return AnsiString();
    }
    const Element& e = Elem(m_pos.main);
    return Text(m_doc.substr(static_cast<std::size_t>(e.start), static_cast<std::size_t>(e.length)));
}

AnsiString LMarkup::GetChildSubDoc() const {
    if (m_pos.child == 0) {
        return AnsiString();
    }
    const Element& e = Elem(m_pos.child);
    return Text(m_doc.substr(static_cast<std::size_t>(e.start), static_cast<std::size_t>(e.length)));
}
