// The socket BIO of the TLS layer, its error texts and the deadlines of its waits.
#include "net/TLSInternal.h"

#include <climits>

#include <openssl/err.h>

namespace lfc::detail {

namespace {

// Per-BIO state: the borrowed socket and the errno of the last hard failure. SocketBioDestroy
// deletes it.
struct SocketBioData {
    SocketId fd = kNoSocket;
    int lastErrno = 0;
};

SocketBioData* DataOf(BIO* bio) {
    return static_cast<SocketBioData*>(BIO_get_data(bio));
}

// Returns the bytes sent. On "would block" it returns -1 with the retry flag set, which OpenSSL
// reports as SSL_ERROR_WANT_WRITE. On failure it returns -1 without the flag and records the
// errno, which Drive reads under SSL_ERROR_SYSCALL.
int SocketBioWrite(BIO* bio, const char* data, int length) {
    SocketBioData* state = DataOf(bio);
    // Flags are cleared first so that a flag left by an earlier call never turns this result into
    // a retry.
    BIO_clear_retry_flags(bio);
    if (state == nullptr || length <= 0) {
        return 0;
    }
    std::size_t count = 0;
    int error = 0;
    switch (SocketTrySend(state->fd, data, static_cast<std::size_t>(length), count, error)) {
    case SocketAttempt::kDone:
        return static_cast<int>(count);
    case SocketAttempt::kWouldBlock:
        BIO_set_retry_write(bio);
        return -1;
    case SocketAttempt::kFailed:
        break;
    }
    state->lastErrno = error;
    return -1;
}

// Works like SocketBioWrite, except that a 0 return is the peer's end of stream, not an error.
int SocketBioRead(BIO* bio, char* data, int length) {
    SocketBioData* state = DataOf(bio);
    BIO_clear_retry_flags(bio);
    if (state == nullptr || length <= 0) {
        return 0;
    }
    std::size_t count = 0;
    int error = 0;
    switch (SocketTryReceive(state->fd, data, static_cast<std::size_t>(length), count, error)) {
    case SocketAttempt::kDone:
        return static_cast<int>(count); // 0: the peer closed its side
    case SocketAttempt::kWouldBlock:
        BIO_set_retry_read(bio);
        return -1;
    case SocketAttempt::kFailed:
        break;
    }
    state->lastErrno = error;
    return -1;
}

// Only a flush reports success. Every other command, such as a pending-bytes query, gets 0, since
// the BIO buffers nothing.
long SocketBioCtrl(BIO* /*bio*/, int command, long /*num*/, void* /*ptr*/) {
    switch (command) {
    case BIO_CTRL_FLUSH: // every write goes straight to the socket
        return 1;
    default:
        return 0;
    }
}

// The BIO starts uninitialised with no data until NewSocketBio attaches a SocketBioData.
int SocketBioCreate(BIO* bio) {
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 0);
    return 1;
}

// Deletes only the attached data; the socket stays open for its owner.
int SocketBioDestroy(BIO* bio) {
    if (bio == nullptr) {
        return 0;
    }
    delete DataOf(bio);
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 0);
    return 1;
}

// Made once per process and kept for its life.
const BIO_METHOD* SocketBioMethod() {
    // The static local is built once, even with threads racing. If BIO_meth_new fails, the null is
    // kept and every NewSocketBio returns null.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "lfc socket");
        if (m != nullptr) {
            BIO_meth_set_write(m, SocketBioWrite);
            BIO_meth_set_read(m, SocketBioRead);
            BIO_meth_set_ctrl(m, SocketBioCtrl);
            BIO_meth_set_create(m, SocketBioCreate);
            BIO_meth_set_destroy(m, SocketBioDestroy);
        }
        return m;
    }();
    return method;
}

} // namespace

BIO* NewSocketBio(SocketId fd) {
    const BIO_METHOD* method = SocketBioMethod();
    if (method == nullptr) {
        return nullptr;
    }
    BIO* bio = BIO_new(method);
    if (bio == nullptr) {
        return nullptr;
    }
    // Init is set only after the data is attached, so the read and write callbacks never see a BIO
    // without a socket.
    auto* state = new SocketBioData;
    state->fd = fd;
    BIO_set_data(bio, state);
    BIO_set_init(bio, 1);
    return bio;
}

int SocketBioErrno(BIO* bio) {
    SocketBioData* state = bio != nullptr ? DataOf(bio) : nullptr;
    return state != nullptr ? state->lastErrno : 0;
}

void ClearSocketBioErrno(BIO* bio) {
    if (SocketBioData* state = bio != nullptr ? DataOf(bio) : nullptr) {
        state->lastErrno = 0;
    }
}

// Drains the whole queue even after finding the verify failure, so no old entry is left for a
// later call. An entry already in the text is skipped: A, A, B gives "A; B".
std::string TakeOpenSslErrors(const std::string& fallback, bool* verifyFailed) {
    std::string text;
    unsigned long code;
    if (verifyFailed != nullptr) {
        *verifyFailed = false;
    }
    while ((code = ERR_get_error()) != 0) {
        if (verifyFailed != nullptr && ERR_GET_LIB(code) == ERR_LIB_SSL &&
            ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
            *verifyFailed = true;
        }
        const char* reason = ERR_reason_error_string(code);
        std::string entry;
        if (reason != nullptr) {
            entry = reason;
        } else {
            // Codes without a reason string fall back to the full error string, cut to 255
            // characters.
            char buffer[256];
            ERR_error_string_n(code, buffer, sizeof buffer);
            entry = buffer;
        }
        if (text.find(entry) != std::string::npos) {
            continue; // the same reason from several levels of the call
        }
        if (!text.empty()) {
            text += "; ";
        }
        text += entry;
    }
    return text.empty() ? fallback : text;
}

// The clock starts when the Deadline is made. A limit of 0 gives a deadline that has already
// passed; a negative limit gives none.
Deadline::Deadline(int timeoutMs)
    : m_unlimited(timeoutMs < 0),
      m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs)) {}

int Deadline::RemainingMs() const {
    if (m_unlimited) {
        return -1;
    }
    const auto left = m_end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    // Rounding up keeps a wait from giving up early: 0.3 ms left gives 1. Values beyond int are
    // capped at INT_MAX.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

} // namespace lfc::detail
