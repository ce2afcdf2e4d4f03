// lfc: command-line access to the library's conversions and files, for operators and scripts.
#include "Commands.h"

#include "lfc/core/LException.h"
#include "lfc/core/PathUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace lfc::tool {

namespace {

// What a command reports for a file it could not write.
std::runtime_error WriteError(const std::string& path, const LException& e) {
    // The library message is converted to UTF-8 to fit the narrow exception text.
    return std::runtime_error("cannot write " + path + ": " + WideString(e.message()).ToUtf8());
}

} // namespace

// An empty path or "-" reads all of standard input; files are read in binary so that bytes pass
// unchanged.
std::string ReadInput(const std::string& path) {
    if (path.empty() || path == "-") {
        return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // errno is copied at once, before later calls can overwrite it.
        const int error = errno;
        throw std::runtime_error("cannot open " + path + ": " + SysErrorMessage(error).ToUtf8());
    }
    std::ostringstream all;
    all << in.rdbuf();
    // Only a stream read error counts as a failure here; an empty file simply returns an empty
    // string.
    if (in.bad()) {
        throw std::runtime_error("cannot read " + path);
    }
    return all.str();
}

// Paths arrive as UTF-8 and are converted for the library's wide-string file API.
WideString Utf8ToWide(const std::string& utf8) {
    WideString text;
    text.Utf8ToUnicode(utf8.data(), static_cast<int>(utf8.size()));
    return text;
}

// Library errors are reported as "cannot write PATH: message"; the caller keeps the result by
// calling KeepOutputFile.
std::unique_ptr<LAtomicFileStream> CreateOutputFile(const std::string& path) {
    try {
        return std::make_unique<LAtomicFileStream>(Utf8ToWide(path));
    } catch (const LException& e) {
        throw WriteError(path, e);
    }
}

void KeepOutputFile(LAtomicFileStream& file, const std::string& path) {
    try {
        file.Commit(Utf8ToWide(path));
    } catch (const LException& e) {
        throw WriteError(path, e);
    }
}

void WriteOutput(const std::string& path, const std::string& bytes) {
    // An empty path or "-" means standard output; the flush makes write errors show up before the
    // check.
    if (path.empty() || path == "-") {
        std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::cout.flush();
        if (!std::cout) {
            throw std::runtime_error("cannot write to standard output");
        }
        return;
    }
    try {
        LAtomicFileStream file(Utf8ToWide(path));
        // One transfer moves at most 2^32 - 1 bytes.
        constexpr std::size_t kPiece = std::size_t{1} << 30;
        // Writes in 1 GiB pieces, so 2.5 GiB goes out as 1, 1 and 0.5 GiB; Commit runs only after
        // every piece is written.
        for (std::size_t done = 0; done < bytes.size(); done += kPiece) {
            file.WriteBuffer(bytes.data() + done,
                             static_cast<std::uint32_t>(std::min(kPiece, bytes.size() - done)));
        }
        file.Commit();
    } catch (const LException& e) {
        throw WriteError(path, e);
    }
}

int ParseIntArg(const std::string& text, const char* what) {
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // Base 10 is used; the whole text must be a number within -2147483647 to 2147483647, so "",
    // "12x" and "99999999999" are usage errors.
    if (text.empty() || *end != '\0' || errno != 0 || value < -2147483647L || value > 2147483647L) {
        throw UsageError(std::string("invalid ") + what + ": '" + text + "'");
    }
    return static_cast<int>(value);
}

namespace {

std::vector<Command> AllCommands() {
    std::vector<Command> all;
    // This order sets both the order of the usage lines and the lookup order; with duplicate
    // names, the first match runs.
    for (auto family : {InfoCommands, TextCommands, DateCommands, LogCommands, VariantCommands, IniCommands,
                        ConfigFileCommands, SysConfigCommands, CryptoCommands, FapCommands, IpcCommands,
                        DbCommands, HttpCommands}) {
        for (const Command& c : family()) {
            all.push_back(c);
        }
    }
    return all;
}

void PrintUsage(std::ostream& out, const std::vector<Command>& commands) {
    out << "usage:\n";
    for (const Command& c : commands) {
        std::istringstream lines(c.usage);
        for (std::string line; std::getline(lines, line);) {
            out << "  lfc " << line << "\n";
        }
    }
}

} // namespace
} // namespace lfc::tool

int main(int argc, char** argv) {
    using namespace lfc::tool;
    const std::vector<Command> commands = AllCommands();
    // With no arguments, usage goes to stderr with exit code 2; an explicit help request prints to
    // stdout with exit code 0.
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        PrintUsage(argc < 2 ? std::cerr : std::cout, commands);
        return argc < 2 ? 2 : 0;
    }
    const std::string name = argv[1];
    for (const Command& c : commands) {
        if (name != c.name) {
            continue;
        }
        try {
            // Passes the words after the command name, so a command's first argument is its
            // subcommand.
            return c.run(Args(argv + 2, argv + argc));
        } catch (const UsageError& e) {
            std::cerr << "lfc " << name << ": " << e.what() << "\n";
            PrintUsage(std::cerr, {c});
            return 2;
        } catch (const std::exception& e) {
            std::cerr << "lfc " << name << ": " << e.what() << "\n";
            return 1;
        }
    }
    // No command matched the name, so the full usage is printed.
    std::cerr << "lfc: unknown command '" << name << "'\n";
    PrintUsage(std::cerr, commands);
    return 2;
}
