// fapd as a system service: "fapd -install|-remove|-start|-stop" manage its systemd unit, "fapd -test"
// serves in the foreground until SIGINT or SIGTERM, and fapd started by systemd (no arguments,
// NOTIFY_SOCKET set) serves until the unit is stopped. Settings come from the embedded defaults and
// <appdir>/Config/fapd.ini.
#pragma once

#include <string>
#include <vector>

namespace lfc::fapd {

// True when the command line is one of the service commands, or empty under systemd.
bool IsServiceCommandLine(const std::vector<std::string>& args);
// Carries it out; the exit code (0 done, 1 failed).
int RunServiceCommand(const std::vector<std::string>& args);

} // namespace lfc::fapd
