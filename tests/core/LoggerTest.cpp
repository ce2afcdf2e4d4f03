/*
 * Tests the logging layer, in three parts. The first is the text helpers that split a message into
 * lines and join fields as comma text. The second is LFileLogger, which writes CR LF terminated
 * records to a file; the tests read the file back with ReadLines and cut each line with ParseLine
 * into level, quoted timestamp, process id, thread id and the source,message rest. The third is
 * the process-wide logger behind the free functions. Behaviour that only shows across a process
 * boundary (flush at exit, timed flush, fork, several writers) is tested by starting this
 * executable again as a child. A static initializer checks LFC_LOGTEST_SCENARIO before any test
 * runs and plays that scenario instead.
 */
#include "lfc/core/LLogger.h"

#include "core/TextLines.h"
#include "lfc/core/CodePage.h"
#include "lfc/core/LException.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, which SpawnChild copies into each child's environment.
extern char** environ;

namespace fs = std::filesystem;
using lfc::test::ReadFile;
using lfc::test::TempDir;
using lfc::test::WriteFile;

namespace {

// ---- child mode ----
// The test executable doubles as the child program of the process tests: started with
// LFC_LOGTEST_SCENARIO set, it plays that scenario before any test runs and ends the process.

// The sanitizers' allocator is not safe across fork: a thread inside it when another forks leaves its
// lock held in the child. Before a scenario forks, the other threads are let reach their waits.
void WaitUntilOtherThreadsSleep() {
    // The kernel id of the calling thread, written as it appears among the /proc/self/task
    // entries, so the scan can skip the caller itself.
    const std::string self = std::to_string(static_cast<long>(syscall(SYS_gettid)));
    // Sleeps up to 5000 times for 1 ms each, about five seconds in all, and then returns anyway,
    // letting the fork go ahead.
    for (int attempt = 0; attempt < 5000; ++attempt) {
        bool asleep = true;
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            if (task.path().filename() == self) {
                continue;
            }
            std::ifstream stat(task.path() / "stat");
            std::string text;
            std::getline(stat, text);
            // The state letter comes after the command name in parentheses plus one space.
            // Searching from the back for ')' copes with names that contain ')' themselves. Any
            // thread whose state is not 'S' (sleeping) keeps the loop waiting, while an unreadable
            // or short stat line counts as asleep.
            const std::size_t end = text.rfind(')');
            if (end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'S') {
                asleep = false;
            }
        }
        if (asleep) {
            return;
        }
        usleep(1000);
    }
}

// Returns the child's exit code. An unknown scenario or a missing file variable gives 2, and the
// fork scenario gives 3 when its own child fails. Scenarios that test exit behaviour end the
// process themselves: std::exit runs static destructors and exit handlers, while _exit skips them.
int RunChildScenario(const std::string& scenario) {
    if (scenario == "exit") { // records left in the buffer reach the file when the process exits
        LogEvent(kLogInformation, L"Start", L"hello");
        // LogError and LogMessage record nothing (see LogErrorAndLogMessageRecordNothing), so the
        // parent expects only the LogEvent and LException lines from this scenario.
        LogError(AnsiString("Source"), "%d", 1);
        LogError(WideString(L"Source"), L"%d", 2);
        LogMessage(kDebugEssential, AnsiString("Source"), "%d", 3);
        LogMessage(kDebugEssential, WideString(L"Source"), L"%d", 4);
        LogEvent(kLogWarning, L"two words", L"a\nb\r\nc\n");
        // Constructing the exception logs it as an error with source Exception. Because the text
        // has a blank, it is quoted in the comma text and its own quotes are doubled.
        LException logged(L"bad \"file\"");
        std::exit(0);
    }
    if (scenario == "abandon") { // without a normal exit the buffered record is lost
        LogEvent(kLogInformation, L"Buffered", L"lost");
        _exit(0);
    }
    if (scenario == "through") { // write-through needs no flush at exit
        SetLogNoBuffer(true);
        LogEvent(kLogInformation, L"Through", L"kept");
        _exit(0);
    }
    if (scenario == "append") { // several processes appending to one file
        const char* file = std::getenv("LFC_LOGTEST_FILE");
        if (file == nullptr) {
            return 2;
        }
        // With true, each record goes to the file as it is logged (compare
        // SwitchingBetweenWriteThroughAndBuffering), so the two children's writes interleave in
        // one file.
        LFileLogger logger(file, true);
        for (int i = 0; i < 1000; ++i) {
            logger.LogEvent(kLogInformation, "Append", AnsiString(i));
        }
        return 0;
    }
    if (scenario == "timed") { // the timed flush writes the record; nothing else will (killed later)
        SetLogFlushInterval(50);
        LogEvent(kLogInformation, L"Timed", L"on disk");
        // pause returns after any handled signal, hence the loop. Only the parent's SIGKILL ends
        // this process.
        for (;;) {
            pause();
        }
    }
    if (scenario == "fork") {        // a forked child writes its own records only, under its own id
        SetLogFlushInterval(600000); // running, but not due before the processes end
        LogEvent(kLogInformation, L"Fork", L"parent");
        WaitUntilOtherThreadsSleep();
        // The child inherits the buffered "parent" record. The parent test expects that record
        // once, written by the parent at its exit, while the child writes only its own record.
        const pid_t child = fork();
        if (child == 0) {
            LogEvent(kLogInformation, L"Fork", L"child");
            std::exit(0);
        }
        int status = 0;
        // A failed fork, a failed reap or a non-zero exit of the child all become exit code 3,
        // which the parent test reports as a failure of the scenario.
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            return 3;
        }
        std::exit(0);
    }
    return 2;
}

