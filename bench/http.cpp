// LHttpFileChannel against the curl command line, both talking to a private nginx on 127.0.0.1:
//   download: GET of a 1 GiB file into a stream that drops the bytes (curl: -o /dev/null);
//   upload:   PUT of the same 1 GiB file, read from disk as it is sent (curl: -T FILE).
#include "Compare.h"

#include "lfc/net/LHttpFileChannel.h"
#include "lfc/streams/LStream.h"
#include "support/NginxServer.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using namespace lfc::bench;

// 1 GiB. The download check compares the sink's size with it. main writes the file in 1 MiB blocks
// until this many bytes are out, so it must stay a multiple of 1 MiB (here 1024 blocks of
// 1,048,576 bytes) or the file overshoots and every download fails the check.
constexpr unsigned long long kFileBytes = 1ull << 30;

// Takes every byte written and keeps none.
class DropStream : public LStream {
public:
    // Position and Size both report the running byte count. SetPosition ignores its argument, so
    // every Write adds to the count wherever the caller seeks, and Read always returns 0.
    unsigned long long Position() override { return m_size; }
    void SetPosition(unsigned long long) override {}
    unsigned long long Size() override { return m_size; }
    void SetSize(unsigned long long size) override { m_size = size; }
    std::uint32_t Read(void*, std::uint32_t) override { return 0; }
    // Accepts all count bytes without storing them. The total is what the download check reads
    // back through Size.
    std::uint32_t Write(const void*, std::uint32_t count) override {
        m_size += count;
        return count;
    }
    int Type() override { return 0; }

private:
    unsigned long long m_size = 0;
};

// Set by main before Register so the benchmark lambdas can reach the server's port. It points at a
// local of main that lives until RunAll returns.
lfc::test::NginxServer* g_server = nullptr;
// Path of the 1 GiB file inside the server's root. It is served as /big.bin and is read by both
// upload cases.
std::string g_file;

std::string Base() {
    return "http://127.0.0.1:" + std::to_string(g_server->Port());
}

// Runs curl through the shell with -s and -f, so an HTTP error status gives a nonzero exit. Any
// nonzero status becomes an exception.
void Curl(const std::string& arguments) {
    if (std::system(("curl -s -f " + arguments).c_str()) != 0) {
        throw std::runtime_error("curl " + arguments + " failed");
    }
}

void Register() {
    RegisterPair(
        "download_1GiB",
        [](benchmark::State& state) {
            // Built once, outside the timed loop, and reused by every iteration.
            LHttpFileChannel channel("127.0.0.1", g_server->Port(), 10000);
            for (auto _ : state) {
                // A fresh sink per iteration restarts the count at zero, so the size check covers
                // this download alone.
                DropStream sink;
                if (!channel.DownloadStream("/big.bin", sink) || sink.Size() != kFileBytes) {
                    state.SkipWithError("download failed");
                }
            }
        },
        [](benchmark::State& state) {
            for (auto _ : state) {
                // Curl needs no sink: -o /dev/null discards the body.
                Curl("-o /dev/null " + Base() + "/big.bin");
            }
        });
    RegisterPair(
        "upload_1GiB",
        [](benchmark::State& state) {
            LHttpFileChannel channel("127.0.0.1", g_server->Port(), 10000);
            for (auto _ : state) {
                if (!channel.UploadFile(AnsiString(g_file), "/up.bin")) {
                    state.SkipWithError("upload failed");
                }
            }
        },
        [](benchmark::State& state) {
            for (auto _ : state) {
                // -T sends the file as a PUT to /up.bin, and -o /dev/null discards the server's
                // response body.
                Curl("-o /dev/null -T " + g_file + " " + Base() + "/up.bin");
            }
        });
}

} // namespace

int main(int argc, char** argv) {
    lfc::test::NginxServer server;
    if (!server.Running()) {
        std::fprintf(stderr, "bench_http: nginx not available: %s\n", server.Problem().c_str());
        return 1;
    }
    g_server = &server;
    // Written into the server's root so that nginx serves it as /big.bin.
    g_file = server.Root() + "/big.bin";
    {
        std::ofstream out(g_file, std::ios::binary);
        // One 1 MiB block of i*7 truncated to a char is written 1024 times. The file is closed
        // when out leaves this inner scope, before any benchmark runs.
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>(i * 7);
        }
        for (unsigned long long done = 0; done < kFileBytes; done += block.size()) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    // Must follow the setting of g_server and g_file, because the lambdas read both.
    Register();
    return RunAll(argc, argv);
}
