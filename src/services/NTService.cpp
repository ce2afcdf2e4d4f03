/*
 * Runs a program as a systemd service behind the LNTService interface. NTService_Run registers the
 * single service instance, maps its argument to a command, and Carry either writes or removes a
 * unit file through systemctl, starts or stops the unit, or runs the service itself. Running
 * creates a message window on the calling thread, publishes it in g_window so SetTimer, KillTimer
 * and Close can reach it, and watches stop signals that post the close message. Failures go
 * through Fail, which keeps the text for LastError and writes it to both logs.
 */
#include "lfc/services/LNTService.h"

#include "lfc/core/AnsiString.h"
#include "lfc/core/LLogger.h"
#include "platform/ErrorText.h"
#include "platform/MessageLayer.h"
#include "platform/ProcessInfo.h"
#include "platform/ServiceHost.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace lfc::detail {
namespace {

// Asks the service window to close: OnStop runs, then the message loop ends.
constexpr std::uint32_t kMessageCloseService = kMessageUser + 0x110;
// Used only when neither NTService_SetUnitDirectory nor LFC_SERVICE_UNIT_DIR gives a non-empty
// directory.
constexpr const char* kDefaultUnitDirectory = "/etc/systemd/system";

// Set by Registration for the length of one NTService_Run call; Ident uses it to tag system log
// lines with the service name.
std::atomic<LNTService*> g_instance{nullptr};
// Holds the service window only while it runs; timer calls then fail and Close does nothing.
std::atomic<WindowId> g_window{kNoWindow};
std::mutex g_lock;
// Guarded by g_lock.
WideString g_lastError;
std::string g_unitDirectory;
bool g_unitDirectorySet = false;

WideString FromUtf8(const std::string& text) {
    WideString wide;
    wide.Utf8ToUnicode(text.data(), static_cast<int>(text.size()));
    return wide;
}

std::string Narrow(const wchar_t* text) {
    return text == nullptr ? std::string() : WideString(text).ToUtf8();
}

std::string Ident() {
    LNTService* service = g_instance.load();
    return service != nullptr ? Narrow(service->ServiceName()) : std::string("NTService");
}

// Each record goes to the library log and to the system log, tagged with the service name, or
// "NTService" when none is registered.
void Record(int level, const wchar_t* source, const std::string& text) {
    LogEvent(static_cast<LLogLevel>(level), WideString(source), FromUtf8(text));
    WriteSystemLog(level, Ident(), Narrow(source) + ": " + text);
}

// Keeps text as the last error and logs it.
bool Fail(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_lastError = FromUtf8(text);
    }
    Record(kLogError, L"NTService", text);
    return false;
}

// An explicitly set directory wins; otherwise the environment variable is used when non-empty,
// otherwise the default.
std::string UnitDirectory() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_unitDirectorySet) {
        return g_unitDirectory;
    }
    const char* fromEnvironment = std::getenv("LFC_SERVICE_UNIT_DIR");
    return fromEnvironment != nullptr && fromEnvironment[0] != '\0' ? fromEnvironment : kDefaultUnitDirectory;
}

// The unit's name, or "" (with the failure recorded) when the service name cannot name a unit.
std::string UnitName(LNTService* service) {
    // Allows 1 to 200 characters drawn from letters, digits and :_.-@; for example, "web-api"
    // gives "web-api.service", while "my svc" fails because of the space.
    const std::string name = Narrow(service->ServiceName());
    bool valid = !name.empty() && name.size() <= 200;
    for (char c : name) {
        valid = valid && (std::isalnum(static_cast<unsigned char>(c)) ||
                          std::string(":_.-@").find(c) != std::string::npos);
    }
    if (!valid) {
        Fail("the service name '" + name + "' cannot name a unit");
        return "";
    }
    return name + ".service";
}

bool Systemctl(const std::vector<std::string>& args, bool requireSuccess = true) {
    int status = -1;
    // A nonzero rc means systemctl could not be run at all, which always fails; a nonzero exit
    // status fails only when requireSuccess is set.
    const int rc = RunProgramAndWait("systemctl", args, status);
    std::string command = "systemctl";
    for (const std::string& a : args) {
        command += " " + a;
    }
    if (rc != 0) {
        return Fail(command + ": " + ErrorText(rc));
    }
    if (status != 0 && requireSuccess) {
        return Fail(command + " failed with exit status " + std::to_string(status));
    }
    return true;
}

// A value for ExecStart=: quoted, with the characters the unit file format gives a meaning escaped.
std::string QuotedCommand(const std::string& path) {
    // Example: the path /opt/a"b%c becomes "/opt/a\"b%%c", with the quote escaped and the percent
    // sign doubled.
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') {
            out += '\\';
        } else if (c == '%') {
            out += '%';
        }
        out += c;
    }
    return out + "\"";
}

