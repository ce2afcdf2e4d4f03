// lfc base64 ..., lfc text convert ...
#include "Commands.h"

#include "lfc/core/AnsiString.h"
#include "lfc/core/CodePage.h"

namespace lfc::tool {
namespace {

int Base64(const Args& args) {
    if (args.empty() || args.size() > 2 || (args[0] != "encode" && args[0] != "decode")) {
        throw UsageError("expected encode or decode and at most one file");
    }
    const std::string raw = ReadInput(args.size() == 2 ? args[1] : "");
    // The length is passed explicitly so input bytes of zero stay part of the data.
    const AnsiString input(raw.data(), static_cast<unsigned int>(raw.size())); // binary: keep NULs
    // The decoder skips line breaks and padding; the encoder ends its last line
    // without a break.
    if (args[0] == "encode") {
        AnsiString text = input.Base64Encode();
        // Ends the encoded output with CRLF when it does not already end in a line break; empty
        // input gives empty output with no line end.
        if (!text.empty() && text.back() != '\n') {
            text += "\r\n";
        }
        WriteOutput("", text);
    } else {
        WriteOutput("", input.Base64Decode());
    }
    return 0;
}

// A number that parses but names a code page this build cannot convert is a usage error, not a
// runtime failure.
int CodePageArg(const std::string& text) {
    int cp = ParseIntArg(text, "code page");
    if (!IsCodePageSupported(cp)) {
        throw UsageError("code page " + text + " is not supported here");
    }
    return cp;
}

// "text lines" is handed to TextLines as a whole. For convert, --from and --to each take the next
// argument, and a repeated option keeps its last value. A trailing "--from" with no value is
// reported as an unknown option. Arguments that are not options are the input then the output
// file, e.g. "convert --from 1252 --to 65001 in.txt out.txt".
int TextConvert(const Args& args) {
    if (!args.empty() && args[0] == "lines") {
        return TextLines(args);
    }
    if (args.empty() || args[0] != "convert") {
        throw UsageError("expected 'convert' or 'lines'");
    }
    int from = -1;
    int to = -1;
    std::vector<std::string> files;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if ((args[i] == "--from" || args[i] == "--to") && i + 1 < args.size()) {
            (args[i] == "--from" ? from : to) = CodePageArg(args[i + 1]);
            ++i;
        } else if (args[i].size() > 2 && args[i].compare(0, 2, "--") == 0) {
            throw UsageError("unknown option " + args[i]);
        } else {
            files.push_back(args[i]);
        }
    }
    // -1 marks an option that was not given, so both --from and --to are required.
    if (from < 0 || to < 0 || files.size() > 2) {
        throw UsageError("--from CP and --to CP are required, with at most an "
                         "input and an output file");
    }
    const std::string in = ReadInput(files.empty() ? "" : files[0]);
    WriteOutput(files.size() == 2 ? files[1] : "", ConvertCodePage(in.data(), in.size(), from, to));
    return 0;
}

} // namespace

std::vector<Command> TextCommands() {
    return {
        {"base64", "base64 encode|decode [FILE]", Base64},
        {"text", "text convert --from CP --to CP [IN [OUT]]\ntext lines FILE", TextConvert},
    };
}

} // namespace lfc::tool
