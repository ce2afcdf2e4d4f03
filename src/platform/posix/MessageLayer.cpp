#include "platform/MessageLayer.h"

#include "platform/Random.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

// Windows are datagram sockets in the abstract namespace, named after the user and the handle, so a
// handle reaches its window from any process of the user without a table; the name goes with the
// socket when the window is destroyed or its process dies. Each datagram carries one message (Wire).
// Every socket asks for the sender's credentials, and a datagram from another user is dropped.
//
// Within a process, messages go straight into the owner thread's queue. Each thread's queue has an
// eventfd (woken by posts from other threads) and an epoll set holding it and the sockets of the
// thread's windows; only the owner thread reads the sockets.
//
// A post to another process goes through a socket of the posting thread connected to the window's
// socket: a full queue there is waited for (SO_SNDTIMEO), and a send's answer comes back on the same
// socket, which accepts datagrams from its peer only.

namespace lfc::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWireMagic = 0x4d43464c; // "LFCM"
constexpr std::uint32_t kWantsReply = 1;
constexpr std::uint32_t kIsReply = 2;

// One message on the wire (host byte order: both ends are on this machine).
struct Wire {
    std::uint32_t magic;
    std::uint32_t flags;
    std::uint32_t window;
    std::uint32_t message;
    std::uint64_t wParam;
    std::int64_t lParam; // the result in a reply
    std::uint32_t sequence;
    std::uint32_t status; // of a reply: 0, or the errno value of the failed delivery
};
static_assert(sizeof(Wire) == 40, "one fixed-size datagram per message");

// A sender waiting for an answer looks this often whether the window still exists.
constexpr int kAliveCheckMs = 200;
// Datagrams read from one socket before the queue looks at the others.
constexpr int kReadsPerWake = 8;
// Cached connected sockets per thread.
constexpr std::size_t kLinksPerThread = 4;

sockaddr_un WindowAddress(WindowId id, socklen_t& length) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int n = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "lfc-%u-w-%08x",
                                static_cast<unsigned>(::geteuid()), static_cast<unsigned>(id));
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    return address;
}

int ErrnoOr(int fallback) {
    return errno != 0 ? errno : fallback;
}

// A datagram socket that receives its peers' credentials with every datagram.
int NewSocket(bool nonBlocking, int& fd) {
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) {
        return errno;
    }
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        const int error = errno;
        ::close(fd);
        fd = -1;
        return error;
    }
    return 0;
}

// The user whose processes may send to this process's sockets.
uid_t OwnUser() {
    static const uid_t uid = ::geteuid();
    return uid;
}

// Buffers for one received datagram.
struct Received {
    Wire wire{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    sockaddr_un from{};
    iovec io{};
    void Prepare(msghdr& header, bool wantFrom) {
        io = iovec{&wire, sizeof wire};
        header = msghdr{};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        if (wantFrom) {
            header.msg_name = &from;
            header.msg_namelen = sizeof from;
        }
    }
};

// Whether a received datagram is a Wire from a process of this user; its process when it is.
bool Accept(const msghdr& header, std::size_t length, const Wire& wire, std::uint32_t& senderProcess) {
    const ucred* credentials = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&header), c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
            c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            credentials = reinterpret_cast<const ucred*>(CMSG_DATA(c));
        }
    }
    if (credentials == nullptr || credentials->uid != OwnUser() || length != sizeof wire ||
        (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || wire.magic != kWireMagic) {
        return false;
    }
    senderProcess = static_cast<std::uint32_t>(credentials->pid);
    return true;
}

// Reads one datagram that must be a Wire from a process of this user. 1 read, 0 nothing to read,
// -1 read and dropped.
int ReceiveWire(int fd, Wire& wire, std::uint32_t& senderProcess) {
    Received received;
    msghdr header;
    received.Prepare(header, false);
    ssize_t n;
    do {
        n = ::recvmsg(fd, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return 0;
    }
    if (!Accept(header, static_cast<std::size_t>(n), received.wire, senderProcess)) {
        return -1;
    }
    wire = received.wire;
    return 1;
}

// The completion of a send between threads of this process.
struct SyncCall {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    int status = 0;
    std::int64_t result = 0;

    void Finish(int finalStatus, std::int64_t value) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (done) {
                return;
            }
            done = true;
            status = finalStatus;
            result = value;
        }
        changed.notify_all();
    }
};

