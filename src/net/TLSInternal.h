// Internal parts of the TLS layer shared by its units: the state behind the public classes, the
// socket BIO, error texts and bounded waits on a socket.
#pragma once

#include "platform/Socket.h"

#include <chrono>
#include <string>

#include <openssl/bio.h>
#include <openssl/ssl.h>

namespace lfc::detail {

struct TLSLayerState {
    ~TLSLayerState();

    SSL_CTX* ctx = nullptr; // null when the layer could not be created
    int mode = 0;
    int version = 0;
    std::string password; // wiped by the destructor and when replaced
    std::string error;
};

struct TLSConnectionState {
    ~TLSConnectionState();

    SSL* ssl = nullptr; // owns the socket BIO, never the socket
    BIO* bio = nullptr; // borrowed from ssl
    SocketId fd = kNoSocket;
    int mode = 0;
    bool handshakeDone = false;
    bool handshakeFailed = false;
    bool fatal = false;       // OpenSSL reported a fatal error: no more calls on ssl but freeing it
    bool closed = false;      // the socket ended without the closing alert (fatal is set too)
    bool writeBroken = false; // a write timed out part way
    std::string error;
};

// A BIO over a connected stream socket that never blocks and never raises SIGPIPE (SocketTryReceive,
// SocketTrySend), reporting "would block" as a retry. The socket is not closed
// when the BIO is freed. Null when OpenSSL cannot allocate it.
BIO* NewSocketBio(SocketId fd);
// errno of the last receive or send of the BIO that failed for a reason other than "would block";
// 0 when none did since the last ClearSocketBioErrno.
int SocketBioErrno(BIO* bio);
void ClearSocketBioErrno(BIO* bio);

// Takes every entry of this thread's OpenSSL error queue and returns their reasons joined by "; ";
// fallback when the queue is empty. *verifyFailed, when given, tells whether one of them was the
// failed verification of the peer's certificate.
std::string TakeOpenSslErrors(const std::string& fallback, bool* verifyFailed = nullptr);

// A point in time after which waits give up; "never" when built from a negative limit.
class Deadline {
public:
    explicit Deadline(int timeoutMs);
    // Milliseconds left: -1 without limit, else >= 0 (rounded up).
    int RemainingMs() const;

private:
    bool m_unlimited;
    std::chrono::steady_clock::time_point m_end;
};

} // namespace lfc::detail
