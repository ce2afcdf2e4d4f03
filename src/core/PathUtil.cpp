/*
 * Splits and rewrites path text in which both "/" and "\" count as separators, and derives the
 * application's full path and system error text. The splitting helpers share LastSeparator and
 * ExtensionDot, so a dot only marks an extension when it lies after the last separator of either
 * kind.
 */
#include "lfc/core/PathUtil.h"

#include "core/NativePath.h"
#include "lfc/core/CodePage.h"
#include "platform/ErrorText.h"
#include "platform/ProcessInfo.h"

#include <cstdlib>

namespace {

constexpr int kMaxErrorTextLength = 255;

bool IsSeparator(wchar_t c) {
    return c == L'/' || c == L'\\';
}

std::size_t LastSeparator(const WideString& path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (IsSeparator(path[i - 1])) {
            return i - 1;
        }
    }
    return WideString::npos;
}

// Index of the dot that starts the file name's extension, or npos.
std::size_t ExtensionDot(const WideString& path) {
    const std::size_t dot = path.find_last_of(L'.');
    const std::size_t sep = LastSeparator(path);
    // A dot inside a directory name does not count: for "dir.d/file" the dot at 3 lies before the
    // separator at 5, giving npos; a leading dot does count, so ".cfg" has extension "cfg".
    if (dot == WideString::npos || (sep != WideString::npos && dot < sep)) {
        return WideString::npos;
    }
    return dot;
}

using lfc::detail::FromNativePath;
using lfc::detail::NativePath;

} // namespace

WideString AdjustDir(const WideString& dir) {
    WideString out = dir.Trim();
    if (!out.empty() && !IsSeparator(out.back())) {
        out.push_back(L'/');
    }
    return out;
}

WideString ExtractFileDir(const WideString& path) {
    std::size_t at = LastSeparator(path);
    // The separator itself is dropped: "a/b/c.txt" gives "a/b", and "/x" gives an empty string
    // because its separator is at index 0.
    return at == WideString::npos ? WideString() : WideString(path.substr(0, at));
}

WideString ExtractFileName(const WideString& path) {
    std::size_t at = LastSeparator(path);
    return at == WideString::npos ? path : WideString(path.substr(at + 1));
}

WideString ExtractFileExt(const WideString& path) {
    const std::size_t dot = ExtensionDot(path);
    return dot == WideString::npos ? WideString() : WideString(path.substr(dot + 1));
}

WideString ExtractFileDrive(const WideString& path) {
    // Only a colon before the first separator counts: "C:\x" gives "C:", while "a/b:c" gives an
    // empty string.
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (IsSeparator(path[i])) {
            break;
        }
        if (path[i] == L':') {
            return WideString(path.substr(0, i + 1));
        }
    }
    return WideString();
}

WideString ChangeFileExt(const WideString& path, const WideString& ext) {
    const std::size_t dot = ExtensionDot(path);
    // The old dot goes with the old extension, so ext brings its own dot: "a.txt" with ".bak"
    // gives "a.bak", and so does "a".
    return (dot == WideString::npos ? path : WideString(path.substr(0, dot))) + ext;
}

AnsiString GetSubDir(const AnsiString& path) {
    // Only one trailing separator is skipped: "a/b/" gives "b", while "a//" gives an empty string.
    std::size_t end = path.size();
    if (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\')) {
        --end;
    }
    std::size_t start = end;
    while (start > 0 && path[start - 1] != '/' && path[start - 1] != '\\') {
        --start;
    }
    return AnsiString(path.substr(start, end - start));
}

WideString GetApplicationFullName() {
    const WideString exe = FromNativePath(lfc::detail::ExecutablePath());
    WideString dir;
    if (const char* env = std::getenv("LFC_APP_DIR"); env != nullptr && *env != '\0') {
        dir = FromNativePath(env);
        // Trailing separators are stripped so the join below adds exactly one: "/opt/app/" becomes
        // "/opt/app".
        while (dir.size() > 1 && IsSeparator(dir.back())) {
            dir.pop_back();
        }
    } else {
        const WideString lib =
            FromNativePath(lfc::detail::ModulePathOf(reinterpret_cast<const void*>(&GetApplicationFullName)));
        // When the module holding this function has no known path or sits beside the executable,
        // the executable's own path is returned; otherwise its file name is placed in the module's
        // directory.
        if (lib.empty() || ExtractFileDir(lib).compare(ExtractFileDir(exe)) == 0) {
            return exe;
        }
        dir = ExtractFileDir(lib);
    }
    return dir + L"/" + ExtractFileName(exe);
}

WideString SysErrorMessage(int code) {
    WideString text = WideString(lfc::DecodeCodePage(lfc::detail::ErrorText(code), lfc::kCodePageUtf8));
    // The cut comes before Trim, so blanks left at the cut point are removed too.
    if (text.size() > kMaxErrorTextLength) {
        text.resize(kMaxErrorTextLength);
    }
    return text.Trim();
}
