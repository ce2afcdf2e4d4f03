/*
 * Finds the database servers the database tests use. The shared servers come from LFC_TEST_PG_*
 * and LFC_TEST_MY_* environment variables. Private servers are started by sourcing the shell
 * script named in LFC_TEST_SERVERS_SCRIPT and calling one of its functions through bash; the
 * connection details are parsed from the last line of its output. The data directory it reports is
 * kept, and Stop and the destructors pass it back to the same script. ODBC driver checks list the
 * drivers registered with the driver manager.
 */
#include "DbServers.h"
#include <cstdio>
#include <cstdlib>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <vector>

namespace lfc::test {

namespace {

// An unset variable comes back as an empty string, and callers treat empty as absent.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Runs a command through the shell and gives its standard output; false when it fails.
bool RunShell(const std::string& command, std::string& output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    char buffer[4096];
    output.clear();
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
        output.append(buffer, n);
    }
    const int status = pclose(pipe);
    // Success only when the command exited normally with status 0. A failed pclose, or a command
    // killed by a signal, counts as failure.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen). For example, it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Runs FUNCTION of scripts/test-servers.sh, which prints "DIRECTORY PORT USER PASSWORD DATABASE" on
// its last line.
bool StartThroughScript(const std::string& function, std::string& directoryOut, DbServer& server,
                        std::string& reason) {
    const std::string script = Env("LFC_TEST_SERVERS_SCRIPT");
    if (script.empty()) {
        reason = "LFC_TEST_SERVERS_SCRIPT is not set (run the tests through scripts/test.sh)";
        return false;
    }
    std::string output;
    // Quoting happens twice: the inner Quote protects the script path inside the bash -c text, and
    // the outer one protects that whole text from the shell popen runs. Errors are merged into the
    // output so they end up in reason.
    if (!RunShell("bash -c " + Quote("source " + Quote(script) + " && " + function) + " 2>&1", output)) {
        reason = "could not start a private server (" + function + "): " + output;
        return false;
    }
    // The search starts before the final character, so a trailing newline is skipped. For example,
    // "a\nb c\n" (size 6) is searched from index 4, finds the newline at 1, and the line is "b
    // c\n".
    const size_t lastLine = output.find_last_of('\n', output.size() >= 2 ? output.size() - 2 : 0);
    const std::string line = output.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
    char directory[1024] = {}, user[256] = {}, password[256] = {}, database[256] = {};
    int port = 0;
    // Each width is one less than its buffer to leave room for the terminator, and all five fields
    // must be read.
    if (std::sscanf(line.c_str(), "%1023s %d %255s %255s %255s", directory, &port, user, password,
                    database) != 5) {
        reason = "unexpected output from " + function + ": " + output;
        return false;
    }
    directoryOut = directory;
    // The host is always the loopback address, whatever the script prints.
    server = DbServer{"127.0.0.1", port, user, password, database};
    return true;
}

// Runs "FUNCTION DIRECTORY" of scripts/test-servers.sh for each function given.
void RunOnDirectory(const std::vector<std::string>& functions, const std::string& directory) {
    std::string commands = "source " + Quote(Env("LFC_TEST_SERVERS_SCRIPT"));
    for (const auto& function : functions) {
        commands += " && " + function + " " + Quote(directory);
    }
    std::string output;
    // The output and the result are ignored, so stopping or removing that fails does not report
    // anything.
    RunShell("bash -c " + Quote(commands) + " >/dev/null 2>&1", output);
}

} // namespace

bool OdbcDriverInstalled(const std::string& name) {
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        return false;
    }
    // The ODBC version has to be set on the environment before it is used; here it is ODBC 3.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLCHAR driver[256];
    SQLCHAR attributes[1024];
    SQLSMALLINT driverLength = 0;
    SQLSMALLINT attributesLength = 0;
    bool found = false;
    // The first call fetches the first driver and each later call the next one, until SQLDrivers
    // stops succeeding at the end of the list.
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;
         SQL_SUCCEEDED(SQLDrivers(env, direction, driver, sizeof(driver), &driverLength, attributes,
                                  sizeof(attributes), &attributesLength));
         direction = SQL_FETCH_NEXT) {
        // The driver name must match exactly, including case.
        if (name == reinterpret_cast<const char*>(driver)) {
            found = true;
            break;
        }
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return found;
}

bool PgServerFromEnvironment(PgServer& server) {
    const std::string port = Env("LFC_TEST_PG_PORT");
    if (port.empty()) {
        return false;
    }
    server.host = Env("LFC_TEST_PG_HOST");
    // atoi gives 0 for text that is not a number, so such a port makes this return false.
    server.port = std::atoi(port.c_str());
    server.user = Env("LFC_TEST_PG_USER");
    server.password = Env("LFC_TEST_PG_PASSWORD");
    server.database = Env("LFC_TEST_PG_DATABASE");
    return server.port > 0;
}

PrivatePgServer::PrivatePgServer() = default;

PrivatePgServer::~PrivatePgServer() {
    // m_directory is only set when Start succeeded, so a server that never started is not touched.
    // After Stop, the destructor still runs the stop and also removes the directory.
    if (!m_directory.empty()) {
        RunOnDirectory({"lfc_pg_stop", "lfc_pg_remove"}, m_directory);
    }
}

bool PrivatePgServer::Start(std::string& reason) {
    m_running = StartThroughScript("lfc_pg_start_private", m_directory, m_server, reason);
    return m_running;
}

void PrivatePgServer::Stop() {
    if (m_running) {
        // The directory is kept, so the destructor can still remove the server's files.
        RunOnDirectory({"lfc_pg_stop"}, m_directory);
        m_running = false;
    }
}

bool MyServerFromEnvironment(MyServer& server) {
    const std::string port = Env("LFC_TEST_MY_PORT");
    if (port.empty()) {
        return false;
    }
    server.host = Env("LFC_TEST_MY_HOST");
    server.port = std::atoi(port.c_str());
    server.user = Env("LFC_TEST_MY_USER");
    server.password = Env("LFC_TEST_MY_PASSWORD");
    server.database = Env("LFC_TEST_MY_DATABASE");
    return server.port > 0;
}

PrivateMyServer::PrivateMyServer() = default;

PrivateMyServer::~PrivateMyServer() {
    if (!m_directory.empty()) {
        RunOnDirectory({"lfc_maria_stop", "lfc_maria_remove"}, m_directory);
    }
}

bool PrivateMyServer::Start(std::string& reason) {
    m_running = StartThroughScript("lfc_maria_start_private", m_directory, m_server, reason);
    return m_running;
}

void PrivateMyServer::Stop() {
    if (m_running) {
        RunOnDirectory({"lfc_maria_stop"}, m_directory);
        m_running = false;
    }
}

void MariaDbTest::SetUp() {
    if (!MyServerFromEnvironment(m_server)) {
        // The macro fails the test when servers are required, and skips it otherwise.
        LFC_SKIP_WITHOUT_SERVER("no MariaDB server (LFC_TEST_MY_PORT is not set; run the tests through "
                                "scripts/test.sh)");
    }
}

} // namespace lfc::test
