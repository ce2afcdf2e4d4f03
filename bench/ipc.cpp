// Process communication between two processes, each case with the peer process on the same CPU as the
// measuring one and on the other CPU:
//   stream: SendStream of 256 MiB to a receiver in the peer, which answers with an integer once
//           OnProcStream has the whole stream, against a plain Unix stream socket moving the same bytes
//           into a buffer of the peer's, answered with one byte.
//   pingpong: 10,000 round trips of SendInteger to the peer's receiver, answered by SendInteger to a
//           receiver of this process (a second name), against a plain Unix datagram ping-pong of
//           4-byte datagrams over a socket pair.
// The peers are this program started again with --peer.
#include "Compare.h"
#include "Loopback.h"

#include "lfc/ipc/LMessages.h"
#include "lfc/ipc/LProcCommun.h"

#include <poll.h>

#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Passed to posix_spawn so each peer inherits this process's environment.
extern char** environ;

namespace {

using namespace lfc::bench;

// 256 MiB. The lfc peer answers with the size shifted right by 20, which is 256 here, and
// LfcStream compares the answer with that.
constexpr std::uint64_t kStreamBytes = 256ull << 20;
constexpr int kRoundTrips = 10000;
// Descriptor numbers at which the plain peer finds its stream and datagram sockets. Peer
// duplicates the socketpair ends onto them in the child.
constexpr int kPeerStreamFd = 3;
constexpr int kPeerDatagramFd = 4;

// Unique per process and placement, e.g. pid 1234, "in", one CPU gives "lfc-bench-ipc-1234-in-1".
// The two placements' sides and concurrent runs therefore never share a name.
std::string Name(const char* what, Placement placement) {
    return std::string("lfc-bench-ipc-") + std::to_string(getpid()) + "-" + what +
           (placement == Placement::kOneCpu ? "-1" : "-2");
}

// Pins the whole calling process (pid 0) to one CPU. A failure is ignored.
void PinProcess(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// ---------------------------------------------------------------------------------------------------
// Peers

// Answers every stream with its size and every integer with itself, through the answer name.
class Echo final : public LProcCommunNotifyEvent {
public:
    explicit Echo(LProcCommunSend& answer) : m_answer(answer) {}
    // A negative integer is the quit signal sent by ~LfcSide. It ends the peer's message loop
    // instead of being echoed.
    void OnProcInteger(int, int value) override {
        if (value < 0) {
            PostQuitMessage(0);
            return;
        }
        m_answer.SendInteger(value);
    }
    void OnProcStream(int, LMemoryStream& stream) override {
        // Answers with the size in MiB, so 256 MiB gives 256, which fits an int.
        m_answer.SendInteger(static_cast<int>(stream.Size() >> 20));
    }

private:
    LProcCommunSend& m_answer;
};

// The answer sender exists before Echo refers to it, and Echo exists before the receiver is given
// it. "ready" is printed only once the receiver for in exists, so the measuring side never sends
// to an unheard name.
int RunLfcPeer(const std::string& in, const std::string& out) {
    LProcCommunSend answer{WideString(AnsiString(out))};
    Echo echo(answer);
    LProcCommunIncept receiver{WideString(AnsiString(in)), &echo};
    std::printf("ready\n");
    std::fflush(stdout);
    return RunMessageLoop();
}

// Reads length-prefixed blocks from the stream socket (answering each with one byte) and echoes the
// datagram socket's datagrams, until the stream socket closes.
int RunPlainPeer() {
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<char> buffer;
    for (;;) {
        pollfd fds[2] = {{kPeerStreamFd, POLLIN, 0}, {kPeerDatagramFd, POLLIN, 0}};
        // An interrupted or failed poll is simply retried.
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[1].revents & POLLIN) {
            char datagram[4];
            // Datagrams of up to 4 bytes are echoed back unchanged over the same socket.
            const ssize_t n = recv(kPeerDatagramFd, datagram, sizeof datagram, 0);
            if (n > 0) {
                send(kPeerDatagramFd, datagram, static_cast<std::size_t>(n), 0);
            }
        }
        // POLLHUP wakes poll once the measuring side closes its end. RecvAll then fails and the
        // peer returns 0, which is how ~PlainSide ends it.
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            std::uint64_t length = 0;
            // Each block is an 8-byte length in host byte order followed by that many bytes. Both
            // ends are this same program on one host.
            if (!RecvAll(kPeerStreamFd, reinterpret_cast<char*>(&length), sizeof length)) {
                return 0;
            }
            buffer.resize(length);
            if (!RecvAll(kPeerStreamFd, buffer.data(), length)) {
                return 0;
            }
            const char done = 1;
            SendAll(kPeerStreamFd, &done, 1);
            // Swapping with an empty vector releases the 256 MiB buffer between blocks, so each
            // block's resize allocates it again.
            std::vector<char>().swap(buffer);
        }
    }
}

