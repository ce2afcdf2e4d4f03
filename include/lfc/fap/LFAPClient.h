// The client end of the file access protocol (see lfc/fap/LFAPChannel.h). LFAPClient is the
// interface callers program against; LTCPFAPClient holds one TCP connection to a FAP server and runs
// blocking request/response exchanges over it: run a numbered command (Execute), fetch a file
// (GetStream), store a file (PutStream), send a one-way command (SendCommand), stream a series of
// files (GetSeriesBegin, then GetSeriesStream per item), probe the server (Ping) and reconnect.
//
// Threads: one client object serves one thread at a time. The client protocol version is
// process-wide: it starts at 5 and drops to 3, for every client of the process and for good, the
// first time a server turns a connect down as too new while announcing version 3.
//
// Errors: the constructor throws std::exception when it cannot connect. The request operations never
// throw: a socket failure or a refusal is logged and answered with false (SendCommand and
// GetSeriesBegin simply return). A refusal leaves the connection as it is. A request that fails part
// way (a time limit, a closed or broken connection, an answer that is not a valid header of the
// request's type, a request that did not leave whole) closes the connection, so that an answer
// arriving late is never taken for the answer to a later request; requests then answer false until
// ReConnect succeeds. The caller decides whether to ReConnect or to build a new client.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/net/LSocketHandle.h"
#include "lfc/variant/LVariant.h"

#include <chrono>
#include <cstdint>
#include <memory>

class LStream;

// The client interface. The base's request operations do nothing and answer false; the LVariant
// forms send a list of that one value (an empty list for an empty value) through the list forms and
// drop whatever list comes back.
class LFC_API LFAPClient {
public:
    virtual ~LFAPClient() = default;

    // The settings the client connects with.
    virtual LSocket* Binding() = 0;
    // True when the server answers the probe.
    virtual bool Ping() = 0;
    // Fetches a file. A non-empty stream is sent along with the request (all of it); the answer's
    // file replaces its content. params is replaced by a list the server returns. True when a
    // non-empty file came, when the server returned parameters without a file, or when the server
    // reported "file is not exist" (status 4; the stream is then left as it was).
    virtual bool GetStream(int command, LVector<LVariant>& params, LStream& stream);
    virtual bool GetStream(int command, LVariant param, LStream& stream);
    // Stores the whole stream (from position 0) on the server. True when the server accepted it;
    // params is replaced by a list the server returns.
    virtual bool PutStream(int command, LVector<LVariant>& params, LStream& stream);
    virtual bool PutStream(int command, LVariant param, LStream& stream);
    // Runs a command. True on success; params is replaced by a list the server returns, else kept.
    virtual bool Execute(int command, LVector<LVariant>& params);
    virtual bool Execute(int command, LVariant param);
    // One-way command: sent at once, never answered.
    virtual void SendCommand(int command, LVector<LVariant>& params);
    // Asks for a series; the items are then read with GetSeriesStream.
    virtual void GetSeriesBegin(int command, LVector<LVariant>& params);
    // Reads one item of a series: params is replaced by the item's list when it has one, the stream
    // by its file when it has one (positioned at 0). True when the item carried parameters without a
    // file, or a non-empty file; false for anything else (which ends the series for the caller).
    virtual bool GetSeriesStream(LVector<LVariant>& params, LStream& stream);
    void GetSeriesBegin(int command, LVariant param);
};

// The client over one TCP connection. Every request header goes out with sub-code 1, status 0 and
// the process-wide client version; each request builds its own channel over the client's socket.
class LFC_API LTCPFAPClient : public LFAPClient {
public:
    // Receive-queue capacity of the client's socket.
    static constexpr int kQueueCapacity = 4321;
    // ReConnect does nothing within this many milliseconds of its last attempt.
    static constexpr std::int64_t kReconnectPauseMs = 1800000;

    // Connects to settings.address:settings.port and performs the handshake. A failed connection is
    // retried every 100 ms for half of settings.recvTimeout. Throws std::runtime_error for an empty
    // address or port 0 (before any attempt), when the server refuses the connection ("connection
    // refused" in the words of the message table), or with the last connection error.
    explicit LTCPFAPClient(const LSocket& settings);
    // Tells the server that the client leaves (without waiting for an answer) and closes the socket;
    // nothing is sent when the connection is already closed. Never throws.
    ~LTCPFAPClient() override;
    LTCPFAPClient(const LTCPFAPClient&) = delete;
    LTCPFAPClient& operator=(const LTCPFAPClient&) = delete;

    LSocket* Binding() override { return &m_settings; }
    bool Ping() override;
    using LFAPClient::GetStream;
    bool GetStream(int command, LVector<LVariant>& params, LStream& stream) override;
    using LFAPClient::PutStream;
    bool PutStream(int command, LVector<LVariant>& params, LStream& stream) override;
    using LFAPClient::Execute;
    bool Execute(int command, LVector<LVariant>& params) override;
    void SendCommand(int command, LVector<LVariant>& params) override;
    using LFAPClient::GetSeriesBegin;
    void GetSeriesBegin(int command, LVector<LVariant>& params) override;
    bool GetSeriesStream(LVector<LVariant>& params, LStream& stream) override;

    // Replaces the connection by a new one (the answer to the connect is not examined). While the
    // client holds an open connection, does nothing and answers true within kReconnectPauseMs of the
    // previous attempt; without one (closed by a failed request, or a failed ReConnect) it always
    // reconnects. A failed connection is retried every 100 ms for half of recvTimeout; false when none
    // succeeded (logged), and the client then has no connection: requests answer false until a later
    // ReConnect succeeds.
    bool ReConnect();

    // The process-wide client protocol version (5, or 3 after a server turned version 5 down).
    static int ClientVersion();

private:
    struct Answer {
        std::uint8_t type = 0;
        std::uint8_t subCode = 0;
        std::uint8_t status = 0;
    };
    // One connection attempt with the version fallback. On failure the socket is null and error holds
    // the reason.
    void Attempt(const wchar_t* fallbackSource, Answer& answer, AnsiString& error);
    // True while the client holds an open connection.
    bool Connected() const { return m_socket && !m_socket->IsNULL(); }

    std::unique_ptr<LSocketHandle> m_socket; // null while not connected
    LSocket m_settings;                      // as given to the constructor
    bool m_reconnected = false;              // a ReConnect has been attempted
    std::chrono::steady_clock::time_point m_lastReconnect;
};
