// lfc config show [ROOT] and lfc dcmconfig check FILE: the system configuration stores as a service
// of this installation finds them, and a DcmConfig.ini as the DICOM services read it. Both only read.
#include "Commands.h"

#include "lfc/config/LIniFileConfig.h"
#include "lfc/core/LStringList.h"
#include "lfc/sysconfig/LDcmConfig.h"
#include "lfc/sysconfig/LSysConfig.h"
#include "lfc/system/SystemUtil.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace lfc::tool {
namespace {

// Converts to ANSI code page bytes. All console output and every section comparison below go
// through this form.
std::string Text(const WideString& text) {
    const AnsiString bytes(text);
    return std::string(bytes.data(), bytes.size());
}

// Each byte goes through unsigned char first, because std::toupper on a negative char value is
// undefined; bytes it does not know stay as they are.
std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

LVector<WideString> Split(const WideString& text, wchar_t separator) {
    LVector<WideString> parts;
    text.SeparateText(parts, separator);
    return parts;
}

// The key names of one section, in the order ReadSection gives them; a section that does not exist
// yields none.
std::vector<WideString> KeysOf(const LConfig& ini, const WideString& section) {
    LStringList keys;
    ini.ReadSection(section, keys);
    std::vector<WideString> out;
    for (int i = 0; i < keys.Count(); ++i) {
        out.push_back(keys.Strings(static_cast<unsigned int>(i)));
    }
    return out;
}

// ---- config show

void ShowStore(LConfigRootType root) {
    // Prints "[name] root N: path", then either ends the line (no file name, or " (missing)" when
    // the file is absent) or lists every section and its key=value pairs beneath it.
    const WideString path = ConfigRootFileName(root);
    std::cout << "[" << Text(ConfigRootTypeToString(root)) << "] root " << static_cast<int>(root) << ": "
              << (path.empty() ? std::string("(no file)") : Text(path));
    if (path.empty() || !FileExists(path)) {
        std::cout << (path.empty() ? "\n" : " (missing)\n");
        return;
    }
    std::cout << "\n";
    // Opens the file read-only through the library, so duplicates and values appear as the library
    // resolves them, not as the raw text has them.
    const LIniFileConfig ini(path);
    LStringList sections;
    ini.ReadSections(L"", sections);
    for (int s = 0; s < sections.Count(); ++s) {
        const WideString section = sections.Strings(static_cast<unsigned int>(s));
        std::cout << "  [" << Text(section) << "]\n";
        for (const WideString& key : KeysOf(ini, section)) {
            std::cout << "    " << Text(key) << "=" << Text(ini.ReadString(section, key, L"")) << "\n";
        }
    }
}

// Without ROOT the SYSTEM, SOFTWARE and USER stores are shown. The root is matched after
// upper-casing, so "user" and "2" select the same store; the custom store is reachable only as
// "3". Returns 1 when writing to standard output failed.
int ConfigShow(const Args& args) {
    if (args.empty() || args[0] != "show" || args.size() > 2) {
        throw UsageError("expected: config show [ROOT]");
    }
    std::vector<LConfigRootType> roots = {crtSystem, crtSoftware, crtUser};
    if (args.size() == 2) {
        const std::string name = Upper(args[1]);
        const std::map<std::string, LConfigRootType> known = {
            {"SYSTEM", crtSystem}, {"0", crtSystem}, {"SOFTWARE", crtSoftware}, {"1", crtSoftware},
            {"USER", crtUser},     {"2", crtUser},   {"3", crtCustom}};
        const auto it = known.find(name);
        if (it == known.end()) {
            throw UsageError("unknown root '" + args[1] + "' (SYSTEM, SOFTWARE, USER or 0..3)");
        }
        roots = {it->second};
    }
    std::cout << "application directory: " << Text(ExtractFileDir(GetApplicationFullName())) << "\n";
    for (LConfigRootType root : roots) {
        ShowStore(root);
    }
    std::cout.flush();
    return std::cout ? 0 : 1;
}

// ---- dcmconfig check

bool IsNumber(const WideString& text) {
    // Leading spaces are skipped, strtod must consume at least one character, and only spaces may
    // follow. " 2.5 " passes, while "2.5x", "" and "   " fail. Anything strtod accepts counts,
    // including forms such as "1e3".
    const std::string s = Text(text);
    const std::size_t start = s.find_first_not_of(' ');
    if (start == std::string::npos) {
        return false;
    }
    char* end = nullptr;
    std::strtod(s.c_str() + start, &end);
    return end != s.c_str() + start &&
           s.find_first_not_of(' ', static_cast<std::size_t>(end - s.c_str())) == std::string::npos;
}

// After trimming, a value with a 0x or 0X prefix needs 1 to 8 hex digits (10 characters at most).
// Otherwise it needs 1 to 10 decimal digits. "0x00100010" and "1048592" pass. "0x" alone falls to
// the decimal rule and fails.
bool IsTag(const WideString& text) {
    const std::string s = Text(text.Trim());
    if (s.size() > 2 && (s.compare(0, 2, "0x") == 0 || s.compare(0, 2, "0X") == 0)) {
        return s.size() <= 10 && s.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
    }
    return !s.empty() && s.size() <= 10 && s.find_first_not_of("0123456789") == std::string::npos;
}

// "210,297" passes for count 2; "210,297,300" fails for count 2 because the number of parts must
// match exactly.
bool AreNumbers(const WideString& text, std::size_t count) {
    const LVector<WideString> parts = Split(text, L',');
    if (parts.size() != count) {
        return false;
    }
    for (const WideString& part : parts) {
        if (!IsNumber(part)) {
            return false;
        }
    }
    return true;
}

// The first problem of the file as text; empty when there is none.
class Checker {
public:
    // FirstProblem must be called only once per Checker: ScanLines adds to m_sections, so a second
    // run would find each section already there and report it as a duplicate.
    explicit Checker(const std::string& file) : m_file(file) {}

