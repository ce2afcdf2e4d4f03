#include "DbServers.h"
#include <cstdio>
#include <cstdlib>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>

namespace lfc::test {

namespace {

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
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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

} // namespace

bool OdbcDriverInstalled(const std::string& name) {
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        return false;
    }
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLCHAR driver[256];
    SQLCHAR attributes[1024];
    SQLSMALLINT driverLength = 0;
    SQLSMALLINT attributesLength = 0;
    bool found = false;
    for (SQLUSMALLINT direction = SQL_FETCH_FIRST;
         SQL_SUCCEEDED(SQLDrivers(env, direction, driver, sizeof(driver), &driverLength, attributes,
                                  sizeof(attributes), &attributesLength));
         direction = SQL_FETCH_NEXT) {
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
    server.port = std::atoi(port.c_str());
    server.user = Env("LFC_TEST_PG_USER");
    server.password = Env("LFC_TEST_PG_PASSWORD");
    server.database = Env("LFC_TEST_PG_DATABASE");
    return server.port > 0;
}

PrivatePgServer::PrivatePgServer() = default;

PrivatePgServer::~PrivatePgServer() {
    if (!m_directory.empty()) {
        std::string output;
        RunShell("bash -c " +
                     Quote("source " + Quote(Env("LFC_TEST_SERVERS_SCRIPT")) + " && lfc_pg_stop " +
                           Quote(m_directory) + " && lfc_pg_remove " + Quote(m_directory)) +
                     " >/dev/null 2>&1",
                 output);
    }
}

bool PrivatePgServer::Start(std::string& reason) {
    const std::string script = Env("LFC_TEST_SERVERS_SCRIPT");
    if (script.empty()) {
        reason = "LFC_TEST_SERVERS_SCRIPT is not set (run the tests through scripts/test.sh)";
        return false;
    }
    // lfc_pg_start prints "DIRECTORY PORT USER PASSWORD DATABASE" on its last line.
    std::string output;
    if (!RunShell("bash -c " + Quote("source " + Quote(script) + " && lfc_pg_start_private") + " 2>&1",
                  output)) {
        reason = "could not start a private PostgreSQL server: " + output;
        return false;
    }
    const size_t lastLine = output.find_last_of('\n', output.size() >= 2 ? output.size() - 2 : 0);
    const std::string line = output.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
    char directory[1024] = {}, user[256] = {}, password[256] = {}, database[256] = {};
    int port = 0;
    if (std::sscanf(line.c_str(), "%1023s %d %255s %255s %255s", directory, &port, user, password,
                    database) != 5) {
        reason = "unexpected output from lfc_pg_start_private: " + output;
        return false;
    }
    m_directory = directory;
    m_server = PgServer{"127.0.0.1", port, user, password, database};
    m_running = true;
    return true;
}

void PrivatePgServer::Stop() {
    if (m_running) {
        std::string output;
        RunShell("bash -c " +
                     Quote("source " + Quote(Env("LFC_TEST_SERVERS_SCRIPT")) + " && lfc_pg_stop " +
                           Quote(m_directory)) +
                     " 2>&1",
                 output);
        m_running = false;
    }
}

} // namespace lfc::test