// Evaluated during static initialization, before the test runner starts, so a child started with
// LFC_LOGTEST_SCENARIO never runs any test.
[[maybe_unused]] const bool kChildModeChecked = [] {
    if (const char* scenario = std::getenv("LFC_LOGTEST_SCENARIO")) {
        std::exit(RunChildScenario(scenario));
    }
    return true;
}();

// ---- helpers ----

std::string SelfPath() {
    std::vector<char> buf(4096);
    // readlink writes no terminating NUL, so the string is built from the length it returns. On an
    // error the path is empty.
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
}

// Starts this executable in child mode with the given variables added to the environment.
pid_t SpawnChild(const std::vector<std::string>& vars) {
    std::vector<std::string> env;
    // Copies the parent environment without any LFC_APP_DIR or LFC_LOGTEST_ variable, so settings
    // from the test run itself cannot reach a child. The caller's vars then supply what the
    // scenario needs.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("LFC_APP_DIR=", 0) != 0 && entry.rfind("LFC_LOGTEST_", 0) != 0) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), vars.begin(), vars.end());
    // envp points into the strings held by env, which must stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<char*> envp;
    for (std::string& s : env) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::string self = SelfPath();
    char* argv[] = {self.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
        return -1;
    }
    return pid;
}

int WaitExitCode(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    // A killed child reports 128 plus the signal number, following the shell convention. The timed
    // test expects 128 + SIGKILL in this form.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The file's lines, each of which must end in CR LF. A missing file has no lines.
std::vector<std::string> ReadLines(const fs::path& path) {
    const std::string text = ReadFile(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        // A last line without CR LF fails the test and is left out. A lone LF inside a line stays
        // part of that line, and ParseLine then rejects it.
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated last line: " << text.substr(start);
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// One line cut into its fixed head and the comma text of source and message.
struct Line {
    std::string level;
    std::string pid;
    std::string tid;
    std::string rest; // source,message
};

bool ParseLine(const std::string& text, Line& out) {
    // Matches a level field (which may be empty), a quoted date and time, decimal process and
    // thread ids, and then everything left as the rest. For example, a line ending in
    // ,123,124,src,x gives pid 123, tid 124 and rest src,x.
    static const std::regex kLine(R"(^([^,]*),"\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}",(\d+),(\d+),(.*)$)");
    std::smatch m;
    // Any line containing LF is rejected outright, so a record that was split or joined with
    // another cannot pass.
    if (!std::regex_match(text, m, kLine) || text.find('\n') != std::string::npos) {
        return false;
    }
    out = {m[1], m[2], m[3], m[4]};
    return true;
}

std::string CurrentTid() {
    return std::to_string(static_cast<long>(syscall(SYS_gettid)));
}

// Restores the ANSI code page when a test changes it.
class CodePageGuard {
public:
    CodePageGuard() : m_saved(GetAnsiCodePage()) {}
    ~CodePageGuard() { SetAnsiCodePage(m_saved); }

private:
    int m_saved;
};

// Keeps a copy of every record the logger reports, in order, for the test to inspect afterwards.
class Recorder : public LLogNotifyEvent {
public:
    void OnLogChanged(const LLogEvent& event) override { events.push_back(event); }
    std::vector<LLogEvent> events;
};

using lfc::test::LogCapture;

class FileLoggerTest : public ::testing::Test {
protected:
    // Base is the name handed to LFileLogger, without an extension. File is the path the logger
    // actually writes, which is the base plus ".log".
    AnsiString Base(const char* name = "QPFCtest") const { return AnsiString((m_dir / name).string()); }
    fs::path File(const char* name = "QPFCtest") const { return m_dir / (std::string(name) + ".log"); }

    // Each test's log files are created under this directory.
    TempDir m_dir{"lfc-log"};
};

// ---- text rules ----

TEST(TextLinesTest, SplitLines) {
    // Empty lines vanish: "a\r\n\r\nb" gives two lines, and a text made only of line ends gives
    // none.
    struct Case {
        std::wstring text;
        std::vector<std::wstring> lines;
    } cases[] = {
        {L"", {}},
        {L"a\r\n\r\nb", {L"a", L"b"}},
        {L"\n\r\n\n", {}},
        {L"a \nb  ", {L"a ", L"b"}},                     // only the last line is trimmed
        {std::wstring(L"x\n y \0\0", 7), {L"x", L" y"}}, // trailing blanks and NULs
        {L"a\rb\nc\r", {L"a\rb", L"c\r"}},               // a CR is dropped only before LF
        {L"\u4e2d\U0001F600\n", {L"\u4e2d\U0001F600"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        std::vector<std::wstring> got;
        for (const WideString& line : lfc::detail::SplitLines(c.text)) {
            got.push_back(line);
        }
        EXPECT_EQ(got, c.lines);
    }
}

TEST(TextLinesTest, CommaText) {
    // Items are joined with commas. An item is quoted only when it holds a blank, and only then
    // are its quotes doubled: a"b stays bare, while say "hi" becomes "say ""hi""". A tab does not
    // count as a blank, and a single empty item gives an empty text.
    struct Case {
        std::vector<std::wstring> items;
        std::wstring text;
    } cases[] = {
        {{}, L""},
        {{L"x", L"y z", L"a\"b"}, L"x,\"y z\",a\"b"},
        {{L"a", L"", L"b"}, L"a,,b"},
        {{L""}, L""},
        {{L"a,b"}, L"a,b"}, // no blank: written as it is
        {{L"say \"hi\""}, L"\"say \"\"hi\"\"\""},
        {{L" "}, L"\" \""},
        {{L"tab\there"}, L"tab\there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        std::vector<WideString> items(c.items.begin(), c.items.end());
        EXPECT_EQ(static_cast<std::wstring>(lfc::detail::CommaText(items)), c.text);
    }
}

// ---- LFileLogger ----

TEST_F(FileLoggerTest, WritesOneCommaTextLinePerRecord) {
    // Middle lines that hold only blanks are kept, while empty ones are dropped and only the last
    // line is trimmed. Levels outside the known ones write an empty level field. A message made
    // only of line ends leaves nothing after the comma.
    struct Case {
        LLogLevel level;
        const char* source;
        const char* message;
        const char* level_text;
        const char* rest;
    } cases[] = {
        {kLogError, "(K0152)LClientObject::~LClientObject", "closesocket() failed with error x", "[ERROR]",
         "(K0152)LClientObject::~LClientObject,\"closesocket() failed with error x\""},
        {kLogInformation, "a source", "one\r\ntwo\n\n  \nthree  ", "[INFORMATION]",
         "\"a source\",\"one <CR> two <CR>    <CR> three\""},
        {kLogWarning, "src", "no,blank\"here", "[WARNING]", "src,no,blank\"here"},
        {kLogWarning, "src", "say \"hi\"", "[WARNING]", "src,\"say \"\"hi\"\"\""},
        {static_cast<LLogLevel>(7), "src", "", "", "src,"},
        {static_cast<LLogLevel>(-1), "", "\n\n", "", ","},
    };
    {
        LFileLogger logger(Base(), true);
        // GetLogFile returns the base as given, without the .log that the file name gets.
        EXPECT_EQ(logger.GetLogFile(), Base());
        for (const Case& c : cases) {
            logger.LogEvent(c.level, c.source, c.message);
        }
    }
    // The logger has been destroyed by now, so anything still pending has reached the file.
    const std::vector<std::string> lines = ReadLines(File());
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        Line line;
        ASSERT_TRUE(ParseLine(lines[i], line));
        EXPECT_EQ(line.level, cases[i].level_text);
        // Each record carries the writing process id and the kernel thread id, the same value
        // CurrentTid reads.
        EXPECT_EQ(line.pid, std::to_string(getpid()));
        EXPECT_EQ(line.tid, CurrentTid());
        EXPECT_EQ(line.rest, cases[i].rest);
    }
}

// The logger appends after the line already in the file instead of replacing it. The message bytes
// are those of the active ANSI code page, 936 here, matching what what() gives for that character
// in ExceptionTest.
TEST_F(FileLoggerTest, AppendsToAnExistingFileInTheAnsiCodePage) {
    {
        CodePageGuard guard;
        WriteFile(File(), "earlier line\r\n");
        ASSERT_TRUE(SetAnsiCodePage(936));
        LFileLogger logger(Base(), true);
        logger.LogEvent(kLogInformation, "src", AnsiString(WideString(L"\u4e2d")));
    }
    const std::vector<std::string> lines = ReadLines(File());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier line");
    Line line;
    ASSERT_TRUE(ParseLine(lines[1], line));
    EXPECT_EQ(line.rest, "src,\xD6\xD0");
}

// With false, records are held until 501 are pending. Five hundred records leave no file at all,
// the 501st writes the whole batch, and later records wait again until the logger is destroyed.
TEST_F(FileLoggerTest, TheFiveHundredAndFirstRecordWritesTheBatch) {
    {
        LFileLogger logger(Base(), false);
        for (int i = 0; i < 500; ++i) {
            logger.LogEvent(kLogInformation, "src", AnsiString(i));
        }
        // The file does not exist until the first batch is written.
        EXPECT_FALSE(fs::exists(File()));
        EXPECT_EQ(logger.PendingCount(), 500u);
        logger.LogEvent(kLogInformation, "src", "500");
        EXPECT_EQ(ReadLines(File()).size(), 501u);
        EXPECT_EQ(logger.PendingCount(), 0u);
        for (int i = 501; i < 504; ++i) {
            logger.LogEvent(kLogInformation, "src", AnsiString(i));
        }
        EXPECT_EQ(ReadLines(File()).size(), 501u);
    }
    // The destructor writes the rest; records keep their order.
    const std::vector<std::string> lines = ReadLines(File());
    ASSERT_EQ(lines.size(), 504u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Line line;
        ASSERT_TRUE(ParseLine(lines[i], line)) << lines[i];
        ASSERT_EQ(line.rest, "src," + std::to_string(i));
    }
}

// With true, each record is written at once. SetBuffer(false) makes later records wait.
// SetBuffer(true) does not write the waiting record by itself; the record goes out together with
// the next one.
TEST_F(FileLoggerTest, SwitchingBetweenWriteThroughAndBuffering) {
    LFileLogger logger(Base(), true);
    logger.LogEvent(kLogInformation, "src", "1");
    EXPECT_EQ(ReadLines(File()).size(), 1u);
    logger.SetBuffer(false);
    logger.LogEvent(kLogInformation, "src", "2");
    EXPECT_EQ(ReadLines(File()).size(), 1u);
    logger.SetBuffer(true); // changes the limit only
    EXPECT_EQ(ReadLines(File()).size(), 1u);
    EXPECT_EQ(logger.PendingCount(), 1u);
    // This record finds two pending under the write-through limit and writes both, so the file
    // goes from one line to three.
    logger.LogEvent(kLogInformation, "src", "3");
    EXPECT_EQ(ReadLines(File()).size(), 3u);
}

// LogException keeps only the last part of the file path, cut after either / or \, and puts
// name:line before the exception text. A negative line is written as it is, and an empty or null
// file leaves only the text. Each such record is an error with source Exception.
TEST_F(FileLoggerTest, LogExceptionNamesFileAndLine) {
    struct Case {
        const char* file;
        int line;
        const char* rest;
    } cases[] = {
        {"/home/build/src/net/NetTCPServer.cpp", 254, "Exception,\"NetTCPServer.cpp:254 boom here\""},
        {"C:\\src\\net\\NetTCPServer.cpp", 7, "Exception,\"NetTCPServer.cpp:7 boom here\""},
        {"SocketHandle.cpp", -1, "Exception,\"SocketHandle.cpp:-1 boom here\""},
        {"", 254, "Exception,\"boom here\""},
        {nullptr, 254, "Exception,\"boom here\""},
    };
    {
        LFileLogger logger(Base(), true);
        for (const Case& c : cases) {
            logger.LogException(std::runtime_error("boom here"), c.file, c.line);
        }
    }
    const std::vector<std::string> lines = ReadLines(File());
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        Line line;
        ASSERT_TRUE(ParseLine(lines[i], line));
        EXPECT_EQ(line.level, "[ERROR]");
        EXPECT_EQ(line.rest, cases[i].rest);
    }
}

// The callback gets each record with its message already on one line, together with the process
// id, thread id and a valid time. A record logged from inside the callback on the same thread is
// queued but not reported again. After SetOnLogChanged(nullptr), records are no longer reported.
TEST_F(FileLoggerTest, NotifySeesEachRecordAndMayLogItself) {
    class Echo : public Recorder {
    public:
        explicit Echo(LFileLogger& logger) : m_logger(logger) {}
        void OnLogChanged(const LLogEvent& event) override {
            Recorder::OnLogChanged(event);
            m_logger.LogEvent(kLogInformation, "Echo", "seen"); // same thread: queued, not reported
            m_logger.SetOnLogChanged(this);                     // and no deadlock on the lock
        }

    private:
        LFileLogger& m_logger;
    };
    LFileLogger logger(Base(), false);
    Echo echo(logger);
    logger.SetOnLogChanged(&echo);
    logger.LogEvent(kLogWarning, "a source", "x\ny");
    ASSERT_EQ(echo.events.size(), 1u);
    const LLogEvent& e = echo.events[0];
    EXPECT_EQ(e.level, kLogWarning);
    EXPECT_EQ(static_cast<std::wstring>(e.source), L"a source");
    EXPECT_EQ(static_cast<std::wstring>(e.message), L"x <CR> y");
    EXPECT_EQ(e.processId, static_cast<std::uint32_t>(getpid()));
    EXPECT_EQ(std::to_string(e.threadId), CurrentTid());
    EXPECT_TRUE(e.time.IsValid());
    // Two records are pending: the warning and the Echo record logged inside the callback, both
    // held because this logger buffers.
    EXPECT_EQ(logger.PendingCount(), 2u);

    logger.SetOnLogChanged(nullptr);
    logger.LogEvent(kLogWarning, "src", "unseen");
    EXPECT_EQ(echo.events.size(), 1u);
}

// The log directory cannot be written (a file stands where it should be): nothing is thrown or
// logged about it, the records wait, and they reach the file once the directory is usable.
TEST_F(FileLoggerTest, KeepsRecordsWhileTheFileCannotBeWritten) {
    // A regular file named Log stops the logger from creating its directory. The 502 records pass
    // the 500 batch limit, yet all of them stay pending and every one is reported, with no extra
    // record about the failed write.
    const fs::path blocker = m_dir / "Log";
    WriteFile(blocker, "not a directory");
    const AnsiString base((blocker / "QPFCtest").string());
    LFileLogger logger(base, false);
    Recorder recorder;
    logger.SetOnLogChanged(&recorder);
    for (int i = 0; i < 502; ++i) {
        logger.LogEvent(kLogInformation, "src", AnsiString(i));
    }
    EXPECT_EQ(logger.PendingCount(), 502u);
    EXPECT_EQ(recorder.events.size(), 502u); // no records about the failure itself

    // Once Log is a directory, the next record's write puts all 503 records into the file in
    // order.
    fs::remove(blocker);
    fs::create_directory(blocker);
    logger.LogEvent(kLogInformation, "src", "502");
    EXPECT_EQ(logger.PendingCount(), 0u);
    const std::vector<std::string> lines = ReadLines(blocker / "QPFCtest.log");
    ASSERT_EQ(lines.size(), 503u);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Line line;
        ASSERT_TRUE(ParseLine(lines[i], line)) << lines[i];
        ASSERT_EQ(line.rest, "src," + std::to_string(i));
    }
    // Unregistered here because recorder is declared after logger and is destroyed first, so the
    // logger must not still point at it.
    logger.SetOnLogChanged(nullptr);
}

// While the directory stays blocked, the queue holds at most kMaxPendingRecords and the oldest
// records go first. Of the records numbered 0 to total-1, numbers 0 to 4 are lost. The destructor
// runs after the directory is fixed and writes records 5 through total-1.
TEST_F(FileLoggerTest, DropsTheOldestRecordsBeyondTheBound) {
    const fs::path blocker = m_dir / "Log";
    WriteFile(blocker, "not a directory");
    const std::size_t extra = 5;
    const std::size_t total = LFileLogger::kMaxPendingRecords + extra;
    {
        LFileLogger logger(AnsiString((blocker / "QPFCtest").string()), true);
        for (std::size_t i = 0; i < total; ++i) {
            logger.LogEvent(kLogInformation, "s", AnsiString(static_cast<unsigned long long>(i)));
        }
        EXPECT_EQ(logger.PendingCount(), LFileLogger::kMaxPendingRecords);
        fs::remove(blocker);
        fs::create_directory(blocker);
    }
    const std::vector<std::string> lines = ReadLines(blocker / "QPFCtest.log");
    ASSERT_EQ(lines.size(), LFileLogger::kMaxPendingRecords);
    // The ",s," prefix anchors the number just after the thread id and source field.
    EXPECT_NE(lines.front().find(",s," + std::to_string(extra)), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find(",s," + std::to_string(total - 1)), std::string::npos) << lines.back();
}

// Control characters from callers are written as \xhh; line ends keep separating the message's parts.
TEST_F(FileLoggerTest, EscapesControlCharacters) {
    // Bytes below 0x20, and 0x7f, are written as \xhh; a lone CR is escaped too, while CR LF and
    // LF still split the message into lines. An undecodable byte under 65001 is replaced through
    // the code page rather than escaped. Multibyte text under 936 passes unchanged.
    struct Case {
        int codePage;
        std::string source;
        std::string message;
        const char* rest;
    } cases[] = {
        {65001, "src", "\x1b[31mred\x1b[0m", "src,\\x1b[31mred\\x1b[0m"},
        {65001, "s\x07rc", "tab\there\rback\x7f", "s\\x07rc,tab\\x09here\\x0dback\\x7f"},
        {65001, "src", "ctl\x01 \r\nnext\n", "src,\"ctl\\x01  <CR> next\""},
        {65001, "src", "caf\xC3\xA9\x1b", "src,caf\xC3\xA9\\x1b"}, // UTF-8 kept as it is
        {65001, "src", "bad\xFF\x1b", "src,bad\xEF\xBF\xBD\\x1b"}, // through the code page
        {936, "src", "\xD6\xD0\x1b", "src,\xD6\xD0\\x1b"},         // double-byte code page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rest);
        // Removed first, so each case's single record is the only line read back.
        fs::remove(File());
        {
            CodePageGuard guard;
            ASSERT_TRUE(SetAnsiCodePage(c.codePage));
            LFileLogger logger(Base(), true);
            logger.LogEvent(kLogInformation, AnsiString(c.source), AnsiString(c.message));
        }
        const std::vector<std::string> lines = ReadLines(File());
        ASSERT_EQ(lines.size(), 1u);
        Line line;
        ASSERT_TRUE(ParseLine(lines[0], line)) << lines[0];
        EXPECT_EQ(line.rest, c.rest);
    }
}

// Past the size limit whole records are dropped and counted, and the count is written once when the
// logger is flushed or closed; other writers' bytes count towards the limit.
TEST_F(FileLoggerTest, SizeLimitDropsAndCountsRecords) {
    // This other writer's 102 bytes (100 plus CR LF) already count towards the limit.
    WriteFile(File(), std::string(100, 'x') + "\r\n");
    std::size_t lineSize = 0;
    {
        // A probe logger writing to a separate file measures the length of one record line.
        LFileLogger probe(Base("QPFCprobe"), true);
        probe.LogEvent(kLogInformation, "src", "record 0");
    }
    lineSize = ReadFile(File("QPFCprobe")).size();
    // With a probe line of, say, 80 bytes, the limit is 102 + 240 + 40 = 382. Records 0 to 2 end
    // at 342, and a fourth record would reach 422, so records 3 to 9 are dropped.
    const unsigned long long limit = 102 + 3 * lineSize + lineSize / 2; // room for three records
    {
        LFileLogger logger(Base(), false);
        logger.SetMaxSize(limit);
        for (int i = 0; i < 10; ++i) {
            logger.LogEvent(kLogInformation, "src", "record " + AnsiString(i));
        }
        // Flush writes the three records that fit plus a warning counting the seven dropped, and
        // the count then restarts at zero.
        logger.Flush();
        EXPECT_EQ(logger.DroppedCount(), 0u); // reported
        // Record 10 waits in the buffer and SetBuffer(true) does not write it. Record 11 sends
        // both out, and both are dropped. The count of two is written as the second warning when
        // the logger is destroyed.
        logger.LogEvent(kLogInformation, "src", "record 10");
        logger.SetBuffer(true);
        logger.LogEvent(kLogInformation, "src", "record 11");
        EXPECT_EQ(logger.DroppedCount(), 2u);
    }
    const std::vector<std::string> lines = ReadLines(File());
    ASSERT_EQ(lines.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        Line line;
        ASSERT_TRUE(ParseLine(lines[static_cast<std::size_t>(i + 1)], line));
        EXPECT_EQ(line.rest, "src,\"record " + std::to_string(i) + "\"");
    }
    const char* notes[] = {
        "LFileLogger,\"7 records dropped: the log file reached its size limit of ",
        "LFileLogger,\"2 records dropped: the log file reached its size limit of ",
    };
    for (int i = 0; i < 2; ++i) {
        Line line;
        ASSERT_TRUE(ParseLine(lines[static_cast<std::size_t>(4 + i)], line));
        EXPECT_EQ(line.level, "[WARNING]");
        EXPECT_EQ(line.rest.rfind(notes[i], 0), 0u) << line.rest;
        // Both warnings name the limit in bytes.
        EXPECT_NE(line.rest.find(std::to_string(limit) + " bytes"), std::string::npos) << line.rest;
    }
}

// Four threads log 3000 records each, and half of them switch to write-through and half to
// buffering midway. The file must hold all 12000 lines, each one parseable, with each thread's
// numbers in order under its own thread id.
TEST_F(FileLoggerTest, ConcurrentThreadsLoseAndTearNothing) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 3000;
    std::vector<std::string> tids(kThreads);
    {
        LFileLogger logger(Base(), false);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&logger, &tids, t] {
                tids[t] = CurrentTid();
                for (int i = 0; i < kPerThread; ++i) {
                    logger.LogEvent(kLogInformation, "Worker",
                                    "t" + std::to_string(t) + "-" + std::to_string(i));
                    if (i == kPerThread / 2) {
                        logger.SetBuffer(t % 2 == 0); // flip modes while others log
                    }
                }
            });
        }
        for (std::thread& th : threads) {
            th.join();
        }
    }
    const std::vector<std::string> lines = ReadLines(File());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::vector<int> next(kThreads, 0);
    static const std::regex kRest(R"(^Worker,t(\d+)-(\d+)$)");
    for (const std::string& text : lines) {
        Line line;
        ASSERT_TRUE(ParseLine(text, line)) << text;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line.rest, m, kRest)) << text;
        const int t = std::stoi(m[1]);
        ASSERT_LT(t, kThreads);
        ASSERT_EQ(std::stoi(m[2]), next[t]) << text; // each thread's records in order, none lost
        ++next[t];
        ASSERT_EQ(line.tid, tids[t]);
    }
}

