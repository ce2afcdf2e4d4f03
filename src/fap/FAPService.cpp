// LTCPFAPServer: the FAP server on a thread-per-connection TCP server, with the memory each request
// may make it hold and the least a request in progress must move.
#include "fap/ListsSpare.h"
#include "lfc/core/LLogger.h"
#include "lfc/core/LMessageText.h"
#include "lfc/fap/LFAPServer.h"
#include "platform/ProcessInfo.h"
#include "platform/Socket.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lfc::detail {

// Ends requests in progress that move too little. The peer threads announce each request from its
// first byte to its end; one thread of its own looks at the system's byte counts of their connections
// and shuts down a connection whose request fell below the rate (which wakes its peer thread).
class FAPProgressWatch {
public:
    FAPProgressWatch(long long windowMs, unsigned long long bytesPerSecond)
        : m_window(windowMs), m_rate(bytesPerSecond),
          m_interval(std::max(std::chrono::milliseconds(20),
                              std::min(m_window / 4, std::chrono::milliseconds(1000)))),
          m_thread(&FAPProgressWatch::Main, static_cast<void*>(this)) {}
    ~FAPProgressWatch() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    FAPProgressWatch(const FAPProgressWatch&) = delete;
    FAPProgressWatch& operator=(const FAPProgressWatch&) = delete;

    // Peer thread: a request on peer has begun (its first byte is here) or is over. The socket stays
    // open in between. A request costs its thread no system call: the watch reads the connection's
    // counts when it first looks at the request, and the stretches it measures start there.
    // The list of requests keeps its room, so neither takes memory once it has held as many requests.
    void Begin(LSocketHandle* peer) {
        std::lock_guard<std::mutex> guard(m_lock);
        Flight flight;
        flight.peer = peer;
        m_flights.push_back(flight);
    }
    void End(LSocketHandle* peer) {
        std::lock_guard<std::mutex> guard(m_lock);
        for (std::size_t i = m_flights.size(); i-- > 0;) {
            if (m_flights[i].peer == peer) {
                Forget(i);
                break;
            }
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Flight {
        LSocketHandle* peer = nullptr;
        bool counted = false;       // mark and counts are set (from the first look on)
        Clock::time_point mark;     // the start of the stretch being measured
        std::uint64_t received = 0; // the counts at the mark
        std::uint64_t sent = 0;
    };

    // The thread's entry; its type names nothing of the library, so that no instantiation for it is
    // exported.
    static void Main(void* self) { static_cast<FAPProgressWatch*>(self)->Run(); }
    void Run() {
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_stopping) {
            m_wake.wait_for(guard, m_interval);
            if (!m_stopping) {
                Look();
            }
        }
    }

    // Under m_lock. Removes the i-th request; the last takes its place.
    void Forget(std::size_t i) {
        m_flights[i] = m_flights.back();
        m_flights.pop_back();
    }

    // Under m_lock.
    void Look() {
        const auto now = Clock::now();
        for (std::size_t i = 0; i < m_flights.size();) {
            Flight& flight = m_flights[i];
            LSocketHandle* const peer = flight.peer;
            if (!flight.counted) {
                if (SocketTransferCounts(peer->Handle(), flight.received, flight.sent) != 0) {
                    Forget(i); // the system does not count: no rule for this request
                    continue;
                }
                flight.counted = true;
                flight.mark = now;
                ++i;
                continue;
            }
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - flight.mark);
            std::uint64_t received = 0;
            std::uint64_t sent = 0;
            if (elapsed < m_window || SocketTransferCounts(peer->Handle(), received, sent) != 0) {
                ++i;
                continue;
            }
            const std::uint64_t moved = (received - flight.received) + (sent - flight.sent);
            const auto wanted =
                static_cast<std::uint64_t>(m_rate * static_cast<std::uint64_t>(elapsed.count()) / 1000);
            if (moved >= wanted) {
                flight.mark = now;
                flight.received = received;
                flight.sent = sent;
                ++i;
                continue;
            }
            const std::string line = "request from " + std::string(peer->Binding()->address) +
                                     " ended: " + std::to_string(moved) + " bytes moved in " +
                                     std::to_string(elapsed.count()) + " ms, less than " +
                                     std::to_string(m_rate) + " bytes a second";
            LogEvent(kLogWarning, L"TCP/FAP Server", WideString(AnsiString(line)));
            peer->Shutdown();
            Forget(i);
        }
    }

    // Set in the constructor.
    const std::chrono::milliseconds m_window;
    const unsigned long long m_rate;
    const std::chrono::milliseconds m_interval;

    std::mutex m_lock;
    std::condition_variable m_wake;
    // Guarded by m_lock.
    std::vector<Flight> m_flights; // one per request in progress, in no order
    bool m_stopping = false;

    std::thread m_thread; // last: starts once the rest is set
};

} // namespace lfc::detail

