// fapd's settings: embedded defaults, then the section "FAP Server" of <appdir>/Config/fapd.ini (or
// the file named by --config), then the command line, each overriding the one before.
//
//   key          option           default
//   IPAddr       -a, --address    127.0.0.1 ("" listens on every local address)
//   Port         -p, --port       2012 (0: the system chooses; the port is printed)
//   TimeOut      -t, --timeout    60000: milliseconds a connection may stay silent (looked at when a
//                                 ten-minute wait for the client ends empty), and the time limit of
//                                 every send; negative: no limit
//   DataDir      -d, --data-dir   <appdir>/data (made when missing)
//   TLSKeyFile   --tls-key        none; TLS is on when a key and a certificate are given (PEM)
//   TLSCertFile  --tls-cert       none
//   (the key file's password comes from the environment variable FAPD_TLS_KEY_PASSWORD only)
//   DebugLevel   --debug-level    2: the log's detail, 0 to 4 (2 records every message of the protocol)
//   RequestLimit --request-limit  1048576: the most bytes one request's parameters (or the file sent
//                                 along with a get) may take; a larger request ends its connection;
//                                 0: no limit
//   MemoryLimit  --memory-limit   134217728 (128 MiB): the most memory all requests in progress may make
//                                 the server hold together, parameters counted at the most their
//                                 decoded values can take; a request that does not fit ends its
//                                 connection; 0: no limit
//   MaxConnections --max-connections 1000: connections served at once; one more is closed at once;
//                                 0: no cap
//   LogMaxSize   --log-max-size   1073741824 (1 GiB): the most bytes of one day's log file; records
//                                 past it are counted and dropped, with one line saying how many;
//                                 0: no limit
// The log's buffered records reach the disk within a second in any case.
//   Mode         --mode           thread: one thread per connection; process: a pool of fapd child
//                                 processes, each serving one connection at a time
//   IniProcCount --proc-count     4: child processes started in process mode (1 to 300)
//   ProcExistTime --proc-exist-time 600: seconds an idle child may live before it is replaced; 0: ever
// Relative paths in the file are taken from the application directory, on the command line from the
// working directory.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lfc::fapd {

// A command line that cannot be used; the program prints it with the usage and exits with 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FapdSettings {
    std::string address = "127.0.0.1";
    int port = 2012;
    int timeoutMs = 60000;
    std::string dataDir;
    std::string tlsKeyFile;
    std::string tlsCertFile;
    std::string tlsKeyPassword;
    int debugLevel = 2;
    std::uint64_t requestLimit = 1048576;
    std::uint64_t memoryLimit = 134217728;
    int maxConnections = 1000;
    std::uint64_t logMaxSize = 1073741824;
    std::string mode = "thread"; // or "process"
    int iniProcCount = 4;
    int procExistTime = 600;

    bool UseTLS() const { return !tlsKeyFile.empty() && !tlsCertFile.empty(); }
};

struct FapdOptions {
    bool help = false;
    bool version = false;
    std::string configFile; // "" for the default file, which may be missing
    std::optional<std::string> address;
    std::optional<int> port;
    std::optional<int> timeoutMs;
    std::optional<std::string> dataDir;
    std::optional<std::string> tlsKeyFile;
    std::optional<std::string> tlsCertFile;
    std::optional<int> debugLevel;
    std::optional<std::uint64_t> requestLimit;
    std::optional<std::uint64_t> memoryLimit;
    std::optional<int> maxConnections;
    std::optional<std::uint64_t> logMaxSize;
    std::optional<std::string> mode;
    std::optional<int> iniProcCount;
    std::optional<int> procExistTime;
    std::string poolChild; // set in the children fapd starts in process mode: the pool's name
};

// The options and their meaning, for --help.
extern const char* const kUsage;

// Parses the arguments after the program name; throws UsageError.
FapdOptions ParseCommandLine(const std::vector<std::string>& args);

// Defaults, the settings file, then the options. Throws std::runtime_error naming the file and key of
// a value that cannot be used, or a --config file that does not exist.
FapdSettings LoadSettings(const FapdOptions& options, const std::string& appDir);

// The library's application directory (LFC_APP_DIR when set).
std::string ApplicationDirectory();

} // namespace lfc::fapd