TEST_F(FileLoggerTest, ProcessesAppendingToOneFileKeepWholeLines) {
    const std::string file = "LFC_LOGTEST_FILE=" + std::string(Base());
    const pid_t a = SpawnChild({"LFC_LOGTEST_SCENARIO=append", file});
    const pid_t b = SpawnChild({"LFC_LOGTEST_SCENARIO=append", file});
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(WaitExitCode(a), 0);
    EXPECT_EQ(WaitExitCode(b), 0);
    const std::vector<std::string> lines = ReadLines(File());
    ASSERT_EQ(lines.size(), 2000u);
    // Keyed by the two children's pids, so a line from any other process fails the count check.
    std::map<std::string, int> next{{std::to_string(a), 0}, {std::to_string(b), 0}};
    for (const std::string& text : lines) {
        Line line;
        ASSERT_TRUE(ParseLine(text, line)) << text;
        ASSERT_EQ(next.count(line.pid), 1u) << text;
        ASSERT_EQ(line.rest, "Append," + std::to_string(next[line.pid]++));
    }
}

// ---- the process-wide logger and the free functions ----

TEST(ProcessLogTest, FreeFunctionsFormTheirMessages) {
    LogCapture capture;
    LogEvent(kLogWarning, L"Code", 5);
    LogEvent(kLogError, L"Module", nullptr, 7);
    LogEvent(kLogInformation, L"Text", L"a\r\nb");
    LogException(std::runtime_error("oops"), "/x/y/ADODB.cpp", 12);
    const std::vector<LLogEvent> events = capture.Records();
    ASSERT_EQ(events.size(), 4u);
    const std::pair<const wchar_t*, const wchar_t*> expected[] = {
        {L"Code", L"5:"}, {L"Module", L"7:"}, {L"Text", L"a <CR> b"}, {L"Exception", L"ADODB.cpp:12 oops"}};
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<std::wstring>(events[i].source), expected[i].first);
        EXPECT_EQ(static_cast<std::wstring>(events[i].message), expected[i].second);
    }
    EXPECT_EQ(events[3].level, kLogError);
}