bool Install(LNTService* service) {
    const std::string unit = UnitName(service);
    if (unit.empty()) {
        return false;
    }
    const std::string program = ExecutablePath();
    if (program.empty() || program.size() > 4096) {
        return Fail("the program's path cannot be read");
    }
    std::string description;
    // Line breaks become spaces so the description stays on its own line of the unit file.
    for (char c : Narrow(service->DisplayName())) {
        description += (c == '\n' || c == '\r') ? ' ' : c;
    }
    const std::string file = UnitDirectory() + "/" + unit;
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << "[Unit]\n"
            << "Description=" << description << "\n"
            << "After=network.target\n"
            << "\n"
            << "[Service]\n"
            << "Type=notify\n"
            << "ExecStart=" << QuotedCommand(program) << "\n"
            << "Restart=on-failure\n"
            << "\n"
            << "[Install]\n"
            << "WantedBy=multi-user.target\n";
        out.close();
        // Checked after close, so a file that could not be opened and a failed write both end up
        // here.
        if (!out) {
            return Fail("cannot write " + file);
        }
    }
    // The reload comes first so systemd reads the new file before enabling it; enable is skipped
    // if the reload fails.
    return Systemctl({"daemon-reload"}) && Systemctl({"enable", unit});
}

bool Remove(LNTService* service) {
    const std::string unit = UnitName(service);
    if (unit.empty()) {
        return false;
    }
    // A unit that is not running, or not loaded, has nothing to stop.
    if (!Systemctl({"stop", unit}, false) || !Systemctl({"disable", unit})) {
        return false;
    }
    const std::string file = UnitDirectory() + "/" + unit;
    // A unit file that is already gone is not an error, so Remove can be repeated.
    if (std::remove(file.c_str()) != 0 && errno != ENOENT) {
        return Fail("cannot delete " + file + ": " + ErrorText(errno));
    }
    return Systemctl({"daemon-reload"});
}

bool Control(LNTService* service, const char* verb) {
    const std::string unit = UnitName(service);
    return !unit.empty() && Systemctl({verb, unit});
}

// Runs the service window on the calling thread until it closes.
bool RunWindow(LNTService* service, bool testMode) {
    bool closing = false;
    WindowId window = kNoWindow;
    // window is captured by reference because CreateMessageWindow fills it in only after the
    // handler is built.
    int rc = CreateMessageWindow(
        [service, &closing, &window](const WindowMessage& m) -> std::int64_t {
            if (m.message == kMessageTimer) {
                service->OnTimer(static_cast<unsigned int>(m.wParam));
            } else if (m.message == kMessageCloseService && !closing) {
                closing = true;
                NotifyServiceManager("STOPPING=1");
                service->OnStop();
                g_window = kNoWindow;
                DestroyMessageWindow(window);
                PostQuitMessage(0);
            }
            return 0;
        },
        window);
    if (rc != 0) {
        return Fail(ErrorText(rc));
    }
    // Published before OnStart so the service can set timers from it.
    g_window = window;
    StopSignalWatcher watcher;
    // Runs on each stop signal; it only logs and posts the close message, so OnStop still runs on
    // the window thread.
    rc = watcher.Start([window, testMode](int signal) {
        const char* event =
            testMode ? "CTRL_LOGOFF_EVENT"
                     : (signal == kSignalTerminate ? "SERVICE_CONTROL_STOP" : "SERVICE_CONTROL_SHUTDOWN");
        Record(kLogInformation, L"NTService", event);
        PostWindowMessage(window, kMessageCloseService, 0, 0);
    });
    if (rc != 0) {
        g_window = kNoWindow;
        DestroyMessageWindow(window);
        return Fail(ErrorText(rc));
    }
    service->OnStart();
    rc = NotifyServiceManager("READY=1");
    if (rc != 0) {
        Fail("the service manager cannot be told: " + ErrorText(rc));
        // OnStart has already run, so the window is closed through the normal path and OnStop runs
        // too; RunWindow still returns true.
        PostWindowMessage(window, kMessageCloseService, 0, 0);
    }
    RunMessageLoop();
    watcher.Stop();
    // When the loop ended without the close message, the window still exists and is destroyed
    // here.
    if (!closing) {
        g_window = kNoWindow;
        DestroyMessageWindow(window);
    }
    return true;
}