struct Item {
    WindowMessage message;
    bool quit = false;
    int quitCode = 0;
    std::shared_ptr<SyncCall> call; // a send from another thread of this process
    // A send from another process: the answer goes to its socket.
    bool wantsReply = false;
    std::uint32_t sequence = 0;
    sockaddr_un from{};
    socklen_t fromLength = 0;
};

class ThreadQueue;

struct Window {
    WindowId id = kNoWindow;
    int fd = -1;
    WindowProcedure procedure;
    std::weak_ptr<ThreadQueue> queue;
    // Set once destroyed. The window stays in the registry until its socket is closed, so that its
    // handle is known to be gone rather than looked for in another process.
    std::atomic<bool> destroyed{false};
    // Held while the procedure runs (recursively: a procedure may send to its own window).
    std::recursive_mutex dispatching;
};

// Every window of this process by handle. Never destroyed, so threads ending after the process's
// static destructors still find it.
struct Registry {
    std::mutex lock;
    std::unordered_map<WindowId, std::shared_ptr<Window>> windows;

    static Registry& Instance() {
        static Registry* registry = new Registry;
        return *registry;
    }
    std::shared_ptr<Window> Find(WindowId id) {
        std::lock_guard<std::mutex> guard(lock);
        auto it = windows.find(id);
        return it == windows.end() ? nullptr : it->second;
    }
    void Erase(WindowId id) {
        std::lock_guard<std::mutex> guard(lock);
        windows.erase(id);
    }
};

int SendReply(int fd, const Item& item, int status, std::int64_t result) {
    Wire wire{kWireMagic,          kIsReply, item.message.window, item.message.message,
              item.message.wParam, result,   item.sequence,       static_cast<std::uint32_t>(status)};
    // A sender whose answers pile up has stopped waiting for them: nothing is waited for here.
    const ssize_t n = ::sendto(fd, &wire, sizeof wire, MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&item.from), item.fromLength);
    return n == static_cast<ssize_t>(sizeof wire) ? 0 : errno;
}

