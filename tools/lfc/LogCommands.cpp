// lfc log tail [N]
#include "Commands.h"

#include "lfc/core/AnsiString.h"
#include "lfc/core/LDateTime.h"
#include "lfc/system/SystemUtil.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace lfc::tool {
namespace {

constexpr int kDefaultTailLines = 10;
constexpr std::streamoff kReadBlock = 64 * 1024;

// Today's file of the process-wide log: <application directory>/Log/QPFC<yyyymmdd>.log.
std::string TodaysLogPath() {
    WideString dir = ExtractFileDir(GetApplicationFullName());
    if (dir.empty()) {
        dir = L".";
    }
    if (dir.back() != L'/') {
        dir += L'/';
    }
    return (dir + L"Log/" + LDateTime::CurrentDateTime().Format(L"QPFC%Y%m%d") + L".log").ToUtf8();
}

// The last count lines of the stream, without their line ends. Reads backwards in blocks, so a
// large file costs about what is printed.
std::vector<std::string> LastLines(std::istream& in, std::size_t count) {
    in.seekg(0, std::ios::end);
    std::streamoff pos = in.tellg();
    if (pos < 0) {
        throw std::runtime_error("cannot read the log file");
    }
    std::string tail;
    std::size_t newlines = 0;
    // count + 1 line ends guarantee count whole lines, the last line's own end included.
    while (pos > 0 && newlines <= count) {
        const std::streamoff size = std::min(pos, kReadBlock);
        pos -= size;
        std::string block(static_cast<std::size_t>(size), '\0');
        in.seekg(pos);
        if (!in.read(block.data(), size)) {
            throw std::runtime_error("cannot read the log file");
        }
        newlines += static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n'));
        tail.insert(0, block);
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < tail.size()) {
        std::size_t end = tail.find('\n', start);
        std::string line = tail.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (pos > 0 && !lines.empty()) {
        lines.erase(lines.begin()); // starts inside a line
    }
    if (lines.size() > count) {
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    }
    return lines;
}

int Log(const Args& args) {
    if (args.empty()) {
        throw UsageError("missing verb");
    }
    if (args[0] != "tail") {
        throw UsageError("unknown verb '" + args[0] + "'");
    }
    if (args.size() > 2) {
        throw UsageError("too many arguments");
    }
    int count = kDefaultTailLines;
    if (args.size() == 2) {
        count = ParseIntArg(args[1], "line count");
        if (count < 0) {
            throw UsageError("the line count must not be negative");
        }
    }
    const std::string path = TodaysLogPath();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("no log today (" + path + ")");
    }
    // Lines are printed as stored (ANSI code page), each ended by "\n".
    for (const std::string& line : LastLines(in, static_cast<std::size_t>(count))) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
    }
    if (std::fflush(stdout) != 0) {
        throw std::runtime_error("cannot write to standard output");
    }
    return 0;
}

} // namespace

std::vector<Command> LogCommands() {
    return {{"log", "log tail [N]", Log}};
}

} // namespace lfc::tool
