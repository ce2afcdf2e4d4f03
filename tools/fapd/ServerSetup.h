// What every way of running fapd sets up alike (the command line, process mode's parent, the systemd
// service): the log's settings, the endpoint, the server's limits and the sweep of the data
// directory's leftover upload files.
#pragma once

#include "DataDirectory.h"
#include "FapdConfig.h"

#include "lfc/fap/LFAPServer.h"
#include "lfc/net/LSocketHandle.h"

namespace lfc::fapd {

// The debug level and the day's size limit from the settings; buffered records reach the disk within
// a second, so a crash loses at most the last second of them.
void ApplyLogSettings(const FapdSettings& settings);

// The endpoint to listen on, with the time limits and TLS files of the settings.
LSocket ServerEndpoint(const FapdSettings& settings);

// The request, memory and connection limits of the settings.
void ApplyServerLimits(LTCPFAPServer& server, const FapdSettings& settings);

// Removes the temporary files that uploads cut off by a crash left in the data directory, and logs
// what it did. Only for the process that owns the directory, before it serves.
void SweepStaleUploads(DataDirectory& data);

} // namespace lfc::fapd
