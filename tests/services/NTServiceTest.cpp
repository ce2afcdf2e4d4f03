// The service wrapper: unit installation and control through a recording systemctl on PATH, the
// command rules of both entry forms, the service mode against a real notification socket, and the
// test mode as a real child process stopped by SIGTERM.
#include "lfc/services/LNTService.h"
#include "platform/ProcessInfo.h"
#include "support/HelperProcess.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using lfc::test::HelperProcess;
using lfc::test::LogCapture;
using lfc::test::TempDir;

class TestService : public LNTService {
public:
    const wchar_t* ServiceName() override { return L"lfc-test"; }
    const wchar_t* DisplayName() override { return L"lfc test service"; }
    // The nested run with -test is expected to return false while this service is already running.
    // The timer then ends the run through Close, and Close leads to OnStop.
    void OnStart() override {
        events.push_back("start");
        nestedRun = NTService_Run(this, "-test");
        SetTimer(3, 10);
    }
    void OnTimer(unsigned int id) override {
        events.push_back("timer " + std::to_string(id));
        Close();
    }
    void OnStop() override { events.push_back("stop"); }

    std::vector<std::string> events;
    // Starts true, so the test only sees false if the nested NTService_Run call returned false.
    bool nestedRun = true;
};

// A systemctl on PATH that records its arguments, one call a line, and exits with a chosen status.
class RecordingSystemctl {
public:
    explicit RecordingSystemctl(int exitStatus = 0) {
        // Writes a shell script named systemctl into a temporary bin directory and puts that
        // directory first on PATH, so every systemctl the wrapper runs resolves to the script.
        // Unit files are redirected into the temporary units directory.
        mkdir(m_dir.PathOf("bin").c_str(), 0700);
        m_dir.Put("bin/systemctl", "#!/bin/sh\necho \"$*\" >> '" + m_dir.PathOf("calls") + "'\nexit " +
                                       std::to_string(exitStatus) + "\n");
        chmod(m_dir.PathOf("bin/systemctl").c_str(), 0700);
        m_oldPath = std::getenv("PATH");
        setenv("PATH", (m_dir.PathOf("bin") + ":" + m_oldPath).c_str(), 1);
        mkdir(m_dir.PathOf("units").c_str(), 0700);
        NTService_SetUnitDirectory(m_dir.PathOf("units").c_str());
    }
    ~RecordingSystemctl() {
        // Restores PATH and passes nullptr, so later tests see neither the script nor the
        // temporary unit directory.
        setenv("PATH", m_oldPath.c_str(), 1);
        NTService_SetUnitDirectory(nullptr);
    }
    // The calls so far, and forgets them.
    std::string Take() {
        const std::string calls = m_dir.Get("calls");
        // Empties the file, so each Take returns only the calls made since the previous one.
        m_dir.Put("calls", "");
        return calls;
    }
    std::string Unit() const { return m_dir.Get("units/lfc-test.service"); }
    bool UnitExists() const { return access(m_dir.PathOf("units/lfc-test.service").c_str(), F_OK) == 0; }

private:
    TempDir m_dir{"lfc-systemctl"};
    std::string m_oldPath;
};

TEST(NTService, InstallWritesAnEnabledNotifyUnitAndRemoveTakesItAway) {
    RecordingSystemctl systemctl;
    TestService service;

    ASSERT_TRUE(NTService_Run(&service, "-install"));
    // Install writes the unit first and then reloads and enables it. Each line is one systemctl
    // call's arguments.
    EXPECT_EQ(systemctl.Take(), "daemon-reload\nenable lfc-test.service\n");
    const std::string unit = systemctl.Unit();
    EXPECT_NE(unit.find("Description=lfc test service\n"), std::string::npos);
    EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos);
    EXPECT_NE(unit.find("\nExecStart=\"" + lfc::detail::ExecutablePath() + "\"\n"), std::string::npos);
    EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos);
    EXPECT_NE(unit.find("\nWantedBy=multi-user.target\n"), std::string::npos);

    // The narrow form accepts "-Start" and "-STOP" regardless of case.
    ASSERT_TRUE(NTService_Run(&service, "-Start"));
    ASSERT_TRUE(NTService_Run(&service, "-STOP"));
    EXPECT_EQ(systemctl.Take(), "start lfc-test.service\nstop lfc-test.service\n");

    ASSERT_TRUE(NTService_Run(&service, "-remove"));
    // Remove stops and disables before deleting the unit, then reloads.
    EXPECT_EQ(systemctl.Take(), "stop lfc-test.service\ndisable lfc-test.service\ndaemon-reload\n");
    EXPECT_FALSE(systemctl.UnitExists());
    EXPECT_STREQ(LNTService::LastError(), L"");
}

