// Sends one datagram to the broadcast address with an empty address and prints what a socket bound
// to the broadcast address received: "from ADDRESS: BYTES". Meant to run inside a private network
// namespace whose loopback device is up and carries the default route.
#include "lfc/ipc/LMessages.h"
#include "lfc/services/LUdpWSocket.h"
#include "lfc/streams/LMemoryStream.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

namespace {

class Printer : public LUdpWSocketNotifyEvent {
public:
    void OnUdpReceive(AnsiString fromAddress, LStream& data) override {
        std::string bytes(data.Size(), '\0');
        data.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        std::printf("from %s: %s\n", fromAddress.c_str(), bytes.c_str());
        done = true;
    }
    bool done = false;
};

} // namespace

int main() {
    try {
        Printer printer;
        LSocket listen;
        listen.address = "255.255.255.255";
        listen.port = 0;
        LUdpWSocket receiver(listen, &printer);
        LSocket send;
        send.address = "127.0.0.1";
        send.port = receiver.Port();
        LUdpWSocket sender(send, nullptr);
        LMemoryStream data;
        data.Write("to everyone", 11);
        sender.Send("", data);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!printer.done && std::chrono::steady_clock::now() < deadline) {
            WaitMessage(1000);
            ProcessMessages();
        }
        std::fflush(stdout);
        return printer.done ? 0 : 1;
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
}
