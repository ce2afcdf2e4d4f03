// The TLS layer between two of its own endpoints over socket pairs, and against openssl s_server and
// s_client as independent peers over loopback TCP.
#include "lfc/core/LLogger.h"
#include "lfc/net/LTLS.h"
#include "support/LogCapture.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using lfc::test::CommandProcess;
using lfc::test::LogCapture;
using lfc::test::TestCertificates;

// Bounds every wait for a peer that is expected to answer; never reached when things work.
constexpr int kLimitMs = 20000;

// All certificate paths, the option defaults and the case tables are read through this one
// accessor, so each test sees the same set of files.
const TestCertificates& Certs() {
    return TestCertificates::Get();
}

class TLSTest : public ::testing::Test {
protected:
    // ASSERT_TRUE in SetUp ends the test before its body runs, so no test touches TLS when the
    // certificate set failed to build; the set's own error text is printed.
    void SetUp() override { ASSERT_TRUE(Certs().ok()) << Certs().error(); }
};

// Two connected sockets, closed at the end.
struct SocketPair {
    // If socketpair fails, both descriptors stay -1. CreateConnection then receives -1, and the
    // destructor skips them. SOCK_CLOEXEC keeps the descriptors out of the openssl programs that
    // other tests start with exec.
    explicit SocketPair(bool nonBlocking = false) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0, fds) ==
            0) {
            server = fds[0];
            client = fds[1];
        }
    }
    // Only non-negative descriptors are closed. A test that closes one end itself sets that field
    // to -1 first, so the same descriptor number is not closed twice.
    ~SocketPair() {
        for (int fd : {server, client}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    // Copying is removed so that no two objects close the same pair of descriptors.
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    int server = -1;
    int client = -1;
};

struct ServerOptions {
    // The defaults are read each time an options value is made. An empty suites string is also
    // handed to SetCipherSuites, and the tests expect that call to succeed.
    int verification = kTLSVerifyPeer;
    std::string cert = Certs().serverCert;
    std::string suites;
    int version = kTLSVersionSSLv23;
};

// The private key is loaded before the certificate so that CheckPrivateKey can compare the two.
// EXPECT is used instead of ASSERT because gtest's ASSERT only works in void functions, so a
// failed step is recorded and a layer is still returned.
std::unique_ptr<LTLSTransportLayer> ServerLayer(const ServerOptions& o = {}) {
    auto layer = std::make_unique<LTLSTransportLayer>(kTLSModeServer, "", o.version);
    EXPECT_TRUE(layer->IsValid()) << layer->ErrorText();
    EXPECT_TRUE(layer->SetPrivateKeyFile(Certs().serverKey)) << layer->ErrorText();
    EXPECT_TRUE(layer->SetCertificateFile(o.cert)) << layer->ErrorText();
    EXPECT_TRUE(layer->CheckPrivateKey()) << layer->ErrorText();
    EXPECT_TRUE(layer->SetCipherSuites(o.suites)) << layer->ErrorText();
    EXPECT_TRUE(layer->SetVerification(o.verification)) << layer->ErrorText();
    // The server also trusts the CA so that it can check client certificates when its verification
    // level asks for them.
    EXPECT_TRUE(layer->SetTrustedCertificateFile(Certs().caCert)) << layer->ErrorText();
    return layer;
}

struct ClientOptions {
    // By default the client requires a verified server certificate, trusts the test CA and
    // presents no certificate of its own.
    int verification = kTLSVerifyRequire;
    bool trustCA = true;
    bool withCert = false;
    std::string suites;
    int version = kTLSVersionSSLv23;
};

// The key and certificate are loaded only with withCert, and the CA only with trustCA. This lets
// PeerVerification build clients that have no certificate or that do not trust the server's
// issuer.
std::unique_ptr<LTLSTransportLayer> ClientLayer(const ClientOptions& o = {}) {
    auto layer = std::make_unique<LTLSTransportLayer>(kTLSModeClient, "", o.version);
    EXPECT_TRUE(layer->IsValid()) << layer->ErrorText();
    if (o.withCert) {
        EXPECT_TRUE(layer->SetPrivateKeyFile(Certs().clientKey)) << layer->ErrorText();
        EXPECT_TRUE(layer->SetCertificateFile(Certs().clientCert)) << layer->ErrorText();
    }
    EXPECT_TRUE(layer->SetCipherSuites(o.suites)) << layer->ErrorText();
    EXPECT_TRUE(layer->SetVerification(o.verification)) << layer->ErrorText();
    if (o.trustCA) {
        EXPECT_TRUE(layer->SetTrustedCertificateFile(Certs().caCert)) << layer->ErrorText();
    }
    return layer;
}

// Both ends of one session after their handshakes. A side whose handshake failed shuts its socket
// down, so the other side never waits for it.
struct Session {
    // Either pointer is null when CreateConnection failed; the two flags hold each side's
    // Handshake result.
    std::unique_ptr<LTLSConnection> server;
    std::unique_ptr<LTLSConnection> client;
    bool serverOk = false;
    bool clientOk = false;
};

// Both handshakes must run at once because each side waits for the other's messages, so the server
// runs on a second thread. The lambda captures s and fds by reference, which is valid only because
// the thread is joined before return. Shutting down a failed side's socket makes the other side's
// pending read see end of stream instead of waiting up to kLimitMs.
Session Handshake(LTLSTransportLayer& serverLayer, LTLSTransportLayer& clientLayer, const SocketPair& fds,
                  const std::string& peerName = "") {
    Session s;
    s.server = serverLayer.CreateConnection(fds.server);
    s.client = clientLayer.CreateConnection(fds.client);
    if (s.server == nullptr || s.client == nullptr) {
        ADD_FAILURE() << "no connection: " << serverLayer.ErrorText() << clientLayer.ErrorText();
        return s;
    }
    // With an empty name no peer name is set on the client; the host name cases of
    // PeerVerification pass one.
    if (!peerName.empty()) {
        EXPECT_TRUE(s.client->SetPeerName(peerName)) << s.client->ErrorText();
    }
    std::thread serverSide([&] {
        s.serverOk = s.server->Handshake(kLimitMs);
        if (!s.serverOk) {
            shutdown(fds.server, SHUT_RDWR);
        }
    });
    s.clientOk = s.client->Handshake(kLimitMs);
    if (!s.clientOk) {
        shutdown(fds.client, SHUT_RDWR);
    }
    serverSide.join();
    return s;
}

// Reads until the connection delivered `count` bytes, the peer closed or a call failed.
std::string ReadExactly(LTLSConnection& connection, std::size_t count) {
    std::string data;
    std::vector<char> buffer(65536);
    while (data.size() < count) {
        const unsigned want = static_cast<unsigned>(std::min(buffer.size(), count - data.size()));
        const int n = connection.Read(buffer.data(), want, kLimitMs);
        if (n <= 0) {
            break;
        }
        data.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return data;
}

// Reads one byte at a time so nothing after the newline is consumed. The newline is dropped, and
// any result other than 1 ends the line early with what was gathered.
std::string ReadLine(LTLSConnection& connection) {
    std::string line;
    char c;
    while (connection.Read(&c, 1, kLimitMs) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

// A listening TCP socket on 127.0.0.1 with a port chosen by the kernel.
struct Listener {
    // The zeroed address leaves the port at 0, so bind lets the kernel pick a port; getsockname
    // then reads it back into addr, which is why len is set first. On any failure port stays 0,
    // and the tests assert port > 0.
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ADD_FAILURE() << "listen: " << std::strerror(errno);
            return;
        }
        port = ntohs(addr.sin_port);
    }
    ~Listener() {
        if (fd >= 0) {
            close(fd);
        }
    }
    // The accepted socket, or -1 when nobody connected in time.
    int Accept() {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, kLimitMs) != 1) {
            return -1;
        }
        return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

    int fd = -1;
    int port = 0;
};

// Returns -1 when socket fails, since fd is already -1, and also when connect fails, after closing
// the socket. The connect is blocking, to loopback.
int ConnectTcp(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Closes the socket when the scope ends, also when an ASSERT leaves the test early. Tests declare
// it before the connection that uses it, so the connection is destroyed first, while the
// descriptor is still open.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Each selector, including the SSLv2, SSLv3 and DTLSv1 ones, is given to both layers. The test
// expects both to log it and the handshake to still settle on TLS 1.2 or 1.3, with both ends
// agreeing.
TEST_F(TLSTest, EveryVersionSelectorIsLoggedAndNegotiatesTls12OrLater) {
    struct Case {
        int version;
        const wchar_t* logged;
    };
    const Case cases[] = {
        {kTLSVersionSSLv2, L"Version:SSLv2"},   {kTLSVersionSSLv23, L"Version:SSLv23"},
        {kTLSVersionSSLv3, L"Version:SSLv3"},   {kTLSVersionTLSv1, L"Version:TLSv1"},
        {kTLSVersionDTLSv1, L"Version:DTLSv1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        LogCapture log(kDebugDetail);
        ServerOptions so;
        so.version = c.version;
        ClientOptions co;
        co.version = c.version;
        auto server = ServerLayer(so);
        auto client = ClientLayer(co);
        EXPECT_EQ(server->Version(), c.version);
        // Two entries means one from each of the two layers built while the capture was active.
        EXPECT_EQ(log.Count(L"TLS", c.logged), 2);

        SocketPair fds;
        Session s = Handshake(*server, *client, fds);
        ASSERT_TRUE(s.serverOk) << s.server->ErrorText();
        ASSERT_TRUE(s.clientOk) << s.client->ErrorText();
        EXPECT_TRUE(s.client->Protocol() == "TLSv1.3" || s.client->Protocol() == "TLSv1.2")
            << s.client->Protocol();
        EXPECT_EQ(s.client->Protocol(), s.server->Protocol());
        EXPECT_FALSE(s.client->Cipher().empty());
    }
}

TEST_F(TLSTest, UnknownModeOrVersionGivesAnUnusableLayer) {
    // The first two pairs use mode values 0 and 3 with version 1; the last two use a known mode
    // constant with version 5 or -1. Each must give a layer on which every later call fails too.
    const std::pair<int, int> cases[] = {{0, 1}, {3, 1}, {kTLSModeServer, 5}, {kTLSModeClient, -1}};
    SocketPair fds;
    for (const auto& [mode, version] : cases) {
        SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(version));
        LTLSTransportLayer layer(mode, "", version);
        EXPECT_FALSE(layer.IsValid());
        EXPECT_FALSE(layer.ErrorText().empty());
        EXPECT_FALSE(layer.SetCipherSuites(""));
        EXPECT_FALSE(layer.SetPrivateKeyFile(Certs().serverKey));
        // A layer that is not valid returns no connection, so the shared socket pair is never
        // actually used.
        EXPECT_EQ(layer.CreateConnection(fds.client), nullptr);
    }
}

// One path points to a 64-byte file written by openssl rand and the other to a file that does not
// exist. The layer must be valid in both cases.
TEST_F(TLSTest, RandomSeedFileIsOptional) {
    const std::string seed = Certs().dir + "/seed.bin";
    ASSERT_EQ(lfc::test::RunProgram({"openssl", "rand", "-out", seed, "64"}), 0);
    for (const std::string& file : {seed, Certs().dir + "/no-such-seed"}) {
        SCOPED_TRACE(file);
        LTLSTransportLayer layer(kTLSModeClient, file, kTLSVersionSSLv23);
        EXPECT_TRUE(layer.IsValid()) << layer.ErrorText();
    }
}

// keyLoads, certLoads and matches give the expected results of the three calls in order. Loading a
// certificate succeeds or fails on its own, while the match check fails whenever either load
// failed or the key belongs to another certificate.
TEST_F(TLSTest, PrivateKeyPasswordAndCertificateMatch) {
    const TestCertificates& c = Certs();
    struct Case {
        const char* name;
        std::string key;
        std::string password;
        std::string cert;
        bool keyLoads;
        bool certLoads;
        bool matches;
    };
    const Case cases[] = {
        {"plain key", c.serverKey, "", c.serverCert, true, true, true},
        {"encrypted key, right password", c.encryptedServerKey, c.password, c.serverCert, true, true, true},
        {"encrypted key, wrong password", c.encryptedServerKey, "Wrong-Secret-42", c.serverCert, false, true,
         false},
        {"encrypted key, no password", c.encryptedServerKey, "", c.serverCert, false, true, false},
        {"key of another certificate", c.otherKey, "", c.serverCert, true, true, false},
        {"missing key file", c.dir + "/missing.key", "", c.serverCert, false, true, false},
        {"missing certificate file", c.serverKey, "", c.dir + "/missing.crt", true, false, false},
        {"a key given as certificate", c.serverKey, "", c.serverKey, true, false, false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        LTLSTransportLayer layer(kTLSModeServer, "", kTLSVersionSSLv23);
        ASSERT_TRUE(layer.IsValid());
        // The password is set before the key file is loaded, because an encrypted key is decrypted
        // as it loads.
        EXPECT_TRUE(layer.SetPrivateKeyPassword(t.password));
        EXPECT_EQ(layer.SetPrivateKeyFile(t.key), t.keyLoads) << layer.ErrorText();
        EXPECT_EQ(layer.SetCertificateFile(t.cert), t.certLoads) << layer.ErrorText();
        EXPECT_EQ(layer.CheckPrivateKey(), t.matches) << layer.ErrorText();
        if (!t.matches) {
            EXPECT_FALSE(layer.ErrorText().empty());
        }
        // The password never shows in what the layer reports.
        EXPECT_EQ(layer.ErrorText().find("Wrong-Secret-42"), std::string::npos);
        EXPECT_EQ(layer.ErrorText().find(c.password), std::string::npos);
    }

    // A layer with neither key nor certificate loaded must fail the match check.
    LTLSTransportLayer empty(kTLSModeServer, "", kTLSVersionSSLv23);
    EXPECT_FALSE(empty.CheckPrivateKey());
}

TEST_F(TLSTest, CipherSuitesAreAppliedAndBadListsChangeNothing) {
    LTLSTransportLayer layer(kTLSModeClient, "", kTLSVersionSSLv23);
    // The third list mixes a valid TLS 1.3 suite with an unknown name and must still be rejected
    // as a whole.
    for (const char* bad : {"NOT-A-CIPHER", "TLS_NOT_A_SUITE", "TLS_AES_128_GCM_SHA256:NOT-A-CIPHER"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(layer.SetCipherSuites(bad));
        EXPECT_FALSE(layer.ErrorText().empty());
    }

    struct Case {
        const char* serverSuites;
        const char* clientSuites;
        bool ok;
        const char* cipher;
    };
    // Rows, in order: both sides use their defaults, so no cipher is pinned; both sides name the
    // same suite; the client offers a ", "-separated list and the TLS 1.3 suite in it is expected
    // to be chosen; and the two sides have no suite in common, so both handshakes must fail.
    const Case cases[] = {
        {"", "", true, nullptr},
        {"TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256", true, "TLS_AES_128_GCM_SHA256"},
        {"", "TLS_CHACHA20_POLY1305_SHA256, ECDHE-ECDSA-AES128-GCM-SHA256", true,
         "TLS_CHACHA20_POLY1305_SHA256"},
        {"TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serverSuites) + " / " + c.clientSuites);
        ServerOptions so;
        so.suites = c.serverSuites;
        ClientOptions co;
        co.suites = c.clientSuites;
        auto server = ServerLayer(so);
        auto client = ClientLayer(co);
        // A rejected list leaves the one set before in force.
        EXPECT_FALSE(client->SetCipherSuites("NOT-A-CIPHER"));
        SocketPair fds;
        Session s = Handshake(*server, *client, fds);
        EXPECT_EQ(s.serverOk, c.ok) << s.server->ErrorText();
        EXPECT_EQ(s.clientOk, c.ok) << s.client->ErrorText();
        if (c.ok && c.cipher != nullptr) {
            EXPECT_EQ(s.client->Cipher(), c.cipher);
        }
        if (!c.ok) {
            EXPECT_FALSE(s.server->ErrorText().empty());
            // After a failed handshake the client reports no protocol.
            EXPECT_TRUE(s.client->Protocol().empty());
        }
    }
}

TEST_F(TLSTest, PeerVerification) {
    struct Case {
        const char* name;
        ServerOptions server;
        ClientOptions client;
        std::string peerName;
        bool ok;
        const char* clientError; // part of the client's error text when the client fails
    };
    // The arguments are verification level, trust in the CA and whether a certificate is
    // presented. The case names read level 0 as verifying nothing, 1 as asking and 2 as requiring.
    auto client = [](int verification, bool trustCA, bool withCert) {
        ClientOptions o;
        o.verification = verification;
        o.trustCA = trustCA;
        o.withCert = withCert;
        return o;
    };
    auto server = [](int verification, const std::string& cert) {
        ServerOptions o;
        o.verification = verification;
        o.cert = cert;
        return o;
    };
    const std::string good = Certs().serverCert;
    const std::string selfSigned = Certs().selfSignedCert;
    const Case cases[] = {
        {"server asks, client has no certificate", server(1, good), client(2, true, false), "", true,
         nullptr},
        {"server requires, client has one", server(2, good), client(2, true, true), "", true, nullptr},
        {"server requires, client has none", server(2, good), client(2, true, false), "", false, nullptr},
        {"client does not trust the issuer", server(1, good), client(2, false, false), "", false,
         "certificate verify failed"},
        {"client verifies nothing", server(1, selfSigned), client(0, false, false), "", true, nullptr},
        {"self-signed server certificate", server(1, selfSigned), client(2, true, false), "", false,
         "self-signed certificate"},
        {"client level 1 verifies too", server(1, selfSigned), client(1, true, false), "", false,
         "certificate verify failed"},
        {"host name matches", server(1, good), client(2, true, false), "localhost", true, nullptr},
        {"address matches", server(1, good), client(2, true, false), "127.0.0.1", true, nullptr},
        {"host name differs", server(1, good), client(2, true, false), "other.example", false,
         "hostname mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto serverLayer = ServerLayer(c.server);
        auto clientLayer = ClientLayer(c.client);
        SocketPair fds;
        Session s = Handshake(*serverLayer, *clientLayer, fds, c.peerName);
        // The server result is compared with ok in every row. The client result is pinned only in
        // rows that name a client error; otherwise it is judged by the read below.
        EXPECT_EQ(s.serverOk, c.ok) << s.server->ErrorText();
        if (c.clientError != nullptr) {
            EXPECT_FALSE(s.clientOk);
            EXPECT_NE(s.client->ErrorText().find(c.clientError), std::string::npos) << s.client->ErrorText();
        }
        // A client whose handshake failed has nothing left to check.
        if (!s.clientOk) {
            continue;
        }
        // A client refused by the server learns it at the latest when it reads (TLS 1.3 finishes the
        // client's handshake before the server has checked its certificate).
        char byte;
        // On success one byte from the server must reach the client. A refused client instead
        // reads end of stream or an error, never data.
        if (c.ok) {
            ASSERT_EQ(s.server->Write("x", 1, kLimitMs), 1);
            EXPECT_EQ(s.client->Read(&byte, 1, kLimitMs), 1);
        } else {
            EXPECT_LE(s.client->Read(&byte, 1, kLimitMs), 0);
        }
    }
}

TEST_F(TLSTest, LargeTransferBothWaysOnBlockingAndNonBlockingSockets) {
    // The size is 3145745 bytes, which is not a multiple of the 65536-byte read buffer, so the
    // last read is a short one. The byte pattern depends on the position, so lost, duplicated or
    // reordered chunks change the content.
    std::string payload(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>((i * 131) ^ (i >> 9));
    }
    for (bool nonBlocking : {false, true}) {
        SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
        auto server = ServerLayer();
        auto client = ClientLayer();
        SocketPair fds(nonBlocking);
        Session s = Handshake(*server, *client, fds);
        ASSERT_TRUE(s.serverOk && s.clientOk) << s.server->ErrorText() << s.client->ErrorText();

        // The server takes everything, then sends it back; each side waits on full socket buffers.
        // (A connection is used by one thread at a time, so the directions take turns.)
        std::thread echo([&] {
            // The write result is not checked here; the comparison of the echoed data below
            // catches a short echo.
            const std::string got = ReadExactly(*s.server, payload.size());
            s.server->Write(got.data(), static_cast<unsigned>(got.size()), kLimitMs);
        });
        // Because the server reads everything before it answers, the client's single large Write
        // is not held up by reply data waiting on the socket.
        EXPECT_EQ(s.client->Write(payload.data(), static_cast<unsigned>(payload.size()), kLimitMs),
                  static_cast<int>(payload.size()))
            << s.client->ErrorText();
        const std::string received = ReadExactly(*s.client, payload.size());
        echo.join();
        // EXPECT_TRUE on == is used instead of EXPECT_EQ so that a mismatch prints only the size,
        // not megabytes of payload.
        EXPECT_TRUE(received == payload) << received.size();
    }
}

TEST_F(TLSTest, PendingDataAndTimeLimits) {
    auto server = ServerLayer();
    auto client = ClientLayer();
    SocketPair fds;
    Session s = Handshake(*server, *client, fds);
    ASSERT_TRUE(s.serverOk && s.clientOk);

    char buffer[200];
    // Nothing has been sent yet, so a zero wait returns false at once.
    EXPECT_FALSE(s.client->NetworkDataAvailable(0));
    // A 20 ms limit with no data returns kTimedOut, and the error text names the cause.
    EXPECT_EQ(s.client->Read(buffer, sizeof buffer, 20), LTLSConnection::kTimedOut);
    EXPECT_EQ(s.client->ErrorText(), "the time limit expired");

    // After a time-out the session goes on; bytes decrypted but not yet read count as available even
    // when the socket itself has nothing more.
    const std::string message(100, 'm');
    // Trace: 100 bytes are sent and 1 is read, which leaves 99 held by the connection. The second
    // read asks for 200 bytes and gets exactly those 99, after which nothing is available.
    ASSERT_EQ(s.server->Write(message.data(), 100, kLimitMs), 100);
    EXPECT_TRUE(s.client->NetworkDataAvailable(kLimitMs));
    ASSERT_EQ(s.client->Read(buffer, 1, kLimitMs), 1);
    EXPECT_TRUE(s.client->NetworkDataAvailable(0));
    ASSERT_EQ(s.client->Read(buffer, sizeof buffer, kLimitMs), 99);
    EXPECT_FALSE(s.client->NetworkDataAvailable(0));
    // A request for zero bytes returns 0.
    EXPECT_EQ(s.client->Read(buffer, 0, kLimitMs), 0);

    // A peer that never answers the handshake.
    SocketPair silent;
    auto connection = client->CreateConnection(silent.client);
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(connection->Handshake(20));
    EXPECT_EQ(connection->ErrorText(), "the time limit expired");
    // A second Handshake with the long limit still fails. After that, Read and Write return
    // kFailed instead of waiting or timing out.
    EXPECT_FALSE(connection->Handshake(kLimitMs));
    EXPECT_EQ(connection->Read(buffer, 1, kLimitMs), LTLSConnection::kFailed);
    EXPECT_EQ(connection->Write("x", 1, kLimitMs), LTLSConnection::kFailed);
}

TEST_F(TLSTest, PeerCloseReadsAsEndOfData) {
    for (bool abrupt : {false, true}) {
        SCOPED_TRACE(abrupt ? "socket closed without the closing alert" : "closing alert");
        auto server = ServerLayer();
        auto client = ClientLayer();
        SocketPair fds;
        Session s = Handshake(*server, *client, fds);
        ASSERT_TRUE(s.serverOk && s.clientOk);
        char byte;
        // The 20 ms read runs before anything is sent; the close that follows must still read as
        // end of data.
        EXPECT_EQ(s.client->Read(&byte, 1, 20),
                  LTLSConnection::kTimedOut); // an earlier time-out changes nothing
        ASSERT_EQ(s.server->Write("last", 4, kLimitMs), 4);
        // In the abrupt variant the socket is shut down before the server connection is destroyed,
        // so nothing written at destruction can reach the client.
        if (abrupt) {
            shutdown(fds.server, SHUT_RDWR);
        }
        s.server.reset();

        // The four bytes written before the close still arrive in both variants.
        EXPECT_EQ(ReadExactly(*s.client, 4), "last");
        // End of stream counts as available, so a caller waiting for data wakes up. Then Read
        // returns 0, and keeps returning 0 on later calls.
        EXPECT_TRUE(s.client->NetworkDataAvailable(kLimitMs));
        EXPECT_EQ(s.client->Read(&byte, 1, kLimitMs), 0) << s.client->ErrorText();
        EXPECT_EQ(s.client->Read(&byte, 1, kLimitMs), 0);
    }
}

// An abandoned session neither reads nor writes, and its destruction sends no closing alert: the
// socket carries nothing after the last record the session sent.
TEST_F(TLSTest, AnAbandonedSessionLeavesTheSocketAlone) {
    auto server = ServerLayer();
    auto client = ClientLayer();
    SocketPair fds;
    Session s = Handshake(*server, *client, fds);
    ASSERT_TRUE(s.serverOk && s.clientOk);
    ASSERT_EQ(s.server->Write("x", 1, kLimitMs), 1);
    // The client has drained all records so far, so any byte found later on the raw socket was
    // written after Abandon.
    EXPECT_EQ(ReadExactly(*s.client, 1), "x"); // the client has taken every record so far

    s.server->Abandon();
    char byte;
    EXPECT_EQ(s.server->Write("y", 1, kLimitMs), LTLSConnection::kFailed);
    EXPECT_EQ(s.server->Read(&byte, 1, kLimitMs), LTLSConnection::kFailed);
    s.server.reset();
    // Shutting down the write side makes the client's recv return 0 once the queued bytes are
    // gone, so the raw loop below ends. The descriptor itself is still closed by the SocketPair.
    shutdown(fds.server, SHUT_WR);
    std::string raw;
    char buffer[256];
    ssize_t n;
    while ((n = recv(fds.client, buffer, sizeof buffer, 0)) > 0) {
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(n, 0);
    // Zero raw bytes means neither the Write after Abandon nor the destruction put anything on the
    // socket.
    EXPECT_EQ(raw.size(), 0u);
}

TEST_F(TLSTest, WritingToAClosedPeerFailsWithoutSigpipe) {
    // The default action of SIGPIPE ends the process: the test only means something with it in place.
    struct sigaction current {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
    // If the test runner already ignores or handles SIGPIPE, the test stops here instead of
    // passing without meaning anything.
    ASSERT_EQ(current.sa_handler, SIG_DFL);

    auto server = ServerLayer();
    auto client = ClientLayer();
    SocketPair fds;
    Session s = Handshake(*server, *client, fds);
    ASSERT_TRUE(s.serverOk && s.clientOk);
    // The server connection is destroyed before its socket is closed, and the field is set to -1
    // so the SocketPair does not close the descriptor again.
    s.server.reset();
    close(fds.server);
    fds.server = -1;

    const std::string block(4096, 'b');
    int result = 0;
    // At most 100 writes of 4096 bytes, stopping at the first negative result. Had the process
    // received SIGPIPE it would have ended instead of reaching the check.
    for (int i = 0; i < 100 && result >= 0; ++i) {
        result = s.client->Write(block.data(), static_cast<unsigned>(block.size()), kLimitMs);
    }
    EXPECT_EQ(result, LTLSConnection::kFailed);
    EXPECT_FALSE(s.client->ErrorText().empty());
    // Once a write has failed, later writes keep failing.
    EXPECT_EQ(s.client->Write("x", 1, kLimitMs), LTLSConnection::kFailed);
}

TEST_F(TLSTest, ClientAgainstOpenSslServer) {
    const TestCertificates& c = Certs();
    struct Case {
        const char* name;
        std::vector<std::string> serverArgs;
        std::string clientSuites;
        bool ok;
        const char* protocol;
        const char* cipher;
        const char* clientError;
    };
    // The rows are: default negotiation giving TLS 1.3; a server limited to TLS 1.2 and one
    // cipher, which the client also names; the same server against a client offering a different
    // cipher, which must fail; and a self-signed server certificate, which the client must reject.
    const Case cases[] = {
        {"defaults", {"-cert", c.serverCert}, "", true, "TLSv1.3", nullptr, nullptr},
        {"TLS 1.2 with a chosen cipher",
         {"-cert", c.serverCert, "-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"},
         "ECDHE-ECDSA-AES128-GCM-SHA256",
         true,
         "TLSv1.2",
         "ECDHE-ECDSA-AES128-GCM-SHA256",
         nullptr},
        {"TLS 1.2 without a common cipher",
         {"-cert", c.serverCert, "-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"},
         "ECDHE-ECDSA-AES256-GCM-SHA384",
         false,
         nullptr,
         nullptr,
         "handshake failure"},
        {"untrusted server",
         {"-cert", c.selfSignedCert},
         "",
         false,
         nullptr,
         nullptr,
         "self-signed certificate"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        // Port 0 in -accept lets the kernel choose a port. -naccept 1 makes s_server serve a
        // single connection, and -rev makes it answer each line reversed, as the expected reply
        // below shows.
        std::vector<std::string> argv = {"openssl",   "s_server", "-accept", "127.0.0.1:0", "-key",
                                         c.serverKey, "-naccept", "1",       "-rev"};
        argv.insert(argv.end(), t.serverArgs.begin(), t.serverArgs.end());
        CommandProcess peer(argv);
        ASSERT_TRUE(peer.Started());
        std::string accept;
        ASSERT_TRUE(peer.WaitForLine("ACCEPT", kLimitMs, &accept)) << peer.Output();
        // The port is the text after the last colon of the ACCEPT line. atoi gives 0 for text that
        // is not a number, and the next assertion catches that.
        const int port = std::atoi(accept.substr(accept.rfind(':') + 1).c_str());
        ASSERT_GT(port, 0) << accept;

        ClientOptions options;
        options.suites = t.clientSuites;
        auto layer = ClientLayer(options);
        FdCloser fd{ConnectTcp(port)};
        ASSERT_GE(fd.fd, 0);
        auto connection = layer->CreateConnection(fd.fd);
        ASSERT_NE(connection, nullptr);
        // The peer name localhost must match the server certificate, as in PeerVerification's host
        // name rows.
        ASSERT_TRUE(connection->SetPeerName("localhost"));
        const bool ok = connection->Handshake(kLimitMs);
        ASSERT_EQ(ok, t.ok) << connection->ErrorText() << "\n" << peer.Output();
        if (!ok) {
            EXPECT_NE(connection->ErrorText().find(t.clientError), std::string::npos)
                << connection->ErrorText();
            continue;
        }
        EXPECT_EQ(connection->Protocol(), t.protocol);
        if (t.cipher != nullptr) {
            EXPECT_EQ(connection->Cipher(), t.cipher);
        }
        const std::string line = "hello lfc\n";
        ASSERT_EQ(connection->Write(line.data(), static_cast<unsigned>(line.size()), kLimitMs),
                  static_cast<int>(line.size()));
        // "hello lfc" reversed by the peer is "cfl olleh"; ReadLine drops the newline.
        EXPECT_EQ(ReadLine(*connection), "cfl olleh");
    }
}

TEST_F(TLSTest, ServerAgainstOpenSslClient) {
    const TestCertificates& c = Certs();
    struct Case {
        const char* name;
        std::vector<std::string> clientArgs;
        bool ok;
        const char* serverError;
    };
    const Case cases[] = {
        {"client with certificate", {"-cert", c.clientCert, "-key", c.clientKey}, true, nullptr},
        {"TLS 1.2 client", {"-cert", c.clientCert, "-key", c.clientKey, "-tls1_2"}, true, nullptr},
        {"client without certificate", {}, false, "certificate"},
        {"TLS 1.1 client",
         {"-cert", c.clientCert, "-key", c.clientKey, "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"},
         false,
         "protocol"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        ServerOptions options;
        // The server requires a client certificate, so the row without one must fail on the server
        // side.
        options.verification = kTLSVerifyRequire;
        auto layer = ServerLayer(options);
        Listener listener;
        ASSERT_GT(listener.port, 0);
        // -verify_return_error makes s_client stop on a server certificate that fails verification
        // against the CA. -verify_hostname checks the certificate against localhost.
        std::vector<std::string> argv = {"openssl",
                                         "s_client",
                                         "-connect",
                                         "127.0.0.1:" + std::to_string(listener.port),
                                         "-CAfile",
                                         c.caCert,
                                         "-verify_return_error",
                                         "-verify_hostname",
                                         "localhost",
                                         "-no_ign_eof"};
        argv.insert(argv.end(), t.clientArgs.begin(), t.clientArgs.end());
        CommandProcess peer(argv);
        ASSERT_TRUE(peer.Started());
        // Accept waits up to kLimitMs for s_client to connect and returns -1 if it never does; the
        // peer's output is printed in that case.
        FdCloser fd{listener.Accept()};
        ASSERT_GE(fd.fd, 0) << peer.Output();
        auto connection = layer->CreateConnection(fd.fd);
        ASSERT_NE(connection, nullptr);
        const bool ok = connection->Handshake(kLimitMs);
        ASSERT_EQ(ok, t.ok) << connection->ErrorText() << "\n" << peer.Output();
        if (!ok) {
            EXPECT_NE(connection->ErrorText().find(t.serverError), std::string::npos)
                << connection->ErrorText();
            continue;
        }
        // The line handed to the peer process must arrive at the server as data. The reply must
        // then appear in the peer's output.
        ASSERT_TRUE(peer.Write("ping\n"));
        EXPECT_EQ(ReadLine(*connection), "ping");
        ASSERT_EQ(connection->Write("pong\n", 5, kLimitMs), 5);
        EXPECT_TRUE(peer.WaitForLine("pong", kLimitMs)) << peer.Output();
    }
}

} // namespace
