// Thread-per-connection TCP server: one listening thread per endpoint, one peer thread per accepted
// connection. A connection is handed to the caller's LNetServerNotifyEvent in three steps: OnConnect
// once, OnExecute over and over while the connection is open, OnDisconnect once after the handler
// has closed it.
//
// Threads: the notify object is called concurrently from every peer thread (and OnConnect from the
// listening threads), so it must be safe for concurrent use. Start, Stop, Add, Clear and the queries
// are called by one controlling thread at a time, never from inside a notify callback (Stop waits for
// the peer threads).
//
// Stopping: Stop shuts every listener and every connection down, which wakes a handler blocked on
// its connection; peers end after their current OnExecute, without OnDisconnect. Stop returns when
// every listening and peer thread has finished its work and every socket is closed: no callback runs
// after it.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/net/LSocketHandle.h"

#include <atomic>
#include <memory>
#include <vector>

namespace lfc::detail {
struct NetListener;
struct NetConnectionCap;
} // namespace lfc::detail

// The caller's handler of connections; owned by the caller, it must outlive the server's activity.
// Each operation receives the connection, owned by the server. Exceptions from OnConnect and
// OnDisconnect are swallowed; exceptions from OnExecute are logged and the connection stays.
class LFC_API LNetServerNotifyEvent {
public:
    // Once per connection before the first OnExecute: on the listening thread, or for a TLS endpoint
    // on the connection's thread after a successful handshake (a failed one gives no callback).
    virtual void OnConnect(LSocketHandle* connection) { (void)connection; }
    // Called again as soon as it returns, while the connection is open: it is expected to wait on
    // the connection (a receive within the time limit) and to close the connection to end it.
    virtual void OnExecute(LSocketHandle* connection) = 0;
    // Once, after the handler closed the connection; not called when the server stops.
    virtual void OnDisconnect(LSocketHandle* connection) { (void)connection; }
    virtual ~LNetServerNotifyEvent() = default;
};

class LFC_API LNetTCPServer {
public:
    // Queue capacity given to each listener (and so to every accepted connection).
    static constexpr int kQueueCapacity = 4321;

    LNetTCPServer();
    ~LNetTCPServer(); // Stop
    LNetTCPServer(const LNetTCPServer&) = delete;
    LNetTCPServer& operator=(const LNetTCPServer&) = delete;

    // Ignored while the server is active.
    void Add(const LSocket& endpoint);
    void Clear();
    int Count() const;
    // The endpoint at index as added; while the server is active, with the address and port its
    // listener is bound to (the port the system chose when 0 was given). A default record when index
    // is out of range.
    LSocket Endpoint(int index) const;

    // Not owned; must be set before Start.
    void RegisterNotifyEvent(LNetServerNotifyEvent* notify);

    // The most connections served at once over all endpoints (0, the default: no cap). A connection
    // accepted while that many are open is closed at once, without any callback; the refusals are
    // logged as a warning, at most one line a second with the count since the line before. Any
    // thread; applies to the next connection accepted.
    void SetMaxConnections(int count);
    int MaxConnections() const;
    // Connections being served now, over all endpoints.
    int Connections() const;

    // Opens every endpoint in order and starts its listening thread. False when already active, or
    // when an endpoint could not be opened (logged; the endpoints opened before are stopped again and
    // the server stays inactive). True with no endpoints, the server staying inactive.
    bool Start();
    // False when not active. The endpoints stay, so Start may be called again.
    bool Stop();
    bool Active() const { return m_active.load(); }

private:
    std::vector<std::shared_ptr<lfc::detail::NetListener>> m_threads; // one per endpoint while active
    const std::shared_ptr<lfc::detail::NetConnectionCap> m_cap;       // shared with the listeners
    std::vector<LSocket> m_endpoints;
    std::vector<LSocket> m_bound; // the listeners' settings while active
    LNetServerNotifyEvent* m_notify = nullptr;
    std::atomic<bool> m_active{false};
};
