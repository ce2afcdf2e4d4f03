// lfc fap ping|exec|get|put|series|send HOST[:PORT] ...: a client of the file access protocol, for
// operators and scripts talking to fapd (or any FAP server).
//
// Exit codes: 0 done, 1 the server refused or failed the request (or the file is missing), 2 unusable
// command line, 3 no connection to the server.
#include "Commands.h"

#include "fapd/FapdProtocol.h"

#include "lfc/core/PathUtil.h"
#include "lfc/fap/LFAPClient.h"
#include "lfc/net/LSocketHandle.h"
#include "lfc/streams/LAtomicFileStream.h"
#include "lfc/streams/LFileStream.h"
#include "lfc/streams/LStream.h"
#include "lfc/system/SystemUtil.h"
#include "lfc/variant/LVariant.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace lfc::tool {
namespace {

using namespace lfc::fapd;

// Exit code 1 covers every failure after the command line was accepted and a connection was made,
// and also local problems found by put: a refused request, a missing remote file, a short
// transfer, an unusable series item, or a local file that cannot be read.
constexpr int kExitRefused = 1;
constexpr int kExitNoConnection = 3;
// Ten seconds, applied by Endpoint to both the receive and the send limit of the socket unless
// --timeout replaces it.
constexpr int kDefaultTimeoutMs = 10000;
// Transfers from this size on show a progress bar when standard error is a terminal.
constexpr std::uint64_t kProgressThreshold = 4u << 20;
// The name a series item's file is created under, until the item's own name is known.
constexpr const char* kSeriesItemName = ".lfc-fap-series-item";

// Filled once by TakeOptions from the whole command line and then handed unchanged to the chosen
// verb; Endpoint copies the time limit and TLS fields into the socket settings, and ShowProgress
// reads the progress field.
struct FapOptions {
    int timeoutMs = kDefaultTimeoutMs;
    bool tls = false;
    std::string tlsKey;
    std::string tlsCert;
    // With -1 each transfer decides for itself from its size and whether standard error is a
    // terminal.
    int progress = -1; // -1 automatic, 0 never, 1 always
};

// The connection could not be made or was lost; exit code 3.
class ConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Goes through the wide string form, so any variant type, including numbers and times, comes out
// as UTF-8 text for printing.
std::string Utf8(const LVariant& value) {
    return value.ToWideString().ToUtf8();
}

// Options may stand anywhere before "--"; the rest are the positional arguments.
Args TakeOptions(const Args& args, FapOptions& options) {
    // Options and positional arguments may interleave, so "get --tls host a.txt" gives rest
    // {"get", "host", "a.txt"}; a lone "-" is shorter than two characters and always stays
    // positional.
    Args rest;
    bool more = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!more || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            rest.push_back(arg);
            continue;
        }
        // Consumes the following argument by advancing i, so an option's value is never seen as
        // positional, even when it itself starts with "--".
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                throw UsageError("option " + arg + " needs a value");
            }
            return args[++i];
        };
        // The "--" itself is dropped; every later argument, including another "--x", is kept as
        // positional.
        if (arg == "--") {
            more = false;
        } else if (arg == "--timeout") {
            options.timeoutMs = ParseIntArg(value(), "time limit");
            // Only zero is rejected here; the value becomes both socket time limits in Endpoint.
            if (options.timeoutMs == 0) {
                throw UsageError("the time limit must not be 0");
            }
        } else if (arg == "--tls") {
            options.tls = true;
        } else if (arg == "--tls-key") {
            options.tlsKey = value();
            // Naming a key or a certificate turns TLS on by itself, so "--tls-cert c.pem" needs no
            // separate --tls.
            options.tls = true;
        } else if (arg == "--tls-cert") {
            options.tlsCert = value();
            options.tls = true;
        } else if (arg == "--no-verify") {
            // A client that does not check the server's certificate talks to whoever answers.
            throw UsageError("--no-verify is refused: the server's certificate is always verified "
                             "(trust its issuer with SSL_CERT_FILE)");
        } else if (arg == "--progress") {
            options.progress = 1;
        } else if (arg == "--no-progress") {
            options.progress = 0;
        } else {
            throw UsageError("unknown option '" + arg + "'");
        }
    }
    return rest;
}

