// Keys and certificates for TLS tests, made at test time with the openssl command (no key is kept in
// the tree), and a runner for openssl (or any program) as a child process with bounded waits.
#pragma once

#include "support/TempDir.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lfc::test {

// A private temporary directory with a test certification authority and certificates issued by it,
// made once per process on first use and removed at exit. All keys are EC P-256, PEM files.
struct TestCertificates {
    // The process-wide set; ok() tells whether it could be made (error() says why not).
    static const TestCertificates& Get();

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }

    std::string dir;
    std::string caCert;             // the certification authority, to trust
    std::string serverKey;          // unencrypted
    std::string serverCert;         // issued by the CA to CN localhost, names localhost and 127.0.0.1
    std::string encryptedServerKey; // serverKey encrypted (AES-256) with password
    std::string password;
    std::string selfSignedCert; // serverKey's certificate signed by itself (not trusted)
    std::string clientKey;
    std::string clientCert; // issued by the CA, for client authentication
    std::string otherKey;   // a key that belongs to no certificate here

    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;
    ~TestCertificates();

private:
    TestCertificates();
    bool Make();

    std::unique_ptr<TempDir> m_dir;
    std::string m_error;
};

// Runs a program found on PATH with its standard input empty and waits for it; returns its exit
// status (-1 when it could not be started or did not exit normally) and keeps its merged output.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// A program running as a child process, its standard output and error merged into one stream that the
// test reads, its standard input a socket the test writes to (writes never raise SIGPIPE). The
// destructor kills the child if it is still running and reaps it.
class CommandProcess {
public:
    explicit CommandProcess(const std::vector<std::string>& argv);
    ~CommandProcess();
    CommandProcess(const CommandProcess&) = delete;
    CommandProcess& operator=(const CommandProcess&) = delete;

    bool Started() const { return m_pid > 0; }

    // Reads output until a complete line containing text has arrived after the previous match, at
    // most limitMs; the line (without its end) goes to *line. False on time-out or end of output.
    bool WaitForLine(const std::string& text, int limitMs, std::string* line = nullptr);
    // Everything read so far.
    const std::string& Output() const { return m_output; }

    bool Write(const std::string& data);
    // Ends the child's standard input.
    void CloseInput();

    // Waits at most limitMs for the child to exit, reading its output meanwhile; its exit status, or
    // -1 when it did not exit in time or was ended by a signal.
    int Wait(int limitMs);

private:
    // Reads what is available within limitMs; false at end of output or on time-out.
    bool ReadSome(int limitMs);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_outputFd = -1;
    std::size_t m_matched = 0; // output before this offset was consumed by a match
    std::string m_output;
    bool m_reaped = false;
    int m_status = -1;
};

} // namespace lfc::test
