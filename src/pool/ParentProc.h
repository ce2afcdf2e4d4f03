// The parent of a process pool: its window thread, the table and the children it started.
#pragma once

#include "lfc/pool/LNetTCPServerProc.h"
#include "lfc/streams/LSharedMemoryStream.h"
#include "lfc/threads/LSyncObjects.h"

#include "platform/MessageLayer.h"
#include "pool/ProcTable.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lfc::detail {

class ParentProcObject {
public:
    ParentProcObject(const AnsiString& name, const AnsiString& commandLine, int processCount, int existTime,
                     const LSocket* endpoint);
    ~ParentProcObject();

    void RegisterNotifyEvent(LProcNotifyEvent* notify) { m_notify.store(notify); }
    bool Start();
    bool Stop();
    void CloseProc(int pid);
    int State() const { return m_state.load(); }
    int ListeningProcess() const { return m_listener.load(); }
    LSocket Endpoint() const { return m_endpoint; }
    void SetRecycleInterval(unsigned milliseconds);

private:
    struct Child {
        int pid;
        bool ending; // asked to end; killed once the grace period is over
        std::chrono::steady_clock::time_point killAt;
    };

    void RunWindowThread();
    std::int64_t OnMessage(const WindowMessage& message);
    // Under the lock.
    bool ChooseListener();
    bool StartChild(int entry, std::uint32_t state, std::string& error);
    void EndEntry(int entry, bool endProcess);
    void StopListening(); // the listener is gone: the pool stops until the next Start
    void AskToEnd(int pid);
    void Reap();
    void Recycle();
    // Ends every child (asked first, killed after the grace period) and reaps them.
    void EndChildren();
    void Shutdown();

    LProcNotifyEvent* Notify() const { return m_notify.load(); }

    AnsiString m_name;
    std::vector<std::string> m_arguments;
    int m_iniProcCount;
    int m_existTime;
    std::atomic<unsigned> m_recycleInterval{60000};
    LMutexObject m_instance;
    std::recursive_mutex m_lock; // the table, m_children and every decision
    std::unique_ptr<LSharedMemoryStream> m_memory;
    ProcTable m_table;
    std::atomic<int> m_state{LNetTCPParentProc::kInitialising};
    std::atomic<int> m_listener{0};
    std::atomic<LProcNotifyEvent*> m_notify{nullptr};
    std::vector<Child> m_children;

    std::unique_ptr<LSocketHandle> m_listen; // the inherited endpoint, when one was given
    LSocket m_endpoint;

    std::thread m_thread;
    std::mutex m_readyLock;
    std::condition_variable m_readyChanged;
    bool m_ready = false;
    WindowId m_window = kNoWindow;
    int m_windowError = 0;
};

} // namespace lfc::detail
