// Fuzzes the reading of FAP message headers as a server reads them: header after header from a socket
// until the bytes run out, each answered (into the channel's buffer) as a refused request is.
#include "support/SocketFeed.h"

#include "lfc/fap/LFAPChannel.h"

#include "lfc/core/LLogger.h"

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Records written at once rather than held: held ones look like a leak to the fuzzer after every
    // input, and it would stop to search the heap each time.
    static const bool writeThrough = (SetLogNoBuffer(true), true);
    (void)writeThrough;
    if (size > lfc::fuzz::kMaxFeed) {
        return 0;
    }
    lfc::fuzz::SocketFeed feed(data, size);
    if (feed.Socket() == nullptr) {
        return 0;
    }
    LTCPFAPChannel channel(feed.Socket(), kFAPVersionCurrent);
    try {
        for (;;) {
            std::uint8_t type = 0;
            std::uint8_t subCode = 0;
            std::uint8_t status = 0;
            channel.ReceiveMessageHeader(type, subCode, status);
            channel.SendMessageHeader(type, FMMC_FAIL, status);
            channel.Discard();
        }
    } catch (const std::exception&) {
        // the bytes ran out, as when a client goes away
    }
    return 0;
}
