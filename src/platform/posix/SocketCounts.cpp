// The kernel's byte counters of a TCP connection (kept apart from Socket.cpp: the kernel's
// struct tcp_info and the C library's do not mix in one file).
#include "platform/Socket.h"

#include <cerrno>
#include <cstddef>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace lfc::detail {

int SocketTransferCounts(SocketId fd, std::uint64_t& received, std::uint64_t& sent) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
        return errno;
    }
    // Kernels before 4.2 fill in a shorter record without the byte counters.
    const socklen_t needed = offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received;
    if (length < needed) {
        return ENOTSUP;
    }
    received = info.tcpi_bytes_received;
    sent = info.tcpi_bytes_acked;
    return 0;
}

} // namespace lfc::detail
