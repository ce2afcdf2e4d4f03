// Server end of the file access protocol (lfc/fap/LFAPChannel.h). LTCPFAPServer listens on one TCP
// endpoint and serves every connection on its own peer thread (LNetTCPServer); for each message that
// arrives it runs one LFAPSrvProcessor, which decodes the request, calls the application's
// LFAPNotifyEvent and writes the answer. The library touches no files itself: reading, storing,
// commands and series are the notify object's business.
//
// A connection lives until a message ends it: a disconnect request, a bad magic or version (answered
// with status kFAPInvalidVersion), a protocol error, a refused or failed request that leaves the peer
// out of step, or a socket failure. Refusals are answered with FMMC_FAIL and a status code; a refused
// put first reads and discards the file data the client had already sent (within the receive time
// limit), so that the client reads the answer rather than a reset connection.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/fap/LFAPChannel.h"
#include "lfc/fap/LMemoryBudget.h"
#include "lfc/net/LNetTCPServer.h"
#include "lfc/streams/LStream.h"
#include "lfc/variant/LVariant.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// The application's handler of requests; supplied and owned by the application, it must outlive the
// server. Every operation receives the peer's dotted address and the identifier of the serving
// thread first. The operations run concurrently on the peer threads of different connections, so
// the object must be safe for concurrent calls. The defaults refuse (false) or do nothing.
// An exception thrown from a callback is logged and answered with status kFAPUnknownException where
// an answer is due.
class LFC_API LFAPNotifyEvent {
public:
    virtual ~LFAPNotifyEvent() = default;

    // A get: in holds the request's parameters; stream is the file the client sent along (null when
    // none, owned by the server). Set stream to the file to send, and out to parameters to return.
    // True: ready (an empty stream and no out parameters is answered "file is not exist"); false is
    // answered kFAPReadDataError and OnReadStreamEnd does not follow.
    virtual bool OnReadStreamBegin(const AnsiString& peer, std::uint32_t threadId, int command,
                                   LVector<LVariant>& in, LVector<LVariant>& out, LStream*& stream);
    // After a successful OnReadStreamBegin, once the file has been sent (or sending failed): release
    // the stream, unless it is the one the client sent (that is never handed back). stream may be null.
    virtual void OnReadStreamEnd(const AnsiString& peer, std::uint32_t threadId, int command,
                                 LVector<LVariant>& in, LStream* stream);
    // A put: set stream to the target the file is received into (kept by the application).
    // False, or true with a null stream, refuses the put with kFAPWriteFileError.
    virtual bool OnWriteStreamBegin(const AnsiString& peer, std::uint32_t threadId, int command,
                                    LVector<LVariant>& in, LStream*& stream);
    // The file has arrived in stream (positioned at 0). True accepts it (out parameters are returned
    // to the client); false refuses it with kFAPWriteFileError and OnWriteStreamStop follows.
    virtual bool OnWriteStreamEnd(const AnsiString& peer, std::uint32_t threadId, int command,
                                  LVector<LVariant>& in, LVector<LVariant>& out, LStream* stream);
    // The put failed after OnWriteStreamBegin handed out stream: abandon the target.
    virtual void OnWriteStreamStop(const AnsiString& peer, std::uint32_t threadId, int command,
                                   LVector<LVariant>& in, LStream* stream);
    // Runs a command. False is answered kFAPFileNotExist; the connection stays.
    virtual bool OnExecute(const AnsiString& peer, std::uint32_t threadId, int command, LVector<LVariant>& in,
                           LVector<LVariant>& out);
    // A one-way command; nothing is answered.
    virtual void OnSendCommand(const AnsiString& peer, std::uint32_t threadId, int command,
                               LVector<LVariant>& in);
    // A series starts; OnReadSeriesStream is called for its items right after.
    virtual void OnReadSeriesBegin(const AnsiString& peer, std::uint32_t threadId, int command,
                                   LVector<LVariant>& in);
    // One item: set out and/or stream (a heap stream, deleted by the server once sent). No stream and
    // no out parameters ends the series without an item. Return true while more items follow; end a
    // series by returning false (with or without a last item).
    virtual bool OnReadSeriesStream(const AnsiString& peer, std::uint32_t threadId, LVector<LVariant>& out,
                                    LStream*& stream);
    // The dispatch of a message failed (a handler failed or something threw).
    virtual void OnException(const AnsiString& peer, std::uint32_t threadId);
};

namespace lfc::detail {
class FAPListsSpare;
class FAPProgressWatch;
} // namespace lfc::detail

class LTCPFAPServer;

// Handles one received message on a channel. Built per message, on the thread that owns the channel.
class LFC_API LFAPSrvProcessor {
public:
    // Neither is owned. A null notify refuses every request, as the defaults of LFAPNotifyEvent do.
    LFAPSrvProcessor(LFAPChannel& channel, LFAPNotifyEvent* notify);
    LFAPSrvProcessor(const LFAPSrvProcessor&) = delete;
    LFAPSrvProcessor& operator=(const LFAPSrvProcessor&) = delete;

    // Reads one message, serves it and sends the answer. False when the connection must end
    // (disconnect request, bad magic or version, protocol error, a failure that leaves the peer out of
    // step); the caller then closes it. Never throws.
    bool Execute();

