// Fuzzes the reading of protected parameter files with arbitrary bytes: the file's lines through the
// protected store's reader, and the bytes as ciphertext through LAES in both key lengths and both
// forms. The bytes as plain data must come back whole from their own ciphertext.
#include "lfc/config/LVMIniFileConfig.h"
#include "lfc/core/LStringList.h"
#include "lfc/crypto/LAES.h"
#include "lfc/streams/LMemoryStream.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Reaches the file form's reader, which a file on disk would otherwise be needed for.
class FileFormProbe : public LVMIniFileConfig {
public:
    void ReadLines(const LStringList& lines) { ReadFileLines(lines); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* bytes = reinterpret_cast<const char*>(data);
    LMemoryStream input;
    if (size > 0) {
        input.Write(data, static_cast<std::uint32_t>(size));
    }
    input.SetPosition(0);
    LStringList lines;
    lines.LoadFromStream(input);
    FileFormProbe store;
    store.ReadLines(lines);
    (void)store.Empty();

    const AnsiString text(bytes, static_cast<unsigned int>(size));
    for (const LAESKeyBit bits : {kAESKey128, kAESKey256}) {
        const LAES aes(GetProtectedConfigKey(), bits);
        (void)aes.StringDecrypt(text);
        LMemoryStream out;
        (void)aes.StreamDecrypt(input, out);

        const AnsiString cipher = aes.StringEncrypt(text);
        const AnsiString back = aes.StringDecrypt(cipher);
        if (back.size() != size || (size > 0 && std::memcmp(back.data(), bytes, size) != 0)) {
            std::abort();
        }
    }
    return 0;
}
