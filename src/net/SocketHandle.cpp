/*
 * Wraps one TCP descriptor, optionally carrying a TLS connection, for client connects, listening,
 * accepting and framed reads and writes. Connect or Open prepares TLS from the settings, creates
 * the descriptor and fails by closing everything before throwing. AcceptConnection hands out new
 * handles whose TLS handshake is left pending until ServerHandshake runs. Sends go out in slices.
 * Reads go either straight into the caller's buffer or through a queue stream created on first
 * use, and every receive waits in bounded waits checked against recvTimeout. The descriptor is
 * swapped only under m_socketLock, so Shutdown from another thread sees either a live descriptor
 * or none, and each swap resets the cached applied timeouts.
 */
#include "lfc/net/LSocketHandle.h"

#include "lfc/core/LLogger.h"
#include "lfc/core/LMessageText.h"
#include "lfc/core/PathUtil.h"
#include "lfc/net/LTLS.h"
#include "lfc/streams/LMemoryStream.h"
#include "lfc/streams/LQueueStream.h"
#include "net/ReceiveWait.h"
#include "platform/Socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <typeinfo>
#include <vector>

namespace {

namespace sys = lfc::detail;

// Texts thrown as exception messages when a send or receive time limit passes, or when a string
// read finds the peer gone before enough bytes arrived.
const char kRecvTimedOut[] = "recv select() the time limit expired";
const char kSendTimedOut[] = "send select() the time limit expired";
const char kBeyondEnd[] = "Attempting to read beyond end of buffer";

// Most bytes one receive into the queue asks for (and at least what it makes room for).
constexpr unsigned kQueuePieceMin = 65536;
// At most this much free room is asked of the queue for one receive, so that a fast sender does not
// grow the queue of every connection by whole megabytes.
constexpr unsigned kQueuePieceMax = 262144;
// Bytes a file or other non-memory stream is sent through per step (the wire is the same whatever the
// step; a smaller buffer keeps each connection's memory small).
constexpr std::uint32_t kStreamSendBuffer = 1048576;
// Largest piece handed to the TLS layer at once.
constexpr unsigned kTLSPiece = 0x40000000;

AnsiString ErrorOf(int code) {
    return AnsiString(SysErrorMessage(code));
}

// "<prefix><system text of code><suffix>"
AnsiString Failure(const char* prefix, int code, const char* suffix = "") {
    return AnsiString(prefix) + ErrorOf(code) + suffix;
}

void LogError(const wchar_t* source, const AnsiString& message) {
    LogEvent(kLogError, WideString(source), WideString(message));
}

AnsiString ReadDataError() {
    return AnsiString(__LMSG(L"read data error."));
}

// The function-local static runs the platform socket startup once per process, even if the first
// calls come from several threads. Every later handle sees the same cached code, so a failed
// startup makes every constructor throw.
int StartSockets() {
    static const int result = sys::SocketStartup();
    return result;
}

} // namespace

// kUnknown records that no timeout is known to be applied to the descriptor yet. The platform send
// and receive calls are given these cached values and hand back the ones they left set.
LSocketHandle::LSocketHandle(int queueCapacity)
    : m_queueCapacity(queueCapacity), m_appliedRecvMs(sys::SocketTimeouts::kUnknown),
      m_appliedSendMs(sys::SocketTimeouts::kUnknown) {
    // A nonzero startup code aborts construction, so no handle exists without socket startup.
    if (const int error = StartSockets()) {
        throw std::runtime_error(Failure("WSAStartup() failed with error ", error));
    }
}

// Adopts an already accepted descriptor and takes ownership of the TLS connection pointer through
// m_connection.
LSocketHandle::LSocketHandle(const LSocket& settings, LSocketDescriptor socket, LTLSConnection* connection,
                             int queueCapacity)
    : LSocketHandle(queueCapacity) {
    m_settings = settings;
    m_connection.reset(connection);
    m_socket.store(socket);
    int receiveSize = 0;
    int sendSize = 0;
    // Replaces the copied buffer sizes with the ones the system actually uses. If the query fails,
    // the sizes inherited from the listener's settings stay.
    if (socket != kNoSocket && sys::SocketGetBufferSizes(socket, receiveSize, sendSize) == 0) {
        m_settings.recvBufferSize = receiveSize;
        m_settings.sendBufferSize = sendSize;
    }
}

