// Paths of the running program. Path functions accept both "/" and "\" as
// separators when taking a path apart and build paths with "/". None of them
// throws on a platform failure.
#pragma once

#include "lfc/core/AnsiString.h"

// The text before the last separator (without it); empty when there is none.
WideString ExtractFileDir(const WideString &path);
// The text after the last separator; the whole input when there is none.
WideString ExtractFileName(const WideString &path);

// Full file name of the running executable when the executable and this library
// lie in the same directory; otherwise the library's directory + "/" + the
// executable's file name. When the environment variable LFC_APP_DIR is set, its
// value replaces the directory in both cases. The application directory is
// ExtractFileDir of this name.
WideString GetApplicationFullName();
