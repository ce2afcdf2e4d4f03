/*
 * Runs the parent side of a process pool. The constructor opens an optional listening socket for
 * children to inherit, starts a window thread that receives children's messages and timer ticks,
 * then creates and zeroes the shared table and spawns the first children. Start, Stop, CloseProc
 * and the window thread's OnMessage all take m_lock, so table updates, m_children and listener
 * choice happen one at a time. m_listener holds the pid most recently made listener; when that
 * child accepts, ends or dies, ChooseListener picks the longest-idle entry or starts a child in a
 * free one. Reap collects exited children, and Recycle retires children idle too long.
 */
#include "pool/ParentProc.h"

#include "lfc/core/LException.h"
#include "lfc/core/LLogger.h"

#include "platform/ChildProcess.h"
#include "platform/ErrorText.h"

#include <cstring>
#include <stdexcept>

namespace lfc::detail {

namespace {

constexpr const wchar_t* kSource = L"NetProcObject";
constexpr std::uint32_t kQuitWindow = 0x4FF; // parent's own: ends its window thread
// Reap timer period; each tick also force-kills children whose grace period has passed.
constexpr unsigned kReapIntervalMs = 50;
// Time between asking a child to end and killing it outright.
constexpr auto kGracePeriod = std::chrono::seconds(3);

void Log(LLogLevel level, const std::string& text) {
    LogEvent(level, kSource, WideString(AnsiString(text)));
}

// Example: Id(42, " process close") gives "ID: 42 process close".
std::string Id(int pid, const char* what) {
    return "ID: " + std::to_string(pid) + what;
}

// Example: "  pool \n" becomes "pool"; a string of only blanks becomes empty, which the
// constructor rejects.
AnsiString TrimBoth(const AnsiString& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return AnsiString();
    }
    return AnsiString(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

} // namespace

ParentProcObject::ParentProcObject(const AnsiString& name, const AnsiString& commandLine, int processCount,
                                   int existTime, const LSocket* endpoint)
    : m_name(TrimBoth(name)), m_iniProcCount(processCount), m_existTime(existTime) {
    Log(kLogInformation, "Init Please wait....");
    if (m_name.empty() || TrimBoth(commandLine).empty()) {
        throw LException(WideString(L"process name is null\uFF01"));
    }
    m_arguments = SplitCommandLine(commandLine);
    // Open failing on the trimmed name is treated as another pool already holding that name, so
    // two parents cannot share one table.
    if (!m_instance.Open(WideString(m_name))) {
        throw LException(WideString(L"process name is exist\uFF01"));
    }
    if (endpoint != nullptr && endpoint->useTLS) {
        throw std::runtime_error("TLS is not available in a process pool");
    }
    // The socket is opened in the parent so every child inherits the same listening descriptor;
    // the binding is read back so Endpoint reports what the socket actually holds.
    if (endpoint != nullptr) {
        m_listen = std::make_unique<LSocketHandle>(LNetTCPServer::kQueueCapacity);
        m_listen->Open(*endpoint);
        m_endpoint = *m_listen->Binding();
    }

    // The thread creates the window and timers itself; the constructor blocks until the thread
    // sets m_ready, whether creation worked or not.
    m_thread = std::thread([this] { RunWindowThread(); });
    {
        std::unique_lock<std::mutex> guard(m_readyLock);
        m_readyChanged.wait(guard, [this] { return m_ready; });
    }
    // On failure the thread has already returned without a loop, so joining cannot hang.
    if (m_window == kNoWindow) {
        m_thread.join();
        throw std::runtime_error("CreateWindow() failed with error " + ErrorText(m_windowError));
    }

    try {
        // Held while the children start, so OnMessage on the window thread waits until the table
        // and the first entries exist.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_memory = std::make_unique<LSharedMemoryStream>(ProcTableName(m_name), ProcTable::kSize);
        std::memset(m_memory->Memory(), 0, ProcTable::kSize);
        m_table = ProcTable(m_memory->Memory());
        m_table.SetParentWindow(m_window);
        if (processCount < 1) {
            m_state.store(LNetTCPParentProc::kStopped);
            Log(kLogInformation, "process count is " + std::to_string(processCount) + ", no process started");
        } else {
            // Clamped to the table size; for example, 500 starts 300 children in entries 0 to 299.
            const int count = processCount < ProcTable::kEntries ? processCount : ProcTable::kEntries;
            for (int i = 0; i < count; ++i) {
                std::string error;
                if (!StartChild(i, kEntryStarted, error)) {
                    Log(kLogError, error);
                    throw LException(WideString(AnsiString(error)));
                }
            }
        }
    } catch (...) {
        // A throwing constructor runs no destructor, so Shutdown is called here to end the thread
        // and any children already started before rethrowing.
        Shutdown();
        throw;
    }
}

ParentProcObject::~ParentProcObject() {
    Shutdown();
}

// Joins the window thread first so no message handler touches the table while children are ended
// and the shared memory and socket are released.
void ParentProcObject::Shutdown() {
    if (m_thread.joinable()) {
        PostWindowMessage(m_window, kQuitWindow, 0, 0);
        m_thread.join();
    }
    EndChildren();
    m_memory.reset();
    m_listen.reset();
}

void ParentProcObject::RunWindowThread() {
    WindowId window = kNoWindow;
    const int error =
        CreateMessageWindow([this](const WindowMessage& message) { return OnMessage(message); }, window);
    if (error == 0) {
        // The recycle timer runs only when existTime is nonzero; the reap timer always runs.
        if (m_existTime != 0) {
            SetWindowTimer(window, kRecycleTimer, m_recycleInterval.load());
        }
        SetWindowTimer(window, kReapTimer, kReapIntervalMs);
    }
    {
        std::lock_guard<std::mutex> guard(m_readyLock);
        m_window = error == 0 ? window : kNoWindow;
        m_windowError = error;
        m_ready = true;
    }
    m_readyChanged.notify_all();
    if (error == 0) {
        RunMessageLoop();
        DestroyMessageWindow(window);
    }
}

void ParentProcObject::SetRecycleInterval(unsigned milliseconds) {
    m_recycleInterval.store(milliseconds);
    // Re-arms the running timer at once; before the window exists the stored value is used when
    // the thread arms it.
    if (m_existTime != 0 && m_window != kNoWindow) {
        SetWindowTimer(m_window, kRecycleTimer, milliseconds);
    }
}

bool ParentProcObject::StartChild(int entry, std::uint32_t state, std::string& error) {
    // The child learns its table entry from this variable, and the inherited socket's descriptor
    // number from the next one.
    std::vector<std::string> environment{std::string(kEntryVariable) + "=" + std::to_string(entry)};
    int inherit = -1;
    if (m_listen) {
        environment.push_back(std::string(kListenVariable) + "=" + std::to_string(kInheritedListenFd));
        inherit = static_cast<int>(m_listen->Handle());
    }
    // The entry is cleared and given its state before spawning, so a child reading the table at
    // start-up already finds its state.
    m_table.Free(entry);
    m_table.SetState(entry, state); // before the child can look at it
    int pid = 0;
    // The listening handle, when present, is passed to the child as descriptor kInheritedListenFd.
    const int result = SpawnChildProcess(m_arguments, environment, inherit, kInheritedListenFd, pid);
    if (result != 0) {
        m_table.Free(entry);
        error = ErrorText(result);
        return false;
    }
    // Handle and pid both hold the process id; the child is also tracked in m_children so Reap can
    // collect it.
    m_table.SetHandle(entry, static_cast<std::uint32_t>(pid));
    m_table.SetPid(entry, pid);
    m_children.push_back(Child{pid, false, {}});
    return true;
}

bool ParentProcObject::ChooseListener() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (;;) {
        int chosen = -1;
        // First pass: the idle entry with the smallest IdleTime, the earliest date-time, meaning
        // the one idle longest.
        for (int i = 0; i < ProcTable::kEntries; ++i) {
            if (m_table.State(i) == kEntryIdle &&
                (chosen < 0 || m_table.IdleTime(i) < m_table.IdleTime(chosen))) {
                chosen = i;
            }
        }
        const bool idle = chosen >= 0;
        // Runs only when nothing is idle and stops at the first free entry.
        for (int i = 0; !idle && i < ProcTable::kEntries && chosen < 0; ++i) {
            if (m_table.State(i) == kEntryFree) {
                chosen = i;
            }
        }
        if (chosen < 0) {
            LogEvent(kLogError, kSource, L"can not listenging");
            return false;
        }
        // An idle child is told to listen through its window; a free entry instead gets a new
        // child that starts in the listen state.
        if (idle) {
            m_table.SetState(chosen, kEntryListen);
            const int pid = m_table.Pid(chosen);
            if (PostWindowMessage(m_table.Window(chosen), kProcListen, static_cast<std::uint64_t>(pid), 0) !=
                0) {
                // The child is gone without a word: free its entry and look again.
                EndEntry(chosen, true);
                // The failed entry is now free, so the next pass cannot post to it again; it may
                // start a new child there instead.
                continue;
            }
        } else {
            std::string error;
            if (!StartChild(chosen, kEntryListen, error)) { // it listens once registered
                Log(kLogError, error);
                return false;
            }
        }
        // Read again because in the free-entry case the pid is set only by StartChild.
        const int pid = m_table.Pid(chosen);
        Log(kLogInformation, Id(pid, " process is listening"));
        m_listener.store(pid);
        if (LProcNotifyEvent* notify = Notify()) {
            notify->OnProcListen(pid);
        }
        return true;
    }
}

void ParentProcObject::EndEntry(int entry, bool endProcess) {
    // The pid is read before Free zeroes it, so logging, AskToEnd and the notification still get
    // it.
    const int pid = m_table.Pid(entry);
    m_table.Free(entry);
    Log(kLogInformation, Id(pid, " process close"));
    if (endProcess) {
        // Only children this parent started are in m_children; a pid not found there gets no end
        // request.
        AskToEnd(pid);
    }
    if (LProcNotifyEvent* notify = Notify()) {
        notify->OnProcClose(pid);
    }
}

void ParentProcObject::AskToEnd(int pid) {
    for (Child& child : m_children) {
        // A child already asked to end keeps its first deadline, so repeated requests never push
        // back the kill.
        if (child.pid == pid && !child.ending) {
            EndChildProcess(pid, false);
            child.ending = true;
            child.killAt = std::chrono::steady_clock::now() + kGracePeriod;
        }
    }
}

void ParentProcObject::StopListening() {
    // Only the parent's record changes; table entries keep their states.
    m_listener.store(0);
    m_state.store(LNetTCPParentProc::kStopped);
    LogEvent(kLogInformation, kSource, L"proc stop");
    if (LProcNotifyEvent* notify = Notify()) {
        notify->OnProcStop();
    }
}

bool ParentProcObject::Start() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Any other state, including initialising, lets Start proceed; the started state is set before
    // choosing a listener.
    if (m_state.load() == LNetTCPParentProc::kStarted) {
        return false;
    }
    m_state.store(LNetTCPParentProc::kStarted);
    if (!ChooseListener()) {
        return false;
    }
    LogEvent(kLogInformation, kSource, L"proc start");
    if (LProcNotifyEvent* notify = Notify()) {
        notify->OnProcStart();
    }
    return true;
}

