// lfc protected decrypt|encrypt: protected parameter files to and from plain INI text, under the key
// of $LFC_PROTECTED_CONFIG_KEY (or the built-in one); the key never appears on the command line.
// lfc xml get|set: one value of an XML configuration file. Arguments and output are text in the ANSI
// code page.
#include "Commands.h"

#include "lfc/config/LVMIniFileConfig.h"
#include "lfc/config/LXmlConfig.h"
#include "lfc/core/AnsiString.h"
#include "lfc/streams/LMemoryStream.h"
#include "lfc/system/SystemUtil.h"

#include <cstdio>
#include <string>

namespace lfc::tool {
namespace {

WideString Wide(const std::string& arg) {
    return WideString(AnsiString(arg));
}

std::string Bytes(LMemoryStream& stream) {
    if (stream.Size() == 0) {
        return std::string();
    }
    return std::string(stream.Memory(), static_cast<std::size_t>(stream.Size()));
}

// Prints the plain INI text of a protected file as it was enciphered. A file that is damaged or
// protected under another key, as far as that can be seen, is an error and nothing is printed.
int Decrypt(const Args& args) {
    if (args.size() != 2) {
        throw UsageError("expected FILE");
    }
    if (!FileExists(Wide(args[1]))) {
        throw std::runtime_error("no such file: " + args[1]);
    }
    AnsiString plain;
    AnsiString error;
    if (!DecryptProtectedFile(Wide(args[1]), plain, error)) {
        throw std::runtime_error(args[1] + " " + std::string(error));
    }
    WriteOutput("-", plain);
    return 0;
}

// Reads plain INI text (IN, "-" for standard input) and writes it protected to OUT ("-": standard
// output). A file is replaced at once.
int Encrypt(const Args& args) {
    if (args.size() != 3) {
        throw UsageError("expected IN OUT");
    }
    const std::string input = ReadInput(args[1]);
    LMemoryStream in;
    in.Write(input.data(), static_cast<std::uint32_t>(input.size()));
    const LIniFileConfig plain(in);
    LVMIniFileConfig protectedFile;
    protectedFile.Assign(plain);
    protectedFile.SetModified(false);
    if (args[2].empty() || args[2] == "-") {
        LMemoryStream out;
        protectedFile.SaveToStream(out);
        WriteOutput("-", Bytes(out));
    } else {
        protectedFile.SaveToFile(Wide(args[2]));
    }
    return 0;
}

int Protected(const Args& args) {
    if (args.empty()) {
        throw UsageError("missing verb");
    }
    if (args[0] == "decrypt") {
        return Decrypt(args);
    }
    if (args[0] == "encrypt") {
        return Encrypt(args);
    }
    throw UsageError("unknown verb '" + args[0] + "'");
}

// A file that exists but does not parse is an error, so that it is never touched.
void CheckReadable(const LXmlConfig& config, const std::string& file) {
    if (!config.IsWellFormed()) {
        throw std::runtime_error("cannot use " + file + ": " + std::string(config.GetError()));
    }
}

int XmlGet(const Args& args) {
    if (args.size() != 4) {
        throw UsageError("expected FILE SECTION KEY");
    }
    if (!FileExists(Wide(args[1]))) {
        throw std::runtime_error("no such file: " + args[1]);
    }
    const LXmlConfig config{AnsiString(args[1])};
    CheckReadable(config, args[1]);
    // Two different defaults both coming back means there is no such key.
    const AnsiString value = config.ReadString(args[2], args[3], "0");
    if (value.compare("0") == 0 && config.ReadString(args[2], args[3], "1").compare("1") == 0) {
        throw std::runtime_error("no key '" + args[3] + "' in section '" + args[2] + "' of " + args[1]);
    }
    WriteOutput("-", std::string(value) + "\n");
    return 0;
}

int XmlSet(const Args& args) {
    if (args.size() != 5) {
        throw UsageError("expected FILE SECTION KEY VALUE");
    }
    LXmlConfig config{AnsiString(args[1])};
    CheckReadable(config, args[1]);
    config.WriteString(args[2], args[3], args[4]);
    if (!config.Modified()) {
        throw UsageError("'" + args[2] + "' and '" + args[3] + "' must be XML element names");
    }
    const bool saved = config.Save();
    config.SetModified(false); // nothing left for the destructor to try again
    if (!saved) {
        throw std::runtime_error("cannot write " + args[1] + ": " + std::string(config.GetError()));
    }
    return 0;
}

int Xml(const Args& args) {
    if (args.empty()) {
        throw UsageError("missing verb");
    }
    if (args[0] == "get") {
        return XmlGet(args);
    }
    if (args[0] == "set") {
        return XmlSet(args);
    }
    throw UsageError("unknown verb '" + args[0] + "'");
}

} // namespace

std::vector<Command> ConfigFileCommands() {
    return {
        {"protected",
         "protected decrypt FILE\n"
         "protected encrypt IN OUT",
         Protected},
        {"xml",
         "xml get FILE SECTION KEY\n"
         "xml set FILE SECTION KEY VALUE",
         Xml},
    };
}

} // namespace lfc::tool
