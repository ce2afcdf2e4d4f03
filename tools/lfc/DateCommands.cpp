// lfc date parse TEXT
#include "Commands.h"

#include "lfc/core/AnsiString.h"
#include "lfc/core/CodePage.h"
#include "lfc/core/LDateTime.h"

#include <cstdio>

namespace lfc::tool {
namespace {

const char* StatusText(LDateTime::LDateTimeStatus status) {
    switch (status) {
    case LDateTime::kValid:
        return "valid";
    case LDateTime::kInvalid:
        return "invalid";
    case LDateTime::kNull:
        return "null";
    }
    return "unknown";
}

// Parses the text as an assignment of text to a date does, and shows what came out; exit 1 when the
// text does not give a valid date.
int DateParse(const Args& args) {
    if (args.size() < 2 || args[0] != "parse") {
        throw UsageError("expected 'parse TEXT'");
    }
    std::string text = args[1];
    for (std::size_t i = 2; i < args.size(); ++i) {
        text += " " + args[i];
    }
    LDateTime value;
    value = WideString(DecodeCodePage(text, kCodePageUtf8));
    std::printf("value: %.10g\n", value.Value());
    std::printf("status: %s\n", StatusText(value.Status()));
    std::printf("text: %s\n", WideString(value).ToUtf8().c_str());
    std::printf("integer: %lld\n", value.DateTimeInteger());
    return value.IsValid() ? 0 : 1;
}

} // namespace

std::vector<Command> DateCommands() {
    return {{"date", "date parse TEXT", DateParse}};
}

} // namespace lfc::tool
