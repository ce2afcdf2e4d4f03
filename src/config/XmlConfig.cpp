#include "lfc/config/LXmlConfig.h"

#include "core/NativePath.h"
#include "lfc/core/CodePage.h"
#include "lfc/core/LLogger.h"
#include "lfc/core/LMessageText.h"
#include "lfc/core/LStringList.h"
#include "lfc/system/SystemUtil.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// A new document: the declaration, then the empty root element added below it.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"GB2312\" ?>\r\n";
// Name of the root element given to a document that is created, or found without elements.
const char kRootName[] = "Velmarine-Orn";
constexpr int kNewDocumentCodePage = 936;

// The navigator's texts for a document that has no root element yet but takes one.
const char kEmptyDocument[] = "Empty document";
// The constructor compares the navigator's error text with these strings, so they must equal it
// byte for byte.
const char kNoRootElement[] = "No root element";

// ReadBool upper-cases the stored text and compares it with kTrue, so "true" and "True" read as
// true and everything else, "1" included, reads as false.
const char kTrue[] = "TRUE";
const char kFalse[] = "FALSE";

std::string Path(const AnsiString& fileName) {
    return lfc::detail::NativePath(WideString(fileName));
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The code page of an encoding name of an XML declaration; 0 when the library does not know it.
int CodePageOfEncoding(std::string_view name) {
    struct Alias {
        const char* name;
        int codePage;
    };
    static const Alias kAliases[] = {
        {"UTF-8", 65001}, {"UTF8", 65001},      {"GB2312", 936},        {"GBK", 936},
        {"CP936", 936},   {"WINDOWS-936", 936}, {"WINDOWS-1252", 1252}, {"CP1252", 1252},
        {"BIG5", 950},    {"SHIFT_JIS", 932},   {"EUC-KR", 949},
    };
    for (const Alias& alias : kAliases) {
        if (EqualsIgnoringCase(name, alias.name)) {
            return lfc::IsCodePageSupported(alias.codePage) ? alias.codePage : 0;
        }
    }
    return 0;
}

// The encoding a document declares: XML's default, UTF-8, without a declaration or its encoding.
int DeclaredCodePage(const std::string& doc) {
    // Example: <?xml version="1.0" encoding='gbk' ?> finds "encoding", skips blanks, takes '=',
    // reads up to the matching quote and looks up gbk, giving 936 when supported. A byte-order
    // mark decides UTF-8 before any declaration is read.
    std::string_view text(doc);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        return 65001;
    }
    if (text.substr(0, 5) != "<?xml") {
        return 65001;
    }
    // The search is cut at "?>", so a word "encoding" in the content is never read; without "?>",
    // find gives npos and the whole text stays.
    text = text.substr(0, text.find("?>"));
    const std::size_t at = text.find("encoding");
    if (at == std::string_view::npos) {
        return 65001;
    }
    std::size_t i = at + std::strlen("encoding");
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
        ++i;
    }
    if (i >= text.size() || text[i] != '=') {
        return 65001;
    }
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
        ++i;
    }
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) {
        return 65001;
    }
    const char quote = text[i++];
    const std::size_t end = text.find(quote, i);
    if (end == std::string_view::npos) {
        return 65001;
    }
    return CodePageOfEncoding(text.substr(i, end - i));
}

// "%f" when it reads back as the same number (the usual form of this file), else the shortest "%g"
// text that does: "%f" alone would turn 1e-9 into 0.
AnsiString DoubleText(double value) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    // Example: 0.5 prints "0.500000" and reads back equal, so it stays. 1e-9 prints "0.000000",
    // fails the check, and the loop stops at "%.6g" with "1e-09". Infinities and NaN keep the "%f"
    // text, since NaN never compares equal to what is read back.
    if (!std::isfinite(value) || std::strtod(buffer, nullptr) == value) {
        return AnsiString(buffer);
    }
    // 17 significant digits read back as any double, so the loop breaks by then at the latest.
    for (int precision = 6; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value) {
            break;
        }
    }
    return AnsiString(buffer);
}

// "%Y-%m-%d %H:%M:%S": the time of day alone would lose the date.
AnsiString DateText(const LDateTime& value) {
    return AnsiString(static_cast<WideString>(value));
}

} // namespace

// ---- construction ----