// Splits at the last colon: "fs1:2100" gives host "fs1" and port 2100, while "fs1" keeps
// kDefaultPort.
LSocket Endpoint(const std::string& target, const FapOptions& options) {
    LSocket settings;
    std::string host = target;
    settings.port = kDefaultPort;
    const std::size_t colon = target.rfind(':');
    if (colon != std::string::npos) {
        host = target.substr(0, colon);
        settings.port = ParseIntArg(target.substr(colon + 1), "port");
        // The port must fit the 16-bit TCP range; 0 and 70000 are both usage errors.
        if (settings.port < 1 || settings.port > 65535) {
            throw UsageError("the port must lie between 1 and 65535");
        }
    }
    // A target such as ":2100" leaves an empty host and is refused before any connection is tried.
    if (host.empty()) {
        throw UsageError("missing host in '" + target + "'");
    }
    settings.address = AnsiString(host);
    // One limit serves both directions, so a stalled read and a stalled write fail after the same
    // time.
    settings.recvTimeout = options.timeoutMs;
    settings.sendTimeout = options.timeoutMs;
    settings.useTLS = options.tls;
    settings.privateKeyFile = AnsiString(options.tlsKey);
    settings.certificateFile = AnsiString(options.tlsCert);
    return settings;
}

// Any std::exception thrown while constructing the client is rethrown as ConnectionError naming
// host and port, which Fap turns into exit code 3.
std::unique_ptr<LTCPFAPClient> Connect(const LSocket& settings) {
    try {
        return std::make_unique<LTCPFAPClient>(settings);
    } catch (const std::exception& e) {
        throw ConnectionError("cannot connect to " + std::string(settings.address) + ":" +
                              std::to_string(settings.port) + ": " + e.what());
    }
}

} // namespace

// One value of a command line: "int:N" a 32-bit integer, "int64:N" a 64-bit one, "float:X" a double,
// "str:TEXT" a text; anything else is a text as written.
LVariant ParseValue(const std::string& arg) {
    // Parses base 10 and rejects an empty text, trailing characters ("int:12x" stops at 'x') and
    // overflow reported through errno; errno is cleared first so a stale value cannot fail a good
    // number.
    auto number = [&](std::size_t prefix, const char* what) {
        const std::string text = arg.substr(prefix);
        errno = 0;
        char* end = nullptr;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno != 0) {
            throw UsageError(std::string("invalid ") + what + ": '" + text + "'");
        }
        return value;
    };
    if (arg.compare(0, 4, "int:") == 0) {
        const long long value = number(4, "integer");
        // "int:3000000000" parses as a long long but exceeds 32 bits, so it is refused with a hint
        // to use int64: instead.
        if (value < -2147483648LL || value > 2147483647LL) {
            throw UsageError("integer out of range: '" + arg.substr(4) + "' (use int64:)");
        }
        return LVariant(static_cast<int>(value));
    }
    if (arg.compare(0, 6, "int64:") == 0) {
        return LVariant(number(6, "integer"));
    }
    // "float:1.5" gives the double 1.5; an empty text or trailing characters such as "float:1.5x"
    // are usage errors.
    if (arg.compare(0, 6, "float:") == 0) {
        const std::string text = arg.substr(6);
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0') {
            throw UsageError("invalid number: '" + text + "'");
        }
        return LVariant(value);
    }
    // The prefix lets a text that begins like another prefix be sent as written: "str:int:5" sends
    // the text "int:5".
    if (arg.compare(0, 4, "str:") == 0) {
        return LVariant(Utf8ToWide(arg.substr(4)));
    }
    // Without a prefix even "5" is sent as a text, not a number.
    return LVariant(Utf8ToWide(arg));
}

// Keeps the order of the command line, so the server sees the values in the order typed.
LVector<LVariant> ParseValues(Args::const_iterator begin, Args::const_iterator end) {
    LVector<LVariant> values;
    for (auto it = begin; it != end; ++it) {
        values.push_back(ParseValue(*it));
    }
    return values;
}

