/*
 * Tests messaging between processes by name. An LProcCommunSend, here or in a helper peer process
 * started in "listen" or "send" mode, delivers integers, strings, streams, log records and
 * commands through a named shared region of slots and posted window messages. Each received
 * message becomes one text line holding its kind, size, FNV hash and sometimes its text. The peer
 * prints that line on its stdout, and Collector keeps the same line in this process, so both
 * receivers are checked against the same expected lines. RegionView maps the region a second time
 * to read slot lengths and flags while a transfer is in progress.
 */
#include "lfc/ipc/LProcCommun.h"

#include "ipc/CommunRegion.h"
#include "lfc/core/LException.h"
#include "lfc/streams/LSharedMemoryStream.h"
#include "platform/MessageLayer.h"
#include "platform/SharedMemory.h"
#include "support/HelperProcess.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace commun = lfc::detail::commun;
using lfc::test::HelperProcess;
using lfc::test::LogCapture;

constexpr const char* kPeer = "lfc_helper_ipc_peer";
// A generous limit for every peer read and dispatch loop, so that a hung peer fails the test after
// two minutes instead of blocking it forever.
constexpr auto kLong = std::chrono::seconds(120);

std::string UniqueName(const char* stem) {
    static std::atomic<int> serial{0};
    // The serial is atomic and pre-incremented, so calls from any thread get distinct names, and
    // the pid keeps test processes running in parallel apart; for example, the second call in pid
    // 812 with stem "kinds" gives "lfc-test-kinds-812-2".
    return std::string("lfc-test-") + stem + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
}

WideString Wide(const std::string& text) {
    return WideString(AnsiString(text));
}

std::string Fnv(const std::string& bytes) {
    // A 32-bit FNV-1a hash: each byte is XORed in and the hash is then multiplied by the prime.
    // The bytes are taken as unsigned, so the high bytes of UTF-8 text are not sign-extended.
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 16777619u;
    }
    char text[16];
    // The hash is written as 8 lowercase hex digits, and 16 bytes leaves room for the terminator.
    std::snprintf(text, sizeof text, "%08x", hash);
    return text;
}

// A receiving peer process; waits for its "ready" line.
std::unique_ptr<HelperProcess> StartListener(const std::string& name,
                                             lfc::detail::WindowId* window = nullptr) {
    auto child = std::make_unique<HelperProcess>(kPeer, std::vector<std::string>{"listen", name});
    std::string line;
    EXPECT_TRUE(child->Started());
    EXPECT_TRUE(child->ReadLine(line, kLong));
    // rfind at position 0 tests that the line starts with "ready ". Any digits after those six
    // characters are the peer's window id; for example, "ready 4711" stores 4711.
    EXPECT_EQ(line.rfind("ready ", 0), 0u) << line;
    // The size check keeps substr and stoul away from a bare "ready " line.
    if (window != nullptr && line.size() > 6) {
        *window = static_cast<lfc::detail::WindowId>(std::stoul(line.substr(6)));
    }
    return child;
}

std::string NextLine(HelperProcess& child) {
    std::string line;
    // A failed read records a failure and returns an empty line, so the caller's comparison also
    // fails instead of waiting again.
    EXPECT_TRUE(child.ReadLine(line, kLong)) << "no line from the peer";
    return line;
}

// Receives in this process and keeps one line per message, in the peer program's form.
class Collector : public LProcCommunNotifyEvent {
public:
    void OnProcInteger(int, int value) override { m_lines.push_back("int " + std::to_string(value)); }
    void OnProcString(int, WideString text) override {
        const std::string utf8 = text.ToUtf8();
        // The length counts wide units of the WideString, not UTF-8 bytes, which matters for the
        // non-ASCII string sent in the first test.
        m_lines.push_back("string " + std::to_string(text.length()) + " " + Fnv(utf8) + " " + utf8);
    }
    void OnProcStream(int, LMemoryStream& stream) override {
        m_lines.push_back("stream " + std::to_string(stream.Size()) + " " +
                          Fnv(std::string(stream.Memory(), static_cast<std::size_t>(stream.Size()))));
    }
    void OnProcCommand(int id, int command, LVector<LVariant>& params) override {
        std::string line = "command " + std::to_string(id) + " " + std::to_string(command) + " " +
                           std::to_string(params.size());
        for (const LVariant& value : params) {
            // Each parameter is turned into text, so LVariant(12345) appears as "5:" followed by
            // the hash of "12345".
            const WideString text = value;
            line += " " + std::to_string(text.length()) + ":" + Fnv(text.ToUtf8());
        }
        m_lines.push_back(line);
    }

