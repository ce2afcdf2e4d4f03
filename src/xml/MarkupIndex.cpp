// The element index of LMarkup: records, sibling lists, offsets kept in step with edits, and the parser
// that fills the index from the text without recursion (the open elements are the chain of parents).
#include "lfc/xml/LMarkup.h"

#include "xml/MarkupScan.h"

#include "platform/ErrorText.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace {

using lfc::detail::MarkupToken;

// Element numbers pack a segment index into the high bits and a slot into the low 16 bits, so each
// segment holds 0x10000 records.
constexpr std::size_t kSegmentSize = 0x10000;
// With 0x8000 segments the largest number is 0x7FFF << 16 | 0xFFFF, which is 0x7FFFFFFF.
constexpr std::size_t kMaxSegments = 0x8000; // keeps element numbers positive
// The text is capped at this size so that every offset, length and delta fits in an int.
constexpr std::size_t kMaxDocument = 0x7FFFFFFF;

std::string Quoted(const char* text, int offset, int length) {
    return "'" + std::string(text + offset, static_cast<std::size_t>(length)) + "'";
}

} // namespace

// Element 0 stands for the whole document and must exist before any lookup. Each constructor
// creates it, the text constructor doing so through SetDoc and ParseDocument.
LMarkup::LMarkup() {
    ResetIndex();
}

LMarkup::LMarkup(const char* text) {
    SetDoc(text);
}

LMarkup::LMarkup(int docFlags) : m_docFlags(docFlags) {
    ResetIndex();
}

// A null pointer is parsed as empty text, which fails with "Empty document".
bool LMarkup::SetDoc(const char* text) {
    return ParseDocument(text ? std::string(text) : std::string());
}

// Empty text, or text with no root element, is not marked broken, yet it still reports false here.
bool LMarkup::IsWellFormed() const {
    return !m_broken && Elem(0).firstChild != 0;
}

AnsiString LMarkup::GetError() const {
    AnsiString error;
    // AnsiString is filled through its std::string base.
    static_cast<std::string&>(error) = m_error;
    return error;
}

// Freed records keep their slot but have length -1, so a number counts as live only when it is in
// range and not freed. Element 0 passes because its length is the document size.
bool LMarkup::IsLive(int i) const {
    if (i < 0) {
        return false;
    }
    const auto segment = static_cast<std::size_t>(i) >> 16;
    const auto slot = static_cast<std::size_t>(i) & 0xFFFF;
    return segment < m_segments.size() && slot < m_segments[segment].size() && Elem(i).length >= 0;
}

// This drops every record and the free list, then recreates element 0 with the current text
// length, so m_doc must already hold the new text.
void LMarkup::ResetIndex() {
    m_segments.clear();
    m_freeHead = 0;
    NewElement(); // 0: the document
    Elem(0).length = static_cast<int>(m_doc.size());
}

// Freed records are reused first, newest first. The free list is threaded through next, and 0 ends
// it, which works because element 0 is never freed.
int LMarkup::NewElement() {
    if (m_freeHead != 0) {
        const int i = m_freeHead;
        m_freeHead = Elem(i).next;
        Elem(i) = Element();
        return i;
    }
    // A segment is added only when there is none or the last one is full. The first segment grows
    // on demand, so a small document stays small.
    if (m_segments.empty() || m_segments.back().size() == kSegmentSize) {
        if (m_segments.size() == kMaxSegments) {
            throw std::bad_alloc();
        }
        m_segments.emplace_back();
        if (m_segments.size() > 1) {
            m_segments.back().reserve(kSegmentSize); // a large document: no more growing by steps
        }
    }
    // For example, with two segments and 5 records in the last one, the new number is 1 << 16 | 5
    // = 65541.
    const auto i = static_cast<int>((m_segments.size() - 1) << 16 | m_segments.back().size());
    m_segments.back().emplace_back();
    return i;
}

// The root's own siblings are never visited, because the loop returns once the root is freed. For
// a root r with children a and b: r.firstChild is cleared, then a is freed and b is next, then b
// is freed and r is next, and the now childless r is freed.
void LMarkup::FreeSubtree(int root) {
    // Frees leaves first: a parent whose children are gone is a leaf. No recursion, however deep.
    int i = root;
    while (true) {
        Element& e = Elem(i);
        if (e.firstChild != 0) {
            const int c = e.firstChild;
            e.firstChild = 0;
            i = c;
            continue;
        }
        // The next link is read before it is overwritten with the free-list link.
        const int up = e.next != 0 ? e.next : e.parent;
        e.length = -1;
        e.next = m_freeHead;
        m_freeHead = i;
        if (i == root) {
            return;
        }
        i = up;
    }
}

// Sibling lists run forward through next and end at 0, while the first child's prev points to the
// last child, so LastChild takes one step. When after is 0 the element goes to the front;
// otherwise after must already be a child of parent.
void LMarkup::Link(int parent, int after, int i) {
    Element& e = Elem(i);
    e.parent = parent;
    Element& p = Elem(parent);
    if (after == 0) {
        const int first = p.firstChild;
        if (first == 0) {
            e.prev = i;
            e.next = 0;
        } else {
            e.next = first;
            e.prev = Elem(first).prev;
            Elem(first).prev = i;
        }
        p.firstChild = i;
        return;
    }
    const int next = Elem(after).next;
    e.prev = after;
    e.next = next;
    Elem(after).next = i;
    if (next != 0) {
        Elem(next).prev = i;
    } else {
        // The element became the last sibling, so the first child's prev must point to it.
        Elem(p.firstChild).prev = i;
    }
}

