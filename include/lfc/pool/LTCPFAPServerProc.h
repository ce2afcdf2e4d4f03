// A FAP server serving inside a child of a process pool (lfc/pool/LNetTCPServerProc.h): created in
// the child program, it registers the process in the pool of that name and serves each connection the
// child is given with LFAPSrvProcessor, one message after another, like LTCPFAPServer does on its peer
// threads. The notify object is called on the child's serving thread; it is not owned and must
// outlive this object. The destructor ends a connection being served and leaves the pool.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/fap/LFAPServer.h"
#include "lfc/pool/LNetTCPServerProc.h"

#include <atomic>
#include <memory>

class LFC_API LTCPFAPServerProc : public LNetServerNotifyEvent {
public:
    // Throws what LNetTCPChildProc throws.
    LTCPFAPServerProc(const AnsiString& name, LSocket& settings, LFAPNotifyEvent* notify, int arg);
    ~LTCPFAPServerProc() override;
    LTCPFAPServerProc(const LTCPFAPServerProc&) = delete;
    LTCPFAPServerProc& operator=(const LTCPFAPServerProc&) = delete;

    // Whether the child is listening or serving.
    bool Active() const;
    int GetProcId() const;
    // As LTCPFAPServer::SetRequestLimit.
    void SetRequestLimit(unsigned long long bytes) { m_requestLimit.store(bytes); }

    void OnConnect(LSocketHandle* peer) override;
    // Serves one message; closes the connection when the processor says it must end.
    void OnExecute(LSocketHandle* peer) override;
    void OnDisconnect(LSocketHandle* peer) override;

private:
    LFAPNotifyEvent* m_notify; // not owned
    std::atomic<unsigned long long> m_requestLimit{0};
    std::unique_ptr<LNetTCPChildProc> m_child; // made last: it may call back at once
};
