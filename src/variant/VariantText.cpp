// The text form of variant lists: NAME=VALUE; per value, compound values joined by "|".
#include "lfc/variant/LVariant.h"

#include "lfc/core/CodePage.h"
#include "variant/VariantAccess.h"
#include "variant/VariantType.h"

#include <cstdio>
#include <cstring>
#include <string_view>

using lfc::detail::FindItem;
using lfc::detail::Reading;
using lfc::detail::Storage;
using lfc::detail::TypeOf;
using lfc::detail::VariantAccess;
using lfc::detail::VariantType;

namespace {

// ---- writing ----

void AppendAscii(std::wstring& out, const char* text) {
    // Each char becomes one wide character unchanged, so only ASCII text, such as snprintf output
    // here, comes out right.
    out.append(text, text + std::strlen(text));
}

// count int32 values from value, in decimal, joined by "|".
void AppendInts(std::wstring& out, const unsigned char* value, std::size_t count) {
    // 16 chars hold the longest int32, "-2147483648" (11 chars), plus the terminator.
    char buffer[16];
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            out += L'|';
        }
        std::int32_t v;
        // The i-th int32 starts at byte 4*i; memcpy reads it whatever the alignment of value.
        std::memcpy(&v, value + 4 * i, sizeof v);
        std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(v));
        AppendAscii(out, buffer);
    }
}

void AppendValue(std::wstring& out, const LVariant& v, const VariantType& type) {
    switch (type.storage) {
    case Storage::kArea:
    case Storage::kLine:
        // parts is 4 for RECT and 2DLINE but 2 for POINT and SIZE, so a point (3,-5) is written
        // "3|-5" and its two trailing zeros are left out.
        AppendInts(out, VariantAccess::Value(v), type.parts);
        break;
    case Storage::kPoint3D: {
        const L3DPoint p = v;
        char buffer[128];
        // %g keeps six significant digits, so 1.2345678 is written as 1.23457 and reads back as
        // that.
        std::snprintf(buffer, sizeof buffer, "%g|%g|%g", static_cast<double>(p.x), static_cast<double>(p.y),
                      static_cast<double>(p.z));
        AppendAscii(out, buffer);
        break;
    }
    case Storage::kImageUID: {
        const LImageUID& uid = v.ImageUID();
        out += WideString(uid.studyUID);
        out += L'|';
        out += WideString(uid.seriesUID);
        out += L'|';
        out += WideString(uid.instanceUID);
        break;
    }
    case Storage::kText:
        out += lfc::detail::TextChars(v).View();
        break;
    default:
        // Numbers, CHAR and dates take the value's own text (its Print kind), e.g. a CHAR as the
        // character itself.
        out += v.ToWideString();
        break;
    }
}

// ---- reading ----

// The parts between "|", empty ones (leading, inner and trailing) included.
LVector<WideString> SplitParts(std::wstring_view value) {
    // "a||b" gives "a", "", "b"; an empty value gives one empty part.
    LVector<WideString> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = value.find(L'|', start);
        const std::size_t end = bar == std::wstring_view::npos ? value.size() : bar;
        parts.push_back(WideString(std::wstring(value.substr(start, end - start))));
        if (bar == std::wstring_view::npos) {
            return parts;
        }
        start = bar + 1;
    }
}

int IntOf(std::wstring_view text) {
    return WideString(std::wstring(text)).ToInt();
}

// A CHAR value: its number, or the code of a single character other than a digit (the writer puts
// the character itself).
std::uint8_t CharOf(std::wstring_view value) {
    // Only a lone non-digit is taken as a character: "A" gives its ANSI code, while "7" gives 7,
    // not the code of '7'. If the code page does not yield exactly one byte, the text is read as a
    // number.
    if (value.size() == 1 && !(value[0] >= L'0' && value[0] <= L'9')) {
        const std::string bytes = lfc::EncodeCodePage(value.data(), 1, lfc::kCodePageAnsi);
        if (bytes.size() == 1) {
            return static_cast<std::uint8_t>(bytes[0]);
        }
    }
    // Only the low 8 bits are kept: "300" gives 44.
    return static_cast<std::uint8_t>(static_cast<unsigned>(IntOf(value)));
}