    // The raw scan runs first because it fills m_sections, which the required-section test relies
    // on. The file is then read again through the library for the value checks. Every check
    // returns at the first failure, with m_problem set by the each helper.
    std::string FirstProblem() {
        if (!ScanLines()) {
            return m_problem;
        }
        const LIniFileConfig ini(Utf8ToWide(m_file));
        for (const wchar_t* section :
             {L"Dicom Print\\Display Format", L"Dicom Print\\Film Size", L"Dicom Print\\Equipment",
              L"Dicom Query\\PATIENT", L"Dicom Query\\STUDY", L"Dicom Query\\SERIES", L"Dicom Query\\IMAGE",
              L"Dicom Query\\Equipment", L"Dicom Worklist\\Equipment"}) {
            // Both sides are upper-cased, so a header written "[dicom print\display format]"
            // satisfies the requirement.
            if (m_sections.count(Upper(Text(section))) == 0) {
                return "missing section [" + Text(section) + "]";
            }
        }
        // Applies check to every key of the section, passing the key and its value. The first
        // non-empty answer is stored as "[section] key: answer" and stops the walk. A section
        // absent from the file has no keys and passes.
        const auto each = [&](const WideString& section, auto check) -> bool {
            for (const WideString& key : KeysOf(ini, section)) {
                const std::string problem = check(key, ini.ReadString(section, key, L""));
                if (!problem.empty()) {
                    m_problem = "[" + Text(section) + "] " + Text(key) + ": " + problem;
                    return false;
                }
            }
            return true;
        };
        if (!each(L"Dicom Print\\Display Format", [](const WideString& key, const WideString& value) {
                LDisplayFormats format;
                if (!format.Load(AnsiString(key), AnsiString(value))) {
                    return std::string("the name holds neither STANDARD nor CUSTOM");
                }
                return format.count > 0 && !format.formats.empty()
                           ? std::string()
                           : "not a display format: '" + Text(value) + "'";
            })) {
            return m_problem;
        }
        if (!each(L"Dicom Print\\Film Size", [](const WideString&, const WideString& value) {
                return AreNumbers(value, 2) ? std::string() : "expected width,height: '" + Text(value) + "'";
            })) {
            return m_problem;
        }
        // In the query level sections only the key names must be tags; their values are not
        // checked.
        for (const wchar_t* levels : {L"Dicom Query\\PATIENT", L"Dicom Query\\STUDY", L"Dicom Query\\SERIES",
                                      L"Dicom Query\\IMAGE"}) {
            if (!each(levels, [](const WideString& key, const WideString&) {
                    return IsTag(key) ? std::string() : std::string("not a tag");
                })) {
                return m_problem;
            }
        }
        // The Name value split on '|', with blank entries dropped: "A| |B" gives A and B. The
        // remaining entries are kept untrimmed and become part of the section names below.
        const auto equipment = [&](const WideString& section) {
            LVector<WideString> names;
            for (const WideString& name : Split(ini.ReadString(section, L"Name", L""), L'|')) {
                if (!name.Trim().empty()) {
                    names.push_back(name);
                }
            }
            return names;
        };
        // Each print equipment name needs a "Dicom Print\<name>\Tag" section. Its "\Film Size"
        // section is optional, since each passes a missing section. Film sizes are checked only
        // when the tags passed, because of the short-circuit ||.
        for (const WideString& name : equipment(L"Dicom Print\\Equipment")) {
            const WideString base = L"Dicom Print\\" + name;
            if (m_sections.count(Upper(Text(base + L"\\Tag"))) == 0) {
                return "missing section [" + Text(base) + "\\Tag] of the print equipment " + Text(name);
            }
            if (!each(base + L"\\Tag",
                      [](const WideString& key, const WideString&) {
                          return IsTag(key) ? std::string() : std::string("not a tag");
                      }) ||
                !each(base + L"\\Film Size", [](const WideString&, const WideString& value) {
                    return AreNumbers(value, 3) ? std::string()
                                                : "expected width,height,maxPrintSize: '" + Text(value) + "'";
                })) {
                return m_problem;
            }
        }
        // Each query equipment name gives eight optional sections, four levels by two actions,
        // e.g. "Dicom Query\X\Patient\Update". Each of their values must be a '|'-separated list
        // of tags.
        for (const WideString& name : equipment(L"Dicom Query\\Equipment")) {
            for (const wchar_t* level : {L"\\Patient", L"\\Study", L"\\Series", L"\\Image"}) {
                for (const wchar_t* action : {L"\\Update", L"\\Delete"}) {
                    if (!each(L"Dicom Query\\" + name + level + action,
                              [](const WideString&, const WideString& value) {
                                  for (const WideString& tag : Split(value, L'|')) {
                                      if (!IsTag(tag)) {
                                          return "not a tag: '" + Text(tag) + "'";
                                      }
                                  }
                                  return std::string();
                              })) {
                        return m_problem;
                    }
                }
            }
        }
        return std::string();
    }

private:
    // Duplicate sections and keys: the library keeps the first one, which is seldom what was meant.
    bool ScanLines() {
        // Works on the raw lines because the library keeps only the first of two equal sections or
        // keys. A read failure is reported as the problem instead of escaping. Names are compared
        // case-insensitively; a key is the text before '=', spaces included. Keys are only tracked
        // inside a section, and the set restarts at each header.
        LStringList lines;
        try {
            lines.LoadFromFile(Utf8ToWide(m_file));
        } catch (const std::exception& e) {
            m_problem = std::string("cannot read: ") + e.what();
            return false;
        }
        std::string section;
        std::string sectionLine;
        std::set<std::string> keys;
        for (int i = 0; i < lines.Count(); ++i) {
            const std::string line = Text(lines.Strings(static_cast<unsigned int>(i)));
            if (line.empty() || line[0] == ';') {
                continue;
            }
            if (line.front() == '[' && line.back() == ']') {
                section = Upper(line.substr(1, line.size() - 2));
                sectionLine = line;
                if (!m_sections.insert(section).second) {
                    m_problem = "duplicate section " + line + " (the first one is used)";
                    return false;
                }
                keys.clear();
                continue;
            }
            const std::string key = line.substr(0, line.find('='));
            if (!section.empty() && line.find('=') != std::string::npos && !keys.insert(Upper(key)).second) {
                m_problem = "duplicate key '" + key + "' in " + sectionLine + " (the first one is used)";
                return false;
            }
        }
        return true;
    }

