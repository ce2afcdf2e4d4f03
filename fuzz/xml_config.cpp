// Fuzzes XML configuration files: the bytes as a file's content, loaded by LXmlConfig, every section
// and key read in every type, then changed in memory (never saved).
#include "lfc/config/LXmlConfig.h"
#include "lfc/core/LStringList.h"

#include "lfc/core/LLogger.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

std::string FilePath() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/lfc-fuzz-xml-config." +
           std::to_string(::getpid()) + ".xml";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Records written at once rather than held: held ones look like a leak to the fuzzer after every
    // input, and it would stop to search the heap each time.
    static const bool writeThrough = (SetLogNoBuffer(true), true);
    (void)writeThrough;
    static const std::string path = FilePath();
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    } else {
        return 0;
    }
    {
        LXmlConfig config{AnsiString(path.c_str())};
        (void)config.GetError();
        LStringList sections;
        config.ReadSections("", sections);
        for (int i = 0; i < sections.Count() && i < 100; ++i) {
            const AnsiString section(sections.Strings(static_cast<unsigned int>(i)));
            LStringList keys;
            config.ReadSection(section, keys);
            for (int k = 0; k < keys.Count() && k < 100; ++k) {
                const AnsiString key(keys.Strings(static_cast<unsigned int>(k)));
                (void)config.ReadString(section, key, "");
                (void)config.ReadInteger(section, key, 0);
                (void)config.ReadFloat(section, key, 0.0);
                (void)config.ReadBool(section, key, false);
                (void)config.ReadDateTime(section, key, LDateTime());
            }
            if (i == 0) {
                config.WriteString(section, "Fuzz", "a<b&c]]>");
                config.DeleteValue(section, "Fuzz");
                config.ClearSectionValues(section);
                config.EraseSection(section);
            }
        }
        config.WriteInteger("Fuzz", "Number", -5);
        config.SetModified(false); // nothing is written back
    }
    ::unlink(path.c_str());
    return 0;
}
