/*
 * Turns the command line and the settings file into FapdSettings. ParseCommandLine records only
 * the options actually given, as engaged optionals in FapdOptions. LoadSettings starts from the
 * struct's defaults and a data directory under appDir, overlays the keys found in the ini section,
 * then overlays every engaged option, and last checks that TLS has both files or neither. A key
 * and its option go through the same validator, so they share one range rule, and the error text
 * names where the bad value came from, as an option name or as file and key.
 */
#include "FapdConfig.h"

#include "lfc/config/LIniFileConfig.h"
#include "lfc/system/SystemUtil.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <unistd.h>

namespace lfc::fapd {

// Lists every option ParseCommandLine accepts except --pool-child.
const char* const kUsage =
    "usage: fapd [options]\n"
    "  -c, --config FILE     settings file (default <appdir>/Config/fapd.ini, section \"FAP Server\")\n"
    "  -a, --address ADDR    address to listen on (IPAddr; default 127.0.0.1, \"\" for all)\n"
    "  -p, --port N          port (Port; default 2012; 0: any free port, printed at start)\n"
    "  -t, --timeout MS      time limit of a silent connection, looked at after each ten-minute wait,\n"
    "                        and of a send (TimeOut; default 60000)\n"
    "  -d, --data-dir DIR    directory served (DataDir; default <appdir>/data)\n"
    "      --tls-key FILE    PEM private key (TLSKeyFile); with --tls-cert, connections use TLS\n"
    "      --tls-cert FILE   PEM certificate (TLSCertFile)\n"
    "      --debug-level N   detail of the log, 0 to 4 (DebugLevel; default 2: every message)\n"
    "      --request-limit N most bytes of one request's parameters (RequestLimit; default 1048576;\n"
    "                        0: no limit); a larger request ends its connection\n"
    "      --memory-limit N  most bytes of memory all requests in progress may hold (MemoryLimit;\n"
    "                        default 134217728; 0: no limit); a request over it ends its connection\n"
    "      --max-connections N  connections served at once (MaxConnections; default 1000; 0: no cap)\n"
    "      --log-max-size N  most bytes of one day's log file (LogMaxSize; default 1073741824;\n"
    "                        0: no limit); records past it are counted and dropped\n"
    "      --mode MODE       thread (one thread per connection, the default) or process (a pool of\n"
    "                        child processes, one connection each at a time) (Mode)\n"
    "      --proc-count N    child processes started in process mode (IniProcCount; default 4)\n"
    "      --proc-exist-time S  seconds an idle child lives before it is replaced (ProcExistTime;\n"
    "                        default 600; 0: for ever)\n"
    "  -h, --help            this text\n"
    "      --version         the program's version\n"
    "SIGINT or SIGTERM stops the server.\n";

namespace {

const wchar_t kSection[] = L"FAP Server";

// Accepts only a whole decimal number in [low, high]: strtol must consume up to the terminating
// NUL, so "12x" fails, though leading whitespace and a sign are taken by strtol. errno is cleared
// first because strtol only sets it on overflow; e.g. "99999999999" gives ERANGE and is refused.
// On failure value is left as it was.
bool ParseInt(const std::string& text, long low, long high, int& value) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || parsed < low || parsed > high) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

int PortValue(const std::string& text, const std::string& where) {
    int port = 0;
    if (!ParseInt(text, 0, 65535, port)) {
        throw std::runtime_error(where + ": invalid port '" + text + "' (0 to 65535)");
    }
    return port;
}

// Any int except 0 passes; a negative value is kept as it is.
int TimeoutValue(const std::string& text, const std::string& where) {
    int timeout = 0;
    if (!ParseInt(text, INT_MIN, INT_MAX, timeout) || timeout == 0) {
        throw std::runtime_error(where + ": invalid time limit '" + text +
                                 "' (milliseconds; negative for none, not 0)");
    }
    return timeout;
}

int DebugLevelValue(const std::string& text, const std::string& where) {
    int level = 0;
    if (!ParseInt(text, 0, 4, level)) {
        throw std::runtime_error(where + ": invalid debug level '" + text + "' (0 to 4)");
    }
    return level;
}

// A 64-bit count with no upper bound other than overflow. An empty text leaves end at its NUL and
// errno at 0, so it needs its own check. The leading '-' test matters because strtoull accepts a
// minus sign and negates, so "-1" would otherwise become the largest value.
std::uint64_t ByteCount(const std::string& text, const std::string& where, const char* what) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0) {
        throw std::runtime_error(where + ": invalid " + what + " '" + text + "' (bytes; 0 for none)");
    }
    return parsed;
}

std::uint64_t RequestLimitValue(const std::string& text, const std::string& where) {
    return ByteCount(text, where, "request limit");
}

std::uint64_t MemoryLimitValue(const std::string& text, const std::string& where) {
    return ByteCount(text, where, "memory limit");
}

std::uint64_t LogMaxSizeValue(const std::string& text, const std::string& where) {
    return ByteCount(text, where, "log size limit");
}

