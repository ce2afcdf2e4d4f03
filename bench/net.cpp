// LSocketHandle against plain blocking sockets over loopback: echo round trips of 64-byte messages and
// bulk transfer of 1 GiB (WriteBuffer/ReadBuffer against send/recv), each with both ends on one CPU
// and split over two; the bulk cases with the settings' default 65535-byte socket buffers (applied to
// both sides) and with the system's own. TLS bulk throughput (256 MiB) is shown for information
// against the plain sockets.
#include "Compare.h"
#include "Loopback.h"

#include "lfc/net/LSocketHandle.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lfc::bench;

// Each iteration makes 10000 round trips, and items processed counts round trips, so the rate
// reads as round trips per second.
constexpr int kRoundTrips = 10000;
constexpr std::size_t kMessage = 64;
// 1 << 30 is 1073741824 bytes, which is 1024 pieces of kChunk per iteration; kTLSBulk (256 << 20)
// is 256 pieces. The send loops step by kChunk, so each total must be a multiple of kChunk to be
// sent exactly.
constexpr std::uint64_t kBulk = 1ull << 30;
constexpr std::uint64_t kTLSBulk = 256ull << 20;
constexpr std::size_t kChunk = 1 << 20;

// ---------------------------------------------------------------------------------------------------
// Plain sockets (the reference; the pair and its helpers are in Loopback.h)

void PlainEcho(benchmark::State& state, Placement placement) {
    PlainPair pair(65535);
    // The peer echoes each 64-byte message until RecvAll returns false; the shutdown of the
    // client's write side below is what lets it stop, so peer.join() can return.
    std::thread peer([&] {
        Pin(PeerCpu(placement));
        char message[kMessage];
        while (RecvAll(pair.server, message, kMessage)) {
            SendAll(pair.server, message, kMessage);
        }
    });
    // The timing thread sits on CPU 0 and the peer on PeerCpu(placement), so the placement alone
    // decides whether both ends share a CPU.
    Pin(0);
    char message[kMessage] = {};
    for (auto _ : state) {
        for (int i = 0; i < kRoundTrips; ++i) {
            SendAll(pair.client, message, kMessage);
            // The reply lands in the same buffer that is sent next, so no second buffer is needed.
            RecvAll(pair.client, message, kMessage);
        }
    }
    shutdown(pair.client, SHUT_WR);
    peer.join();
    Unpin();
    // Items are iterations times kRoundTrips: 3 iterations count as 30000 round trips.
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

void PlainBulk(benchmark::State& state, Placement placement, int bufferSize, std::uint64_t total) {
    PlainPair pair(bufferSize);
    std::vector<char> out(kChunk, 'b');
    std::thread peer([&] {
        Pin(PeerCpu(placement));
        std::vector<char> in(kChunk);
        // The body is empty: each piece is read and thrown away, so only the client's sends are
        // measured.
        while (RecvAll(pair.server, in.data(), kChunk)) {
        }
    });
    Pin(0);
    for (auto _ : state) {
        for (std::uint64_t sent = 0; sent < total; sent += kChunk) {
            SendAll(pair.client, out.data(), kChunk);
        }
    }
    shutdown(pair.client, SHUT_WR);
    peer.join();
    Unpin();
    // The byte count is iterations times total: 2 iterations of kBulk give 2147483648 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// ---------------------------------------------------------------------------------------------------
// LSocketHandle

struct HandlePair {
    // The listener is opened first, and the client takes its port from the listener's actual
    // binding. Accept runs on its own thread while this thread connects, and the join comes before
    // server is checked; a null server throws.
    explicit HandlePair(LSocket settings, LSocket clientSettings) : listener(0), client(0) {
        listener.Open(settings);
        clientSettings.port = listener.Binding()->port;
        std::thread acceptor([&] { server.reset(listener.Accept()); });
        client.Connect(clientSettings);
        acceptor.join();
        if (!server) {
            throw std::runtime_error("accept");
        }
    }

    // server owns the pointer Accept returns. Members are destroyed in reverse order, so server
    // goes before client and listener.
    LSocketHandle listener;
    LSocketHandle client;
    std::unique_ptr<LSocketHandle> server;
};

// Register passes 0 here for the cases labelled "system buffers" and 65535 for the others; both
// sides get the same value.
LSocket Plain(int bufferSize) {
    LSocket s;
    s.address = "127.0.0.1";
    s.recvBufferSize = bufferSize;
    s.sendBufferSize = bufferSize;
    return s;
}

void HandleEcho(benchmark::State& state, Placement placement) {
    HandlePair pair(Plain(65535), Plain(65535));
    std::thread peer([&] {
        Pin(PeerCpu(placement));
        char message[kMessage];
        // Any exception from ReadBuffer or WriteBuffer ends the loop; the client's Close below is
        // what brings it about.
        try {
            for (;;) {
                pair.server->ReadBuffer(message, kMessage);
                pair.server->WriteBuffer(message, kMessage);
            }
        } catch (const std::exception&) {
            // the client has gone
        }
    });
    Pin(0);
    char message[kMessage] = {};
    for (auto _ : state) {
        for (int i = 0; i < kRoundTrips; ++i) {
            pair.client.WriteBuffer(message, kMessage);
            pair.client.ReadBuffer(message, kMessage);
        }
    }
    // Close must come before join, or the peer stays blocked in ReadBuffer.
    pair.client.Close();
    peer.join();
    Unpin();
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
}

void HandleBulk(benchmark::State& state, Placement placement, LSocket server, LSocket client,
                std::uint64_t total) {
    // The listener, and so the accepted server end, takes the first settings; the client connects
    // with the second.
    HandlePair pair(server, client);
    std::vector<char> out(kChunk, 'b');
    std::thread peer([&] {
        Pin(PeerCpu(placement));
        std::vector<char> in(kChunk);
        try {
            for (;;) {
                pair.server->ReadBuffer(in.data(), kChunk);
            }
        } catch (const std::exception&) {
            // the client has gone
        }
    });
    Pin(0);
    for (auto _ : state) {
        for (std::uint64_t sent = 0; sent < total; sent += kChunk) {
            pair.client.WriteBuffer(out.data(), kChunk);
        }
    }
    pair.client.Close();
    peer.join();
    Unpin();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// ---------------------------------------------------------------------------------------------------
// A self-signed key and certificate for the TLS case, made once in a temporary directory.

struct TLSFiles {
    std::string dir, key, cert;

    // Makes a P-256 key and a version 3 certificate (X509 version value 2) with serial 1, valid
    // from now for 3600 seconds. Any TLS case that runs more than an hour after the first one
    // meets an expired certificate.
    TLSFiles() {
        char pattern[] = "/tmp/lfc-bench-net-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp");
        }
        dir = pattern;
        key = dir + "/key.pem";
        cert = dir + "/cert.pem";
        EVP_PKEY* pkey = EVP_EC_gen("P-256");
        X509* x = X509_new();
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), 0);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        X509_set_pubkey(x, pkey);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"),
                                   -1, -1, 0);
        // Issuer and subject are the same name and the certificate is signed with its own key,
        // which makes it self-signed.
        X509_set_issuer_name(x, name);
        X509_sign(x, pkey, EVP_sha256());
        FILE* f = std::fopen(key.c_str(), "w");
        PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        f = std::fopen(cert.c_str(), "w");
        PEM_write_X509(f, x);
        std::fclose(f);
        X509_free(x);
        EVP_PKEY_free(pkey);
    }
    // Both files are removed before rmdir, because rmdir only removes an empty directory.
    ~TLSFiles() {
        std::remove(key.c_str());
        std::remove(cert.c_str());
        rmdir(dir.c_str());
    }

    // These are the same 65535-byte buffers as PlainBulk(…, 65535, …), so TLS is set against the
    // same plain case.
    LSocket Settings() const {
        LSocket s = Plain(65535);
        s.useTLS = true;
        s.privateKeyFile = key;
        s.certificateFile = cert;
        s.noPeerVerification = true; // the client checks nothing: this measures the transfer
        return s;
    }
};

