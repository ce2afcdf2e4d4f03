// The mixed variant lists the variant and FAP benchmarks share: one value in eight each of a 32-bit
// integer, a double, a file name, a point, a 64-bit integer, an image identity, a short text with
// non-ASCII characters and a 16-bit integer.
#pragma once

#include "lfc/variant/LVariant.h"

#include <string>

namespace lfc::bench {

inline LVariant MixedValue(int i) {
    switch (i % 8) {
    case 0:
        return LVariant(i);
    case 1:
        return LVariant(i * 0.37);
    case 2:
        return LVariant(WideString(L"C:/images/study/series-" + std::to_wstring(i) + L".dcm"));
    case 3:
        return LVariant(LPoint(i, -i));
    case 4:
        return LVariant(static_cast<long long>(i) << 33);
    case 5:
        return LVariant(LImageUID("1.2.840.113619.2.55." + std::to_string(i), "1.2.840.113619.2.56",
                                  "1.2.840.113619.2.57." + std::to_string(i * 7)));
    case 6:
        return LVariant(WideString(L"\u60A3\u8005 " + std::to_wstring(i)));
    default:
        return LVariant(static_cast<short>(i & 0x7FFF));
    }
}

// A list of count mixed values, built as a caller builds one: value by value.
inline LVector<LVariant> MixedList(int count) {
    LVector<LVariant> list;
    for (int i = 0; i < count; ++i) {
        list.push_back(MixedValue(i));
    }
    return list;
}

} // namespace lfc::bench
