// An LConfig over an INI text file. The whole file is parsed into memory, read and changed there, and
// written back on an explicit save, or by the destructor when there are unsaved changes.
//
// File form, read line by line (any of the encodings LStringList detects; blank lines vanish):
//   - "[Name]" (first character "[", last "]") starts a section whose name is the whole line; callers
//     name it without the brackets. A later section of the same name (any case) is ignored whole.
//   - A line starting with ";" is a comment; lines before the first section are ignored.
//   - Other lines are key=value, split at the first "=" with nothing trimmed. The first occurrence of
//     a key (any case) wins. A line without "=" is ignored.
//   - LoadFromFile only: a line starting with "|" also starts a section, named by the whole line; in a
//     section named exactly "|" a line "key|value" holds key and value (a third "|" ends the value).
// Saving writes the sections and keys in case-insensitive alphabetical order, in the "[...]" and "="
// forms, without comments or blank lines, in the ANSI code page; a line break inside a name or value
// is written as a blank, so no value can add lines to the file. A file is replaced at once: a failed
// save leaves the previous file as it was.
//
// Memory: a loaded store keeps its file's text once (as UTF-8) with a small index entry per key, in
// all under three times the file's size; values changed or added are held on their own. Saving
// writes the text form to the file piece by piece, without a second copy of the whole.
//
// Not thread-safe: one thread uses an instance at a time. The listener is called on the writing
// thread, after each effective change (not for Assign, operator+=, loading or Clear).
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/config/LConfig.h"

#include <cstdint>
#include <memory>
#include <string_view>

class LStream;

namespace lfc::detail {
class IniStore;
} // namespace lfc::detail

class LFC_API LIniFileConfig : public LConfig {
public:
    // A section or key name that compares by its upper-case form (ASCII letters folded).
    class LConfigName {
    public:
        LConfigName() = default;
        LConfigName(const WideString& text) : m_text(text) {}
        operator WideString() const { return m_text; }
        const WideString& Text() const { return m_text; }

        bool operator==(const LConfigName& other) const { return Compare(m_text, other.m_text) == 0; }
        bool operator!=(const LConfigName& other) const { return !(*this == other); }
        bool operator<(const LConfigName& other) const { return Compare(m_text, other.m_text) < 0; }

        // Orders two names by their upper-case forms, code point by code point.
        static int Compare(std::wstring_view a, std::wstring_view b);

    private:
        WideString m_text;
    };

    LIniFileConfig();
    // LoadFromFile(fileName): a missing or unreadable file gives an empty store without a file name.
    explicit LIniFileConfig(const WideString& fileName);
    // LoadFromStream(stream); stream errors propagate.
    explicit LIniFileConfig(LStream& stream);
    // Copies the sections (as Assign); the copy has no file name and no listener, and is modified.
    LIniFileConfig(const LIniFileConfig& other);
    LIniFileConfig& operator=(const LIniFileConfig& other);
    // Saves to FileName() first when modified; a failed save is logged, not thrown. It writes the plain
    // form: a store with another file body saves itself in its own destructor and clears the flag.
    ~LIniFileConfig() override;

    // When the file does not exist nothing changes. Otherwise the store is replaced by the file's
    // content, FileName() becomes fileName and the store is not modified. Nothing is thrown: when the
    // file cannot be read the failure is logged and the store stays as it was.
    void LoadFromFile(const WideString& fileName);
    // Replaces the store by the stream's whole content (read from its start); FileName() becomes empty,
    // the store is not modified. Stream errors propagate and leave the store as it was.
    void LoadFromStream(LStream& stream);
    // Writes to fileName, or to FileName() when fileName is empty; nothing when both are empty. A
    // symbolic link is written through; the file keeps its permissions and owner. Throws LException
    // (the system's text) when the file cannot be written; the old file then stays unchanged. The
    // flag is not used. FileName() and Modified() do not change.
    void SaveToFile(const WideString& fileName, bool unused = true) const;
    // Writes the text form at the stream's position; stream errors propagate. The flag is not used.
    void SaveToStream(LStream& stream, bool unused = true) const;
    // SaveToFile(FileName()) when modified and FileName() is not empty. The flag stays set.
    void Save() const;

    // Removes every section; not modified afterwards.
    void Clear();
    // Replaces the sections by copies of other's and marks the store modified. The file name and the
    // listener stay.
    void Assign(const LIniFileConfig& other);
    // Marks the store modified, then copies in every section of other that is missing here and every
    // key of other's sections, replacing values of keys present in both.
    LIniFileConfig& operator+=(const LIniFileConfig& other);

    // The file last loaded successfully; empty when loaded from a stream or never loaded.
    WideString FileName() const { return m_fileName; }
    bool Empty() const;
    bool Modified() const { return m_modified; }
    void SetModified(bool modified) { m_modified = modified; }

    // Sections are named without their brackets. Empty section names are ignored by every operation.
    void EraseSection(const WideString& section) override;
    void ClearSectionValues(const WideString& section) override;
    // Keys in case-insensitive alphabetical order.
    void ReadSection(const WideString& section, LStringList& names) const override;
    // Only for an empty root: every section's name less its first and last character (the brackets),
    // in case-insensitive alphabetical order, passed through the ANSI code page.
    void ReadSections(const WideString& root, LStringList& sections) const override;
    void DeleteValue(const WideString& section, const WideString& key) override;
    // The stored value, or def. A section begun by a "|" line is found under that whole line (the
    // section "|" of a message table), whatever other sections there are.
    WideString ReadString(const WideString& section, const WideString& key,
                          const WideString& def) const override;
    // Creates the section or key when missing; a newly added value passes through the ANSI code page
    // (characters it lacks become '?'). Writing the value already stored changes nothing.
    void WriteString(const WideString& section, const WideString& key, const WideString& value) override;
    void RegisterNotifyEvent(LConfigNotifyEvent* event) override { m_notify = event; }

protected:
    // For stores with another file body: parses lines by the rules above (barForm: the "|" form of
    // LoadFromFile) into a new store content, then replaces the current one (not modified).
    void ParseLines(const LStringList& lines, bool barForm);
    // The text form's lines, as SaveToStream writes them.
    void BuildLines(LStringList& lines) const;
    // The file body. LoadFromFile hands the file's name to ReadFile, which replaces the store
    // (throwing leaves it as it was); SaveToStream, and so SaveToFile and Save, writes through
    // WriteBody. Both default to the plain text form. ReadFileLines does what ReadFile does with a
    // file's lines already read; a store with another body overrides both.
    virtual void ReadFile(const WideString& fileName);
    virtual void ReadFileLines(const LStringList& lines);
    virtual void WriteBody(LStream& stream) const;

private:
    // The section "[" + section + "]", or none (IniStore::kNone) for an empty or missing one.
    std::uint32_t FindSection(const WideString& section) const;
    void Changed();

    std::unique_ptr<lfc::detail::IniStore> m_store; // never null
    WideString m_fileName;
    bool m_modified = false;
    LConfigNotifyEvent* m_notify = nullptr; // not owned
};
