// lfc db packet decode: prints a captured parameter packet or result packet readably.
// lfc db filter: loads a text table, prints the rows a filter keeps in sort order.
#include "Commands.h"

#include "lfc/core/LStringList.h"
#include "lfc/db/LCDBField.h"
#include "lfc/db/LDBFilter.h"
#include "lfc/db/LDBParameter.h"
#include "lfc/streams/LMemoryStream.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace lfc::tool {
namespace {

// Whitespace anywhere is ignored and digits pair up across it: "0a 1B\n" gives the two bytes 0x0a
// and 0x1b.
std::string FromHex(const std::string& text) {
    std::string bytes;
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            throw std::runtime_error(std::string("not a hexadecimal digit: '") + c + "'");
        }
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            bytes += static_cast<char>(high << 4 | v);
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::runtime_error("an odd number of hexadecimal digits");
    }
    return bytes;
}

// Strict walk of a parameter packet: true when every count and length fits and the packet ends
// exactly after its last item.
bool WalkParams(const std::string& b, std::size_t& at, int depth) {
    // Reads four bytes in host byte order; at never passes b.size(), so the subtraction in the
    // bound check cannot wrap.
    auto int32 = [&](std::int32_t& v) {
        if (b.size() - at < 4) {
            return false;
        }
        std::uint32_t u = 0;
        std::memcpy(&u, b.data() + at, 4);
        v = static_cast<std::int32_t>(u);
        at += 4;
        return true;
    };
    auto skip = [&](std::int32_t n) {
        // A negative length or one longer than what remains fails the walk instead of moving past
        // the end.
        if (n < 0 || static_cast<std::size_t>(n) > b.size() - at) {
            return false;
        }
        at += static_cast<std::size_t>(n);
        return true;
    };
    std::int32_t count = 0, n = 0, type = 0;
    // Nesting deeper than LPDBParameters::kMaxNesting, a packet too short for its count or a
    // negative count ends the walk with false.
    if (depth > LPDBParameters::kMaxNesting || !int32(count) || count < 0) {
        return false;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        // Each item is a name length, the name bytes and a type; type 132 is followed by a nested
        // set, any other type by a value length and value bytes. One item named "a" with an empty
        // value takes 4 + 4 + 1 + 4 + 4 = 17 bytes with its count.
        if (!int32(n) || !skip(n) || !int32(type)) {
            return false;
        }
        if (type == 132) {
            if (!WalkParams(b, at, depth + 1)) {
                return false;
            }
        } else if (!int32(n) || !skip(n)) {
            return false;
        }
    }
    return true;
}

// Shows the size and at most the first 16 bytes as hex, reading from position 0 whatever the
// stream's position was; a 20-byte blob prints 16 pairs and then " ...".
std::string Preview(LStream& blob) {
    std::string out = "<" + std::to_string(blob.Size()) + " bytes>";
    unsigned char bytes[16];
    blob.SetPosition(0);
    std::uint32_t got = blob.Read(bytes, sizeof bytes);
    for (std::uint32_t i = 0; i < got; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
        out += hex;
    }
    return got < blob.Size() ? out + " ..." : out;
}

void PrintParams(LPDBParameters& set, const std::string& indent) {
    // The command timeout is printed only for the outer set and only when it differs from 30.
    if (indent.empty() && set.CommandTimeOut() != 30) {
        std::printf("(timeout %d)\n", set.CommandTimeOut());
    }
    for (LPDBParameter* p : set.Ordered()) {
        const std::string name = p->ParamName();
        // Type 132 prints its item count and recurses with two more spaces of indent; type 205
        // prints a byte preview; any other type prints as text.
        if (p->Type() == 132) {
            std::printf("%s%s: %d items\n", indent.c_str(), name.c_str(),
                        p->Param() ? p->Param()->Count() : 0);
            if (p->Param() != nullptr) {
                PrintParams(*p->Param(), indent + "  ");
            }
        } else if (p->Type() == 205) {
            std::printf("%s%s: binary %s\n", indent.c_str(), name.c_str(), Preview(*p->Blob()).c_str());
        } else {
            std::printf("%s%s: text \"%s\"\n", indent.c_str(), name.c_str(), p->Text().c_str());
        }
    }
}

