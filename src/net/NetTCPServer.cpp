#include "lfc/net/LNetTCPServer.h"

#include "lfc/core/LLogger.h"
#include "lfc/core/LMessageText.h"
#include "lfc/core/PathUtil.h"
#include "lfc/threads/LThread.h"
#include "platform/Socket.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>

namespace lfc::detail {

namespace {

// Pause after an accept failed for want of descriptors or memory, so a lasting shortage neither
// spins nor floods the log.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// Refusals are reported at most this often.
constexpr std::chrono::seconds kRefusalReportInterval{1};

} // namespace

// The server-wide cap on open connections, shared by every listener of one server.
struct NetConnectionCap {
    std::atomic<int> max{0}; // 0: no cap
    std::atomic<int> open{0};

    // Counts a new connection in; false (nothing counted) when the cap is reached.
    bool Admit() {
        const int cap = max.load();
        int current = open.load();
        do {
            if (cap > 0 && current >= cap) {
                return false;
            }
        } while (!open.compare_exchange_weak(current, current + 1));
        return true;
    }
    void Leave() { open.fetch_sub(1); }

    // Logs a refused connection, or counts it for the next line when one went out less than a
    // second ago.
    void Refused(const AnsiString& peer) {
        unsigned long long refused = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            ++unreported;
            const auto now = std::chrono::steady_clock::now();
            if (reported && now - lastReport < kRefusalReportInterval) {
                return;
            }
            reported = true;
            lastReport = now;
            refused = unreported;
            unreported = 0;
        }
        std::string line = "connection from " + std::string(peer) +
                           " refused: " + std::to_string(max.load()) +
                           " connections are open, the most allowed";
        if (refused > 1) {
            line += " (" + std::to_string(refused) + " connections refused since the last report)";
        }
        LogEvent(kLogWarning, L"NetTCPServer", WideString(AnsiString(line)));
    }

    std::mutex lock;
    // Guarded by lock.
    bool reported = false;
    std::chrono::steady_clock::time_point lastReport;
    unsigned long long unreported = 0;
};

class NetListenThread;
class NetPeerThread;

// What the server and one listening thread share: the listener, the live peers and the stop
// handshake. Peers keep it alive while they report their end to it.
struct NetListener final : LThreadNotifyEvent {
    NetListener(LNetServerNotifyEvent* n, std::shared_ptr<NetConnectionCap> c)
        : notify(n), cap(std::move(c)),
          listener(std::make_unique<LSocketHandle>(LNetTCPServer::kQueueCapacity)) {}

    // A peer thread's work is over (called on that thread).
    void OnThreadTerminate(LThread* thread) override;

    // Server side: asks the listening thread and every peer to end and wakes them.
    void BeginStop();
    // Server side: waits until the listening thread has finished its work.
    void WaitFinished();

    bool Stopping() {
        std::lock_guard<std::mutex> guard(lock);
        return stopping;
    }

    // Set at construction.
    LNetServerNotifyEvent* const notify;
    const std::shared_ptr<NetConnectionCap> cap;
    const std::unique_ptr<LSocketHandle> listener; // closed by the listening thread when it ends
    std::atomic<bool> accepting{false};            // true while blocked in accept

    std::mutex lock;
    std::condition_variable changed; // peers, stopping or finished changed
    // Guarded by lock.
    std::set<NetPeerThread*> peers;
    bool stopping = false;
    bool finished = false;
    NetListenThread* thread = nullptr; // valid until finished
};

class NetPeerThread final : public LThread {
public:
    NetPeerThread(std::shared_ptr<NetListener> owner, std::unique_ptr<LSocketHandle> connection)
        : m_owner(std::move(owner)), m_connection(std::move(connection)), m_notify(m_owner->notify),
          m_handshakePending(m_connection->m_handshakePending) {
        if (!m_handshakePending) {
            Connected();
        }
    }

