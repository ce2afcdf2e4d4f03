// Pieces shared by the stream implementations.
#pragma once

#include "lfc/core/AnsiString.h"

#include <string>

namespace lfc::detail {

// Throws LException whose message is the system's text for the error number.
[[noreturn]] void ThrowSystemError(int error);

// A path as the operating system takes it: the ANSI code page's bytes, as every path of the library.
std::string NativePath(const WideString& path);

} // namespace lfc::detail
