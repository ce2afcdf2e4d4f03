// The file access protocol against plain sockets over loopback, side by side in one run:
//   GetStream/1GiB, PutStream/1GiB   LTCPFAPClient and LTCPFAPServer moving 1 GiB from memory to a
//                                    discarding stream, against plain send/recv of the same bytes
//                                    (request, header and size included) into a warm 1 MiB buffer
//   Execute/<N>values/x<T>           T round trips of a list of N mixed values (VariantMix.h; N is
//                                    10, 1000 and 100000) that the server hands back as its answer:
//                                    the client encodes, the server decodes and encodes, the client
//                                    decodes into the same list; against plain request/reply
//                                    messages of the same sizes, sent from and received into warm
//                                    buffers and never looked at
// each with client and server on one CPU and split over two (the server's threads inherit the CPU of
// the thread that starts it). Both sides run warm: every timed round follows one that the benchmark
// library runs to find its iteration count, and buffers are reused from round trip to round trip on
// both sides. The channel's per-message debug lines are off (debug level 1) unless
// --fap-debug-level=N is given.
//
// bench_fap --memory [--clients=N] [--mib=M] [--no-put]: runs fapd (beside this program) as a child
// process on a temporary data directory while N clients (default 200) each get an M MiB file
// (default 64) at once, then each put one; prints the server's peak resident memory (VmRSS, its
// anonymous part, VmHWM) sampled from /proc.
#include "Compare.h"
#include "Loopback.h"
#include "VariantMix.h"

#include "lfc/core/LLogger.h"
#include "lfc/fap/LFAPClient.h"
#include "lfc/fap/LFAPServer.h"
#include "lfc/streams/LMemoryStream.h"
#include "lfc/variant/LVariant.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace lfc::bench;

constexpr std::uint64_t kBulk = 1ull << 30;
// The command whose answer is the request's list itself; any other gets ReplyList().
constexpr int kEchoCommand = 2;
constexpr std::size_t kChunk = 1 << 20;

const std::vector<char>& Bytes() {
    static const std::vector<char> bytes = [] {
        std::vector<char> b(kBulk);
        for (std::size_t i = 0; i < b.size(); ++i) {
            b[i] = static_cast<char>(i * 131 + (i >> 12));
        }
        return b;
    }();
    return bytes;
}

// Sends the source through a loopback connection once, untimed. The kernel's first read of a page of
// it costs more than the later ones (on a virtual machine, many times more); without this, the side
// whose round comes first pays for every page and the other side gets the source warm.
void WarmSource() {
    PlainPair pair(0);
    std::thread drain([&] {
        std::vector<char> buffer(kChunk);
        while (recv(pair.server, buffer.data(), buffer.size(), 0) > 0) {
        }
    });
    SendAll(pair.client, Bytes().data(), kBulk);
    shutdown(pair.client, SHUT_WR);
    drain.join();
}

// A read-only memory stream over bytes it does not own, so that the socket sends straight from them.
class ViewStream final : public LMemoryStream {
public:
    ViewStream(const char* data, unsigned long long size) : m_data(const_cast<char*>(data)), m_size(size) {}
    char* Memory() override { return m_data; }
    unsigned long long Size() override { return m_size; }
    void SetSize(unsigned long long size) override {
        if (size != m_size) {
            throw std::runtime_error("a view cannot be resized");
        }
    }
    std::uint32_t Write(const void*, std::uint32_t) override {
        throw std::runtime_error("a view is read-only");
    }

private:
    char* m_data;
    unsigned long long m_size;
};

// Takes every byte and keeps none.
class SinkStream final : public LStream {
public:
    unsigned long long Position() override { return m_position; }
    void SetPosition(unsigned long long position) override { m_position = position; }
    unsigned long long Size() override { return m_size; }
    void SetSize(unsigned long long size) override { m_size = size; }
    std::uint32_t Read(void*, std::uint32_t) override { return 0; }
    std::uint32_t Write(const void*, std::uint32_t count) override {
        m_position += count;
        m_size = std::max(m_size, m_position);
        return count;
    }
    int Type() override { return lstFile; }

private:
    unsigned long long m_position = 0;
    unsigned long long m_size = 0;
};

