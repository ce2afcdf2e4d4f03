// LMarkup: parse errors and their texts, deep nesting, the three positions, node walking, reading,
// editing (checked by re-parsing the edited text), escaping and raw-byte files.
#include "lfc/xml/LMarkup.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include <unistd.h>

// Failure messages show texts as texts.
static void PrintTo(const AnsiString& s, std::ostream* os) {
    *os << '"' << static_cast<const std::string&>(s) << '"';
}

namespace {

namespace fs = std::filesystem;

// The element tree reachable through the positions: name, attributes, data, children.
std::string Dump(LMarkup& m) {
    // Walks the siblings from the current main position, writing for each element its name,
    // attributes, data in braces and its children's dump in parentheses, then ";". For example,
    // "<r><a x='1'>old</a></r>" gives "r{}(a x=1{old};);".
    std::string out;
    while (m.FindElem()) {
        out += m.GetTagName();
        // The attribute list has no count, so reading stops at the first index that returns an
        // empty name.
        for (int i = 0; !m.GetAttribName(i).empty(); ++i) {
            const AnsiString name = m.GetAttribName(i);
            out += " " + name + "=" + m.GetAttrib(name.c_str());
        }
        out += "{" + m.GetData() + "}";
        // IntoElem before the recursion and OutOfElem after it bring the walk back to this
        // element's level, so the next FindElem moves to its sibling.
        m.IntoElem();
        const std::string children = Dump(m);
        m.OutOfElem();
        if (!children.empty()) {
            out += "(" + children + ")";
        }
        out += ";";
    }
    return out;
}

std::string DumpAll(LMarkup& m) {
    // Saving and restoring the position lets a test dump mid-edit without losing its place.
    // ResetPos makes the dump start from the top level.
    m.SavePos("dump");
    m.ResetPos();
    std::string out = Dump(m);
    m.RestorePos("dump");
    return out;
}

// The edited document must read back, from its text alone, exactly as the edited index shows it.
void ExpectConsistent(LMarkup& m) {
    // The reparsed document starts from GetDoc's text alone, so any drift between the edited text
    // and the edited index shows up as a difference.
    LMarkup reparsed(m.GetDoc().c_str());
    EXPECT_EQ(reparsed.IsWellFormed(), m.IsWellFormed()) << reparsed.GetError() << "\n" << m.GetDoc();
    if (!reparsed.IsWellFormed()) { // only for want of a root element
        EXPECT_TRUE(reparsed.GetError() == "No root element" || reparsed.GetError() == "Empty document")
            << reparsed.GetError() << "\n"
            << m.GetDoc();
    }
    // Both dumps include every element and attribute, so this compares the two whole trees.
    EXPECT_EQ(DumpAll(reparsed), DumpAll(m)) << m.GetDoc();
}

TEST(MarkupTest, ParseErrorsAreReportedWithTheirTexts) {
    struct Case {
        std::string text;
        const char* error;
    };
    // Offsets count bytes from the start of the text and point at the '<' of the tag. When several
    // elements are left open, the innermost is named, as "<a><b><c/>" reporting 'b' at 3 shows. An
    // unclosed quote swallows the rest of the text, so b is never ended.
    const Case cases[] = {
        {"", "Empty document"},
        {"<?xml version=\"1.0\"?>\r\n<!-- only a comment -->", "No root element"},
        {"<a/><b/>", "Root element has sibling"},
        {"</a>", "No start tag for end tag 'a' at offset 0"},
        {"<a></b>", "End tag 'b' at offset 3 does not match start tag 'a' at offset 0"},
        {"<a><b></a></b>", "End tag 'a' at offset 6 does not match start tag 'b' at offset 3"},
        {"<A></a>", "End tag 'a' at offset 3 does not match start tag 'A' at offset 0"},
        {"<a><b></b>", "Element 'a' at offset 0 not ended"},
        {"<a><b><c/>", "Element 'b' at offset 3 not ended"},
        {"<a><b x='1></b></a>", "Element 'b' at offset 3 not ended"},
        {"<a><b", "Element 'b' at offset 3 not ended"},
        {"<a>< b/></a>", "Incorrect tag name character at offset 4"},
        {"<a><1/></a>", "Incorrect tag name character at offset 4"},
        {"<a><b$/></a>", "Incorrect tag name character at offset 5"},
        {"<a></a x>", "Incorrect tag name character at offset 7"},
        {"<a><!x></a>", "Incorrect ! tag at offset 3"},
        {"<a><![CDATA[x</a>", "Incorrect ! tag at offset 3"},
        {"<a><!DOCTYPE a></a>", "Incorrect ! tag at offset 3"},
        {"<a><!- x --></a>", "Incorrect comment tag at offset 3"},
        {"<a><!-- x </a>", "Incorrect comment tag at offset 3"},
        {"<a><?pi x</a>", "Incorrect ? tag at offset 3"},
        {std::string("<a>\0</a>", 8), "Element 'a' at offset 0 not ended"}, // SetDoc takes C text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LMarkup m;
        // c_str stops at the first NUL, so the last case parses only "<a>".
        EXPECT_FALSE(m.SetDoc(c.text.c_str()));
        EXPECT_EQ(m.GetError(), c.error);
        EXPECT_FALSE(m.IsWellFormed());
        // A failed parse still keeps the text, so GetDoc can show what was rejected.
        EXPECT_EQ(m.GetDoc(), c.text.c_str()) << "the text stays";
        EXPECT_FALSE(m.FindElem()) << "nothing of a failed document is reachable";
        EXPECT_FALSE(m.IntoElem());
    }

    // Each sample contains something a naive scan would misread: '>' or '<' inside quoted values,
    // a space before the closing '>' of an end tag, markup-like text in CDATA, a comment or a
    // processing instruction, and a DOCTYPE with an internal subset.
    const char* good[] = {"<a/>",
                          "<?xml version=\"1.0\" encoding=\"GB2312\" ?>\r\n<a x='>' y=\"<\"></a >\r\n",
                          "\xEF\xBB\xBF<a><![CDATA[<not/>]]><!-- <no> --><?pi <x>?></a>",
                          "<!DOCTYPE a [<!ELEMENT a (#PCDATA)>]><a>&lt;&amp;</a>"};
    for (const char* text : good) {
        SCOPED_TRACE(text);
        LMarkup m;
        EXPECT_TRUE(m.SetDoc(text)) << m.GetError();
        EXPECT_TRUE(m.IsWellFormed());
        EXPECT_EQ(m.GetError(), "");
    }

    // With the case flag, end tags match their start tags ignoring case.
    LMarkup folded(kMarkupIgnoreCase);
    EXPECT_TRUE(folded.SetDoc("<A><b></B></a>"));
}

TEST(MarkupTest, DeepNestingNeedsNoStack) {
    // 10485760 / 3 gives 3495253 start tags. The last one begins at 3 * 3495252 = 10485756, the
    // offset the error names.
    const std::size_t depth = 10u * 1024 * 1024 / 3; // 10 MB of start tags
    std::string open;
    open.reserve(depth * 3);
    for (std::size_t i = 0; i < depth; ++i) {
        open += "<a>";
    }
    LMarkup m;
    EXPECT_FALSE(m.SetDoc(open.c_str()));
    EXPECT_EQ(std::string(m.GetError()),
              "Element 'a' at offset " + std::to_string(3 * (depth - 1)) + " not ended");

    // Closed, it parses; its deepest element is reachable and removing the root frees everything.
    std::string closed = open.substr(0, 3 * 500000);
    for (int i = 0; i < 500000; ++i) {
        closed += "</a>";
    }
    ASSERT_TRUE(m.SetDoc(closed.c_str())) << m.GetError();
    // Each pass enters the element just found. The loop stops when the innermost element, which is
    // empty, has no child "a", so levels counts every level.
    int levels = 0;
    while (m.FindElem("a")) {
        m.IntoElem();
        ++levels;
    }
    EXPECT_EQ(levels, 500000);
    // The main position is now inside the innermost element with nothing found, so leaving makes
    // that innermost element the main position again.
    ASSERT_TRUE(m.OutOfElem());
    EXPECT_TRUE(m.SetData("deepest"));
    m.ResetPos();
    ASSERT_TRUE(m.FindElem());
    // Removing the root takes all 500000 levels at once and leaves an empty text.
    EXPECT_TRUE(m.RemoveElem());
    EXPECT_EQ(m.GetDoc(), "");
    // An empty document accepts a new root, written with a CRLF line end.
    EXPECT_TRUE(m.AddElem("again"));
    EXPECT_EQ(m.GetDoc(), "<again/>\r\n");
}

TEST(MarkupTest, PositionsMoveAsDescribed) {
    LMarkup m("<root><A id='1'/><B><C/></B><A id='2'/><AB/></root>");
    ASSERT_TRUE(m.IsWellFormed());

    // FindChildElem without a main position finds the root first.
    EXPECT_TRUE(m.FindChildElem("A"));
    EXPECT_EQ(m.GetTagName(), "root");
    EXPECT_EQ(m.GetChildAttrib("id"), "1");
    // The second call continues after the first A child and skips B.
    EXPECT_TRUE(m.FindChildElem("A"));
    EXPECT_EQ(m.GetChildAttrib("id"), "2");
    EXPECT_FALSE(m.FindChildElem("A")) << "AB is not an A";
    EXPECT_EQ(m.GetChildAttrib("id"), "2") << "a failed search moves nothing";

    struct Case {
        const char* request;
        const char* found; // tag name, or null when nothing matches
    };
    // As the matches show, the requested name ends at the first character that cannot be part of a
    // tag name. So "B/C", "B[1]", "B=x" and "B " all match B, while "B-" and "BC" name elements
    // that do not exist. An empty or null name matches the first element.
    const Case cases[] = {{"B/C", "B"},    {"B[1]", "B"}, {"B=x", "B"},   {"B ", "B"},
                          {"AB", "AB"},    {"A", "A"},    {"b", nullptr}, {"BC", nullptr},
                          {"B-", nullptr}, {"", "A"},     {nullptr, "A"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request ? c.request : "(null)");
        m.ResetPos();
        ASSERT_TRUE(m.FindElem("root"));
        ASSERT_TRUE(m.IntoElem());
        EXPECT_EQ(m.FindElem(c.request), c.found != nullptr);
        if (c.found != nullptr) {
            EXPECT_EQ(m.GetTagName(), c.found);
        }
    }
    // The case flag can be switched on after parsing, and it then governs path searches too.
    m.SetDocFlags(kMarkupIgnoreCase);
    m.ResetPos();
    EXPECT_TRUE(m.FindElem("ROOT/b"));

    // Into and out of elements.
    m.ResetPos();
    // With no main position there is nothing to enter, and at the top level there is nothing to
    // leave.
    EXPECT_FALSE(m.IntoElem());
    EXPECT_FALSE(m.OutOfElem());
    ASSERT_TRUE(m.FindElem());
    ASSERT_TRUE(m.FindChildElem("B"));
    // Entering the found child makes it the main position and clears the child position.
    ASSERT_TRUE(m.IntoElem());
    EXPECT_EQ(m.GetTagName(), "B") << "the child became the main position";
    EXPECT_TRUE(m.FindChildElem());
    EXPECT_EQ(m.GetChildTagName(), "C");
    // FindElem goes on from B to its next sibling, the second A.
    EXPECT_TRUE(m.FindElem());
    EXPECT_EQ(m.GetTagName(), "A");
    // Leaving makes the parent the main position and the element just left its child position.
    EXPECT_TRUE(m.OutOfElem());
    EXPECT_EQ(m.GetTagName(), "root");
    EXPECT_EQ(m.GetChildTagName(), "A");
    m.ResetMainPos();
    EXPECT_EQ(m.GetTagName(), "");
    EXPECT_EQ(m.GetChildTagName(), "");

    // Saved positions come back, unless their element was removed.
    m.ResetPos();
    m.FindElem();
    m.IntoElem();
    m.FindElem("B");
    // Saved positions are kept by name, which is why RestorePos of an unknown name fails.
    m.SavePos("b");
    m.ResetPos();
    EXPECT_FALSE(m.RestorePos("unknown"));
    EXPECT_TRUE(m.RestorePos("b"));
    EXPECT_EQ(m.GetTagName(), "B");
    // Removal moves the main position to the previous sibling. The position saved as "b" pointed
    // at the removed element and can no longer be restored.
    EXPECT_TRUE(m.RemoveElem());
    EXPECT_EQ(m.GetTagName(), "A") << "the sibling before the removed one";
    EXPECT_FALSE(m.RestorePos("b"));
}

TEST(MarkupTest, ReadsDataAttributesAndMarkup) {
    // The attributes cover double, single and no quotes, plus a name with no value. The text mixes
    // named, decimal and hexadecimal references with ones that do not decode.
    LMarkup m("<r a=\"x &amp; y\" b='it&apos;s' c=unquoted d>"
              "<t>1 &lt; 2 &#65;&#x42; &unknown; &#300;</t>"
              "<c><![CDATA[<raw> & ]]>tail</c>"
              "<e/><p>x<q/></p></r>");
    ASSERT_TRUE(m.FindElem());
    EXPECT_EQ(m.GetAttrib("a"), "x & y");
    EXPECT_EQ(m.GetAttrib("b"), "it's");
    EXPECT_EQ(m.GetAttrib("c"), "unquoted");
    // An attribute without a value and an attribute that is missing both read as "".
    EXPECT_EQ(m.GetAttrib("d"), "");
    EXPECT_EQ(m.GetAttrib("z"), "");
    EXPECT_EQ(m.GetAttribName(0), "a");
    EXPECT_EQ(m.GetAttribName(3), "d");
    EXPECT_EQ(m.GetAttribName(4), "");
    EXPECT_EQ(m.GetAttribName(-1), "");
    ASSERT_TRUE(m.FindChildElem("t"));
    // &#65; and &#x42; decode to A and B. The unknown entity and &#300; are left as written, as
    // &#128; is in EscapingRoundTrips.
    EXPECT_EQ(m.GetChildData(), "1 < 2 AB &unknown; &#300;");
    EXPECT_EQ(m.GetChildSubDoc(), "<t>1 &lt; 2 &#65;&#x42; &unknown; &#300;</t>");
    ASSERT_TRUE(m.FindChildElem("c"));
    // CDATA content is taken as it stands and joined with the text that follows it.
    EXPECT_EQ(m.GetChildData(), "<raw> & tail");
    ASSERT_TRUE(m.FindChildElem("e"));
    EXPECT_EQ(m.GetChildData(), "");
    ASSERT_TRUE(m.FindChildElem("p"));
    EXPECT_EQ(m.GetChildData(), "") << "an element with child elements has no data";
    m.IntoElem();
    // GetElemContent returns the raw markup between the tags, while GetSubDoc includes the
    // element's own tags.
    EXPECT_EQ(m.GetElemContent(), "x<q/>");
    EXPECT_EQ(m.GetSubDoc(), "<p>x<q/></p>");
}

TEST(MarkupTest, FindNodeWalksEveryKindOfNode) {
    // The top level holds a declaration, a DOCTYPE and the root, separated by newlines. Inside the
    // root is one node of every kind, with whitespace only between e and f.
    LMarkup m("<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<r>text &amp; more<!--note--><![CDATA[<x>]]><?pi data?>"
              "<e a='1'/>\n  <f/></r>");
    ASSERT_TRUE(m.IsWellFormed()) << m.GetError();
    struct Step {
        int type;
        const char* name;
        const char* data;
    };
    const Step top[] = {{kMarkupProcessingInstruction, "xml", "xml version=\"1.0\""},
                        {kMarkupDocType, "#doctype", "r"},
                        {kMarkupElement, "r", ""}};
    for (const Step& s : top) {
        SCOPED_TRACE(s.name);
        // Called with no argument, FindNode passes over the newlines between top-level nodes. A
        // processing instruction's data includes its target name.
        EXPECT_EQ(m.FindNode(), s.type);
        EXPECT_EQ(m.GetTagName(), s.name);
        EXPECT_EQ(m.GetData(), s.data);
    }
    // FindNode returns 0 once the level has no more nodes.
    EXPECT_EQ(m.FindNode(), 0);
    ASSERT_TRUE(m.IntoElem());
    const Step inside[] = {{kMarkupText, "#text", "text & more"},
                           {kMarkupComment, "#comment", "note"},
                           {kMarkupCData, "#cdata-section", "<x>"},
                           {kMarkupProcessingInstruction, "pi", "pi data"},
                           {kMarkupElement, "e", ""},
                           {kMarkupWhitespace, "#text", "\n  "},
                           {kMarkupElement, "f", ""}};
    for (const Step& s : inside) {
        SCOPED_TRACE(s.name);
        // The whitespace node between e and f is found only because its bit is in the mask. The
        // other steps pass 0, which also finds the element e.
        EXPECT_EQ(m.FindNode(s.type == kMarkupWhitespace ? kMarkupWhitespace | kMarkupElement : 0), s.type);
        EXPECT_EQ(m.GetTagName(), s.name);
        EXPECT_EQ(m.GetData(), s.data);
    }
    // Typed searches skip other nodes; FindElem continues from a non-element node.
    m.ResetMainPos();
    // A typed search passes over the text and comment before the CDATA section. A non-element node
    // has no attributes and cannot be entered.
    EXPECT_EQ(m.FindNode(kMarkupCData), kMarkupCData);
    EXPECT_EQ(m.GetAttrib("a"), "");
    EXPECT_FALSE(m.IntoElem());
    EXPECT_TRUE(m.FindElem());
    EXPECT_EQ(m.GetTagName(), "e");
    EXPECT_EQ(m.GetAttrib("a"), "1");
}

TEST(MarkupTest, BuildsAConfigurationDocument) {
    LMarkup m;
    // The declaration text is kept even though the parse fails, so the root added next goes after
    // it.
    EXPECT_FALSE(m.SetDoc("<?xml version=\"1.0\" encoding=\"GB2312\" ?>"));
    EXPECT_EQ(m.GetError(), "No root element");
    ASSERT_TRUE(m.AddElem("Root"));
    EXPECT_TRUE(m.IsWellFormed());
    // A document takes only one top-level element, whether it is added after the root or inserted
    // before it.
    EXPECT_FALSE(m.AddElem("Second")) << "one root element";
    EXPECT_FALSE(m.InsertElem("Second"));
    ASSERT_TRUE(m.IntoElem());
    ASSERT_TRUE(m.AddElem("A"));
    ASSERT_TRUE(m.IntoElem());
    ASSERT_TRUE(m.AddElem("B", "1"));
    // Every added element goes on its own line with CRLF, and its parent's start and end tags are
    // split around it.
    EXPECT_EQ(m.GetDoc(), "<?xml version=\"1.0\" encoding=\"GB2312\" ?>\r\n"
                          "<Root>\r\n<A>\r\n<B>1</B>\r\n</A>\r\n</Root>\r\n");
    ExpectConsistent(m);

    // Data given to AddElem is escaped when written. An integer can be passed as data, as
    // InsertElem shows with 7.
    ASSERT_TRUE(m.AddElem("C", "x<y&z", 0));
    // InsertElem places First before the current main position C, and First becomes the main
    // position. This is why C comes last in the dump.
    ASSERT_TRUE(m.InsertElem("First", 7));
    // With the CDATA flag the data is written inside a CDATA section, not escaped.
    ASSERT_TRUE(m.AddElem("D", "<cdata>", kMarkupWithCData));
    ASSERT_TRUE(m.AddElem("E", nullptr, kMarkupSpacedEmpty));
    // An element written with no end tag cannot hold data, so only empty data is accepted.
    EXPECT_FALSE(m.AddElem("F", "v", kMarkupNoEndTag));
    ASSERT_TRUE(m.AddElem("F", "", kMarkupNoEndTag));
    // The child calls work below the main position F. H is inserted before the child G and becomes
    // the child position that AddChildAttrib writes to.
    ASSERT_TRUE(m.AddChildElem("G", "g"));
    ASSERT_TRUE(m.InsertChildElem("H"));
    ASSERT_TRUE(m.AddChildAttrib("k", "a\"b'c<"));
    // Adding an attribute that already exists replaces its value, so n ends up 6.
    ASSERT_TRUE(m.AddAttrib("n", 5));
    ASSERT_TRUE(m.AddAttrib("n", "6"));
    ExpectConsistent(m);
    m.ResetPos();
    EXPECT_EQ(DumpAll(m),
              "Root{}(A{}(B{1};First{7};D{<cdata>};E{};F n=6{}(H k=a\"b'c<{};G{g};);C{x<y&z};););");
    EXPECT_NE(m.GetDoc().find("<D><![CDATA[<cdata>]]></D>"), std::string::npos);
    EXPECT_NE(m.GetDoc().find("<E />"), std::string::npos);
    EXPECT_NE(m.GetDoc().find("k=\"a&quot;b&apos;c&lt;\""), std::string::npos);

    // Names and texts that cannot be written well-formed are refused.
    m.ResetPos();
    m.FindElem();
    m.IntoElem();
    m.FindElem("A");
    // Each of these names is empty, starts with a digit, or contains a character that would end or
    // split a tag.
    for (const char* bad : {"", "1x", "a b", "a>", "a/"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(m.AddChildElem(bad));
        EXPECT_FALSE(m.AddAttrib(bad, "v"));
    }
    EXPECT_FALSE(m.AddChildElem(nullptr));
    // Content must be well-formed on its own. "</A><A>" would close A early and open a new one.
    EXPECT_FALSE(m.SetElemContent("<x></y>"));
    EXPECT_FALSE(m.SetElemContent("</A><A>"));
    EXPECT_FALSE(m.AddSubDoc("<x/><y/>"));
    // Each refused node would end its own markup early or break the tree. A DOCTYPE does not
    // belong inside an element, whitespace must contain only spaces, and 0 names no node type.
    EXPECT_FALSE(m.AddNode(kMarkupComment, "a--b"));
    EXPECT_FALSE(m.AddNode(kMarkupCData, "]]>"));
    EXPECT_FALSE(m.AddNode(kMarkupProcessingInstruction, "?>"));
    EXPECT_FALSE(m.AddNode(kMarkupDocType, "r"));
    EXPECT_FALSE(m.AddNode(kMarkupWhitespace, "x"));
    EXPECT_FALSE(m.AddNode(0, "x"));
    // Refused edits must leave the text and the index unchanged.
    ExpectConsistent(m);
    LMarkup empty;
    EXPECT_FALSE(empty.AddChildElem("x")) << "no main element";
    EXPECT_FALSE(empty.SetData("x"));
    EXPECT_FALSE(empty.RemoveElem());
    EXPECT_FALSE(empty.RemoveNode());
}

TEST(MarkupTest, EditsKeepTextAndIndexInStep) {
    LMarkup m("<r>\r\n<a x='1'>old</a>\r\n<b><c/><d>keep</d></b>\r\n<e/>\r\n</r>");
    ASSERT_TRUE(m.FindElem());
    ASSERT_TRUE(m.IntoElem());
    ASSERT_TRUE(m.FindElem("a"));
    EXPECT_TRUE(m.SetData("new & longer value"));
    EXPECT_TRUE(m.AddAttrib("y", "2"));
    EXPECT_TRUE(m.AddAttrib("x", "replaced"));
    ExpectConsistent(m);
    ASSERT_TRUE(m.FindElem("b"));
    // The children c and d are replaced by the text along with their content.
    EXPECT_TRUE(m.SetData("flat")) << "content with child elements is replaced too";
    EXPECT_EQ(m.GetData(), "flat");
    EXPECT_TRUE(m.SetElemContent("<n1/>text<n2><n3/></n2>"));
    EXPECT_TRUE(m.FindChildElem("n2"));
    EXPECT_EQ(m.GetChildTagName(), "n2");
    ExpectConsistent(m);
    ASSERT_TRUE(m.FindElem("e"));
    EXPECT_TRUE(m.SetData(42));
    // The declaration in the added text is dropped, so only the s element is inserted after e.
    EXPECT_TRUE(m.AddSubDoc("<?xml version='1.0'?><s k='v'><t>1</t></s>"));
    EXPECT_EQ(m.GetSubDoc(), "<s k='v'><t>1</t></s>");
    // With no child position, u is inserted first. AddChildSubDoc then adds w after u, which gives
    // u, w, t in the dump.
    EXPECT_TRUE(m.InsertChildSubDoc("<u/>"));
    EXPECT_TRUE(m.AddChildSubDoc("<w/>"));
    ExpectConsistent(m);

    // Removing the main element takes its line with it and moves to the sibling before.
    m.ResetMainPos();
    ASSERT_TRUE(m.FindElem("e"));
    // e comes before s, so removing it makes b, the sibling before it, the main position.
    EXPECT_TRUE(m.RemoveElem());
    EXPECT_EQ(m.GetTagName(), "b");
    EXPECT_TRUE(m.FindChildElem("n2"));
    // As with RemoveElem, the child position moves to the previous child, n1.
    EXPECT_TRUE(m.RemoveChildElem());
    EXPECT_EQ(m.GetChildTagName(), "n1");
    ExpectConsistent(m);
    m.ResetPos();
    EXPECT_EQ(DumpAll(m), "r{}(a x=replaced y=2{new & longer value};b{}(n1{};);s k=v{}(u{};w{};t{1};););");
    EXPECT_EQ(m.GetDoc().find("<e>"), std::string::npos);

    // Node editing around a text node.
    m.ResetPos();
    m.FindElem();
    m.IntoElem();
    m.FindElem("b");
    m.IntoElem();
    // b now holds "<n1/>text", so the search lands on that text node.
    EXPECT_EQ(m.FindNode(kMarkupText), kMarkupText);
    // SetData on a text node escapes the new text.
    EXPECT_TRUE(m.SetData("changed <text>"));
    EXPECT_TRUE(m.AddNode(kMarkupComment, " after "));
    // InsertNode goes before the comment that AddNode just placed, and the new element becomes the
    // main position.
    EXPECT_TRUE(m.InsertNode(kMarkupElement, "before"));
    EXPECT_EQ(m.GetTagName(), "before");
    EXPECT_TRUE(m.AddNode(kMarkupCData, "x"));
    // The removed CDATA section leaves the position on "before", so the next FindNode reaches the
    // comment.
    EXPECT_TRUE(m.RemoveNode());
    EXPECT_EQ(m.FindNode(), kMarkupComment);
    EXPECT_EQ(m.GetData(), " after ");
    m.OutOfElem();
    EXPECT_EQ(m.GetElemContent(), "<n1/>changed &lt;text&gt;<before/><!-- after -->");
    ExpectConsistent(m);
}

TEST(MarkupTest, RandomEditsStayWellFormed) {
    // Mostly additions and moves, so the tree grows deep and wide and edits land between many elements.
    std::mt19937 rng(11);
    LMarkup m("<root/>");
    const char* names[] = {"a", "b", "c"};
    std::size_t largest = 0;
    for (int step = 0; step < 4000; ++step) {
        const char* name = names[rng() % 3];
        // The thresholds give each operation its share of 100, such as 14 for AddElem and 2 for
        // RemoveElem.
        const unsigned op = rng() % 100;
        if (op < 4) {
            m.ResetPos();
            if (!m.FindElem()) {
                m.AddElem("root");
            }
        } else if (op < 14) {
            m.FindElem(name);
        } else if (op < 22) {
            m.FindChildElem(name);
        } else if (op < 32) {
            m.IntoElem();
        } else if (op < 38) {
            m.OutOfElem();
        } else if (op < 52) {
            m.AddElem(name, rng() % 2 ? "v&<" : nullptr);
        } else if (op < 62) {
            m.InsertChildElem(name, static_cast<int>(rng() % 100));
        } else if (op < 64) {
            if (m.GetTagName() != "root") { // keep the tree growing
                m.SetData(rng() % 2 ? "data" : "");
            }
        } else if (op < 70) {
            m.AddAttrib(name, std::to_string(rng() % 1000).c_str());
        } else if (op < 72) {
            if (m.GetTagName() != "root") {
                m.RemoveElem();
            }
        } else if (op < 74) {
            m.RemoveChildElem();
        } else if (op < 82) {
            // Masks 0 to 127 cover every combination of the seven type bits that AddNode and
            // InsertNode use below.
            m.FindNode(static_cast<int>(rng() % 128));
        } else if (op < 90) {
            m.InsertNode(1 << (rng() % 7), rng() % 2 ? name : " ");
        } else if (op < 98) {
            m.AddNode(1 << (rng() % 7), rng() % 2 ? name : " ");
        } else if (m.GetTagName() != "root") {
            m.RemoveNode();
        }
        largest = std::max(largest, m.GetDoc().size());
        // Reparsing every 50 steps keeps the run short while still catching divergence close to
        // the edit that caused it.
        if (step % 50 == 0) {
            SCOPED_TRACE(step);
            ExpectConsistent(m);
        }
    }
    ExpectConsistent(m);
    EXPECT_GT(largest, 2000u) << "the edits built a sizeable document";
}

TEST(MarkupTest, MalformedAndRandomTextNeverCrashes) {
    std::mt19937 rng(5);
    // The alphabet holds the characters that start, end or quote markup, so random strings
    // exercise the parser's error paths.
    const char alphabet[] = "<>/!?-[]'\"= a&;\r\nCDATA";
    const std::string valid = "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY x 'y'>]><r a='1'><b>t&amp;</b>"
                              "<![CDATA[c]]><!--m--><?p q?><e/></r>";
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Even rounds build up to 39 random characters. Odd rounds apply three erases, inserts or
        // truncations to a valid document. sizeof - 1 leaves out the terminating NUL.
        if (round % 2 == 0) {
            const std::size_t n = rng() % 40;
            for (std::size_t i = 0; i < n; ++i) {
                text += alphabet[rng() % (sizeof(alphabet) - 1)];
            }
        } else {
            text = valid;
            for (int k = 0; k < 3; ++k) {
                const std::size_t at = rng() % text.size();
                switch (rng() % 3) {
                case 0:
                    text.erase(at, 1 + rng() % 4);
                    break;
                case 1:
                    text.insert(at, 1, alphabet[rng() % (sizeof(alphabet) - 1)]);
                    break;
                default:
                    text.resize(at);
                    break;
                }
                // A truncation at offset 0 can empty the text, and the next rng() % text.size()
                // would then divide by zero.
                if (text.empty()) {
                    text = "<";
                }
            }
        }
        SCOPED_TRACE(text);
        LMarkup m;
        const bool ok = m.SetDoc(text.c_str());
        // Success and an empty error text must always agree.
        EXPECT_EQ(ok, m.GetError().empty());
        // 0x7F includes all seven type bits, so every top-level node of whatever parsed is
        // visited.
        while (m.FindNode(0x7F) != 0) {
            m.GetData();
            m.GetTagName();
        }
        if (ok) {
            ExpectConsistent(m);
        }
    }
}

TEST(MarkupTest, EscapingRoundTrips) {
    // By default, quotes are left as they are. kMarkupEscapeQuotes escapes them too.
    EXPECT_EQ(LMarkup::EscapeText("a<b&c>d'e\"f"), "a&lt;b&amp;c&gt;d'e\"f");
    EXPECT_EQ(LMarkup::EscapeText("'\"", kMarkupEscapeQuotes), "&apos;&quot;");
    EXPECT_EQ(LMarkup::EscapeText(nullptr), "");
    // &amp;lt; decodes only once, to "&lt;". &#128;, an unknown entity and a lone '&' are kept as
    // written.
    EXPECT_EQ(LMarkup::UnescapeText("&lt;&amp;&gt;&apos;&quot;&amp;lt;&#10;&#x7F;&#128;&x;&"),
              "<&>'\"&lt;\n\x7F&#128;&x;&");
    // The length bounds the input: 4 bytes cover only "&lt;", and "&am" is too short to be an
    // entity.
    EXPECT_EQ(LMarkup::UnescapeText("&lt;&gt;", 4), "<");
    EXPECT_EQ(LMarkup::UnescapeText("&am", 3), "&am");
    EXPECT_EQ(LMarkup::UnescapeText(nullptr), "");
    const char* samples[] = {"", "plain", "<<&&>>", "&amp;", "'\"<x a=\"1\">'"};
    for (const char* s : samples) {
        SCOPED_TRACE(s);
        // With quotes escaped, unescaping gives back every sample exactly.
        EXPECT_EQ(LMarkup::UnescapeText(LMarkup::EscapeText(s, kMarkupEscapeQuotes).c_str()), s);
    }
}

// Each test gets its own temporary directory.
class MarkupFileTest : public ::testing::Test {
protected:
    lfc::test::TempDir m_dir{"lfc-markup"};
};

TEST_F(MarkupFileTest, LoadsAndSavesRawBytes) {
    // GB2312 bytes in names and text, and CR LF line ends: nothing is converted either way.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"GB2312\" ?>\r\n<r>\r\n<\xD6\xD0>\xCE\xC4</\xD6\xD0>\r\n</r>\r\n";
    m_dir.Put("in.xml", text);
    LMarkup m;
    ASSERT_TRUE(m.Load(m_dir.PathOf("in.xml").c_str())) << m.GetError();
    // After a successful load, GetError reports the number of bytes read.
    EXPECT_EQ(std::string(m.GetError()), std::to_string(text.size()) + " bytes");
    EXPECT_EQ(m.GetDoc(), text);
    ASSERT_TRUE(m.FindChildElem("\xD6\xD0"));
    EXPECT_EQ(m.GetChildData(), "\xCE\xC4");
    ASSERT_TRUE(m.IntoElem());
    ASSERT_TRUE(m.AddElem("n", "v"));
    // Save writes GetDoc's text byte for byte, including the CRLF line ends added by AddElem.
    ASSERT_TRUE(m.Save(m_dir.PathOf("out.xml").c_str()));
    EXPECT_EQ(std::string(m.GetError()), std::to_string(m.GetDoc().size()) + " bytes");
    EXPECT_EQ(m_dir.Get("out.xml"), m.GetDoc());

    // Failures give the system's text and leave the document alone.
    const std::string before = m.GetDoc();
    // A failed load sets the error from the system's text and keeps the previous document.
    EXPECT_FALSE(m.Load(m_dir.PathOf("missing.xml").c_str()));
    EXPECT_EQ(m.GetError(), std::strerror(ENOENT));
    EXPECT_EQ(m.GetDoc(), before);
    // Opening a directory as a file fails with EISDIR.
    EXPECT_FALSE(m.Load(m_dir.Path().c_str()));
    EXPECT_EQ(m.GetError(), std::strerror(EISDIR));
    EXPECT_FALSE(m.Save(m_dir.PathOf("no/such/dir.xml").c_str()));
    EXPECT_EQ(m.GetError(), std::strerror(ENOENT));

    // A file that does not parse: the text is kept and the error is the parse error.
    m_dir.Put("bad.xml", "<a><b></a>");
    // Unlike a failure to read, a failure to parse replaces the document with the file's text.
    EXPECT_FALSE(m.Load(m_dir.PathOf("bad.xml").c_str()));
    EXPECT_EQ(m.GetError(), "End tag 'a' at offset 6 does not match start tag 'b' at offset 3");
    EXPECT_EQ(m.GetDoc(), "<a><b></a>");

    std::string read;
    std::string result = "file: ";
    // On success, the byte count is appended to the text already in result.
    EXPECT_TRUE(LMarkup::ReadTextFile(m_dir.PathOf("bad.xml").c_str(), read, &result));
    EXPECT_EQ(read, "<a><b></a>");
    EXPECT_EQ(result, "file: 10 bytes");
    // The written length comes from the string, so the embedded NUL is written as well.
    EXPECT_TRUE(LMarkup::WriteTextFile(m_dir.PathOf("w.txt").c_str(), std::string("a\0b", 3), &result));
    EXPECT_EQ(fs::file_size(m_dir.PathOf("w.txt")), 3u);
    // On failure, result is set to the system's error text.
    EXPECT_FALSE(LMarkup::ReadTextFile(m_dir.PathOf("none").c_str(), read, &result));
    EXPECT_EQ(result, std::strerror(ENOENT));
}

} // namespace