LSocketHandle::~LSocketHandle() {
    // Close can throw through the TLS layer, and exceptions must not leave a destructor, so they
    // are only logged.
    try {
        Close();
    } catch (const std::exception& e) {
        LogEvent(kLogError, L"(K0255)LSocketHandle::~LSocketHandle", WideString(e.what()));
    } catch (...) {
        LogEvent(kLogError, L"(K0255)LSocketHandle::~LSocketHandle", __LMSG(L"unkown error"));
    }
}

LQueueStream& LSocketHandle::Queue() {
    // Created lazily with m_queueCapacity, so handles never read through the queue methods
    // allocate nothing; TakeQueued tests m_queue directly to keep it that way.
    if (!m_queue) {
        m_queue = std::make_unique<LQueueStream>(static_cast<std::uint32_t>(m_queueCapacity));
    }
    return *m_queue;
}

// ---------------------------------------------------------------------------------------------------
// Connection management

void LSocketHandle::Create() {
    // Does nothing on a handle that already has a descriptor, so repeated calls never leak one.
    if (!IsNULL()) {
        return;
    }
    LSocketDescriptor fd = kNoSocket;
    if (const int error = sys::SocketCreateTcp(fd)) {
        throw std::runtime_error(Failure("socket() failed with error ", error));
    }
    // Stored under the lock that Shutdown and Close take. The timeouts are reset because a fresh
    // descriptor has none applied.
    std::lock_guard<std::mutex> lock(m_socketLock);
    m_socket.store(fd);
    m_appliedRecvMs = sys::SocketTimeouts::kUnknown;
    m_appliedSendMs = sys::SocketTimeouts::kUnknown;
}

// Closing first means a failed Connect or Open leaves no descriptor and no TLS state behind.
void LSocketHandle::Fail(const AnsiString& message) {
    Close();
    throw std::runtime_error(message);
}

// Copies the settings and prepares TLS for the mode; requested receives the address as given.
void LSocketHandle::Prepare(const LSocket& settings, int tlsMode, AnsiString& requested) {
    // Any TLS layer from an earlier use is dropped before the new settings decide whether one is
    // built.
    m_settings = settings;
    requested = settings.address;
    m_tls.reset();
    if (m_settings.useTLS && !CreateTLS(tlsMode)) {
        // Asked for TLS: never fall back to plain text.
        Fail(m_tlsError);
    }
}

void LSocketHandle::Connect(const LSocket& settings) {
    AnsiString requested;
    Prepare(settings, kTLSModeClient, requested);
    const AnsiString where = ":" + AnsiString(m_settings.port);
    std::vector<std::string> addresses;
    std::string resolveError;
    // A name is resolved to its first IPv4 address and that form replaces the name in the
    // settings. requested keeps the name as given for the TLS peer name, and an empty address is
    // reported with the EDESTADDRREQ system text.
    if (!sys::IsDottedIPv4(requested)) {
        if (requested.empty() || !sys::ResolveIPv4(requested, addresses, resolveError)) {
            if (requested.empty()) {
                resolveError = std::string(ErrorOf(EDESTADDRREQ));
            }
            Fail(AnsiString("connect() failed with error ") + AnsiString(resolveError) + " " + requested +
                 where);
        }
        m_settings.address = AnsiString(addresses.front());
    }
    Create();
    if (const int error = sys::SocketConnect(Handle(), m_settings.address, m_settings.port)) {
        Fail(Failure("connect() failed with error ", error, " ") + m_settings.address + where);
    }
    // A failure to set buffer sizes is only logged; the connection stays up.
    if (const int error =
            sys::SocketSetBufferSizes(Handle(), m_settings.recvBufferSize, m_settings.sendBufferSize)) {
        LogError(L"(K0265)SocketHandle", Failure("setsockopt() failed with error ", error));
    }
    if (m_tls) {
        std::unique_ptr<LTLSConnection> connection = m_tls->CreateConnection(Handle());
        if (!connection) {
            Fail(m_tls->ErrorText());
        }
        // The TLS layer gets the name as the caller wrote it, not the resolved address.
        connection->SetPeerName(requested);
        // The handshake is bounded by recvTimeout. The error text is copied out before the
        // connection is destroyed, because the text belongs to it.
        if (!connection->Handshake(m_settings.recvTimeout)) {
            const AnsiString error = connection->ErrorText();
            connection.reset();
            Fail(error);
        }
        m_connection = std::move(connection);
    }
}

