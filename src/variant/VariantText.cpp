// The text form of variant lists: NAME=VALUE; per value, compound values joined by "|".
#include "lfc/variant/LVariant.h"

#include "lfc/core/CodePage.h"
#include "variant/VariantAccess.h"

#include <cstdio>
#include <cstring>
#include <string_view>

using lfc::detail::VariantAccess;

namespace {

// ---- writing ----

struct TagName {
    unsigned short tag;
    const wchar_t* name;
};

constexpr TagName kTagNames[] = {
    {lvtShort, L"SHORT"},       {lvtLong, L"INTEGER"},   {lvtBool, L"INTEGER"}, {lvtDWord, L"INTEGER"},
    {lvtInt64, L"INTEGER"},     {lvtUInt64, L"INTEGER"}, {lvtUInt, L"INTEGER"}, {lvtFloat, L"FLOAT"},
    {lvtDouble, L"FLOAT"},      {lvtDecimal, L"FLOAT"},  {lvtDate, L"STRING"},  {lvtString, L"STRING"},
    {lvtAnsiString, L"STRING"}, {lvtChar, L"CHAR"},      {lvtByte, L"BYTE"},    {lvtWord, L"WORD"},
    {lvtRect, L"RECT"},         {lvtPoint, L"POINT"},    {lvtSize, L"SIZE"},    {lvtImageUID, L"IMAGEUID"},
    {lvt3DPoint, L"3DPOINT"},   {lvt2DLine, L"2DLINE"},
};

const wchar_t* NameOf(unsigned short tag) {
    for (const TagName& entry : kTagNames) {
        if (entry.tag == tag) {
            return entry.name;
        }
    }
    return nullptr;
}

void AppendAscii(std::wstring& out, const char* text) {
    out.append(text, text + std::strlen(text));
}

void AppendInts(std::wstring& out, std::initializer_list<std::int32_t> values) {
    char buffer[16];
    bool first = true;
    for (std::int32_t v : values) {
        if (!first) {
            out += L'|';
        }
        first = false;
        std::snprintf(buffer, sizeof buffer, "%ld", static_cast<long>(v));
        AppendAscii(out, buffer);
    }
}

void AppendValue(std::wstring& out, const LVariant& v) {
    switch (v.Type()) {
    case lvtRect: {
        const LRect r = v;
        AppendInts(out, {r.left, r.top, r.right, r.bottom});
        break;
    }
    case lvtPoint:
    case lvtSize: {
        const LPoint p = v;
        AppendInts(out, {p.x, p.y});
        break;
    }
    case lvt2DLine: {
        const L2DLine l = v;
        AppendInts(out, {l.x1, l.y1, l.x2, l.y2});
        break;
    }
    case lvt3DPoint: {
        const L3DPoint p = v;
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "%g|%g|%g", static_cast<double>(p.x), static_cast<double>(p.y),
                      static_cast<double>(p.z));
        AppendAscii(out, buffer);
        break;
    }
    case lvtImageUID: {
        const LImageUID& uid = v.ImageUID();
        out += WideString(uid.studyUID);
        out += L'|';
        out += WideString(uid.seriesUID);
        out += L'|';
        out += WideString(uid.instanceUID);
        break;
    }
    case lvtString:
    case lvtAnsiString:
        out += VariantAccess::Text(v);
        break;
    default:
        out += v.ToWideString();
        break;
    }
}

// ---- reading ----

enum class Build {
    kLong,
    kShort,
    kWord,
    kChar,
    kByte,
    kDouble,
    kString,
    kRect,
    kPoint,
    kSize,
    kLine,
    k3DPoint,
    kUID
};

struct NameBuild {
    const wchar_t* name; // upper case
    Build build = Build::kString;
};

constexpr NameBuild kNameBuilds[] = {
    {L"INTEGER", Build::kLong},  {L"SHORT", Build::kShort}, {L"WORD", Build::kWord},
    {L"CHAR", Build::kChar},     {L"BYTE", Build::kByte},   {L"FLOAT", Build::kDouble},
    {L"STRING", Build::kString}, {L"RECT", Build::kRect},   {L"POINT", Build::kPoint},
    {L"SIZE", Build::kSize},     {L"2DLINE", Build::kLine}, {L"3DPOINT", Build::k3DPoint},
    {L"IMAGEUID", Build::kUID},
};

