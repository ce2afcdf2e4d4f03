/*
 * Wraps IPv4 UDP socket calls as functions that return 0 or an errno value, with text addresses
 * turned into socket addresses by ToAddress. ReadableWatch runs a background thread that polls a
 * descriptor together with the read end of a pipe. When the descriptor turns readable, the thread
 * calls the callback once and stops watching it until Rearm writes 'r' to the pipe. Stop writes
 * 's', joins the thread and closes the pipe, and Start returns EBUSY until that has happened.
 */
#include "platform/UdpSocket.h"

#include <cerrno>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lfc::detail {

namespace {

// The port is cast to 16 bits, so 70000 becomes 4464, and any text that inet_pton does not parse
// as a dotted IPv4 address gives EINVAL.
int ToAddress(const std::string& text, int port, sockaddr_in& address) {
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // An empty text means every local address, for binding as well as sending.
    if (text.empty()) {
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        return 0;
    }
    return inet_pton(AF_INET, text.c_str(), &address.sin_addr) == 1 ? 0 : EINVAL;
}

} // namespace

int UdpCreate(int& fd) {
    // SOCK_CLOEXEC keeps the descriptor out of programs started through exec.
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? errno : 0;
}

int UdpClose(int fd) {
    return close(fd) == 0 ? 0 : errno;
}

int UdpBind(int fd, const std::string& address, int port) {
    sockaddr_in where{};
    if (const int rc = ToAddress(address, port, where); rc != 0) {
        return rc;
    }
    return bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof(where)) == 0 ? 0 : errno;
}

int UdpSetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    // A failing F_GETFL also returns errno; the existing flags are kept and only O_NONBLOCK is
    // added.
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : errno;
}

int UdpSetOptions(int fd, int sendSize, int receiveSize) {
    const int on = 1;
    // Broadcast is always turned on, and a size of zero or below leaves that buffer at the
    // kernel's default.
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
        return errno;
    }
    if (sendSize > 0 && setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendSize, sizeof(sendSize)) != 0) {
        return errno;
    }
    if (receiveSize > 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveSize, sizeof(receiveSize)) != 0) {
        return errno;
    }
    return 0;
}

int UdpLocalPort(int fd, int& port) {
    sockaddr_in where{};
    socklen_t length = sizeof(where);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
        return errno;
    }
    // After binding to port 0, this gives the port the kernel picked.
    port = ntohs(where.sin_port);
    return 0;
}

int UdpReceive(int fd, void* buffer, std::size_t size, std::size_t& got, std::string& from) {
    sockaddr_in sender{};
    socklen_t length = sizeof(sender);
    // MSG_DONTWAIT keeps even a blocking socket from waiting, and EWOULDBLOCK is reported as
    // EAGAIN so callers test a single value.
    const ssize_t n = recvfrom(fd, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender), &length);
    if (n < 0) {
        return errno == EWOULDBLOCK ? EAGAIN : errno;
    }
    got = static_cast<std::size_t>(n);
    char text[INET_ADDRSTRLEN] = {};
    // Only the sender's address is returned as text, not its port.
    inet_ntop(AF_INET, &sender.sin_addr, text, sizeof(text));
    from = text;
    return 0;
}

int UdpSend(int fd, const std::string& address, int port, const void* data, std::size_t size) {
    sockaddr_in where{};
    if (const int rc = ToAddress(address, port, where); rc != 0) {
        return rc;
    }
    // MSG_NOSIGNAL turns a SIGPIPE into an error return.
    return sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&where), sizeof(where)) < 0
               ? errno
               : 0;
}

struct ReadableWatch::State {
    int wake[2] = {-1, -1};
    std::thread thread;
};

int ReadableWatch::Start(int fd, std::function<void()> onReadable) {
    if (m_state != nullptr) {
        return EBUSY;
    }
    auto* state = new State;
    if (pipe2(state->wake, O_CLOEXEC) != 0) {
        const int rc = errno;
        delete state;
        return rc;
    }
    const int wake = state->wake[0];
    state->thread = std::thread([fd, wake, onReadable = std::move(onReadable)] {
        bool armed = true;
        for (;;) {
            // While disarmed, the watched descriptor is listed with no requested events, so input
            // on it does not trigger the callback.
            pollfd fds[2] = {{wake, POLLIN, 0}, {fd, static_cast<short>(armed ? POLLIN : 0), 0}};
            // Any poll error other than EINTR ends the thread quietly, and Stop still joins it.
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // The pipe is checked first, so a stop that arrives in the same round as readiness
            // wins.
            if (fds[0].revents != 0) {
                char command = 0;
                // A failed read, as when the write end is closed, also ends the thread.
                if (read(wake, &command, 1) != 1 || command == 's') {
                    return;
                }
                armed = true; // 'r'
                continue;
            }
            if (armed && fds[1].revents != 0) {
                // The watch is disarmed before the callback, so data that stays unread does not
                // call it again; the owner calls Rearm once it has read.
                armed = false;
                onReadable();
            }
        }
    });
    m_state = state;
    return 0;
}

void ReadableWatch::Rearm() {
    if (m_state != nullptr) {
        const char command = 'r';
        // Without a started watch this does nothing, and a failed write is ignored.
        [[maybe_unused]] const ssize_t n = write(m_state->wake[1], &command, 1);
    }
}

void ReadableWatch::Stop() {
    if (m_state == nullptr) {
        return;
    }
    const char command = 's';
    [[maybe_unused]] const ssize_t n = write(m_state->wake[1], &command, 1);
    // The join comes before the closes, so the thread never polls a closed pipe descriptor.
    m_state->thread.join();
    close(m_state->wake[0]);
    close(m_state->wake[1]);
    delete m_state;
    m_state = nullptr;
}

ReadableWatch::~ReadableWatch() {
    Stop();
}

} // namespace lfc::detail