int MaxConnectionsValue(const std::string& text, const std::string& where) {
    int count = 0;
    if (!ParseInt(text, 0, INT_MAX, count)) {
        throw std::runtime_error(where + ": invalid connection count '" + text + "' (0 for no cap)");
    }
    return count;
}

// Compared exactly, so case and any surrounding spaces make the value invalid.
std::string ModeValue(const std::string& text, const std::string& where) {
    if (text != "thread" && text != "process") {
        throw std::runtime_error(where + ": invalid mode '" + text + "' (thread or process)");
    }
    return text;
}

// Unlike the other counts, 0 is refused here: the range is 1 to 300.
int ProcCountValue(const std::string& text, const std::string& where) {
    int count = 0;
    if (!ParseInt(text, 1, 300, count)) {
        throw std::runtime_error(where + ": invalid process count '" + text + "' (1 to 300)");
    }
    return count;
}

int ExistTimeValue(const std::string& text, const std::string& where) {
    int seconds = 0;
    if (!ParseInt(text, 0, INT_MAX, seconds)) {
        throw std::runtime_error(where + ": invalid idle lifetime '" + text + "' (seconds; 0 for ever)");
    }
    return seconds;
}

// An empty path, an absolute path or an empty dir comes back unchanged; otherwise exactly one
// slash joins them, e.g. "/opt/fapd" or "/opt/fapd/" with "data" both give "/opt/fapd/data".
std::string FromDir(const std::string& dir, const std::string& path) {
    if (path.empty() || path[0] == '/' || dir.empty()) {
        return path;
    }
    return dir + (dir.back() == '/' ? "" : "/") + path;
}

} // namespace

FapdOptions ParseCommandLine(const std::vector<std::string>& args) {
    FapdOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // Only a long option is split, at its first '=', so "--address=" gives an empty value
        // (every address) instead of taking the next argument, while "-p=5" stays whole and is
        // reported as an unknown option.
        if (name.compare(0, 2, "--") == 0) {
            const std::size_t eq = name.find('=');
            if (eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name.resize(eq);
            }
        }
        // Help and version take no value; a "=value" given with them is dropped.
        if (name == "-h" || name == "--help") {
            options.help = true;
            continue;
        }
        if (name == "--version") {
            options.version = true;
            continue;
        }
        // Called only by the branch that recognises the option, so an unknown option does not
        // swallow the next argument; advancing i here makes the loop skip the value it consumed.
        auto value = [&]() -> std::string {
            if (inlineValue) {
                return *inlineValue;
            }
            if (i + 1 >= args.size()) {
                throw UsageError("option " + name + " needs a value");
            }
            return args[++i];
        };
        try {
            if (name == "-c" || name == "--config") {
                options.configFile = value();
                if (options.configFile.empty()) {
                    throw UsageError("--config needs a file name");
                }
            } else if (name == "-a" || name == "--address") {
                options.address = value();
            } else if (name == "-p" || name == "--port") {
                options.port = PortValue(value(), name);
            } else if (name == "-t" || name == "--timeout") {
                options.timeoutMs = TimeoutValue(value(), name);
            } else if (name == "-d" || name == "--data-dir") {
                options.dataDir = value();
                if (options.dataDir->empty()) {
                    throw UsageError("--data-dir needs a directory");
                }
            } else if (name == "--debug-level") {
                options.debugLevel = DebugLevelValue(value(), name);
            } else if (name == "--request-limit") {
                options.requestLimit = RequestLimitValue(value(), name);
            } else if (name == "--memory-limit") {
                options.memoryLimit = MemoryLimitValue(value(), name);
            } else if (name == "--max-connections") {
                options.maxConnections = MaxConnectionsValue(value(), name);
            } else if (name == "--log-max-size") {
                options.logMaxSize = LogMaxSizeValue(value(), name);
            } else if (name == "--mode") {
                options.mode = ModeValue(value(), name);
            } else if (name == "--proc-count") {
                options.iniProcCount = ProcCountValue(value(), name);
            } else if (name == "--proc-exist-time") {
                options.procExistTime = ExistTimeValue(value(), name);
            } else if (name == "--pool-child") {
                options.poolChild = value();
            } else if (name == "--tls-key") {
                options.tlsKeyFile = value();
            } else if (name == "--tls-cert") {
                options.tlsCertFile = value();
            } else {
                // args[i] shows the option as typed, "=value" included.
                throw UsageError("unknown option '" + args[i] + "'");
            }
        } catch (const UsageError&) {
            throw;
        } catch (const std::runtime_error& e) {
            throw UsageError(e.what());
        }
    }
    return options;
}