// Debug levels above the threshold are dropped. Starting from 2, the detail level is dropped until
// SetLogDebugLevel raises the threshold, and a threshold of -1 drops even the essential level.
TEST(ProcessLogTest, DebugThresholdFiltersRecords) {
    LogCapture capture;
    EXPECT_TRUE(GetLogDebugLevel(kDebugNormal)); // the starting threshold is 2
    EXPECT_FALSE(GetLogDebugLevel(kDebugDetail));
    LogEvent(kDebugDetail, kLogInformation, L"Debug", L"dropped");
    LogEvent(kDebugNormal, kLogInformation, L"Debug", L"kept at 2");
    SetLogDebugLevel(kDebugDetail);
    LogEvent(kDebugDetail, kLogInformation, L"Debug", L"kept at 3");
    EXPECT_FALSE(GetLogDebugLevel(kDebugTrace));
    SetLogDebugLevel(static_cast<LDebugLevel>(-1));
    EXPECT_FALSE(GetLogDebugLevel(kDebugEssential));
    LogEvent(kDebugEssential, kLogInformation, L"Debug", L"dropped");
    // Puts back the starting threshold so later tests in the process see the usual filtering.
    SetLogDebugLevel(kDebugNormal);
    const std::vector<LLogEvent> events = capture.Records();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(static_cast<std::wstring>(events[0].message), L"kept at 2");
    EXPECT_EQ(static_cast<std::wstring>(events[1].message), L"kept at 3");
}

