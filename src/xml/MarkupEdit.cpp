// LMarkup editing: every change goes through Replace, which keeps the index's offsets in step, and new
// markup is indexed by parsing exactly the inserted text.
#include "lfc/xml/LMarkup.h"

#include "xml/MarkupScan.h"

#include <cstring>
#include <string>

namespace {

// Edits an LMarkup document kept as one string, m_doc, with an index of elements reached through
// Elem(i); index 0 is the document itself. Each edit builds the new text first, splices it in with
// Replace, and for new elements indexes only the spliced range with ParseRange. If that parse
// fails, the splice is removed again. After a successful edit the cursor m_pos is moved to the
// result. m_pos holds the parent, the main element, a child, and the type, offset and length of a
// current non-element node. The public AddElem, InsertElem, SubDoc, Node and Attrib members only
// choose flags, before or after, and child or sibling for the shared workers.
const char kLineBreak[] = "\r\n";
// Sizes are checked against this cap, INT_MAX, with 16 bytes of slack before the document grows,
// because offsets are kept in int.
constexpr std::size_t kMaxDocument = 0x7FFFFFFF;

// A null value gives empty text; quotes is set for attribute values.
std::string Escape(const char* value, bool quotes) {
    return value ? lfc::detail::EscapeMarkup(value, std::strlen(value), quotes) : std::string();
}

// A break right at the content start does not count, because offset must be past begin.
bool EndsWithLineBreak(const std::string& text, int offset, int begin) {
    return offset > begin && text[static_cast<std::size_t>(offset) - 1] == '\n';
}

} // namespace

// Rewrites an empty-element tag into a start and end tag so that content can be inserted; the
// document and elements that already have an end tag are left alone. For example, "<a x />" (7
// chars): slash starts at 5, the blank before "/>" is trimmed to give 4, the text becomes "<a
// x></a>", startTagLength becomes 5 and endTagLength becomes 4.
bool LMarkup::OpenContent(int i) {
    if (i == 0 || Elem(i).endTagLength != 0) {
        return true;
    }
    // A copy is taken, so start and startTagLength keep their values from before the edit.
    const Element e = Elem(i);
    const std::string name = TagName(i);
    int slash = e.startTagLength - 2; // "<name .../>": keep what comes before "/>" and its blanks
    while (slash > 1 && lfc::detail::IsMarkupSpace(m_doc[static_cast<std::size_t>(e.start + slash - 1)])) {
        --slash;
    }
    const std::string tags =
        m_doc.substr(static_cast<std::size_t>(e.start), static_cast<std::size_t>(slash)) + "></" + name + ">";
    if (!Replace(i, e.start, e.startTagLength, tags)) {
        return false;
    }
    Elem(i).startTagLength = slash + 1;
    Elem(i).endTagLength = static_cast<int>(name.size()) + 3;
    return true;
}

// Returns the index of the first new element, or 0. With no sibling given, the neighbour is the
// parent's first child when inserting before and its last child when inserting after. after is the
// element the new one is linked behind, and markupAt is the offset of markup inside text.
int LMarkup::InsertElementMarkup(int parent, int sibling, bool before, const std::string& markup) {
    const std::string lineBreak = kLineBreak;
    int offset = 0;
    int after = 0;
    std::string text;
    std::size_t markupAt = 0;
    const int neighbour = sibling != 0 ? sibling : (before ? Elem(parent).firstChild : LastChild(parent));
    if (neighbour != 0 && !before) {
        offset = Elem(neighbour).start + Elem(neighbour).length;
        text = lineBreak + markup;
        // The line break comes first here, so parsing starts 2 bytes past offset for "\r\n".
        markupAt = lineBreak.size();
        after = neighbour;
    } else if (neighbour != 0) {
        offset = Elem(neighbour).start;
        text = markup + lineBreak;
        after = PrevSibling(neighbour);
    } else {
        // No element in the content yet: the new one goes on a line of its own at the content's end.
        if (m_doc.size() + markup.size() + 2 * lineBreak.size() + 16 > kMaxDocument || !OpenContent(parent)) {
            return 0;
        }
        const int begin = ContentStart(parent);
        offset = ContentEnd(parent);
        // For the document itself an empty document also counts as fresh, so the root element gets
        // no leading line break.
        const bool fresh = parent == 0 ? offset == 0 || EndsWithLineBreak(m_doc, offset, begin)
                                       : EndsWithLineBreak(m_doc, offset, begin);
        text = (fresh ? std::string() : lineBreak) + markup + lineBreak;
        markupAt = fresh ? 0 : lineBreak.size();
    }
    if (!Replace(parent, offset, 0, text)) {
        return 0;
    }
    const int begin = offset + static_cast<int>(markupAt);
    std::string error;
    int first = 0;
    if (!ParseRange(begin, begin + static_cast<int>(markup.size()), parent, after, false, error, &first)) {
        // This removes the whole spliced text, line breaks included, so a failed parse leaves the
        // document as it was.
        Replace(parent, offset, static_cast<int>(text.size()), std::string());
        return 0;
    }
    return first;
}

