/*
 * True only when LFC_REQUIRE_SERVERS is exactly "1"; unset or any other value gives false.
 */
#include "support/RequiredServers.h"

#include <cstdlib>
#include <cstring>

namespace lfc::test {

bool ServersRequired() {
    const char* value = std::getenv("LFC_REQUIRE_SERVERS");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

} // namespace lfc::test
