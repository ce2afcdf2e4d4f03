// Version of the library this program runs with.
#pragma once

namespace lfc {

// "major.minor.patch"
const char* Version();

} // namespace lfc
