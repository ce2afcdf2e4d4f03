// fapd: a file server over the file access protocol. It serves the files of one data directory to
// FAP clients (get, put, series, list, stat, delete, make directory) and logs one-way commands; see
// FapdProtocol.h for the requests and FapdConfig.h for the settings. It runs in the foreground until
// SIGINT or SIGTERM.
//
// Exit codes: 0 stopped by a signal, 1 could not start, 2 unusable command line.
#include "DataDirectory.h"
#include "FapdConfig.h"
#include "FapdService.h"
#include "FileService.h"
#include "ProcessMode.h"
#include "ServerSetup.h"

#include "lfc/core/LLogger.h"
#include "lfc/core/Version.h"
#include "lfc/fap/LFAPServer.h"
#include "lfc/system/SystemUtil.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

using namespace lfc::fapd;

const wchar_t kSource[] = L"fapd";

WideString Wide(const std::string& utf8) {
    WideString text;
    text.Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size()));
    return text;
}

// Collects the warnings and errors logged while the server starts, so that an operator sees at once
// why it could not.
class StartupErrors final : public LLogNotifyEvent {
public:
    StartupErrors() { RegisterLogNotifyEvent(0, this); }
    ~StartupErrors() override { Finish(); }
    StartupErrors(const StartupErrors&) = delete;
    StartupErrors& operator=(const StartupErrors&) = delete;

    void OnLogChanged(const LLogEvent& event) override {
        if (event.level == kLogWarning || event.level == kLogError) {
            m_lines.push_back(event.source.ToUtf8() + ": " + event.message.ToUtf8());
        }
    }
    // Stops collecting.
    void Finish() {
        if (m_registered) {
            RegisterLogNotifyEvent(0, nullptr);
            m_registered = false;
        }
    }
    void Print() const {
        for (const std::string& line : m_lines) {
            std::cerr << "fapd: " << line << "\n";
        }
    }

private:
    bool m_registered = true;
    std::vector<std::string> m_lines; // written under the logger's lock, read after Finish
};

int Run(const std::vector<std::string>& args) {
    FapdOptions options;
    try {
        options = ParseCommandLine(args);
    } catch (const UsageError& e) {
        std::cerr << "fapd: " << e.what() << "\n" << kUsage;
        return 2;
    }
    if (options.help) {
        std::cout << kUsage;
        return 0;
    }
    if (options.version) {
        std::cout << "fapd " << lfc::Version() << "\n";
        return 0;
    }

    // The signals are taken by sigwait below; every thread started from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const std::string appDir = ApplicationDirectory();
    StartupErrors startup;
    FapdSettings settings;
    std::unique_ptr<DataDirectory> data;
    try {
        settings = LoadSettings(options, appDir);
        ApplyLogSettings(settings);
        ForceDirectories(Wide(settings.dataDir));
        data = std::make_unique<DataDirectory>(settings.dataDir);
    } catch (const std::exception& e) {
        std::cerr << "fapd: " << e.what() << "\n";
        return 1;
    }

    LSocket endpoint = ServerEndpoint(settings);

    // Temporary files of uploads that a crash cut off; nothing is being uploaded before the server
    // listens. The children of process mode start while their siblings serve, so only the process
    // that owns the data directory sweeps it.
    if (options.poolChild.empty()) {
        SweepStaleUploads(*data);
    }

    FileService service(*data);
    if (!options.poolChild.empty()) {
        startup.Finish();
        return RunPoolChild(options.poolChild, endpoint, service, settings, stopSignals);
    }
    if (settings.mode == "process") {
        startup.Finish();
        return RunPoolParent(args, endpoint, settings, data->Path(), stopSignals);
    }
    LTCPFAPServer server(endpoint, &service);
    ApplyServerLimits(server, settings);
    if (!server.Start()) {
        startup.Finish();
        startup.Print();
        std::cerr << "fapd: cannot listen on " << settings.address << ":" << settings.port << "\n";
        return 1;
    }
    startup.Finish();
    const LSocket bound = server.Endpoint();
    const std::string where = std::string(bound.address) + ":" + std::to_string(bound.port);
    LogEvent(kLogInformation, kSource,
             Wide("listening on " + where + ", data directory " + data->Path() +
                  (settings.UseTLS() ? ", TLS" : "")));
    std::printf("fapd %s listening on %s%s, data directory %s (pid %ld)\n", lfc::Version(), where.c_str(),
                settings.UseTLS() ? " (TLS)" : "", data->Path().c_str(), static_cast<long>(::getpid()));
    std::fflush(stdout);

    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    std::printf("fapd: %s, stopping\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
    std::fflush(stdout);
    server.Stop();
    LogEvent(kLogInformation, kSource, L"stopped");
    std::printf("fapd: stopped\n");
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (IsServiceCommandLine(args)) {
            return RunServiceCommand(args);
        }
        return Run(args);
    } catch (const std::exception& e) {
        std::cerr << "fapd: " << e.what() << "\n";
        return 1;
    }
}
