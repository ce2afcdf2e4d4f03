/*
 * Implements the socket layer over POSIX calls for IPv4 TCP: every function returns 0 or an errno
 * value, and addresses travel as dotted strings. SocketReceive and SocketSend use a blocking
 * socket whose SO_RCVTIMEO or SO_SNDTIMEO is set to the time left of a per-call Limit. The last
 * value set is cached in the caller's SocketTimeouts, so repeated calls with the same limit skip
 * setsockopt; poll covers a zero remainder and EAGAIN. SocketTrySend, SocketTryReceive and
 * SocketWaitReady serve callers that track readiness themselves, reporting would-block cases as a
 * separate result.
 */
#include "platform/Socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace lfc::detail {

namespace {

using Clock = std::chrono::steady_clock;

// A time limit started at construction.
class Limit {
public:
    // The clock is read only when there is a limit; a negative timeout means wait without end and
    // leaves m_start unset.
    explicit Limit(int timeoutMs) : m_timeoutMs(timeoutMs) {
        if (timeoutMs >= 0) {
            m_start = Clock::now();
        }
    }

    // Milliseconds left: -1 without limit, else >= 0. The first question is asked right after the
    // start, so it gets the whole limit without another look at the clock.
    long Remaining() {
        if (m_timeoutMs < 0) {
            return -1;
        }
        if (m_first) {
            m_first = false;
            return m_timeoutMs;
        }
        // Later calls subtract the elapsed time, floored at zero. For example, a 500 ms limit
        // checked after 620 ms gives 0, not -120, so it can never read as no limit.
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count();
        return std::max<long>(0, m_timeoutMs - static_cast<long>(elapsed));
    }

private:
    const int m_timeoutMs;
    bool m_first = true;
    Clock::time_point m_start;
};

// Sets SO_RCVTIMEO or SO_SNDTIMEO to ms (-1: no limit) unless it holds that value already.
int ApplyTimeout(SocketId fd, int option, long ms, long& applied) {
    // applied caches the option's last value for this direction; a failed set stores kUnknown in
    // its place.
    if (applied == ms) {
        return 0;
    }
    timeval tv{};
    // For -1 (no limit) the timeval stays zero, which the kernel reads as no timeout. For example,
    // 2500 ms becomes 2 s and 500000 µs.
    if (ms > 0) {
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
    }
    if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) {
        applied = SocketTimeouts::kUnknown;
        return errno;
    }
    applied = ms;
    return 0;
}

// 1 ready, 0 nothing within ms, -1 failed (errno set).
int PollFor(SocketId fd, short events, long ms) {
    pollfd p{};
    p.fd = fd;
    p.events = events;
    // Clamps the long to int's range; a negative ms stays negative, which poll reads as wait
    // without end.
    const int rc = poll(&p, 1, static_cast<int>(std::min<long>(ms, 0x7fffffff)));
    return rc > 0 ? 1 : rc;
}

SocketTransfer Outcome(SocketTransfer::Outcome outcome, std::size_t count, int error) {
    SocketTransfer t;
    t.outcome = outcome;
    t.count = count;
    t.error = error;
    return t;
}

// The port is masked to 16 bits, so 70000 becomes 4464. An empty address means any local address;
// otherwise only dotted IPv4 text converts.
bool ToSockaddr(const std::string& address, int port, sockaddr_in& out) {
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<std::uint16_t>(port & 0xffff));
    if (address.empty()) {
        out.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

std::string Dotted(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// Only IPv4 addresses convert; other families clear both outputs and return EAFNOSUPPORT.
int AddressOf(const sockaddr_storage& storage, std::string& address, int& port) {
    if (storage.ss_family != AF_INET) {
        address.clear();
        port = 0;
        return EAFNOSUPPORT;
    }
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    address = Dotted(in.sin_addr);
    port = ntohs(in.sin_port);
    return 0;
}

} // namespace

// Nothing to set up here; it always reports success.
int SocketStartup() {
    return 0;
}

int SocketCreateTcp(SocketId& fd) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd < 0 ? errno : 0;
}

int SocketClose(SocketId fd) {
    // Linux releases the descriptor even when close reports EINTR: never retry.
    if (close(fd) != 0 && errno != EINTR) {
        return errno;
    }
    return 0;
}

int SocketShutdown(SocketId fd) {
    // ENOTCONN, for a socket not or no longer connected, counts as success, so shutting down twice
    // does not report an error.
    if (shutdown(fd, SHUT_RDWR) != 0 && errno != ENOTCONN) {
        return errno;
    }
    return 0;
}