    // Any thread: wakes a handler blocked on the connection.
    void Interrupt() {
        std::lock_guard<std::mutex> guard(m_connectionLock);
        if (m_connection) {
            m_connection->Shutdown();
        }
    }

protected:
    void Execute() override;

private:
    void Connected() {
        if (m_notify != nullptr) {
            try {
                m_notify->OnConnect(m_connection.get());
            } catch (...) {
            }
        }
    }
    // The connection no longer counts against the server's cap (once).
    void Leave() {
        if (!m_left) {
            m_left = true;
            m_owner->cap->Leave();
        }
    }
    // Deletes the connection; no OnDisconnect follows.
    void Drop() {
        Leave();
        std::unique_ptr<LSocketHandle> gone;
        {
            std::lock_guard<std::mutex> guard(m_connectionLock);
            gone = std::move(m_connection);
        }
        gone.reset();
        m_notify = nullptr;
    }

    const std::shared_ptr<NetListener> m_owner;
    std::mutex m_connectionLock; // guards m_connection against Interrupt
    std::unique_ptr<LSocketHandle> m_connection;
    // Used by the peer's own thread (and by the listening thread before Resume).
    LNetServerNotifyEvent* m_notify;
    const bool m_handshakePending;
    bool m_left = false; // Leave was called; used by the peer's own thread
};

class NetListenThread final : public LThread {
public:
    explicit NetListenThread(std::shared_ptr<NetListener> state) : m_state(std::move(state)) {}

protected:
    void Execute() override;

private:
    void StartPeer(std::unique_ptr<LSocketHandle> connection);

    const std::shared_ptr<NetListener> m_state;
};

void NetListener::OnThreadTerminate(LThread* thread) {
    std::lock_guard<std::mutex> guard(lock);
    peers.erase(static_cast<NetPeerThread*>(thread));
    changed.notify_all();
}

void NetListener::BeginStop() {
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
        for (NetPeerThread* peer : peers) {
            peer->Terminated();
            peer->Interrupt();
        }
        if (thread != nullptr) {
            thread->Terminated();
        }
        changed.notify_all();
    }
    listener->Shutdown(); // wakes the accept
}

void NetListener::WaitFinished() {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return finished; });
}

void NetPeerThread::Execute() {
    LSocketHandle* const connection = m_connection.get();
    if (m_handshakePending) {
        AnsiString why;
        if (!connection->ServerHandshake(why)) {
            LogEvent(kLogWarning, L"SocketHandle",
                     WideString(AnsiString("TLS handshake with ") + connection->Binding()->address +
                                " failed: " + why));
            Drop();
            return;
        }
        if (!IsTerminated()) {
            Connected();
        }
    }
    while (!IsTerminated()) {
        if (connection->IsNULL()) {
            Leave(); // before OnDisconnect: whoever sees it may connect again at once
            if (m_notify != nullptr) {
                try {
                    m_notify->OnDisconnect(connection);
                } catch (...) {
                }
            }
            Drop();
            return;
        }
        if (m_notify == nullptr) {
            connection->Close(); // nothing can serve it
            continue;
        }
        try {
            m_notify->OnExecute(connection);
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        } catch (...) {
            LogEvent(kLogError, L"(K0182)LNetTCPPeerThread::Execute", __LMSG(L"unkown error"));
        }
    }
    Drop(); // the server is stopping
}

void NetListenThread::StartPeer(std::unique_ptr<LSocketHandle> connection) {
    if (!m_state->cap->Admit()) {
        const AnsiString peer = connection->Binding()->address;
        connection.reset(); // closed at once: no thread, no callback
        m_state->cap->Refused(peer);
        return;
    }
    auto* peer = new NetPeerThread(m_state, std::move(connection));
    peer->RegisterNotifyEvent(m_state.get());
    bool started = false;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (m_state->stopping) {
            peer->Terminated(); // it ends at once, without OnExecute
        }
        m_state->peers.insert(peer);
        started = peer->Resume();
        if (!started) {
            m_state->peers.erase(peer);
        }
    }
    if (!started) {
        delete peer; // never ran: ours to delete (the failure is logged)
        m_state->cap->Leave();
    }
}

