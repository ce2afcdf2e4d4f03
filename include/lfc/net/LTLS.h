// The TLS transport layer used by the socket handle: LTLSTransportLayer holds the settings shared by
// every connection of one endpoint (mode, protocol, key, certificate, trusted certificates, cipher
// suites, peer verification); LTLSConnection runs one TLS session over a connected stream socket.
//
// Protocol: every LTLSVersion selector negotiates TLS 1.2 or later; older protocols are never offered
// or accepted. The selector only names the line logged when the layer is created.
//
// Sockets are borrowed, never owned or closed, and may be blocking or non-blocking: the connection
// never changes the socket's mode, reads and writes it without blocking, and does every wait itself
// with poll, bounded by the time limit given to the call (milliseconds; negative means no limit).
// No call raises SIGPIPE, whatever the process's signal disposition.
//
// Errors: operations answer false (or a negative count) and keep a one-line text readable through
// ErrorText(). The key password never appears in an error text or a log line.
//
// Threads: a layer is set up by one thread at a time. Connections are independent of each other and
// of their layer: each is used by one thread at a time, and may outlive the layer that created it.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/net/LSocketDescriptor.h"

#include <memory>

namespace lfc::detail {
struct TLSLayerState;
struct TLSConnectionState;
} // namespace lfc::detail

// Protocol selector of a layer. Each value is logged at creation under its historical name (debug
// level 3, source "TLS"); all of them negotiate TLS 1.2 or later.
enum LTLSVersion : int {
    kTLSVersionSSLv2 = 0,  // "Version:SSLv2"
    kTLSVersionSSLv23 = 1, // "Version:SSLv23" (the negotiating method)
    kTLSVersionSSLv3 = 2,  // "Version:SSLv3"
    kTLSVersionTLSv1 = 3,  // "Version:TLSv1"
    kTLSVersionDTLSv1 = 4, // "Version:DTLSv1"
};

// Which side of the handshake a layer's connections take.
enum LTLSMode : int {
    kTLSModeServer = 1,
    kTLSModeClient = 2,
};

// Peer certificate verification, as given to LTLSTransportLayer::SetVerification.
enum LTLSVerification : int {
    kTLSVerifyNone = 0,    // the peer's certificate is not checked
    kTLSVerifyPeer = 1,    // a server asks for a client certificate and checks it when one is sent;
                           // a client checks the server's certificate
    kTLSVerifyRequire = 2, // as kTLSVerifyPeer, and a server refuses a client without a certificate
};

class LTLSConnection;

// Settings of one endpoint and the factory of its connections. The layer starts with peer
// verification kTLSVerifyRequire, the system's trusted certificates (OpenSSL's default locations,
// which honour SSL_CERT_FILE and SSL_CERT_DIR) and OpenSSL's default cipher suites.
class LFC_API LTLSTransportLayer final {
public:
    // mode: an LTLSMode value; version: an LTLSVersion value. Never throws: when the layer cannot be
    // created (unknown mode or selector, OpenSSL failure) IsValid() is false and ErrorText() says why.
    // randomSeedFile: when not empty, its bytes (up to 1 MiB) are mixed into OpenSSL's generator; a
    // file that cannot be read does not fail the layer, whose generator seeds itself from the system.
    LTLSTransportLayer(int mode, const AnsiString& randomSeedFile, int version);
    ~LTLSTransportLayer();
    LTLSTransportLayer(const LTLSTransportLayer&) = delete;
    LTLSTransportLayer& operator=(const LTLSTransportLayer&) = delete;

    bool IsValid() const;
    int Mode() const;
    int Version() const;

