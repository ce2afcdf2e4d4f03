// Fuzzes the reading of FAP parameter messages as a server reads them, in both forms: the first byte
// chooses the channel's version (odd: 5, the compact byte form; even: 3, the UTF-16 text form), the
// rest arrives on a socket and is read message after message, with the file data a message
// announces, under the server's default request limit, until the bytes run out. Every list read must
// go out again in the same form.
#include "support/SocketFeed.h"

#include "lfc/fap/LFAPChannel.h"
#include "lfc/streams/LMemoryStream.h"

#include "lfc/core/LLogger.h"

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Records written at once rather than held: held ones look like a leak to the fuzzer after every
    // input, and it would stop to search the heap each time.
    static const bool writeThrough = (SetLogNoBuffer(true), true);
    (void)writeThrough;
    if (size == 0 || size > lfc::fuzz::kMaxFeed) {
        return 0;
    }
    const int version = (data[0] & 1) != 0 ? kFAPVersionCurrent : kFAPVersionOld;
    lfc::fuzz::SocketFeed feed(data + 1, size - 1);
    lfc::fuzz::SocketFeed sink(nullptr, 0);
    if (feed.Socket() == nullptr || sink.Socket() == nullptr) {
        return 0;
    }
    LTCPFAPChannel channel(feed.Socket(), version);
    channel.SetParameterLimit(1048576);
    LTCPFAPChannel answer(sink.Socket(), version); // encodes into its buffer; Discard drops it
    try {
        for (;;) {
            int command = 0;
            int accessory = 0;
            LVector<LVariant> params;
            channel.ReceiveParameterMessage(command, params, accessory);
            answer.SendParameterMessage(command, params, accessory);
            answer.Discard();
            for (const LVariant& v : params) {
                (void)v.ToAnsiString();
            }
            if (accessory == 1) {
                LMemoryStream file;
                unsigned long long announced = 0;
                channel.ReceiveFileDataMessage(file, announced);
            }
        }
    } catch (const std::exception&) {
        // the bytes ran out, or a length was refused: the server ends the connection then
        answer.Discard();
    }
    return 0;
}
