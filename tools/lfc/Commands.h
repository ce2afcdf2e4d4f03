// The lfc command-line tool: each family of subcommands lives in its own file
// and registers its entries in the table that main dispatches on.
#pragma once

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

// lfc text lines FILE (TextLinesCommand.cpp); args start with "lines".
int TextLines(const Args& args);

// Whole content of a file, or of standard input when path is empty or "-".
// Throws std::runtime_error.
std::string ReadInput(const std::string& path);
// Writes bytes to a file, or to standard output when path is empty or "-".
// Throws std::runtime_error.
void WriteOutput(const std::string& path, const std::string& bytes);
// Parses a decimal integer argument; throws UsageError naming what the argument
// was for.
int ParseIntArg(const std::string& text, const char* what);

} // namespace lfc::tool
