// Version of the library this program runs with.
#pragma once

#include "lfc/core/LExport.h"

namespace lfc {

// "major.minor.patch"
LFC_API const char* Version();

} // namespace lfc