    // Dispatches until count lines are kept (or a long limit passes).
    const std::vector<std::string>& Await(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + kLong;
        // WaitMessage sleeps at most one second and ProcessMessages runs the handlers on this
        // thread. The loop can therefore end with fewer than count lines, so callers assert the
        // size they get back.
        while (m_lines.size() < count && std::chrono::steady_clock::now() < deadline) {
            WaitMessage(1000);
            ProcessMessages();
        }
        return m_lines;
    }
    const std::vector<std::string>& Lines() const { return m_lines; }

private:
    std::vector<std::string> m_lines;
};

// The region of a name as a second view, to look at its slots.
class RegionView {
public:
    // The region is opened under the upper-cased name, the same form
    // TheRegionTakesNoMemoryUntilWritten uses for the shared-memory object.
    explicit RegionView(const std::string& name)
        : m_stream(Wide(name).UpperCase(), commun::kRegionSize), m_memory(m_stream.Memory()) {}
    char* Slot(int i) { return commun::Slot(m_memory, i); }
    std::uint32_t Length(int i) { return commun::Load(commun::LengthWord(Slot(i))); }
    int Flag(int i) { return Slot(i)[commun::kFlagOffset]; }

private:
    LSharedMemoryStream m_stream;
    char* m_memory;
};

// Returns this process's resident set size in KiB from the VmRSS line, or -1 if that line is
// missing.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        // Skips the rest of a line that is not VmRSS, up to 1 MiB.
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

TEST(ProcCommunTest, EveryKindOfMessageArrivesInOrder) {
    const std::string name = UniqueName("kinds");
    auto listener = StartListener(name);
    // Letter case and trailing blanks of the name do not matter.
    LProcCommunSend sender(Wide(name).UpperCase() + L"  ");
    // Active reports that a receiver exists under the name, even though the name was upper-cased
    // and padded with blanks.
    ASSERT_TRUE(sender.Active());

    sender.SendInteger(-7);
    const WideString text(L"h\u00e9llo \u2713 \U0001F600");
    sender.SendString(text);
    // An empty string is still delivered: its line is "string 0", the hash of "" and a trailing
    // blank.
    sender.SendString(WideString());
    LMemoryStream stream;
    stream << "stream bytes";
    sender.SendStream(stream);
    LLogEvent record;
    record.level = kLogError;
    record.threadId = 31;
    record.time = LDateTime(2026, 1, 2, 3, 4, 5);
    record.source = L"Source";
    record.message = L"the message";
    sender.SendLogger(&record);
    LVector<LVariant> params{LVariant(L"p"), LVariant(12345)};
    // The receiver reports the sender's pid as the command id, which is why getpid() appears in
    // the expected lines.
    sender.SendCommand(9, params);
    // A single empty LVariant arrives as a command with zero parameters.
    sender.SendCommand(10, LVariant());
    // -2 is not among the expected lines; after it, the listener exits with status 0.
    sender.SendInteger(-2);

    const std::string utf8 = text.ToUtf8();
    const std::vector<std::string> expected{
        "int -7",
        "string " + std::to_string(text.length()) + " " + Fnv(utf8) + " " + utf8,
        "string 0 " + Fnv("") + " ",
        "stream 12 " + Fnv("stream bytes"),
        "log 2 31 0 6 Source|the message",
        "command " + std::to_string(getpid()) + " 9 2 1:" + Fnv("p") + " 5:" + Fnv("12345"),
        "command " + std::to_string(getpid()) + " 10 0",
    };
    for (const std::string& line : expected) {
        EXPECT_EQ(NextLine(*listener), line);
    }
    EXPECT_EQ(listener->Wait(), 0);
}

