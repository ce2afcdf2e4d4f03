// LTLSConnection: one TLS session driven over a non-blocking socket BIO, with bounded waits.
#include "lfc/net/LTLS.h"

#include "net/TLSInternal.h"
#include "platform/ErrorText.h"

#include <cerrno>
#include <climits>
#include <string>
#include <utility>

#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace lfc::detail {

// Frees the session. The closing alert is tried only after a finished handshake with no fatal
// error; any other session is freed without further calls on it.
TLSConnectionState::~TLSConnectionState() {
    if (ssl == nullptr) {
        return;
    }
    if (handshakeDone && !fatal) {
        // The closing alert, if the socket takes it now; the BIO never waits.
        ERR_clear_error();
        SSL_shutdown(ssl);
        // Clearing the queue again keeps a refused or partial shutdown from leaving entries for
        // the next OpenSSL call on this thread. The result of SSL_shutdown is ignored.
        ERR_clear_error();
    }
    SSL_free(ssl);
}

} // namespace lfc::detail

namespace {

using lfc::detail::Deadline;
using lfc::detail::TLSConnectionState;

// Only Drive sets this text, and it does not set fatal. After a timeout the session stays usable
// unless the caller marks it otherwise, as Write does with writeBroken.
constexpr const char* kTimeLimitText = "the time limit expired";

// How one driven OpenSSL call ended. Handshake, NetworkDataAvailable, Read and Write each map it
// to their own results.
enum class Outcome {
    kDone,
    kClosed, // the peer closed the connection
    kTimedOut,
    kFailed,
};

// Setting fatal makes every later Handshake, Read and Write return at once instead of calling into
// ssl again.
void Fail(TLSConnectionState& s, std::string text) {
    s.fatal = true;
    s.error = std::move(text);
}

// Runs one OpenSSL call (returning > 0 on success) until it completes, waiting on the socket for what
// the call needs, at most until the deadline. The error text is set for kTimedOut and kFailed.
template <typename Call>
Outcome Drive(TLSConnectionState& s, const Deadline& deadline, Call call) {
    // Each pass clears both error sources, makes the call, and waits for the socket direction
    // OpenSSL asked for before retrying. For example, with a 500 ms limit, a first try that wants
    // to read waits up to 500 ms. If data comes after 200 ms, the retry gets about 300 ms.
    for (;;) {
        ERR_clear_error();
        // This is reset so that SocketBioErrno below reports only a socket failure from this
        // attempt.
        lfc::detail::ClearSocketBioErrno(s.bio);
        const int ret = call();
        if (ret > 0) {
            return Outcome::kDone;
        }
        bool forWrite = false;
        switch (SSL_get_error(s.ssl, ret)) {
        case SSL_ERROR_WANT_READ:
            break;
        case SSL_ERROR_WANT_WRITE:
            forWrite = true;
            break;
        case SSL_ERROR_ZERO_RETURN:
            return Outcome::kClosed;
        // SSL_ERROR_SYSCALL covers three cases: a socket errno recorded by the BIO, a bare end of
        // stream (empty queue), or queued OpenSSL errors.
        case SSL_ERROR_SYSCALL: {
            const int error = lfc::detail::SocketBioErrno(s.bio);
            if (error != 0) {
                ERR_clear_error();
                Fail(s, lfc::detail::ErrorText(error));
                return Outcome::kFailed;
            }
            if (ERR_peek_error() == 0) {
                // Setting closed makes Read return 0 from now on, and Write report the peer's
                // close.
                s.closed = true; // the socket ended without a word: no more calls on ssl
                s.fatal = true;
                return Outcome::kClosed;
            }
            Fail(s, lfc::detail::TakeOpenSslErrors(""));
            return Outcome::kFailed;
        }
        // This branch covers SSL_ERROR_SSL and any other code. When the queue held a certificate
        // verification failure and the verify result is not OK, the verify reason is appended in
        // parentheses.
        default: {
            bool verifyFailed = false;
            std::string text = lfc::detail::TakeOpenSslErrors("TLS protocol error", &verifyFailed);
            const long verify = SSL_get_verify_result(s.ssl);
            if (verifyFailed && verify != X509_V_OK) {
                text += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
            }
            Fail(s, std::move(text));
            return Outcome::kFailed;
        }
        }
        int error = 0;
        // RemainingMs gives -1 without a limit and 0 once the deadline has passed. A return of 0
        // here means nothing became ready in time, and a negative return means the wait itself
        // failed.
        const int ready = lfc::detail::SocketWaitReady(s.fd, forWrite, deadline.RemainingMs(), error);
        if (ready == 0) {
            s.error = kTimeLimitText;
            return Outcome::kTimedOut;
        }
        if (ready < 0) {
            Fail(s, "poll() failed with error " + lfc::detail::ErrorText(error));
            return Outcome::kFailed;
        }
    }
}

bool IsIpAddress(const std::string& name) {
    // A numeric address needs a different check than a host name; SetPeerName below uses this to
    // choose.
    return lfc::detail::IsNumericAddress(name);
}

} // namespace

