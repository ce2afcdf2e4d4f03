// lfc text lines FILE: loads a text file as the library's string lists do (byte-order mark
// detection, otherwise the ANSI code page) and prints the encoding found and the lines, in UTF-8.
#include "Commands.h"

#include "lfc/core/CodePage.h"
#include "lfc/core/LException.h"
#include "lfc/core/LStringList.h"

#include <stdexcept>
#include <string>

namespace lfc::tool {

int TextLines(const Args& args) {
    if (args.size() != 2 || args[0] != "lines") {
        throw UsageError("expected 'lines FILE'");
    }
    LStringList list;
    try {
        // Paths reach the system through the ANSI code page, so read the argument the same way.
        list.LoadFromFile(WideString(DecodeCodePage(args[1], kCodePageAnsi)));
    } catch (const LException& e) {
        throw std::runtime_error("cannot read " + args[1] + ": " + e.what());
    }
    std::string out = "encoding: " + EncodeCodePage(list.Encoding(), kCodePageUtf8) + "\n";
    for (int i = 0; i < list.Count(); ++i) {
        out += EncodeCodePage(list.Strings(static_cast<unsigned int>(i)), kCodePageUtf8);
        out += "\n";
    }
    WriteOutput("", out);
    return 0;
}

} // namespace lfc::tool