    // The password used to decrypt the next private key loaded; kept in memory until replaced or the
    // layer is destroyed, then wiped. Fails only on an invalid layer.
    bool SetPrivateKeyPassword(const AnsiString& password);
    // Loads the PEM private key (decrypted with the password when encrypted) as the endpoint's key.
    // The file is read at once; a key that cannot be read or decrypted fails.
    bool SetPrivateKeyFile(const AnsiString& file);
    // Loads the PEM certificate file: the endpoint's certificate, optionally followed by the
    // intermediate certificates sent with it.
    bool SetCertificateFile(const AnsiString& file);
    // True when a private key and a certificate are loaded and belong together.
    bool CheckPrivateKey();
    // The cipher suites offered and accepted, as one list separated by ':', ',' or blanks. Names of
    // TLS 1.3 suites (TLS_AES_128_GCM_SHA256, ...) select the TLS 1.3 suites; the other entries form an
    // OpenSSL cipher list for TLS 1.2. A part left empty keeps its defaults, so "" keeps both. False,
    // with nothing changed, when a part selects no suite.
    bool SetCipherSuites(const AnsiString& suites);
    // level: an LTLSVerification value; false for any other value.
    bool SetVerification(int level);
    // Adds the PEM certificates of the file to the trusted certificates (certification authorities).
    bool SetTrustedCertificateFile(const AnsiString& file);

    // A new connection on the connected socket fd, not yet shaken hands; the caller owns it. Null on
    // failure (ErrorText() says why). fd stays owned by the caller and must outlive the connection.
    std::unique_ptr<LTLSConnection> CreateConnection(LSocketDescriptor fd);

    // The text of the last failure of this layer; "" before any.
    AnsiString ErrorText() const;

private:
    std::unique_ptr<lfc::detail::TLSLayerState> m_state;
};

// One TLS session over a borrowed socket. The destructor sends the closing alert when the session is
// open (and not abandoned) and the socket can take it at once; it never waits and never closes the
// socket.
class LFC_API LTLSConnection final {
public:
    // Results of Read and Write besides a byte count.
    static constexpr int kFailed = -1;   // the connection failed; ErrorText() says why
    static constexpr int kTimedOut = -2; // the time limit expired first (see Read and Write)

    ~LTLSConnection();
    LTLSConnection(const LTLSConnection&) = delete;
    LTLSConnection& operator=(const LTLSConnection&) = delete;

    // Client side only, before Handshake: the name (or dotted/IPv6 address) the server is expected to
    // be. A host name is also sent as the server name indication. When verification is on, the
    // server's certificate must then be issued to that name. Ignored on the server side.
    bool SetPeerName(const AnsiString& name);

    // Runs the client or the server handshake (by the layer's mode) within the time limit. False on
    // failure, on timeout ("the time limit expired") and when called again after a failure.
    bool Handshake(int timeoutMs);

    // Waits until decrypted data is pending or the socket has something to read (data, the peer's
    // close, or an error, which the next Read reports), at most timeoutMs (0: only looks). False when
    // nothing came in time.
    bool NetworkDataAvailable(int timeoutMs);

    // Reads up to length bytes of application data (at most INT_MAX), waiting at most timeoutMs for
    // the first of them. Returns the count read (> 0), 0 when the peer closed the connection (with or
    // without the closing alert) or length is 0, kTimedOut (nothing is lost; the call may be repeated)
    // or kFailed.
    int Read(void* buffer, unsigned length, int timeoutMs);

    // Writes length bytes (at most INT_MAX in one call), waiting at most timeoutMs in all. Returns the
    // count written (all of it), kTimedOut or kFailed. After kTimedOut part of the data may have gone
    // and every later Write fails: the connection should be closed.
    int Write(const void* buffer, unsigned length, int timeoutMs);

    // Drops the session without a word, for a socket that has been handed on: from now on nothing is
    // read from or written to the socket, not even the closing alert when the connection is
    // destroyed. Read and Write then fail.
    void Abandon();

    // After a successful handshake: the protocol ("TLSv1.3", "TLSv1.2") and the cipher suite name;
    // "" before.
    AnsiString Protocol() const;
    AnsiString Cipher() const;

    // The text of the last failure of this connection; "" before any.
    AnsiString ErrorText() const;

private:
    friend class LTLSTransportLayer;
    LFC_LOCAL explicit LTLSConnection(std::unique_ptr<lfc::detail::TLSConnectionState> state);

    std::unique_ptr<lfc::detail::TLSConnectionState> m_state;
};