LTLSConnection::LTLSConnection(std::unique_ptr<lfc::detail::TLSConnectionState> state)
    : m_state(std::move(state)) {}

LTLSConnection::~LTLSConnection() = default;

// Only client connections use the peer name, and it must be set before the handshake runs. Server
// connections accept any name and report success.
bool LTLSConnection::SetPeerName(const AnsiString& name) {
    TLSConnectionState& s = *m_state;
    if (s.mode != kTLSModeClient) {
        return true;
    }
    if (s.handshakeDone || s.handshakeFailed || name.empty()) {
        s.error = name.empty() ? "empty peer name" : "the handshake has already run";
        return false;
    }
    ERR_clear_error();
    bool ok;
    // IP literals are checked against the certificate's IP entries and are not sent as SNI, since
    // SNI carries host names only.
    if (IsIpAddress(name)) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s.ssl), name.c_str()) == 1;
    } else {
        // The flag must be set before SSL_set1_host so that partial wildcards such as
        // "w*.example.com" never match. The same name is then sent as SNI.
        X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(s.ssl), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        ok = SSL_set1_host(s.ssl, name.c_str()) == 1 && SSL_set_tlsext_host_name(s.ssl, name.c_str()) == 1;
    }
    if (!ok) {
        s.error = "invalid peer name '" + static_cast<const std::string&>(name) +
                  "': " + lfc::detail::TakeOpenSslErrors("");
    }
    return ok;
}

// Once it succeeds, later calls return true at once. Any failure, a timeout included, is final.
bool LTLSConnection::Handshake(int timeoutMs) {
    TLSConnectionState& s = *m_state;
    if (s.handshakeDone) {
        return true;
    }
    if (s.handshakeFailed || s.fatal) {
        return false;
    }
    // One deadline covers every round trip of the handshake, not each single wait.
    const Deadline deadline(timeoutMs);
    switch (Drive(s, deadline, [&] { return SSL_do_handshake(s.ssl); })) {
    case Outcome::kDone:
        s.handshakeDone = true;
        s.error.clear();
        return true;
    case Outcome::kClosed:
        s.error = "the peer closed the connection during the handshake";
        break;
    case Outcome::kTimedOut:
    case Outcome::kFailed:
        break;
    }
    s.handshakeFailed = true;
    s.fatal = true; // a half-done handshake cannot be resumed or closed politely
    return false;
}

// Returns true when a Read would not have to wait: decrypted data is buffered, data arrives in
// time, or the session closed or failed. Read reports a closed or failed session at once.
bool LTLSConnection::NetworkDataAvailable(int timeoutMs) {
    TLSConnectionState& s = *m_state;
    if (!s.handshakeDone || s.fatal) {
        return true; // the next Read reports the state at once
    }
    if (SSL_pending(s.ssl) > 0) {
        return true;
    }
    // Peeking processes what the socket holds, so that a partial record or a record without
    // application data (an alert, a key update) does not count as data.
    const Deadline deadline(timeoutMs);
    char byte;
    std::size_t count = 0;
    // Peeking leaves the byte for the next Read. A timeout here also leaves the time-limit text in
    // ErrorText.
    return Drive(s, deadline, [&] { return SSL_peek_ex(s.ssl, &byte, 1, &count); }) != Outcome::kTimedOut;
}

