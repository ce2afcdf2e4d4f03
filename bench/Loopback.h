// What the socket benchmarks share: where the two ends of a connection run, and a plain connected
// pair of loopback sockets with blocking send/recv helpers (the reference the library is measured
// against).
#pragma once

#include "Cpus.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <stdexcept>

namespace lfc::bench {

// Where the two ends run: both on CPU 0, or the measuring end on CPU 0 and the peer on CPU 1.
enum class Placement { kOneCpu, kTwoCpus };

inline int PeerCpu(Placement p) {
    return p == Placement::kOneCpu ? 0 : 1;
}

// A connected pair of plain TCP sockets on 127.0.0.1; bufferSize > 0 sets both ends' send and
// receive buffers (as the library's settings do), otherwise the system's own sizes stay. The sizes are
// applied at the moments the library applies them: the listener's before it listens (the accepted end
// takes them over), the connecting end's once it is connected. The moment matters: it decides the
// window the connection agrees on (a receive size given after connecting still lets the window grow
// to about twice the size, one given before caps it at 64 KiB).
struct PlainPair {
    explicit PlainPair(int bufferSize) {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Apply(listener, bufferSize);
        socklen_t length = sizeof at;
        if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, 4) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
            close(listener);
            throw std::runtime_error("plain listener");
        }
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            close(listener);
            close(client);
            throw std::runtime_error("plain connect");
        }
        Apply(client, bufferSize);
        server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
    }
    ~PlainPair() {
        close(client);
        if (server >= 0) {
            close(server);
        }
    }
    PlainPair(const PlainPair&) = delete;
    PlainPair& operator=(const PlainPair&) = delete;

    static void Apply(int fd, int size) {
        if (size > 0) {
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        }
    }

    int client = -1;
    int server = -1;
};

// Sends all n bytes; throws when the connection fails.
inline void SendAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0) {
            throw std::runtime_error("send");
        }
        data += sent;
        n -= static_cast<std::size_t>(sent);
    }
}

// Receives exactly n bytes; false when the peer closed first.
inline bool RecvAll(int fd, char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t got = recv(fd, data, n, 0);
        if (got <= 0) {
            return false;
        }
        data += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace lfc::bench
