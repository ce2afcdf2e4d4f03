// LTLSTransportLayer: one OpenSSL context per endpoint, with its key, certificates and policies.
#include "lfc/net/LTLS.h"

#include "core/NativePath.h"
#include "lfc/core/LLogger.h"
#include "net/TLSInternal.h"

#include <cstring>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

namespace lfc::detail {

TLSLayerState::~TLSLayerState() {
    // The password is wiped before the memory is released. SSL_CTX_free also accepts the null of a
    // layer that failed to build.
    OPENSSL_cleanse(password.data(), password.size());
    SSL_CTX_free(ctx);
}

} // namespace lfc::detail

namespace {

using lfc::detail::TLSLayerState;

// The names under which the version selectors are logged, by selector.
constexpr const wchar_t* kVersionNames[] = {
    L"SSLv2",  // kTLSVersionSSLv2
    L"SSLv23", // kTLSVersionSSLv23
    L"SSLv3",  // kTLSVersionSSLv3
    L"TLSv1",  // kTLSVersionTLSv1
    L"DTLSv1", // kTLSVersionDTLSv1
};
// Valid version selectors run from 0 to kVersionCount - 1, one per name.
constexpr int kVersionCount = static_cast<int>(sizeof kVersionNames / sizeof kVersionNames[0]);

// Seed material beyond this is ignored: the file only adds to a generator that seeds itself.
constexpr long kMaxSeedBytes = 1L << 20;

// Gives OpenSSL the password of the key being read; never prompts.
int PasswordCallback(char* buffer, int size, int /*rwflag*/, void* userdata) {
    const auto* password = static_cast<const std::string*>(userdata);
    if (password == nullptr || size <= 0 || password->size() > static_cast<std::size_t>(size)) {
        return -1;
    }
    std::memcpy(buffer, password->data(), password->size());
    return static_cast<int>(password->size());
}

std::string FilePath(const AnsiString& file) {
    return lfc::detail::NativePath(WideString(file));
}

// The text as a standard string, for building error texts.
const std::string& Text(const AnsiString& text) {
    return text;
}

// Splits a cipher-suite text into its TLS 1.3 suites and its TLS 1.2 cipher list, both ':'-joined.
void SplitSuites(const std::string& text, std::string& tls13, std::string& tls12) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find_first_of(":, \t", pos);
        const std::string entry = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // The position moves past one separator, so two separators in a row yield an empty entry,
        // which the check below skips.
        pos = end == std::string::npos ? text.size() : end + 1;
        if (entry.empty()) {
            continue;
        }
        std::string& target = entry.compare(0, 4, "TLS_") == 0 ? tls13 : tls12;
        if (!target.empty()) {
            target += ':';
        }
        target += entry;
    }
}

} // namespace

// Any failed step returns with ctx null and a stored error text. Then IsValid is false, and every
// setter returns false while keeping that text.
LTLSTransportLayer::LTLSTransportLayer(int mode, const AnsiString& randomSeedFile, int version)
    : m_state(std::make_unique<lfc::detail::TLSLayerState>()) {
    TLSLayerState& s = *m_state;
    s.mode = mode;
    s.version = version;
    if (mode != kTLSModeServer && mode != kTLSModeClient) {
        s.error = "unknown TLS mode " + std::to_string(mode);
        return;
    }
    if (version < 0 || version >= kVersionCount) {
        s.error = "unknown TLS version " + std::to_string(version);
        return;
    }
    LogEvent(kDebugDetail, kLogInformation, L"TLS", WideString(L"Version:") + kVersionNames[version]);

    ERR_clear_error();
    if (!randomSeedFile.empty()) {
        // An unreadable seed file is only logged. Whether the layer can go on is decided by
        // RAND_status below.
        if (RAND_load_file(FilePath(randomSeedFile).c_str(), kMaxSeedBytes) <= 0) {
            ERR_clear_error();
            LogEvent(kDebugDetail, kLogInformation, L"TLS",
                     WideString(L"random seed file '") + WideString(randomSeedFile) +
                         L"' could not be read; the generator seeds itself");
        }
    }
    // Without a seeded generator no context is made, so IsValid stays false.
    if (RAND_status() != 1) {
        s.error = lfc::detail::TakeOpenSslErrors("the random generator is not seeded");
        return;
    }

    SSL_CTX* ctx = SSL_CTX_new(mode == kTLSModeServer ? TLS_server_method() : TLS_client_method());
    if (ctx == nullptr) {
        s.error = lfc::detail::TakeOpenSslErrors("SSL_CTX_new() failed");
        return;
    }
    // TLS 1.2 and later only, whatever the selector; no renegotiation, no compression, no sessions
    // kept between connections. A peer's close without the closing alert reads as a close: the
    // framing of the protocols above notices truncated messages.
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        s.error = lfc::detail::TakeOpenSslErrors("unable to set the minimum protocol version");
        // The context is freed here because it is not yet stored in s.ctx, where the destructor
        // would find it.
        SSL_CTX_free(ctx);
        return;
    }
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_IGNORE_UNEXPECTED_EOF |
                                 SSL_OP_NO_TICKET | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(ctx, 0);
    static const unsigned char kSessionContext[] = "lfc";
    // The size leaves out the terminating NUL, so the context is the three letters alone.
    SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        ERR_clear_error(); // no system store: only the certificates the caller adds are trusted
    }
    // The context is stored only after every required step has worked.
    s.ctx = ctx;
    // The default requires a peer certificate: clients reject servers without one, and servers ask
    // for and require client certificates.
    SetVerification(kTLSVerifyRequire);
}