class ThreadQueue {
public:
    ThreadQueue() : m_owner(std::this_thread::get_id()) {}
    ~ThreadQueue() {
        for (int fd : {m_eventFd, m_epollFd}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    int Init() {
        m_eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        if (m_eventFd < 0 || m_epollFd < 0) {
            return ErrnoOr(EMFILE);
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kEventKey;
        return ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_eventFd, &event) == 0 ? 0 : errno;
    }

    bool OwnerIsCurrent() const { return std::this_thread::get_id() == m_owner; }

    // Any thread. False when the queue is closed or the window is no longer one of its own.
    bool Push(Item item) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_closed || (!item.quit && m_windows.count(item.message.window) == 0)) {
                return false;
            }
            m_items.push_back(std::move(item));
        }
        if (!OwnerIsCurrent()) {
            Wake();
        }
        return true;
    }
    void PushFront(Item item) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_items.push_front(std::move(item));
    }

    // Owner thread.
    int AddWindow(const std::shared_ptr<Window>& window) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = window->id;
        std::lock_guard<std::mutex> guard(m_lock);
        if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, window->fd, &event) != 0) {
            return errno;
        }
        m_windows.emplace(window->id, window);
        return 0;
    }

    // Any thread. The window's queued messages fail their senders; its socket is closed at once on the
    // owner thread, otherwise by the owner thread before it next looks at its sockets.
    bool RemoveWindow(WindowId id) {
        std::shared_ptr<Window> window;
        std::vector<Item> dropped;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = m_windows.find(id);
            if (it == m_windows.end()) {
                return false;
            }
            window = it->second;
            m_windows.erase(it);
            ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, window->fd, nullptr);
            m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(),
                                          [id](const Timer& t) { return t.window == id; }),
                           m_timers.end());
            for (auto item = m_items.begin(); item != m_items.end();) {
                if (!item->quit && item->message.window == id) {
                    dropped.push_back(std::move(*item));
                    item = m_items.erase(item);
                } else {
                    ++item;
                }
            }
        }
        for (Item& item : dropped) {
            Fail(item, window->fd);
        }
        if (OwnerIsCurrent()) {
            ::close(window->fd);
            Registry::Instance().Erase(id);
        } else {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_closing.emplace_back(window->fd, id);
            }
            Wake();
        }
        return true;
    }

    int SetTimer(WindowId id, std::uint32_t timerId, std::uint32_t intervalMs) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_windows.count(id) == 0) {
                return ESRCH;
            }
            const auto interval = std::chrono::milliseconds(std::max<std::uint32_t>(intervalMs, 1));
            auto it = std::find_if(m_timers.begin(), m_timers.end(),
                                   [&](const Timer& t) { return t.window == id && t.id == timerId; });
            if (it == m_timers.end()) {
                m_timers.push_back(Timer{id, timerId, interval, Clock::now() + interval, false});
            } else {
                it->interval = interval;
                it->due = Clock::now() + interval;
            }
        }
        if (!OwnerIsCurrent()) {
            Wake();
        }
        return 0;
    }

    int KillTimer(WindowId id, std::uint32_t timerId) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = std::find_if(m_timers.begin(), m_timers.end(),
                               [&](const Timer& t) { return t.window == id && t.id == timerId; });
        if (it == m_timers.end()) {
            return EINVAL;
        }
        m_timers.erase(it);
        return 0;
    }

    std::shared_ptr<Window> FindWindow(WindowId id) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_windows.find(id);
        return it == m_windows.end() ? nullptr : it->second;
    }

    // Owner thread: the next message, waiting at most limitMs (negative: no limit).
    bool Fetch(Item& out, int limitMs) {
        const bool forever = limitMs < 0;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : limitMs);
        for (;;) {
            bool waiting;
            int timerWaitMs;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                CloseRemovedSockets();
                timerWaitMs = QueueDueTimers();
                waiting = !m_items.empty();
            }
            // With messages waiting the sockets are still looked at now and then, so that senders of
            // other processes are not held up by a full socket queue.
            if (!waiting || ++m_sinceLook >= kReadsPerWake) {
                m_sinceLook = 0;
                int waitMs = 0;
                if (!waiting) {
                    if (forever) {
                        waitMs = timerWaitMs;
                    } else if (limitMs > 0) {
                        // Rounded up, so that the wait does not end just before the deadline.
                        const auto left =
                            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now())
                                .count();
                        waitMs = static_cast<int>(std::max<long long>(0, (left + 999) / 1000));
                        if (timerWaitMs >= 0) {
                            waitMs = std::min(waitMs, timerWaitMs);
                        }
                    }
                }
                Look(waitMs);
            }
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (!m_items.empty()) {
                    out = std::move(m_items.front());
                    m_items.pop_front();
                    if (!out.quit && out.message.message == kMessageTimer) {
                        for (Timer& t : m_timers) {
                            if (t.window == out.message.window && t.id == out.message.wParam) {
                                t.waiting = false;
                            }
                        }
                    }
                    return true;
                }
            }
            if (!forever && Clock::now() >= deadline) {
                return false;
            }
        }
    }

    // Owner thread (also from its thread-exit destructor).
    void Close() {
        std::unordered_map<WindowId, std::shared_ptr<Window>> windows;
        std::deque<Item> items;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_closed = true;
            windows.swap(m_windows);
            items.swap(m_items);
            CloseRemovedSockets();
        }
        {
            Registry& registry = Registry::Instance();
            std::lock_guard<std::mutex> guard(registry.lock);
            for (auto& entry : windows) {
                registry.windows.erase(entry.first);
            }
        }
        for (Item& item : items) {
            auto it = windows.find(item.message.window);
            Fail(item, it == windows.end() ? -1 : it->second->fd);
        }
        for (auto& entry : windows) {
            ::close(entry.second->fd);
        }
    }

    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_eventFd, &one, sizeof one);
    }