// A peer process started with the arguments; its standard output is read up to "ready".
class Peer {
public:
    // A negative streamFd means no sockets are handed over (the lfc mode). Otherwise both
    // descriptors are duplicated onto kPeerStreamFd and kPeerDatagramFd in the child.
    Peer(const std::vector<std::string>& args, int streamFd, int datagramFd) {
        int out[2];
        if (pipe(out) != 0) {
            throw std::runtime_error("pipe");
        }
        // /proc/self/exe starts this same program again, and main recognises --peer.
        std::vector<std::string> text{"/proc/self/exe", "--peer"};
        text.insert(text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : text) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output goes into the pipe so that the constructor can read its
        // "ready" line.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (streamFd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, streamFd, kPeerStreamFd);
            posix_spawn_file_actions_adddup2(&actions, datagramFd, kPeerDatagramFd);
        }
        if (posix_spawn(&m_pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start the peer");
        }
        posix_spawn_file_actions_destroy(&actions);
        // Once the parent's write end is closed, read sees end of file when the peer exits without
        // a line. The loop then stops and the constructor throws instead of blocking.
        close(out[1]);
        char c;
        std::string line;
        while (read(out[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        close(out[0]);
        if (line != "ready") {
            throw std::runtime_error("the peer did not start");
        }
    }
    // Blocks until the peer exits. Its owner must first tell it to stop, with the quit integer or
    // by closing the stream socket.
    ~Peer() {
        int status;
        waitpid(m_pid, &status, 0);
    }

private:
    pid_t m_pid = -1;
};

// ---------------------------------------------------------------------------------------------------
// The measuring side

// The answers of an lfc peer.
class Answers final : public LProcCommunNotifyEvent {
public:
    void OnProcInteger(int, int value) override {
        m_last = value;
        ++m_count;
    }
    // Dispatches until count answers have come in all.
    void Await(long count) {
        // The count is cumulative over the side's whole life, which is why callers pass ++expected
        // rather than 1.
        while (m_count < count) {
            WaitMessage(-1);
            ProcessMessages();
        }
    }
    int Last() const { return m_last; }

private:
    long m_count = 0;
    int m_last = -1;
};

// Members are built in declaration order. The receiver for out is listening before the peer
// starts, and the peer has printed "ready" (its receiver for in exists) before the sender to in is
// built.
struct LfcSide {
    explicit LfcSide(Placement placement)
        : in(Name("in", placement)), out(Name("out", placement)),
          receiver(WideString(AnsiString(out)), &answers),
          peer({"lfc", in, out, std::to_string(PeerCpu(placement))}, -1, -1),
          sender(WideString(AnsiString(in))) {}
    // The body runs before any member is destroyed, so the sender can still send -1. The peer
    // member is destroyed after it and waits for that peer to exit.
    ~LfcSide() { sender.SendInteger(-1); }

    std::string in;
    std::string out;
    Answers answers;
    LProcCommunIncept receiver;
    Peer peer;
    LProcCommunSend sender;
    // Running total of answers expected. The stream and ping-pong cases of the same placement
    // share it.
    long expected = 0;
};

struct PlainSide {
    explicit PlainSide(Placement placement) {
        // SOCK_CLOEXEC keeps these descriptors out of the peer. Only the copies that the spawn's
        // dup2 actions make at descriptors 3 and 4 reach it, since dup2 clears the flag on the
        // copy.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stream) != 0 ||
            socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, datagram) != 0) {
            throw std::runtime_error("socketpair");
        }
        peer = std::make_unique<Peer>(std::vector<std::string>{"plain", std::to_string(PeerCpu(placement))},
                                      stream[1], datagram[1]);
        // The parent keeps only the [0] ends, so the peer holds the only other end and sees a
        // hang-up once stream[0] closes.
        close(stream[1]);
        close(datagram[1]);
    }
    // stream[0] is closed first so the peer's RecvAll fails and it returns. Only then does
    // resetting peer wait for its exit.
    ~PlainSide() {
        close(stream[0]);
        close(datagram[0]);
        peer.reset();
    }

    int stream[2];
    int datagram[2];
    std::unique_ptr<Peer> peer;
};

LfcSide& Lfc(Placement placement) {
    // One side per placement, made on first use and kept across benchmark runs. These statics are
    // destroyed at exit, which shuts each peer down.
    static std::unique_ptr<LfcSide> sides[2];
    auto& side = sides[placement == Placement::kOneCpu ? 0 : 1];
    if (!side) {
        side = std::make_unique<LfcSide>(placement);
    }
    return *side;
}

PlainSide& Plain(Placement placement) {
    static std::unique_ptr<PlainSide> sides[2];
    auto& side = sides[placement == Placement::kOneCpu ? 0 : 1];
    if (!side) {
        side = std::make_unique<PlainSide>(placement);
    }
    return *side;
}

// Allocated once, never freed, and shared by both stream cases. Writing the first byte of every 4
// KiB step fills in the whole 256 MiB before any timing.
LMemoryStream& Payload() {
    static LMemoryStream* stream = [] {
        auto* s = new LMemoryStream;
        s->SetSize(kStreamBytes);
        for (std::uint64_t i = 0; i < kStreamBytes; i += 4096) {
            s->Memory()[i] = static_cast<char>(i >> 12);
        }
        return s;
    }();
    return *stream;
}

void LfcStream(benchmark::State& state, Placement placement) {
    LfcSide& side = Lfc(placement);
    LMemoryStream& payload = Payload();
    Pin(0);
    for (auto _ : state) {
        side.sender.SendStream(payload);
        // Waits for exactly one more answer, the size the peer saw. Because expected is
        // cumulative, it continues from any earlier case run on the same side.
        side.answers.Await(++side.expected);
        if (side.answers.Last() != static_cast<int>(kStreamBytes >> 20)) {
            state.SkipWithError("the peer received a different size");
            break;
        }
    }
    Unpin();
    // Iterations times 256 MiB gives the reported throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStreamBytes));
}

void PlainStream(benchmark::State& state, Placement placement) {
    PlainSide& side = Plain(placement);
    LMemoryStream& payload = Payload();
    Pin(0);
    for (auto _ : state) {
        const std::uint64_t length = kStreamBytes;
        char done = 0;
        // The length goes first, as RunPlainPeer expects, and the peer answers with one byte only
        // after receiving the whole block.
        SendAll(side.stream[0], reinterpret_cast<const char*>(&length), sizeof length);
        SendAll(side.stream[0], payload.Memory(), kStreamBytes);
        if (!RecvAll(side.stream[0], &done, 1)) {
            state.SkipWithError("plain stream failed");
            break;
        }
    }
    Unpin();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStreamBytes));
}