void LSocketHandle::Open(const LSocket& settings) {
    AnsiString requested;
    Prepare(settings, kTLSModeServer, requested);
    // An empty address goes to bind unchanged; a name is resolved to its first IPv4 address.
    if (!requested.empty() && !sys::IsDottedIPv4(requested)) {
        std::vector<std::string> addresses;
        std::string resolveError;
        if (!sys::ResolveIPv4(requested, addresses, resolveError)) {
            Fail(AnsiString("bind() failed with error ") + AnsiString(resolveError));
        }
        m_settings.address = AnsiString(addresses.front());
    }
    Create();
    // Address reuse must be set before bind to have any effect; a failure is only logged.
    if (const int error = sys::SocketSetReuseAddress(Handle())) {
        LogError(L"(K0265)SocketHandle", Failure("setsockopt() failed with error ", error));
    }
    if (const int error = sys::SocketBind(Handle(), m_settings.address, m_settings.port)) {
        Fail(Failure("bind() failed with error ", error));
    }
    std::string bound;
    int port = 0;
    // Reads back what was really bound. Binding port 0, for example, leaves the port the system
    // chose in m_settings.port, which the server reports through Endpoint.
    if (sys::SocketLocalAddress(Handle(), bound, port) == 0) {
        m_settings.address = AnsiString(bound);
        m_settings.port = port;
    }
    if (const int error =
            sys::SocketSetBufferSizes(Handle(), m_settings.recvBufferSize, m_settings.sendBufferSize)) {
        LogError(L"(K0265)SocketHandle", Failure("setsockopt() failed with error ", error));
    }
    // Unlike the setsockopt failures, a listen failure is both logged and thrown.
    if (const int error = sys::SocketListen(Handle(), m_settings.backlog)) {
        const AnsiString message = Failure("listen() failed with error ", error, " ");
        LogError(L"(K0256)SocketHandle", message);
        Fail(message);
    }
}

// Returns a new handle owned by the caller, or nullptr with error set. EBADF is returned without a
// system call once the listener has been closed, for example by its own thread while stopping.
LSocketHandle* LSocketHandle::AcceptConnection(int& error) {
    error = 0;
    const LSocketDescriptor fd = Handle();
    if (fd == kNoSocket) {
        error = EBADF;
        return nullptr;
    }
    LSocketDescriptor accepted = kNoSocket;
    std::string peer;
    if ((error = sys::SocketAccept(fd, accepted, peer)) != 0) {
        return nullptr;
    }
    // The accepted handle inherits the listener's settings, TLS options and time limits included,
    // with the address replaced by the peer's.
    LSocket settings = m_settings;
    settings.address = AnsiString(peer);
    std::unique_ptr<LSocketHandle> handle;
    try {
        handle = std::make_unique<LSocketHandle>(settings, accepted, nullptr, m_queueCapacity);
    } catch (...) {
        sys::SocketClose(accepted);
        throw;
    }
    // Only the TLS connection object is made here. The handshake is marked pending so it can run
    // later on the thread serving the peer, not on the accepting one.
    if (m_tls) {
        handle->m_connection = m_tls->CreateConnection(accepted);
        handle->m_handshakePending = true;
        // A failed creation is kept in m_tlsError and reported when ServerHandshake runs.
        if (!handle->m_connection) {
            handle->m_tlsError = m_tls->ErrorText();
        }
    }
    return handle.release();
}

// True at once when no handshake is pending, whether the handle is plain or already negotiated.
// The flag is cleared before trying, and any failure closes the handle, so IsNULL is true
// afterwards.
bool LSocketHandle::ServerHandshake(AnsiString& error) {
    if (!m_handshakePending) {
        return true;
    }
    m_handshakePending = false;
    if (!m_connection) {
        error = m_tlsError;
    } else if (m_connection->Handshake(m_settings.recvTimeout)) {
        return true;
    } else {
        error = m_connection->ErrorText();
    }
    Close();
    return false;
}

// Blocking accept plus handshake in one call on the caller's thread; failures are logged and give
// nullptr, and the half-made handle is deleted.
LSocketHandle* LSocketHandle::Accept() {
    int error = 0;
    LSocketHandle* handle = AcceptConnection(error);
    if (handle == nullptr) {
        LogError(L"(K0257)SocketHandle", Failure("accept() failed with error ", error, " "));
        return nullptr;
    }
    AnsiString why;
    if (!handle->ServerHandshake(why)) {
        LogEvent(
            kLogWarning, L"SocketHandle",
            WideString(AnsiString("TLS handshake with ") + handle->m_settings.address + " failed: " + why));
        delete handle;
        return nullptr;
    }
    return handle;
}