private:
    static constexpr std::uint64_t kEventKey = std::uint64_t{1} << 32;

    struct Timer {
        WindowId window;
        std::uint32_t id;
        std::chrono::milliseconds interval;
        Clock::time_point due;
        bool waiting; // its message is queued
    };

    static void Fail(Item& item, int windowFd) {
        if (item.call) {
            item.call->Finish(ESRCH, 0);
        }
        if (item.wantsReply && windowFd >= 0) {
            SendReply(windowFd, item, ESRCH, 0);
        }
    }

    // With m_lock held.
    void CloseRemovedSockets() {
        for (const auto& [fd, id] : m_closing) {
            ::close(fd);
            Registry::Instance().Erase(id);
        }
        m_closing.clear();
    }

    // With m_lock held: queues the messages of the timers that are due; returns the milliseconds until
    // the next one is (-1: none).
    int QueueDueTimers() {
        const Clock::time_point now = Clock::now();
        long long next = -1;
        for (Timer& t : m_timers) {
            if (t.due <= now) {
                if (!t.waiting) {
                    Item item;
                    item.message.window = t.window;
                    item.message.message = kMessageTimer;
                    item.message.wParam = t.id;
                    m_items.push_back(std::move(item));
                    t.waiting = true;
                }
                t.due = now + t.interval;
            }
            const long long ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now).count() + 1;
            next = next < 0 ? ms : std::min(next, ms);
        }
        return static_cast<int>(std::min<long long>(next, 1 << 30));
    }

    // Waits at most waitMs for the eventfd or a window's socket and reads what arrived.
    void Look(int waitMs) {
        epoll_event events[16];
        int n;
        do {
            n = ::epoll_wait(m_epollFd, events, 16, waitMs);
        } while (n < 0 && errno == EINTR);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == kEventKey) {
                std::uint64_t count;
                [[maybe_unused]] ssize_t got = ::read(m_eventFd, &count, sizeof count);
                continue;
            }
            const auto id = static_cast<WindowId>(events[i].data.u64);
            std::shared_ptr<Window> window = FindWindow(id);
            if (window) {
                ReadSocket(*window);
            }
        }
    }

    // Takes the datagrams waiting on the window's socket, in one call.
    void ReadSocket(Window& window) {
        Received received[kReadsPerWake];
        mmsghdr headers[kReadsPerWake];
        for (int i = 0; i < kReadsPerWake; ++i) {
            received[i].Prepare(headers[i].msg_hdr, true);
            headers[i].msg_len = 0;
        }
        int n;
        do {
            n = ::recvmmsg(window.fd, headers, kReadsPerWake, MSG_DONTWAIT | MSG_CMSG_CLOEXEC, nullptr);
        } while (n < 0 && errno == EINTR);
        std::lock_guard<std::mutex> guard(m_lock);
        for (int i = 0; i < n; ++i) {
            const Wire& wire = received[i].wire;
            Item item;
            if (!Accept(headers[i].msg_hdr, headers[i].msg_len, wire, item.message.senderProcess) ||
                (wire.flags & kIsReply) != 0) {
                continue;
            }
            item.message.window = window.id;
            item.message.message = wire.message;
            item.message.wParam = wire.wParam;
            item.message.lParam = wire.lParam;
            item.wantsReply =
                (wire.flags & kWantsReply) != 0 && headers[i].msg_hdr.msg_namelen > sizeof(sa_family_t);
            item.sequence = wire.sequence;
            item.from = received[i].from;
            item.fromLength = headers[i].msg_hdr.msg_namelen;
            m_items.push_back(std::move(item));
        }
    }

    // Set in the constructor and Init.
    const std::thread::id m_owner;
    int m_eventFd = -1;
    int m_epollFd = -1;
    int m_sinceLook = 0; // owner thread only

    std::mutex m_lock;
    // Guarded by m_lock.
    bool m_closed = false;
    std::deque<Item> m_items;
    std::unordered_map<WindowId, std::shared_ptr<Window>> m_windows;
    std::vector<Timer> m_timers;
    std::vector<std::pair<int, WindowId>> m_closing; // sockets of windows removed by other threads
};

// The calling thread's queue, made on first use and closed when the thread ends.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    int error = 0;
    ~QueueHolder() {
        if (queue) {
            queue->Close();
        }
    }
};
thread_local QueueHolder t_holder;

