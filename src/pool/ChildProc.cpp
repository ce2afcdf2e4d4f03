/*
 * Runs one child of a process pool. The constructor checks its arguments, maps the parent's shared
 * process table, claims an entry, starts a window thread for the parent's messages and registers.
 * A "listen" message starts a thread that waits for one connection on an inherited or self-opened
 * socket, marks the entry serving and hands the connection to the notify object until it is
 * closed, after which the entry shows idle again. Every message posted to the parent carries this
 * process's id. m_lock keeps the destructor, StartListening and Serve from racing over the
 * listening thread and the connection.
 */
#include "pool/ChildProc.h"

#include "lfc/core/LException.h"
#include "lfc/core/LLogger.h"

#include "platform/ChildProcess.h"
#include "platform/ErrorText.h"
#include "platform/ProcessInfo.h"
#include "platform/Socket.h"

#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

namespace lfc::detail {

namespace {

constexpr const wchar_t* kSource = L"NetChildObject";
constexpr std::uint32_t kQuitWindow = 0x4FF; // the child's own: ends its window thread
constexpr int kAcceptWaitMs = 100;           // how often a listener looks whether it must stop

// Returns -1 when the variable is unset, empty, followed by other characters, negative or 1000000
// or more, so "12" gives 12 while "12x" and "1000000" both give -1.
int EnvironmentNumber(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return -1;
    }
    char* end = nullptr;
    const long number = std::strtol(value, &end, 10);
    return *end == '\0' && number >= 0 && number < 1000000 ? static_cast<int>(number) : -1;
}

} // namespace

ChildProcObject::ChildProcObject(const AnsiString& name, const LSocket& endpoint,
                                 LNetServerNotifyEvent* notify, int arg)
    : m_endpoint(endpoint), m_notify(notify), m_arg(arg), m_pid(static_cast<int>(CurrentProcessId())) {
    if (endpoint.address.empty() || endpoint.port >= 65536) {
        throw LException(WideString(L"socket error."));
    }
    if (name.empty()) {
        throw LException(WideString(L"process name is null\uFF01"));
    }
    if (notify == nullptr) {
        throw LException(WideString(L"event is null"));
    }
    if (endpoint.useTLS) {
        // Connections are accepted here without a handshake: never serve a TLS endpoint in the clear.
        throw std::runtime_error("TLS is not available in a process pool");
    }
    try {
        m_memory = std::make_unique<LSharedMemoryStream>(ProcTableName(name));
    } catch (const std::exception&) {
        throw LException(WideString(L"process error"));
    }
    // Reading the table needs at least ProcTable::kSize bytes of mapping.
    if (m_memory->Size() < ProcTable::kSize) {
        throw LException(WideString(L"process error"));
    }
    m_table = ProcTable(m_memory->Memory());
    m_parent = m_table.ParentWindow();

    // The entry the parent started this process for; else the one holding its identifier; else the
    // first free one.
    const int given = EnvironmentNumber(kEntryVariable);
    // The given entry is taken only while it is started or listening and held by no process or by
    // this one; an entry of another pid falls through to Find and then to a free entry.
    if (given >= 0 && given < ProcTable::kEntries) {
        const std::uint32_t state = m_table.State(given);
        const int pid = m_table.Pid(given);
        if ((state == kEntryStarted || state == kEntryListen) && (pid == 0 || pid == m_pid)) {
            m_entry = given;
            m_table.SetPid(given, m_pid);
        }
    }
    if (m_entry < 0) {
        m_entry = m_table.Find(m_pid);
    }
    // The loop ends at the first entry whose ClaimState from free to started succeeds.
    for (int i = 0; m_entry < 0 && i < ProcTable::kEntries; ++i) {
        if (m_table.ClaimState(i, kEntryFree, kEntryStarted)) {
            m_table.SetPid(i, m_pid);
            m_entry = i;
        }
    }
    if (m_entry < 0) {
        throw LException(WideString(L"process error"));
    }
    // Several children may share the inherited socket, so it is made non-blocking: a connection
    // another child took makes accept return EAGAIN, which Listen retries, rather than block.
    const int inherited = EnvironmentNumber(kListenVariable);
    if (inherited >= 0) {
        m_inherited = inherited;
        SetDescriptorNonBlocking(m_inherited);
    }

    // The constructor blocks until the window thread reports, under m_readyLock, whether its
    // window was created.
    m_windowThread = std::thread([this] { RunWindowThread(); });
    {
        std::unique_lock<std::mutex> guard(m_readyLock);
        m_readyChanged.wait(guard, [this] { return m_ready; });
    }
    // On failure the window thread has already returned without a message loop, so this join does
    // not hang.
    if (m_window == kNoWindow) {
        m_windowThread.join();
        throw LException(WideString(L"process error"));
    }
    Register();
}

