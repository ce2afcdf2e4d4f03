#include "lfc/config/LIniFileConfig.h"

#include "config/IniSections.h"
#include "lfc/core/LException.h"
#include "lfc/core/LLogger.h"
#include "lfc/core/LMessageText.h"
#include "lfc/core/LStringList.h"
#include "lfc/streams/LMemoryStream.h"
#include "lfc/system/SystemUtil.h"
#include "platform/AtomicFile.h"
#include "streams/StreamSupport.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

namespace {

// The line numbers this file's failure log lines carry; readers of the log match on them.
constexpr int kLoadFailureLine = 111;
constexpr int kDestructorFailureLine = 29;

std::uint32_t Fold(wchar_t c) {
    const auto u = static_cast<std::uint32_t>(c);
    return u >= 'a' && u <= 'z' ? u - ('a' - 'A') : u;
}

int CompareSizes(std::size_t a, std::size_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// A line break inside a name or value would split its line in the file and be read back as other
// sections or keys: it is written as a blank.
WideString OneLine(const WideString& text) {
    if (text.find_first_of(L"\r\n") == WideString::npos) {
        return text;
    }
    WideString line(text);
    std::replace(line.begin(), line.end(), L'\r', L' ');
    std::replace(line.begin(), line.end(), L'\n', L' ');
    return line;
}

WideString ThroughAnsi(const WideString& text) {
    return WideString(AnsiString(text));
}

} // namespace

// ---- names ----

int LIniFileConfig::LConfigName::Compare(std::wstring_view a, std::wstring_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t x = Fold(a[i]);
        const std::uint32_t y = Fold(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return CompareSizes(a.size(), b.size());
}

namespace lfc::detail {
namespace {

// The characters of a name reference, brackets included, folded to upper case.
template <typename F>
void ForEachFolded(const NameRef& name, F f) {
    if (name.bracketed) {
        f(static_cast<std::uint32_t>('['));
    }
    for (wchar_t c : name.text) {
        f(Fold(c));
    }
    if (name.bracketed) {
        f(static_cast<std::uint32_t>(']'));
    }
}

std::size_t LengthOf(const NameRef& name) {
    return name.text.size() + (name.bracketed ? 2 : 0);
}

std::uint32_t FoldedAt(const NameRef& name, std::size_t i) {
    if (!name.bracketed) {
        return Fold(name.text[i]);
    }
    if (i == 0) {
        return '[';
    }
    return i <= name.text.size() ? Fold(name.text[i - 1]) : ']';
}

} // namespace

std::size_t NameHash::operator()(const NameRef& name) const {
    // FNV-1a over the folded code points.
    std::uint64_t hash = 14695981039346656037ull;
    ForEachFolded(name, [&hash](std::uint32_t c) { hash = (hash ^ c) * 1099511628211ull; });
    return static_cast<std::size_t>(hash);
}

bool NameEqual::operator()(const NameRef& a, const NameRef& b) const {
    const std::size_t length = LengthOf(a);
    if (length != LengthOf(b)) {
        return false;
    }
    if (a.bracketed == b.bracketed) {
        for (std::size_t i = 0; i < a.text.size(); ++i) {
            if (Fold(a.text[i]) != Fold(b.text[i])) {
                return false;
            }
        }
        return true;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (FoldedAt(a, i) != FoldedAt(b, i)) {
            return false;
        }
    }
    return true;
}

} // namespace lfc::detail

using lfc::detail::IniKeys;
using lfc::detail::IniSections;
using lfc::detail::NameRef;

// ---- construction ----

LIniFileConfig::LIniFileConfig() : m_sections(std::make_unique<IniSections>()) {}

LIniFileConfig::LIniFileConfig(const WideString& fileName) : LIniFileConfig() {
    LoadFromFile(fileName);
}

LIniFileConfig::LIniFileConfig(LStream& stream) : LIniFileConfig() {
    LoadFromStream(stream);
}

LIniFileConfig::LIniFileConfig(const LIniFileConfig& other)
    : LConfig(other), m_sections(std::make_unique<IniSections>()) {
    Assign(other);
}

LIniFileConfig& LIniFileConfig::operator=(const LIniFileConfig& other) {
    if (this != &other) {
        Assign(other);
    }
    return *this;
}

LIniFileConfig::~LIniFileConfig() {
    if (!m_modified || m_fileName.empty()) {
        return;
    }
    try {
        SaveToFile(m_fileName);
    } catch (const std::exception& e) {
        LogException(e, __FILE__, kDestructorFailureLine);
    } catch (...) {
        try {
            LogEvent(kLogError, L"(K0133)LIniFileConfig::~LIniFileConfig", __LMSG(L"unkown error"));
        } catch (...) {
            // Nothing can be reported from here.
        }
    }
}

// ---- loading ----

namespace {

std::unique_ptr<IniSections> Parse(const LStringList& lines, bool barForm) {
    using Name = LIniFileConfig::LConfigName;
    auto sections = std::make_unique<IniSections>();
    IniKeys* current = nullptr; // null before the first section and inside an ignored repeated one
    bool barSection = false;
    const int count = lines.Count();
    for (int i = 0; i < count; ++i) {
        const WideString line = lines.Strings(static_cast<unsigned int>(i));
        if (line.empty()) {
            continue;
        }
        const wchar_t first = line.front();
        if ((first == L'[' && line.back() == L']') || (barForm && first == L'|')) {
            auto [it, inserted] = sections->try_emplace(Name(line));
            current = inserted ? &it->second : nullptr;
            barSection = barForm && line.compare(L"|") == 0;
            continue;
        }
        if (first == L';' || current == nullptr) {
            continue;
        }
        if (barSection) {
            // "key|value": the value ends at a further "|".
            const std::size_t bar = line.find(L'|');
            if (bar != WideString::npos && bar + 1 < line.size()) {
                const std::size_t end = line.find(L'|', bar + 1);
                const std::size_t length = end == WideString::npos ? WideString::npos : end - bar - 1;
                current->try_emplace(Name(WideString(line.substr(0, bar))),
                                     WideString(line.substr(bar + 1, length)));
                continue;
            }
        }
        const std::size_t eq = line.find(L'=');
        if (eq == WideString::npos) {
            continue; // not an entry
        }
        current->try_emplace(Name(WideString(line.substr(0, eq))), WideString(line.substr(eq + 1)));
    }
    return sections;
}

} // namespace

void LIniFileConfig::ParseLines(const LStringList& lines, bool barForm) {
    std::unique_ptr<IniSections> parsed = Parse(lines, barForm);
    m_sections.swap(parsed);
    m_modified = false;
}

void LIniFileConfig::LoadFromFile(const WideString& fileName) {
    if (!FileExists(fileName)) {
        return;
    }
    try {
        LStringList lines;
        lines.LoadFromFile(fileName);
        ReadFileLines(lines);
        m_fileName = fileName;
    } catch (const std::exception& e) {
        LogException(e, __FILE__, kLoadFailureLine);
    } catch (...) {
        try {
            LogEvent(kLogError, L"LIniFileConfig::LoadFromFile", __LMSG(L"unkown error"));
        } catch (...) {
            // Nothing can be reported from here.
        }
    }
}

void LIniFileConfig::LoadFromStream(LStream& stream) {
    LStringList lines;
    lines.LoadFromStream(stream);
    ParseLines(lines, false);
    m_fileName.clear();
}

// ---- saving ----

void LIniFileConfig::BuildLines(LStringList& lines) const {
    for (const auto& [name, values] : *m_sections) {
        lines.Add(OneLine(name.Text()));
        for (const auto& [key, value] : values) {
            lines.Add(OneLine(key.Text()) + L"=" + OneLine(value));
        }
    }
}

void LIniFileConfig::ReadFileLines(const LStringList& lines) {
    ParseLines(lines, true);
}

void LIniFileConfig::WriteBody(LStream& stream) const {
    LStringList lines;
    BuildLines(lines);
    lines.SaveToStream(stream, true);
}

void LIniFileConfig::SaveToStream(LStream& stream, bool) const {
    WriteBody(stream);
}

void LIniFileConfig::SaveToFile(const WideString& fileName, bool) const {
    const WideString& target = fileName.empty() ? m_fileName : fileName;
    if (target.empty()) {
        return;
    }
    LMemoryStream bytes;
    SaveToStream(bytes, true);
    const int error = lfc::detail::WriteFileAtomically(lfc::detail::NativePath(target), bytes.Memory(),
                                                       static_cast<std::size_t>(bytes.Size()));
    if (error != 0) {
        lfc::detail::ThrowSystemError(error);
    }
}

void LIniFileConfig::Save() const {
    if (m_modified && !m_fileName.empty()) {
        SaveToFile(m_fileName);
    }
}

// ---- whole-store operations ----

bool LIniFileConfig::Empty() const {
    return m_sections->empty();
}

void LIniFileConfig::Clear() {
    m_sections->clear();
    m_modified = false;
}

void LIniFileConfig::Assign(const LIniFileConfig& other) {
    if (&other != this) {
        auto copy = std::make_unique<IniSections>(*other.m_sections);
        m_sections.swap(copy);
    }
    m_modified = true;
}

LIniFileConfig& LIniFileConfig::operator+=(const LIniFileConfig& other) {
    m_modified = true;
    if (&other == this) {
        return *this;
    }
    for (const auto& [name, values] : *other.m_sections) {
        auto [section, inserted] = m_sections->try_emplace(name, values);
        if (inserted) {
            continue;
        }
        for (const auto& [key, value] : values) {
            auto [entry, added] = section->second.try_emplace(key, value);
            if (!added) {
                entry->second = value;
            }
        }
    }
    return *this;
}

// ---- LConfig ----

LIniFileConfig::KeyValues* LIniFileConfig::FindSection(const WideString& section) const {
    if (section.empty()) {
        return nullptr;
    }
    const auto it = m_sections->find(NameRef{section, true});
    return it == m_sections->end() ? nullptr : &it->second;
}

void LIniFileConfig::Changed() {
    m_modified = true;
    if (m_notify != nullptr) {
        m_notify->OnConfigChanged(this);
    }
}

void LIniFileConfig::EraseSection(const WideString& section) {
    if (section.empty()) {
        return;
    }
    const auto it = m_sections->find(NameRef{section, true});
    if (it == m_sections->end()) {
        return;
    }
    m_sections->erase(it);
    Changed();
}

void LIniFileConfig::ClearSectionValues(const WideString& section) {
    KeyValues* values = FindSection(section);
    if (values == nullptr || values->empty()) {
        return;
    }
    values->clear();
    Changed();
}

void LIniFileConfig::DeleteValue(const WideString& section, const WideString& key) {
    KeyValues* values = FindSection(section);
    if (values == nullptr) {
        return;
    }
    const auto it = values->find(NameRef{key});
    if (it == values->end()) {
        return;
    }
    values->erase(it);
    Changed();
}

void LIniFileConfig::ReadSection(const WideString& section, LStringList& names) const {
    if (const KeyValues* values = FindSection(section)) {
        for (const auto& entry : *values) {
            names.Add(entry.first.Text());
        }
    }
}

void LIniFileConfig::ReadSections(const WideString& root, LStringList& sections) const {
    if (!root.empty()) {
        return;
    }
    for (const auto& entry : *m_sections) {
        const WideString& name = entry.first.Text();
        const WideString inner = name.size() < 2 ? WideString() : WideString(name.substr(1, name.size() - 2));
        sections.Add(ThroughAnsi(inner));
    }
}

WideString LIniFileConfig::ReadString(const WideString& section, const WideString& key,
                                      const WideString& def) const {
    if (section.empty() || m_sections->empty()) {
        return def;
    }
    const KeyValues* values = FindSection(section);
    if (values == nullptr && section.front() == L'|') {
        // A section of the "|" form is named by its whole line.
        const auto it = m_sections->find(NameRef{section});
        if (it != m_sections->end()) {
            values = &it->second;
        }
    }
    if (values == nullptr) {
        return def;
    }
    const auto it = values->find(NameRef{key});
    return it == values->end() ? def : it->second;
}

void LIniFileConfig::WriteString(const WideString& section, const WideString& key, const WideString& value) {
    if (section.empty()) {
        return;
    }
    if (KeyValues* values = FindSection(section)) {
        const auto it = values->find(NameRef{key});
        if (it == values->end()) {
            values->try_emplace(LConfigName(key), ThroughAnsi(value));
        } else if (it->second.compare(value) == 0) {
            return;
        } else {
            it->second = value;
        }
    } else {
        IniKeys fresh;
        fresh.try_emplace(LConfigName(key), ThroughAnsi(value));
        m_sections->try_emplace(LConfigName(L"[" + section + L"]"), std::move(fresh));
    }
    Changed();
}
