// A store of named values in a small XML file: each section is an element directly below the document's
// root element, each key an element inside its section, each value the text of its key element:
//
//     <?xml version="1.0" encoding="GB2312" ?>
//     <Velmarine-Orn><Server><Port>104</Port></Server></Velmarine-Orn>
//
// The file is held in an LMarkup and written back whole by the destructor (or Save) when it changed.
// Section and key names are matched exactly (case-sensitively); of several elements of one name the
// first counts. A name that cannot be an element name is never found and cannot be written.
//
// Names and values are taken and returned as 8-bit text in the ANSI code page and converted to and from
// the document's declared encoding (GB2312 for a new file; UTF-8 for a file without declaration; an
// encoding the library does not know is taken as the ANSI code page). Characters the document's encoding
// lacks are written as '?'.
//
// Reading never changes the file. A file that exists but cannot be read or parsed (GetError tells why)
// gives the defaults, and writes leave it alone: it is never replaced by a new document. Every change
// marks the store modified and calls the listener, also when the value written was already stored.
//
// Through LConfig the store is the same: the wide-text operations convert through the ANSI code page
// and use the operations below. The 8-bit operations hide LConfig's wide ones of the same names on
// purpose (calls with string literals pick them); the wide ones stay reachable through an LConfig&. Not
// thread-safe: one thread uses an instance at a time, reads included (they move the navigator). The listener
// is called on the writing thread.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/config/LConfig.h"
#include "lfc/xml/LMarkup.h"

class LStringList;
class LXmlConfig;

namespace lfc {
// LConfig's wide-text operations for LXmlConfig, forwarding to its 8-bit ones. A separate base keeps
// the two sets of names apart, so that LXmlConfig's own calls with string literals are not ambiguous.
class LFC_API XmlConfigWideOps : public LConfig {
public:
    void EraseSection(const WideString& section) final;
    void ClearSectionValues(const WideString& section) final;
    void ReadSection(const WideString& section, LStringList& names) const final;
    void ReadSections(const WideString& root, LStringList& sections) const final;
    void DeleteValue(const WideString& section, const WideString& key) final;
    WideString ReadString(const WideString& section, const WideString& key,
                          const WideString& def) const final;
    LDateTime ReadDateTime(const WideString& section, const WideString& key,
                           const LDateTime& def) const final;
    double ReadFloat(const WideString& section, const WideString& key, double def) const final;
    int ReadInteger(const WideString& section, const WideString& key, int def) const final;
    bool ReadBool(const WideString& section, const WideString& key, bool def) const final;
    void WriteString(const WideString& section, const WideString& key, const WideString& value) final;
    void WriteDateTime(const WideString& section, const WideString& key, const LDateTime& value) final;
    void WriteFloat(const WideString& section, const WideString& key, double value) final;
    void WriteInteger(const WideString& section, const WideString& key, int value) final;
    void WriteBool(const WideString& section, const WideString& key, bool value) final;

private:
    friend class ::LXmlConfig;
    XmlConfigWideOps() = default;
    XmlConfigWideOps(const XmlConfigWideOps&) = default;
    XmlConfigWideOps& operator=(const XmlConfigWideOps&) = default;
    LXmlConfig& Self();
    const LXmlConfig& Self() const;
};
} // namespace lfc

class LFC_API LXmlConfig : public lfc::XmlConfigWideOps {
public:
    // Loads the file when it exists; otherwise starts the new document (declaration and empty root
    // element), not yet written and not modified.
    explicit LXmlConfig(const AnsiString& fileName);
    // The copy holds the same document, file name and modified flag, without the listener.
    LXmlConfig(const LXmlConfig& other);
    LXmlConfig& operator=(const LXmlConfig& other);
    // Saves to FileName() when modified; a failed save is logged, not thrown.
    ~LXmlConfig() override;

    // The stored value, or def when the section or the key is missing.
    AnsiString ReadString(const AnsiString& section, const AnsiString& key, const AnsiString& def) const;
    // Decimal text (ToInt).
    int ReadInteger(const AnsiString& section, const AnsiString& key, int def) const;
    // ToDouble of the text.
    double ReadFloat(const AnsiString& section, const AnsiString& key, double def) const;
    // True exactly for "TRUE" in any case; any other stored text is false.
    bool ReadBool(const AnsiString& section, const AnsiString& key, bool def) const;
    // A date and time, a date or a time of day, as LDateTime's text constructor reads it.
    LDateTime ReadDateTime(const AnsiString& section, const AnsiString& key, const LDateTime& def) const;
    // Appends the names of the section's child elements, in document order (names is not cleared).
    void ReadSection(const AnsiString& section, LStringList& keys) const;
    // Appends the names of the child elements of the top-level element named root (empty: the root
    // element, whatever its name), in document order. The list is not cleared.
    void ReadSections(const AnsiString& root, LStringList& sections) const;

    // Creates the section and the key when missing (at the end of their parent), else replaces the
    // key's text. Nothing happens (not modified) when a name cannot be an element name.
    void WriteString(const AnsiString& section, const AnsiString& key, const AnsiString& value);
    void WriteInteger(const AnsiString& section, const AnsiString& key, int value);
    // The "%f" text when it reads back as the same number, else the shortest "%g" text that does.
    void WriteFloat(const AnsiString& section, const AnsiString& key, double value);
    // "TRUE" or "FALSE".
    void WriteBool(const AnsiString& section, const AnsiString& key, bool value);
    // "%Y-%m-%d %H:%M:%S", so that the date survives with the time of day.
    void WriteDateTime(const AnsiString& section, const AnsiString& key, const LDateTime& value);
    // Removes the section element. Nothing for an empty name or a missing section.
    void EraseSection(const AnsiString& section);
    // Removes every child element of the section; the section stays. Nothing for an empty name or a
    // missing section.
    void ClearSectionValues(const AnsiString& section);
    // Removes the key element when section and key exist.
    void DeleteValue(const AnsiString& section, const AnsiString& key);

    // The one listener (not owned); a new registration replaces the previous one, nullptr removes it.
    void RegisterNotifyEvent(LConfigNotifyEvent* event) override { m_notify = event; }

    // Writes the document to FileName() now, whether modified or not. False on failure (GetError tells
    // why, the old file stays); on success the store is no longer modified.
    bool Save();
    AnsiString FileName() const { return m_fileName; }
    bool Modified() const { return m_modified; }
    void SetModified(bool modified) { m_modified = modified; }
    // True when the store can be read and written: a new document, a file that parsed, or a file without
    // elements yet (empty, or a declaration alone), which takes the root element.
    bool IsWellFormed() const { return m_writable; }
    // The navigator's last result: "<n> bytes" after a load or save, the parse error of a malformed file
    // ("Element 'A' at offset 0 not ended", ...) or the system's text for a failed read or write.
    AnsiString GetError() const { return m_markup.GetError(); }

private:
    bool FindSection(const AnsiString& section) const;
    bool FindKey(const AnsiString& key) const;
    bool EnterSection(const AnsiString& section) const;
    AnsiString ToDocument(const AnsiString& text) const;
    AnsiString FromDocument(const AnsiString& text) const;
    void Changed();

    // The document and the positions every operation starts by resetting.
    mutable LMarkup m_markup;
    AnsiString m_fileName;
    bool m_modified = false;
    LConfigNotifyEvent* m_notify = nullptr; // not owned
    // Set when the document is loaded or created.
    bool m_writable = false; // a root element exists and the document can be edited
    int m_codePage = 0;      // the document's encoding; 0: the ANSI code page, no conversion
};
