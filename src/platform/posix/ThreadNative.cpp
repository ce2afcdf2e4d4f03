#include "platform/ThreadNative.h"

#include "platform/ProcessInfo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

namespace lfc::detail {

struct NativeThread::Native {
    pthread_t thread{};
    sem_t parkChanged; // posted when m_parked or m_exited changes
};

namespace {

// The thread's own object, and whether its signal handler is running. Read by the signal handler,
// so they live in the static TLS block (no allocation on first access).
__attribute__((tls_model("initial-exec"))) thread_local NativeThread* t_current = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool t_parking = false;
// Depth of DeferParking stretches, and whether a suspension waits for the outermost one to end.
__attribute__((tls_model("initial-exec"))) thread_local int t_deferDepth = 0;
__attribute__((tls_model("initial-exec"))) thread_local bool t_deferred = false;

std::once_flag g_handlerInstalled;

sigset_t SuspendSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, NativeThread::SuspendSignal());
    return set;
}

// Nice values of the levels kLowest .. kHighest.
constexpr int kNicePerLevel = 5;
using Scale = ThreadPriorityScale;

} // namespace

int NativeThread::SuspendSignal() {
    static const int kSignal = SIGRTMIN + 5;
    return kSignal;
}

NativeThread::NativeThread(Body body, void* arg) : m_body(body), m_arg(arg), m_native(new Native) {
    sem_init(&m_native->parkChanged, 0, 0);
}

NativeThread::~NativeThread() {
    if (!m_joined) {
        if (pthread_equal(pthread_self(), m_native->thread)) {
            pthread_detach(m_native->thread);
        } else {
            // The thread let go of its share first, so it has left (or is leaving) its entry.
            pthread_join(m_native->thread, nullptr);
        }
    }
    sem_destroy(&m_native->parkChanged);
}

std::shared_ptr<NativeThread> NativeThread::Create(Body body, void* arg, int& error) {
    std::call_once(g_handlerInstalled, [] {
        struct sigaction action {};
        action.sa_handler = &NativeThread::OnSuspendSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SuspendSignal(), &action, nullptr);
    });
    std::shared_ptr<NativeThread> thread(new NativeThread(body, arg));
    auto* handoff = new std::shared_ptr<NativeThread>(thread);
    const int rc = pthread_create(&thread->m_native->thread, nullptr, &NativeThread::Entry, handoff);
    if (rc != 0) {
        delete handoff;
        thread->m_joined = true; // nothing to release
        error = rc;
        return nullptr;
    }
    thread->m_started.Wait();
    return thread;
}

void* NativeThread::Entry(void* raw) {
    auto* handoff = static_cast<std::shared_ptr<NativeThread>*>(raw);
    std::shared_ptr<NativeThread> self = std::move(*handoff);
    delete handoff;

    t_current = self.get();
    const sigset_t suspendSet = SuspendSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &suspendSet, nullptr);
    self->m_id = CurrentThreadId();
    self->m_started.Set();

    self->m_gate.Wait();
    if (!self->m_discarded.load()) {
        self->m_body(self->m_arg);
    }

    // From here on the thread can no longer be parked; a suspension still waiting learns that the
    // thread has ended.
    pthread_sigmask(SIG_BLOCK, &suspendSet, nullptr);
    t_current = nullptr;
    self->m_exited.store(true);
    sem_post(&self->m_native->parkChanged);
    return nullptr;
}

// Runs on the target thread. Only async-signal-safe calls: atomics, sem_post, sigsuspend.
void NativeThread::OnSuspendSignal(int) {
    const int savedErrno = errno;
    NativeThread* self = t_current;
    // A delivery while parked only wakes the sigsuspend in Park; a late one finds no request.
    if (self != nullptr && !t_parking && self->m_suspendRequested.load()) {
        if (t_deferDepth == 0) {
            self->Park();
        } else if (!t_deferred) {
            t_deferred = true;
            self->m_parked.store(kParkDeferred);
            sem_post(&self->m_native->parkChanged);
        }
    }
    errno = savedErrno;
}

void NativeThread::Park() {
    t_parking = true;
    m_parked.store(kParked);
    sem_post(&m_native->parkChanged);
    sigset_t waitMask;
    sigfillset(&waitMask);
    sigdelset(&waitMask, SuspendSignal());
    // Stored m_parked before reading the request: see Unpark.
    while (m_suspendRequested.load()) {
        sigsuspend(&waitMask);
    }
    m_parked.store(kRunning);
    sem_post(&m_native->parkChanged);
    t_parking = false;
}

void NativeThread::ParkDeferred() {
    const sigset_t suspendSet = SuspendSignalSet();
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &suspendSet, &saved);
    t_deferred = false;
    if (m_suspendRequested.load()) {
        Park();
    } else { // resumed meanwhile
        m_parked.store(kRunning);
        sem_post(&m_native->parkChanged);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// The fences keep the depth's changes where they are written relative to the handler, which reads
// them on the same thread.
DeferParking::DeferParking() noexcept {
    ++t_deferDepth;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

DeferParking::~DeferParking() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    --t_deferDepth;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (t_deferDepth == 0 && t_deferred && t_current != nullptr) {
        t_current->ParkDeferred();
    }
}

std::uintptr_t NativeThread::Handle() const {
    return static_cast<std::uintptr_t>(m_native->thread);
}

bool NativeThread::IsCurrent() const {
    return CurrentThreadId() == m_id;
}

int NativeThread::Resume() {
    std::lock_guard<std::mutex> lock(m_control);
    if (m_exited.load()) {
        return ESRCH;
    }
    const int rc = Unpark();
    if (!m_gateOpened) {
        m_gateOpened = true;
        m_gate.Set();
    }
    return rc;
}

int NativeThread::SignalAndWait(int leaving, int limitMs) {
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        if (const int rc = pthread_kill(m_native->thread, SuspendSignal())) {
            return rc;
        }
        timespec slice{};
        clock_gettime(CLOCK_REALTIME, &slice);
        slice.tv_nsec += kResendMs * 1000000L;
        if (slice.tv_nsec >= 1000000000L) {
            slice.tv_sec += 1;
            slice.tv_nsec -= 1000000000L;
        }
        while (m_parked.load() == leaving) {
            if (m_exited.load()) {
                return ESRCH;
            }
            if (sem_timedwait(&m_native->parkChanged, &slice) != 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno != ETIMEDOUT) {
                    return errno;
                }
                break;
            }
        }
        if (m_parked.load() != leaving) {
            return 0;
        }
        if (limitMs >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(limitMs)) {
            return ETIMEDOUT;
        }
    }
}

