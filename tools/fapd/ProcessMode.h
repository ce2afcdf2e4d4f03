// fapd in process mode: the parent keeps a pool of fapd children (the same executable, started with
// --pool-child NAME after the parent's own arguments) and each child serves one connection at a time.
#pragma once

#include "FapdConfig.h"

#include "lfc/fap/LFAPServer.h"
#include "lfc/net/LSocketHandle.h"

#include <csignal>
#include <string>
#include <vector>

namespace lfc::fapd {

// The command line of a child: this executable, the arguments quoted for a shell-like split, and the
// child flag with the pool's name.
std::string ChildCommandLine(const std::string& executable, const std::vector<std::string>& args,
                             const std::string& poolName);

// Runs the pool until one of the signals arrives; prints the "listening on" line like thread mode.
// Returns the exit code.
int RunPoolParent(const std::vector<std::string>& args, const LSocket& endpoint, const FapdSettings& settings,
                  const std::string& dataPath, const sigset_t& stopSignals);
// Serves as a child of the pool until one of the signals arrives. Returns the exit code.
int RunPoolChild(const std::string& poolName, LSocket& endpoint, LFAPNotifyEvent& service,
                 const FapdSettings& settings, const sigset_t& stopSignals);

} // namespace lfc::fapd