wchar_t FoldAscii(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool FindBuild(std::wstring_view name, Build& build) {
    for (const NameBuild& entry : kNameBuilds) {
        const std::size_t length = std::wcslen(entry.name);
        if (name.size() != length) {
            continue;
        }
        bool same = true;
        for (std::size_t i = 0; i < length && same; ++i) {
            same = FoldAscii(name[i]) == entry.name[i];
        }
        if (same) {
            build = entry.build;
            return true;
        }
    }
    return false;
}

// The parts between "|", empty ones (leading, inner and trailing) included.
LVector<WideString> SplitParts(std::wstring_view value) {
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
    if (value.size() == 1 && !(value[0] >= L'0' && value[0] <= L'9')) {
        const std::string bytes = lfc::EncodeCodePage(value.data(), 1, lfc::kCodePageAnsi);
        if (bytes.size() == 1) {
            return static_cast<std::uint8_t>(bytes[0]);
        }
    }
    return static_cast<std::uint8_t>(static_cast<unsigned>(IntOf(value)));
}

// Builds one value; false when the parts are too few.
bool BuildValue(Build build, std::wstring_view value, LVector<LVariant>& list) {
    switch (build) {
    case Build::kLong:
        list.push_back(LVariant(IntOf(value)));
        return true;
    case Build::kShort:
        list.push_back(VariantAccess::FromRaw(lvtShort, static_cast<std::uint16_t>(IntOf(value))));
        return true;
    case Build::kWord:
        list.push_back(VariantAccess::FromRaw(lvtWord, static_cast<std::uint16_t>(IntOf(value))));
        return true;
    case Build::kChar:
        list.push_back(VariantAccess::FromRaw(lvtChar, CharOf(value)));
        return true;
    case Build::kByte:
        list.push_back(VariantAccess::FromRaw(lvtByte, static_cast<std::uint8_t>(IntOf(value))));
        return true;
    case Build::kDouble:
        list.push_back(LVariant(WideString(std::wstring(value)).ToDouble()));
        return true;
    case Build::kString:
        list.push_back(LVariant(WideString(std::wstring(value))));
        return true;
    default:
        break;
    }
    const LVector<WideString> parts = SplitParts(value);
    auto at = [&parts](std::size_t i) { return parts[i].ToInt(); };
    switch (build) {
    case Build::kRect:
        if (parts.size() < 4) {
            return false;
        }
        list.push_back(LVariant(LRect(at(0), at(1), at(2), at(3))));
        return true;
    case Build::kPoint:
    case Build::kSize:
        if (parts.size() < 2) {
            return false;
        }
        list.push_back(build == Build::kPoint ? LVariant(LPoint(at(0), at(1)))
                                              : LVariant(LSize(at(0), at(1))));
        return true;
    case Build::kLine:
        if (parts.size() < 4) {
            return false;
        }
        list.push_back(LVariant(L2DLine(at(0), at(1), at(2), at(3))));
        return true;
    case Build::k3DPoint:
        if (parts.size() < 3) {
            return false;
        }
        list.push_back(LVariant(L3DPoint(lfc::detail::ToFloatSaturating(parts[0].ToDouble()),
                                         lfc::detail::ToFloatSaturating(parts[1].ToDouble()),
                                         lfc::detail::ToFloatSaturating(parts[2].ToDouble()))));
        return true;
    case Build::kUID:
        if (parts.size() < 3) {
            return false;
        }
        list.push_back(LVariant(LImageUID(AnsiString(parts[0]), AnsiString(parts[1]), AnsiString(parts[2]))));
        return true;
    default:
        return false;
    }
}

void ParseItem(std::wstring_view item, LVector<LVariant>& list) {
    const std::size_t eq = item.find(L'=');
    if (eq == std::wstring_view::npos) {
        return;
    }
    Build build = Build::kString;
    if (!FindBuild(item.substr(0, eq), build)) {
        return;
    }
    std::wstring_view value = item.substr(eq + 1);
    const std::size_t cut = value.find(L'=');
    if (cut != std::wstring_view::npos) {
        value = value.substr(0, cut);
    }
    BuildValue(build, value, list);
}

} // namespace

void LVariant::VrArrayToString(const LVector<LVariant>& list, WideString& text) {
    std::wstring out;
    for (const LVariant& v : list) {
        const wchar_t* name = NameOf(v.Type());
        if (name == nullptr) {
            continue;
        }
        out += name;
        out += L'=';
        AppendValue(out, v);
        out += L';';
    }
    text = WideString(std::move(out));
}

void LVariant::StringToVrArray(const WideString& text, LVector<LVariant>& list) {
    const std::wstring_view all(text);
    std::size_t start = 0;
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
    if (text != nullptr) {
        StringToVrArray(WideString(text), list);
    }
}