TEST(ProcCommunTest, NamesAndNotifyObjectsAreChecked) {
    struct Case {
        const wchar_t* name;
        bool notify;
        const wchar_t* receiverText;
    };
    Collector collector;
    // A name of blanks only is rejected the same way as an empty one, so names are trimmed before
    // the check.
    for (const Case& c : {Case{L"", true, L"Process communication identifies the name can not be empty!"},
                          Case{L"   ", true, L"Process communication identifies the name can not be empty!"},
                          Case{L"lfc-test-x", false, L"Notification message class can not be empty."}}) {
        SCOPED_TRACE(WideString(c.name).ToUtf8());
        try {
            LProcCommunIncept receiver(c.name, c.notify ? &collector : nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const LException& e) {
            EXPECT_EQ(std::wstring(e.message()), c.receiverText);
        }
    }
    try {
        LProcCommunSend sender(L"  ");
        ADD_FAILURE() << "no exception";
    } catch (const LException& e) {
        // The sender's message differs from the receiver's by a trailing blank.
        EXPECT_EQ(std::wstring(e.message()), L"Process communication identifies the name can not be empty! ");
    }
}

TEST(ProcCommunTest, SendsWithoutAReceiverDoNothing) {
    LogCapture log;
    LProcCommunSend sender(Wide(UniqueName("nobody")));
    EXPECT_FALSE(sender.Active());
    sender.SendInteger(1);
    // Nine strings would overflow the eight slots of a blocked receiver, but with no receiver at
    // all even that logs nothing.
    for (int i = 0; i < 9; ++i) {
        sender.SendString(L"nobody hears this");
    }
    LVector<LVariant> params;
    sender.SendCommand(1, params);
    EXPECT_TRUE(log.From(L"LProcCommunSendObject::SendString").empty());
    EXPECT_TRUE(log.From(L"LProcCommunSendObject::SendStream").empty());
}

TEST(ProcCommunTest, CommandsAtTheSlotSizeGoInOnePostedFragmentAndOneByteMoreInTwo) {
    struct Case {
        std::uint64_t payload;
        bool synchronousFirst;
    };
    // Exactly kPayloadMax bytes fits one posted fragment. kPayloadMax + 1 needs a first fragment
    // sent synchronously and then a second fragment holding the remaining one byte.
    for (const Case& c : {Case{commun::kPayloadMax, false}, Case{commun::kPayloadMax + 1ull, true}}) {
        SCOPED_TRACE(c.payload);
        const std::string name = UniqueName("fragments");
        Collector collector;
        LProcCommunIncept receiver(Wide(name), &collector);
        RegionView region(name);
        // "cmdbytes:3:N" makes the peer send command 3 with a payload of N bytes.
        HelperProcess sender(kPeer, {"send", name, "cmdbytes:3:" + std::to_string(c.payload)});
        ASSERT_TRUE(sender.Started());

        // This thread dispatches nothing until a message is waiting: the first fragment is in slot 0.
        ASSERT_TRUE(WaitMessage(120000));
        EXPECT_EQ(region.Length(0), commun::kPayloadMax);
        std::string line;
        if (c.synchronousFirst) {
            EXPECT_EQ(region.Flag(0), 0);
            EXPECT_FALSE(sender.LineWaiting()); // held until the fragment is taken
            ProcessMessages(); // takes it; the sender writes the rest into the same slot and posts it
            ASSERT_TRUE(sender.ReadLine(line, kLong));
            // Whether the final fragment has already been dispatched depends on timing, so the
            // slot is only inspected while no line has been kept yet.
            if (collector.Lines().empty()) { // the last fragment was not dispatched yet
                EXPECT_EQ(region.Length(0), 1u);
                EXPECT_EQ(region.Flag(0), 1);
            }
        } else {
            EXPECT_EQ(region.Flag(0), 1);
            ASSERT_TRUE(sender.ReadLine(line, kLong)); // posted: the sender goes on at once
        }
        EXPECT_EQ(line.rfind("sent cmdbytes", 0), 0u) << line;
        const std::vector<std::string>& lines = collector.Await(1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("command " + std::to_string(sender.Pid()) + " 3 ", 0), 0u) << lines[0];
        // Once the command is dispatched, the slot's length is back to 0.
        EXPECT_EQ(region.Length(0), 0u);
        EXPECT_EQ(sender.Wait(), 0);
    }
}

TEST(ProcCommunTest, TheNinthStringToABlockedReceiverIsDroppedWithALogLine) {
    const std::string name = UniqueName("blocked");
    auto listener = StartListener(name);
    LProcCommunSend sender(Wide(name));
    sender.SendInteger(-1);
    // -1 makes the listener print "blocked" and stop reading messages until it gets a newline on
    // stdin.
    ASSERT_EQ(NextLine(*listener), "blocked");
    LogCapture log;
    for (int i = 0; i < 9; ++i) {
        sender.SendString(Wide("s" + std::to_string(i)));
    }
    const std::vector<LLogEvent> dropped = log.From(L"LProcCommunSendObject::SendString");
    // Eight strings fill the eight slots, and only the ninth is dropped, with exactly one error
    // record.
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].level, kLogError);
    listener->Write("\n");
    EXPECT_EQ(NextLine(*listener), "unblocked");
    // Only s0 to s7 arrive, in order, and each is two units long.
    for (int i = 0; i < 8; ++i) {
        const std::string text = "s" + std::to_string(i);
        EXPECT_EQ(NextLine(*listener), "string 2 " + Fnv(text) + " " + text);
    }
    sender.SendInteger(-2);
    EXPECT_EQ(listener->Wait(), 0);
}

