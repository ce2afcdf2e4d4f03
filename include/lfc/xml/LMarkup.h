// An XML document held as one 8-bit text with an index of its elements, walked and edited through
// three current positions instead of a tree of node objects: the parent element, the main element (a
// child of the parent) and the child element (a child of the main element). Element 0 stands for
// "none"; with no parent the main position moves among the top-level elements. A node position also
// reaches the text, CDATA sections, comments and processing instructions between elements.
//
// Edits change the text in place and keep the index and the positions in step; an edit that would
// leave the document ill-formed is refused (false). Nothing here throws except std::bad_alloc, and no
// text given to it (documents, names, values, files) is read beyond its end. The text is taken as bytes:
// no conversion of the encoding is made anywhere. Documents are limited to 2 GiB - 1 bytes.
//
// A plain value: copies are independent. One thread uses an object at a time.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"

#include <map>
#include <string>
#include <vector>

// Kinds of nodes, as bits: FindNode takes a mask of them and returns one.
enum LMarkupNodeType : int {
    kMarkupElement = 0x01,
    kMarkupText = 0x02,                  // character data (entities resolved by GetData)
    kMarkupWhitespace = 0x04,            // character data of blanks, tabs and line breaks only
    kMarkupCData = 0x08,                 // <![CDATA[...]]>
    kMarkupComment = 0x10,               // <!--...-->
    kMarkupProcessingInstruction = 0x20, // <?...?>
    kMarkupDocType = 0x40,               // <!DOCTYPE...>
};

// Flags of the document (SetDocFlags) and of the editing and text operations.
enum LMarkupFlags : int {
    kMarkupWithCData = 0x0001,    // AddElem, SetData: write the value as a CDATA section
    kMarkupSpacedEmpty = 0x0004,  // AddElem: write an empty element as "<name />" instead of "<name/>"
    kMarkupIgnoreCase = 0x0008,   // document flag: element names compare ignoring ASCII case
    kMarkupNoEndTag = 0x0010,     // AddElem: the element stays empty; a value is refused
    kMarkupEscapeQuotes = 0x0100, // EscapeText: also "'" and '"'
    kMarkupChild = 0x4000,        // AddElem, InsertElem: add as a child of the main element
};

class LFC_API LMarkup {
public:
    LMarkup();
    explicit LMarkup(const char* text); // parses the text as SetDoc does
    explicit LMarkup(int docFlags);

    // --- Document ---
    // Replaces the document with the text (null: empty) and resets every position. False when the
    // text is not a well-formed document; the text is kept (GetDoc), no element of it can be reached,
    // and GetError tells why: "Empty document", "No root element", "Root element has sibling",
    // "No start tag for end tag '%s' at offset %d", "End tag '%s' at offset %d does not match start tag
    // '%s' at offset %d", "Element '%s' at offset %d not ended", "Incorrect %s at offset %d" (%s: "tag
    // name character", "! tag", "comment tag", "? tag"). For the first two, elements can be added to
    // the document as to an empty one.
    bool SetDoc(const char* text);
    const std::string& GetDoc() const { return m_doc; }
    // Paths of the file functions reach the file system unchanged: callers pass them as the system spells
    // file names (UTF-8, "/").
    //
    // Reads the file's bytes and parses them as SetDoc does. GetError then holds "<n> bytes", the parse
    // error, or the system's text for a failed open or read (the document is unchanged then).
    bool Load(const char* path);
    // Replaces the file's content with the document's bytes at once (a failed save leaves the old file).
    // GetError then holds "<n> bytes" or the system's text for the failure.
    bool Save(const char* path);
    // True when the document parsed (or was built) without error and has its root element.
    bool IsWellFormed() const;
    // The text of the last parse error or file result; empty after a successful SetDoc.
    AnsiString GetError() const;
    int GetDocFlags() const { return m_docFlags; }
    void SetDocFlags(int flags) { m_docFlags = flags; }