void LfcPingPong(benchmark::State& state, Placement placement) {
    LfcSide& side = Lfc(placement);
    Pin(0);
    for (auto _ : state) {
        for (int i = 0; i < kRoundTrips; ++i) {
            // Each round trip waits for its answer before the next integer is sent, so an
            // iteration covers 10,000 complete round trips.
            side.sender.SendInteger(i);
            side.answers.Await(++side.expected);
        }
    }
    Unpin();
}

void PlainPingPong(benchmark::State& state, Placement placement) {
    PlainSide& side = Plain(placement);
    Pin(0);
    for (auto _ : state) {
        for (int i = 0; i < kRoundTrips; ++i) {
            char datagram[4];
            std::memcpy(datagram, &i, 4);
            // Sends the loop index as 4 bytes and waits for one datagram back.
            if (send(side.datagram[0], datagram, 4, 0) != 4 || recv(side.datagram[0], datagram, 4, 0) != 4) {
                state.SkipWithError("plain ping-pong failed");
                break;
            }
        }
    }
    Unpin();
}

} // namespace

int main(int argc, char** argv) {
    // A peer is started as "--peer lfc IN OUT CPU" (argc 6) or "--peer plain CPU" (argc 4) and
    // pins itself before running. Any other peer argument list exits with 2.
    if (argc >= 3 && std::strcmp(argv[1], "--peer") == 0) {
        const std::string mode = argv[2];
        if (mode == "lfc" && argc == 6) {
            PinProcess(std::atoi(argv[5]));
            return RunLfcPeer(argv[3], argv[4]);
        }
        if (mode == "plain" && argc == 4) {
            PinProcess(std::atoi(argv[3]));
            return RunPlainPeer();
        }
        return 2;
    }
    // Each case is registered once per placement, e.g. "stream_256MiB/one_cpu" and
    // "stream_256MiB/two_cpus".
    for (Placement placement : {Placement::kOneCpu, Placement::kTwoCpus}) {
        const std::string where = placement == Placement::kOneCpu ? "/one_cpu" : "/two_cpus";
        RegisterPair(
            "stream_256MiB" + where, [placement](benchmark::State& s) { LfcStream(s, placement); },
            [placement](benchmark::State& s) { PlainStream(s, placement); });
        RegisterPair(
            "pingpong_10k" + where, [placement](benchmark::State& s) { LfcPingPong(s, placement); },
            [placement](benchmark::State& s) { PlainPingPong(s, placement); });
    }
    return RunAll(argc, argv);
}
