// File names as this system spells them: UTF-8 bytes with "/" separators. Callers' paths may use "\"
// as well (paths written on other systems); both reach the file system as "/".
#pragma once

#include "lfc/core/AnsiString.h"

#include <string>

namespace lfc::detail {

std::string NativePath(const WideString& path);
WideString FromNativePath(const std::string& path);

} // namespace lfc::detail
