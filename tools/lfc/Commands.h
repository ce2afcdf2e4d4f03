// The lfc command-line tool: each family of subcommands lives in its own file
// and registers its entries in the table that main dispatches on.
#pragma once

#include "lfc/core/AnsiString.h"
#include "lfc/streams/LAtomicFileStream.h"
#include "lfc/variant/LVariant.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lfc::tool {

using Args = std::vector<std::string>;

// Thrown for a command line that cannot be used; main prints the message and
// the usage, exit 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Command {
    const char* name;
    const char* usage;            // one line per form, each starting with the command name
    int (*run)(const Args& args); // args after the command name; returns the exit code
};

std::vector<Command> InfoCommands();
std::vector<Command> TextCommands();
std::vector<Command> DateCommands();
std::vector<Command> LogCommands();
std::vector<Command> CryptoCommands();
std::vector<Command> VariantCommands();
std::vector<Command> IniCommands();
std::vector<Command> ConfigFileCommands();
std::vector<Command> FapCommands();
std::vector<Command> SysConfigCommands();
std::vector<Command> IpcCommands();
std::vector<Command> DbCommands();

// lfc db packet decode / lfc db filter (DbTableCommands.cpp); args start with "packet" or "filter".
int DbTable(const Args& args);
std::vector<Command> HttpCommands();

// lfc text lines FILE (TextLinesCommand.cpp); args start with "lines".
int TextLines(const Args& args);

// Whole content of a file, or of standard input when path is empty or "-".
// Throws std::runtime_error.
std::string ReadInput(const std::string& path);
// Writes bytes to standard output when path is empty or "-", else replaces the file whole
// (LAtomicFileStream: a failure leaves it as it was). Throws std::runtime_error.
void WriteOutput(const std::string& path, const std::string& bytes);
// Text given as UTF-8 (command-line paths, names in the protocol) as the library's wide text.
WideString Utf8ToWide(const std::string& utf8);
// A file written whole or not at all (LAtomicFileStream) for a command-line path, and its commit under
// that path or another one in the same directory. Both throw std::runtime_error
// "cannot write PATH: reason".
std::unique_ptr<LAtomicFileStream> CreateOutputFile(const std::string& path);
void KeepOutputFile(LAtomicFileStream& file, const std::string& path);
// Parses a decimal integer argument; throws UsageError naming what the argument
// was for.
int ParseIntArg(const std::string& text, const char* what);
// Values of a command line (FapCommands.cpp): "int:N" a 32-bit integer, "int64:N" a 64-bit one,
// "float:X" a double, "str:TEXT" a text; anything else is a text as written. Throws UsageError.
LVariant ParseValue(const std::string& arg);
LVector<LVariant> ParseValues(Args::const_iterator begin, Args::const_iterator end);

} // namespace lfc::tool