namespace {

// The last name of a path written with "/" or "\".
std::string BaseName(const std::string& path) {
    // "a/b\\c.txt" gives "c.txt"; a path ending in a separator gives an empty name, which Get then
    // refuses.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---------------------------------------------------------------------------------------------------
// Streams of the transfers

// Standard output as the target of a get: written in order, never sought.
class OutputStream final : public LStream {
public:
    // Position and size both equal the bytes written so far, since standard output only grows;
    // SetPosition is ignored.
    unsigned long long Position() override { return m_written; }
    void SetPosition(unsigned long long) override {}
    unsigned long long Size() override { return m_written; }
    // Setting the size it already has is accepted, so a caller that sets the final size after
    // writing does not fail; any other size throws.
    void SetSize(unsigned long long size) override {
        if (size != m_written) {
            throw std::runtime_error("standard output cannot be resized");
        }
    }
    // Never yields bytes; this stream only receives.
    std::uint32_t Read(void*, std::uint32_t) override { return 0; }
    std::uint32_t Write(const void* buffer, std::uint32_t count) override {
        const auto* bytes = static_cast<const char*>(buffer);
        std::uint32_t done = 0;
        // Loops until every byte is written, because write may accept fewer bytes than asked; an
        // interrupted call (EINTR) is simply retried.
        while (done < count) {
            const ssize_t put = ::write(STDOUT_FILENO, bytes + done, count - done);
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw std::runtime_error("cannot write to standard output: " +
                                         SysErrorMessage(errno).ToUtf8());
            }
            done += static_cast<std::uint32_t>(put);
        }
        m_written += done;
        return done;
    }
    int Type() override { return lstFile; }

private:
    std::uint64_t m_written = 0;
};

// Passes everything to another stream and draws a progress bar on standard error as bytes move.
class ProgressStream final : public LStream {
public:
    // Holds a reference to the inner stream, which must outlive it; m_drawn starts at m_start, so
    // the first bar appears only after 100 ms of transfer.
    ProgressStream(LStream& inner, std::uint64_t total, bool show)
        : m_inner(inner), m_total(total), m_show(show), m_start(Clock::now()), m_drawn(m_start) {}
    // Ends the bar's line only if a bar was shown and bytes moved, so later messages start on a
    // fresh line even after an early return.
    ~ProgressStream() override {
        if (m_show && m_moved > 0) {
            std::fputc('\n', stderr);
        }
    }
    ProgressStream(const ProgressStream&) = delete;
    ProgressStream& operator=(const ProgressStream&) = delete;

    unsigned long long Position() override { return m_inner.Position(); }
    void SetPosition(unsigned long long position) override { m_inner.SetPosition(position); }
    unsigned long long Size() override { return m_inner.Size(); }
    void SetSize(unsigned long long size) override { m_inner.SetSize(size); }
    // Reads at most a slice at a time, so that the bar moves while a large piece is sent.
    std::uint32_t Read(void* buffer, std::uint32_t count) override {
        // A request of 8 MiB returns at most 1 MiB (kSlice), so the caller must loop on short
        // reads; each slice updates the count and may redraw.
        const std::uint32_t got = m_inner.Read(buffer, std::min<std::uint32_t>(count, kSlice));
        Moved(got);
        return got;
    }
    // Writes are passed through whole; the bar moves by whatever the inner stream reports as
    // written.
    std::uint32_t Write(const void* buffer, std::uint32_t count) override {
        const std::uint32_t put = m_inner.Write(buffer, count);
        Moved(put);
        return put;
    }
    int Type() override { return m_inner.Type(); }

