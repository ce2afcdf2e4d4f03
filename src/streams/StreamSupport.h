// Pieces shared by the stream implementations.
#pragma once

#include "core/NativePath.h"
#include "lfc/core/AnsiString.h"

#include <string>

class LStream;

namespace lfc::detail {

// The stream's bytes from its start, read in pieces until its size or its end; throws
// std::length_error when its size cannot be held in a string.
std::string ReadWholeStream(LStream& stream);

// Throws LException whose message is the system's text for the error number.
[[noreturn]] void ThrowSystemError(int error);
// ThrowSystemError for an error number other than 0.
inline void CheckSystemError(int error) {
    if (error != 0) {
        ThrowSystemError(error);
    }
}

} // namespace lfc::detail