ChildProcObject::~ChildProcObject() {
    {
        // m_ending is set under m_lock, so after this StartListening starts no thread and Serve
        // publishes no new connection.
        std::lock_guard<std::mutex> guard(m_lock);
        m_ending = true;
        m_stopListening.store(true);
        if (m_connection != nullptr) {
            m_connection->Shutdown();
        }
    }
    if (m_listenThread.joinable()) {
        m_listenThread.join();
    }
    // This is posted only after the listening thread has been joined.
    Post(kProcEnding);
    // OnMessage answers this with PostQuitMessage, which ends RunMessageLoop, and the join then
    // waits for the window to be destroyed.
    PostWindowMessage(m_window, kQuitWindow, 0, 0);
    m_windowThread.join();
}

void ChildProcObject::Post(std::uint32_t message) {
    // The pid rides as the first parameter so the parent can tell which child sent the message.
    PostWindowMessage(m_parent, message, static_cast<std::uint64_t>(m_pid), 0);
}

void ChildProcObject::RunWindowThread() {
    WindowId window = kNoWindow;
    const int error =
        CreateMessageWindow([this](const WindowMessage& message) { return OnMessage(message); }, window);
    {
        std::lock_guard<std::mutex> guard(m_readyLock);
        m_window = error == 0 ? window : kNoWindow;
        m_ready = true;
    }
    m_readyChanged.notify_all();
    if (error == 0) {
        RunMessageLoop();
        DestroyMessageWindow(window);
    }
}

void ChildProcObject::Register() {
    m_table.SetWindow(m_entry, m_window);
    m_table.SetRegisterTime(m_entry, ProcNow());
    Post(kProcRegistered);
    m_table.SetIdleTime(m_entry, ProcNow());
    // Idle unless the parent has told this entry to listen meanwhile.
    if (!m_table.ClaimState(m_entry, kEntryStarted, kEntryIdle) && m_table.State(m_entry) == kEntryListen) {
        StartListening();
    }
}

std::int64_t ChildProcObject::OnMessage(const WindowMessage& message) {
    switch (message.message) {
    case kProcListen:
        StartListening();
        break;
    case kProcStopListen:
        // This only sets the flag; the listener looks at it every kAcceptWaitMs, that is every 100
        // ms.
        m_stopListening.store(true);
        break;
    case kQuitWindow:
        PostQuitMessage(0);
        break;
    default:
        break;
    }
    return 0;
}

void ChildProcObject::StartListening() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_ending.load()) {
        return;
    }
    // Clearing the flag keeps a running listener going; Listen rechecks the flag under m_lock
    // before it leaves, so a listen request racing with its exit is not lost.
    if (m_active.load()) {
        m_stopListening.store(false); // a listener told to stop keeps listening
        return;
    }
    // m_active is false here, so the old thread has passed its serving and only finishes its table
    // updates before the join returns.
    if (m_listenThread.joinable()) {
        m_listenThread.join(); // the thread of the last connection has finished its work
    }
    m_stopListening.store(false);
    m_active.store(true);
    m_listenThread = std::thread([this] { Listen(); });
}

