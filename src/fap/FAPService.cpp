// LTCPFAPServer: the FAP server on a thread-per-connection TCP server.
#include "lfc/core/LLogger.h"
#include "lfc/core/LMessageText.h"
#include "lfc/fap/LFAPServer.h"

namespace {

constexpr const wchar_t* kSource = L"TCP/FAP Server";

WideString PeerLine(const char* what, LSocketHandle* peer) {
    const LSocket* settings = peer->Binding();
    return WideString(AnsiString(what) + " < IP:" + settings->address +
                      " Port:" + AnsiString(settings->port) + " >");
}

} // namespace

LTCPFAPServer::LTCPFAPServer(LSocket& settings, LFAPNotifyEvent* notify) : m_notify(notify) {
    m_server.Add(settings);
    m_server.RegisterNotifyEvent(this);
    LogEvent(kLogInformation, L"LTCPFAPServer socket", settings.port);
}

LTCPFAPServer::~LTCPFAPServer() {
    // The peer threads call back into this object: they must be gone before it is.
    m_server.Stop();
}

bool LTCPFAPServer::Start() {
    const bool started = m_server.Start();
    if (started && m_server.Active()) {
        LogEvent(kLogInformation, kSource, __LMSG(L"服务已启动,多进程模式!"));
    }
    return started;
}

bool LTCPFAPServer::Stop() {
    const bool stopped = m_server.Stop();
    if (stopped) {
        LogEvent(kLogInformation, kSource, __LMSG(L"服务已关闭"));
    }
    return stopped;
}

void LTCPFAPServer::OnConnect(LSocketHandle* peer) {
    LogEvent(kLogInformation, kSource, PeerLine("Connect", peer));
}

void LTCPFAPServer::OnExecute(LSocketHandle* peer) {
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

void LTCPFAPServer::OnDisconnect(LSocketHandle* peer) {
    LogEvent(kLogInformation, kSource, PeerLine("Disconnect", peer));
}
