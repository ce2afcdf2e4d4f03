// How the service manager's answer becomes a service state (lfc/system/SystemUtil.h).
#pragma once

#include <string>

namespace lfc::detail {

// The state code (LServiceState) of systemctl's "LoadState=...\nActiveState=..." answer;
// kServiceUnknown unless the unit is loaded and its active state is one the library knows.
int ServiceStateFromSystemd(const std::string& answer);

} // namespace lfc::detail