    // Draws the final state.
    void Finish() {
        if (m_show) {
            Draw();
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint32_t kSlice = 1u << 20;

    // Counts every byte but redraws at most every 100 ms, keeping terminal output cheap during
    // many small transfers.
    void Moved(std::uint64_t count) {
        m_moved += count;
        const auto now = Clock::now();
        if (m_show && now - m_drawn >= std::chrono::milliseconds(100)) {
            m_drawn = now;
            Draw();
        }
    }
    void Draw() {
        constexpr int kWidth = 30;
        constexpr double kMiB = 1024.0 * 1024.0;
        const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
        // Average over the whole transfer: 50 MiB after 4 seconds shows 12.5 MiB/s; at zero
        // elapsed time it shows 0.
        const double rate = seconds > 0 ? static_cast<double>(m_moved) / kMiB / seconds : 0.0;
        if (m_total > 0) {
            // Clamped at 1 so more bytes than announced never draws past 100 percent; 3 MiB of 12
            // MiB gives 0.25, 25% and 7 of 30 marks (7.5 truncated).
            const double part = std::min(1.0, static_cast<double>(m_moved) / static_cast<double>(m_total));
            const int filled = static_cast<int>(part * kWidth);
            std::fprintf(stderr, "\r%3d%% [%s%s] %.1f of %.1f MiB, %.1f MiB/s ", static_cast<int>(part * 100),
                         std::string(static_cast<std::size_t>(filled), '#').c_str(),
                         std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(),
                         static_cast<double>(m_moved) / kMiB, static_cast<double>(m_total) / kMiB, rate);
        } else {
            // Without a known total only the amount and rate can be shown.
            std::fprintf(stderr, "\r%.1f MiB, %.1f MiB/s ", static_cast<double>(m_moved) / kMiB, rate);
        }
        std::fflush(stderr);
    }

    LStream& m_inner;
    std::uint64_t m_total;
    bool m_show;
    std::uint64_t m_moved = 0;
    Clock::time_point m_start;
    Clock::time_point m_drawn;
};

// An explicit --progress or --no-progress wins; otherwise a bar appears only for transfers of at
// least 4 MiB when standard error is a terminal, so a 1 MiB file or a piped run stays quiet.
bool ShowProgress(const FapOptions& options, std::uint64_t size) {
    if (options.progress >= 0) {
        return options.progress == 1;
    }
    return size >= kProgressThreshold && ::isatty(STDERR_FILENO) == 1;
}

// ---------------------------------------------------------------------------------------------------
// Subcommands; args start with the target.

void Need(const Args& args, std::size_t least, std::size_t most) {
    // Both bounds are inclusive; callers pass static_cast<std::size_t>(-1) as the upper bound to
    // mean no limit.
    if (args.size() < least) {
        throw UsageError("missing arguments");
    }
    if (args.size() > most) {
        throw UsageError("too many arguments");
    }
}

// A probe without an answer is treated like a failed connection, so an unresponsive server exits
// 3, not 1.
int Ping(const Args& args, const FapOptions& options) {
    Need(args, 1, 1);
    const LSocket settings = Endpoint(args[0], options);
    auto client = Connect(settings);
    if (!client->Ping()) {
        throw ConnectionError("no answer to the probe");
    }
    std::printf("%s:%d is alive\n", settings.address.c_str(), settings.port);
    return 0;
}

// Maps the kind number to one letter by table position; any kind outside 0..kKindOther prints "?".
const char* KindName(int kind) {
    static const char* const kNames[] = {"f", "d", "l", "o"};
    return kind >= 0 && kind <= kKindOther ? kNames[kind] : "?";
}

// kind, size, modified, then the name.
void PrintEntry(const LVariant* values, const std::string& name) {
    // Expects three values in a row: kind, size as a 64-bit number, and modification time printed
    // as text.
    std::printf("%s %12lld %s %s\n", KindName(static_cast<int>(values[0])), values[1].ToInt64(),
                Utf8(values[2]).c_str(), name.c_str());
}

int Exec(const Args& args, const FapOptions& options) {
    Need(args, 2, static_cast<std::size_t>(-1));
    struct Named {
        const char* name;
        int command;
        std::size_t least, most; // path arguments
    };
    // least and most count the path arguments: list takes zero or one, the other names exactly
    // one.
    static const Named kNamed[] = {
        {"list", kCommandList, 0, 1},
        {"stat", kCommandStat, 1, 1},
        {"delete", kCommandDelete, 1, 1},
        {"mkdir", kCommandMakeDir, 1, 1},
    };
    const std::string& name = args[1];
    const auto named =
        std::find_if(std::begin(kNamed), std::end(kNamed), [&](const Named& n) { return name == n.name; });
    int command = 0;
    LVector<LVariant> params;
    if (named != std::end(kNamed)) {
        // Counts only what follows the target and the command name.
        const std::size_t given = args.size() - 2;
        if (given < named->least || given > named->most) {
            throw UsageError(std::string(named->name) +
                             (named->least == 0 ? " takes at most one path" : " takes one path"));
        }
        command = named->command;
        // Named commands send their paths as texts, never parsed by ParseValue, so a path like
        // "int:5" stays a path.
        for (std::size_t i = 2; i < args.size(); ++i) {
            params.emplace_back(Utf8ToWide(args[i]));
        }
    } else {
        // Any other word must be a command number; its values go through ParseValue.
        command = ParseIntArg(name, "command (a number, or list, stat, delete, mkdir)");
        params = ParseValues(args.begin() + 2, args.end());
    }
    const LSocket settings = Endpoint(args[0], options);
    auto client = Connect(settings);
    // Execute works on params in place: the values sent go in and the reply comes back in the same
    // vector, which the printing below reads. A false result cannot tell a refusal from a broken
    // link, so it exits 1.
    if (!client->Execute(command, params)) {
        std::fprintf(stderr,
                     "lfc fap exec: command %s failed: the server refused it (no such file, not allowed, "
                     "or an error the server's log names) or the connection broke\n",
                     name.c_str());
        return kExitRefused;
    }
    if (named == std::end(kNamed)) {
        // Each reply value is printed on its own line; VrArrayToString ends values with ';', which
        // is dropped.
        for (const LVariant& value : params) {
            WideString text;
            LVariant::VrArrayToString({value}, text);
            if (!text.empty() && text.back() == L';') {
                text.pop_back();
            }
            std::printf("%s\n", text.ToUtf8().c_str());
        }
    } else if (command == kCommandList) {
        // The list reply is a flat run of groups of kListFields values, name first, then kind,
        // size and time; an incomplete group at the end is skipped.
        for (std::size_t i = 0; i + kListFields <= params.size(); i += kListFields) {
            PrintEntry(&params[i + 1], Utf8(params[i]));
        }
    } else if (command == kCommandStat && params.size() >= 3) {
        PrintEntry(params.data(), args[2]);
    }
    return 0;
}

// SendCommand expects no answer, so a following Ping is the only check that the command reached a
// live connection.
int Send(const Args& args, const FapOptions& options) {
    Need(args, 2, static_cast<std::size_t>(-1));
    const int command = ParseIntArg(args[1], "command");
    LVector<LVariant> params = ParseValues(args.begin() + 2, args.end());
    auto client = Connect(Endpoint(args[0], options));
    client->SendCommand(command, params);
    // The answer to a probe shows that the command went out on a live connection.
    if (!client->Ping()) {
        throw ConnectionError("the connection broke while sending the command");
    }
    return 0;
}

int Get(const Args& args, const FapOptions& options) {
    Need(args, 2, 3);
    const std::string remote = args[1];
    // Without a local name the remote base name is used; "-" writes to standard output.
    std::string local = args.size() > 2 ? args[2] : BaseName(remote);
    struct stat st {};
    // An existing local directory receives the file under the remote base name: "docs/a.txt" into
    // "/tmp" becomes "/tmp/a.txt".
    if (local != "-" && ::stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        local += "/" + BaseName(remote); // into that directory
    }
    // Remote "docs/" gives an empty base name and cannot name a file, so the user must give one.
    if (local.empty() || local.back() == '/') {
        throw UsageError("cannot name a local file after '" + remote + "'; give one");
    }
    auto client = Connect(Endpoint(args[0], options));

    // The size, for the progress bar.
    std::uint64_t total = 0;
    // The extra stat request runs only when a bar might be shown; if it fails total stays 0, so
    // the automatic mode shows no bar and --progress shows only amount and rate.
    if (options.progress == 1 || (options.progress < 0 && ::isatty(STDERR_FILENO) == 1)) {
        LVector<LVariant> stat{LVariant(Utf8ToWide(remote))};
        if (client->Execute(kCommandStat, stat) && stat.size() >= 3) {
            total = static_cast<std::uint64_t>(stat[1].ToInt64());
        }
    }
    // The local file is kept under its name only on the success path through KeepOutputFile; every
    // earlier return leaves it unkept.
    std::unique_ptr<LAtomicFileStream> file;
    OutputStream output;
    LStream* target = &output;
    if (local != "-") {
        file = CreateOutputFile(local);
        target = file.get();
    }
    ProgressStream progress(*target, total, ShowProgress(options, total));
    LVector<LVariant> params{LVariant(Utf8ToWide(remote))};
    // The reply replaces params; the code below expects two values, the second being the size the
    // server announced.
    if (!client->GetStream(0, params, progress)) {
        std::fprintf(stderr,
                     "lfc fap get: %s: the server refused to send it (not allowed or not readable) "
                     "or the connection broke\n",
                     remote.c_str());
        return kExitRefused;
    }
    progress.Finish();
    // Any other reply count is read as a missing remote file.
    if (params.size() != 2) {
        std::fprintf(stderr, "lfc fap get: %s: no such file on the server\n", remote.c_str());
        return kExitRefused;
    }
    const auto announced = static_cast<std::uint64_t>(params[1].ToInt64());
    // Compares bytes received with the announced size: 900 of 1000 fails with exit 1 and the file
    // is not kept.
    if (target->Size() != announced) {
        std::fprintf(stderr, "lfc fap get: %s: %llu bytes came of %llu announced\n", remote.c_str(),
                     static_cast<unsigned long long>(target->Size()),
                     static_cast<unsigned long long>(announced));
        return kExitRefused;
    }
    if (file) {
        KeepOutputFile(*file, local);
    }
    return 0;
}

int Put(const Args& args, const FapOptions& options) {
    Need(args, 2, 3);
    const std::string local = args[1];
    const std::string remote = args.size() > 2 ? args[2] : BaseName(local);
    struct stat st {};
    // Only regular files are sent; a missing path or a directory is refused before connecting.
    if (::stat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "lfc fap put: %s: not a readable file\n", local.c_str());
        return kExitRefused;
    }
    // Empty files are refused locally, before any connection is made.
    if (st.st_size == 0) {
        std::fprintf(stderr,
                     "lfc fap put: %s: an empty file cannot be sent (the protocol refuses a put "
                     "without bytes)\n",
                     local.c_str());
        return kExitRefused;
    }
    LFileStream source;
    if (!source.Open(Utf8ToWide(local), kFileModeReadShared)) {
        std::fprintf(stderr, "lfc fap put: %s: cannot open it\n", local.c_str());
        return kExitRefused;
    }
    auto client = Connect(Endpoint(args[0], options));
    // The size from stat, taken before opening, is the bar's total.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    ProgressStream progress(source, size, ShowProgress(options, size));
    LVector<LVariant> params{LVariant(Utf8ToWide(remote))};
    // A false result covers both a server refusal and a broken connection, so it exits 1.
    if (!client->PutStream(0, params, progress)) {
        std::fprintf(stderr,
                     "lfc fap put: %s: the server refused to store it (not allowed, or it could not "
                     "write it) or the connection broke\n",
                     remote.c_str());
        return kExitRefused;
    }
    progress.Finish();
    return 0;
}

// A name a server sent for a file of a series: one plain name, nothing that leads elsewhere.
bool PlainName(const std::string& name) {
    // Accepts one plain name only: "..", "a/b", "x\\y" and names holding a NUL are refused, so
    // every item lands directly inside the chosen directory.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

int Series(const Args& args, const FapOptions& options) {
    Need(args, 1, 3);
    // Without arguments the remote directory is the empty text and files go into the current
    // directory.
    const std::string remote = args.size() > 1 ? args[1] : "";
    const std::string dir = args.size() > 2 ? args[2] : ".";
    // Creates the local directory and its parents before connecting.
    if (!ForceDirectories(Utf8ToWide(dir))) {
        throw std::runtime_error("cannot make the directory " + dir);
    }
    auto client = Connect(Endpoint(args[0], options));
    LVector<LVariant> request{LVariant(Utf8ToWide(remote))};
    // One begin request, then one GetSeriesStream per item until the server ends the series.
    client->GetSeriesBegin(0, request);
    for (;;) {
        // The item's name comes with its bytes: the file is named when it is kept.
        const std::unique_ptr<LAtomicFileStream> file = CreateOutputFile(dir + "/" + kSeriesItemName);
        LVector<LVariant> params;
        if (!client->GetSeriesStream(params, *file)) {
            std::fprintf(stderr, "lfc fap series: the series broke off\n");
            return kExitRefused;
        }
        // A one-value reply ends the series: a negative value means the server could not read the
        // directory (exit 1), anything else means done (exit 0).
        if (params.size() == 1) {
            if (static_cast<int>(params[0]) < 0) {
                std::fprintf(stderr, "lfc fap series: %s: the server cannot read this directory\n",
                             remote.c_str());
                return kExitRefused;
            }
            return 0;
        }
        // An item reply must hold exactly a name and a size; any other count gives an empty name,
        // which PlainName rejects.
        const std::string name = params.size() == 2 ? Utf8(params[0]) : std::string();
        if (!PlainName(name)) {
            std::fprintf(stderr, "lfc fap series: the server sent an unusable item ('%s')\n", name.c_str());
            return kExitRefused;
        }
        const auto size = static_cast<std::uint64_t>(params[1].ToInt64());
        if (file->Size() != size) {
            std::fprintf(stderr, "lfc fap series: %s: %llu bytes came of %llu announced\n", name.c_str(),
                         static_cast<unsigned long long>(file->Size()),
                         static_cast<unsigned long long>(size));
            return kExitRefused;
        }
        // Flushing after each line lets a script read items as they arrive.
        KeepOutputFile(*file, dir + "/" + name);
        std::printf("%s %llu\n", name.c_str(), static_cast<unsigned long long>(size));
        std::fflush(stdout);
    }
}

// Strips options first, then picks the verb by its first positional word and runs it with the
// rest; ConnectionError becomes exit 3, while UsageError and other exceptions pass on to the
// caller.
int Fap(const Args& all) {
    FapOptions options;
    const Args args = TakeOptions(all, options);
    if (args.empty()) {
        throw UsageError("missing verb");
    }
    struct Verb {
        const char* name;
        int (*run)(const Args&, const FapOptions&);
    };
    static const Verb kVerbs[] = {{"ping", Ping}, {"exec", Exec},     {"get", Get},
                                  {"put", Put},   {"series", Series}, {"send", Send}};
    const auto verb =
        std::find_if(std::begin(kVerbs), std::end(kVerbs), [&](const Verb& v) { return args[0] == v.name; });
    if (verb == std::end(kVerbs)) {
        throw UsageError("unknown verb '" + args[0] + "'");
    }
    try {
        // The verb's arguments start with the target, as every subcommand expects.
        return verb->run(Args(args.begin() + 1, args.end()), options);
    } catch (const ConnectionError& e) {
        std::fprintf(stderr, "lfc fap %s: %s\n", verb->name, e.what());
        return kExitNoConnection;
    }
}

} // namespace

// Registers the single "fap" command with its usage text and Fap as its handler.
std::vector<Command> FapCommands() {
    return {
        {"fap",
         "fap ping [OPTIONS] HOST[:PORT]                       probe a FAP server (port 2012 by default)\n"
         "fap exec [OPTIONS] HOST[:PORT] list [DIR]            entries: kind (f d l o), size, time, name\n"
         "fap exec [OPTIONS] HOST[:PORT] stat|delete|mkdir PATH\n"
         "fap exec [OPTIONS] HOST[:PORT] NUMBER [VALUE...]     VALUE: text, int:N, int64:N, float:X, "
         "str:TEXT\n"
         "fap get [OPTIONS] HOST[:PORT] REMOTE [LOCAL|-]\n"
         "fap put [OPTIONS] HOST[:PORT] LOCAL [REMOTE]\n"
         "fap series [OPTIONS] HOST[:PORT] [REMOTE-DIR [LOCAL-DIR]]\n"
         "fap send [OPTIONS] HOST[:PORT] NUMBER [VALUE...]     one-way command\n"
         "fap options: --timeout MS, --tls, --tls-key FILE, --tls-cert FILE, --[no-]progress",
         Fap}};
}

} // namespace lfc::tool