int SocketConnect(SocketId fd, const std::string& address, int port) {
    sockaddr_in to{};
    // Unlike SocketBind, an empty address is refused here rather than meaning any address;
    // unparsable text gives the same EDESTADDRREQ.
    if (address.empty() || !ToSockaddr(address, port, to)) {
        return EDESTADDRREQ;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        return 0;
    }
    if (errno != EINTR) {
        return errno;
    }
    // Interrupted: the connection goes on in the background; wait for its result.
    for (;;) {
        const int rc = PollFor(fd, POLLOUT, -1);
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            return errno;
        }
        // Once the socket is writable, SO_ERROR holds the connection's result: 0 on success, else
        // the error of the failed attempt.
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            return errno;
        }
        return error;
    }
}

int SocketBind(SocketId fd, const std::string& address, int port) {
    sockaddr_in at{};
    // An empty address binds to all local addresses; unparsable text gives EADDRNOTAVAIL.
    if (!ToSockaddr(address, port, at)) {
        return EADDRNOTAVAIL;
    }
    return bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 ? 0 : errno;
}

int SocketListen(SocketId fd, int backlog) {
    return listen(fd, backlog) == 0 ? 0 : errno;
}

int SocketSetReuseAddress(SocketId fd) {
    const int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : errno;
}

int SocketAccept(SocketId fd, SocketId& accepted, std::string& peerAddress) {
    for (;;) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        // accept is retried only on EINTR. The peer's address is filled in best-effort: a non-IPv4
        // peer leaves it empty while the accept still succeeds.
        accepted = accept4(fd, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
        if (accepted >= 0) {
            int port = 0;
            AddressOf(from, peerAddress, port);
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

// These errors reflect exhausted descriptors or memory rather than a failed connection, so
// retrying at once is likely to fail the same way.
bool SocketAcceptErrorLasts(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

int SocketSetOption(SocketId fd, int level, int name, const void* value, unsigned length) {
    return setsockopt(fd, level, name, value, length) == 0 ? 0 : errno;
}

int SocketGetOption(SocketId fd, int level, int name, void* value, unsigned& length) {
    // length is in and out: the buffer size going in, the bytes written coming back. It is left
    // untouched on failure.
    socklen_t n = length;
    if (getsockopt(fd, level, name, value, &n) != 0) {
        return errno;
    }
    length = n;
    return 0;
}

int SocketSetBufferSizes(SocketId fd, int receiveSize, int sendSize) {
    // A size of zero or less leaves that buffer as it is.
    if (receiveSize > 0 && setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveSize, sizeof receiveSize) != 0) {
        return errno;
    }
    if (sendSize > 0 && setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendSize, sizeof sendSize) != 0) {
        return errno;
    }
    return 0;
}

int SocketGetBufferSizes(SocketId fd, int& receiveSize, int& sendSize) {
    socklen_t length = sizeof receiveSize;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveSize, &length) != 0) {
        return errno;
    }
    length = sizeof sendSize;
    return getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendSize, &length) == 0 ? 0 : errno;
}

int SocketLocalAddress(SocketId fd, std::string& address, int& port) {
    sockaddr_storage at{};
    socklen_t length = sizeof at;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        return errno;
    }
    return AddressOf(at, address, port);
}

int SocketPeerAddress(SocketId fd, std::string& address, int& port) {
    sockaddr_storage at{};
    socklen_t length = sizeof at;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        return errno;
    }
    return AddressOf(at, address, port);
}

// The socket blocks, bounded by SO_RCVTIMEO / SO_SNDTIMEO: a transfer that need not wait costs one
// system call. EAGAIN means the option's time ran out or the socket was made non-blocking by its
// owner; either way the rest of the limit is waited for with poll.
SocketTransfer SocketReceive(SocketId fd, void* buffer, std::size_t length, int timeoutMs,
                             SocketTimeouts& timeouts) {
    Limit limit(timeoutMs);
    // Each pass first sets the socket timeout to the time left, so a wait cut short by EINTR
    // resumes with the shorter rest rather than the full limit.
    for (;;) {
        const long remaining = limit.Remaining();
        int flags = 0;
        // With no time left, poll once without waiting and receive without blocking only if data
        // is already there, so a zero timeout is a pure check.
        if (remaining == 0) {
            const int rc = PollFor(fd, POLLIN, 0);
            if (rc < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return Outcome(SocketTransfer::kWaitFailed, 0, errno);
            }
            if (rc == 0) {
                return Outcome(SocketTransfer::kTimedOut, 0, 0);
            }
            flags = MSG_DONTWAIT;
        } else if (const int error = ApplyTimeout(fd, SO_RCVTIMEO, remaining, timeouts.receiveMs)) {
            return Outcome(SocketTransfer::kWaitFailed, 0, error);
        }
        const ssize_t n = recv(fd, buffer, length, flags);
        // A zero count is kDone as well, which on a stream means the peer has closed or length was
        // zero.
        if (n >= 0) {
            return Outcome(SocketTransfer::kDone, static_cast<std::size_t>(n), 0);
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            return Outcome(SocketTransfer::kCallFailed, 0, error);
        }
        const long left = limit.Remaining();
        if (left == 0) {
            return Outcome(SocketTransfer::kTimedOut, 0, 0);
        }
        // A poll that reports ready loops back to recv with the shorter remainder; EINTR from poll
        // also just loops.
        const int rc = PollFor(fd, POLLIN, left);
        if (rc < 0 && errno != EINTR) {
            return Outcome(SocketTransfer::kWaitFailed, 0, errno);
        }
        if (rc == 0) {
            return Outcome(SocketTransfer::kTimedOut, 0, 0);
        }
    }
}

