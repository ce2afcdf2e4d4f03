// Pieces shared by the stream implementations.
#pragma once

#include "core/NativePath.h"
#include "lfc/core/AnsiString.h"

#include <string>

namespace lfc::detail {

// Throws LException whose message is the system's text for the error number.
[[noreturn]] void ThrowSystemError(int error);
// ThrowSystemError for an error number other than 0.
inline void CheckSystemError(int error) {
    if (error != 0) {
        ThrowSystemError(error);
    }
}

} // namespace lfc::detail
