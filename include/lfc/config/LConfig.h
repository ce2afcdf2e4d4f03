// The abstract store of named values grouped in sections that every settings record reads and writes,
// and the listener told of its changes.
//
// Section and key names compare without regard to the case of ASCII letters; values are kept as given.
// Missing sections or keys are never errors: reads return the default, removals do nothing. A store
// takes no locks unless an implementation says so; one thread uses it at a time.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/core/LDateTime.h"

class LConfig;
class LStringList;

// Supplied and owned by the caller; it must stay alive while registered. OnConfigChanged runs on the
// thread that made the change, after the change, once per effective change.
class LFC_API LConfigNotifyEvent {
public:
    virtual ~LConfigNotifyEvent() = default;
    virtual void OnConfigChanged(LConfig* config) = 0;
};

// A derived store supplies the string and section operations; the typed reads and writes are
// built here on ReadString and WriteString, with these text forms: integers in decimal, floating
// point numbers as the shortest "%g"-style text that reads back as the same number, booleans as
// "TRUE"/"FALSE" (any other stored text reads as false), dates as "%Y-%m-%d %H:%M:%S" (whole
// seconds). A typed read passes its default through the same text form.
class LFC_API LConfig {
public:
    virtual ~LConfig() = default;

    // Removes a section with all its values.
    virtual void EraseSection(const WideString& section) = 0;
    // Removes all values of a section; the section stays.
    virtual void ClearSectionValues(const WideString& section) = 0;
    // Appends the key names of a section to names (which is not cleared).
    virtual void ReadSection(const WideString& section, LStringList& names) const = 0;
    // Appends the section names to sections (which is not cleared).
    virtual void ReadSections(const WideString& root, LStringList& sections) const = 0;
    virtual void DeleteValue(const WideString& section, const WideString& key) = 0;
    virtual WideString ReadString(const WideString& section, const WideString& key,
                                  const WideString& def) const = 0;
    virtual LDateTime ReadDateTime(const WideString& section, const WideString& key,
                                   const LDateTime& def) const;
    virtual double ReadFloat(const WideString& section, const WideString& key, double def) const;
    virtual int ReadInteger(const WideString& section, const WideString& key, int def) const;
    virtual bool ReadBool(const WideString& section, const WideString& key, bool def) const;
    virtual void WriteString(const WideString& section, const WideString& key, const WideString& value) = 0;
    virtual void WriteDateTime(const WideString& section, const WideString& key, const LDateTime& value);
    virtual void WriteFloat(const WideString& section, const WideString& key, double value);
    virtual void WriteInteger(const WideString& section, const WideString& key, int value);
    virtual void WriteBool(const WideString& section, const WideString& key, bool value);
    // The one listener (not owned); a new registration replaces the previous one, nullptr removes it.
    virtual void RegisterNotifyEvent(LConfigNotifyEvent* event) = 0;

protected:
    LConfig() = default;
    LConfig(const LConfig&) = default;
    LConfig& operator=(const LConfig&) = default;
};
