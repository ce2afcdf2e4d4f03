// The typed reads and writes of LConfig, built once on ReadString and WriteString.
#include "lfc/config/LConfig.h"

#include "lfc/variant/LVariant.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The shortest "%g" text (at least the 6 significant digits of plain "%g") that reads back as the same
// number, so a value survives the trip through its text form.
WideString DoubleText(double value) {
    char buffer[64];
    if (!std::isfinite(value)) {
        std::snprintf(buffer, sizeof buffer, "%g", value);
        return WideString(buffer);
    }
    for (int precision = 6; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value) {
            break;
        }
    }
    return WideString(buffer);
}

const wchar_t kTrue[] = L"TRUE";
const wchar_t kFalse[] = L"FALSE";

// A date as the variant writes it: "%Y-%m-%d %H:%M:%S".
WideString DateText(const LDateTime& value) {
    return LVariant(value).ToWideString();
}

} // namespace

LDateTime LConfig::ReadDateTime(const WideString& section, const WideString& key,
                                const LDateTime& def) const {
    return LDateTime(ReadString(section, key, DateText(def)), LDateTime::kDateAndTime);
}

double LConfig::ReadFloat(const WideString& section, const WideString& key, double def) const {
    return ReadString(section, key, DoubleText(def)).ToDouble();
}

int LConfig::ReadInteger(const WideString& section, const WideString& key, int def) const {
    return ReadString(section, key, WideString(def)).ToInt();
}

bool LConfig::ReadBool(const WideString& section, const WideString& key, bool def) const {
    const WideString text = ReadString(section, key, def ? kTrue : kFalse);
    return text.UpperCase().compare(kTrue) == 0;
}

void LConfig::WriteDateTime(const WideString& section, const WideString& key, const LDateTime& value) {
    WriteString(section, key, DateText(value));
}

void LConfig::WriteFloat(const WideString& section, const WideString& key, double value) {
    WriteString(section, key, DoubleText(value));
}

void LConfig::WriteInteger(const WideString& section, const WideString& key, int value) {
    WriteString(section, key, WideString(value));
}

void LConfig::WriteBool(const WideString& section, const WideString& key, bool value) {
    WriteString(section, key, value ? kTrue : kFalse);
}
