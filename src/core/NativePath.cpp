/*
 * Converts between caller paths and native file names: backslashes become slashes and the wide
 * text is encoded as UTF-8, while decoding back leaves separators untouched.
 */
#include "core/NativePath.h"

#include "lfc/core/CodePage.h"

namespace lfc::detail {

std::string NativePath(const WideString& path) {
    std::wstring slashes = path;
    for (wchar_t& c : slashes) {
        if (c == L'\\') {
            c = L'/';
        }
    }
    return EncodeCodePage(slashes, kCodePageUtf8);
}

WideString FromNativePath(const std::string& path) {
    return DecodeCodePage(path, kCodePageUtf8);
}

} // namespace lfc::detail
