// lfc ini list|get|set|delete: reading and changing INI files through LIniFileConfig. Arguments and
// output are text in the ANSI code page. A changed file is written back whole, sorted and without
// comments, as the library saves every INI file.
#include "Commands.h"

#include "lfc/config/LIniFileConfig.h"
#include "lfc/core/AnsiString.h"
#include "lfc/core/LStringList.h"
#include "lfc/system/SystemUtil.h"

#include <cstdio>
#include <memory>

namespace lfc::tool {
namespace {

WideString Wide(const std::string& arg) {
    return WideString(AnsiString(arg));
}

void PrintLine(const WideString& text) {
    const AnsiString bytes(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fputc('\n', stdout);
}

void FinishOutput() {
    if (std::fflush(stdout) != 0) {
        throw std::runtime_error("cannot write to standard output");
    }
}

// The file's store. An existing file that cannot be read is an error, so that it is never replaced
// by what little a command adds.
std::unique_ptr<LIniFileConfig> Open(const std::string& file, bool mustExist) {
    const WideString path = Wide(file);
    const bool exists = FileExists(path);
    if (!exists && mustExist) {
        throw std::runtime_error("no such file: " + file);
    }
    auto config = std::make_unique<LIniFileConfig>(path);
    if (exists && config->FileName().empty()) {
        throw std::runtime_error("cannot read " + file + " (see the log)");
    }
    return config;
}

// Writes the store back to the file when it changed; the destructor then has nothing left to do.
void Store(LIniFileConfig& config, const std::string& file) {
    if (!config.Modified()) {
        return;
    }
    config.SaveToFile(Wide(file));
    config.SetModified(false);
}

bool HasKey(const LIniFileConfig& config, const WideString& section, const WideString& key) {
    // Two different defaults both coming back means there is no such key.
    return config.ReadString(section, key, L"0").compare(L"0") != 0 ||
           config.ReadString(section, key, L"1").compare(L"1") != 0;
}

int List(const Args& args) {
    if (args.size() < 2 || args.size() > 3) {
        throw UsageError("expected FILE [SECTION]");
    }
    const auto config = Open(args[1], true);
    if (args.size() == 2) {
        LStringList sections;
        config->ReadSections(L"", sections);
        for (int i = 0; i < sections.Count(); ++i) {
            PrintLine(sections[i]);
        }
    } else {
        const WideString section = Wide(args[2]);
        LStringList keys;
        config->ReadSection(section, keys);
        for (int i = 0; i < keys.Count(); ++i) {
            PrintLine(keys[i] + L"=" + config->ReadString(section, keys[i], WideString()));
        }
    }
    FinishOutput();
    return 0;
}

int Get(const Args& args) {
    if (args.size() != 4) {
        throw UsageError("expected FILE SECTION KEY");
    }
    const auto config = Open(args[1], true);
    const WideString section = Wide(args[2]);
    const WideString key = Wide(args[3]);
    if (!HasKey(*config, section, key)) {
        throw std::runtime_error("no key '" + args[3] + "' in section '" + args[2] + "' of " + args[1]);
    }
    PrintLine(config->ReadString(section, key, WideString()));
    FinishOutput();
    return 0;
}

int Set(const Args& args) {
    if (args.size() != 5) {
        throw UsageError("expected FILE SECTION KEY VALUE");
    }
    if (args[2].empty()) {
        throw UsageError("the section name must not be empty");
    }
    const auto config = Open(args[1], false);
    config->WriteString(Wide(args[2]), Wide(args[3]), Wide(args[4]));
    Store(*config, args[1]);
    return 0;
}

// Removing what is not there succeeds and leaves the file untouched.
int Delete(const Args& args) {
    if (args.size() < 3 || args.size() > 4) {
        throw UsageError("expected FILE SECTION [KEY]");
    }
    const auto config = Open(args[1], true);
    if (args.size() == 3) {
        config->EraseSection(Wide(args[2]));
    } else {
        config->DeleteValue(Wide(args[2]), Wide(args[3]));
    }
    Store(*config, args[1]);
    return 0;
}

int Ini(const Args& args) {
    if (args.empty()) {
        throw UsageError("missing verb");
    }
    if (args[0] == "list") {
        return List(args);
    }
    if (args[0] == "get") {
        return Get(args);
    }
    if (args[0] == "set") {
        return Set(args);
    }
    if (args[0] == "delete") {
        return Delete(args);
    }
    throw UsageError("unknown verb '" + args[0] + "'");
}

} // namespace

std::vector<Command> IniCommands() {
    return {{"ini",
             "ini list FILE [SECTION]\n"
             "ini get FILE SECTION KEY\n"
             "ini set FILE SECTION KEY VALUE\n"
             "ini delete FILE SECTION [KEY]",
             Ini}};
}

} // namespace lfc::tool