void ChildProcObject::Listen() {
    std::unique_ptr<LSocketHandle> own; // the endpoint opened here when none was inherited
    SocketId listening = m_inherited;
    try {
        if (listening < 0) {
            own = std::make_unique<LSocketHandle>(LNetTCPServer::kQueueCapacity);
            own->Open(m_endpoint);
            listening = own->Handle();
            SetDescriptorNonBlocking(listening);
        }
        LogEvent(kLogInformation, kSource,
                 WideString(AnsiString(std::to_string(m_endpoint.port) + " start listening...")));
        LogEvent(kLogInformation, kSource, L"waiting....");
        SocketId accepted = kNoSocket;
        std::string peer;
        bool failed = false;
        for (;;) {
            while (!m_stopListening.load()) {
                int error = 0;
                // Any result but 1 goes back to test the stop flag, so a stop is seen within about
                // 100 ms.
                if (SocketWaitReady(listening, false, kAcceptWaitMs, error) != 1) {
                    continue;
                }
                error = SocketAccept(listening, accepted, peer);
                if (error == 0) {
                    break;
                }
                // EAGAIN, EWOULDBLOCK and ECONNABORTED are retried, since another child may have
                // taken the connection.
                if (error != EAGAIN && error != EWOULDBLOCK && error != ECONNABORTED) {
                    LogEvent(kLogError, kSource,
                             WideString(AnsiString("accept() failed with error " + ErrorText(error))));
                    failed = true;
                    break;
                }
            }
            if (accepted != kNoSocket || failed) {
                break;
            }
            // Told to stop: this thread ends, unless it was told to listen again in the meantime.
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopListening.load()) {
                m_active.store(false);
                break;
            }
        }
        own.reset(); // this process stops listening; an inherited endpoint stays open for the others
        if (failed) {
            throw std::runtime_error("the listening socket failed"); // idle again below
        }
        // Stopped without a connection: m_active was already cleared under the lock, and the entry
        // is left as it is.
        if (accepted == kNoSocket) {
            if (!m_ending.load()) {
                Post(kProcSuspended);
            }
            return;
        }
        LSocket settings = m_endpoint;
        // The peer's address replaces the endpoint's, so the handler sees whom it serves.
        settings.address = AnsiString(peer);
        auto connection =
            std::make_unique<LSocketHandle>(settings, accepted, nullptr, LNetTCPServer::kQueueCapacity);
        // If the entry is neither listening nor idle, the connection is still served but the
        // parent gets no "accepted".
        if (m_table.ClaimState(m_entry, kEntryListen, kEntryServing) ||
            m_table.ClaimState(m_entry, kEntryIdle, kEntryServing)) {
            Post(kProcAccepted);
        }
        // Serve returns only after the connection is closed or the object is ending.
        Serve(connection.get());
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
    }
    // Idle again, unless the parent has let go of this entry meanwhile. The thread counts as gone
    // before the entry shows idle, so that the next "listen" starts a new one.
    m_active.store(false);
    m_table.SetIdleTime(m_entry, ProcNow());
    if (m_table.ClaimState(m_entry, kEntryServing, kEntryIdle) ||
        m_table.ClaimState(m_entry, kEntryListen, kEntryIdle)) {
        Post(kProcIdleAgain);
    }
}

void ChildProcObject::Serve(LSocketHandle* connection) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Under m_lock, either the destructor finds this connection to shut down, or Serve returns
        // here without serving.
        if (m_ending.load()) {
            return;
        }
        m_connection = connection;
    }
    // Failures in OnConnect and OnDisconnect are dropped, so the serving loop and the cleanup
    // still run.
    try {
        m_notify->OnConnect(connection);
    } catch (...) {
    }
    // The loop ends when a handler closes the connection, as the FAP server does when Execute
    // returns false.
    while (!connection->IsNULL()) {
        try {
            m_notify->OnExecute(connection);
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        } catch (...) {
            LogEvent(kLogError, kSource, L"unkown error");
        }
        if (m_ending.load()) {
            break;
        }
    }
    try {
        m_notify->OnDisconnect(connection);
    } catch (...) {
    }
    // m_connection is cleared under m_lock before Listen frees the handle, so the destructor never
    // shuts down a freed connection.
    std::lock_guard<std::mutex> guard(m_lock);
    m_connection = nullptr;
}

} // namespace lfc::detail
