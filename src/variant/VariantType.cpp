// Looking up the type a NAME of the list text form builds.
#include "variant/VariantType.h"

namespace lfc::detail {
namespace {

wchar_t FoldAscii(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

} // namespace

const VariantType* FindItem(const wchar_t* name, std::size_t length) {
    for (const VariantType& type : types::kTypes) {
        if (!type.readsItem) {
            continue;
        }
        std::size_t i = 0;
        while (i < length && type.itemName[i] != 0 && FoldAscii(name[i]) == type.itemName[i]) {
            ++i;
        }
        if (i == length && type.itemName[i] == 0) {
            return &type;
        }
    }
    return nullptr;
}

} // namespace lfc::detail
