// Load: 200 clients connect to one server at once and each makes 100 echo round trips; afterwards the
// server stops and leaves no thread and no descriptor behind.
#include "lfc/net/LNetTCPServer.h"

#include "support/EchoHandler.h"
#include "support/ProcessCounts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

using namespace std::chrono_literals;

constexpr int kClients = 200;
constexpr int kRoundTrips = 100;
constexpr auto kLimit = 20s;

using lfc::test::EchoHandler;
using lfc::test::Entries;
using lfc::test::ThreadBaseline;
using lfc::test::ThreadsBackTo;

TEST(NetLoadTest, TwoHundredClientsEchoAtOnce) {
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    // Each client holds a descriptor on each side of its connection, and the test allows four per
    // client plus 64 spare: 4 * 200 + 64 = 864 as the soft open-file limit it needs.
    const rlim_t needed = 4 * kClients + 64;
    // The soft limit is raised only up to the hard limit; when even the hard limit is below 864,
    // the test fails here instead of running out of descriptors midway.
    if (files.rlim_cur < needed) {
        ASSERT_GE(files.rlim_max, needed);
        files.rlim_cur = needed;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    // Both baselines are taken after the limit change and before the server starts, so the final
    // checks count only what the server and the clients added.
    const std::size_t threads = ThreadBaseline();
    const std::size_t fds = Entries("/proc/self/fd");

    EchoHandler handler;
    LNetTCPServer server;
    server.RegisterNotifyEvent(&handler);
    LSocket endpoint;
    endpoint.address = "127.0.0.1";
    endpoint.recvTimeout = 30000;
    server.Add(endpoint);
    ASSERT_TRUE(server.Start());
    // The endpoint was added with no port, so the port the server actually bound is only known
    // once Start has run.
    const int port = server.Endpoint(0).port;

    std::mutex lock;
    std::condition_variable go;
    bool started = false;
    std::atomic<int> succeeded{0};
    std::vector<std::string> failures;
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> guard(lock);
                // Every client blocks here until the gate opens, so all 200 connect at nearly the
                // same moment instead of one after another as their threads are created.
                go.wait(guard, [&] { return started; });
            }
            try {
                LSocketHandle client(0);
                LSocket to = endpoint;
                to.port = port;
                client.Connect(to);
                char message[64];
                char reply[64];
                for (int trip = 0; trip < kRoundTrips; ++trip) {
                    std::snprintf(message, sizeof message, "client %03d trip %03d ........................",
                                  i, trip);
                    client.WriteBuffer(message, sizeof message);
                    client.ReadBuffer(reply, sizeof reply);
                    if (std::memcmp(message, reply, sizeof message) != 0) {
                        throw std::runtime_error("wrong echo");
                    }
                }
                client.Close();
                ++succeeded;
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> guard(lock);
                failures.push_back(std::to_string(i) + ": " + e.what());
            }
        });
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        started = true;
    }
    go.notify_all();
    for (std::thread& t : clients) {
        t.join();
    }
    EXPECT_EQ(succeeded.load(), kClients);
    // The streamed message is evaluated only when the expectation fails, and failures is then
    // non-empty, so front() has an element.
    EXPECT_TRUE(failures.empty()) << failures.front();

    EXPECT_TRUE(server.Stop());
    // Stop must have ended every thread the server started and closed every descriptor it opened.
    EXPECT_TRUE(ThreadsBackTo(threads));
    EXPECT_EQ(Entries("/proc/self/fd"), fds);
}

} // namespace