bool LMarkup::AddElement(const char* name, const char* value, int flags, bool before) {
    const bool hasValue = value != nullptr && *value != '\0';
    // A value cannot go into an element that is flagged to have no end tag.
    if (!lfc::detail::IsMarkupName(name) || (hasValue && (flags & kMarkupNoEndTag) != 0)) {
        return false;
    }
    const bool child = (flags & kMarkupChild) != 0;
    // A child needs a current main element, and the cursor must be on that element rather than on
    // another node.
    if (child && (m_pos.main == 0 || OnNonElement())) {
        return false;
    }
    const int parent = child ? m_pos.main : m_pos.parent;
    if (parent == 0 && Elem(0).firstChild != 0) {
        return false; // one root element
    }
    std::string markup = std::string("<") + name;
    if (!hasValue) {
        // For example, name "a" with no value gives "<a/>", or "<a />" with kMarkupSpacedEmpty
        // set.
        markup += (flags & kMarkupSpacedEmpty) != 0 ? " />" : "/>";
    } else {
        markup += '>';
        // CDATA is used only when asked for and when the value contains no "]]>", which would end
        // the section early; otherwise the value is escaped.
        if ((flags & kMarkupWithCData) != 0 && std::strstr(value, "]]>") == nullptr) {
            markup += std::string("<![CDATA[") + value + "]]>";
        } else {
            markup += Escape(value, false);
        }
        markup += std::string("</") + name + ">";
    }
    const int e = InsertElementMarkup(parent, child ? m_pos.child : m_pos.main, before, markup);
    if (e == 0) {
        return false;
    }
    // A new child becomes the current child; a new sibling becomes the main element and resets the
    // child.
    if (child) {
        m_pos.child = e;
    } else {
        m_pos.main = e;
        m_pos.child = 0;
        SetNodeToElement(e);
    }
    return true;
}

bool LMarkup::AddSubDocument(const char* subdoc, bool child, bool before) {
    // The text is parsed in a scratch document with the same flags, and only its root element's
    // span is copied in. Anything outside the root is dropped.
    LMarkup scratch(m_docFlags);
    if (subdoc == nullptr || !scratch.SetDoc(subdoc)) {
        return false;
    }
    if (child && (m_pos.main == 0 || OnNonElement())) {
        return false;
    }
    const int parent = child ? m_pos.main : m_pos.parent;
    if (parent == 0 && Elem(0).firstChild != 0) {
        return false;
    }
    const Element& root = scratch.Elem(scratch.Elem(0).firstChild);
    const std::string markup =
        scratch.m_doc.substr(static_cast<std::size_t>(root.start), static_cast<std::size_t>(root.length));
    const int e = InsertElementMarkup(parent, child ? m_pos.child : m_pos.main, before, markup);
    if (e == 0) {
        return false;
    }
    if (child) {
        m_pos.child = e;
    } else {
        m_pos.main = e;
        m_pos.child = 0;
        SetNodeToElement(e);
    }
    return true;
}

// Returns the markup for a node of this type, or an empty string when the text cannot form such a
// node; callers take an empty result as a refusal.
std::string LMarkup::NodeMarkup(int type, const char* text, bool topLevel) const {
    if (text == nullptr) {
        return std::string();
    }
    const std::string t = text;
    const auto has = [&](const char* what) { return t.find(what) != std::string::npos; };
    switch (type) {
    case kMarkupElement:
        return lfc::detail::IsMarkupName(text) ? "<" + t + "/>" : std::string();
    case kMarkupText: {
        bool blank = true;
        for (char c : t) {
            blank = blank && lfc::detail::IsMarkupSpace(c);
        }
        // Text that is not blank is refused at the top level, outside the root element.
        return t.empty() || (topLevel && !blank) ? std::string() : Escape(text, false);
    }
    case kMarkupWhitespace:
        for (char c : t) {
            if (!lfc::detail::IsMarkupSpace(c)) {
                return std::string();
            }
        }
        return t;
    case kMarkupCData:
        return topLevel || has("]]>") ? std::string() : "<![CDATA[" + t + "]]>";
    case kMarkupComment:
        // A trailing '-' is refused because it would put "--" before the closing '>'.
        return has("--") || (!t.empty() && t.back() == '-') ? std::string() : "<!--" + t + "-->";
    case kMarkupProcessingInstruction:
        // A processing instruction must start with a target name and must not contain "?>".
        return has("?>") || lfc::detail::MarkupNameLength(text, 0, static_cast<int>(t.size())) == 0
                   ? std::string()
                   : "<?" + t + "?>";
    case kMarkupDocType: {
        if (!topLevel) {
            return std::string();
        }
        const std::string m = "<!DOCTYPE " + t + ">";
        // The declaration is kept only if the scanner reads the whole wrapped string as one
        // doctype token.
        const lfc::detail::MarkupTokenInfo token =
            lfc::detail::ScanMarkupToken(m.data(), 0, static_cast<int>(m.size()));
        return token.kind == lfc::detail::MarkupToken::kDocType && token.length == static_cast<int>(m.size())
                   ? m
                   : std::string();
    }
    default:
        return std::string();
    }
}