// The first-child-prev-is-last rule is kept on both paths. Removing the first child passes its
// prev, the last child, on to the new first child.
void LMarkup::Unlink(int i) {
    Element& e = Elem(i);
    Element& p = Elem(e.parent);
    if (p.firstChild == i) {
        p.firstChild = e.next;
        if (e.next != 0) {
            Elem(e.next).prev = e.prev;
        }
    } else {
        Elem(e.prev).next = e.next;
        if (e.next != 0) {
            Elem(e.next).prev = e.prev;
        } else {
            Elem(p.firstChild).prev = e.prev;
        }
    }
    e.next = 0;
    // A detached element is a one-element list whose prev is itself, the same state Link gives a
    // lone first child.
    e.prev = i;
}

int LMarkup::PrevSibling(int i) const {
    // The first child's prev is the last child, not a predecessor, so 0 is returned for it.
    return Elem(Elem(i).parent).firstChild == i ? 0 : Elem(i).prev;
}

int LMarkup::LastChild(int i) const {
    const int first = Elem(i).firstChild;
    return first == 0 ? 0 : Elem(first).prev;
}

int LMarkup::ContentStart(int i) const {
    return i == 0 ? 0 : Elem(i).start + Elem(i).startTagLength;
}

int LMarkup::ContentEnd(int i) const {
    return i == 0 ? static_cast<int>(m_doc.size()) : Elem(i).start + Elem(i).length - Elem(i).endTagLength;
}

// This adds delta to the start of every element in the subtree, in pre-order and without
// recursion. The climb stops at root, so root's own siblings are left alone.
void LMarkup::ShiftSubtree(int root, int delta) {
    int i = root;
    while (true) {
        Elem(i).start += delta;
        if (Elem(i).firstChild != 0) {
            i = Elem(i).firstChild;
            continue;
        }
        while (i != root && Elem(i).next == 0) {
            i = Elem(i).parent;
        }
        if (i == root) {
            return;
        }
        i = Elem(i).next;
    }
}

bool LMarkup::Replace(int container, int offset, int oldLength, const std::string& with) {
    // The new size is computed in size_t and must stay within kMaxDocument. The range from offset
    // to offset plus oldLength must lie inside the text.
    if (m_doc.size() - static_cast<std::size_t>(oldLength) + with.size() > kMaxDocument) {
        return false;
    }
    m_doc.replace(static_cast<std::size_t>(offset), static_cast<std::size_t>(oldLength), with);
    const int delta = static_cast<int>(with.size()) - oldLength;
    if (delta == 0) {
        return true;
    }
    // For example, in "<a><b/>x<c/></a>", replacing "x" at offset 7 with "yz" gives delta 1 and
    // oldEnd 8. Child c moves from 8 to 9, b stays at 3, and a grows from 16 to 17.
    const int oldEnd = offset + oldLength;
    // Elements after the edit move; the elements around it grow or shrink.
    for (int c = Elem(container).firstChild; c != 0; c = Elem(c).next) {
        if (Elem(c).start >= oldEnd) {
            ShiftSubtree(c, delta);
        }
    }
    // The container and every ancestor up to element 0 change length by delta. Every later sibling
    // of each ancestor below element 0 shifts, because it sits after the edit.
    for (int a = container;; a = Elem(a).parent) {
        Elem(a).length += delta;
        if (a == 0) {
            break;
        }
        for (int s = Elem(a).next; s != 0; s = Elem(s).next) {
            ShiftSubtree(s, delta);
        }
    }
    // Positions hold elements by number, so they need no change. Only text-node offsets at or
    // after the old end move, in the current position and in every saved one.
    auto follow = [&](Position& p) {
        if (p.nodeType != kMarkupElement && p.nodeOffset >= oldEnd) {
            p.nodeOffset += delta;
        }
    };
    follow(m_pos);
    for (auto& saved : m_saved) {
        follow(saved.second);
    }
    return true;
}