bool ParentProcObject::Stop() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Every entry in the listen state is told to stop listening and marked idle, then the pool's
    // own listener record is cleared.
    if (m_state.load() == LNetTCPParentProc::kStopped) {
        return false;
    }
    for (int i = 0; i < ProcTable::kEntries; ++i) {
        if (m_table.State(i) == kEntryListen) {
            PostWindowMessage(m_table.Window(i), kProcStopListen, static_cast<std::uint64_t>(m_table.Pid(i)),
                              0);
            m_table.SetState(i, kEntryIdle);
            LogEvent(kLogInformation, kSource, L"proc stop");
            if (LProcNotifyEvent* notify = Notify()) {
                notify->OnProcStop();
            }
        }
    }
    StopListening();
    return true;
}

void ParentProcObject::CloseProc(int pid) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const int entry = m_table.Find(pid);
    // A pid with no table entry is ignored, including zero, since Find never matches zero.
    if (entry < 0) {
        return;
    }
    const bool listening = m_listener.load() == pid;
    EndEntry(entry, true);
    if (listening) {
        StopListening();
    }
}

std::int64_t ParentProcObject::OnMessage(const WindowMessage& message) {
    // For child messages wParam is the sender's pid; for timer ticks it is the timer id, read
    // below from message.wParam itself.
    const int pid = static_cast<int>(message.wParam);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Lets the quit message through even before the table exists, so Shutdown from the
    // constructor's failure path can end the loop.
    if (!m_memory && message.message != kQuitWindow) {
        return 0; // the table is not made yet
    }
    LProcNotifyEvent* notify = Notify();
    switch (message.message) {
    case kProcRegistered:
        // The first child to register moves the pool from initialising to stopped, so Start can
        // then be used.
        if (m_state.load() == LNetTCPParentProc::kInitialising) {
            m_state.store(LNetTCPParentProc::kStopped);
        }
        Log(kLogInformation, Id(pid, " process start"));
        if (notify) {
            notify->OnProcOpen(pid);
        }
        break;
    case kProcEnding: {
        const int entry = m_table.Find(pid);
        if (entry >= 0) {
            const bool listening = m_listener.load() == pid;
            // The child said it ends, so its entry is freed without asking it to end; it stays in
            // m_children until Reap collects it.
            EndEntry(entry, false);
            if (listening) {
                // Losing the listener this way stops the pool until the next Start.
                StopListening();
            }
        }
        break;
    }
    // The accepting child is now serving, so when the pool is started another child is made
    // listener.
    case kProcAccepted:
        Log(kLogInformation, Id(pid, " process is procexecute"));
        if (notify) {
            notify->OnProcExecute(pid);
        }
        if (m_listener.load() == pid) {
            m_listener.store(0);
        }
        if (m_state.load() == LNetTCPParentProc::kStarted) {
            ChooseListener();
        }
        break;
    case kProcSuspended:
        Log(kLogInformation, Id(pid, " proc suspend"));
        if (notify) {
            notify->OnProcSuspend(pid);
        }
        break;
    case kProcIdleAgain:
        // A child that could not go on listening comes back idle too.
        if (m_listener.load() == pid) {
            m_listener.store(0);
        }
        // A new listener is chosen only when none is recorded, to avoid displacing one already
        // listening.
        if (m_state.load() == LNetTCPParentProc::kStarted && m_listener.load() == 0) {
            ChooseListener();
        }
        break;
    case kMessageTimer:
        if (message.wParam == kRecycleTimer) {
            Recycle();
        } else if (message.wParam == kReapTimer) {
            Reap();
        }
        break;
    case kQuitWindow:
        PostQuitMessage(0);
        break;
    default:
        break;
    }
    return 0;
}