void PrintTable(LCDBField& table) {
    std::printf("%d columns, %d rows\n", table.MaxCol(), table.MaxRow());
    for (int c = 0; c < table.MaxCol(); ++c) {
        table.SetCol(c);
        std::printf("%s%s (%d, %d, %d)", c ? " | " : "", AnsiString(table.Name()).c_str(), table.Type(),
                    table.DefinedSize(), table.NumericScale());
    }
    std::printf("\n");
    for (int r = 0; r < table.MaxRow(); ++r) {
        table.SetRow(r);
        for (int c = 0; c < table.MaxCol(); ++c) {
            table.SetCol(c);
            std::string cell;
            // Cells of types 128, 204 and 205 are printed as byte previews through SaveToStream,
            // all others through AsString.
            if (table.Type() == 128 || table.Type() == 204 || table.Type() == 205) {
                LMemoryStream blob;
                table.SaveToStream(blob);
                cell = Preview(blob);
            } else {
                cell = AnsiString(table.AsString());
            }
            std::printf("%s%s", c ? " | " : "", cell.c_str());
        }
        std::printf("\n");
    }
}

int PacketDecode(const Args& args) {
    bool hex = false;
    std::string path;
    for (const std::string& arg : args) {
        if (arg == "--hex") {
            hex = true;
        } else if (path.empty() && (arg == "-" || arg.rfind("--", 0) != 0)) {
            path = arg;
        } else {
            throw UsageError("unexpected argument '" + arg + "'");
        }
    }
    if (path.empty()) {
        throw UsageError("db packet decode needs a FILE");
    }
    std::string bytes = ReadInput(path);
    if (hex) {
        bytes = FromHex(bytes);
    }
    LMemoryStream packet;
    // An empty input writes nothing and leaves the stream empty.
    if (!bytes.empty()) {
        packet.WriteBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    packet.SetPosition(0);
    std::size_t at = 0;
    // A parameter packet is tried first and accepted only when the strict walk ends exactly at the
    // last byte; otherwise the same bytes are tried as a result packet.
    if (WalkParams(bytes, at, 0) && at == bytes.size()) {
        std::printf("parameter packet, %zu bytes\n", bytes.size());
        LPDBParameters set(packet, "");
        PrintParams(set, "");
        return 0;
    }
    LCDBField table;
    // Inputs under 8 bytes are never offered to LCDBField::Load.
    if (bytes.size() >= 8 && table.Load(packet)) {
        std::printf("result packet, %zu bytes\n", bytes.size());
        PrintTable(table);
        return 0;
    }
    std::fprintf(stderr, "lfc: %s is neither a parameter packet nor a result packet\n", path.c_str());
    return 1;
}

int Filter(const Args& args) {
    if (args.size() < 2 || args.size() > 3) {
        throw UsageError("db filter needs FILE, FILTER and optionally SORT");
    }
    LStringList lines;
    std::string text = ReadInput(args[0]);
    std::size_t start = 0;
    // Lines are split on LF with a trailing CR removed, so "a\r\nb\n" gives the two lines "a" and
    // "b"; a final newline adds no empty line.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.Add(WideString(AnsiString(line)));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    LCDBField table;
    if (!table.Load(lines)) {
        std::fprintf(stderr, "lfc: %s is no text table (names, types and sizes lines, \"|\" between cells)\n",
                     args[0].c_str());
        return 1;
    }
    AnsiString error;
    // An empty filter skips the syntax check and turns filtering off below.
    if (!args[1].empty() && !LPDBFilterItem::Check(args[1], error)) {
        std::fprintf(stderr, "lfc: filter: %s\n", error.c_str());
        return 1;
    }
    table.SetFilter(args[1]);
    table.SetFiltered(!args[1].empty());
    // Without a SORT argument an empty sort is set.
    table.SetSort(args.size() > 2 ? args[2] : "");
    PrintTable(table);
    return 0;
}

} // namespace

int DbTable(const Args& args) {
    // "packet" must be followed by "decode"; everything after those two words goes to
    // PacketDecode.
    if (args.size() >= 2 && args[0] == "packet" && args[1] == "decode") {
        return PacketDecode(Args(args.begin() + 2, args.end()));
    }
    if (!args.empty() && args[0] == "filter") {
        return Filter(Args(args.begin() + 1, args.end()));
    }
    throw UsageError("unknown db command");
}

} // namespace lfc::tool
