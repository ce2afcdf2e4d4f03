// The library's TCP stream socket. LSocket is the settings record that travels with a socket
// (address, port, time limits, buffer sizes, listen backlog, TLS); LSocketHandle connects (client),
// binds and listens (server), accepts, and sends and receives within the time limits of its settings,
// optionally through TLS (lfc/net/LTLS.h). Received bytes that a call does not take at once wait in a
// receive queue, so callers can read exact counts, characters, integers, strings and streams.
//
// Sockets are IPv4 and created close-on-exec; a descriptor handed to a child process must have that
// flag cleared by whoever hands it over. No operation raises SIGPIPE.
//
// Errors: failures that reach the caller are thrown as std::runtime_error with the system's error
// text; failures of Accept, Close and the option and name queries are logged (source
// "(Knnnn)SocketHandle") and answered with null, false or an empty result. The destructor never throws.
//
// Threads: a handle is used by one thread at a time, except Shutdown, which any thread may call while
// the owner is blocked in a call. The static queries may be called from any thread.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/net/LSocketDescriptor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class LStream;
class LQueueStream;
class LTLSTransportLayer;
class LTLSConnection;

namespace lfc::detail {
class NetListenThread;
class NetPeerThread;
} // namespace lfc::detail

// Settings of one socket; a plain copyable record.
struct LFC_API LSocket {
    // Host name or dotted IPv4 address. After Connect or Open it holds the dotted address used; in an
    // accepted handle, the peer's address. Open with "" listens on every local address.
    AnsiString address;
    // TCP port (low 16 bits). Open with 0 lets the system choose; the chosen port is stored here.
    int port = 0;
    // Receive time limit in milliseconds; negative means no limit. A receive waits for data in waits
    // of up to ten minutes each; after a wait that saw nothing it gives up once this much time has
    // passed since it began. A silent peer is thus given up on at the end of the first empty wait
    // that reaches the limit: after ten minutes with any limit up to ten minutes (0 included).
    int recvTimeout = 10000;
    // Send time limit in milliseconds; negative means no limit, 0 only what the socket takes at once.
    int sendTimeout = 10000;
    // Socket buffer sizes in bytes, applied when > 0.
    int recvBufferSize = 65535;
    int sendBufferSize = 65535;
    int backlog = 1000; // listen backlog

    bool useTLS = false;
    int tlsVersion = 2; // an LTLSVersion value; every value negotiates TLS 1.2 or later
    AnsiString randomSeedFile;
    AnsiString privateKeyFile;  // PEM
    AnsiString certificateFile; // PEM
    AnsiString privateKeyPassword;
    AnsiString cipherSuites; // "" keeps the defaults
    // Do not check the peer's certificate. Takes effect only when this side has its own key and
    // certificate; a client without them always checks the server's.
    bool noPeerVerification = false;
};

// An address and port as the system reports them; empty and 0 when unknown.
struct LFC_API LSocketAddress {
    AnsiString address; // dotted IPv4
    int port = 0;
};

class LFC_API LSocketHandle {
public:
    // Largest piece one Send of WriteBuffer hands to the system.
    static constexpr std::uint32_t kSendSlice = 0x1000000;
    // Largest piece WriteStream and ReadStream move through memory at once (a stream that is not in
    // memory is sent through a buffer of at most 1 MiB).
    static constexpr std::uint32_t kStreamSlice = 0x1D4C000;

    // An empty handle with default settings. queueCapacity is kept and handed on to accepted handles.
    explicit LSocketHandle(int queueCapacity);
    // Wraps an accepted socket: copies the settings, takes ownership of the socket and of the TLS
    // connection (may be null), and reads the socket's actual buffer sizes into the settings.
    LSocketHandle(const LSocket& settings, LSocketDescriptor socket, LTLSConnection* connection,
                  int queueCapacity);
    ~LSocketHandle(); // Close
    LSocketHandle(const LSocketHandle&) = delete;
    LSocketHandle& operator=(const LSocketHandle&) = delete;

    // Creates an IPv4 stream socket when none is held; throws "socket() failed with error <text>".
    void Create();
    // Copies the settings, resolves the address, connects and applies the buffer sizes; with useTLS,
    // runs the client handshake (the server's certificate must be issued to the address as given).
    // Throws on failure (the connect error with "<address>:<port>", the TLS error text); the handle
    // then holds no socket.
    void Connect(const LSocket& settings);
    // Copies the settings, resolves the address, binds with address reuse on, applies the buffer
    // sizes and listens; with useTLS, prepares the server side of TLS first. Throws on failure (bind,
    // listen, TLS preparation); the handle then holds no socket.
    void Open(const LSocket& settings);
    // Waits for one connection and returns a new handle owned by the caller: a copy of these settings
    // with the peer's address, and with TLS the finished server handshake. Null when accepting failed
    // (logged) or the handshake failed (its socket is closed).
    LSocketHandle* Accept();
    // Ends TLS, then closes the socket. Bytes still queued stay readable.
    void Close();
    // Forgets the socket without closing it (it has been handed on) and without writing to it: a TLS
    // session on it is dropped without its closing alert.
    void Release();
    // Shuts the connection down in both directions without closing the socket: calls blocked on it
    // return (a receive sees the end of the connection, Accept returns null). Any thread may call it.
    void Shutdown();
    bool IsNULL() const { return m_socket.load() == kNoSocket; }
    LSocketDescriptor Handle() const { return m_socket.load(); }
    // The settings of this handle; changes apply to the next call.
    LSocket* Binding() { return &m_settings; }
    // Received bytes not yet taken.
    LQueueStream& Queue();

