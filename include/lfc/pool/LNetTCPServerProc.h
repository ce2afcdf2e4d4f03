// A pre-started pool of worker processes serving TCP connections, one connection per process at a
// time. The parent (LNetTCPParentProc) starts children from a command line and keeps a table of them
// in named shared memory ("<NAME> SharedMemory", the pool name upper-cased). Exactly one idle child
// is told to listen; once it accepts a connection the parent tells the next idle child to listen, or
// starts a new one. A child (LNetTCPChildProc, created in the child program) serves its connection
// through an LNetServerNotifyEvent and then becomes idle again. Parent and children talk through the
// message layer and the table; children idle longer than the pool's lifetime are retired.
//
// Endpoint: given to the parent, the parent opens it once and every child inherits that listening
// socket, so connections wait in its queue while the listener changes and none is refused. Without
// it each listening child opens the endpoint itself and closes it after accepting.
// Connections are plain TCP: an endpoint with TLS is refused (std::runtime_error).
//
// Children that end in any way are noticed by the parent: their entry is freed, OnProcClose is
// called, and when the listener ended a new one is chosen. Destroying the parent ends every child
// (asked to end, then killed after a grace period) and removes the table.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/net/LNetTCPServer.h"
#include "lfc/net/LSocketHandle.h"

#include <memory>

namespace lfc::detail {
class ParentProcObject;
class ChildProcObject;
} // namespace lfc::detail

// Parent-side observer of the pool; owned by the caller, it must outlive the parent. Called on the
// parent's window thread (OnProcStart, OnProcStop, OnProcListen and OnProcClose also on the thread
// that calls Start, Stop or CloseProc), never concurrently.
class LFC_API LProcNotifyEvent {
public:
    virtual void OnProcOpen(int pid) { (void)pid; }    // a child registered
    virtual void OnProcClose(int pid) { (void)pid; }   // a child's entry was freed (ended, retired, died)
    virtual void OnProcListen(int pid) { (void)pid; }  // a child was told to listen
    virtual void OnProcExecute(int pid) { (void)pid; } // a child accepted a connection
    virtual void OnProcSuspend(int pid) { (void)pid; } // a child stopped listening when told to
    virtual void OnProcStart() {}
    virtual void OnProcStop() {}
    virtual ~LProcNotifyEvent() = default;
};

class LFC_API LNetTCPParentProc {
public:
    static constexpr int kMaxProcesses = 300;
    static constexpr int kTableSize = 9608;
    // Pool states.
    static constexpr int kInitialising = 1;
    static constexpr int kStopped = 2;
    static constexpr int kStarted = 4;

    // Starts min(processCount, 300) children from commandLine (split into words as a shell would,
    // with quotes and backslashes; no shell runs). existTime: seconds a child may stay idle before it
    // is retired (0: never). Throws LException "process name is null！" for an empty name or command
    // line, "process name is exist！" when a parent of this name exists already for this user, and the
    // system's error text when a child cannot be started.
    LNetTCPParentProc(const AnsiString& name, const AnsiString& commandLine, int processCount, int existTime);
    // As above, and opens the endpoint (port 0: the system chooses, see Endpoint) for the children to
    // inherit. Throws what LSocketHandle::Open throws.
    LNetTCPParentProc(const AnsiString& name, const AnsiString& commandLine, int processCount, int existTime,
                      const LSocket& endpoint);
    // Ends every child and removes the table.
    ~LNetTCPParentProc();
    LNetTCPParentProc(const LNetTCPParentProc&) = delete;
    LNetTCPParentProc& operator=(const LNetTCPParentProc&) = delete;

    // Not owned; set it before Start.
    void RegisterNotifyEvent(LProcNotifyEvent* notify);
    // Tells a child to listen. False when started already or when no child can listen (every entry
    // busy, logged "can not listenging").
    bool Start();
    // Tells the listening child to stop; children stay. False when stopped already.
    bool Stop();
    // Ends that child and frees its entry.
    void CloseProc(int pid);

    int State() const;
    // The child told to listen; 0 when none.
    int ListeningProcess() const;
    // The inherited endpoint with the port it is bound to; a default record when none was given.
    LSocket Endpoint() const;
    // How often idle children are looked at for retirement, in milliseconds (default 60000).
    void SetRecycleInterval(unsigned milliseconds);

private:
    std::unique_ptr<lfc::detail::ParentProcObject> m_object;
};

class LFC_API LNetTCPChildProc {
public:
    // Registers this process in the pool's table and serves the connections it is told to accept
    // through notify (not owned), on a thread of its own. arg is kept for the caller. Throws
    // LException "socket error." for an empty address or a port above 65535, "process name is null！",
    // "event is null", and "process error" when the table has no entry for this process.
    LNetTCPChildProc(const AnsiString& name, LSocket& endpoint, LNetServerNotifyEvent* notify, int arg);
    // Stops listening, ends a connection being served, and tells the parent this child ends.
    ~LNetTCPChildProc();
    LNetTCPChildProc(const LNetTCPChildProc&) = delete;
    LNetTCPChildProc& operator=(const LNetTCPChildProc&) = delete;

    // Whether the child is listening or serving.
    bool Active() const;
    int GetProcId() const;
    int Argument() const;

private:
    std::unique_ptr<lfc::detail::ChildProcObject> m_object;
};
