/*
 * Keeps INI sections and keys in an IniStore held through m_store, and reads and writes them
 * through the LConfig string interface. Loading reads the file or stream bytes and turns them into
 * UTF-8 by their byte-order mark or the ANSI code page. It then parses them into a new store and
 * swaps that in, so a failure leaves the old store. Each edit ends in Changed, which sets
 * m_modified and tells the observer. The destructor saves a modified store to m_fileName through
 * an atomic file stream and logs any failure rather than letting it escape.
 */
#include "lfc/config/LIniFileConfig.h"

#include "config/IniStore.h"
#include "lfc/core/CodePage.h"
#include "lfc/core/LException.h"
#include "lfc/core/LLogger.h"
#include "lfc/core/LMessageText.h"
#include "lfc/core/LStringList.h"
#include "lfc/streams/LAtomicFileStream.h"
#include "lfc/streams/LFileStream.h"
#include "lfc/system/SystemUtil.h"
#include "streams/StreamSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// The line numbers this file's failure log lines carry; readers of the log match on them.
constexpr int kLoadFailureLine = 111;
constexpr int kDestructorFailureLine = 29;

// Only ASCII lowercase letters fold, to uppercase: 'a' (0x61) becomes 'A' (0x41); every other
// character is compared by its code as it is.
std::uint32_t Fold(wchar_t c) {
    const auto u = static_cast<std::uint32_t>(c);
    return u >= 'a' && u <= 'z' ? u - ('a' - 'A') : u;
}

int CompareSizes(std::size_t a, std::size_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

WideString ThroughAnsi(const WideString& text) {
    return WideString(AnsiString(text));
}

} // namespace

// ---- names ----