bool LMarkup::AddNodeAt(int type, const char* text, bool before) {
    const int parent = m_pos.parent;
    const int root = Elem(0).firstChild;
    const std::string markup = NodeMarkup(type, text, parent == 0);
    if (markup.empty() || (type == kMarkupElement && parent == 0 && root != 0)) {
        return false;
    }
    int offset;
    int after;
    // The node goes around the current element if there is one, otherwise around the current
    // non-element node, and otherwise at the start or end of the parent's content.
    if (m_pos.nodeType == kMarkupElement && m_pos.main != 0) {
        const Element& e = Elem(m_pos.main);
        offset = before ? e.start : e.start + e.length;
        after = before ? PrevSibling(m_pos.main) : m_pos.main;
    } else if (m_pos.nodeOffset >= 0) {
        offset = before ? m_pos.nodeOffset : m_pos.nodeOffset + m_pos.nodeLength;
        after = m_pos.main;
    } else {
        if (m_doc.size() + markup.size() + 16 > kMaxDocument || !OpenContent(parent)) {
            return false;
        }
        offset = before ? ContentStart(parent) : ContentEnd(parent);
        after = before ? 0 : LastChild(parent);
    }
    // A doctype placed past the start of the root element is refused.
    if (type == kMarkupDocType && root != 0 && offset > Elem(root).start) {
        return false; // the declaration comes before the root element
    }
    if (!Replace(parent, offset, 0, markup)) {
        return false;
    }
    m_pos.child = 0;
    if (type == kMarkupElement) {
        std::string error;
        int e = 0;
        if (!ParseRange(offset, offset + static_cast<int>(markup.size()), parent, after, false, error, &e)) {
            Replace(parent, offset, static_cast<int>(markup.size()), std::string());
            return false;
        }
        m_pos.main = e;
        SetNodeToElement(e);
        return true;
    }
    // The new node becomes the current node, and the main element becomes the element just before
    // it.
    m_pos.main = after;
    m_pos.nodeType = type;
    m_pos.nodeOffset = offset;
    m_pos.nodeLength = static_cast<int>(markup.size());
    return true;
}

// Writes name="value" with the value escaped for quotes. An attribute with the same name has its
// whole span, from the name to the end of its value, replaced; otherwise the new text goes after
// the last attribute with a leading space. For example, replacing a="1" (5 chars) with a="22" (6
// chars) grows startTagLength by 1.
bool LMarkup::SetAttrib(int i, const char* name, const char* value) {
    if (i == 0 || !lfc::detail::IsMarkupName(name)) {
        return false;
    }
    const std::string written = std::string(name) + "=\"" + Escape(value, true) + "\"";
    const char* text = m_doc.data();
    const Element& e = Elem(i);
    const int end = e.start + e.startTagLength;
    // Scanning starts after '<' and the element name, and stops at the end of the start tag.
    int pos = e.start + 1 + lfc::detail::MarkupNameLength(text, e.start + 1, end);
    int insertAt = pos;
    const std::size_t length = std::strlen(name);
    lfc::detail::MarkupAttrib a;
    int offset = -1;
    int oldLength = 0;
    while (lfc::detail::ScanMarkupAttrib(text, pos, end, a)) {
        if (static_cast<std::size_t>(a.nameLength) == length &&
            std::memcmp(text + a.nameOffset, name, length) == 0) {
            offset = a.nameOffset;
            oldLength = a.end - a.nameOffset;
            break;
        }
        insertAt = a.end;
    }
    const std::string with = offset >= 0 ? written : " " + written;
    if (offset < 0) {
        offset = insertAt;
    }
    if (!Replace(i, offset, oldLength, with)) {
        return false;
    }
    Elem(i).startTagLength += static_cast<int>(with.size()) - oldLength;
    return true;
}