LXmlConfig::LXmlConfig(const AnsiString& fileName) : m_fileName(fileName) {
    // A missing file gives a document that exists only in memory: nothing reaches the disk until a
    // write calls Changed or Save is called.
    if (!FileExists(WideString(fileName))) {
        m_markup.SetDoc(kDeclaration);
        m_writable = m_markup.AddElem(kRootName);
        m_codePage = kNewDocumentCodePage;
        return;
    }
    const std::string path = Path(fileName);
    // Any other load failure leaves m_writable as initialised, and FindSection, ReadSections and
    // WriteString check it before touching the document.
    if (m_markup.Load(path.c_str())) {
        m_writable = true;
    } else if (m_markup.GetError().compare(kEmptyDocument) == 0 ||
               m_markup.GetError().compare(kNoRootElement) == 0) {
        // A file without elements (empty, or a declaration alone) takes the root element.
        m_writable = m_markup.AddElem(kRootName);
    }
    // Taken from the loaded text, so a file without a declaration or an encoding counts as UTF-8,
    // and an encoding the library lacks gives 0.
    m_codePage = DeclaredCodePage(m_markup.GetDoc());
    m_markup.ResetPos();
}

// The copy takes the navigator with its position and the modified flag, but not m_notify; each
// modified copy saves to the same file when it is destroyed.
LXmlConfig::LXmlConfig(const LXmlConfig& other)
    : XmlConfigWideOps(other), m_markup(other.m_markup), m_fileName(other.m_fileName),
      m_modified(other.m_modified), m_writable(other.m_writable), m_codePage(other.m_codePage) {}

LXmlConfig& LXmlConfig::operator=(const LXmlConfig& other) {
    if (this != &other) {
        m_markup = other.m_markup;
        m_fileName = other.m_fileName;
        m_modified = other.m_modified;
        m_writable = other.m_writable;
        m_codePage = other.m_codePage;
    }
    return *this;
}

// Catches everything, since an exception leaving a destructor ends the program; a failed Save logs
// the navigator's error text.
LXmlConfig::~LXmlConfig() {
    if (!m_modified) {
        return;
    }
    try {
        if (!Save()) {
            LogEvent(kLogError, L"LXmlConfig::~LXmlConfig",
                     WideString(m_fileName) + L": " + WideString(m_markup.GetError()));
        }
    } catch (...) {
        LogEvent(kLogError, L"LXmlConfig::~LXmlConfig", __LMSG(L"unkown error"));
    }
}

bool LXmlConfig::Save() {
    const std::string path = Path(m_fileName);
    // m_modified is cleared only after the navigator reports the file written, so after a failed
    // Save the destructor tries again.
    if (!m_markup.Save(path.c_str())) {
        return false;
    }
    m_modified = false;
    return true;
}

// ---- text between the caller and the document ----

AnsiString LXmlConfig::ToDocument(const AnsiString& text) const {
    // Converts from the process's ANSI code page to the document's; with 0 or the same page the
    // bytes pass through unchanged.
    if (m_codePage == 0 || m_codePage == GetAnsiCodePage()) {
        return text;
    }
    return AnsiString(lfc::ConvertCodePage(text.data(), text.size(), lfc::kCodePageAnsi, m_codePage));
}

AnsiString LXmlConfig::FromDocument(const AnsiString& text) const {
    if (m_codePage == 0 || m_codePage == GetAnsiCodePage()) {
        return text;
    }
    return AnsiString(lfc::ConvertCodePage(text.data(), text.size(), m_codePage, lfc::kCodePageAnsi));
}

// ---- positions ----

// The navigator matches a name also as the start of a longer one ("A" for "A B"): only an element
// whose whole name is the one asked for counts.

// Main position: the root element; child position: the section element.
bool LXmlConfig::FindSection(const AnsiString& section) const {
    // ResetPos then FindElem makes the root the main position. Each FindChildElem continues after
    // the previous match, so a longer name that starts with the section's is skipped and the
    // search moves on to the next candidate.
    m_markup.ResetPos();
    if (!m_writable || section.empty() || !m_markup.FindElem()) {
        return false;
    }
    const AnsiString name = ToDocument(section);
    while (m_markup.FindChildElem(name.c_str())) {
        if (m_markup.GetChildTagName().compare(name) == 0) {
            return true;
        }
    }
    return false;
}

// Parent: the root element; main position: the section element; no child position.
bool LXmlConfig::EnterSection(const AnsiString& section) const {
    return FindSection(section) && m_markup.IntoElem();
}

// After EnterSection: the child position becomes the key element.
bool LXmlConfig::FindKey(const AnsiString& key) const {
    // ResetChildPos starts each search at the first key, whatever an earlier call left. The key is
    // converted here, so callers pass it unconverted.
    if (key.empty()) {
        return false;
    }
    const AnsiString name = ToDocument(key);
    m_markup.ResetChildPos();
    while (m_markup.FindChildElem(name.c_str())) {
        if (m_markup.GetChildTagName().compare(name) == 0) {
            return true;
        }
    }
    return false;
}

