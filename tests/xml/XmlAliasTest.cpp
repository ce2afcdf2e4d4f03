// The document model names: they are TinyXML's classes, and a document parses, is walked, edited and
// printed through them with TinyXML's behaviour and error texts (standard-string build included).
#include "lfc/xml/LXml.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>

namespace {

// The L names are the very same types, not wrappers, so TinyXML objects and code can be used
// through them.
static_assert(std::is_same_v<LXmlNode, TiXmlNode>);
static_assert(std::is_same_v<LXmlDocument, TiXmlDocument>);
static_assert(std::is_same_v<LXmlElement, TiXmlElement>);
static_assert(std::is_same_v<LXmlAttribute, TiXmlAttribute>);
static_assert(std::is_same_v<LXmlAttributeSet, TiXmlAttributeSet>);
static_assert(std::is_same_v<LXmlText, TiXmlText>);
static_assert(std::is_same_v<LXmlComment, TiXmlComment>);
static_assert(std::is_same_v<LXmlDeclaration, TiXmlDeclaration>);
static_assert(std::is_same_v<LXmlUnknown, TiXmlUnknown>);
static_assert(std::is_same_v<LXmlHandle, TiXmlHandle>);
static_assert(std::is_same_v<LXmlPrinter, TiXmlPrinter>);
static_assert(std::is_same_v<LXmlVisitor, TiXmlVisitor>);
static_assert(std::is_same_v<LXmlParsingData, TiXmlParsingData>);

// Counts what Accept visits. Each override returns true so the walk goes on.
class Counter : public LXmlVisitor {
public:
    // The attributes are counted by following Next from the first one until it returns null.
    bool VisitEnter(const LXmlElement&, const LXmlAttribute* first) override {
        ++elements;
        for (const LXmlAttribute* a = first; a != nullptr; a = a->Next()) {
            ++attributes;
        }
        return true;
    }
    bool Visit(const LXmlText&) override { return ++texts, true; }
    bool Visit(const LXmlComment&) override { return ++comments, true; }
    bool Visit(const LXmlUnknown&) override { return ++unknowns, true; }
    bool Visit(const LXmlDeclaration&) override { return ++declarations, true; }
    int elements = 0, attributes = 0, texts = 0, comments = 0, unknowns = 0, declarations = 0;
};

// The DOCTYPE line is one that TinyXML keeps as an unknown node. The second Series has no text.
const char kDocument[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                         "<!DOCTYPE Study>\n"
                         "<Study uid=\"1.2.3\" frames=\"12\">\n"
                         "    <!-- one series -->\n"
                         "    <Series number=\"1\">CT &amp; MR</Series>\n"
                         "    <Series number=\"2\" />\n"
                         "</Study>\n";

TEST(XmlAliasTest, ParseWalkEditPrint) {
    LXmlDocument doc;
    doc.Parse(kDocument);
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();

    LXmlHandle handle(&doc);
    // The handle returns null rather than failing when a step is missing, so only the final
    // pointer needs checking.
    LXmlElement* study = handle.FirstChildElement("Study").ToElement();
    ASSERT_NE(study, nullptr);
    EXPECT_STREQ(study->Attribute("uid"), "1.2.3");
    int frames = 0;
    EXPECT_EQ(study->QueryIntAttribute("frames", &frames), TIXML_SUCCESS);
    EXPECT_EQ(frames, 12);
    // This overload takes a std::string name and returns a pointer to a std::string.
    EXPECT_EQ(*study->Attribute(std::string("uid")), "1.2.3"); // the standard-string interface
    EXPECT_STREQ(handle.FirstChild("Study").FirstChild("Series").ToElement()->GetText(), "CT & MR");
    // Child counts from 0, so index 1 is the second Series. It has no text, so GetText returns
    // null, and index 2 does not exist.
    EXPECT_EQ(handle.FirstChild("Study").Child("Series", 1).ToElement()->GetText(), nullptr);
    EXPECT_EQ(handle.FirstChild("Study").Child("Series", 2).ToElement(), nullptr);

    Counter counter;
    doc.Accept(&counter);
    // There are 3 elements (Study and two Series) and 4 attributes (uid, frames and two numbers).
    // The single unknown node is the DOCTYPE.
    EXPECT_EQ(counter.elements, 3);
    EXPECT_EQ(counter.attributes, 4);
    EXPECT_EQ(counter.texts, 1);
    EXPECT_EQ(counter.comments, 1);
    EXPECT_EQ(counter.unknowns, 1);
    EXPECT_EQ(counter.declarations, 1);

    // Edit, print compactly, and parse the printed text again.
    study->RemoveChild(study->FirstChild()); // the comment
    // TinyXML's LinkEndChild takes ownership of the node passed in, so the new objects are freed
    // with the document.
    auto* added = new LXmlElement("Note");
    added->LinkEndChild(new LXmlText("a < b"));
    added->SetAttribute("kind", "q\"uote");
    study->LinkEndChild(added);
    LXmlPrinter printer;
    // An empty indent and an empty line break print the whole document on one line.
    printer.SetIndent("");
    printer.SetLineBreak("");
    doc.Accept(&printer);
    const std::string printed = printer.Str();
    // The text's '<' and the value's double quote are escaped. The value that holds a double quote
    // is printed in single quotes.
    EXPECT_EQ(printed,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><!DOCTYPE Study><Study uid=\"1.2.3\" frames=\"12\">"
              "<Series number=\"1\">CT &amp; MR</Series><Series number=\"2\" />"
              "<Note kind='q&quot;uote'>a &lt; b</Note></Study>");

    LXmlDocument again;
    std::istringstream in(printed);
    in >> again;
    ASSERT_FALSE(again.Error()) << again.ErrorDesc();
    std::string streamed;
    // Writing the parsed copy to a string must give the compact text back unchanged.
    streamed << again;
    EXPECT_EQ(streamed, printed);
}

TEST(XmlAliasTest, ErrorTexts) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "Error document empty."},
        {"<a><b></a>", "Error reading end tag."},
        {"<a>", "Error reading Element value."},
        {"<a x=\"1/>", "Error parsing Element."},
    };
    // Each text fails at a different parse stage, and each stage has its own TinyXML message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LXmlDocument doc;
        doc.Parse(c.text);
        EXPECT_TRUE(doc.Error());
        EXPECT_STREQ(doc.ErrorDesc(), c.error);
    }
}

} // namespace
