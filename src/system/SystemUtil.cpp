#include "lfc/system/SystemUtil.h"

#include "core/NativePath.h"
#include "lfc/core/LLogger.h"
#include "platform/PathOps.h"

using lfc::detail::FromNativePath;
using lfc::detail::NativePath;

bool FileExists(const WideString& path) {
    if (path.Trim().empty()) {
        return false;
    }
    const std::string native = NativePath(path);
    const WideString name = ExtractFileName(path);
    if (name.find_first_of(L"*?") != WideString::npos) {
        return lfc::detail::PatternMatches(native);
    }
    return lfc::detail::GetPathKind(native) != lfc::detail::PathKind::kMissing;
}

bool DirectoryExists(const WideString& path) {
    if (path.Trim().empty()) {
        return false;
    }
    return lfc::detail::GetPathKind(NativePath(path)) == lfc::detail::PathKind::kDirectory;
}

bool ForceDirectories(const WideString& path) {
    if (path.Trim().empty()) {
        return false;
    }
    std::string failed;
    const int err = lfc::detail::MakeDirectories(NativePath(path), &failed);
    if (err == 0) {
        return true;
    }
    WideString message;
    message.sprintf(L"CreateDirectory() failed with error %s,(%s)", FromNativePath(failed).c_str(),
                    SysErrorMessage(err).c_str());
    LogEvent(kLogError, L"ForceDirectories", message);
    return false;
}