void LXmlConfig::Changed() {
    // The flag is set before notifying, so the observer already sees the store as modified.
    m_modified = true;
    if (m_notify != nullptr) {
        m_notify->OnConfigChanged(this);
    }
}

// ---- reading ----

AnsiString LXmlConfig::ReadString(const AnsiString& section, const AnsiString& key,
                                  const AnsiString& def) const {
    // def is returned as given, unconverted, while a key element with empty text gives empty text
    // rather than def.
    if (!EnterSection(section) || !FindKey(key)) {
        return def;
    }
    return FromDocument(m_markup.GetChildData());
}

int LXmlConfig::ReadInteger(const AnsiString& section, const AnsiString& key, int def) const {
    // def takes the same text round trip as a stored value: AnsiString(int) prints it and ToInt
    // reads it back.
    return ReadString(section, key, AnsiString(def)).ToInt();
}

double LXmlConfig::ReadFloat(const AnsiString& section, const AnsiString& key, double def) const {
    return ReadString(section, key, DoubleText(def)).ToDouble();
}

bool LXmlConfig::ReadBool(const AnsiString& section, const AnsiString& key, bool def) const {
    return ReadString(section, key, def ? kTrue : kFalse).UpperCase().compare(kTrue) == 0;
}

LDateTime LXmlConfig::ReadDateTime(const AnsiString& section, const AnsiString& key,
                                   const LDateTime& def) const {
    return LDateTime(WideString(ReadString(section, key, DateText(def))), LDateTime::kDateAndTime);
}

// Appends without clearing keys. FindChildElem with no name steps through every child, and each
// name is decoded straight from the document's code page to wide text, not through FromDocument.
void LXmlConfig::ReadSection(const AnsiString& section, LStringList& keys) const {
    if (!EnterSection(section)) {
        return;
    }
    while (m_markup.FindChildElem()) {
        keys.Add(lfc::DecodeCodePage(m_markup.GetChildTagName(), m_codePage));
    }
}

void LXmlConfig::ReadSections(const AnsiString& root, LStringList& sections) const {
    m_markup.ResetPos();
    if (!m_writable) {
        return;
    }
    const AnsiString name = ToDocument(root);
    bool found = false;
    // An empty root accepts the first top-level element whatever its name; otherwise, top-level
    // elements whose names start with root are tried until one matches whole.
    while (!found && m_markup.FindElem(name.c_str())) {
        found = name.empty() || m_markup.GetTagName().compare(name) == 0;
    }
    if (!found) {
        return;
    }
    while (m_markup.FindChildElem()) {
        sections.Add(lfc::DecodeCodePage(m_markup.GetChildTagName(), m_codePage));
    }
}

// ---- writing ----

void LXmlConfig::WriteString(const AnsiString& section, const AnsiString& key, const AnsiString& value) {
    if (!m_writable || section.empty() || key.empty()) {
        return;
    }
    const AnsiString keyName = ToDocument(key);
    const AnsiString text = ToDocument(value);
    // Only a successful SetChildData or AddChildElem marks the store changed; a name the navigator
    // refuses leaves it untouched.
    if (EnterSection(section)) {
        bool done = false;
        if (FindKey(key)) {
            done = m_markup.SetChildData(text.c_str());
        } else {
            m_markup.ResetChildPos();
            done = m_markup.AddChildElem(keyName.c_str(), text.c_str());
        }
        if (done) {
            Changed();
        }
        return;
    }
    // A new section at the end of the root element, holding the key.
    const AnsiString sectionName = ToDocument(section);
    m_markup.ResetPos();
    // FindElem makes the root the main position, AddChildElem appends the section as its child,
    // and IntoElem enters that section, so the next AddChildElem places the key inside it.
    if (!m_markup.FindElem() || !m_markup.AddChildElem(sectionName.c_str()) || !m_markup.IntoElem()) {
        return;
    }
    if (!m_markup.AddChildElem(keyName.c_str(), text.c_str())) {
        // The key's name cannot be written: the section goes again, and the document is as it was.
        m_markup.OutOfElem();
        m_markup.RemoveChildElem();
        return;
    }
    Changed();
}

void LXmlConfig::WriteInteger(const AnsiString& section, const AnsiString& key, int value) {
    WriteString(section, key, AnsiString(value));
}

void LXmlConfig::WriteFloat(const AnsiString& section, const AnsiString& key, double value) {
    // DoubleText is used rather than AnsiString(double), whose "%f" would store 1e-9 as 0.000000.
    WriteString(section, key, DoubleText(value));
}

