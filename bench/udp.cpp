// Datagrams of 1,024 bytes from one socket to another on 127.0.0.1, in batches of 32 sent and then
// received, 64,000 in all: LUdpWSocket (received through the owner thread's messages) against plain
// sendto/recvfrom on two blocking sockets.
#include "Compare.h"

#include "lfc/ipc/LMessages.h"
#include "lfc/services/LUdpWSocket.h"
#include "lfc/streams/LMemoryStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace {

using namespace lfc::bench;

// 32 datagrams per batch × 2,000 batches gives the 64,000 per iteration.
constexpr int kBatch = 32;
constexpr int kBatches = 2000;
constexpr std::uint32_t kDatagram = 1024;
// 4 << 20 is 4 MiB for each socket buffer, far more than one batch of 32 × 1,024 bytes, so a whole
// batch can queue before any of it is read.
constexpr int kBufferBytes = 4 << 20;

// The receive callback counts datagrams and adds up their sizes. LfcSide resets count each
// iteration and polls it.
class Counter : public LUdpWSocketNotifyEvent {
public:
    void OnUdpReceive(AnsiString, LStream& data) override {
        bytes += data.Size();
        ++count;
    }
    long long count = 0;
    unsigned long long bytes = 0;
};

void LfcSide(benchmark::State& state) {
    Counter counter;
    LSocket in;
    in.address = "127.0.0.1";
    in.recvBufferSize = kBufferBytes;
    in.sendBufferSize = kBufferBytes;
    // The receiver is given no port here; its port is read back through Port() so the sender can
    // be set up to match.
    LUdpWSocket receiver(in, &counter);
    LSocket out = in;
    out.address = "127.0.0.2";
    out.port = receiver.Port();
    LUdpWSocket sender(out, nullptr);
    LMemoryStream datagram;
    datagram.SetSize(kDatagram);
    for (auto _ : state) {
        counter.count = 0;
        for (int b = 0; b < kBatches; ++b) {
            for (int i = 0; i < kBatch; ++i) {
                sender.Send("127.0.0.1", datagram);
            }
            // The total expected so far counts up: after the third batch (b = 2) the loop waits
            // for 3 × 32 = 96.
            const long long want = static_cast<long long>(b + 1) * kBatch;
            while (counter.count < want) {
                // Receipt only moves forward while this thread processes its messages. If no
                // message arrives within 2,000 ms, the run is reported as lost datagrams instead
                // of waiting forever.
                if (!WaitMessage(2000)) {
                    state.SkipWithError("datagrams lost");
                    return;
                }
                ProcessMessages();
            }
        }
    }
}

// Opens a UDP socket with 4 MiB buffers and binds it to address:port; port 0 lets the kernel
// choose. Only a bind failure throws.
int Bound(const char* address, int port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int size = kBufferBytes;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &where.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0) {
        throw std::runtime_error("bind failed");
    }
    return fd;
}

void PlainSide(benchmark::State& state) {
    const int in = Bound("127.0.0.1", 0);
    sockaddr_in target{};
    socklen_t length = sizeof(target);
    // Reads the port the kernel chose into target, which then serves as the destination address of
    // every send.
    getsockname(in, reinterpret_cast<sockaddr*>(&target), &length);
    const int out = Bound("127.0.0.2", ntohs(target.sin_port));
    timeval limit{2, 0};
    // With a 2-second receive timeout, recvfrom returns an error instead of blocking forever when
    // a datagram is lost.
    setsockopt(in, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    char send[kDatagram] = {};
    // 64 KiB holds any IPv4 UDP datagram, so recvfrom never truncates one.
    char receive[65536];
    for (auto _ : state) {
        for (int b = 0; b < kBatches; ++b) {
            for (int i = 0; i < kBatch; ++i) {
                sendto(out, send, sizeof(send), 0, reinterpret_cast<sockaddr*>(&target), sizeof(target));
            }
            for (int i = 0; i < kBatch; ++i) {
                sockaddr_in from{};
                socklen_t fromLength = sizeof(from);
                if (recvfrom(in, receive, sizeof(receive), 0, reinterpret_cast<sockaddr*>(&from),
                             &fromLength) < 0) {
                    state.SkipWithError("datagrams lost");
                    close(in);
                    close(out);
                    return;
                }
            }
        }
    }
    close(in);
    close(out);
}

} // namespace

int main(int argc, char** argv) {
    RegisterPair("datagrams_64000x1KiB", LfcSide, PlainSide);
    return RunAll(argc, argv);
}
