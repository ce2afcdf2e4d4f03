// A child of a process pool: its entry in the parent's table, its window thread and the thread that
// listens and then serves one connection.
#pragma once

#include "lfc/pool/LNetTCPServerProc.h"
#include "lfc/streams/LSharedMemoryStream.h"

#include "platform/MessageLayer.h"
#include "pool/ProcTable.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace lfc::detail {

class ChildProcObject {
public:
    ChildProcObject(const AnsiString& name, const LSocket& endpoint, LNetServerNotifyEvent* notify, int arg);
    ~ChildProcObject();

    bool Active() const { return m_active.load(); }
    int ProcId() const { return m_pid; }
    int Argument() const { return m_arg; }

private:
    void RunWindowThread();
    std::int64_t OnMessage(const WindowMessage& message);
    void Register();
    // Starts the listening thread unless one runs.
    void StartListening();
    void Listen();
    void Serve(LSocketHandle* connection);
    void Post(std::uint32_t message);

    LSocket m_endpoint;
    LNetServerNotifyEvent* m_notify;
    int m_arg;
    int m_pid;
    std::unique_ptr<LSharedMemoryStream> m_memory;
    ProcTable m_table;
    int m_entry = -1;
    WindowId m_parent = kNoWindow;
    std::intptr_t m_inherited = -1; // the listening socket the parent handed down, when any

    std::thread m_windowThread;
    std::mutex m_readyLock;
    std::condition_variable m_readyChanged;
    bool m_ready = false;
    WindowId m_window = kNoWindow;

    std::mutex m_lock; // the listening thread and the connection
    std::thread m_listenThread;
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_stopListening{false};
    std::atomic<bool> m_ending{false};
    LSocketHandle* m_connection = nullptr;
};

} // namespace lfc::detail