// The TLS connection is destroyed while the descriptor is still open, before the descriptor is
// closed.
void LSocketHandle::Close() {
    m_connection.reset();
    m_tls.reset();
    m_handshakePending = false;
    LSocketDescriptor fd = kNoSocket;
    {
        std::lock_guard<std::mutex> lock(m_socketLock);
        // The exchange under the lock gives the descriptor to exactly one caller, and Shutdown
        // cannot act on it once it is being closed.
        fd = m_socket.exchange(kNoSocket);
    }
    m_appliedRecvMs = sys::SocketTimeouts::kUnknown;
    m_appliedSendMs = sys::SocketTimeouts::kUnknown;
    if (fd != kNoSocket) {
        if (const int error = sys::SocketClose(fd)) {
            LogError(L"(K0262)SocketHandle", Failure("closesocket() failed with error ", error, " "));
        }
    }
}

// Forgets the descriptor without closing it, leaving it to whoever took it over.
void LSocketHandle::Release() {
    if (m_connection) {
        m_connection->Abandon(); // the socket is someone else's now: not even a closing alert
    }
    m_connection.reset();
    m_handshakePending = false;
    std::lock_guard<std::mutex> lock(m_socketLock);
    m_socket.store(kNoSocket);
    m_appliedRecvMs = sys::SocketTimeouts::kUnknown;
    m_appliedSendMs = sys::SocketTimeouts::kUnknown;
}

// Shuts the connection down without closing the descriptor, which wakes a thread blocked on it;
// the server's BeginStop and Interrupt use this. The lock keeps Close from closing the descriptor
// midway.
void LSocketHandle::Shutdown() {
    std::lock_guard<std::mutex> lock(m_socketLock);
    const LSocketDescriptor fd = m_socket.load();
    if (fd != kNoSocket) {
        sys::SocketShutdown(fd);
    }
}