SocketTransfer SocketSend(SocketId fd, const void* buffer, std::size_t length, int timeoutMs,
                          SocketTimeouts& timeouts) {
    Limit limit(timeoutMs);
    const auto* bytes = static_cast<const char*>(buffer);
    std::size_t sent = 0;
    // Sends until all length bytes are out. Every result carries the bytes sent so far, so a
    // timeout or failure tells the caller how much went through.
    while (sent < length) {
        const long remaining = limit.Remaining();
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE, whose
        // default action ends the process.
        int flags = MSG_NOSIGNAL;
        if (remaining == 0) {
            const int rc = PollFor(fd, POLLOUT, 0);
            if (rc < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return Outcome(SocketTransfer::kWaitFailed, sent, errno);
            }
            if (rc == 0) {
                return Outcome(SocketTransfer::kTimedOut, sent, 0);
            }
            flags |= MSG_DONTWAIT;
        } else if (const int error = ApplyTimeout(fd, SO_SNDTIMEO, remaining, timeouts.sendMs)) {
            return Outcome(SocketTransfer::kWaitFailed, sent, error);
        }
        const ssize_t n = send(fd, bytes + sent, length - sent, flags);
        if (n >= 0) {
            // A partial send continues the loop with a fresh timeout taken from the remaining
            // limit.
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            return Outcome(SocketTransfer::kCallFailed, sent, error);
        }
        const long left = limit.Remaining();
        if (left == 0) {
            return Outcome(SocketTransfer::kTimedOut, sent, 0);
        }
        const int rc = PollFor(fd, POLLOUT, left);
        if (rc < 0 && errno != EINTR) {
            return Outcome(SocketTransfer::kWaitFailed, sent, errno);
        }
        if (rc == 0) {
            return Outcome(SocketTransfer::kTimedOut, sent, 0);
        }
    }
    return Outcome(SocketTransfer::kDone, sent, 0);
}

int SocketWaitReady(SocketId fd, bool forWrite, int timeoutMs, int& error) {
    // Unlike Limit, this works from a fixed deadline and rounds the rest up to whole milliseconds,
    // so a poll timeout always reaches the deadline instead of stopping a fraction short.
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        long wait = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            wait = std::max<long>(0, static_cast<long>(left.count()));
        }
        const int rc = PollFor(fd, forWrite ? POLLOUT : POLLIN, wait);
        if (rc > 0) {
            return 1; // ready, or an error or hang-up that the next call reports
        }
        if (rc == 0) {
            if (wait < 0 || std::chrono::steady_clock::now() < end) {
                continue; // woke early
            }
            return 0;
        }
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

namespace {

// EINTR is folded into kWouldBlock together with EAGAIN, so the caller simply tries again later;
// error is set only on kFailed.
SocketAttempt Attempted(ssize_t n, std::size_t& count, int& error) {
    if (n >= 0) {
        count = static_cast<std::size_t>(n);
        return SocketAttempt::kDone;
    }
    count = 0;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return SocketAttempt::kWouldBlock;
    }
    error = errno;
    return SocketAttempt::kFailed;
}

} // namespace

SocketAttempt SocketTrySend(SocketId fd, const void* buffer, std::size_t length, std::size_t& count,
                            int& error) {
    // Never blocks and never raises SIGPIPE; count is the bytes accepted, which can be fewer than
    // length.
    return Attempted(send(fd, buffer, length, MSG_NOSIGNAL | MSG_DONTWAIT), count, error);
}

SocketAttempt SocketTryReceive(SocketId fd, void* buffer, std::size_t length, std::size_t& count,
                               int& error) {
    return Attempted(recv(fd, buffer, length, MSG_DONTWAIT), count, error);
}

bool IsNumericAddress(const std::string& text) {
    // 16 bytes holds either an IPv4 or an IPv6 address; unlike IsDottedIPv4, IPv6 text counts as
    // numeric too.
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

} // namespace lfc::detail
