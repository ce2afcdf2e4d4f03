/*
 * Tests the process pool's TCP server. An LNetTCPParentProc known by a name starts child processes
 * from a command line, records them in a shared-memory ProcTable, and passes its listening
 * endpoint to one child at a time. Most tests run lfc_helper_pool_child, found beside the test
 * binary, and check that what each connection sends comes back unchanged. "sleep 600" gives
 * children that never register with the parent. Events collects the parent's notifications under a
 * mutex and lets a test block until a given open, listen, execute or close has arrived, bounded by
 * kLimit. Ended processes are checked with kill(pid, 0), and a removed table is checked by a
 * failed reopen.
 */
#include "lfc/core/LException.h"
#include "lfc/pool/LNetTCPServerProc.h"
#include "lfc/streams/LSharedMemoryStream.h"

#include "pool/ProcTable.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using lfc::test::LogCapture;

namespace {

// Bounds every WaitFor, so a missing notification fails the test instead of hanging it.
constexpr auto kLimit = std::chrono::seconds(60);

std::string UniqueName(const std::string& what) {
    static std::atomic<int> counter{0};
    // The pid and a per-process counter keep pool names, and so the shared tables derived from
    // them, apart across tests and across test processes running at once.
    return "lfc-pool-" + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

std::string ChildCommand(const std::string& name, int port) {
    // The helper is looked up next to the running test binary through /proc/self/exe. Its path is
    // single-quoted so that a directory containing spaces survives SplitCommandLine as one word.
    const auto program =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "lfc_helper_pool_child";
    return "'" + program.string() + "' " + name + " " + std::to_string(port);
}

LSocket Loopback() {
    LSocket endpoint;
    endpoint.address = "127.0.0.1";
    // Port 0 lets the system pick a free port. Tests read the one actually bound back from
    // parent.Endpoint().
    endpoint.port = 0;
    return endpoint;
}

// What the parent reported, in order, for waiting on.
class Events : public LProcNotifyEvent {
public:
    struct Event {
        char kind; // o open, c close, l listen, x execute, s suspend
        int pid;
    };
    void OnProcOpen(int pid) override { Add('o', pid); }
    void OnProcClose(int pid) override { Add('c', pid); }
    void OnProcListen(int pid) override { Add('l', pid); }
    void OnProcExecute(int pid) override { Add('x', pid); }
    void OnProcSuspend(int pid) override { Add('s', pid); }

    // Waits until an event of that kind (and pid, when not 0) exists beyond the first skip ones of
    // its kind; its pid, or 0 when none came.
    int WaitFor(char kind, int pid = 0, int skip = 0) {
        std::unique_lock<std::mutex> guard(m_lock);
        int found = 0;
        // Rescans the whole list on each wake-up, counting matches in arrival order. For example,
        // WaitFor('o', 0, 1) is satisfied only once two open events exist. found stays 0 if kLimit
        // passes first.
        m_changed.wait_for(guard, kLimit, [&] {
            int seen = 0;
            for (const Event& event : m_events) {
                if (event.kind == kind && (pid == 0 || event.pid == pid) && seen++ >= skip) {
                    found = event.pid;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    void Add(char kind, int pid) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(Event{kind, pid});
        // notify_all, because several WaitFor callers may be waiting for different kinds at the
        // same time.
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// Connects, sends the text and returns what came back (the connection stays open).
std::string Exchange(LSocketHandle& client, const std::string& text) {
    client.WriteBuffer(text.data(), static_cast<unsigned>(text.size()));
    // The answer is sized to the text, so the read asks for exactly as many bytes as were written.
    std::string answer(text.size(), '\0');
    client.ReadBuffer(&answer[0], static_cast<unsigned>(answer.size()));
    return answer;
}

std::unique_ptr<LSocketHandle> Connect(int port) {
    auto client = std::make_unique<LSocketHandle>(1024);
    LSocket settings = Loopback();
    settings.port = port;
    client->Connect(settings);
    return client;
}

bool Gone(int pid) {
    // Signal 0 only checks that the pid exists. ESRCH means no such process remains.
    return kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

TEST(NetTCPServerProcTest, RefusesEmptyNamesAndASecondParentOfTheSameName) {
    const std::string name = UniqueName("names");
    struct Case {
        std::string name;
        std::string command;
        std::wstring text;
    };
    // This parent takes the name with a count of 0 and stays kStopped. Its presence makes the
    // third case below a duplicate name.
    LNetTCPParentProc first(name, "sleep 600", 0, 0);
    EXPECT_EQ(first.State(), LNetTCPParentProc::kStopped);
    // An empty name and a blank command give the same "null" message. Reusing a live parent's name
    // gives the "exist" one.
    for (const Case& c : {Case{"", "sleep 600", L"process name is null\uFF01"},
                          Case{"x", "  ", L"process name is null\uFF01"},
                          Case{name, "sleep 600", L"process name is exist\uFF01"}}) {
        SCOPED_TRACE(c.name + "|" + c.command);
        try {
            LNetTCPParentProc second(c.name, c.command, 1, 0);
            ADD_FAILURE() << "no exception";
        } catch (const LException& e) {
            EXPECT_EQ(std::wstring(e.message()), c.text);
        }
    }
    LSocket endpoint = Loopback();
    try {
        LNetTCPChildProc child("nobody-" + name, endpoint, nullptr, 0);
        ADD_FAILURE() << "no exception";
    } catch (const LException& e) {
        EXPECT_EQ(std::wstring(e.message()), L"event is null");
    }
    struct Closer : LNetServerNotifyEvent {
        void OnExecute(LSocketHandle* connection) override { connection->Close(); }
    } closer;
    LSocket secure = Loopback();
    // A TLS endpoint is refused outright by both the child and the parent constructors.
    secure.useTLS = true; // never served in the clear
    EXPECT_THROW(LNetTCPChildProc("nobody-" + name, secure, &closer, 0), std::runtime_error);
    EXPECT_THROW(LNetTCPParentProc(UniqueName("tls"), "sleep 600", 1, 0, secure), std::runtime_error);
}

TEST(NetTCPServerProcTest, FiveHundredAskedStartThreeHundredAndNoneCanListenWhileAllAreBusy) {
    const std::string name = UniqueName("limit");
    LogCapture log;
    std::vector<int> pids;
    {
        // Children that never register stay "started": not idle, not free.
        LNetTCPParentProc parent(name, "sleep 600", 500, 0);
        LSharedMemoryStream table(lfc::detail::ProcTableName(name));
        // The test opens the parent's shared table by its derived name, as any other process
        // could, and reads each slot.
        ASSERT_GE(table.Size(), lfc::detail::ProcTable::kSize);
        lfc::detail::ProcTable entries(table.Memory());
        // Every one of the kEntries slots holds a started child with a pid. That shows the 500
        // asked for stop at the table's size.
        for (int i = 0; i < lfc::detail::ProcTable::kEntries; ++i) {
            EXPECT_EQ(entries.State(i), lfc::detail::kEntryStarted) << i;
            EXPECT_GT(entries.Pid(i), 0) << i;
            pids.push_back(entries.Pid(i));
        }
        // Every entry is started but none is free, so Start fails and logs the refusal exactly
        // once.
        EXPECT_FALSE(parent.Start());
        EXPECT_EQ(log.Count(L"NetProcObject", L"can not listenging"), 1);
        EXPECT_EQ(parent.ListeningProcess(), 0);
    }
    // Leaving the scope destroyed the parent. Each child it started is gone and its table can no
    // longer be opened.
    for (int pid : pids) {
        EXPECT_TRUE(Gone(pid)) << pid;
    }
    EXPECT_THROW(LSharedMemoryStream(lfc::detail::ProcTableName(name)), std::exception);
}

TEST(NetTCPServerProcTest, HandsTheEndpointToTheNextChildAndServesInChildren) {
    const std::string name = UniqueName("serve");
    LogCapture log;
    Events events;
    LNetTCPParentProc parent(name, ChildCommand(name, 1), 2, 0, Loopback());
    parent.RegisterNotifyEvent(&events);
    const int port = parent.Endpoint().port;
    ASSERT_GT(port, 0);
    // skip 1 waits for the second open, so both children have registered before Start.
    ASSERT_NE(events.WaitFor('o', 0, 1), 0); // both registered
    ASSERT_TRUE(parent.Start());
    // A second Start while already listening returns false.
    EXPECT_FALSE(parent.Start());
    const int first = events.WaitFor('l');
    ASSERT_NE(first, 0);

    auto a = Connect(port);
    EXPECT_EQ(Exchange(*a, "alpha"), "alpha");
    EXPECT_EQ(events.WaitFor('x', first), first);
    // After the first listener takes a connection and reports execute, the endpoint passes to a
    // different child. That child is found as the second listen event overall.
    const int second = events.WaitFor('l', 0, 1);
    ASSERT_NE(second, 0);
    EXPECT_NE(second, first);
    auto b = Connect(port);
    EXPECT_EQ(Exchange(*b, "beta"), "beta");
    EXPECT_EQ(events.WaitFor('x', second), second);
    EXPECT_EQ(Exchange(*a, "again"), "again"); // each connection keeps its own child
    EXPECT_TRUE(log.Has("NetProcObject", "ID: " + std::to_string(first) + " process is procexecute"));

    // Both busy: a third child is started for listening; once a connection ends its child is idle again.
    a->Close();
    b->Close();
    auto c = Connect(port);
    EXPECT_EQ(Exchange(*c, "gamma"), "gamma");

    // The first Stop returns true; a second one on an already stopped parent returns false, and no
    // process is left listening.
    EXPECT_TRUE(parent.Stop());
    EXPECT_FALSE(parent.Stop());
    EXPECT_EQ(parent.ListeningProcess(), 0);
    // Started again at once: the child told to stop may still be winding down; one listens all the same.
    ASSERT_TRUE(parent.Start());
    auto d = Connect(port);
    EXPECT_EQ(Exchange(*d, "delta"), "delta");
}

TEST(NetTCPServerProcTest, AChildKilledWhileListeningOrServingIsReplaced) {
    const std::string name = UniqueName("kill");
    Events events;
    LNetTCPParentProc parent(name, ChildCommand(name, 1), 2, 0, Loopback());
    parent.RegisterNotifyEvent(&events);
    const int port = parent.Endpoint().port;
    ASSERT_NE(events.WaitFor('o', 0, 1), 0);
    ASSERT_TRUE(parent.Start());
    const int listener = events.WaitFor('l');
    ASSERT_NE(listener, 0);

    // Killing the listener brings a close event and then a new listener. Waiting for the second
    // listen skips the first, which was the killed child's own.
    ASSERT_EQ(kill(listener, SIGKILL), 0);
    EXPECT_EQ(events.WaitFor('c', listener), listener);
    const int next = events.WaitFor('l', 0, 1);
    ASSERT_NE(next, 0);
    EXPECT_NE(next, listener);
    auto client = Connect(port);
    EXPECT_EQ(Exchange(*client, "served"), "served");
    EXPECT_EQ(events.WaitFor('x', next), next);

    // The serving child dies: its client sees the connection end, its entry is freed.
    ASSERT_EQ(kill(next, SIGKILL), 0);
    EXPECT_EQ(events.WaitFor('c', next), next);
    char byte = 0;
    unsigned length = 1;
    // A receive of zero bytes means the peer ended the connection when its serving child died.
    EXPECT_EQ(client->Recv(&byte, length), 0u);
    auto later = Connect(port);
    EXPECT_EQ(Exchange(*later, "still"), "still");
}

TEST(NetTCPServerProcTest, RetiresChildrenIdleLongerThanTheirLifetime) {
    const std::string name = UniqueName("recycle");
    Events events;
    // One child with a lifetime of 1, and a recycle interval of 100 set just after. The first
    // child is retired once it has idled past that lifetime.
    LNetTCPParentProc parent(name, ChildCommand(name, 1), 1, 1, Loopback());
    parent.RegisterNotifyEvent(&events);
    parent.SetRecycleInterval(100);
    const int first = events.WaitFor('o');
    ASSERT_NE(first, 0);
    EXPECT_EQ(events.WaitFor('c', first), first);
    // One idle child counted, not more than the initial count: a replacement is started.
    const int replacement = events.WaitFor('o', 0, 1);
    EXPECT_NE(replacement, 0);
    EXPECT_NE(replacement, first);
}

TEST(NetTCPServerProcTest, DestroyingTheParentEndsServingChildrenAndRemovesTheTable) {
    const std::string name = UniqueName("stop");
    Events events;
    std::unique_ptr<LSocketHandle> client;
    int serving = 0;
    {
        LNetTCPParentProc parent(name, ChildCommand(name, 1), 1, 0, Loopback());
        parent.RegisterNotifyEvent(&events);
        ASSERT_NE(events.WaitFor('o'), 0);
        ASSERT_TRUE(parent.Start());
        client = Connect(parent.Endpoint().port);
        EXPECT_EQ(Exchange(*client, "busy"), "busy");
        serving = events.WaitFor('x');
        ASSERT_NE(serving, 0);
    }
    // Destroying the parent ended the child still serving a live connection. The client then reads
    // end of stream and the table is gone.
    EXPECT_TRUE(Gone(serving));
    char byte = 0;
    unsigned length = 1;
    EXPECT_EQ(client->Recv(&byte, length), 0u);
    EXPECT_THROW(LSharedMemoryStream(lfc::detail::ProcTableName(name)), std::exception);
}

TEST(NetTCPServerProcTest, RefusesNoConnectionWhileTheListenerChanges) {
    const std::string name = UniqueName("burst");
    Events events;
    LNetTCPParentProc parent(name, ChildCommand(name, 1), 5, 0, Loopback());
    parent.RegisterNotifyEvent(&events);
    const int port = parent.Endpoint().port;
    // skip 4 waits until all five children have opened before listening starts.
    ASSERT_NE(events.WaitFor('o', 0, 4), 0);
    ASSERT_TRUE(parent.Start());

    std::atomic<int> refused{0};
    std::atomic<int> echoed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                std::unique_ptr<LSocketHandle> client;
                try {
                    client = Connect(port);
                } catch (const std::exception&) {
                    ++refused;
                    continue;
                }
                try {
                    if (Exchange(*client, "x") == "x") {
                        ++echoed;
                    }
                } catch (const std::exception&) {
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(echoed.load(), 2000);
}

TEST(NetTCPServerProcTest, SplitsCommandLinesAsAShellWould) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
    };
    // Cases: runs of spaces and tabs separate words; single quotes keep text literally; double
    // quotes honour a backslash before a quote and leave $ as is; a backslash joins words across a
    // space; '' yields an empty word; adjacent quoted pieces form one word.
    for (const Case& c : {Case{"  a  b\tc ", {"a", "b", "c"}},
                          Case{"'/x y/prog' \"q \\\"z\\\" $\" a\\ b", {"/x y/prog", "q \"z\" $", "a b"}},
                          Case{"''  e'f'\"g\"", {"", "efg"}}}) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(lfc::detail::SplitCommandLine(c.line), c.words);
    }
}