const TLSFiles& Files() {
    // This function-local static is made at the first TLS case that runs, not at registration, and
    // is destroyed at program exit.
    static const TLSFiles files;
    return files;
}

void Register() {
    using lfc::bench::RegisterPair;
    const struct {
        const char* name;
        Placement placement;
    } placements[] = {{"1cpu", Placement::kOneCpu}, {"2cpu", Placement::kTwoCpus}};
    for (const auto& p : placements) {
        const Placement where = p.placement;
        RegisterPair(
            std::string("echo 64B x10000/") + p.name, [where](benchmark::State& s) { HandleEcho(s, where); },
            [where](benchmark::State& s) { PlainEcho(s, where); });
        // 65535 gives the "64KiB buffers" cases; 0 gives the "system buffers" ones.
        for (int buffers : {65535, 0}) {
            const std::string label = buffers > 0 ? "64KiB buffers" : "system buffers";
            RegisterPair(
                "bulk 1GiB " + label + "/" + p.name,
                [where, buffers](benchmark::State& s) {
                    HandleBulk(s, where, Plain(buffers), Plain(buffers), kBulk);
                },
                [where, buffers](benchmark::State& s) { PlainBulk(s, where, buffers, kBulk); });
        }
        RegisterPair(
            std::string("TLS bulk 256MiB vs plain/") + p.name,
            [where](benchmark::State& s) {
                HandleBulk(s, where, Files().Settings(), Files().Settings(), kTLSBulk);
            },
            [where](benchmark::State& s) { PlainBulk(s, where, 65535, kTLSBulk); }, 2);
    }
}

} // namespace

int main(int argc, char** argv) {
    Register();
    return lfc::bench::RunAll(argc, argv);
}