int NativeThread::Unpark() {
    if (!m_suspendRequested.exchange(false)) {
        return 0;
    }
    // Park stores m_parked before it reads the request, and this side cleared the request before
    // reading m_parked: either the thread sees the request gone, or this side sees it parked and
    // wakes it. A deferred suspension ends by itself when the thread finds the request gone.
    if (m_parked.load() != kParked) {
        return 0;
    }
    const int rc = SignalAndWait(kParked, -1);
    return rc == ESRCH ? 0 : rc;
}

int NativeThread::Suspend() {
    if (IsCurrent()) {
        return EDEADLK;
    }
    std::lock_guard<std::mutex> lock(m_control);
    if (m_exited.load()) {
        return ESRCH;
    }
    if (m_suspendRequested.load()) {
        return 0; // parked by an earlier call
    }
    m_suspendRequested.store(true);
    const int rc = SignalAndWait(kRunning, kParkTimeoutMs);
    if (rc == ESRCH) {
        m_suspendRequested.store(false);
    } else if (rc != 0) {
        Unpark(); // withdraws the request; wakes the thread should it have parked just now
    }
    return rc;
}

void NativeThread::Discard() {
    std::lock_guard<std::mutex> lock(m_control);
    if (m_gateOpened || m_joined) {
        return;
    }
    m_discarded.store(true);
    m_gateOpened = true;
    Unpark();
    m_gate.Set();
    if (!m_joining) { // else the thread is released by the caller of Join
        pthread_join(m_native->thread, nullptr);
        m_joined = true;
    }
}

int NativeThread::Join(std::chrono::system_clock::time_point deadline) {
    if (IsCurrent()) {
        return EDEADLK;
    }
    {
        std::lock_guard<std::mutex> lock(m_control);
        if (m_joined) {
            return 0;
        }
        if (m_joining) {
            return EBUSY;
        }
        m_joining = true;
    }
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
    timespec until{};
    if (sinceEpoch.count() > 0) {
        until.tv_sec = static_cast<time_t>(sinceEpoch.count() / 1000000000LL);
        until.tv_nsec = static_cast<long>(sinceEpoch.count() % 1000000000LL);
    }
    // Without the lock: on its way out the thread may still take it (Discard, from its destructor).
    const int rc = pthread_timedjoin_np(m_native->thread, nullptr, &until);
    std::lock_guard<std::mutex> lock(m_control);
    m_joining = false;
    if (rc == 0) {
        m_joined = true;
    }
    return rc;
}

int NativeThread::SetPriority(int priority, const char*& call) {
    std::lock_guard<std::mutex> lock(m_control);
    const pid_t tid = static_cast<pid_t>(m_id);
    call = "setpriority";
    if (m_exited.load()) {
        return ESRCH;
    }
    if (priority == Scale::kErrorReturn) {
        return EINVAL;
    }
    sched_param param{};
    call = "sched_setscheduler";
    if (priority <= Scale::kIdle) {
        return sched_setscheduler(tid, SCHED_IDLE, &param) == 0 ? 0 : errno;
    }
    if (priority >= Scale::kTimeCritical) {
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        return sched_setscheduler(tid, SCHED_RR, &param) == 0 ? 0 : errno;
    }
    const int policy = sched_getscheduler(tid);
    if (policy < 0) {
        call = "sched_getscheduler";
        return errno;
    }
    if (policy != SCHED_OTHER && sched_setscheduler(tid, SCHED_OTHER, &param) != 0) {
        return errno;
    }
    const int level = std::clamp(priority, Scale::kLowest, Scale::kHighest);
    call = "setpriority";
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -kNicePerLevel * level) == 0 ? 0 : errno;
}

int NativeThread::GetPriority(int& priority) const {
    std::lock_guard<std::mutex> lock(m_control);
    const pid_t tid = static_cast<pid_t>(m_id);
    if (m_exited.load()) {
        return ESRCH;
    }
    const int policy = sched_getscheduler(tid);
    if (policy < 0) {
        return errno;
    }
    if (policy == SCHED_IDLE) {
        priority = Scale::kIdle;
        return 0;
    }
    if (policy == SCHED_FIFO || policy == SCHED_RR) {
        priority = Scale::kTimeCritical;
        return 0;
    }
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (nice == -1 && errno != 0) {
        return errno;
    }
    // Each level owns the nice values nearest to its own (-10, -5, 0, 5, 10).
    const int level = (nice >= 0 ? nice + kNicePerLevel / 2 : nice - kNicePerLevel / 2) / kNicePerLevel;
    priority = -std::clamp(level, Scale::kLowest, Scale::kHighest);
    return 0;
}

} // namespace lfc::detail
