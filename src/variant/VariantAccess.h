// Internal access to LVariant's plain value, shared by the value, byte-form and text-form units.
#pragma once

#include "lfc/variant/LVariant.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace lfc::detail {

struct VariantAccess {
    // The value's bits, zero-extended from its width.
    static std::uint64_t Raw(const LVariant& v) { return v.m_raw; }
    static const WideString& Text(const LVariant& v) { return v.m_text; }

    // A plain value of tag vt from its bits (only the bits of the tag's width should be set).
    static LVariant FromRaw(unsigned short vt, std::uint64_t raw) {
        LVariant v;
        v.m_vt = vt;
        v.m_raw = raw;
        return v;
    }
    // A text value (lvtString or lvtAnsiString).
    static LVariant FromText(unsigned short vt, WideString&& text) {
        LVariant v;
        v.m_vt = vt;
        v.m_text = std::move(text);
        return v;
    }
    // The same, made in place at the end of a list.
    static void AppendRaw(LVector<LVariant>& list, unsigned short vt, std::uint64_t raw) {
        LVariant& v = list.emplace_back();
        v.m_vt = vt;
        v.m_raw = raw;
    }
    static void AppendText(LVector<LVariant>& list, unsigned short vt, WideString&& text) {
        LVariant& v = list.emplace_back();
        v.m_vt = vt;
        v.m_text = std::move(text);
    }
};

inline std::uint64_t FloatBits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

inline std::uint64_t DoubleBits(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

inline float BitsFloat(std::uint64_t raw) {
    const auto bits = static_cast<std::uint32_t>(raw);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline double BitsDouble(std::uint64_t raw) {
    double d;
    std::memcpy(&d, &raw, sizeof d);
    return d;
}

// A double as a float without undefined behaviour: values beyond the float range become infinite.
float ToFloatSaturating(double d);

} // namespace lfc::detail
