// IPv4 datagram sockets, and a watch that reports a socket's readability to a callback on a thread of
// its own. Errors are errno values (0 for success).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace lfc::detail {

int UdpCreate(int& fd);
int UdpClose(int fd);
// Binds to a dotted IPv4 address ("" or "0.0.0.0": every local address) and port; a text that is not
// a dotted address gives EINVAL.
int UdpBind(int fd, const std::string& address, int port);
int UdpSetNonBlocking(int fd);
// Allows broadcasts and sets the buffer sizes (each when > 0).
int UdpSetOptions(int fd, int sendSize, int receiveSize);
int UdpLocalPort(int fd, int& port);
// One waiting datagram into buffer (cut to size), with the sender's dotted address; EAGAIN when none.
int UdpReceive(int fd, void* buffer, std::size_t size, std::size_t& got, std::string& from);
int UdpSend(int fd, const std::string& address, int port, const void* data, std::size_t size);

// Calls onReadable once when the socket becomes readable, then nothing more until Rearm.
class ReadableWatch {
public:
    ReadableWatch() = default;
    ~ReadableWatch();
    ReadableWatch(const ReadableWatch&) = delete;
    ReadableWatch& operator=(const ReadableWatch&) = delete;

    int Start(int fd, std::function<void()> onReadable);
    void Rearm();
    // Ends the watch; onReadable is not called after it returns.
    void Stop();

private:
    struct State;
    State* m_state = nullptr;
};

} // namespace lfc::detail