// The range [begin, end) is parsed, and its top-level elements are linked under parent after
// `after` (0 means the front). Nested elements are appended to the innermost open element.
// Document mode allows one top-level element and a DOCTYPE only at top level. On failure outside
// document mode, all created elements are unlinked and freed, so the index is as it was. `first`
// receives the first top-level element, or 0.
bool LMarkup::ParseRange(int begin, int end, int parent, int after, bool document, std::string& error,
                         int* first) {
    const char* text = m_doc.data();
    std::vector<int> created; // top-level elements of the range, in order
    int current = parent;     // innermost open element
    int last = after;
    auto fail = [&](std::string message) {
        error = std::move(message);
        for (int e : document ? std::vector<int>() : created) { // a document's index is reset anyway
            Unlink(e);
            FreeSubtree(e);
        }
        return false;
    };
    // Text, whitespace, comments, CDATA and processing instructions leave the index untouched. The
    // loop only steps over them by token length.
    for (int pos = begin; pos < end;) {
        const lfc::detail::MarkupTokenInfo t = lfc::detail::ScanMarkupToken(text, pos, end);
        switch (t.kind) {
        case MarkupToken::kError:
            return fail(std::string("Incorrect ") + t.construct + " at offset " +
                        std::to_string(t.errorOffset));
        case MarkupToken::kUnendedTag:
            return fail("Element " + Quoted(text, t.nameOffset, t.nameLength) + " at offset " +
                        std::to_string(pos) + " not ended");
        case MarkupToken::kDocType:
            if (!document || current != parent) {
                return fail("Incorrect ! tag at offset " + std::to_string(pos));
            }
            break;
        case MarkupToken::kStartTag:
        case MarkupToken::kEmptyTag: {
            // In document mode a second top-level start tag is rejected.
            if (document && current == parent && !created.empty()) {
                return fail("Root element has sibling");
            }
            const int e = NewElement();
            Element& r = Elem(e);
            r.start = pos;
            r.startTagLength = t.length;
            // For an empty-element tag this is the final length. For a start tag it is replaced
            // when the matching end tag is reached.
            r.length = t.length;
            if (current == parent) {
                Link(parent, last, e);
                last = e;
                created.push_back(e);
            } else {
                // A nested element goes after the open element's last child, which keeps document
                // order.
                Link(current, LastChild(current), e);
            }
            if (t.kind == MarkupToken::kStartTag) {
                current = e;
            }
            break;
        }
        case MarkupToken::kEndTag: {
            if (current == parent) {
                return fail("No start tag for end tag " + Quoted(text, t.nameOffset, t.nameLength) +
                            " at offset " + std::to_string(pos));
            }
            // The open element's name is read again from its start tag. The comparison follows
            // kMarkupIgnoreCase through NamesEqual.
            const Element& open = Elem(current);
            const int nameLength =
                lfc::detail::MarkupNameLength(text, open.start + 1, open.start + open.startTagLength);
            if (!NamesEqual(text + t.nameOffset, t.nameLength, text + open.start + 1, nameLength)) {
                return fail("End tag " + Quoted(text, t.nameOffset, t.nameLength) + " at offset " +
                            std::to_string(pos) + " does not match start tag " +
                            Quoted(text, open.start + 1, nameLength) + " at offset " +
                            std::to_string(open.start));
            }
            Element& r = Elem(current);
            r.endTagLength = t.length;
            // For "<a>x</a>" at 0, the end tag is at 4 with length 4, so a gets length 8.
            r.length = pos + t.length - r.start;
            current = r.parent;
            break;
        }
        default:
            break;
        }
        pos += t.length;
    }
    // The innermost element still open is the one reported.
    if (current != parent) {
        const Element& open = Elem(current);
        const int nameLength =
            lfc::detail::MarkupNameLength(text, open.start + 1, open.start + open.startTagLength);
        return fail("Element " + Quoted(text, open.start + 1, nameLength) + " at offset " +
                    std::to_string(open.start) + " not ended");
    }
    if (first != nullptr) {
        *first = created.empty() ? 0 : created.front();
    }
    return true;
}

// Old positions and saved positions are dropped, because element numbers from the previous index
// mean nothing in the new one.
bool LMarkup::ParseDocument(std::string&& text) {
    m_doc = std::move(text);
    m_error.clear();
    m_pos = Position();
    m_saved.clear();
    m_broken = false;
    if (m_doc.size() > kMaxDocument) {
        // The text is cleared before the reset, so element 0 gets length 0.
        m_doc.clear();
        ResetIndex();
        m_error = lfc::detail::ErrorText(EFBIG);
        m_broken = true;
        return false;
    }
    ResetIndex();
    if (m_doc.empty()) {
        m_error = "Empty document";
        return false;
    }
    std::string error;
    if (!ParseRange(0, static_cast<int>(m_doc.size()), 0, 0, true, error, nullptr)) {
        // The partial elements are discarded by rebuilding the index, but the failed text stays in
        // m_doc.
        ResetIndex();
        m_error = std::move(error);
        m_broken = true;
        return false;
    }
    // Text holding only non-element content, such as a lone comment, is not marked broken but is
    // not well formed.
    if (Elem(0).firstChild == 0) {
        m_error = "No root element";
        return false;
    }
    return true;
}

// Content is parsed as it would be inside an element: several top-level elements are allowed and a
// DOCTYPE is not. The same flags are used, so end-tag names compare the same way.
bool LMarkup::CheckContent(const std::string& content) const {
    if (content.size() > kMaxDocument) {
        return false;
    }
    LMarkup scratch(m_docFlags);
    scratch.m_doc = content;
    // The scratch constructor built element 0 for empty text, so its length is set after the
    // content is assigned.
    scratch.Elem(0).length = static_cast<int>(content.size());
    std::string error;
    return scratch.ParseRange(0, static_cast<int>(content.size()), 0, 0, false, error, nullptr);
}