    // How long a refused put may spend discarding the file data the client already sent, in
    // milliseconds; negative: as long as the data keeps coming. Default 10000.
    void SetDrainLimit(int milliseconds) { m_drainLimit = milliseconds; }
    // A file sent along with a get request may hold at most bytes (0: no limit, the default); a
    // larger one ends the connection once that many bytes have come.
    void SetRequestLimit(unsigned long long bytes) { m_requestLimit = bytes; }
    // Called with each growth of the file sent along with a get request, before the memory is
    // taken; it may throw to refuse the request, which then ends its connection. None by default.
    void SetMemoryCharge(std::function<void(unsigned long long bytes)> charge) {
        m_charge = std::move(charge);
    }

private:
    friend class LTCPFAPServer; // lends its spare lists

    bool DoGetFile();
    bool DoPutFile();
    bool DoExecute();
    bool DoSendCommand();
    bool DoSeriesFile();
    // Reads the announced file data of a refused put and throws it away, within m_drainLimit.
    void Drain();
    void StopWrite(int command, LVector<LVariant>& in, LStream* stream);
    void EndRead(int command, LVector<LVariant>& in, LStream* stream);

    // Set in the constructor.
    LFAPChannel& m_channel;
    LFAPNotifyEvent* m_notify; // never null: the defaults stand in for a null notify
    AnsiString m_peer;
    std::uint32_t m_threadId;
    int m_drainLimit = 10000;
    unsigned long long m_requestLimit = 0;
    std::function<void(unsigned long long)> m_charge;
    lfc::detail::FAPListsSpare* m_spare = nullptr; // not owned; none: large lists are freed
};

// A FAP server over a thread-per-connection TCP server. The notify object is called from the peer
// threads concurrently. Start, Stop and Active are for one controlling thread; the destructor stops
// the server, and no callback runs once Stop or the destructor has returned.
class LFC_API LTCPFAPServer : public LNetServerNotifyEvent {
public:
    // The settings give the endpoint (port 0: the system chooses, see Endpoint) and the time limits
    // of every connection. notify is not owned.
    LTCPFAPServer(LSocket& settings, LFAPNotifyEvent* notify);
    ~LTCPFAPServer() override;
    LTCPFAPServer(const LTCPFAPServer&) = delete;
    LTCPFAPServer& operator=(const LTCPFAPServer&) = delete;

    // False when already active or the endpoint could not be opened (logged).
    bool Start();
    // False when not active.
    bool Stop();
    bool Active() const { return m_server.Active(); }
    // The endpoint; while active, with the address and port the listener is bound to.
    LSocket Endpoint() const { return m_server.Endpoint(0); }
    // The most a request may make the server hold in memory: its parameter payload, and the file
    // sent along with a get request, each at most bytes (0: no limit, the default). A request over
    // it ends its connection (logged, OnException called). Takes effect with the next message.
    void SetRequestLimit(unsigned long long bytes) { m_requestLimit.store(bytes); }
    // The most memory all requests in progress may make the server hold together (0: no limit, the
    // default). A request's parameters are counted at the most they can take once decoded
    // (kDecodedBytesPerByte for each byte received) and a file sent along with a get at its size,
    // each before the memory is taken; a request that does not fit ends its connection (logged,
    // OnException called) and the others go on. Takes effect with the next message. The server also
    // keeps the values of one large command for the next (at most a quarter of the limit and 32 MiB),
    // counted here while kept; a request that would not fit otherwise has them freed first, unless
    // another request is using them.
    void SetMemoryLimit(unsigned long long bytes) { m_budget.SetLimit(bytes); }
    const LMemoryBudget& Memory() const { return m_budget; }
    // Memory counted per byte of a received parameter payload: the bytes themselves and the values
    // decoded from them.
    static constexpr unsigned kDecodedBytesPerByte = 11;
    // The most connections served at once (0, the default: no cap); see LNetTCPServer.
    void SetMaxConnections(int count) { m_server.SetMaxConnections(count); }
    // The least a request in progress must move: once its first byte has come, every stretch of twice
    // the endpoint's recvTimeout (negative: no rule) must carry at least bytesPerSecond on average, in
    // either direction, until the answer has gone; a request that moves less is ended with its
    // connection (logged). The stretches are measured from the server's first look at the request,
    // which comes within a quarter of a stretch (and within a second) of its first byte. Waiting
    // between requests is left to the socket's time limit. Default kMinimumRate; 0 switches the rule
    // off. Set before Start.
    void SetMinimumRate(unsigned long long bytesPerSecond) { m_minimumRate = bytesPerSecond; }
    static constexpr unsigned long long kMinimumRate = 1024;

    // The connection's life, called by the TCP server.
    void OnConnect(LSocketHandle* peer) override;
    // Serves one message; closes the connection when the processor says it must end.
    void OnExecute(LSocketHandle* peer) override;
    void OnDisconnect(LSocketHandle* peer) override;

private:
    LNetTCPServer m_server;
    LFAPNotifyEvent* m_notify; // not owned
    std::atomic<unsigned long long> m_requestLimit{0};
    LMemoryBudget m_budget;
    unsigned long long m_minimumRate = kMinimumRate;
    std::unique_ptr<lfc::detail::FAPProgressWatch> m_watch; // while started with a rule
    std::unique_ptr<lfc::detail::FAPListsSpare> m_spare;    // after m_budget: its charge goes back first
};
