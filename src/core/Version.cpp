/*
 * Gives the library version as the text that the LFC_VERSION macro expands to.
 */
#include "lfc/core/Version.h"

namespace lfc {

const char* Version() {
    return LFC_VERSION;
}

} // namespace lfc