// The low bits of an integer: what a narrower integer type keeps of it.
std::uint64_t LowBits(int value, unsigned bits) {
    // Going through uint32 keeps -1 from sign-extending to 64 bits: it becomes 0xFFFFFFFF, and
    // with bits 16 the mask leaves 0xFFFF.
    const auto all = static_cast<std::uint64_t>(static_cast<std::uint32_t>(value));
    // The mask is built only below 32 bits, so the shift never reaches 64.
    return bits >= 32 ? all : all & ((std::uint64_t{1} << bits) - 1);
}

// Builds one value of type from the text; false when its parts are too few.
bool BuildValue(const VariantType& type, std::wstring_view value, LVector<LVariant>& list) {
    LVariant v;
    if (type.parts == 0) {
        switch (type.storage) {
        case Storage::kText:
            VariantAccess::SetText(v, type.tag, value.data(), value.size());
            break;
        case Storage::kBits:
            if (type.reading == Reading::kReal) {
                // FLOAT builds lvtDouble, the only FLOAT entry that reads items, so the text is
                // read as a double.
                v = LVariant(WideString(std::wstring(value)).ToDouble());
            } else {
                VariantAccess::SetBits(
                    v, type.tag, type.tag == lvtChar ? CharOf(value) : LowBits(IntOf(value), type.bits));
            }
            break;
        default:
            return false;
        }
        list.push_back(std::move(v));
        return true;
    }
    const LVector<WideString> parts = SplitParts(value);
    // Extra parts are ignored; too few fail, e.g. "1|2|3" for RECT builds nothing.
    if (parts.size() < type.parts) {
        return false;
    }
    switch (type.storage) {
    case Storage::kArea:
    case Storage::kLine: {
        // Zero-filled so POINT and SIZE, which set only two ints, still store all 16 bytes with
        // the last two 0.
        std::int32_t ints[4] = {0, 0, 0, 0};
        for (std::size_t i = 0; i < type.parts; ++i) {
            ints[i] = parts[i].ToInt();
        }
        VariantAccess::SetValue(v, type.tag, ints, sizeof ints);
        break;
    }
    case Storage::kPoint3D:
        v = LVariant(L3DPoint(lfc::detail::ToFloatSaturating(parts[0].ToDouble()),
                              lfc::detail::ToFloatSaturating(parts[1].ToDouble()),
                              lfc::detail::ToFloatSaturating(parts[2].ToDouble())));
        break;
    case Storage::kImageUID:
        v = LVariant(LImageUID(AnsiString(parts[0]), AnsiString(parts[1]), AnsiString(parts[2])));
        break;
    default:
        return false;
    }
    list.push_back(std::move(v));
    return true;
}

void ParseItem(std::wstring_view item, LVector<LVariant>& list) {
    const std::size_t eq = item.find(L'=');
    if (eq == std::wstring_view::npos) {
        return;
    }
    const VariantType* type = FindItem(item.data(), eq);
    if (type == nullptr) {
        return;
    }
    std::wstring_view value = item.substr(eq + 1);
    // A second '=' ends the value: "INTEGER=5=x" reads as 5.
    const std::size_t cut = value.find(L'=');
    if (cut != std::wstring_view::npos) {
        value = value.substr(0, cut);
    }
    // A value that cannot be built is dropped without a trace, and the next item is still read.
    BuildValue(*type, value, list);
}

} // namespace

// Types without a NAME (empty, null, currency, error code, int, byte array) are left out. A date
// is written as STRING and an lvtFloat as FLOAT, so reading back gives a string and a double.
void LVariant::VrArrayToString(const LVector<LVariant>& list, WideString& text) {
    std::wstring out;
    for (const LVariant& v : list) {
        const VariantType& type = TypeOf(v.Type());
        if (type.itemName == nullptr) {
            continue;
        }
        out += type.itemName;
        out += L'=';
        AppendValue(out, v, type);
        out += L';';
    }
    text = WideString(std::move(out));
}

void LVariant::StringToVrArray(const WideString& text, LVector<LVariant>& list) {
    const std::wstring_view all(text);
    std::size_t start = 0;
    // A trailing ';' ends the loop with no extra item; an empty item between ";;" has no '=' and
    // is skipped.
    while (start < all.size()) {
        std::size_t end = all.find(L';', start);
        if (end == std::wstring_view::npos) {
            end = all.size();
        }
        ParseItem(all.substr(start, end - start), list);
        start = end + 1;
    }
}

void LVariant::StringToVrArray(const wchar_t* text, LVector<LVariant>& list) {
    // A null pointer leaves list as it is; otherwise items are appended after those already in
    // list.
    if (text != nullptr) {
        StringToVrArray(WideString(text), list);
    }
}