TEST(NTService, AFailingSystemctlBecomesTheLastErrorAndIsLogged) {
    RecordingSystemctl systemctl(3);
    TestService service;
    LogCapture log;
    // Run still returns true when systemctl fails. The failure surfaces only through LastError and
    // the log, which also records the command given.
    ASSERT_TRUE(NTService_Run(&service, "-start"));
    EXPECT_STREQ(LNTService::LastError(), L"systemctl start lfc-test.service failed with exit status 3");
    EXPECT_TRUE(log.Has("NTService", "systemctl start lfc-test.service failed with exit status 3"));
    EXPECT_TRUE(log.Has("NTService_Run", "-start"));
}

TEST(NTService, CommandRulesOfBothForms) {
    struct Case {
        std::vector<std::wstring> wide; // empty: the narrow form with narrow
        const char* narrow;
        const char* calls; // nullptr: the usage text is printed instead
    };
    // Wide form: '-' or '/' prefix, lowercase only, and a known command. Narrow form: any case,
    // but only a '-' prefix and an exact word. Rejected commands run no systemctl and print the
    // usage text instead.
    const Case cases[] = {
        {{L"prog", L"-start"}, nullptr, "start lfc-test.service\n"},
        {{L"prog", L"/start"}, nullptr, "start lfc-test.service\n"},
        {{L"prog", L"-START"}, nullptr, nullptr},
        {{L"prog", L"start"}, nullptr, nullptr},
        {{L"prog", L"-begin"}, nullptr, nullptr},
        {{}, "-sTaRt", "start lfc-test.service\n"},
        {{}, "/start", nullptr},
        {{}, "-starts", nullptr},
    };
    const std::string usage = "prog -install  to install the service\n"
                              "prog -remove   to remove the service\n"
                              "prog -start    to start the service\n"
                              "prog -stop     to stop the service\n"
                              "prog -test     to test the service\n";
    RecordingSystemctl systemctl;
    TestService service;
    for (const Case& c : cases) {
        // Builds the trace label by widening each char directly, which is enough for these ASCII
        // arguments.
        SCOPED_TRACE(c.narrow != nullptr ? c.narrow : std::string(c.wide[1].begin(), c.wide[1].end()));
        testing::internal::CaptureStdout();
        if (c.wide.empty()) {
            EXPECT_TRUE(NTService_Run(&service, c.narrow));
        } else {
            std::vector<std::wstring> args = c.wide;
            // A null-terminated argv of two entries, as a program's main would receive.
            std::vector<wchar_t*> argv = {args[0].data(), args[1].data(), nullptr};
            EXPECT_TRUE(NTService_Run(&service, 2, argv.data()));
        }
        const std::string printed = testing::internal::GetCapturedStdout();
        if (c.calls != nullptr) {
            EXPECT_EQ(systemctl.Take(), c.calls);
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_EQ(systemctl.Take(), "");
            if (c.wide.empty()) {
                // The narrow form gives no program name here, so only one usage line is checked
                // rather than the whole text.
                EXPECT_NE(printed.find(" -install  to install the service\n"), std::string::npos);
            } else {
                EXPECT_EQ(printed, usage);
            }
        }
    }
}

TEST(NTService, ServiceModeTellsTheManagerAndRunsItsWindow) {
    TempDir dir{"lfc-notify"};
    const std::string path = dir.PathOf("notify");
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // Zero-initialised, so copying the path without its terminator still leaves sun_path
    // NUL-terminated. The size check above keeps room for that NUL.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    setenv("NOTIFY_SOCKET", path.c_str(), 1);

    TestService service;
    // Argument count 1 with no argv selects service mode, which reports its states to the socket
    // named by NOTIFY_SOCKET.
    EXPECT_TRUE(NTService_Run(&service, 1, nullptr));
    // Unset at once so later tests do not notify this socket.
    unsetenv("NOTIFY_SOCKET");

    EXPECT_FALSE(service.nestedRun); // one instance at a time
    EXPECT_EQ(service.events, (std::vector<std::string>{"start", "timer 3", "stop"}));
    std::vector<std::string> states;
    char buffer[256];
    // MSG_DONTWAIT drains only the datagrams already queued. The loop ends when recv finds none
    // left.
    for (ssize_t got; (got = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0;) {
        states.emplace_back(buffer, static_cast<size_t>(got));
    }
    close(fd);
    EXPECT_EQ(states, (std::vector<std::string>{"READY=1", "STOPPING=1"}));
}

TEST(NTService, TestModeRunsInTheForegroundUntilSigterm) {
    // Runs as a separate process so that SIGTERM reaches only the helper. Each state is read as a
    // printed line, and a clean exit status 0 is expected after "stopped".
    HelperProcess child("lfc_helper_service_probe", {"-test"});
    ASSERT_TRUE(child.Started());
    std::string line;
    ASSERT_TRUE(child.ReadLine(line));
    EXPECT_EQ(line, "started");
    ASSERT_TRUE(child.ReadLine(line));
    EXPECT_EQ(line, "tick 7");
    kill(child.Pid(), SIGTERM);
    ASSERT_TRUE(child.ReadLine(line));
    EXPECT_EQ(line, "stopped");
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
