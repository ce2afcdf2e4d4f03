// lfc variant decode [--hex] [FILE]: shows the values of a variant list in its byte form (a
// captured parameter list), one line per value: index, type tag and the value in the text form.
// lfc variant encode [-o FILE] [TEXT]: the byte form of a list given in the text form, as hex or
// into a file.
#include "Commands.h"

#include "lfc/core/CodePage.h"
#include "lfc/streams/LMemoryStream.h"
#include "lfc/variant/LVariant.h"

#include <cstdio>
#include <string>

namespace lfc::tool {
namespace {

// Returns the value of one hex digit in either case, or -1 for any other character, which FromHex
// then reports as an error.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Hex digits in pairs; white space anywhere between pairs is ignored.
std::string FromHex(const std::string& text) {
    std::string bytes;
    // high holds the first digit of a pair that still waits for its second, or -1 between pairs;
    // white space while a digit waits is refused, so "a b" is never read as 0xab.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (high >= 0) {
                throw std::runtime_error("hex input: a byte needs two digits");
            }
            continue;
        }
        const int digit = HexDigit(c);
        if (digit < 0) {
            throw std::runtime_error(std::string("hex input: not a hex digit: '") + c + "'");
        }
        if (high < 0) {
            high = digit;
        } else {
            // The first digit is the high nibble; for example "4f" gives 4 * 16 + 15 = 79.
            bytes += static_cast<char>(high * 16 + digit);
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::runtime_error("hex input: odd number of digits");
    }
    return bytes;
}

// Writes lowercase pairs separated by spaces, with a newline before every 16th byte and one at the
// end; 17 bytes give a line of 16 pairs and a line of 1, and no bytes give just "\n".
std::string ToHex(const char* data, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (i > 0) {
            out += (i % 16 == 0) ? '\n' : ' ';
        }
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out + "\n";
}

std::string Utf8(const WideString& text) {
    return EncodeCodePage(text, kCodePageUtf8);
}

// Tags from 0x8000 upward print as four-digit hex and smaller ones in decimal; for example 12
// prints "12" and 0x8001 prints "0x8001".
std::string TagText(unsigned short tag) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, tag >= 0x8000 ? "0x%04X" : "%u", static_cast<unsigned>(tag));
    return buffer;
}

int Decode(const Args& args) {
    bool hex = false;
    std::string path;
    // args[0] is "decode" itself, so options start at 1; one path is taken, "-" means standard
    // input, and any other word starting with '-' is refused.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--hex") {
            hex = true;
        } else if (path.empty() && (args[i] == "-" || args[i].rfind("-", 0) != 0)) {
            path = args[i];
        } else {
            throw UsageError("unexpected argument '" + args[i] + "'");
        }
    }
    std::string bytes = ReadInput(path);
    if (hex) {
        bytes = FromHex(bytes);
    }
    // LMemoryStream::Write takes a 32-bit count, so a larger input could not be passed in one
    // call.
    if (bytes.size() > 0xFFFFFFFFu) {
        throw std::runtime_error("input larger than 4 GiB");
    }
    LMemoryStream stream;
    stream.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // Rewinds so that the reader starts at the first byte just written.
    stream.SetPosition(0);
    LVector<LVariant> list;
    LVariant::StreamToVrArray(stream, list);

    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        WideString item;
        // Each value is formatted alone through the list formatter, and a trailing ';' item
        // separator is dropped so that only the value remains.
        LVariant::VrArrayToString({list[i]}, item);
        if (!item.empty() && item.back() == L';') {
            item.pop_back();
        }
        out += std::to_string(i) + "\t" + TagText(list[i].Type()) + "\t" + Utf8(item) + "\n";
    }
    WriteOutput("", out);
    // Values read so far are printed first; bytes left unread mean the reader stopped early, which
    // exits with status 1.
    if (stream.Position() < stream.Size()) {
        std::fprintf(stderr, "lfc variant: stopped at byte %llu of %llu (unknown tag or value cut short)\n",
                     static_cast<unsigned long long>(stream.Position()),
                     static_cast<unsigned long long>(stream.Size()));
        return 1;
    }
    return 0;
}

// Items of the text form that hold something (the parser skips empty ones without a word).
std::size_t CountItems(const WideString& text) {
    std::size_t items = 0;
    std::size_t start = 0;
    // Counts only the non-empty stretches between ';' characters; for example "a;;b;" counts 2.
    while (start < text.size()) {
        std::size_t end = text.find(L';', start);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        if (end > start) {
            ++items;
        }
        start = end + 1;
    }
    return items;
}

int Encode(const Args& args) {
    std::string outPath;
    std::string text;
    bool haveText = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // "-o" takes effect only when a value follows it; as the last argument it is taken as the
        // text.
        if (args[i] == "-o" && i + 1 < args.size()) {
            outPath = args[++i];
        } else if (!haveText) {
            text = args[i];
            haveText = true;
        } else {
            throw UsageError("unexpected argument '" + args[i] + "'");
        }
    }
    if (!haveText) {
        text = ReadInput("");
        // Strips trailing line ends from piped input so that they do not become part of the last
        // item.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
    }
    const WideString wide(DecodeCodePage(text, kCodePageUtf8));
    LVector<LVariant> list;
    LVariant::StringToVrArray(wide, list);
    LMemoryStream stream;
    LVariant::VrArrayToStream(list, stream);
    // An empty stream may have no buffer, so "" gives a valid pointer for a size of 0.
    const char* data = stream.Memory() == nullptr ? "" : stream.Memory();
    const auto size = static_cast<std::size_t>(stream.Size());
    if (outPath.empty()) {
        WriteOutput("", ToHex(data, size));
    } else {
        WriteOutput(outPath, std::string(data, size));
    }
    // Items that cannot be parsed are missing from list; the output is still written, but the
    // shortfall is reported and the exit status is 1.
    const std::size_t items = CountItems(wide);
    if (list.size() < items) {
        std::fprintf(stderr, "lfc variant: %zu of %zu items could not be read and were left out\n",
                     items - list.size(), items);
        return 1;
    }
    return 0;
}

// The subcommand word stays in args, and both subcommands skip it.
int Variant(const Args& args) {
    if (args.empty()) {
        throw UsageError("expected 'decode' or 'encode'");
    }
    if (args[0] == "decode") {
        return Decode(args);
    }
    if (args[0] == "encode") {
        return Encode(args);
    }
    throw UsageError("unknown subcommand '" + args[0] + "'");
}

} // namespace

std::vector<Command> VariantCommands() {
    // The usage text holds two lines, and PrintUsage prefixes each with "lfc ".
    return {{"variant", "variant decode [--hex] [FILE]\nvariant encode [-o FILE] [TEXT]", Variant}};
}

} // namespace lfc::tool
