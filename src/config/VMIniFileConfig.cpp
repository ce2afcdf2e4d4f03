#include "lfc/config/LVMIniFileConfig.h"

#include "config/ProtectedText.h"
#include "core/NativePath.h"
#include "lfc/core/PathUtil.h"

#include "lfc/core/LLogger.h"
#include "lfc/core/LMessageText.h"
#include "lfc/core/LStringList.h"
#include "lfc/crypto/LAES.h"

#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// The key files were protected with before the key became a setting; files written by earlier
// versions open with it.
const char kBuiltInKey[] = "Velmarine?*&tovak@~!";

struct KeySetting {
    std::mutex lock;
    std::string key; // guarded by lock
};

KeySetting& Setting() {
    static KeySetting* setting = [] {
        auto* s = new KeySetting; // never freed: stores may be saved while the process exits
        const char* env = std::getenv("LFC_PROTECTED_CONFIG_KEY");
        s->key = env != nullptr && *env != '\0' ? env : kBuiltInKey;
        return s;
    }();
    return *setting;
}

LAES Cipher() {
    return LAES(GetProtectedConfigKey(), kAESKey256);
}

// The ciphertext of a file read as lines: each line without blanks at its ends, the lines joined. A
// file is one line; one that an editor wrapped or ended with blank lines still reads. Characters that
// are not ASCII cannot be ciphertext and stay recognisable as such.
std::string CipherText(const LStringList& lines) {
    std::string text;
    for (int i = 0; i < lines.Count(); ++i) {
        const WideString line = lines.Strings(static_cast<unsigned int>(i));
        text.reserve(text.size() + line.size() + 1);
        for (const wchar_t c : line) {
            text.push_back(c < 0x80 ? static_cast<char>(c) : '\x01');
        }
        text.push_back('\n');
    }
    lfc::detail::JoinCipherLines(text);
    return text;
}

// Every byte, NULs included.
AnsiString Bytes(std::string&& s) {
    AnsiString result;
    static_cast<std::string&>(result) = std::move(s);
    return result;
}

} // namespace

void SetProtectedConfigKey(const AnsiString& key) {
    KeySetting& setting = Setting();
    const std::lock_guard<std::mutex> guard(setting.lock);
    setting.key = key;
}

AnsiString GetProtectedConfigKey() {
    KeySetting& setting = Setting();
    const std::lock_guard<std::mutex> guard(setting.lock);
    return AnsiString(setting.key);
}

LVMIniFileConfig::LVMIniFileConfig(const WideString& fileName) {
    // Loaded here, not by the base constructor, so that the file is read as ciphertext.
    LoadFromFile(fileName);
}

LVMIniFileConfig::LVMIniFileConfig(LStream& stream) {
    LoadFromStream(stream);
}

LVMIniFileConfig::LVMIniFileConfig(const LVMIniFileConfig& other) : LIniFileConfig(other) {}

LVMIniFileConfig& LVMIniFileConfig::operator=(const LVMIniFileConfig& other) {
    LIniFileConfig::operator=(other);
    return *this;
}

LVMIniFileConfig::~LVMIniFileConfig() {
    if (!Modified() || FileName().empty()) {
        return;
    }
    // The base destructor would write the plain form: the flag is cleared whatever happens here.
    SetModified(false);
    try {
        SaveToFile(FileName());
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
    } catch (...) {
        LogEvent(kLogError, L"LVMIniFileConfig::~LVMIniFileConfig", __LMSG(L"unkown error"));
    }
}

bool DecryptProtectedFile(const WideString& fileName, AnsiString& plain, AnsiString& error) {
    plain.clear();
    error.clear();
    std::string bytes;
    if (const int failure = lfc::detail::ReadWholeFile(lfc::detail::NativePath(fileName), bytes)) {
        error = "cannot be read: " + AnsiString(SysErrorMessage(failure));
        return false;
    }
    lfc::detail::JoinCipherLines(bytes);
    std::string text;
    const char* fault = lfc::detail::DecryptProtectedText(bytes, text);
    if (fault != nullptr) {
        error = fault;
        return false;
    }
    plain = Bytes(std::move(text));
    return true;
}

void LVMIniFileConfig::ReadFile(const WideString& fileName) {
    LStringList lines;
    lines.LoadFromFile(fileName);
    ReadFileLines(lines);
}

void LVMIniFileConfig::ReadFileLines(const LStringList& lines) {
    // Anything that does not decrypt to text gives an empty store.
    std::string plain;
    lfc::detail::DecryptProtectedText(CipherText(lines), plain);
    LStringList plainLines;
    plainLines.SetText(WideString(Bytes(std::move(plain))));
    ParseLines(plainLines, false);
}

void LVMIniFileConfig::WriteBody(LStream& stream) const {
    LStringList plainLines;
    BuildLines(plainLines);
    const AnsiString cipher = Cipher().StringEncrypt(AnsiString(plainLines.Text()));
    if (cipher.empty()) {
        // Never written in the clear, and never as an empty file that would read as an empty store.
        throw std::runtime_error("LAES::StringEncrypt() failed");
    }
    LStringList file;
    file.Add(WideString(cipher));
    file.SaveToStream(stream, true);
}
