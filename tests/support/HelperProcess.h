// A helper program (tests/support/helpers) run as a real child process with pipes on its standard input and
// output, for tests that need a second process.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace lfc::test {

class HelperProcess {
public:
    // Starts the program of that name from the directory of the running test executable (where the
    // helpers are built), with the arguments; Started() tells whether it runs. The environment is this
    // process's, plus the given NAME=VALUE entries.
    HelperProcess(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment = {});
    // Closes its standard input and waits for it (killing it when it has not ended after ten seconds).
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // The next line of its standard output without the line feed; false when none came within the
    // limit or the output ended.
    bool ReadLine(std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Whether a whole line is waiting now (does not wait).
    bool LineWaiting();
    // Writes the text to its standard input.
    bool Write(const std::string& text);
    void CloseInput();
    // Ends it with SIGKILL and reaps it.
    void Kill();
    // Waits for it to end; its wait status, or -1 when it did not end within the limit.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

private:
    bool Fill(int timeoutMs);

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

} // namespace lfc::test