ThreadQueue* CurrentQueue(int& error) {
    if (!t_holder.queue) {
        auto queue = std::make_shared<ThreadQueue>();
        if ((error = queue->Init()) != 0) {
            return nullptr;
        }
        t_holder.queue = std::move(queue);
    }
    return t_holder.queue.get();
}

ThreadQueue* ExistingQueue() {
    return t_holder.queue.get();
}

// Sockets of this thread connected to windows of other processes.
class Links {
public:
    struct Link {
        WindowId window = kNoWindow;
        int fd = -1;
        std::uint32_t sequence = 0;
        long sendLimitMs = -2; // SO_SNDTIMEO last applied
    };

    ~Links() {
        for (Link& link : m_links) {
            Drop(link);
        }
    }

    // The link to the window, connected now when needed. ESRCH when no window has that name.
    int Get(WindowId window, Link*& out) {
        for (Link& link : m_links) {
            if (link.fd >= 0 && link.window == window) {
                out = &link;
                return 0;
            }
        }
        Link& link = m_links[m_next];
        m_next = (m_next + 1) % kLinksPerThread;
        Drop(link);
        int fd;
        if (const int error = NewSocket(false, fd); error != 0) {
            return error;
        }
        // Bound to a name of the kernel's choosing, so the window can answer.
        sockaddr_un self{};
        self.sun_family = AF_UNIX;
        socklen_t length;
        const sockaddr_un target = WindowAddress(window, length);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof(sa_family_t)) != 0 ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&target), length) != 0) {
            const int error = errno;
            ::close(fd);
            return error == ECONNREFUSED || error == ENOENT ? ESRCH : error;
        }
        link.window = window;
        link.fd = fd;
        out = &link;
        return 0;
    }

    static void Drop(Link& link) {
        if (link.fd >= 0) {
            ::close(link.fd);
        }
        link = Link{};
    }

private:
    Link m_links[kLinksPerThread];
    std::size_t m_next = 0;
};
thread_local Links t_links;

int ApplySendLimit(Links::Link& link, int limitMs) {
    const long wanted = limitMs < 0 ? 0 : limitMs; // 0: no limit for SO_SNDTIMEO
    if (link.sendLimitMs == wanted) {
        return 0;
    }
    timeval limit{wanted / 1000, (wanted % 1000) * 1000};
    if (::setsockopt(link.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        return errno;
    }
    link.sendLimitMs = wanted;
    return 0;
}

// Waits on the link for the answer to the sequence number.
int AwaitReply(Links::Link& link, int limitMs, std::int64_t* result) {
    const WindowId window = link.window;
    const std::uint32_t sequence = link.sequence;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(limitMs, 0));
    for (;;) {
        int waitMs = kAliveCheckMs;
        if (limitMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                return ETIMEDOUT;
            }
            waitMs = static_cast<int>(std::min<long long>(left, kAliveCheckMs));
        }
        pollfd p{link.fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready < 0 && errno != EINTR) {
            return errno;
        }
        if (ready > 0) {
            Wire wire{};
            std::uint32_t sender = 0;
            while (const int got = ReceiveWire(link.fd, wire, sender)) {
                if (got > 0 && (wire.flags & kIsReply) != 0 && wire.sequence == sequence) {
                    if (result != nullptr) {
                        *result = wire.lParam;
                    }
                    return static_cast<int>(wire.status);
                }
            }
            continue;
        }
        if (ready == 0 && !MessageWindowExists(window)) {
            return ESRCH;
        }
    }
}