    // --- Navigation ---
    // Names: null or empty matches any element. Otherwise the element's name must equal the first
    // characters of the given name, and the given name must end there or go on with one of " =/[]".
    //
    // The next sibling after the main position (or the parent's first child when there is none) that
    // matches becomes the main position; the child position is cleared. False (nothing moves) when none.
    bool FindElem(const char* name = nullptr);
    // Without a main position, first FindElem(). Then the next child of the main element after the
    // child position that matches becomes the child position.
    bool FindChildElem(const char* name = nullptr);
    // The main element becomes the parent, the child the main element. False without a main element.
    bool IntoElem();
    // The parent becomes the main element, the main the child. False at the top level.
    bool OutOfElem();
    void ResetPos();      // all positions cleared: before the root element
    void ResetMainPos();  // main and child cleared
    void ResetChildPos(); // child cleared
    // Keeps the positions under a name (null: ""); RestorePos brings them back. RestorePos is false for
    // an unknown name or when the saved elements were removed since. SetDoc forgets saved positions.
    bool SavePos(const char* name = nullptr);
    bool RestorePos(const char* name = nullptr);
    // Moves to the next node among the parent's content after the node position: an element then
    // becomes the main position, another node the node position (the main position is then the element
    // before it). types: a mask of LMarkupNodeType, 0 for every type but whitespace. Returns the type
    // found, or 0 (nothing moves).
    int FindNode(int types = 0);

    // --- Reading (empty texts when the position does not exist) ---
    // For a non-element node: "#text", "#comment", "#cdata-section", "#doctype", or the target of a
    // processing instruction.
    AnsiString GetTagName() const;
    AnsiString GetChildTagName() const;
    // The element's text with entities resolved and CDATA sections unwrapped; empty for an element with
    // child elements. For a non-element node, its own text without delimiters.
    AnsiString GetData() const;
    AnsiString GetChildData() const;
    // The attribute's value with entities resolved.
    AnsiString GetAttrib(const char* name) const;
    AnsiString GetChildAttrib(const char* name) const;
    // The name of the main element's n-th attribute (from 0).
    AnsiString GetAttribName(int n) const;
    // The markup between the main element's start and end tags.
    AnsiString GetElemContent() const;
    // The markup of the whole main (child) element.
    AnsiString GetSubDoc() const;
    AnsiString GetChildSubDoc() const;

    // --- Editing (false, with nothing changed, when the position does not exist or the name or text
    // cannot be written well-formed) ---
    // A new element after the main position (InsertElem: before it); without a main position at the end
    // of the parent's content (InsertElem: at its start). It becomes the main position. A null or empty
    // value gives an empty-element tag, any other the escaped value (or a CDATA section with
    // kMarkupWithCData); kMarkupNoEndTag refuses a value. With kMarkupChild (requires a main element)
    // the same happens one level down, around the child position, which then holds the new element.
    // There is one root element: at the top level only a document without one accepts an element.
    bool AddElem(const char* name, const char* value = nullptr, int flags = 0);
    bool AddElem(const char* name, int value, int flags = 0);
    bool InsertElem(const char* name, const char* value = nullptr, int flags = 0);
    bool InsertElem(const char* name, int value, int flags = 0);
    bool AddChildElem(const char* name, const char* value = nullptr, int flags = 0);
    bool AddChildElem(const char* name, int value, int flags = 0);
    bool InsertChildElem(const char* name, const char* value = nullptr, int flags = 0);
    bool InsertChildElem(const char* name, int value, int flags = 0);
    // As AddElem..., with the root element of a well-formed document (its prolog dropped).
    bool AddSubDoc(const char* subdoc);
    bool InsertSubDoc(const char* subdoc);
    bool AddChildSubDoc(const char* subdoc);
    bool InsertChildSubDoc(const char* subdoc);
    // A node of one LMarkupNodeType after (before) the node position, or at the end (start) of the
    // parent's content without one; it becomes the node position. The text is the element's name, the
    // character data (escaped here), or the inside of the CDATA section, comment, processing
    // instruction or document type declaration. No blanks are added around it.
    bool AddNode(int type, const char* text);
    bool InsertNode(int type, const char* text);
    // Sets the attribute (escaped, in double quotes), adding it after the last one when missing.
    bool AddAttrib(const char* name, const char* value);
    bool AddAttrib(const char* name, int value);
    bool AddChildAttrib(const char* name, const char* value);
    bool AddChildAttrib(const char* name, int value);
    // Replaces the element's content (child elements included) with the escaped value, or a CDATA
    // section with kMarkupWithCData. On a non-element node the node's own text is replaced.
    bool SetData(const char* value, int flags = 0);
    bool SetData(int value);
    bool SetChildData(const char* value, int flags = 0);
    bool SetChildData(int value);
    // Replaces the main element's content with markup, which must be well-formed element content.
    bool SetElemContent(const char* content);
    // Removes the main (child) element; the position moves to the sibling before it (none if first).
    bool RemoveElem();
    bool RemoveChildElem();
    // Removes the node at the node position; the position is then where the node was.
    bool RemoveNode();

