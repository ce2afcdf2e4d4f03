// lfc md5 [FILE]
#include "Commands.h"

#include "lfc/crypto/LDigest.h"

#include <iostream>
#include <limits>

namespace lfc::tool {
namespace {

int Md5(const Args& args) {
    if (args.size() > 1) {
        throw UsageError("expected at most one file");
    }
    const std::string data = ReadInput(args.empty() ? "" : args[0]);
    // GenerateMD5 takes an unsigned int length, so larger input is refused here instead of being
    // cut short by the cast below.
    if (data.size() > std::numeric_limits<unsigned int>::max()) {
        throw std::runtime_error("input larger than 4 GiB - 1 bytes");
    }
    const AnsiString digest = GenerateMD5(data.data(), static_cast<unsigned int>(data.size()));
    // The code treats an empty digest as a failed computation.
    if (digest.empty()) {
        throw std::runtime_error("the digest could not be computed (see the log)");
    }
    std::cout << digest << "\n";
    return 0;
}

} // namespace

std::vector<Command> CryptoCommands() {
    return {
        {"md5", "md5 [FILE]", Md5},
    };
}

} // namespace lfc::tool