namespace {

constexpr const wchar_t* kSource = L"TCP/FAP Server";

WideString PeerLine(const char* what, LSocketHandle* peer) {
    const LSocket* settings = peer->Binding();
    return WideString(AnsiString(what) + " < IP:" + settings->address +
                      " Port:" + AnsiString(settings->port) + " >");
}

// What one request has charged to the server's memory budget; all of it goes back at the end. Lists
// the server keeps idle for later commands give way to a request that would not fit otherwise.
class RequestMemory {
public:
    RequestMemory(LMemoryBudget& budget, lfc::detail::FAPListsSpare& spare)
        : m_budget(budget), m_spare(spare) {}
    ~RequestMemory() { m_budget.Release(m_charged); }
    RequestMemory(const RequestMemory&) = delete;
    RequestMemory& operator=(const RequestMemory&) = delete;

    // Throws std::length_error when bytes more do not fit.
    void Charge(unsigned long long bytes) {
        if (!m_budget.Charge(bytes) && !(m_spare.Drop() && m_budget.Charge(bytes))) {
            throw std::length_error("request refused: it needs " + std::to_string(m_charged + bytes) +
                                    " bytes of memory, and " + std::to_string(m_budget.Used()) + " of the " +
                                    std::to_string(m_budget.Limit()) + " bytes allowed are in use");
        }
        m_charged += bytes;
    }

private:
    LMemoryBudget& m_budget;
    lfc::detail::FAPListsSpare& m_spare;
    unsigned long long m_charged = 0;
};

} // namespace

LTCPFAPServer::LTCPFAPServer(LSocket& settings, LFAPNotifyEvent* notify)
    : m_notify(notify), m_spare(std::make_unique<lfc::detail::FAPListsSpare>(m_budget)) {
    m_server.Add(settings);
    m_server.RegisterNotifyEvent(this);
    LogEvent(kLogInformation, L"LTCPFAPServer socket", settings.port);
}

LTCPFAPServer::~LTCPFAPServer() {
    // The peer threads call back into this object: they must be gone before it is.
    m_server.Stop();
    m_watch.reset();
}

bool LTCPFAPServer::Start() {
    if (m_server.Active()) {
        return false;
    }
    // Twice the receive limit: the server's own waits on a peer (the discarding of a refused put's
    // data, within the receive limit) end, and are answered, before the rule looks.
    const int timeout = m_server.Endpoint(0).recvTimeout;
    if (m_minimumRate > 0 && timeout > 0) {
        m_watch = std::make_unique<lfc::detail::FAPProgressWatch>(2LL * timeout, m_minimumRate);
    }
    const bool started = m_server.Start();
    if (started && m_server.Active()) {
        LogEvent(kLogInformation, kSource, __LMSG(L"服务已启动,多进程模式!"));
    }
    if (!m_server.Active()) {
        m_watch.reset();
    }
    return started;
}

bool LTCPFAPServer::Stop() {
    const bool stopped = m_server.Stop();
    if (stopped) {
        m_watch.reset();
        LogEvent(kLogInformation, kSource, __LMSG(L"服务已关闭"));
    }
    return stopped;
}

void LTCPFAPServer::OnConnect(LSocketHandle* peer) {
    LogEvent(kLogInformation, kSource, PeerLine("Connect", peer));
}

void LTCPFAPServer::OnExecute(LSocketHandle* peer) {
    // The wait for the next request is the socket's; a peer that closes between requests leaves
    // quietly.
    try {
        if (peer->Read(1) == 0) {
            peer->Close();
            return;
        }
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
        try {
            if (m_notify != nullptr) {
                m_notify->OnException(peer->Binding()->address, lfc::detail::CurrentThreadId());
            }
        } catch (...) {
            // The application's own failure while being told of one: nothing more to do.
        }
        peer->Close();
        return;
    }
    lfc::detail::FAPProgressWatch* const watch = m_watch.get();
    if (watch != nullptr) {
        watch->Begin(peer);
    }
    bool keep = false;
    {
        RequestMemory memory(m_budget, *m_spare);
        const std::function<void(unsigned long long)> chargeFile = [&memory](unsigned long long bytes) {
            memory.Charge(bytes);
        };
        const unsigned long long limit = m_requestLimit.load();
        LTCPFAPChannel channel(peer, kFAPVersionCurrent);
        channel.SetParameterLimit(limit);
        channel.SetParameterCharge(
            [&memory](unsigned long long bytes) { memory.Charge(bytes * kDecodedBytesPerByte); });
        LFAPSrvProcessor processor(channel, m_notify);
        processor.SetDrainLimit(peer->Binding()->recvTimeout);
        processor.SetRequestLimit(limit);
        processor.SetMemoryCharge(chargeFile);
        processor.m_spare = m_spare.get();
        keep = processor.Execute();
    } // the channel sends what it still holds before the connection may close
    if (watch != nullptr) {
        watch->End(peer);
    }
    if (!keep) {
        peer->Close();
    }
}

void LTCPFAPServer::OnDisconnect(LSocketHandle* peer) {
    LogEvent(kLogInformation, kSource, PeerLine("Disconnect", peer));
}
