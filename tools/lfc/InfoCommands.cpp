// lfc info
#include "Commands.h"

#include "lfc/core/AnsiString.h"
#include "lfc/core/CodePage.h"
#include "lfc/core/Version.h"
#include "lfc/system/SystemUtil.h"

#include <cstdio>

namespace lfc::tool {
namespace {

int Info(const Args& args) {
    if (!args.empty()) {
        throw UsageError("info takes no arguments");
    }
    const int cp = GetAnsiCodePage();
    const WideString app = GetApplicationFullName();
    // Paths are shown as the file system spells them (UTF-8), whatever the ANSI code page.
    std::printf("lfc %s\n", Version());
    std::printf("ANSI code page: %d (%s)\n", cp, CodePageName(cp).c_str());
    std::printf("application: %s\n", app.ToUtf8().c_str());
    std::printf("application directory: %s\n", ExtractFileDir(app).ToUtf8().c_str());
    return 0;
}

} // namespace

std::vector<Command> InfoCommands() {
    return {{"info", "info", Info}};
}

} // namespace lfc::tool