int LIniFileConfig::LConfigName::Compare(std::wstring_view a, std::wstring_view b) {
    // The shared prefix is compared folded, so "ab" and "AB" are equal up to there, and then the
    // shorter name sorts first: "ab" is before "ABC". Folding to uppercase ranks '_' (0x5F) after
    // every letter: "a_" against "aB" compares 0x5F with 0x42 and returns 1.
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

using lfc::detail::IniName;
using lfc::detail::IniStore;

// ---- construction ----

LIniFileConfig::LIniFileConfig() : m_store(std::make_unique<IniStore>()) {}

// Delegates so that m_store exists before LoadFromFile runs; a missing file leaves the new object
// empty.
LIniFileConfig::LIniFileConfig(const WideString& fileName) : LIniFileConfig() {
    LoadFromFile(fileName);
}

LIniFileConfig::LIniFileConfig(LStream& stream) : LIniFileConfig() {
    LoadFromStream(stream);
}

LIniFileConfig::LIniFileConfig(const LIniFileConfig& other)
    : LConfig(other), m_store(std::make_unique<IniStore>()) {
    Assign(other);
}

// Assign takes only the store and sets m_modified, so this object keeps its own file name, and its
// destructor writes the copied content to that file.
LIniFileConfig& LIniFileConfig::operator=(const LIniFileConfig& other) {
    if (this != &other) {
        Assign(other);
    }
    return *this;
}

// Saves only when there was an edit and a file name is known. Every exception is caught here so
// that none leaves the destructor.
LIniFileConfig::~LIniFileConfig() {
    if (!m_modified || m_fileName.empty()) {
        return;
    }
    try {
        SaveToFile(m_fileName);
    } catch (const std::exception& e) {
        // The fixed kDestructorFailureLine is logged in place of the real line, because log
        // readers match on that number.
        LogException(e, __FILE__, kDestructorFailureLine);
    } catch (...) {
        // LogEvent may throw as well, so it gets its own guard.
        try {
            LogEvent(kLogError, L"(K0133)LIniFileConfig::~LIniFileConfig", __LMSG(L"unkown error"));
        } catch (...) {
            // Nothing can be reported from here.
        }
    }
}

// ---- loading ----

namespace {

// The whole content of a stream, read from its start.

bool StartsWith(const std::string& bytes, const char* mark, std::size_t length) {
    // The size is checked first so that memcmp never reads past the end of a short text.
    return bytes.size() >= length && std::memcmp(bytes.data(), mark, length) == 0;
}

std::string ToUtf8(const std::wstring& text) {
    return lfc::EncodeCodePage(text.data(), text.size(), lfc::kCodePageUtf8);
}

// UTF-16 text (little endian, or big endian when swapped) as UTF-8, converted piece by piece so that
// no wide copy of the whole text is made. A piece never ends between the two halves of a pair.
std::string Utf16ToUtf8(const char* bytes, std::size_t size, bool bigEndian) {
    // Pieces of 1 MiB bound the size of the wide buffer. Being even, they never split a 16-bit
    // unit.
    constexpr std::size_t kPiece = 1 << 20;
    size &= ~std::size_t{1}; // an odd final byte is ignored
    std::string out;
    // The reserve is a guess of 1.5 output bytes per unit: 1000 input bytes give 500 units and 750
    // bytes reserved.
    out.reserve(size / 2 * 3 / 2);
    std::string swapped;
    std::wstring wide;
    for (std::size_t at = 0; at < size;) {
        std::size_t length = std::min(kPiece, size - at);
        const char* piece = bytes + at;
        if (bigEndian) {
            swapped.resize(length);
            // Each pair of bytes is swapped, so the conversion below always sees little-endian
            // units.
            for (std::size_t i = 0; i < length; i += 2) {
                swapped[i] = piece[i + 1];
                swapped[i + 1] = piece[i];
            }
            piece = swapped.data();
        }
        // Only a piece that is not the last can end in a high surrogate (0xD800 to 0xDBFF). When
        // one does, its two bytes are left for the next piece: a 1048576-byte piece is cut to
        // 1048574.
        if (at + length < size) {
            const auto last = static_cast<unsigned>(static_cast<unsigned char>(piece[length - 2]) |
                                                    static_cast<unsigned char>(piece[length - 1]) << 8);
            if (last >= 0xD800 && last <= 0xDBFF) {
                length -= 2; // the pair's first half goes with the next piece
            }
        }
        wide.resize(length / 2);
        // Utf16LEToWide returns how many wide characters it wrote, and the second resize trims the
        // buffer to that count.
        wide.resize(lfc::Utf16LEToWide(piece, length, wide.data()));
        out += ToUtf8(wide);
        at += length;
    }
    return out;
}

// A file's text as UTF-8: after a byte-order mark UTF-8, UTF-16 big or little endian; else the ANSI code
// page. UTF-8 text is kept as it is (invalid bytes read as U+FFFD wherever it is read).
std::string TextOf(std::string bytes) {
    // After a UTF-8 mark only the three mark bytes are removed.
    if (StartsWith(bytes, "\xEF\xBB\xBF", 3)) {
        bytes.erase(0, 3);
        return bytes;
    }
    if (StartsWith(bytes, "\xFE\xFF", 2) || StartsWith(bytes, "\xFF\xFE", 2)) {
        // FE FF marks big-endian and FF FE little-endian text; the mark itself is skipped.
        return Utf16ToUtf8(bytes.data() + 2, bytes.size() - 2, bytes[0] == '\xFE');
    }
    const int codePage = GetAnsiCodePage();
    // With UTF-8 as the ANSI code page, the bytes are already in the target form.
    if (codePage == lfc::kCodePageUtf8) {
        return bytes;
    }
    return ToUtf8(lfc::DecodeCodePage(bytes.data(), bytes.size(), codePage));
}

} // namespace

// The new store is built fully before the swap, so a throwing parse leaves the current store in
// place. The loaded store matches its source, so it counts as unmodified.
void LIniFileConfig::ParseLines(const LStringList& lines, bool barForm) {
    auto parsed = std::make_unique<IniStore>(IniStore::FromLines(lines, barForm));
    m_store.swap(parsed);
    m_modified = false;
}

void LIniFileConfig::ReadFile(const WideString& fileName) {
    std::string text;
    {
        // The block closes the file before the parse starts.
        LFileStream file(fileName, kFileModeReadShared);
        text = TextOf(lfc::detail::ReadWholeStream(file));
    }
    auto parsed = std::make_unique<IniStore>(IniStore::FromText(std::move(text), true));
    m_store.swap(parsed);
    m_modified = false;
}

void LIniFileConfig::ReadFileLines(const LStringList& lines) {
    ParseLines(lines, true);
}

// A missing file is skipped without logging. m_fileName is set only after a successful read, so
// Save and the destructor never write to a file that failed to load. Failures are logged and not
// thrown.
void LIniFileConfig::LoadFromFile(const WideString& fileName) {
    if (!FileExists(fileName)) {
        return;
    }
    try {
        ReadFile(fileName);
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

// Unlike LoadFromFile, exceptions pass to the caller here. Clearing m_fileName keeps Save and the
// destructor from writing stream content to an earlier file.
void LIniFileConfig::LoadFromStream(LStream& stream) {
    auto parsed =
        std::make_unique<IniStore>(IniStore::FromText(TextOf(lfc::detail::ReadWholeStream(stream)), false));
    m_store.swap(parsed);
    m_modified = false;
    m_fileName.clear();
}

// ---- saving ----

void LIniFileConfig::BuildLines(LStringList& lines) const {
    for (const IniStore::Id section : m_store->Sections()) {
        WideString name = m_store->SectionName(section);
        // Line breaks become blanks so that each section name and each key=value stays on one
        // line. Section names are stored with their brackets, so they are written as they are.
        std::replace(name.begin(), name.end(), L'\r', L' ');
        std::replace(name.begin(), name.end(), L'\n', L' ');
        lines.Add(name);
        for (const IniStore::Key key : m_store->Keys(section)) {
            WideString line = m_store->KeyName(section, key) + L"=" + m_store->Value(section, key);
            std::replace(line.begin(), line.end(), L'\r', L' ');
            std::replace(line.begin(), line.end(), L'\n', L' ');
            lines.Add(line);
        }
    }
}

void LIniFileConfig::WriteBody(LStream& stream) const {
    m_store->Write([&stream](const char* bytes, std::size_t size) {
        const unsigned long long position = stream.Position();
        // The stream is grown to the final size before the bytes are written.
        if (stream.Size() < position + size) {
            stream.SetSize(position + size);
        }
        std::size_t done = 0;
        while (done < size) {
            // Pieces of at most 1 GiB fit WriteBuffer's 32-bit count: a 3 GiB body is written in
            // three pieces.
            const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(size - done, 0x40000000));
            stream.WriteBuffer(bytes + done, piece);
            done += piece;
        }
    });
}

void LIniFileConfig::SaveToStream(LStream& stream, bool) const {
    WriteBody(stream);
}

void LIniFileConfig::SaveToFile(const WideString& fileName, bool) const {
    // An empty name falls back to the loaded file's name; with neither, nothing is written.
    const WideString& target = fileName.empty() ? m_fileName : fileName;
    if (target.empty()) {
        return;
    }
    LAtomicFileStream file(target);
    SaveToStream(file, true);
    // Commit is reached only after the whole body was written, and an exception from SaveToStream
    // skips it.
    file.Commit();
}

void LIniFileConfig::Save() const {
    if (m_modified && !m_fileName.empty()) {
        SaveToFile(m_fileName);
    }
}

// ---- whole-store operations ----

bool LIniFileConfig::Empty() const {
    return m_store->Empty();
}

void LIniFileConfig::Clear() {
    auto empty = std::make_unique<IniStore>();
    m_store.swap(empty);
    // An emptied store is not marked modified, so the destructor does not write it out.
    m_modified = false;
}

void LIniFileConfig::Assign(const LIniFileConfig& other) {
    if (&other != this) {
        auto copy = std::make_unique<IniStore>(*other.m_store);
        m_store.swap(copy);
    }
    // Set even for self-assignment, so the store is saved as if it had changed.
    m_modified = true;
}

LIniFileConfig& LIniFileConfig::operator+=(const LIniFileConfig& other) {
    m_modified = true;
    // Merging a store with itself is skipped, but it still counts as a change.
    if (&other != this) {
        m_store->Merge(*other.m_store);
    }
    return *this;
}

// ---- LConfig ----

std::uint32_t LIniFileConfig::FindSection(const WideString& section) const {
    // An empty section name never matches, so every caller that depends on it returns without
    // change.
    return section.empty() ? IniStore::kNone : m_store->FindSection(IniName{section, true});
}

void LIniFileConfig::Changed() {
    m_modified = true;
    if (m_notify != nullptr) {
        m_notify->OnConfigChanged(this);
    }
}

void LIniFileConfig::EraseSection(const WideString& section) {
    const IniStore::Id found = FindSection(section);
    if (found == IniStore::kNone) {
        return;
    }
    m_store->EraseSection(found);
    Changed();
}

void LIniFileConfig::ClearSectionValues(const WideString& section) {
    const IniStore::Id found = FindSection(section);
    // Only a clear that ClearSection reports as done marks the store modified.
    if (found == IniStore::kNone || !m_store->ClearSection(found)) {
        return;
    }
    Changed();
}

void LIniFileConfig::DeleteValue(const WideString& section, const WideString& key) {
    const IniStore::Id found = FindSection(section);
    if (found == IniStore::kNone) {
        return;
    }
    const IniStore::Key entry = m_store->FindKey(found, key);
    if (entry == IniStore::kNoKey) {
        return;
    }
    m_store->EraseKey(found, entry);
    Changed();
}

void LIniFileConfig::ReadSection(const WideString& section, LStringList& names) const {
    const IniStore::Id found = FindSection(section);
    if (found == IniStore::kNone) {
        return;
    }
    for (const IniStore::Key key : m_store->Keys(found)) {
        names.Add(m_store->KeyName(found, key));
    }
}

void LIniFileConfig::ReadSections(const WideString& root, LStringList& sections) const {
    // Only the root level, given as an empty root, is listed.
    if (!root.empty()) {
        return;
    }
    for (const IniStore::Id section : m_store->Sections()) {
        const WideString name = m_store->SectionName(section);
        // Stored names keep their delimiters, so the first and last characters are cut: "[Main]"
        // gives "Main". Names shorter than 2 characters give "".
        const WideString inner = name.size() < 2 ? WideString() : WideString(name.substr(1, name.size() - 2));
        sections.Add(ThroughAnsi(inner));
    }
}

WideString LIniFileConfig::ReadString(const WideString& section, const WideString& key,
                                      const WideString& def) const {
    if (section.empty() || m_store->Empty()) {
        return def;
    }
    // Plain names are read in one Read call. Names starting with '|' are first searched as a
    // bracketed section, then by their whole line.
    if (section.front() != L'|') {
        WideString value;
        if (m_store->Read(IniName{section, true}, key, value)) {
            return value;
        }
        return def;
    }
    IniStore::Id found = FindSection(section);
    if (found == IniStore::kNone) {
        // A section of the "|" form is named by its whole line.
        found = m_store->FindSection(IniName{section});
    }
    if (found == IniStore::kNone) {
        return def;
    }
    const IniStore::Key entry = m_store->FindKey(found, key);
    return entry == IniStore::kNoKey ? def : m_store->Value(found, entry);
}

void LIniFileConfig::WriteString(const WideString& section, const WideString& key, const WideString& value) {
    if (section.empty()) {
        return;
    }
    const IniStore::Id found = FindSection(section);
    if (found == IniStore::kNone) {
        // A new key's value is stored as it reads back after conversion to AnsiString and back.
        WideString stored = ThroughAnsi(value);
        // A new section is stored with its brackets added, which ReadSections strips again.
        const IniStore::Id added = m_store->AddSection(L"[" + section + L"]");
        m_store->AddKey(added, key, std::move(stored));
    } else {
        const IniStore::Key entry = m_store->FindKey(found, key);
        if (entry == IniStore::kNoKey) {
            m_store->AddKey(found, key, ThroughAnsi(value));
        } else if (m_store->ValueIs(found, entry, value)) {
            return;
        } else {
            m_store->SetValue(found, entry, value);
        }
    }
    Changed();
}