LTLSTransportLayer::~LTLSTransportLayer() = default;

bool LTLSTransportLayer::IsValid() const {
    return m_state->ctx != nullptr;
}

int LTLSTransportLayer::Mode() const {
    return m_state->mode;
}

int LTLSTransportLayer::Version() const {
    return m_state->version;
}

// The password is used when SetPrivateKeyFile reads the key, so it must be set first. The old
// value is wiped before it is replaced.
bool LTLSTransportLayer::SetPrivateKeyPassword(const AnsiString& password) {
    TLSLayerState& s = *m_state;
    if (s.ctx == nullptr) {
        return false;
    }
    OPENSSL_cleanse(s.password.data(), s.password.size());
    s.password.assign(password.data(), password.size());
    return true;
}

bool LTLSTransportLayer::SetPrivateKeyFile(const AnsiString& file) {
    TLSLayerState& s = *m_state;
    if (s.ctx == nullptr) {
        return false;
    }
    ERR_clear_error();
    BIO* in = BIO_new_file(FilePath(file).c_str(), "r");
    if (in == nullptr) {
        s.error = "cannot open private key file '" + Text(file) + "': " + lfc::detail::TakeOpenSslErrors("");
        return false;
    }
    // The callback hands over the stored password; an unencrypted key ignores it.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, PasswordCallback, &s.password);
    BIO_free(in);
    if (key == nullptr) {
        s.error = "cannot read private key file '" + Text(file) +
                  "' (not a PEM key, or a wrong password): " + lfc::detail::TakeOpenSslErrors("");
        return false;
    }
    const bool ok = SSL_CTX_use_PrivateKey(s.ctx, key) == 1;
    // The context keeps its own reference to the key, so the local one is released whether or not
    // SSL_CTX_use_PrivateKey succeeded.
    EVP_PKEY_free(key);
    if (!ok) {
        s.error = "cannot use private key '" + Text(file) + "': " + lfc::detail::TakeOpenSslErrors("");
    }
    return ok;
}

bool LTLSTransportLayer::SetCertificateFile(const AnsiString& file) {
    TLSLayerState& s = *m_state;
    if (s.ctx == nullptr) {
        return false;
    }
    ERR_clear_error();
    // The first certificate in the file becomes this endpoint's certificate; any that follow are
    // sent as its chain.
    if (SSL_CTX_use_certificate_chain_file(s.ctx, FilePath(file).c_str()) != 1) {
        s.error = "cannot use certificate file '" + Text(file) + "': " + lfc::detail::TakeOpenSslErrors("");
        return false;
    }
    return true;
}

bool LTLSTransportLayer::CheckPrivateKey() {
    TLSLayerState& s = *m_state;
    if (s.ctx == nullptr) {
        return false;
    }
    ERR_clear_error();
    // A missing key, a missing certificate or a mismatch all give the same text, and the queue is
    // cleared so that no entry outlives the call.
    if (SSL_CTX_get0_certificate(s.ctx) == nullptr || SSL_CTX_get0_privatekey(s.ctx) == nullptr ||
        SSL_CTX_check_private_key(s.ctx) != 1) {
        ERR_clear_error();
        s.error = "the private key and the certificate do not match";
        return false;
    }
    return true;
}