// To a window of another process.
int Deliver(WindowId window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
            bool wantsReply, int limitMs, std::int64_t* result) {
    for (int attempt = 0;; ++attempt) {
        Links::Link* link = nullptr;
        if (const int error = t_links.Get(window, link); error != 0) {
            return error;
        }
        if (const int error = ApplySendLimit(*link, limitMs); error != 0) {
            return error;
        }
        if (wantsReply) {
            // Answers to sends that gave up waiting are dropped, so they cannot fill the socket.
            Wire stale{};
            std::uint32_t sender = 0;
            while (ReceiveWire(link->fd, stale, sender) != 0) {
            }
        }
        Wire wire{kWireMagic, wantsReply ? kWantsReply : 0,      window, message, wParam,
                  lParam,     wantsReply ? ++link->sequence : 0, 0};
        ssize_t n;
        do {
            n = ::send(link->fd, &wire, sizeof wire, MSG_NOSIGNAL | (limitMs == 0 ? MSG_DONTWAIT : 0));
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(sizeof wire)) {
            return wantsReply ? AwaitReply(*link, limitMs, result) : 0;
        }
        const int error = n < 0 ? errno : EMSGSIZE;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            return ETIMEDOUT;
        }
        // The window this socket was connected to is gone; another of the same handle may have taken
        // its name since.
        Links::Drop(*link);
        if (error != ECONNREFUSED && error != ENOTCONN && error != ECONNRESET) {
            return error;
        }
        if (attempt > 0) {
            return ESRCH;
        }
    }
}

} // namespace

