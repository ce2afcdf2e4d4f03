// The operating system's TCP sockets behind a small interface: IPv4 stream sockets (created
// close-on-exec), transfers bounded by a time limit, and the name and adapter queries.
//
// Calls return 0 or an errno value unless they say otherwise; errno values become text in the caller
// (SysErrorMessage). No call raises SIGPIPE. Every function may be called from any thread; a socket
// is used by one thread at a time, except SocketShutdown, which may be called on a socket another
// thread is blocked on (and wakes it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lfc::detail {

// A socket of the system; wide enough for every system's socket handles. kNoSocket means none.
using SocketId = std::intptr_t;
constexpr SocketId kNoSocket = -1;

// Once per process before the first socket; nothing to start on this platform.
int SocketStartup();

int SocketCreateTcp(SocketId& fd);
int SocketClose(SocketId fd);
// Both directions: a blocked accept, send or receive on the socket returns.
int SocketShutdown(SocketId fd);

// address: dotted IPv4; "" binds to every local address.
int SocketConnect(SocketId fd, const std::string& address, int port);
int SocketBind(SocketId fd, const std::string& address, int port);
int SocketListen(SocketId fd, int backlog);
int SocketSetReuseAddress(SocketId fd);
// Blocks until a connection arrives; accepted receives the new socket (close-on-exec), peerAddress
// its dotted address.
int SocketAccept(SocketId fd, SocketId& accepted, std::string& peerAddress);
// True for errors of accept that last while the process is short of descriptors or memory (a retry
// at once would fail the same way).
bool SocketAcceptErrorLasts(int error);

int SocketSetOption(SocketId fd, int level, int name, const void* value, unsigned length);
int SocketGetOption(SocketId fd, int level, int name, void* value, unsigned& length);
// Each size is applied only when > 0.
int SocketSetBufferSizes(SocketId fd, int receiveSize, int sendSize);
int SocketGetBufferSizes(SocketId fd, int& receiveSize, int& sendSize);
int SocketLocalAddress(SocketId fd, std::string& address, int& port);
int SocketPeerAddress(SocketId fd, std::string& address, int& port);
// Bytes the connection has carried so far: received from the peer, and sent and acknowledged by it
// (both as the system counts them, whether or not the program has read them). ENOTSUP when the system
// does not count them.
int SocketTransferCounts(SocketId fd, std::uint64_t& received, std::uint64_t& sent);

// Outcome of a bounded transfer.
struct SocketTransfer {
    enum Outcome {
        kDone,       // count bytes moved (a receive of 0 bytes: the peer closed)
        kTimedOut,   // the time limit expired first
        kWaitFailed, // waiting for the socket failed; error holds errno
        kCallFailed, // the receive or send failed; error holds errno
    };
    Outcome outcome = kDone;
    std::size_t count = 0; // bytes moved, also when the transfer did not finish
    int error = 0;
};

// The time limits last applied to one socket, so that a transfer with the same limit as the one
// before costs no extra system call. Reset it when the socket changes.
struct SocketTimeouts {
    static constexpr long kUnknown = -2;
    long receiveMs = kUnknown;
    long sendMs = kUnknown;
};

// One receive of at most length bytes, waiting at most timeoutMs (negative: no limit; 0: only
// looks) for the first of them.
SocketTransfer SocketReceive(SocketId fd, void* buffer, std::size_t length, int timeoutMs,
                             SocketTimeouts& timeouts);
// Sends all length bytes, within timeoutMs in all (negative: no limit; 0: only what fits at once).
SocketTransfer SocketSend(SocketId fd, const void* buffer, std::size_t length, int timeoutMs,
                          SocketTimeouts& timeouts);

// Waits until the socket can be read (forWrite false) or written, or shows an error or hang-up that
// the next call reports; at most timeoutMs (negative: no limit), going on after signals. 1 ready,
// 0 the time limit expired, -1 the wait failed (error set).
int SocketWaitReady(SocketId fd, bool forWrite, int timeoutMs, int& error);

// One attempt to move bytes that never waits.
enum class SocketAttempt {
    kDone,       // count bytes moved; a receive of 0 bytes: the peer closed its side
    kWouldBlock, // nothing can move now (interrupted calls included)
    kFailed,     // error holds errno
};
SocketAttempt SocketTrySend(SocketId fd, const void* buffer, std::size_t length, std::size_t& count,
                            int& error);
SocketAttempt SocketTryReceive(SocketId fd, void* buffer, std::size_t length, std::size_t& count, int& error);

// True for a numeric IPv4 or IPv6 address.
bool IsNumericAddress(const std::string& text);
// True for a dotted IPv4 address of four decimal parts.
bool IsDottedIPv4(const std::string& text);
// The IPv4 addresses of a host name, dotted, in the resolver's order, without repeats. False with
// error set when the name cannot be resolved.
bool ResolveIPv4(const std::string& name, std::vector<std::string>& addresses, std::string& error);
int LocalHostName(std::string& name);

// One local network adapter with an IPv4 address (loopback adapters are left out). Empty texts
// where the adapter has no such value.
struct NetworkAdapter {
    std::string name;
    std::string address;
    std::string mask;
    std::string gateway; // from the routing table, the default route through the adapter first
};
int ListNetworkAdapters(std::vector<NetworkAdapter>& adapters);

} // namespace lfc::detail
