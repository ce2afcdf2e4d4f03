// The processes of this machine, the processors' times, the system's version and running other
// programs. Nothing here throws (except std::bad_alloc) or logs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lfc::detail {

// Identifiers of every process this process can see, ascending. False when none can be listed.
bool ListProcessIds(std::vector<std::uint32_t>& ids);
// The file name (no directory) of the program a process runs; empty when it cannot be learnt.
std::string ProcessProgramName(std::uint32_t pid);

// Times of all processors together since boot, in the system's clock ticks: idle (waiting for I/O
// included) and the total of every state. False when they cannot be read.
bool ReadProcessorTimes(std::uint64_t& idle, std::uint64_t& total);

struct SystemVersion {
    std::string systemName;  // kernel name, e.g. "Linux"
    std::string release;     // kernel release, e.g. "6.1.0-18-amd64"
    std::string version;     // kernel build text
    std::string machine;     // hardware name, e.g. "x86_64"
    std::string osName;      // the distribution's PRETTY_NAME (else NAME)
    std::string osId;        // ID
    std::string osVersionId; // VERSION_ID
};
// Fills what the system tells; fields it does not know stay empty.
void ReadSystemVersion(SystemVersion& version);
// Parses the KEY=value lines of an os-release text into the distribution's fields of version.
void ParseOsRelease(const std::string& text, SystemVersion& version);

// Runs a program (argv[0] an absolute path, no shell, no search) with standard input and error on
// /dev/null and collects at most maxOutput bytes of its standard output. exitCode is the program's
// exit status, or -1 when it was ended by a signal. 0, or the errno of starting it.
int RunProgram(const std::vector<std::string>& argv, std::string& output, int& exitCode,
               std::size_t maxOutput = 65536);

} // namespace lfc::detail
