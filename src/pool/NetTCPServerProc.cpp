/*
 * Gives the public pool classes a thin front: each method forwards unchanged to a ParentProcObject
 * or ChildProcObject that the wrapper owns through a unique_ptr. All state and every decision live
 * in those objects, so a wrapper's lifetime is exactly the lifetime of its object.
 */
#include "lfc/pool/LNetTCPServerProc.h"

#include "pool/ChildProc.h"
#include "pool/ParentProc.h"

// With no endpoint, nullptr is passed, so the parent opens no listening socket and children
// inherit none.
LNetTCPParentProc::LNetTCPParentProc(const AnsiString& name, const AnsiString& commandLine, int processCount,
                                     int existTime)
    : m_object(std::make_unique<lfc::detail::ParentProcObject>(name, commandLine, processCount, existTime,
                                                               nullptr)) {}

// The endpoint is only read during construction: the parent opens a socket from it and keeps a
// copy of the binding, not the pointer.
LNetTCPParentProc::LNetTCPParentProc(const AnsiString& name, const AnsiString& commandLine, int processCount,
                                     int existTime, const LSocket& endpoint)
    : m_object(std::make_unique<lfc::detail::ParentProcObject>(name, commandLine, processCount, existTime,
                                                               &endpoint)) {}

// Defaulted here, where the object types are complete, as unique_ptr requires; destroying the
// parent shuts down its window thread and ends its children.
LNetTCPParentProc::~LNetTCPParentProc() = default;

void LNetTCPParentProc::RegisterNotifyEvent(LProcNotifyEvent* notify) {
    m_object->RegisterNotifyEvent(notify);
}

bool LNetTCPParentProc::Start() {
    return m_object->Start();
}

bool LNetTCPParentProc::Stop() {
    return m_object->Stop();
}

void LNetTCPParentProc::CloseProc(int pid) {
    m_object->CloseProc(pid);
}

int LNetTCPParentProc::State() const {
    return m_object->State();
}

int LNetTCPParentProc::ListeningProcess() const {
    return m_object->ListeningProcess();
}

// Returns the binding recorded at construction; it stays default-constructed when no endpoint was
// given.
LSocket LNetTCPParentProc::Endpoint() const {
    return m_object->Endpoint();
}

// Affects nothing when the pool was made with an existTime of zero, because no recycle timer runs
// then.
void LNetTCPParentProc::SetRecycleInterval(unsigned milliseconds) {
    m_object->SetRecycleInterval(milliseconds);
}

LNetTCPChildProc::LNetTCPChildProc(const AnsiString& name, LSocket& endpoint, LNetServerNotifyEvent* notify,
                                   int arg)
    : m_object(std::make_unique<lfc::detail::ChildProcObject>(name, endpoint, notify, arg)) {}

LNetTCPChildProc::~LNetTCPChildProc() = default;

bool LNetTCPChildProc::Active() const {
    return m_object->Active();
}

int LNetTCPChildProc::GetProcId() const {
    return m_object->ProcId();
}

int LNetTCPChildProc::Argument() const {
    return m_object->Argument();
}
