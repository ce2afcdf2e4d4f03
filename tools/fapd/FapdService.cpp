/*
 * Runs fapd as a system service. FapdNTService builds the whole server in OnStart and stops it in
 * OnStop. IsServiceCommandLine decides whether a command line belongs to this mode, and
 * RunServiceCommand hands the command to NTService_Run. The service owns the data directory, the
 * FileService and the TCP server through unique_ptrs. An exception during start is printed, marks
 * the service failed and calls Close(), so the process exits with 1 even if the run itself
 * reported success.
 */
#include "FapdService.h"

#include "DataDirectory.h"
#include "FapdConfig.h"
#include "FileService.h"
#include "ServerSetup.h"

#include "lfc/core/LLogger.h"
#include "lfc/fap/LFAPServer.h"
#include "lfc/services/LNTService.h"
#include "lfc/system/SystemUtil.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

namespace lfc::fapd {
namespace {

// The byte length is passed as an int.
WideString Wide(const std::string& utf8) {
    WideString text;
    text.Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size()));
    return text;
}

class FapdNTService final : public LNTService {
public:
    const wchar_t* ServiceName() override { return L"fapd"; }
    const wchar_t* DisplayName() override { return L"fapd file server"; }

    // The steps run in this order for a reason. The data directory is created before DataDirectory
    // is built over it, and stale uploads are swept before the server starts, so no client upload
    // can be in progress during the sweep.
    void OnStart() override {
        try {
            const FapdSettings settings = LoadSettings(FapdOptions(), ApplicationDirectory());
            ApplyLogSettings(settings);
            ForceDirectories(Wide(settings.dataDir));
            m_data = std::make_unique<DataDirectory>(settings.dataDir);
            SweepStaleUploads(*m_data);
            LSocket endpoint = ServerEndpoint(settings);
            m_files = std::make_unique<FileService>(*m_data);
            m_server = std::make_unique<LTCPFAPServer>(endpoint, m_files.get());
            ApplyServerLimits(*m_server, settings);
            if (!m_server->Start()) {
                throw std::runtime_error("cannot listen on " + settings.address + ":" +
                                         std::to_string(settings.port));
            }
            // The address printed and logged is read back from the started server, not taken from
            // the settings.
            const LSocket bound = m_server->Endpoint();
            const std::string where = std::string(bound.address) + ":" + std::to_string(bound.port);
            LogEvent(kLogInformation, L"fapd",
                     Wide("listening on " + where + ", data directory " + m_data->Path()));
            std::printf("fapd listening on %s, data directory %s\n", where.c_str(), m_data->Path().c_str());
            std::fflush(stdout);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "fapd: %s\n", e.what());
            m_failed = true;
            Close();
        }
    }

    // m_server is null when OnStart threw before creating it, hence the check.
    void OnStop() override {
        if (m_server) {
            m_server->Stop();
        }
        LogEvent(kLogInformation, L"fapd", L"stopped");
        std::printf("fapd: stopped\n");
        std::fflush(stdout);
    }

    bool Failed() const { return m_failed; }

private:
    // Declaration order matters. Members are destroyed in reverse, so the server goes before the
    // FileService it points at, and the FileService before the DataDirectory it references.
    std::unique_ptr<DataDirectory> m_data;
    std::unique_ptr<FileService> m_files;
    std::unique_ptr<LTCPFAPServer> m_server;
    bool m_failed = false;
};

} // namespace

// With no arguments, service mode needs a set, non-empty NOTIFY_SOCKET. Otherwise there must be
// exactly one argument naming a command, so {"-test", "x"} gives false.
bool IsServiceCommandLine(const std::vector<std::string>& args) {
    if (args.empty()) {
        const char* notify = std::getenv("NOTIFY_SOCKET");
        return notify != nullptr && notify[0] != '\0';
    }
    if (args.size() != 1) {
        return false;
    }
    for (const char* command : {"-install", "-remove", "-start", "-stop", "-test"}) {
        if (args[0] == command) {
            return true;
        }
    }
    return false;
}

int RunServiceCommand(const std::vector<std::string>& args) {
    // With SIGPIPE ignored, a write to a connection the client has closed fails with an error
    // instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    FapdNTService service;
    const bool ran = NTService_Run(&service, args.empty() ? nullptr : args[0].c_str());
    const WideString error = LNTService::LastError();
    if (!error.empty()) {
        std::fprintf(stderr, "fapd: %s\n", error.ToUtf8().c_str());
    }
    // Exit 0 needs all three: the run succeeded, no error text was left, and OnStart did not fail.
    return ran && error.empty() && !service.Failed() ? 0 : 1;
}

} // namespace lfc::fapd
