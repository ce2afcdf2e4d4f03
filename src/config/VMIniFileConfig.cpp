#include "lfc/config/LVMIniFileConfig.h"

#include "lfc/core/LLogger.h"
#include "lfc/core/LMessageText.h"
#include "lfc/core/LStringList.h"
#include "lfc/crypto/LAES.h"

#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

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

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// The ciphertext of a file: its lines without surrounding blanks, joined. A file is one line; one that
// an editor wrapped or ended with blank lines still reads.
AnsiString CipherText(const LStringList& lines) {
    WideString text;
    for (int i = 0; i < lines.Count(); ++i) {
        const WideString line = lines.Strings(static_cast<unsigned int>(i));
        std::size_t begin = 0;
        std::size_t end = line.size();
        while (begin < end && IsBlank(line[begin])) {
            ++begin;
        }
        while (end > begin && IsBlank(line[end - 1])) {
            --end;
        }
        text.append(line, begin, end - begin);
    }
    return AnsiString(text);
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

void LVMIniFileConfig::ReadFileLines(const LStringList& lines) {
    const AnsiString plain = Cipher().StringDecrypt(CipherText(lines));
    LStringList plainLines;
    plainLines.SetText(WideString(plain));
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