// An empty or null value clears the content. Any other value replaces all content: child elements
// are freed from the index and the text between the tags is replaced.
bool LMarkup::SetElementData(int i, const char* value, int flags) {
    const bool hasValue = value != nullptr && *value != '\0';
    std::string content;
    if (hasValue && (flags & kMarkupWithCData) != 0 && std::strstr(value, "]]>") == nullptr) {
        content = std::string("<![CDATA[") + value + "]]>";
    } else {
        content = Escape(value, false);
    }
    const Element& e = Elem(i);
    if (m_doc.size() + content.size() + static_cast<std::size_t>(e.startTagLength) + 16 > kMaxDocument) {
        return false;
    }
    // An element written as an empty tag stays as it is when there is no value, so no end tag is
    // added.
    if (!hasValue && e.endTagLength == 0) {
        return true; // an empty element stays as it is
    }
    while (Elem(i).firstChild != 0) {
        const int c = Elem(i).firstChild;
        Unlink(c);
        FreeSubtree(c);
    }
    if (i == m_pos.main) {
        m_pos.child = 0;
    }
    if (!OpenContent(i)) {
        return false;
    }
    const int start = ContentStart(i);
    return Replace(i, start, ContentEnd(i) - start, content);
}

// Removes the current child or main element. When the element is on a line of its own inside the
// parent's content, its leading spaces and tabs and its LF or CRLF go with it. For example, "\n
// <b/>\r\n" loses the two spaces and the "\r\n". The cursor then moves to the previous sibling, or
// 0 if there is none.
bool LMarkup::RemoveElement(bool child) {
    const int e = child ? m_pos.child : m_pos.main;
    if (e == 0 || (!child && OnNonElement())) {
        return false;
    }
    const int parent = Elem(e).parent;
    const int prev = PrevSibling(e);
    const int start = Elem(e).start;
    const int contentStart = ContentStart(parent);
    const int contentEnd = ContentEnd(parent);
    // An element on a line of its own takes its indentation and line break with it.
    int from = start;
    int to = start + Elem(e).length;
    while (from > contentStart && (m_doc[from - 1] == ' ' || m_doc[from - 1] == '\t')) {
        --from;
    }
    int breakLength = 0;
    if (to < contentEnd && m_doc[to] == '\n') {
        breakLength = 1;
    } else if (to + 1 < contentEnd && m_doc[to] == '\r' && m_doc[to + 1] == '\n') {
        breakLength = 2;
    }
    // The extra space and break are taken only when the element starts a line and a break follows
    // it; otherwise just the element's own text is cut.
    if ((from == 0 || m_doc[from - 1] == '\n') && breakLength != 0) {
        to += breakLength;
    } else {
        from = start;
    }
    Unlink(e);
    FreeSubtree(e);
    Replace(parent, from, to - from, std::string());
    if (child) {
        m_pos.child = prev;
    } else {
        m_pos.main = prev;
        m_pos.child = 0;
        SetNodeToElement(prev);
    }
    return true;
}

bool LMarkup::AddElem(const char* name, const char* value, int flags) {
    return AddElement(name, value, flags, false);
}

bool LMarkup::AddElem(const char* name, int value, int flags) {
    // The number is passed as std::to_string text, and its c_str stays valid until AddElement
    // returns.
    return AddElement(name, std::to_string(value).c_str(), flags, false);
}

bool LMarkup::InsertElem(const char* name, const char* value, int flags) {
    return AddElement(name, value, flags, true);
}

bool LMarkup::InsertElem(const char* name, int value, int flags) {
    return AddElement(name, std::to_string(value).c_str(), flags, true);
}

bool LMarkup::AddChildElem(const char* name, const char* value, int flags) {
    return AddElement(name, value, flags | kMarkupChild, false);
}

bool LMarkup::AddChildElem(const char* name, int value, int flags) {
    return AddElement(name, std::to_string(value).c_str(), flags | kMarkupChild, false);
}

bool LMarkup::InsertChildElem(const char* name, const char* value, int flags) {
    return AddElement(name, value, flags | kMarkupChild, true);
}

bool LMarkup::InsertChildElem(const char* name, int value, int flags) {
    return AddElement(name, std::to_string(value).c_str(), flags | kMarkupChild, true);
}

bool LMarkup::AddSubDoc(const char* subdoc) {
    return AddSubDocument(subdoc, false, false);
}