bool LTLSTransportLayer::SetCipherSuites(const AnsiString& suites) {
    TLSLayerState& s = *m_state;
    if (s.ctx == nullptr) {
        return false;
    }
    std::string tls13;
    std::string tls12;
    SplitSuites(suites, tls13, tls12);
    ERR_clear_error();
    // Tried on a scratch connection first, so that a list that selects nothing changes nothing.
    SSL* scratch = SSL_new(s.ctx);
    if (scratch == nullptr) {
        s.error = lfc::detail::TakeOpenSslErrors("SSL_new() failed");
        return false;
    }
    // An empty part leaves that protocol's setting as it was. A text with only TLS 1.2 names keeps
    // the current TLS 1.3 suites.
    const bool ok13 = tls13.empty() || SSL_set_ciphersuites(scratch, tls13.c_str()) == 1;
    const bool ok12 = tls12.empty() || SSL_set_cipher_list(scratch, tls12.c_str()) == 1;
    SSL_free(scratch);
    if (!ok13 || !ok12) {
        s.error = "no cipher suite selected by '" + Text(suites) + "': " + lfc::detail::TakeOpenSslErrors("");
        return false;
    }
    // The context is changed only after both parts have passed on the scratch connection.
    if ((!tls13.empty() && SSL_CTX_set_ciphersuites(s.ctx, tls13.c_str()) != 1) ||
        (!tls12.empty() && SSL_CTX_set_cipher_list(s.ctx, tls12.c_str()) != 1)) {
        s.error = "unable to set cipher suites '" + Text(suites) + "': " + lfc::detail::TakeOpenSslErrors("");
        return false;
    }
    return true;
}

// An unknown level leaves the verification flags as they were and returns false.
bool LTLSTransportLayer::SetVerification(int level) {
    TLSLayerState& s = *m_state;
    if (s.ctx == nullptr) {
        return false;
    }
    int flags = 0;
    switch (level) {
    case kTLSVerifyNone:
        flags = SSL_VERIFY_NONE;
        break;
    case kTLSVerifyPeer:
        flags = SSL_VERIFY_PEER;
        break;
    case kTLSVerifyRequire:
        flags = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
        break;
    default:
        s.error = "unknown verification level " + std::to_string(level);
        return false;
    }
    // With no callback, OpenSSL's own verification result decides whether the handshake goes on.
    SSL_CTX_set_verify(s.ctx, flags, nullptr);
    return true;
}

bool LTLSTransportLayer::SetTrustedCertificateFile(const AnsiString& file) {
    TLSLayerState& s = *m_state;
    if (s.ctx == nullptr) {
        return false;
    }
    ERR_clear_error();
    // The file's certificates are added to the store next to any system paths loaded in the
    // constructor.
    if (SSL_CTX_load_verify_locations(s.ctx, FilePath(file).c_str(), nullptr) != 1) {
        s.error =
            "cannot load trusted certificates '" + Text(file) + "': " + lfc::detail::TakeOpenSslErrors("");
        return false;
    }
    return true;
}

// Each connection gets its own SSL from this context and only borrows the socket. The returned
// connection still needs Handshake before it can Read or Write.
std::unique_ptr<LTLSConnection> LTLSTransportLayer::CreateConnection(LSocketDescriptor fd) {
    TLSLayerState& s = *m_state;
    if (s.ctx == nullptr) {
        return nullptr;
    }
    if (fd < 0) {
        s.error = "no socket";
        return nullptr;
    }
    ERR_clear_error();
    auto state = std::make_unique<lfc::detail::TLSConnectionState>();
    state->fd = fd;
    state->mode = s.mode;
    state->ssl = SSL_new(s.ctx);
    if (state->ssl == nullptr) {
        s.error = lfc::detail::TakeOpenSslErrors("SSL_new() failed");
        // Returning drops state; its ssl is still null, so its destructor does nothing.
        return nullptr;
    }
    state->bio = lfc::detail::NewSocketBio(fd);
    if (state->bio == nullptr) {
        s.error = lfc::detail::TakeOpenSslErrors("unable to create the socket BIO");
        // Dropping state frees the new ssl; the handshake never ran, so no closing alert is tried.
        return nullptr;
    }
    // One BIO serves both directions. The SSL takes ownership and frees it, but the socket is
    // never closed.
    SSL_set_bio(state->ssl, state->bio, state->bio);
    // The role is fixed here so that the first SSL_do_handshake in Handshake acts as server or
    // client.
    if (s.mode == kTLSModeServer) {
        SSL_set_accept_state(state->ssl);
    } else {
        SSL_set_connect_state(state->ssl);
    }
    return std::unique_ptr<LTLSConnection>(new LTLSConnection(std::move(state)));
}

AnsiString LTLSTransportLayer::ErrorText() const {
    return m_state->error;
}
