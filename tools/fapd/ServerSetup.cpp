/*
 * Turns loaded settings into the logger's configuration, a listening endpoint and a server's
 * limits, and clears temporary upload files out of the data directory, reporting what the sweep
 * found through the log under the source name in kSource. The functions keep no state of their
 * own: each reads only the settings or directory passed in and writes to the logger, the endpoint
 * it returns or the server it is given.
 */
#include "ServerSetup.h"

#include "lfc/core/LLogger.h"

#include <string>

namespace lfc::fapd {
namespace {

const wchar_t kSource[] = L"fapd";

// LogEvent takes wide text, so the messages built here as UTF-8 std::string are converted through
// this; the length is cast to int.
WideString Wide(const std::string& utf8) {
    WideString text;
    text.Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size()));
    return text;
}

} // namespace

void ApplyLogSettings(const FapdSettings& settings) {
    SetLogDebugLevel(static_cast<LDebugLevel>(settings.debugLevel));
    SetLogMaxSize(settings.logMaxSize);
    SetLogFlushInterval(1000);
}

LSocket ServerEndpoint(const FapdSettings& settings) {
    LSocket endpoint;
    endpoint.address = AnsiString(settings.address);
    endpoint.port = settings.port;
    endpoint.recvTimeout = settings.timeoutMs;
    endpoint.sendTimeout = settings.timeoutMs;
    // The key file, certificate file and key password are copied whether or not TLS is on.
    endpoint.useTLS = settings.UseTLS();
    endpoint.privateKeyFile = AnsiString(settings.tlsKeyFile);
    endpoint.certificateFile = AnsiString(settings.tlsCertFile);
    endpoint.privateKeyPassword = AnsiString(settings.tlsKeyPassword);
    return endpoint;
}

void ApplyServerLimits(LTCPFAPServer& server, const FapdSettings& settings) {
    server.SetRequestLimit(settings.requestLimit);
    server.SetMemoryLimit(settings.memoryLimit);
    server.SetMaxConnections(settings.maxConnections);
}

void SweepStaleUploads(DataDirectory& data) {
    const DataDirectory::Sweep sweep = data.RemoveStaleUploads();
    // A sweep that removed nothing logs nothing, so an ordinary start adds no line.
    if (sweep.files > 0) {
        LogEvent(kLogInformation, kSource,
                 Wide("removed " + std::to_string(sweep.files) + " temporary files of unfinished uploads (" +
                      std::to_string(sweep.bytes) + " bytes)"));
    }
    // Only the first failure's error text is logged, next to the total count of failures.
    if (sweep.failures > 0) {
        LogEvent(kLogWarning, kSource,
                 Wide(std::to_string(sweep.failures) +
                      " temporary files or directories of the data directory could not be cleaned up: " +
                      ErrorText(sweep.firstError)));
    }
    if (sweep.tooDeep > 0) {
        LogEvent(kLogWarning, kSource,
                 Wide(std::to_string(sweep.tooDeep) + " directories deeper than " +
                      std::to_string(DataDirectory::kMaxSweepDepth) +
                      " levels were not searched for temporary files"));
    }
}

} // namespace lfc::fapd
