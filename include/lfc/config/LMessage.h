// The message table: texts that an installation may reword or translate without rebuilding, read
// from <application directory>/Config/msgtable.txt, an INI file (see LIniFileConfig) with these
// sections:
//   [Error], [Warning], [Hint]  keys: the code as five digits with leading zeros (00152); values: text
//   a "|" line, then lines "text|replacement"
// The table is read once, when the process first uses it, and again only after Destroy. A missing
// file is logged (source "message") and gives an empty table: every lookup returns its default.
//
// Thread-safe: creation on first use is guarded, so any thread may make the first call; lookups only
// read. Destroy must not run while other threads use the instance.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/core/LMessageText.h"

class LIniFileConfig;

class LFC_API LMessage {
public:
    // The process-wide instance, created (and the table read) on the first call.
    static LMessage* Instance();
    // Deletes the instance and its table; the next Instance reads the file again. Pointers obtained
    // before are invalid afterwards.
    static void Destroy();

    // "(" + code + ")" followed by the [Error] text of the code (nothing when there is none):
    // "(152)Disk full", or "(152)".
    AnsiString Error(int code) const;
    // The same with the [Warning] section.
    AnsiString Warning(int code) const;
    // The [Hint] text of the code alone; empty when there is none.
    AnsiString Hint(int code) const;
    // The replacement of text in the "|" section, or text itself when there is none. When that leaves
    // an empty text, a warning "Content does not exist:" + text is logged (source "LMessage::Msg").
    WideString Msg(const WideString& text) const;

    LMessage(const LMessage&) = delete;
    LMessage& operator=(const LMessage&) = delete;

protected:
    // Reads the table; a null path gives an empty table without looking for the file.
    explicit LMessage(const WideString* path);
    ~LMessage();

private:
    static AnsiString GetCode(int code);
    AnsiString Lookup(const wchar_t* section, int code) const;

    LIniFileConfig* m_table; // owned; never changed after construction
};