int CreateMessageWindow(WindowProcedure procedure, WindowId& window) {
    window = kNoWindow;
    int error = 0;
    ThreadQueue* queue = CurrentQueue(error);
    if (queue == nullptr) {
        return error;
    }
    auto entry = std::make_shared<Window>();
    entry->procedure = std::move(procedure);
    entry->queue = t_holder.queue;
    if ((error = NewSocket(true, entry->fd)) != 0) {
        return error;
    }
    // A random handle whose name no live window holds; the bound name is the handle's claim.
    for (int attempt = 0;; ++attempt) {
        WindowId id = kNoWindow;
        while (id == kNoWindow) {
            FillRandom(&id, sizeof id);
        }
        socklen_t length;
        const sockaddr_un address = WindowAddress(id, length);
        if (::bind(entry->fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            entry->id = id;
            break;
        }
        if (errno != EADDRINUSE || attempt >= 64) {
            error = errno;
            ::close(entry->fd);
            return error;
        }
    }
    {
        Registry& registry = Registry::Instance();
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.windows.emplace(entry->id, entry);
    }
    if ((error = queue->AddWindow(entry)) != 0) {
        Registry& registry = Registry::Instance();
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.windows.erase(entry->id);
        ::close(entry->fd);
        return error;
    }
    window = entry->id;
    return 0;
}

int DestroyMessageWindow(WindowId window) {
    std::shared_ptr<Window> entry = Registry::Instance().Find(window);
    if (!entry || entry->destroyed.exchange(true)) {
        return ESRCH;
    }
    std::shared_ptr<ThreadQueue> queue = entry->queue.lock();
    if (!queue || !queue->RemoveWindow(window)) {
        return ESRCH;
    }
    if (!queue->OwnerIsCurrent()) {
        std::lock_guard<std::recursive_mutex> wait(entry->dispatching);
    }
    return 0;
}

bool MessageWindowExists(WindowId window) {
    if (window == kNoWindow) {
        return false;
    }
    if (std::shared_ptr<Window> local = Registry::Instance().Find(window)) {
        return !local->destroyed;
    }
    int fd;
    if (NewSocket(false, fd) != 0) {
        return false;
    }
    socklen_t length;
    const sockaddr_un address = WindowAddress(window, length);
    const bool bound = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(fd);
    return bound;
}

int PostWindowMessage(WindowId window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                      int limitMs) {
    if (window == kNoWindow) {
        return ESRCH;
    }
    if (std::shared_ptr<Window> local = Registry::Instance().Find(window)) {
        std::shared_ptr<ThreadQueue> queue = local->queue.lock();
        Item item;
        item.message = WindowMessage{window, message, wParam, lParam, static_cast<std::uint32_t>(::getpid())};
        return queue && queue->Push(std::move(item)) ? 0 : ESRCH;
    }
    return Deliver(window, message, wParam, lParam, false, limitMs, nullptr);
}

int SendWindowMessage(WindowId window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                      int limitMs, std::int64_t* result) {
    if (window == kNoWindow) {
        return ESRCH;
    }
    std::shared_ptr<Window> local = Registry::Instance().Find(window);
    if (!local) {
        return Deliver(window, message, wParam, lParam, true, limitMs, result);
    }
    std::shared_ptr<ThreadQueue> queue = local->queue.lock();
    if (!queue) {
        return ESRCH;
    }
    const WindowMessage delivered{window, message, wParam, lParam, static_cast<std::uint32_t>(::getpid())};
    if (queue->OwnerIsCurrent()) {
        std::lock_guard<std::recursive_mutex> guard(local->dispatching);
        if (!queue->FindWindow(window)) {
            return ESRCH;
        }
        const std::int64_t value = local->procedure(delivered);
        if (result != nullptr) {
            *result = value;
        }
        return 0;
    }
    auto call = std::make_shared<SyncCall>();
    Item item;
    item.message = delivered;
    item.call = call;
    if (!queue->Push(std::move(item))) {
        return ESRCH;
    }
    std::unique_lock<std::mutex> lock(call->lock);
    if (limitMs < 0) {
        call->changed.wait(lock, [&] { return call->done; });
    } else if (!call->changed.wait_for(lock, std::chrono::milliseconds(limitMs),
                                       [&] { return call->done; })) {
        return ETIMEDOUT;
    }
    if (result != nullptr) {
        *result = call->result;
    }
    return call->status;
}

int SetWindowTimer(WindowId window, std::uint32_t id, std::uint32_t intervalMs) {
    std::shared_ptr<Window> local = Registry::Instance().Find(window);
    std::shared_ptr<ThreadQueue> queue = local ? local->queue.lock() : nullptr;
    return queue ? queue->SetTimer(window, id, intervalMs) : ESRCH;
}

int KillWindowTimer(WindowId window, std::uint32_t id) {
    std::shared_ptr<Window> local = Registry::Instance().Find(window);
    std::shared_ptr<ThreadQueue> queue = local ? local->queue.lock() : nullptr;
    return queue ? queue->KillTimer(window, id) : ESRCH;
}

void PostQuitMessage(int code) {
    int error = 0;
    if (ThreadQueue* queue = CurrentQueue(error)) {
        Item item;
        item.quit = true;
        item.quitCode = code;
        item.message.message = kMessageQuit;
        queue->Push(std::move(item));
    }
}

namespace {

void Dispatch(ThreadQueue& queue, Item& item) {
    std::shared_ptr<Window> window = queue.FindWindow(item.message.window);
    if (!window) {
        if (item.call) {
            item.call->Finish(ESRCH, 0);
        }
        return;
    }
    std::int64_t result = 0;
    int status = ESRCH;
    try {
        std::lock_guard<std::recursive_mutex> guard(window->dispatching);
        if (queue.FindWindow(item.message.window)) {
            result = window->procedure(item.message);
            status = 0;
        }
    } catch (...) {
        if (item.call) {
            item.call->Finish(EIO, 0);
        }
        if (item.wantsReply) {
            SendReply(window->fd, item, EIO, 0);
        }
        throw;
    }
    if (item.call) {
        item.call->Finish(status, result);
    }
    if (item.wantsReply) {
        SendReply(window->fd, item, status, result);
    }
}

} // namespace

bool DispatchMessages(QuitHandling quit) {
    ThreadQueue* queue = ExistingQueue();
    if (queue == nullptr) {
        return false;
    }
    Item item;
    while (queue->Fetch(item, 0)) {
        if (item.quit) {
            if (quit == QuitHandling::kStop) {
                queue->PushFront(std::move(item));
                return true;
            }
            continue;
        }
        Dispatch(*queue, item);
    }
    return false;
}

int RunMessageLoop() {
    int error = 0;
    ThreadQueue* queue = CurrentQueue(error);
    if (queue == nullptr) {
        return -1;
    }
    for (;;) {
        Item item;
        queue->Fetch(item, -1);
        if (item.quit) {
            return item.quitCode;
        }
        Dispatch(*queue, item);
    }
}

bool WaitForMessage(int limitMs) {
    int error = 0;
    ThreadQueue* queue = CurrentQueue(error);
    if (queue == nullptr) {
        return false;
    }
    Item item;
    if (!queue->Fetch(item, limitMs)) {
        return false;
    }
    queue->PushFront(std::move(item));
    return true;
}

} // namespace lfc::detail