// Returns the bytes read, 0 on end of stream or zero length, kTimedOut, or kFailed.
int LTLSConnection::Read(void* buffer, unsigned length, int timeoutMs) {
    TLSConnectionState& s = *m_state;
    if (!s.handshakeDone) {
        if (!s.handshakeFailed) {
            s.error = "no TLS session";
        }
        return kFailed; // a failed handshake keeps its own text
    }
    // Closed is checked before fatal because a close also sets fatal, yet it must read as end of
    // stream rather than a failure.
    if (s.closed) {
        return 0;
    }
    if (s.fatal) {
        return kFailed;
    }
    if (length == 0) {
        return 0;
    }
    // The count comes back as an int, so a request is capped at INT_MAX bytes; a request of
    // 3,000,000,000 bytes reads at most 2,147,483,647. A Read may also return fewer bytes than
    // asked.
    const std::size_t wanted = length > static_cast<unsigned>(INT_MAX) ? INT_MAX : length;
    const Deadline deadline(timeoutMs);
    std::size_t count = 0;
    switch (Drive(s, deadline, [&] { return SSL_read_ex(s.ssl, buffer, wanted, &count); })) {
    case Outcome::kDone:
        return static_cast<int>(count);
    case Outcome::kClosed:
        return 0;
    case Outcome::kTimedOut:
        // Nothing sets fatal on a timeout, so a later Read may try again.
        return kTimedOut;
    case Outcome::kFailed:
        break;
    }
    return kFailed;
}

int LTLSConnection::Write(const void* buffer, unsigned length, int timeoutMs) {
    TLSConnectionState& s = *m_state;
    if (!s.handshakeDone) {
        if (!s.handshakeFailed) {
            s.error = "no TLS session";
        }
        return kFailed; // a failed handshake keeps its own text
    }
    // Once a write has timed out, every later Write fails with this text, while Read still works.
    if (s.writeBroken) {
        s.error = "an earlier write did not finish in time";
        return kFailed;
    }
    // Unlike Read, a write after the peer's close is a failure, not a zero.
    if (s.closed) {
        s.error = "the peer closed the connection";
        return kFailed;
    }
    if (s.fatal) {
        return kFailed;
    }
    if (length == 0) {
        return 0;
    }
    const std::size_t wanted = length > static_cast<unsigned>(INT_MAX) ? INT_MAX : length;
    const Deadline deadline(timeoutMs);
    std::size_t count = 0;
    switch (Drive(s, deadline, [&] { return SSL_write_ex(s.ssl, buffer, wanted, &count); })) {
    case Outcome::kDone:
        return static_cast<int>(count);
    case Outcome::kClosed:
        s.error = "the peer closed the connection";
        return kFailed;
    case Outcome::kTimedOut:
        // Only writing is stopped; fatal stays false, so reads can go on.
        s.writeBroken = true;
        return kTimedOut;
    case Outcome::kFailed:
        break;
    }
    return kFailed;
}

// With fatal set and the handshake state unchanged, the destructor skips SSL_shutdown, and Read
// and Write fail at once.
void LTLSConnection::Abandon() {
    TLSConnectionState& s = *m_state;
    s.fatal = true; // no more calls on ssl but freeing it, which writes nothing
    s.error = "the connection has been abandoned";
}

AnsiString LTLSConnection::Protocol() const {
    // The protocol text is empty until the handshake has finished, and so is the cipher text
    // below.
    return m_state->handshakeDone ? AnsiString(SSL_get_version(m_state->ssl)) : AnsiString();
}

AnsiString LTLSConnection::Cipher() const {
    return m_state->handshakeDone ? AnsiString(SSL_get_cipher_name(m_state->ssl)) : AnsiString();
}

AnsiString LTLSConnection::ErrorText() const {
    // This is the last text any call stored. A finished handshake clears it, but a successful Read
    // or Write leaves an older text in place.
    return m_state->error;
}