void PrintUsage(const std::string& program) {
    const char* p = program.c_str();
    std::printf("%s -install  to install the service\n", p);
    std::printf("%s -remove   to remove the service\n", p);
    std::printf("%s -start    to start the service\n", p);
    std::printf("%s -stop     to stop the service\n", p);
    std::printf("%s -test     to test the service\n", p);
    std::fflush(stdout);
}

enum class Command { kService, kInstall, kRemove, kStart, kStop, kTest, kUsage };

// Results are not returned; a failed command is seen only through LastError and the logs.
void Carry(LNTService* service, Command command, const std::string& program) {
    switch (command) {
    case Command::kInstall:
        Install(service);
        break;
    case Command::kRemove:
        Remove(service);
        break;
    case Command::kStart:
        Control(service, "start");
        break;
    case Command::kStop:
        Control(service, "stop");
        break;
    case Command::kTest:
        RunWindow(service, true);
        break;
    case Command::kService:
        RunWindow(service, false);
        break;
    case Command::kUsage:
        PrintUsage(program);
        break;
    }
}

// Registers service as the process's one instance for the length of the call.
class Registration {
public:
    explicit Registration(LNTService* service) {
        LNTService* none = nullptr;
        // The compare-exchange lets only one service be registered at a time; a null service or a
        // second concurrent call is not held, and NTService_Run then returns false.
        m_held = service != nullptr && g_instance.compare_exchange_strong(none, service);
    }
    ~Registration() {
        if (m_held) {
            g_instance = nullptr;
        }
    }
    bool Held() const { return m_held; }

private:
    bool m_held = false;
};

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace
} // namespace lfc::detail

using namespace lfc::detail;

bool LNTService::Help(unsigned long) {
    return false;
}

// Works only while the service window runs; before OnStart or after closing it returns false.
bool LNTService::SetTimer(unsigned int id, unsigned int milliseconds) {
    const WindowId window = g_window.load();
    return window != kNoWindow && SetWindowTimer(window, id, milliseconds) == 0;
}

bool LNTService::KillTimer(unsigned int id) {
    const WindowId window = g_window.load();
    return window != kNoWindow && KillWindowTimer(window, id) == 0;
}

void LNTService::Close() {
    const WindowId window = g_window.load();
    if (window != kNoWindow) {
        PostWindowMessage(window, kMessageCloseService, 0, 0);
    }
}

// Returns the text of the most recent Fail call.
const wchar_t* LNTService::LastError() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_lastError.c_str();
}

bool NTService_Run(LNTService* service, int argc, wchar_t** argv) {
    Registration registration(service);
    if (!registration.Held()) {
        return false;
    }
    Command command = Command::kService;
    // With no argument the program runs as the service; any argument other than an exact,
    // case-sensitive name after - or / prints usage, so "-Install" prints usage.
    if (argv != nullptr && argc > 1 && argv[1] != nullptr) {
        const std::wstring argument = argv[1];
        command = Command::kUsage;
        if (!argument.empty() && (argument[0] == L'-' || argument[0] == L'/')) {
            const std::wstring name = argument.substr(1);
            command = name == L"install"  ? Command::kInstall
                      : name == L"remove" ? Command::kRemove
                      : name == L"start"  ? Command::kStart
                      : name == L"stop"   ? Command::kStop
                      : name == L"test"   ? Command::kTest
                                          : Command::kUsage;
        }
    }
    const std::string program =
        argv != nullptr && argc > 0 && argv[0] != nullptr ? Narrow(argv[0]) : BaseName(ExecutablePath());
    Carry(service, command, program);
    return true;
}

bool NTService_Run(LNTService* service, const char* argument) {
    Registration registration(service);
    if (!registration.Held()) {
        return false;
    }
    Command command = Command::kService;
    if (argument != nullptr && argument[0] != '\0') {
        LogEvent(kLogInformation, L"NTService_Run", FromUtf8(argument));
        std::string upper = argument;
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        // Unlike the argv form, matching ignores case but accepts only the - prefix, so "-Install"
        // installs and "/install" prints usage.
        command = upper == "-INSTALL"  ? Command::kInstall
                  : upper == "-REMOVE" ? Command::kRemove
                  : upper == "-START"  ? Command::kStart
                  : upper == "-STOP"   ? Command::kStop
                  : upper == "-TEST"   ? Command::kTest
                                       : Command::kUsage;
    }
    Carry(service, command, BaseName(ExecutablePath()));
    return true;
}

void NTService_SetUnitDirectory(const char* directory) {
    std::lock_guard<std::mutex> lock(g_lock);
    // A null or empty directory clears the setting, so the environment variable or the default
    // applies again.
    g_unitDirectorySet = directory != nullptr && directory[0] != '\0';
    g_unitDirectory = g_unitDirectorySet ? directory : "";
}
