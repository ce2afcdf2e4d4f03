#include "lfc/system/SystemUtil.h"

#include "lfc/core/CodePage.h"
#include "platform/ProcessInfo.h"

#include <cstdlib>

namespace {

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

std::size_t LastSeparator(const WideString &path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) {
      return i - 1;
    }
  }
  return WideString::npos;
}

// File names on this system are UTF-8 bytes, whatever the ANSI code page of the
// text model.
WideString FromNative(const std::string &path) {
  return lfc::DecodeCodePage(path, lfc::kCodePageUtf8);
}

} // namespace

WideString ExtractFileDir(const WideString &path) {
  std::size_t at = LastSeparator(path);
  return at == WideString::npos ? WideString() : WideString(path.substr(0, at));
}

WideString ExtractFileName(const WideString &path) {
  std::size_t at = LastSeparator(path);
  return at == WideString::npos ? path : WideString(path.substr(at + 1));
}

WideString GetApplicationFullName() {
  const WideString exe = FromNative(lfc::detail::ExecutablePath());
  WideString dir;
  if (const char *env = std::getenv("LFC_APP_DIR");
      env != nullptr && *env != '\0') {
    dir = FromNative(env);
    while (dir.size() > 1 && IsSeparator(dir.back())) {
      dir.pop_back();
    }
  } else {
    const WideString lib = FromNative(lfc::detail::ModulePathOf(
        reinterpret_cast<const void *>(&GetApplicationFullName)));
    if (lib.empty() || ExtractFileDir(lib).compare(ExtractFileDir(exe)) == 0) {
      return exe;
    }
    dir = ExtractFileDir(lib);
  }
  return dir + L"/" + ExtractFileName(exe);
}