TEST(ProcCommunTest, ManySendersInSeveralProcessesCorruptNoPayload) {
    const std::string name = UniqueName("many");
    Collector collector;
    LProcCommunIncept receiver(Wide(name), &collector);
    constexpr int kProcesses = 3;
    constexpr int kThreads = 3;
    constexpr int kStrings = 40;
    // Two threads of one more process send commands larger than a slot at the same time.
    const std::uint64_t units = commun::kPayloadMax / 2 + 1000;
    std::vector<std::unique_ptr<HelperProcess>> senders;
    for (int p = 0; p < kProcesses; ++p) {
        senders.push_back(std::make_unique<HelperProcess>(
            kPeer, std::vector<std::string>{"send", name,
                                            "mstr:" + std::to_string(kThreads) + ":" +
                                                std::to_string(kStrings) + ":P" + std::to_string(p)}));
    }
    senders.push_back(std::make_unique<HelperProcess>(
        kPeer, std::vector<std::string>{"send", name, "pcmd:2:" + std::to_string(units)}));

    // 3 processes × 3 threads × 40 strings = 360 strings, plus 2 commands = 362 lines.
    const std::size_t total = kProcesses * kThreads * kStrings + 2;
    const std::vector<std::string>& lines = collector.Await(total);
    ASSERT_EQ(lines.size(), total);
    std::multiset<std::string> expected;
    for (int p = 0; p < kProcesses; ++p) {
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kStrings; ++i) {
                const std::string text = "P" + std::to_string(p) + "-" + std::to_string(t) + "-" +
                                         std::to_string(i) + "-" +
                                         std::string(300, static_cast<char>('a' + (i + t) % 26));
                expected.insert("string " + std::to_string(text.size()) + " " + Fnv(text) + " " + text);
            }
        }
    }
    const std::string pid = std::to_string(senders.back()->Pid());
    for (int t = 0; t < 2; ++t) {
        expected.insert("command " + pid + " " + std::to_string(t) + " 1 " + std::to_string(units) + ":" +
                        Fnv(std::string(units, static_cast<char>('a' + t))));
    }
    // Comparing as multisets ignores the interleaving between senders but still counts duplicates
    // and missing lines.
    EXPECT_TRUE(std::multiset<std::string>(lines.begin(), lines.end()) == expected);
    // Each thread's strings arrive in the order it sent them.
    std::map<std::string, int> next;
    for (const std::string& line : lines) {
        if (line.rfind("string", 0) != 0) {
            continue;
        }
        const std::string head =
            line.substr(line.find(" P") + 1, line.find('-', line.find(" P") + 4) - line.find(" P") - 1);
        const int index = std::stoi(line.substr(line.find('-', line.find(" P") + 4) + 1));
        // A head seen for the first time starts at 0 through the map's default value.
        EXPECT_EQ(index, next[head]++) << line.substr(0, 60);
    }
    for (auto& sender : senders) {
        EXPECT_EQ(sender->Wait(), 0);
    }
}

