// LTCPFAPServerProc: the FAP server in a child of the process pool.
#include "lfc/core/LLogger.h"
#include "lfc/pool/LTCPFAPServerProc.h"

namespace {

constexpr const wchar_t* kSource = L"TCP/FAP Server";

WideString PeerLine(const char* what, LSocketHandle* peer) {
    const LSocket* settings = peer->Binding();
    return WideString(AnsiString(what) + " < IP:" + settings->address +
                      " Port:" + AnsiString(settings->port) + " >");
}

} // namespace

LTCPFAPServerProc::LTCPFAPServerProc(const AnsiString& name, LSocket& settings, LFAPNotifyEvent* notify,
                                     int arg)
    : m_notify(notify) {
    m_child = std::make_unique<LNetTCPChildProc>(name, settings, this, arg);
}

LTCPFAPServerProc::~LTCPFAPServerProc() {
    // The serving thread calls back into this object: it must be gone before the object is.
    m_child.reset();
}

bool LTCPFAPServerProc::Active() const {
    return m_child->Active();
}

int LTCPFAPServerProc::GetProcId() const {
    return m_child->GetProcId();
}

void LTCPFAPServerProc::OnConnect(LSocketHandle* peer) {
    LogEvent(kLogInformation, kSource, PeerLine("Connect", peer));
}

void LTCPFAPServerProc::OnExecute(LSocketHandle* peer) {
    bool keep = false;
    {
        const unsigned long long limit = m_requestLimit.load();
        LTCPFAPChannel channel(peer, kFAPVersionCurrent);
        channel.SetParameterLimit(limit);
        LFAPSrvProcessor processor(channel, m_notify);
        processor.SetDrainLimit(peer->Binding()->recvTimeout);
        processor.SetRequestLimit(limit);
        keep = processor.Execute();
    } // the channel sends what it still holds before the connection may close
    if (!keep) {
        peer->Close();
    }
}

void LTCPFAPServerProc::OnDisconnect(LSocketHandle* peer) {
    LogEvent(kLogInformation, kSource, PeerLine("Disconnect", peer));
}