// The default data directory is set before the file is read, so a missing or empty DataDir key
// keeps <appdir>/data.
FapdSettings LoadSettings(const FapdOptions& options, const std::string& appDir) {
    FapdSettings settings;
    settings.dataDir = FromDir(appDir, "data");

    const bool named = !options.configFile.empty();
    const std::string file = named ? options.configFile : FromDir(appDir, "Config/fapd.ini");
    // Only a file named by --config must exist; when the default file is absent, the keys are
    // skipped and only defaults and options apply. F_OK tests existence, not whether the file can
    // be read.
    if (::access(file.c_str(), F_OK) == 0) {
        WideString wideFile;
        wideFile.Utf8ToUnicode(file.data(), static_cast<int>(file.size()));
        const LIniFileConfig ini(wideFile);
        auto read = [&](const wchar_t* key, std::string& value) {
            // The default "\x1" only marks an absent key, so a key set to an empty text still
            // counts as given; e.g. "IPAddr=" yields "" and the server listens on every address.
            const WideString text = ini.ReadString(kSection, key, L"\x1");
            if (text != WideString(L"\x1")) {
                value = text.ToUtf8();
                return true;
            }
            return false;
        };
        std::string text;
        const std::string where = file + ": [FAP Server] ";
        if (read(L"IPAddr", text)) {
            settings.address = text;
        }
        if (read(L"Port", text)) {
            settings.port = PortValue(text, where + "Port");
        }
        if (read(L"TimeOut", text)) {
            settings.timeoutMs = TimeoutValue(text, where + "TimeOut");
        }
        // Relative values are resolved against appDir, whereas --data-dir is used as given and so
        // is relative to the working directory.
        if (read(L"DataDir", text) && !text.empty()) {
            settings.dataDir = FromDir(appDir, text);
        }
        // Resolved against appDir like DataDir, but an empty value is kept as it is (FromDir
        // returns it unchanged) and leaves that file unset.
        if (read(L"TLSKeyFile", text)) {
            settings.tlsKeyFile = FromDir(appDir, text);
        }
        if (read(L"TLSCertFile", text)) {
            settings.tlsCertFile = FromDir(appDir, text);
        }
        if (read(L"DebugLevel", text)) {
            settings.debugLevel = DebugLevelValue(text, where + "DebugLevel");
        }
        if (read(L"RequestLimit", text)) {
            settings.requestLimit = RequestLimitValue(text, where + "RequestLimit");
        }
        if (read(L"MemoryLimit", text)) {
            settings.memoryLimit = MemoryLimitValue(text, where + "MemoryLimit");
        }
        if (read(L"MaxConnections", text)) {
            settings.maxConnections = MaxConnectionsValue(text, where + "MaxConnections");
        }
        if (read(L"LogMaxSize", text)) {
            settings.logMaxSize = LogMaxSizeValue(text, where + "LogMaxSize");
        }
        if (read(L"Mode", text)) {
            settings.mode = ModeValue(text, where + "Mode");
        }
        if (read(L"IniProcCount", text)) {
            settings.iniProcCount = ProcCountValue(text, where + "IniProcCount");
        }
        if (read(L"ProcExistTime", text)) {
            settings.procExistTime = ExistTimeValue(text, where + "ProcExistTime");
        }
    } else if (named) {
        throw std::runtime_error("cannot read the settings file " + file);
    }
    // The key's password is never kept in a file: it comes from the environment only.
    if (const char* password = std::getenv("FAPD_TLS_KEY_PASSWORD")) {
        settings.tlsKeyPassword = password;
    }

    // Each engaged option replaces the value from the defaults or the file; options not given
    // leave it alone.
    if (options.address) {
        settings.address = *options.address;
    }
    if (options.port) {
        settings.port = *options.port;
    }
    if (options.timeoutMs) {
        settings.timeoutMs = *options.timeoutMs;
    }
    if (options.dataDir) {
        settings.dataDir = *options.dataDir;
    }
    if (options.tlsKeyFile) {
        settings.tlsKeyFile = *options.tlsKeyFile;
    }
    if (options.tlsCertFile) {
        settings.tlsCertFile = *options.tlsCertFile;
    }
    if (options.debugLevel) {
        settings.debugLevel = *options.debugLevel;
    }
    if (options.requestLimit) {
        settings.requestLimit = *options.requestLimit;
    }
    if (options.memoryLimit) {
        settings.memoryLimit = *options.memoryLimit;
    }
    if (options.logMaxSize) {
        settings.logMaxSize = *options.logMaxSize;
    }
    if (options.maxConnections) {
        settings.maxConnections = *options.maxConnections;
    }
    if (options.mode) {
        settings.mode = *options.mode;
    }
    if (options.iniProcCount) {
        settings.iniProcCount = *options.iniProcCount;
    }
    if (options.procExistTime) {
        settings.procExistTime = *options.procExistTime;
    }
    // Checked after every override so that a key from the file and a certificate from the command
    // line can pair up; e.g. --tls-key alone, with no TLSCertFile in the file, throws here.
    if (settings.tlsKeyFile.empty() != settings.tlsCertFile.empty()) {
        throw std::runtime_error("TLS needs both a key file and a certificate file");
    }
    return settings;
}

// The directory part of the running program's full name, converted to UTF-8.
std::string ApplicationDirectory() {
    return ExtractFileDir(GetApplicationFullName()).ToUtf8();
}

} // namespace lfc::fapd