void NetListenThread::Execute() {
    NetListener& state = *m_state;
    while (!IsTerminated() && !state.Stopping()) {
        try {
            int error = 0;
            state.accepting.store(true);
            std::unique_ptr<LSocketHandle> connection(state.listener->AcceptConnection(error));
            state.accepting.store(false);
            if (connection) {
                StartPeer(std::move(connection));
                continue;
            }
            if (state.Stopping()) {
                break;
            }
            LogEvent(kLogError, L"(K0257)SocketHandle",
                     WideString(L"accept() failed with error ") + SysErrorMessage(error) + L" ");
            if (SocketAcceptErrorLasts(error)) {
                std::unique_lock<std::mutex> guard(state.lock);
                state.changed.wait_for(guard, kAcceptRetryPause, [&state] { return state.stopping; });
            }
        } catch (const std::exception& e) {
            state.accepting.store(false);
            LogException(e, __FILE__, __LINE__);
        } catch (...) {
            state.accepting.store(false);
            LogEvent(kLogError, L"(K0183)LNetTCPServerThread::Execute", __LMSG(L"unkown error"));
        }
    }
    state.listener->Close();
    std::unique_lock<std::mutex> guard(state.lock);
    state.changed.wait(guard, [&state] { return state.peers.empty(); });
    state.finished = true;
    state.thread = nullptr;
    state.changed.notify_all();
}

} // namespace lfc::detail

namespace {

using lfc::detail::NetListener;

void StopAll(const std::vector<std::shared_ptr<NetListener>>& listeners) {
    for (const auto& listener : listeners) {
        listener->BeginStop();
    }
    for (const auto& listener : listeners) {
        listener->WaitFinished();
    }
}

} // namespace

LNetTCPServer::LNetTCPServer() : m_cap(std::make_shared<lfc::detail::NetConnectionCap>()) {}

LNetTCPServer::~LNetTCPServer() {
    Stop();
}

void LNetTCPServer::Add(const LSocket& endpoint) {
    if (!Active()) {
        m_endpoints.push_back(endpoint);
    }
}

void LNetTCPServer::Clear() {
    if (!Active()) {
        m_endpoints.clear();
    }
}

int LNetTCPServer::Count() const {
    return static_cast<int>(m_endpoints.size());
}

LSocket LNetTCPServer::Endpoint(int index) const {
    if (index < 0 || index >= Count()) {
        return LSocket();
    }
    if (Active() && static_cast<std::size_t>(index) < m_bound.size()) {
        return m_bound[static_cast<std::size_t>(index)];
    }
    return m_endpoints[static_cast<std::size_t>(index)];
}

void LNetTCPServer::RegisterNotifyEvent(LNetServerNotifyEvent* notify) {
    m_notify = notify;
}

void LNetTCPServer::SetMaxConnections(int count) {
    m_cap->max.store(count > 0 ? count : 0);
}

int LNetTCPServer::MaxConnections() const {
    return m_cap->max.load();
}

int LNetTCPServer::Connections() const {
    return m_cap->open.load();
}

bool LNetTCPServer::Start() {
    if (Active()) {
        return false;
    }
    std::vector<std::shared_ptr<NetListener>> started;
    std::vector<LSocket> bound;
    try {
        for (const LSocket& endpoint : m_endpoints) {
            auto state = std::make_shared<NetListener>(m_notify, m_cap);
            state->listener->Open(endpoint);
            bound.push_back(*state->listener->Binding());
            auto* thread = new lfc::detail::NetListenThread(state);
            state->thread = thread;
            if (!thread->Resume()) {
                delete thread; // never ran (the failure is logged)
                StopAll(started);
                return false;
            }
            started.push_back(state);
        }
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
        StopAll(started);
        return false;
    } catch (...) {
        LogEvent(kLogError, L"(K0185)LNetTCPServer::Start", __LMSG(L"unkown error"));
        StopAll(started);
        return false;
    }
    m_threads = std::move(started);
    m_bound = std::move(bound);
    m_active.store(!m_endpoints.empty());
    return true;
}

bool LNetTCPServer::Stop() {
    if (!Active()) {
        return false;
    }
    StopAll(m_threads);
    m_threads.clear();
    m_bound.clear();
    m_active.store(false);
    return true;
}