    // Prepares the TLS layer for mode 1 (server) or 2 (client) from the settings; true without doing
    // anything when useTLS is false. A failure is logged and answered with false.
    bool CreateTLS(int mode);

    // level and name are the system's option constants. False on failure (logged).
    bool GetSockOpt(int level, int name, void* value, int& length);
    bool SetSockOpt(int level, int name, const void* value, int length);
    LSocketAddress GetPeerName();
    LSocketAddress GetSockName();

    // Sending: each call sends all its bytes within sendTimeout, or throws ("send select() the time
    // limit expired", "send() failed with error <text>"); part of the bytes may have gone then.
    // Send: the bytes in one piece; returns length.
    unsigned Send(const void* buffer, unsigned length);
    // In pieces of at most kSendSlice bytes, each within its own time limit.
    void WriteBuffer(const void* buffer, unsigned length);
    void WriteChar(char value);
    void WriteInteger(int value);             // four bytes, least significant first
    void WriteString(const AnsiString& text); // the bytes, without terminator or length
    // Sends count bytes of the stream from its position (count 0: the whole stream from position 0),
    // cut to what the stream holds; the stream's position advances by what was sent.
    void WriteStream(LStream& stream, unsigned long long count);

    // Receiving: each receive from the socket waits for its first byte within recvTimeout as LSocket
    // describes it; when that runs out the call throws "recv select() the time limit expired" (nothing is
    // lost: bytes that come later can still be read). Failures throw "recv() failed with error <text>"
    // (through TLS: "TLSConnect->read() failed with error <text>").
    // One receive of at most length bytes: queued bytes first (without waiting), else one receive
    // from the socket. length returns the count, 0 when the peer has closed; so does the result.
    unsigned Recv(void* buffer, unsigned& length);
    // Receives into the queue until it holds at least n bytes or the peer has closed; returns the
    // bytes queued.
    unsigned long long Read(unsigned n);
    // Takes exactly n bytes, or throws "read data error." when the peer closed first (the bytes that
    // came are taken all the same).
    void ReadBuffer(void* buffer, unsigned n);
    // These throw "Attempting to read beyond end of buffer" when the peer closed before the bytes
    // came; nothing is taken then.
    char ReadChar();
    int ReadInteger(); // four bytes, least significant first
    AnsiString ReadString(unsigned n);
    void Increment(unsigned n); // discards n bytes
    // Writes what has arrived (queued bytes first, else one receive) to the stream at its position;
    // returns the count, 0 when the peer has closed. The three names are one operation.
    unsigned long long Read(LStream& stream);
    unsigned long long Recv(LStream& stream);
    unsigned long long GetStream(LStream& stream);
    // Writes exactly count bytes to the stream at its position, or throws "read data error." when the
    // peer closed first (the bytes that came have been written).
    void ReadStream(LStream& stream, unsigned long long count);

    // Static queries; failures are logged and give "" or an empty list.
    // text itself when it is a dotted IPv4 address, otherwise the first IPv4 address of the name.
    static AnsiString Domain2IPAddress(const AnsiString& text);
    static bool IsValidIPAddr(const AnsiString& text);
    static LVector<AnsiString> GetHostByName(const AnsiString& name);
    static LVector<AnsiString> GetHostIPAddr(); // addresses of the local host name
    static AnsiString GetHostName();
    // One entry per local adapter (loopback left out) whose value is neither "" nor "0.0.0.0".
    static LVector<AnsiString> GetAdapterName();
    static LVector<AnsiString> GetGatewayIPAddr();
    static LVector<AnsiString> GetSubnetMask();

private:
    friend class lfc::detail::NetListenThread;
    friend class lfc::detail::NetPeerThread;

    // Accept for the TCP server: the TLS handshake is left to ServerHandshake on the connection's own
    // thread. Null with error set (errno value) when accepting failed.
    LSocketHandle* AcceptConnection(int& error);
    // Runs a server handshake left pending by AcceptConnection; true when none is pending. On failure
    // the reason goes to error.
    bool ServerHandshake(AnsiString& error);

    void Prepare(const LSocket& settings, int tlsMode, AnsiString& requested);
    void Fail(const AnsiString& message);
    void Receive(void* buffer, unsigned length, unsigned& received);
    bool ReceiveOnce(void* buffer, unsigned length, int waitMs, unsigned& received);
    unsigned ReceiveIntoQueue(unsigned wanted);
    unsigned long long TakeQueued(void* buffer, unsigned long long length);

    LSocket m_settings;
    std::unique_ptr<LQueueStream> m_queue; // made on first use
    int m_queueCapacity;
    std::unique_ptr<LTLSTransportLayer> m_tls;
    std::unique_ptr<LTLSConnection> m_connection;
    bool m_handshakePending = false;
    AnsiString m_tlsError; // why the last CreateTLS failed
    // The time limits last applied to the socket (see the platform layer).
    long m_appliedRecvMs;
    long m_appliedSendMs;

    // Written by the owner under m_socketLock; Shutdown reads it under the lock from any thread.
    std::mutex m_socketLock;
    std::atomic<LSocketDescriptor> m_socket{kNoSocket};
};
