// Fuzzes the markup navigator with arbitrary documents: parse, walk every element, attribute and node
// that the navigator finds, then edit the document and parse what it became.
#include "lfc/xml/LMarkup.h"

#include <cstdint>
#include <string>

namespace {

// Visits the elements below the current position, at most `budget` of them in all.
void Walk(LMarkup& doc, int depth, int& budget) {
    while (budget-- > 0 && doc.FindElem()) {
        (void)doc.GetTagName();
        (void)doc.GetData();
        (void)doc.GetElemContent();
        for (int n = 0; n < 8; ++n) {
            const AnsiString name = doc.GetAttribName(n);
            if (name.empty()) {
                break;
            }
            (void)doc.GetAttrib(name.c_str());
        }
        if (doc.FindChildElem()) {
            (void)doc.GetChildTagName();
            (void)doc.GetChildData();
            (void)doc.GetChildSubDoc();
            doc.ResetChildPos();
        }
        if (depth < 32 && doc.IntoElem()) {
            Walk(doc, depth + 1, budget);
            doc.OutOfElem();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size); // ends at a NUL for the parser
    LMarkup doc(text.c_str());
    (void)doc.IsWellFormed();
    (void)doc.GetError();
    int budget = 2000;
    Walk(doc, 0, budget);

    doc.ResetPos();
    for (int n = 0; n < 200 && doc.FindNode() != 0; ++n) {
        (void)doc.GetData();
    }

    doc.ResetPos();
    if (doc.FindElem()) {
        doc.AddChildElem("fuzz", "a<b&c");
        doc.AddChildAttrib("k", "\"v'");
        doc.IntoElem();
        doc.InsertElem("first", 7);
        doc.SetData("x]]>y", 1);
        doc.OutOfElem();
        (void)doc.GetSubDoc();
        if (doc.FindChildElem()) {
            doc.RemoveChildElem();
        }
    }
    LMarkup again(doc.GetDoc().c_str());
    budget = 2000;
    Walk(again, 0, budget);
    (void)LMarkup::UnescapeText(text.c_str());
    (void)LMarkup::EscapeText(text.c_str());
    return 0;
}