void ParentProcObject::Reap() {
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < m_children.size();) {
        Child& child = m_children[i];
        int status = 0;
        // A child that has not exited is force-killed once it was asked to end and its deadline
        // has passed.
        if (!ReapChildProcess(child.pid, status)) {
            if (child.ending && now >= child.killAt) {
                EndChildProcess(child.pid, true);
            }
            ++i;
            continue;
        }
        const int pid = child.pid;
        // After erasing, i stays put because the next child has moved into slot i.
        m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(i));
        const int entry = m_table.Find(pid);
        // The child said it ends, or it was retired, before exiting, so its entry was already
        // freed.
        if (entry < 0) {
            continue; // its entry was freed when it said it ends, or when it was retired
        }
        const bool listening = m_listener.load() == pid;
        EndEntry(entry, false);
        // A listener that dies without a word is replaced while the pool is started, unlike one
        // that announces its end, which stops the pool.
        if (listening) {
            m_listener.store(0);
            if (m_state.load() == LNetTCPParentProc::kStarted) {
                ChooseListener();
            }
        }
    }
}

void ParentProcObject::Recycle() {
    // idle counts every idle entry, including the one that may be retired.
    int idle = 0;
    int oldest = -1;
    for (int i = 0; i < ProcTable::kEntries; ++i) {
        if (m_table.State(i) == kEntryIdle) {
            ++idle;
            if (oldest < 0 || m_table.IdleTime(i) < m_table.IdleTime(oldest)) {
                oldest = i;
            }
        }
    }
    if (oldest < 0) {
        return;
    }
    // The whole idle time counts, days and hours included.
    const double seconds = (ProcNow() - m_table.IdleTime(oldest)) * 86400.0;
    if (seconds < static_cast<double>(m_existTime)) {
        return;
    }
    EndEntry(oldest, true);
    // A replacement is started in the same entry only when idle children did not exceed the
    // initial count; with an initial count of 4, four idle ones get a replacement and six do not.
    if (idle <= m_iniProcCount) {
        std::string error;
        if (!StartChild(oldest, kEntryStarted, error)) {
            Log(kLogError, error);
        }
    }
}

void ParentProcObject::EndChildren() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Every child is asked to end at once, then polled every 5 ms; after the grace period the rest
    // are killed once and polling goes on until all are reaped.
    for (Child& child : m_children) {
        EndChildProcess(child.pid, false);
    }
    const auto killAt = std::chrono::steady_clock::now() + kGracePeriod;
    bool killed = false;
    while (!m_children.empty()) {
        for (std::size_t i = 0; i < m_children.size();) {
            int status = 0;
            if (ReapChildProcess(m_children[i].pid, status)) {
                m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        if (m_children.empty()) {
            break;
        }
        if (!killed && std::chrono::steady_clock::now() >= killAt) {
            for (Child& child : m_children) {
                EndChildProcess(child.pid, true);
            }
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace lfc::detail