// Returns true without building anything when TLS is off. On a failure the message is stored in
// m_tlsError, for Prepare to throw, and logged.
bool LSocketHandle::CreateTLS(int mode) {
    if (!m_settings.useTLS) {
        return true;
    }
    m_tls.reset();
    m_tlsError.clear();
    auto fail = [this](const wchar_t* source, const AnsiString& message) {
        m_tlsError = message;
        LogError(source, message);
        return false;
    };
    auto layer = std::make_unique<LTLSTransportLayer>(mode, m_settings.randomSeedFile, m_settings.tlsVersion);
    if (!layer->IsValid()) {
        return fail(L"(K0258)SocketHandle", "unable to create TLS transport layer");
    }
    // A key of its own is used only when both files are named. Loading stops at the first step
    // that fails, and all failures are reported as a mismatch.
    const bool own = !m_settings.privateKeyFile.empty() && !m_settings.certificateFile.empty();
    if (own) {
        const bool loaded = layer->SetPrivateKeyPassword(m_settings.privateKeyPassword) &&
                            layer->SetPrivateKeyFile(m_settings.privateKeyFile) &&
                            layer->SetCertificateFile(m_settings.certificateFile) && layer->CheckPrivateKey();
        if (!loaded) {
            return fail(L"(K0259)SocketHandle", AnsiString("private key '") + m_settings.privateKeyFile +
                                                    "' and certificate '" + m_settings.certificateFile +
                                                    "' do not match " + layer->ErrorText());
        }
    }
    if (!layer->SetCipherSuites(m_settings.cipherSuites)) {
        return fail(own ? L"(K0260)SocketHandle" : L"(K0261)SocketHandle",
                    "unable to set selected cipher suites ");
    }
    // Without a key of its own the layer always requires peer verification. With one,
    // noPeerVerification gives none; otherwise a client requires it and a server gets
    // kTLSVerifyPeer.
    int verification = kTLSVerifyRequire;
    if (own) {
        verification = m_settings.noPeerVerification ? kTLSVerifyNone
                       : mode == kTLSModeClient      ? kTLSVerifyRequire
                                                     : kTLSVerifyPeer;
    }
    layer->SetVerification(verification);
    m_tls = std::move(layer);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Options and addresses

bool LSocketHandle::GetSockOpt(int level, int name, void* value, int& length) {
    // A negative length is passed on as 0.
    unsigned n = length < 0 ? 0u : static_cast<unsigned>(length);
    const int error = IsNULL() ? EBADF : sys::SocketGetOption(Handle(), level, name, value, n);
    if (error != 0) {
        LogError(L"(K0266)SocketHandle", Failure("getsockopt() failed with error ", error));
        return false;
    }
    // length comes back as the size the system wrote.
    length = static_cast<int>(n);
    return true;
}

bool LSocketHandle::SetSockOpt(int level, int name, const void* value, int length) {
    const unsigned n = length < 0 ? 0u : static_cast<unsigned>(length);
    const int error = IsNULL() ? EBADF : sys::SocketSetOption(Handle(), level, name, value, n);
    if (error != 0) {
        LogError(L"(K0265)SocketHandle", Failure("setsockopt() failed with error ", error));
        return false;
    }
    return true;
}

LSocketAddress LSocketHandle::GetPeerName() {
    std::string address;
    LSocketAddress result;
    // A closed handle fails with EBADF without a system call; any failure is logged and gives a
    // default address, as in GetSockName.
    const int error = IsNULL() ? EBADF : sys::SocketPeerAddress(Handle(), address, result.port);
    if (error != 0) {
        LogError(L"(K0268)SocketHandle", Failure("getpeername() failed with error ", error));
        return LSocketAddress();
    }
    result.address = AnsiString(address);
    return result;
}

LSocketAddress LSocketHandle::GetSockName() {
    std::string address;
    LSocketAddress result;
    const int error = IsNULL() ? EBADF : sys::SocketLocalAddress(Handle(), address, result.port);
    if (error != 0) {
        LogError(L"(K0267)SocketHandle", Failure("getsockname() failed with error ", error));
        return LSocketAddress();
    }
    result.address = AnsiString(address);
    return result;
}

// ---------------------------------------------------------------------------------------------------
// Sending

unsigned LSocketHandle::Send(const void* buffer, unsigned length) {
    // A zero-length send returns before the closed-handle check, so it never throws.
    if (length == 0) {
        return 0;
    }
    if (IsNULL()) {
        throw std::runtime_error(Failure("send() failed with error ", EBADF));
    }
    if (m_connection) {
        const auto* bytes = static_cast<const char*>(buffer);
        // The TLS layer is handed at most kTLSPiece bytes at a time, which keeps each length
        // within int.
        for (unsigned sent = 0; sent < length;) {
            const unsigned piece = std::min(length - sent, kTLSPiece);
            const int n = m_connection->Write(bytes + sent, piece, m_settings.sendTimeout);
            if (n == LTLSConnection::kTimedOut) {
                throw std::runtime_error(kSendTimedOut);
            }
            if (n < 0) {
                throw std::runtime_error(AnsiString("send() failed with error ") + m_connection->ErrorText());
            }
            sent += piece;
        }
        return length;
    }
    // The plain path makes one platform call for the whole length, bounded by sendTimeout. Only
    // the send timeout it reports back is cached.
    sys::SocketTimeouts timeouts{m_appliedRecvMs, m_appliedSendMs};
    const sys::SocketTransfer t = sys::SocketSend(Handle(), buffer, length, m_settings.sendTimeout, timeouts);
    m_appliedSendMs = timeouts.sendMs;
    // A timeout, a failed wait and a failed send each become an exception with their own text;
    // kCallFailed falls through to the last throw.
    switch (t.outcome) {
    case sys::SocketTransfer::kDone:
        return length;
    case sys::SocketTransfer::kTimedOut:
        throw std::runtime_error(kSendTimedOut);
    case sys::SocketTransfer::kWaitFailed:
        throw std::runtime_error(Failure("send select() failed with error ", t.error));
    case sys::SocketTransfer::kCallFailed:
        break;
    }
    throw std::runtime_error(Failure("send() failed with error ", t.error));
}

// Sends in slices of kSendSlice. With length 0 the loop still calls Send once, and Send returns at
// once.
void LSocketHandle::WriteBuffer(const void* buffer, unsigned length) {
    const auto* bytes = static_cast<const char*>(buffer);
    unsigned sent = 0;
    do {
        const unsigned piece = std::min(length - sent, kSendSlice);
        Send(bytes + sent, piece);
        sent += piece;
    } while (sent < length);
}

void LSocketHandle::WriteChar(char value) {
    Send(&value, 1);
}

// Bytes are written low first whatever the host order: 0x01020304 goes out as 04 03 02 01.
// ReadInteger reverses this.
void LSocketHandle::WriteInteger(int value) {
    const auto v = static_cast<std::uint32_t>(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    Send(bytes, sizeof bytes);
}

// Sizes are counted in size_t, so a string longer than unsigned can hold is still sent in
// kSendSlice pieces.
void LSocketHandle::WriteString(const AnsiString& text) {
    const char* bytes = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const auto piece = static_cast<unsigned>(std::min<std::size_t>(left, kSendSlice));
        Send(bytes, piece);
        bytes += piece;
        left -= piece;
    }
}

// A count of 0 means the whole stream: it is rewound first. Otherwise the count runs from the
// current position and is clipped to what remains, so size 100, position 40 and count 200 send 60
// bytes.
void LSocketHandle::WriteStream(LStream& stream, unsigned long long count) {
    if (count == 0) {
        stream.SetPosition(0);
        count = stream.Size();
    }
    const unsigned long long position = stream.Position();
    const unsigned long long size = stream.Size();
    count = std::min(count, size > position ? size - position : 0);
    if (count == 0) {
        return;
    }
    // Memory streams are sent straight from their memory without a copy. The typeid test skips
    // dynamic_cast for the exact type. The position is advanced after each slice, so after a throw
    // it marks what was sent.
    if (stream.Type() == lstMemory) {
        auto* memory = typeid(stream) == typeid(LMemoryStream) ? static_cast<LMemoryStream*>(&stream)
                                                               : dynamic_cast<LMemoryStream*>(&stream);
        if (memory != nullptr) {
            for (unsigned long long sent = 0; sent < count;) {
                const auto piece =
                    static_cast<unsigned>(std::min<unsigned long long>(count - sent, kSendSlice));
                Send(memory->Memory() + position + sent, piece);
                sent += piece;
                memory->SetPosition(position + sent);
            }
            return;
        }
    }
    // Other streams are copied through a buffer of at most kStreamSendBuffer bytes. If the stream
    // ends early the method returns quietly, having sent less than count.
    std::vector<char> buffer(
        static_cast<std::size_t>(std::min<unsigned long long>(count, kStreamSendBuffer)));
    for (unsigned long long sent = 0; sent < count;) {
        const auto piece =
            static_cast<std::uint32_t>(std::min<unsigned long long>(count - sent, buffer.size()));
        const std::uint32_t got = stream.Read(buffer.data(), piece);
        if (got == 0) {
            return; // the stream ended early
        }
        WriteBuffer(buffer.data(), got);
        sent += got;
    }
}

// ---------------------------------------------------------------------------------------------------
// Receiving

// One receive of at most length bytes; received is 0 when the peer has closed. Waits for the first
// byte in waits of at most ReceiveWaitMs(); after a wait that saw nothing, gives up when recvTimeout
// has passed since the call began (a negative limit: one wait without end).
void LSocketHandle::Receive(void* buffer, unsigned length, unsigned& received) {
    received = 0;
    if (length == 0) {
        return;
    }
    if (IsNULL()) {
        throw std::runtime_error(Failure("recv() failed with error ", EBADF));
    }
    const int limit = m_settings.recvTimeout;
    // A negative limit makes a single wait without end. Otherwise each wait lasts ReceiveWaitMs,
    // however short the limit.
    const int wait = limit < 0 ? -1 : sys::ReceiveWaitMs();
    if (ReceiveOnce(buffer, length, wait, received)) {
        return; // the usual case: no look at the clock
    }
    // A wait that saw nothing took its whole length: the call began that long ago.
    const auto start = std::chrono::steady_clock::now() - std::chrono::milliseconds(wait < 0 ? 0 : wait);
    for (;;) {
        // With the default wait of 600000 ms and a 30000 ms limit, a silent peer costs one full
        // ten-minute wait, after which this check throws at once. A limit of 0 likewise throws
        // only after the first empty wait.
        if (limit >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(limit)) {
            throw std::runtime_error(kRecvTimedOut);
        }
        if (ReceiveOnce(buffer, length, wait, received)) {
            return;
        }
    }
}

// One wait of at most waitMs (negative: without end) and one receive. False when the wait saw
// nothing.
bool LSocketHandle::ReceiveOnce(void* buffer, unsigned length, int waitMs, unsigned& received) {
    if (m_connection) {
        // The TLS read returns an int, so the length is clipped to INT_MAX.
        const int n = m_connection->Read(buffer, std::min(length, static_cast<unsigned>(INT_MAX)), waitMs);
        if (n == LTLSConnection::kTimedOut) {
            return false;
        }
        if (n < 0) {
            throw std::runtime_error(AnsiString("TLSConnect->read() failed with error ") +
                                     m_connection->ErrorText());
        }
        received = static_cast<unsigned>(n);
        return true;
    }
    sys::SocketTimeouts timeouts{m_appliedRecvMs, m_appliedSendMs};
    // Only the receive timeout reported back by the platform call is cached.
    const sys::SocketTransfer t = sys::SocketReceive(Handle(), buffer, length, waitMs, timeouts);
    m_appliedRecvMs = timeouts.receiveMs;
    switch (t.outcome) {
    case sys::SocketTransfer::kDone:
        received = static_cast<unsigned>(t.count);
        return true;
    case sys::SocketTransfer::kTimedOut:
        return false;
    case sys::SocketTransfer::kWaitFailed: {
        const AnsiString message = Failure("recv select() failed with error ", t.error);
        LogError(L"lsocket recv==", message);
        throw std::runtime_error(message);
    }
    case sys::SocketTransfer::kCallFailed:
        break;
    }
    throw std::runtime_error(Failure("recv() failed with error ", t.error));
}

// One receive straight into the queue's free room, making room for wanted bytes (within the piece
// limits). Returns the bytes added; 0 when the peer has closed.
unsigned LSocketHandle::ReceiveIntoQueue(unsigned wanted) {
    // Clamps the request between the piece limits: wanted 10 asks for 65536, 100000 stays 100000,
    // and 1000000 becomes 262144.
    unsigned length = std::min(std::max(wanted, kQueuePieceMin), kQueuePieceMax);
    // Memory gives room for length bytes at the queue's tail; WriteDataSize then commits only the
    // bytes that actually arrived, so 0 adds nothing.
    char* at = Queue().Memory(length);
    unsigned received = 0;
    Receive(at, length, received);
    Queue().WriteDataSize(received);
    return received;
}

unsigned long long LSocketHandle::TakeQueued(void* buffer, unsigned long long length) {
    // Never creates the queue, and returns 0 when nothing is queued.
    if (!m_queue || length == 0) {
        return 0;
    }
    // Bytes that lie in one piece at the head (the usual case) are copied from there directly.
    unsigned long long inPiece = 0;
    const char* head = m_queue->Head(inPiece);
    if (head == nullptr) {
        return 0;
    }
    if (length <= inPiece) {
        std::memcpy(buffer, head, static_cast<std::size_t>(length));
        m_queue->Increment(length);
        return length;
    }
    // Bytes spread over several pieces go through the queue's own Read, at most what it holds.
    const auto n = static_cast<std::uint32_t>(std::min<unsigned long long>(length, m_queue->Size()));
    m_queue->Read(buffer, n);
    return n;
}

// Queued bytes are served first without touching the socket; only an empty queue leads to a
// receive. length comes back as the count, and 0 means the peer closed.
unsigned LSocketHandle::Recv(void* buffer, unsigned& length) {
    if (const unsigned long long queued = TakeQueued(buffer, length)) {
        length = static_cast<unsigned>(queued);
        return length;
    }
    unsigned received = 0;
    Receive(buffer, length, received);
    length = received;
    return received;
}

// Fills the queue until it holds n bytes or the peer closes, and returns what is queued, which can
// be less than n. If 3 bytes are queued and n is 4, one receive asks for at least 65536 bytes.
unsigned long long LSocketHandle::Read(unsigned n) {
    LQueueStream& queue = Queue();
    while (queue.Size() < n && ReceiveIntoQueue(static_cast<unsigned>(n - queue.Size())) > 0) {
    }
    return queue.Size();
}

// Throws if the peer closes before n bytes arrive. Remainders of at least kQueuePieceMin bytes are
// received straight into the caller's buffer, which skips the copy through the queue.
void LSocketHandle::ReadBuffer(void* buffer, unsigned n) {
    auto* bytes = static_cast<char*>(buffer);
    auto taken = static_cast<unsigned>(TakeQueued(bytes, n));
    while (taken < n) {
        if (n - taken < kQueuePieceMin) {
            // A small read takes whatever has arrived into the queue, so the reads that follow (a
            // header, then its body) usually need no system call of their own.
            if (ReceiveIntoQueue(n - taken) == 0) {
                throw std::runtime_error(ReadDataError());
            }
            taken += static_cast<unsigned>(TakeQueued(bytes + taken, n - taken));
            continue;
        }
        unsigned received = 0;
        Receive(bytes + taken, n - taken, received);
        if (received == 0) {
            throw std::runtime_error(ReadDataError());
        }
        taken += received;
    }
}

char LSocketHandle::ReadChar() {
    // Read buffers the byte first, so the queue read that follows finds it.
    Read(1);
    char value = 0;
    Queue().Read(&value, 1);
    return value;
}

int LSocketHandle::ReadInteger() {
    // Reassembles the four bytes low first, the reverse of WriteInteger.
    Read(4);
    unsigned char bytes[4] = {};
    Queue().Read(bytes, sizeof bytes);
    const std::uint32_t v = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                            static_cast<std::uint32_t>(bytes[2]) << 16 |
                            static_cast<std::uint32_t>(bytes[3]) << 24;
    return static_cast<int>(v);
}

AnsiString LSocketHandle::ReadString(unsigned n) {
    // Throws kBeyondEnd when the peer closes before n bytes are queued.
    if (Read(n) < n) {
        throw std::runtime_error(kBeyondEnd);
    }
    std::string bytes(n, '\0');
    Queue().Read(bytes.data(), n);
    return AnsiString(bytes.data(), n);
}

void LSocketHandle::Increment(unsigned n) {
    // Discards n bytes of the stream after buffering them.
    Read(n);
    Queue().Increment(n);
}

// Moves everything now queued into the stream, receiving once only if the queue is empty. It
// returns 0 when the peer has closed; Recv and GetStream do the same.
unsigned long long LSocketHandle::Read(LStream& stream) {
    LQueueStream& queue = Queue();
    if (queue.Size() == 0 && ReceiveIntoQueue(1) == 0) {
        return 0;
    }
    const unsigned long long count = queue.Size();
    queue.SaveToStream(stream, count);
    return count;
}

unsigned long long LSocketHandle::Recv(LStream& stream) {
    return Read(stream);
}

unsigned long long LSocketHandle::GetStream(LStream& stream) {
    return Read(stream);
}

// Copies exactly count bytes in pieces of at most kStreamSlice, receiving whenever the queue runs
// dry, and throws if the peer closes first.
void LSocketHandle::ReadStream(LStream& stream, unsigned long long count) {
    LQueueStream& queue = Queue();
    while (count > 0) {
        if (queue.Size() == 0 &&
            ReceiveIntoQueue(static_cast<unsigned>(std::min<unsigned long long>(count, kStreamSlice))) == 0) {
            throw std::runtime_error(ReadDataError());
        }
        const unsigned long long piece = std::min<unsigned long long>({count, queue.Size(), kStreamSlice});
        queue.SaveToStream(stream, piece);
        count -= piece;
    }
}

// ---------------------------------------------------------------------------------------------------
// Static queries

AnsiString LSocketHandle::Domain2IPAddress(const AnsiString& text) {
    // Dotted text is returned unchanged, and a name becomes its first IPv4 address. Failures give
    // an empty string without logging, unlike GetHostByName.
    if (IsValidIPAddr(text)) {
        return text;
    }
    std::vector<std::string> addresses;
    std::string error;
    if (text.empty() || !sys::ResolveIPv4(text, addresses, error)) {
        return AnsiString();
    }
    return AnsiString(addresses.front());
}

bool LSocketHandle::IsValidIPAddr(const AnsiString& text) {
    return sys::IsDottedIPv4(text);
}

LVector<AnsiString> LSocketHandle::GetHostByName(const AnsiString& name) {
    LVector<AnsiString> result;
    std::vector<std::string> addresses;
    std::string error;
    // A failed lookup is logged and gives an empty list.
    if (!sys::ResolveIPv4(name, addresses, error)) {
        LogError(L"(K0270)SocketHandle",
                 AnsiString("gethostbyname() failed with error ") + AnsiString(error));
        return result;
    }
    for (const std::string& address : addresses) {
        result.push_back(AnsiString(address));
    }
    return result;
}

LVector<AnsiString> LSocketHandle::GetHostIPAddr() {
    const AnsiString name = GetHostName();
    // An unknown host name gives an empty list without a lookup.
    return name.empty() ? LVector<AnsiString>() : GetHostByName(name);
}

AnsiString LSocketHandle::GetHostName() {
    std::string name;
    if (const int error = sys::LocalHostName(name)) {
        LogError(L"(K0269)SocketHandle", Failure("gethostname() failed with error ", error));
        return AnsiString();
    }
    return AnsiString(name);
}

namespace {

template <typename Field>
LVector<AnsiString> AdapterValues(Field field) {
    LVector<AnsiString> result;
    std::vector<sys::NetworkAdapter> adapters;
    if (const int error = sys::ListNetworkAdapters(adapters)) {
        LogError(L"(K0271)SocketHandle", Failure("GetAdaptersInfo() failed with error ", error));
        return result;
    }
    for (const sys::NetworkAdapter& adapter : adapters) {
        const std::string& value = adapter.*field;
        if (!value.empty() && value != "0.0.0.0") {
            result.push_back(AnsiString(value));
        }
    }
    return result;
}

} // namespace

LVector<AnsiString> LSocketHandle::GetAdapterName() {
    return AdapterValues(&sys::NetworkAdapter::name);
}

LVector<AnsiString> LSocketHandle::GetGatewayIPAddr() {
    return AdapterValues(&sys::NetworkAdapter::gateway);
}

LVector<AnsiString> LSocketHandle::GetSubnetMask() {
    return AdapterValues(&sys::NetworkAdapter::mask);
}