    std::string m_file;
    std::string m_problem;
    // Upper-cased names of every section header seen by ScanLines; read by FirstProblem for the
    // required sections.
    std::set<std::string> m_sections; // upper case
};

// Separator only between items: {A, B} gives "A, B", and an empty list gives "".
std::string Join(const LVector<WideString>& list, const char* separator = ", ") {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        out += (i == 0 ? "" : separator) + Text(list[i]);
    }
    return out;
}

LVector<WideString> Listed(const LStringList& list) {
    LVector<WideString> out;
    for (int i = 0; i < list.Count(); ++i) {
        out.push_back(list.Strings(static_cast<unsigned int>(i)));
    }
    return out;
}

// Loads the print, query and worklist tables from one parsed file and prints each. Equipment tags
// print as 0x followed by eight hex digits, which needs 11 bytes of the 16-byte buffer. The query
// levels are indexed 0 to 3 in PATIENT, STUDY, SERIES, IMAGE order.
void PrintTables(const LIniFileConfig& ini) {
    LDcmPrintTables print;
    print.Load(ini);
    std::cout << "display formats: " << print.FormatNames.Count() << "\n";
    for (const WideString& name : Listed(print.FormatNames)) {
        std::cout << "  " << Text(name) << ": " << print.Formats.at(name).count << " image(s)\n";
    }
    std::cout << "film sizes: " << print.FilmSizeNames.Count() << "\n";
    for (const WideString& name : Listed(print.FilmSizeNames)) {
        const LFloatPoint& size = print.FilmSizes.at(name);
        std::cout << "  " << Text(name) << ": " << size.x << " x " << size.y << "\n";
    }
    std::cout << "fixed zoom: " << Join(Listed(print.FixedZoomNames)) << "\n";
    std::cout << "print equipment: " << Join(Listed(print.EquipmentNames)) << "\n";
    for (const WideString& name : Listed(print.EquipmentNames)) {
        LDcmPrintParameter& parameter = *print.Parameters.at(name);
        std::cout << "  " << Text(name) << ":\n";
        for (Tag tag : parameter.Tags()) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned int>(tag));
            std::cout << "    " << hex << " = " << Join(Listed(*parameter.GetElements(tag)), "|") << "\n";
        }
    }
    LDcmQueryTables query;
    query.Load(ini);
    const char* levels[] = {"PATIENT", "STUDY", "SERIES", "IMAGE"};
    for (int level = 0; level < 4; ++level) {
        std::cout << "query " << levels[level] << ":";
        for (const auto& entry : query.Levels[level]) {
            std::cout << " " << Text(entry.second);
        }
        std::cout << "\n";
    }
    std::cout << "query transfer syntaxes: " << Join(query.TransferSyntaxes) << "\n";
    std::cout << "query equipment: " << Join(query.EquipmentNames) << "\n";
    LDcmWorklistTables worklist;
    worklist.Load(ini);
    std::cout << "worklist equipment: " << Join(worklist.EquipmentNames) << "\n";
    std::cout << "modalities: " << Join(worklist.Modalities) << "\n";
}

// A directory is rejected like a missing file. When there is a problem, exit status 1 comes with a
// single "FILE: problem" line and no tables. Otherwise the tables are printed.
int DcmConfigCheck(const Args& args) {
    if (args.size() != 2 || args[0] != "check") {
        throw UsageError("expected: dcmconfig check FILE");
    }
    const std::string& file = args[1];
    if (!FileExists(Utf8ToWide(file)) || DirectoryExists(Utf8ToWide(file))) {
        throw std::runtime_error("no such file: " + file);
    }
    const std::string problem = Checker(file).FirstProblem();
    if (!problem.empty()) {
        std::cout << file << ": " << problem << "\n";
        return 1;
    }
    PrintTables(LIniFileConfig(Utf8ToWide(file)));
    std::cout.flush();
    return std::cout ? 0 : 1;
}

} // namespace

std::vector<Command> SysConfigCommands() {
    return {
        {"config", "config show [ROOT]  the root stores' files and contents (SYSTEM, SOFTWARE, USER, 0..3)",
         ConfigShow},
        {"dcmconfig", "dcmconfig check FILE  the tables of a DcmConfig.ini, or its first problem",
         DcmConfigCheck},
    };
}

} // namespace lfc::tool