    // --- Text functions ---
    // Replaces "<", "&", ">" (and with kMarkupEscapeQuotes "'" and '"') by "&lt;", "&amp;", "&gt;",
    // "&apos;", "&quot;". Null gives "".
    static AnsiString EscapeText(const char* text, int flags = 0);
    // Turns those five entities, and character references to ASCII characters, back into characters.
    // length -1: up to the NUL.
    static AnsiString UnescapeText(const char* text, int length = -1);
    // The file's bytes, unconverted. On success *result (when given) becomes its previous text followed
    // by "<n> bytes"; on failure the system's text for the failed open or read. flags is not used.
    static bool ReadTextFile(const char* path, std::string& text, std::string* result = nullptr,
                             int* flags = nullptr);
    // Replaces the file's content with the bytes at once (see Save); *result as in ReadTextFile.
    static bool WriteTextFile(const char* path, const std::string& text, std::string* result = nullptr,
                              int* flags = nullptr);

private:
    // One element of the index. The first child's prev is the last child.
    struct Element {
        int start = 0;  // offset of its '<'
        int length = 0; // through its end tag; -1 marks a free record
        int startTagLength = 0;
        int endTagLength = 0; // 0 for an empty-element tag
        int parent = 0;
        int firstChild = 0;
        int next = 0; // next sibling (next free record for a free one)
        int prev = 0;
    };
    struct Position {
        int parent = 0;
        int main = 0;
        int child = 0;
        int nodeType = 0;    // 0: no node (or the place of a removed one), else an LMarkupNodeType
        int nodeOffset = -1; // -1: before the parent's content
        int nodeLength = 0;
    };

    // Index (MarkupIndex.cpp).
    Element& Elem(int i) { return m_segments[static_cast<unsigned>(i) >> 16][i & 0xFFFF]; }
    const Element& Elem(int i) const { return m_segments[static_cast<unsigned>(i) >> 16][i & 0xFFFF]; }
    bool IsLive(int i) const;
    void ResetIndex();
    int NewElement();
    void FreeSubtree(int i);
    void Link(int parent, int after, int i);
    void Unlink(int i);
    int PrevSibling(int i) const;
    int LastChild(int i) const;
    int ContentStart(int i) const;
    int ContentEnd(int i) const;
    void ShiftSubtree(int i, int delta);
    bool Replace(int container, int offset, int oldLength, const std::string& with);
    bool ParseRange(int begin, int end, int parent, int after, bool document, std::string& error, int* first);
    bool ParseDocument(std::string&& text);
    bool CheckContent(const std::string& content) const;

    // Navigation and reading (MarkupNavigate.cpp).
    std::string TagName(int i) const;
    bool NameMatches(int i, const char* name) const;
    bool NamesEqual(const char* a, int aLength, const char* b, int bLength) const;
    void SetNodeToElement(int i);
    bool OnNonElement() const;
    std::string ElementData(int i) const;
    std::string NodeData() const;
    std::string Attrib(int i, const char* name) const;

    // Editing (MarkupEdit.cpp).
    bool OpenContent(int i);
    int InsertElementMarkup(int parent, int sibling, bool before, const std::string& markup);
    bool AddElement(const char* name, const char* value, int flags, bool before);
    bool AddSubDocument(const char* subdoc, bool child, bool before);
    bool AddNodeAt(int type, const char* text, bool before);
    bool SetAttrib(int i, const char* name, const char* value);
    bool SetElementData(int i, const char* value, int flags);
    bool RemoveElement(bool child);
    std::string NodeMarkup(int type, const char* text, bool topLevel) const;

    std::string m_doc;
    std::string m_error; // last error or result text
    Position m_pos;
    // The element index: segments of 65536 records, an element's number being segment * 65536 + slot.
    // Record 0 stands for the document; its children are the top-level elements.
    std::vector<std::vector<Element>> m_segments;
    int m_freeHead = 0; // first free record, 0 when none
    int m_docFlags = 0;
    bool m_broken = false; // the last parse failed on malformed text
    std::map<std::string, Position> m_saved;
};
