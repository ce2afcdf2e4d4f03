// lfc http get URL [FILE]: downloads to the file (standard output when none).
// lfc http put FILE URL: uploads the file.
// lfc http echo URL: whether the server answers.
// Failures exit 1 with one line on standard error; the step that failed is in the library's log.
#include "Commands.h"

#include "lfc/net/LHttpFileChannel.h"
#include "lfc/streams/LMemoryStream.h"

#include <iostream>
#include <string>

namespace lfc::tool {
namespace {

constexpr int kExitFailed = 1;
// The connect limit of the tool's requests, in milliseconds.
constexpr int kConnectTimeoutMs = 10000;

struct Url {
    std::string server; // with its scheme, so HTTPS stays HTTPS
    int port = 0;
    std::string path;
};

// http://host[:port][/path] or https://...; an IPv6 address goes in brackets.
Url ParseUrl(const std::string& text) {
    Url url;
    std::string scheme;
    std::string rest;
    for (const char* prefix : {"http://", "https://"}) {
        const std::string p = prefix;
        if (text.compare(0, p.size(), p) == 0) {
            scheme = p;
            rest = text.substr(p.size());
        }
    }
    if (scheme.empty()) {
        throw UsageError("URL must start with http:// or https://: '" + text + "'");
    }
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    url.path = slash == std::string::npos ? "/" : rest.substr(slash);
    url.port = scheme == "https://" ? 443 : 80;
    std::string host = authority;
    const size_t close = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
        host = authority.substr(0, colon);
        url.port = ParseIntArg(authority.substr(colon + 1), "port");
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty()) {
        throw UsageError("URL without a host: '" + text + "'");
    }
    url.server = scheme + host;
    return url;
}

int Failed(const std::string& what) {
    std::cerr << "lfc http: " << what << " failed (the library's log names the step)\n";
    return kExitFailed;
}

int Http(const Args& args) {
    if (args.size() >= 2 && args.size() <= 3 && args[0] == "get") {
        const Url url = ParseUrl(args[1]);
        LHttpFileChannel channel(url.server, url.port, kConnectTimeoutMs);
        if (args.size() == 3 && args[2] != "-") {
            return channel.DownloadFile(url.path, Utf8ToWide(args[2])) ? 0 : Failed("get");
        }
        LMemoryStream body;
        if (!channel.DownloadStream(url.path, body)) {
            return Failed("get");
        }
        if (body.Size() != 0) {
            std::cout.write(body.Memory(), static_cast<std::streamsize>(body.Size()));
        }
        return std::cout.flush() ? 0 : kExitFailed;
    }
    if (args.size() == 3 && args[0] == "put") {
        const Url url = ParseUrl(args[2]);
        LHttpFileChannel channel(url.server, url.port, kConnectTimeoutMs);
        return channel.UploadFile(Utf8ToWide(args[1]), url.path) ? 0 : Failed("put");
    }
    if (args.size() == 2 && args[0] == "echo") {
        const Url url = ParseUrl(args[1]);
        LHttpFileChannel channel(url.server, url.port, kConnectTimeoutMs);
        if (!channel.Echo()) {
            return Failed("echo");
        }
        std::cout << "answered\n";
        return 0;
    }
    throw UsageError("http get URL [FILE] | http put FILE URL | http echo URL");
}

} // namespace

std::vector<Command> HttpCommands() {
    return {{"http",
             "http get URL [FILE]                            downloads (GET) to FILE or standard output\n"
             "http put FILE URL                              uploads FILE (PUT)\n"
             "http echo URL                                  prints \"answered\" when the server answers",
             Http}};
}

} // namespace lfc::tool