const LVector<LVariant>& ReplyList() {
    static const LVector<LVariant> list{LVariant(1), LVariant(L"ok")};
    return list;
}

// Bytes of a header and a parameter message carrying list, as the channel writes them (version 5).
std::size_t MessageSize(const LVector<LVariant>& list) {
    LMemoryStream payload;
    LVariant::VrArrayToStream(list, payload);
    return 9 + 12 + static_cast<std::size_t>(payload.Size());
}

class BenchNotify final : public LFAPNotifyEvent {
public:
    bool OnReadStreamBegin(const AnsiString&, std::uint32_t, int, LVector<LVariant>&, LVector<LVariant>&,
                           LStream*& stream) override {
        stream = new ViewStream(Bytes().data(), kBulk);
        return true;
    }
    void OnReadStreamEnd(const AnsiString&, std::uint32_t, int, LVector<LVariant>&,
                         LStream* stream) override {
        delete stream;
    }
    bool OnWriteStreamBegin(const AnsiString&, std::uint32_t, int, LVector<LVariant>&,
                            LStream*& stream) override {
        stream = new SinkStream;
        return true;
    }
    bool OnWriteStreamEnd(const AnsiString&, std::uint32_t, int, LVector<LVariant>&, LVector<LVariant>&,
                          LStream* stream) override {
        const bool whole = stream->Size() == kBulk;
        delete stream;
        return whole;
    }
    void OnWriteStreamStop(const AnsiString&, std::uint32_t, int, LVector<LVariant>&,
                           LStream* stream) override {
        delete stream;
    }
    bool OnExecute(const AnsiString&, std::uint32_t, int command, LVector<LVariant>& in,
                   LVector<LVariant>& out) override {
        // The answer is the request itself, handed over without a copy: the round trip measures the
        // library's work only.
        if (command == kEchoCommand) {
            out.swap(in);
        } else {
            out = ReplyList();
        }
        return true;
    }
};

// A FAP server started from a thread on the peer CPU (its threads inherit it) and a client on CPU 0.
struct FapPair {
    explicit FapPair(Placement placement) {
        LSocket settings;
        settings.address = "127.0.0.1";
        server = std::make_unique<LTCPFAPServer>(settings, &notify);
        bool started = false;
        std::thread starter([&] {
            Pin(PeerCpu(placement));
            started = server->Start();
        });
        starter.join();
        if (!started) {
            throw std::runtime_error("the FAP server did not start");
        }
        Pin(0);
        LSocket target = server->Endpoint();
        target.address = "127.0.0.1";
        client = std::make_unique<LTCPFAPClient>(target);
    }
    ~FapPair() {
        client.reset();
        server->Stop();
        Unpin();
    }

    BenchNotify notify;
    std::unique_ptr<LTCPFAPServer> server;
    std::unique_ptr<LTCPFAPClient> client;
};