TEST(ProcCommunTest, AKilledReceiverIsNoReceiverAndANewOneTakesItsNameOver) {
    const std::string name = UniqueName("crash");
    lfc::detail::WindowId oldWindow = 0;
    auto first = StartListener(name, &oldWindow);
    LProcCommunSend sender(Wide(name));
    sender.SendInteger(-1);
    ASSERT_EQ(NextLine(*first), "blocked");
    for (int i = 0; i < 8; ++i) {
        sender.SendString(L"never read");
    }
    first->Kill(); // dies holding all eight slots
    // The killed receiver no longer counts as active, although its eight slots were never
    // released.
    EXPECT_FALSE(sender.Active());
    EXPECT_FALSE(lfc::detail::MessageWindowExists(oldWindow));
    // Posting to the dead receiver's window fails with ESRCH.
    EXPECT_EQ(lfc::detail::PostWindowMessage(oldWindow, commun::kInteger, 0, 1), ESRCH);
    sender.SendInteger(5);

    LogCapture log;
    auto second = StartListener(name);
    EXPECT_TRUE(sender.Active());
    sender.SendString(L"after");
    sender.SendInteger(6);
    EXPECT_EQ(NextLine(*second), "string 5 " + Fnv("after") + " after");
    EXPECT_EQ(NextLine(*second), "int 6");
    // A new receiver under the same name makes the slots usable again: "after" arrives and no drop
    // is logged.
    EXPECT_TRUE(log.From(L"LProcCommunSendObject::SendString").empty());
    sender.SendInteger(-2);
    EXPECT_EQ(second->Wait(), 0);
}

TEST(ProcCommunTest, LogSourcesKeep99UnitsAndLongerOnesAreCut) {
    const std::string name = UniqueName("log");
    auto listener = StartListener(name);
    HelperProcess sender(kPeer, {"send", name, "log:99:first", "log:150:second"});
    std::string source;
    for (int i = 0; i < 99; ++i) {
        // The expected source is the digits 0 to 9 repeated up to 99 characters. A 150-unit source
        // is cut to these same 99.
        source += static_cast<char>('0' + i % 10);
    }
    EXPECT_EQ(NextLine(*listener), "log 1 4242 0 99 " + source + "|first");
    EXPECT_EQ(NextLine(*listener), "log 1 4242 0 99 " + source + "|second");
    EXPECT_EQ(sender.Wait(), 0);
    // A temporary sender delivers -2 to end the listener.
    LProcCommunSend(Wide(name)).SendInteger(-2);
    EXPECT_EQ(listener->Wait(), 0);
}

TEST(ProcCommunTest, TheRegionTakesNoMemoryUntilWritten) {
    const std::string name = UniqueName("sparse");
    Collector collector;
    const long before = ResidentKiB();
    LProcCommunIncept receiver(Wide(name), &collector);
    const long after = ResidentKiB();
    // Creating the region must add less than 8 MiB of resident memory.
    EXPECT_LT(after - before, 8 * 1024) << "KiB resident after creating the region";

    const int fd =
        shm_open(lfc::detail::SharedMemory::ObjectName(Wide(name).UpperCase().ToUtf8()).c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat st {};
    fstat(fd, &st);
    close(fd);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), LSharedMemoryStream::kHeaderSize + commun::kRegionSize);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // st_blocks counts 512-byte units, so under 1 MiB of the region is backed by storage.
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, 1024u * 1024u) << "bytes committed";
}

} // namespace
