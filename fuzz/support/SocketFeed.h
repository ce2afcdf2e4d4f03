// Bytes delivered to a FAP channel the way a server meets them: on a connected socket whose peer has
// sent them all and closed its side, so a read past them fails as a vanished client's would.
#pragma once

#include "lfc/net/LSocketHandle.h"

#include <cstddef>
#include <cstdint>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace lfc::fuzz {

// Inputs larger than this are skipped: they must fit the socket's buffer, as nothing reads them
// while they are written.
constexpr std::size_t kMaxFeed = 100000;

class SocketFeed {
public:
    SocketFeed(const std::uint8_t* data, std::size_t size) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            return;
        }
        int buffer = 4 * static_cast<int>(kMaxFeed);
        ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::write(fds[1], data + done, size - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fds[1]);
        m_socket = std::make_unique<LSocketHandle>(LSocket{}, fds[0], nullptr, 0);
    }
    // Null when the socket could not be made.
    LSocketHandle* Socket() { return m_socket.get(); }

private:
    std::unique_ptr<LSocketHandle> m_socket;
};

} // namespace lfc::fuzz