bool LMarkup::InsertSubDoc(const char* subdoc) {
    return AddSubDocument(subdoc, false, true);
}

bool LMarkup::AddChildSubDoc(const char* subdoc) {
    return AddSubDocument(subdoc, true, false);
}

bool LMarkup::InsertChildSubDoc(const char* subdoc) {
    return AddSubDocument(subdoc, true, true);
}

bool LMarkup::AddNode(int type, const char* text) {
    return AddNodeAt(type, text, false);
}

bool LMarkup::InsertNode(int type, const char* text) {
    return AddNodeAt(type, text, true);
}

bool LMarkup::AddAttrib(const char* name, const char* value) {
    // A main index of 0 is refused by SetAttrib.
    return !OnNonElement() && SetAttrib(m_pos.main, name, value);
}

bool LMarkup::AddAttrib(const char* name, int value) {
    return AddAttrib(name, std::to_string(value).c_str());
}

bool LMarkup::AddChildAttrib(const char* name, const char* value) {
    // This has no OnNonElement test; a child index of 0 is refused by SetAttrib.
    return SetAttrib(m_pos.child, name, value);
}

bool LMarkup::AddChildAttrib(const char* name, int value) {
    return AddChildAttrib(name, std::to_string(value).c_str());
}

bool LMarkup::SetData(const char* value, int flags) {
    if (OnNonElement()) {
        // A non-element node keeps its type and gets new markup built from the value; text that
        // NodeMarkup refuses leaves the node unchanged.
        const std::string markup = NodeMarkup(m_pos.nodeType, value, m_pos.parent == 0);
        if (markup.empty() || !Replace(m_pos.parent, m_pos.nodeOffset, m_pos.nodeLength, markup)) {
            return false;
        }
        m_pos.nodeLength = static_cast<int>(markup.size());
        return true;
    }
    return m_pos.main != 0 && SetElementData(m_pos.main, value, flags);
}

bool LMarkup::SetData(int value) {
    return SetData(std::to_string(value).c_str(), 0);
}

bool LMarkup::SetChildData(const char* value, int flags) {
    return m_pos.child != 0 && SetElementData(m_pos.child, value, flags);
}

bool LMarkup::SetChildData(int value) {
    return SetChildData(std::to_string(value).c_str(), 0);
}

// Replaces the main element's content with raw markup that has passed CheckContent. The old
// children are freed and the new range is parsed under the element, and the result is ParseRange's
// answer.
bool LMarkup::SetElemContent(const char* content) {
    const int i = m_pos.main;
    const std::string markup = content ? content : "";
    if (i == 0 || OnNonElement() || !CheckContent(markup) ||
        m_doc.size() + markup.size() + static_cast<std::size_t>(Elem(i).startTagLength) + 16 > kMaxDocument) {
        return false;
    }
    if (markup.empty() && Elem(i).endTagLength == 0) {
        return true;
    }
    while (Elem(i).firstChild != 0) {
        const int c = Elem(i).firstChild;
        Unlink(c);
        FreeSubtree(c);
    }
    m_pos.child = 0;
    if (!OpenContent(i)) {
        return false;
    }
    const int start = ContentStart(i);
    if (!Replace(i, start, ContentEnd(i) - start, markup)) {
        return false;
    }
    std::string error;
    return ParseRange(start, start + static_cast<int>(markup.size()), i, 0, false, error, nullptr);
}

bool LMarkup::RemoveElem() {
    return RemoveElement(false);
}

bool LMarkup::RemoveChildElem() {
    return RemoveElement(true);
}

// An element's exact span is cut, without the line handling RemoveElement does. The cursor becomes
// an empty node of type 0 at the old start, with main set to the previous sibling.
bool LMarkup::RemoveNode() {
    if (m_pos.nodeType == kMarkupElement && m_pos.main != 0) {
        const int e = m_pos.main;
        const int parent = Elem(e).parent;
        const int prev = PrevSibling(e);
        const int start = Elem(e).start;
        const int length = Elem(e).length;
        Unlink(e);
        FreeSubtree(e);
        Replace(parent, start, length, std::string());
        m_pos.main = prev;
        m_pos.child = 0;
        m_pos.nodeType = 0;
        m_pos.nodeOffset = start;
        m_pos.nodeLength = 0;
        return true;
    }
    if (!OnNonElement()) {
        return false;
    }
    // A non-element node's span is cut, and its offset is kept as an empty node of type 0.
    Replace(m_pos.parent, m_pos.nodeOffset, m_pos.nodeLength, std::string());
    m_pos.nodeType = 0;
    m_pos.nodeLength = 0;
    return true;
}