void LXmlConfig::WriteBool(const AnsiString& section, const AnsiString& key, bool value) {
    // Stored as TRUE or FALSE, the forms ReadBool compares against.
    WriteString(section, key, value ? kTrue : kFalse);
}

void LXmlConfig::WriteDateTime(const AnsiString& section, const AnsiString& key, const LDateTime& value) {
    WriteString(section, key, DateText(value));
}

void LXmlConfig::EraseSection(const AnsiString& section) {
    // FindSection leaves the section as the child position, so RemoveChildElem removes it together
    // with all its keys.
    if (FindSection(section) && m_markup.RemoveChildElem()) {
        Changed();
    }
}

void LXmlConfig::ClearSectionValues(const AnsiString& section) {
    if (!EnterSection(section)) {
        return;
    }
    // After each removal, ResetChildPos makes FindChildElem restart at the first remaining key;
    // the loop stops when none is left or a removal fails.
    while (m_markup.FindChildElem() && m_markup.RemoveChildElem()) {
        m_markup.ResetChildPos();
    }
    Changed();
}

void LXmlConfig::DeleteValue(const AnsiString& section, const AnsiString& key) {
    if (EnterSection(section) && FindKey(key) && m_markup.RemoveChildElem()) {
        Changed();
    }
}

// ---- LConfig ----

namespace lfc {

// The cast is unchecked and valid only while the object is an LXmlConfig, which has
// XmlConfigWideOps as its base, as LXmlConfig's copy constructor shows.
LXmlConfig& XmlConfigWideOps::Self() {
    return static_cast<LXmlConfig&>(*this);
}

const LXmlConfig& XmlConfigWideOps::Self() const {
    return static_cast<const LXmlConfig&>(*this);
}

// Each forwarder converts its wide arguments with AnsiString(WideString), which encodes in the
// ANSI code page, then calls the AnsiString member of the same name.
void XmlConfigWideOps::EraseSection(const WideString& section) {
    Self().EraseSection(AnsiString(section));
}

void XmlConfigWideOps::ClearSectionValues(const WideString& section) {
    Self().ClearSectionValues(AnsiString(section));
}

void XmlConfigWideOps::ReadSection(const WideString& section, LStringList& names) const {
    Self().ReadSection(AnsiString(section), names);
}

void XmlConfigWideOps::ReadSections(const WideString& root, LStringList& sections) const {
    Self().ReadSections(AnsiString(root), sections);
}

void XmlConfigWideOps::DeleteValue(const WideString& section, const WideString& key) {
    Self().DeleteValue(AnsiString(section), AnsiString(key));
}

WideString XmlConfigWideOps::ReadString(const WideString& section, const WideString& key,
                                        const WideString& def) const {
    // The AnsiString result is widened back, so a value passes from wide to ANSI to the document's
    // page on write, and the reverse on read.
    return WideString(Self().ReadString(AnsiString(section), AnsiString(key), AnsiString(def)));
}

LDateTime XmlConfigWideOps::ReadDateTime(const WideString& section, const WideString& key,
                                         const LDateTime& def) const {
    return Self().ReadDateTime(AnsiString(section), AnsiString(key), def);
}

double XmlConfigWideOps::ReadFloat(const WideString& section, const WideString& key, double def) const {
    return Self().ReadFloat(AnsiString(section), AnsiString(key), def);
}

int XmlConfigWideOps::ReadInteger(const WideString& section, const WideString& key, int def) const {
    return Self().ReadInteger(AnsiString(section), AnsiString(key), def);
}

bool XmlConfigWideOps::ReadBool(const WideString& section, const WideString& key, bool def) const {
    return Self().ReadBool(AnsiString(section), AnsiString(key), def);
}

void XmlConfigWideOps::WriteString(const WideString& section, const WideString& key,
                                   const WideString& value) {
    Self().WriteString(AnsiString(section), AnsiString(key), AnsiString(value));
}

void XmlConfigWideOps::WriteDateTime(const WideString& section, const WideString& key,
                                     const LDateTime& value) {
    Self().WriteDateTime(AnsiString(section), AnsiString(key), value);
}

void XmlConfigWideOps::WriteFloat(const WideString& section, const WideString& key, double value) {
    Self().WriteFloat(AnsiString(section), AnsiString(key), value);
}

void XmlConfigWideOps::WriteInteger(const WideString& section, const WideString& key, int value) {
    Self().WriteInteger(AnsiString(section), AnsiString(key), value);
}

void XmlConfigWideOps::WriteBool(const WideString& section, const WideString& key, bool value) {
    Self().WriteBool(AnsiString(section), AnsiString(key), value);
}

} // namespace lfc
