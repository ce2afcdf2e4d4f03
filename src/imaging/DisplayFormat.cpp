/*
 * Reads and writes the text of display formats. A STANDARD type holds "columns,rows"; a CUSTOM
 * type holds a count followed by '|'-separated boxes of left, top, width, height, columns and
 * rows. Load clears the object, keeps the type text and parses the body by which keyword the type
 * contains; Save writes the same forms back, with box coordinates to one decimal. The field
 * readers are lenient: leading blanks are skipped and a missing or unreadable number reads as 0.
 */
#include "lfc/imaging/LDisplayFormat.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

std::string_view SkipBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    return s;
}

// The leading decimal integer of the field, saturated to the int range; 0 when there is none.
int ReadInt(std::string_view s) {
    s = SkipBlanks(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    long long value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + (c - '0');
        // Capped at INT_MAX + 1 rather than INT_MAX, so "-2147483648" negates to exactly INT_MIN,
        // while "99999999999" ends as INT_MAX after the check below.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<int>(value);
}

// The leading decimal number of the field (independent of the process locale); 0 when there is none
// or it is not a finite float.
float ReadReal(std::string_view s) {
    s = SkipBlanks(s);
    // std::from_chars skips no blanks and takes no leading '+', so both are stripped here; "+2.5"
    // reads as 2.5.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    double value = 0.0;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    // A parse failure, an out-of-range result, inf, nan, or a double beyond float range all give 0
    // instead of an infinite float.
    if (result.ec != std::errc() || !std::isfinite(value) || std::fabs(value) > FLT_MAX) {
        return 0.0f;
    }
    return static_cast<float>(value);
}

// Always returns at least one part, so fields[0] and parts[0] exist even for an empty body; ""
// gives one empty part.
std::vector<std::string_view> Split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        s.remove_prefix(at + 1);
    }
}

bool Contains(const AnsiString& s, const char* what) {
    return s.find(what) != std::string::npos;
}

void AppendFixed1(AnsiString& out, float v) {
    char buf[128];
    // A finite float in fixed form has at most 39 integer digits, so 128 bytes hold it with sign
    // and one decimal.
    const auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    out.append(buf, result.ptr);
}

} // namespace

bool LDisplayFormats::Load(const AnsiString& typeText, const AnsiString& text) {
    // Copies first: the arguments may be this object's own members.
    AnsiString newType = typeText;
    const AnsiString copy = text;
    Clear();
    type = std::move(newType);
    const std::string_view body(copy);
    // STANDARD is tested first, so a type containing both words is read as STANDARD.
    if (Contains(type, "STANDARD")) {
        const std::vector<std::string_view> fields = Split(body, ',');
        const int columns = ReadInt(fields[0]);
        const int rows = fields.size() > 1 ? ReadInt(fields[1]) : 0;
        const long long images = static_cast<long long>(columns) * rows;
        // The product is formed in 64 bits and clamped: 100000 columns by 100000 rows gives
        // INT_MAX, not a wrapped value.
        count = images > INT_MAX ? INT_MAX : images < INT_MIN ? INT_MIN : static_cast<int>(images);
        // Exactly one format, carrying only columns and rows, even when they read as 0.
        formats.emplace_back(0.0f, 0.0f, 0.0f, 0.0f, columns, rows);
        return true;
    }
    if (Contains(type, "CUSTOM")) {
        const std::vector<std::string_view> parts = Split(body, '|');
        count = ReadInt(parts[0]);
        for (std::size_t i = 1; i < parts.size(); ++i) {
            // Skips blank parts, including the empty one after the trailing '|' that Save writes.
            if (SkipBlanks(parts[i]).empty()) {
                continue;
            }
            const std::vector<std::string_view> v = Split(parts[i], ',');
            if (v.size() < 6) {
                continue;
            }
            const LDisplayFormat box(ReadReal(v[0]), ReadReal(v[1]), ReadReal(v[2]), ReadReal(v[3]),
                                     ReadInt(v[4]), ReadInt(v[5]));
            // Boxes with zero columns or rows are dropped, so Save never writes them back.
            if (box.columns != 0 && box.rows != 0) {
                formats.push_back(box);
            }
        }
        return true;
    }
    // Neither keyword: the object stays cleared except for the new type text.
    return false;
}

AnsiString LDisplayFormats::Save() const {
    AnsiString out;
    if (Contains(type, "STANDARD")) {
        // With no format the STANDARD text is empty; otherwise only the first format is written.
        if (!formats.empty()) {
            out += std::to_string(formats.front().columns);
            out += ",";
            out += std::to_string(formats.front().rows);
        }
        return out;
    }
    if (Contains(type, "CUSTOM")) {
        // The count is written even when there are no boxes, e.g. "4|".
        out += std::to_string(count);
        out += "|";
        for (const LDisplayFormat& f : formats) {
            AppendFixed1(out, f.left);
            out += ",";
            AppendFixed1(out, f.top);
            out += ",";
            AppendFixed1(out, f.width);
            out += ",";
            AppendFixed1(out, f.height);
            out += ",";
            out += std::to_string(f.columns);
            out += ",";
            out += std::to_string(f.rows);
            out += "|";
        }
    }
    return out;
}

void LDisplayFormats::Assign(const LDisplayFormats* other) {
    // Null and self are ignored, so Assign(this) leaves the object as it is.
    if (other != nullptr && other != this) {
        *this = *other;
    }
}

void LDisplayFormats::Clear() {
    type.clear();
    count = 0;
    formats.clear();
}