void FapGet(benchmark::State& state, Placement placement) {
    FapPair pair(placement);
    for (auto _ : state) {
        SinkStream sink;
        LVector<LVariant> params{LVariant(L"bulk")};
        if (!pair.client->GetStream(0, params, sink) || sink.Size() != kBulk) {
            state.SkipWithError("GetStream failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulk));
}

void FapPut(benchmark::State& state, Placement placement) {
    FapPair pair(placement);
    for (auto _ : state) {
        ViewStream source(Bytes().data(), kBulk);
        LVector<LVariant> params{LVariant(L"bulk")};
        if (!pair.client->PutStream(0, params, source)) {
            state.SkipWithError("PutStream failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulk));
}

// trips round trips of the echo command with list; the answer replaces the list the client sent, so
// the client's list is the request of the next round trip as well.
void FapExecute(benchmark::State& state, Placement placement, const LVector<LVariant>& list, int trips) {
    FapPair pair(placement);
    LVector<LVariant> params = list;
    for (auto _ : state) {
        for (int i = 0; i < trips; ++i) {
            if (!pair.client->Execute(kEchoCommand, params) || params.size() != list.size()) {
                state.SkipWithError("Execute failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * trips);
}

// ---------------------------------------------------------------------------------------------------
// Plain sockets: the same bytes with nothing around them.

// Receives and drops count bytes.
bool Drain(int fd, std::uint64_t count, std::vector<char>& buffer) {
    while (count > 0) {
        const ssize_t got = recv(fd, buffer.data(), std::min<std::uint64_t>(count, buffer.size()), 0);
        if (got <= 0) {
            return false;
        }
        count -= static_cast<std::uint64_t>(got);
    }
    return true;
}

void PlainGet(benchmark::State& state, Placement placement) {
    PlainPair pair(65535); // the library's default buffer sizes
    const std::size_t request = MessageSize({LVariant(L"bulk")});
    std::thread peer([&] {
        Pin(PeerCpu(placement));
        std::vector<char> in(request);
        std::vector<char> head(9 + 8, 'h');
        while (RecvAll(pair.server, in.data(), request)) {
            SendAll(pair.server, head.data(), head.size());
            SendAll(pair.server, Bytes().data(), kBulk);
        }
    });
    Pin(0);
    std::vector<char> out(request, 'r');
    std::vector<char> buffer(kChunk);
    for (auto _ : state) {
        SendAll(pair.client, out.data(), out.size());
        Drain(pair.client, 9 + 8 + kBulk, buffer);
    }
    shutdown(pair.client, SHUT_WR);
    peer.join();
    Unpin();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulk));
}

void PlainPut(benchmark::State& state, Placement placement) {
    PlainPair pair(65535); // the library's default buffer sizes
    const std::size_t request = MessageSize({LVariant(L"bulk")}) + 8;
    std::thread peer([&] {
        Pin(PeerCpu(placement));
        std::vector<char> buffer(kChunk);
        char answer[9] = {};
        while (Drain(pair.server, request + kBulk, buffer)) {
            SendAll(pair.server, answer, sizeof answer);
        }
    });
    Pin(0);
    std::vector<char> out(request, 'r');
    char answer[9];
    for (auto _ : state) {
        SendAll(pair.client, out.data(), out.size());
        SendAll(pair.client, Bytes().data(), kBulk);
        RecvAll(pair.client, answer, sizeof answer);
    }
    shutdown(pair.client, SHUT_WR);
    peer.join();
    Unpin();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulk));
}

// trips exchanges of a request and a reply message of the given sizes.
void PlainExecute(benchmark::State& state, Placement placement, std::size_t request, std::size_t reply,
                  int trips) {
    PlainPair pair(65535); // the library's default buffer sizes
    std::thread peer([&] {
        Pin(PeerCpu(placement));
        std::vector<char> in(request);
        std::vector<char> out(reply, 'a');
        while (RecvAll(pair.server, in.data(), request)) {
            SendAll(pair.server, out.data(), out.size());
        }
    });
    Pin(0);
    std::vector<char> out(request, 'q');
    std::vector<char> in(reply);
    for (auto _ : state) {
        for (int i = 0; i < trips; ++i) {
            SendAll(pair.client, out.data(), out.size());
            RecvAll(pair.client, in.data(), in.size());
        }
    }
    shutdown(pair.client, SHUT_WR);
    peer.join();
    Unpin();
    state.SetItemsProcessed(state.iterations() * trips);
}

// The mixed list of n values, built once.
const LVector<LVariant>& Mixed(int n) {
    static std::map<int, LVector<LVariant>> lists;
    auto it = lists.find(n);
    if (it == lists.end()) {
        it = lists.emplace(n, MixedList(n)).first;
    }
    return it->second;
}

void Register() {
    std::printf("lfc: LTCPFAPClient against LTCPFAPServer on 127.0.0.1; Execute encodes and decodes the list "
                "on both ends.\n"
                "ref: plain blocking send/recv of the same bytes between warm buffers; nothing is encoded or "
                "decoded.\n");
    lfc::bench::Terms("fap: the 1 GiB source is sent through the kernel once before timing (warm for both "
                      "sides); 65535-byte socket buffers on both, set on the listener before it listens and "
                      "on the connecting end once connected, as the library sets them");
    using lfc::bench::RegisterPair;
    for (const auto& [suffix, placement] :
         {std::pair<const char*, Placement>{"1cpu", Placement::kOneCpu}, {"2cpu", Placement::kTwoCpus}}) {
        const Placement p = placement;
        const std::string s = suffix;
        // Across two CPUs the goal is a median and a floor over ten rounds.
        RegisterPair(
            "GetStream/1GiB/" + s, [p](benchmark::State& st) { FapGet(st, p); },
            [p](benchmark::State& st) { PlainGet(st, p); }, p == Placement::kTwoCpus ? 10 : 3);
        if (p == Placement::kTwoCpus) {
            lfc::bench::SetGoal("GetStream/1GiB/" + s, lfc::bench::GoalKind::kRatioAtLeast, 1.0, 0.9);
        }
        RegisterPair(
            "PutStream/1GiB/" + s, [p](benchmark::State& st) { FapPut(st, p); },
            [p](benchmark::State& st) { PlainPut(st, p); });
        for (const auto& [values, trips] : {std::pair<int, int>{10, 10000}, {1000, 1000}, {100000, 10}}) {
            const int n = values;
            const int t = trips;
            const std::string name =
                "Execute/" + std::to_string(n) + "values/x" + std::to_string(t) + "/" + s;
            RegisterPair(
                name, [p, n, t](benchmark::State& st) { FapExecute(st, p, Mixed(n), t); },
                [p, n, t](benchmark::State& st) {
                    const std::size_t size = MessageSize(Mixed(n));
                    PlainExecute(st, p, size, size, t);
                });
            if (n == 10 && p == Placement::kOneCpu) {
                lfc::bench::SetGoal(name, lfc::bench::GoalKind::kRatioAtLeast, 0.9);
            } else if (n == 1000) {
                lfc::bench::SetGoal(name, lfc::bench::GoalKind::kRatioAtLeast, 0.6);
            } else if (n == 100000) {
                lfc::bench::SetGoal(name, lfc::bench::GoalKind::kRatioAtLeast, 0.3);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// fapd's resident memory under many concurrent transfers

struct Memory {
    long rss = 0;  // KiB
    long anon = 0; // KiB
    long hwm = 0;  // KiB
};

Memory ReadMemory(pid_t pid) {
    Memory m;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            m.rss = std::atol(line.c_str() + 6);
        } else if (line.rfind("RssAnon:", 0) == 0) {
            m.anon = std::atol(line.c_str() + 8);
        } else if (line.rfind("VmHWM:", 0) == 0) {
            m.hwm = std::atol(line.c_str() + 6);
        }
    }
    return m;
}

// Runs the clients at once while a sampler keeps the server's largest resident sizes.
template <typename Body>
void Phase(const char* name, pid_t server, int clients, std::uint64_t bytes, Body body) {
    std::mutex lock;
    std::condition_variable go;
    bool started = false;
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    Memory peak;
    std::thread sampler([&] {
        while (!done.load()) {
            const Memory m = ReadMemory(server);
            peak.rss = std::max(peak.rss, m.rss);
            peak.anon = std::max(peak.anon, m.anon);
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // a sampling period, not a wait
        }
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> hold(lock);
                go.wait(hold, [&] { return started; });
            }
            try {
                if (!body(i)) {
                    ++failures;
                }
            } catch (const std::exception&) {
                ++failures;
            }
        });
    }
    const auto start = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> hold(lock);
        started = true;
    }
    go.notify_all();
    for (std::thread& t : threads) {
        t.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    sampler.join();
    const Memory end = ReadMemory(server);
    std::printf("%-4s %d clients x %llu MiB: %.1f s, %.0f MiB/s in all, %d failed; fapd peak VmRSS %.1f MiB "
                "(anonymous %.1f MiB), VmHWM %.1f MiB\n",
                name, clients, static_cast<unsigned long long>(bytes >> 20), seconds,
                static_cast<double>(bytes) * clients / (1 << 20) / seconds, failures.load(),
                peak.rss / 1024.0, peak.anon / 1024.0, end.hwm / 1024.0);
    std::fflush(stdout);
}

int MemoryRun(int clients, std::uint64_t mib, bool put) {
    namespace fs = std::filesystem;
    const fs::path fapd = fs::read_symlink("/proc/self/exe").parent_path() / "fapd";
    std::string pattern = (fs::temp_directory_path() / "bench-fapd-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    fs::create_directories(root / "data");
    const std::uint64_t bytes = mib << 20;
    {
        std::ofstream file(root / "data" / "file.bin", std::ios::binary);
        for (std::uint64_t at = 0; at < bytes; at += kChunk) {
            file.write(Bytes().data() + at % (kBulk - kChunk), static_cast<std::streamsize>(kChunk));
        }
    }

    // fapd with its standard output on a pipe; its first line names the port and the pid.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        return 1;
    }
    const std::string appDir = "LFC_APP_DIR=" + (root / "app").string();
    std::vector<std::string> args = {fapd.string(),   "--port", "0", "--data-dir", (root / "data").string(),
                                     "--debug-level", "1"};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
        envp.push_back(*e);
    }
    envp.push_back(const_cast<char*>(appDir.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(spawned));
        return 1;
    }
    std::string line;
    for (char c; line.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1;) {
        line += c;
    }
    const std::size_t colon = line.find(':', line.find("listening on"));
    if (colon == std::string::npos) {
        std::fprintf(stderr, "fapd did not start: %s\n", line.c_str());
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return 1;
    }
    LSocket target;
    target.address = "127.0.0.1";
    target.port = std::atoi(line.c_str() + colon + 1);
    target.recvTimeout = 120000;
    target.sendTimeout = 120000;
    std::printf("fapd pid %ld, port %d, at start: VmRSS %.1f MiB\n", static_cast<long>(pid), target.port,
                ReadMemory(pid).rss / 1024.0);

    Phase("get", pid, clients, bytes, [&](int) {
        LTCPFAPClient client(target);
        SinkStream sink;
        LVector<LVariant> params{LVariant(L"file.bin")};
        return client.GetStream(0, params, sink) && sink.Size() == bytes;
    });
    if (put) {
        Phase("put", pid, clients, bytes, [&](int i) {
            LTCPFAPClient client(target);
            ViewStream source(Bytes().data(), bytes);
            LVector<LVariant> params{LVariant(WideString(L"up/") + WideString(i) + L".bin")};
            return client.PutStream(0, params, source);
        });
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    bool memory = false;
    bool put = true;
    int clients = 200;
    std::uint64_t mib = 64;
    int debugLevel = kDebugImportant;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--memory") {
            memory = true;
        } else if (arg == "--no-put") {
            put = false;
        } else if (arg.rfind("--clients=", 0) == 0) {
            clients = std::atoi(arg.c_str() + 10);
        } else if (arg.rfind("--mib=", 0) == 0) {
            mib = std::strtoull(arg.c_str() + 6, nullptr, 10);
        } else if (arg.rfind("--fap-debug-level=", 0) == 0) {
            debugLevel = std::atoi(arg.c_str() + 18);
        } else {
            rest.push_back(argv[i]);
        }
    }
    SetLogDebugLevel(static_cast<LDebugLevel>(debugLevel));
    if (memory) {
        return MemoryRun(clients, mib, put);
    }
    Register();
    Bytes(); // the source of the transfers is made before any timed round, not inside the first
    WarmSource();
    int count = static_cast<int>(rest.size());
    return lfc::bench::RunAll(count, rest.data());
}
