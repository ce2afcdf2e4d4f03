// The protected parameter file: an LIniFileConfig whose file is one line of AES-256 ciphertext in the
// library's printable encoding (LAES::StringEncrypt of the plain INI text, written in the ANSI code
// page, without header or byte-order mark). In memory it is the INI store unchanged: the same reads,
// writes, notifications and file name.
//
// LoadFromFile decrypts; SaveToStream, and with it SaveToFile, Save and the destructor's final save,
// encrypts, also when called through an LIniFileConfig reference, so a protected file stays protected
// after any change. LoadFromStream reads plain INI text, as LIniFileConfig does. A file that does not
// decrypt to INI text (a plain INI file, another key, damage) loads as an empty store; see
// DecryptProtectedFile for what is checked.
//
// The key is a process-wide setting, read when a file is loaded or saved. The cipher hides the content
// from a casual reader; it neither authenticates the file nor protects it from whoever knows the key.
//
// Not thread-safe, like LIniFileConfig; the key functions are thread-safe.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/config/LIniFileConfig.h"

// Sets the key of protected parameter files for the whole process. The key text's bytes up to its first
// NUL are the AES-256 key, cut to 32 bytes or padded with zero bytes. It starts as
// $LFC_PROTECTED_CONFIG_KEY when that is set and not empty, else as the library's built-in key.
LFC_API void SetProtectedConfigKey(const AnsiString& key);
LFC_API AnsiString GetProtectedConfigKey();

// Reads a protected parameter file and gives its plain INI text as it was enciphered (bytes in the ANSI
// code page), checked as far as the format allows: the file holds a whole number of cipher blocks in
// the cipher's alphabet (line breaks and blanks at line ends aside), the length recorded inside and the
// padding fit them, and the plain data is text (no control characters but tab and line ends; valid
// UTF-8 when the ANSI code page is UTF-8). The format has no checksum: a wrong key or damage shows
// almost always, but a damaged file can still pass when the changed block decrypts to text by chance.
// Returns false with plain empty and the reason in error (a sentence without the file's name, such as
// "is damaged: its length is not a whole number of cipher blocks") when the file cannot be read or
// fails a check. Holds the file's bytes and the plain text at once, nothing more. Thread-safe.
LFC_API bool DecryptProtectedFile(const WideString& fileName, AnsiString& plain, AnsiString& error);

class LFC_API LVMIniFileConfig : public LIniFileConfig {
public:
    LVMIniFileConfig() = default;
    // LoadFromFile(fileName).
    explicit LVMIniFileConfig(const WideString& fileName);
    // LoadFromStream(stream): plain INI text; stream errors propagate.
    explicit LVMIniFileConfig(LStream& stream);
    // Copies the sections; the copy has no file name and no listener, and is modified.
    LVMIniFileConfig(const LVMIniFileConfig& other);
    LVMIniFileConfig& operator=(const LVMIniFileConfig& other);
    // Saves the enciphered form to FileName() first when modified; a failed save is logged, not thrown.
    ~LVMIniFileConfig() override;

protected:
    void ReadFile(const WideString& fileName) override;
    void ReadFileLines(const LStringList& lines) override;
    void WriteBody(LStream& stream) const override;
};
