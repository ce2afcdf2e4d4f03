// Fuzzes the INI text reader with arbitrary bytes, in both forms: as a stream (the "=" form) and as a
// file's lines (also the "|" form). Whatever it reads is read back key by key, saved, and read again.
#include "lfc/config/LIniFileConfig.h"
#include "lfc/core/LStringList.h"
#include "lfc/streams/LMemoryStream.h"

#include <cstdint>

namespace {

// Reaches the file form's reader, which a file on disk would otherwise be needed for.
class FileFormProbe : public LIniFileConfig {
public:
    void ReadLines(const LStringList& lines) { ReadFileLines(lines); }
};

void ReadAll(const LIniFileConfig& config) {
    LStringList sections;
    config.ReadSections(L"", sections);
    for (int i = 0; i < sections.Count(); ++i) {
        const WideString section = sections.Strings(static_cast<unsigned int>(i));
        LStringList keys;
        config.ReadSection(section, keys);
        for (int k = 0; k < keys.Count(); ++k) {
            (void)config.ReadString(section, keys.Strings(static_cast<unsigned int>(k)), L"");
        }
    }
    (void)config.ReadString(L"|", L"key", L"");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LMemoryStream input;
    if (size > 0) {
        input.Write(data, static_cast<std::uint32_t>(size));
    }
    input.SetPosition(0);
    LIniFileConfig config(input);
    ReadAll(config);

    LMemoryStream saved;
    config.SaveToStream(saved);
    saved.SetPosition(0);
    LIniFileConfig again(saved);
    ReadAll(again);

    LStringList lines;
    input.SetPosition(0);
    lines.LoadFromStream(input);
    FileFormProbe barForm;
    barForm.ReadLines(lines);
    ReadAll(barForm);
    barForm.WriteString(L"Fuzz", L"key", L"value");
    barForm.DeleteValue(L"Fuzz", L"key");
    return 0;
}