TEST(ProcessLogTest, LogErrorAndLogMessageRecordNothing) {
    LogCapture capture;
    LogError(AnsiString("Source"), "%s %d", "x", 1);
    LogError(WideString(L"Source"), L"%s", L"y");
    LogMessage(kDebugEssential, AnsiString("Source"), "%d", 2);
    LogMessage(kDebugEssential, WideString(L"Source"), L"%d", 3);
    EXPECT_TRUE(capture.Records().empty());
}

TEST(ProcessLogTest, TextPassesThroughTheAnsiCodePage) {
    LogCapture capture;
    {
        CodePageGuard guard;
        ASSERT_TRUE(SetAnsiCodePage(1252));
        // Both source and message go through the ANSI code page before they are recorded. Under
        // 1252 the character outside that page comes back as '?', while the accented letter
        // survives.
        LogEvent(kLogInformation, L"Src\u4e2d", L"caf\u00e9 \u4e2d");
    }
    const std::vector<LLogEvent> events = capture.Records();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(static_cast<std::wstring>(events[0].source), L"Src?");
    EXPECT_EQ(static_cast<std::wstring>(events[0].message), L"caf\u00e9 ?");
}

// The process-wide file: <app dir>/Log/QPFC<yyyymmdd>.log, created with its directories, written at a
// normal exit, and at once in write-through mode.
TEST(ProcessLogTest, ChildProcessesWriteTheDailyFile) {
    struct Case {
        const char* scenario;
        std::vector<std::string> rests; // source,message of each line
        std::vector<std::string> levels;
    } cases[] = {
        {"exit",
         {"Start,hello", "\"two words\",\"a <CR> b <CR> c\"", "Exception,\"bad \"\"file\"\"\""},
         {"[INFORMATION]", "[WARNING]", "[ERROR]"}},
        {"abandon", {}, {}},
        {"through", {"Through,kept"}, {"[INFORMATION]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        TempDir dir("lfc-log");
        const fs::path app = dir / "missing" / "app";
        // The expected name is taken both before and after the run, so a child that runs across
        // midnight still matches one of the two.
        const WideString before = LDateTime::CurrentDateTime().Format(L"QPFC%Y%m%d.log");
        const pid_t pid =
            SpawnChild({std::string("LFC_LOGTEST_SCENARIO=") + c.scenario, "LFC_APP_DIR=" + app.string()});
        ASSERT_GT(pid, 0);
        ASSERT_EQ(WaitExitCode(pid), 0);
        const WideString after = LDateTime::CurrentDateTime().Format(L"QPFC%Y%m%d.log");
        ASSERT_TRUE(fs::is_directory(app / "Log"));
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(app / "Log")) {
            files.push_back(entry.path());
        }
        if (c.rests.empty()) {
            // The abandon scenario may leave no file or an empty one, but no record.
            EXPECT_TRUE(files.empty() || ReadLines(files[0]).empty());
            continue;
        }
        ASSERT_EQ(files.size(), 1u);
        const std::string name = files[0].filename().string();
        EXPECT_TRUE(name == before.ToUtf8() || name == after.ToUtf8()) << name;
        const std::vector<std::string> lines = ReadLines(files[0]);
        ASSERT_EQ(lines.size(), c.rests.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(lines[i]);
            Line line;
            ASSERT_TRUE(ParseLine(lines[i], line));
            EXPECT_EQ(line.level, c.levels[i]);
            EXPECT_EQ(line.pid, std::to_string(pid));
            // The records were logged on the main thread, whose thread id equals the process id on
            // Linux.
            EXPECT_EQ(line.tid, line.pid); // the main thread
            EXPECT_EQ(line.rest, c.rests[i]);
        }
    }
}

// With a timed flush a buffered record reaches the file without a further record and without an exit:
// it is there when the process is killed.
TEST(ProcessLogTest, TimedFlushWritesWithoutFurtherRecords) {
    TempDir dir("lfc-log");
    const fs::path app = dir / "app";
    const pid_t pid = SpawnChild({"LFC_LOGTEST_SCENARIO=timed", "LFC_APP_DIR=" + app.string()});
    ASSERT_GT(pid, 0);
    // The file is polled: nothing in the child announces the write.
    std::vector<std::string> lines;
    // Polls up to 3000 times at 10 ms intervals, about 30 seconds, until the single record
    // appears. The child never exits on its own.
    for (int i = 0; i < 3000 && lines.empty(); ++i) {
        if (fs::is_directory(app / "Log")) {
            for (const auto& entry : fs::directory_iterator(app / "Log")) {
                lines = ReadLines(entry.path());
            }
        }
        if (lines.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The record was read while the child was still running, so only the timed flush can have
    // written it.
    kill(pid, SIGKILL);
    EXPECT_EQ(WaitExitCode(pid), 128 + SIGKILL);
    ASSERT_EQ(lines.size(), 1u);
    Line line;
    ASSERT_TRUE(ParseLine(lines[0], line));
    EXPECT_EQ(line.rest, "Timed,\"on disk\"");
}

// A forked child forgets its parent's process id and pending records and ends cleanly with the flush
// thread on: each record is written once, under the id of the process that made it.
TEST(ProcessLogTest, ForkedChildWritesOnlyItsOwnRecords) {
    TempDir dir("lfc-log");
    const fs::path app = dir / "app";
    const pid_t pid = SpawnChild({"LFC_LOGTEST_SCENARIO=fork", "LFC_APP_DIR=" + app.string()});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(WaitExitCode(pid), 0);
    std::vector<std::string> lines;
    // A single file is expected in Log; if there were several, only the last one listed would be
    // read.
    for (const auto& entry : fs::directory_iterator(app / "Log")) {
        lines = ReadLines(entry.path());
    }
    ASSERT_EQ(lines.size(), 2u);
    Line child;
    Line parent;
    // The child's record comes first because the child exits and writes while the parent waits for
    // it. The parent's earlier buffered record is written once, at the parent's exit.
    ASSERT_TRUE(ParseLine(lines[0], child));
    ASSERT_TRUE(ParseLine(lines[1], parent));
    EXPECT_EQ(child.rest, "Fork,child");
    EXPECT_EQ(parent.rest, "Fork,parent");
    EXPECT_EQ(parent.pid, std::to_string(pid));
    EXPECT_NE(child.pid, parent.pid);
    // The child logged from its only thread, so its thread id equals its own process id.
    EXPECT_EQ(child.tid, child.pid);
}

} // namespace
