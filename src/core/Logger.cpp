#include "lfc/core/LLogger.h"

#include "core/NativePath.h"
#include "core/TextLines.h"
#include "lfc/core/CodePage.h"
#include "lfc/core/PathUtil.h"
#include "platform/PathOps.h"
#include "platform/ProcessInfo.h"

#include <vector>

namespace {

// The level field of a log line, by LLogLevel value.
constexpr const wchar_t* kLevelTexts[] = {
    L"[INFORMATION]", // kLogInformation
    L"[WARNING]",     // kLogWarning
    L"[ERROR]",       // kLogError
};
constexpr int kLevelCount = static_cast<int>(sizeof kLevelTexts / sizeof kLevelTexts[0]);

const wchar_t* LevelText(LLogLevel level) {
    const int value = static_cast<int>(level);
    return value >= 0 && value < kLevelCount ? kLevelTexts[value] : L"";
}

// Every record is one line: the lines of a message are joined with " <CR> ".
WideString JoinLines(const WideString& message) {
    WideString joined;
    for (const WideString& line : lfc::detail::SplitLines(message)) {
        if (!joined.empty()) {
            joined += L" <CR> ";
        }
        joined += line;
    }
    return joined;
}

// The record's line as written to the file, CR LF included, in the ANSI code page.
std::string FormatLine(const LLogEvent& event) {
    const std::vector<WideString> fields = {
        LevelText(event.level),     WideString(event.time), WideString(event.processId),
        WideString(event.threadId), event.source,           event.message,
    };
    WideString line = lfc::detail::CommaText(fields);
    line += L"\r\n";
    return lfc::EncodeCodePage(line, lfc::kCodePageAnsi);
}

} // namespace

// ---- LLogger ----

LLogger::LLogger(const LLogger& other) {
    std::lock_guard<std::recursive_mutex> lock(other.m_notifyLock);
    m_notify = other.m_notify;
}

LLogger::~LLogger() = default;

void LLogger::SetOnLogChanged(LLogNotifyEvent* notify) {
    std::lock_guard<std::recursive_mutex> lock(m_notifyLock);
    m_notify = notify;
}

void LLogger::NotifyLogChanged(const LLogEvent& event) {
    std::lock_guard<std::recursive_mutex> lock(m_notifyLock);
    if (m_notify == nullptr || m_notifying) {
        return;
    }
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_notifying};
    m_notifying = true;
    m_notify->OnLogChanged(event);
}

// ---- LFileLogger ----

LFileLogger::LFileLogger(const AnsiString& logFile, bool noBuffer)
    : m_logFile(logFile), m_nativePath(lfc::detail::NativePath(WideString(logFile + ".log"))),
      m_flushLimit(noBuffer ? 0 : kBufferedLimit) {}

LFileLogger::~LFileLogger() {
    try {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        DumpLog();
    } catch (...) {
        // Nothing can be reported from here; the records are lost.
    }
}

void LFileLogger::LogEvent(LLogLevel level, const AnsiString& source, const AnsiString& message) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    LLogEvent event;
    event.level = level;
    event.time = LDateTime::CurrentDateTime();
    event.source = WideString(source);
    event.message = JoinLines(WideString(message));
    event.processId = lfc::detail::CurrentProcessId();
    event.threadId = lfc::detail::CurrentThreadId();
    m_pending.push_back(FormatLine(event));
    if (m_pending.size() > kMaxPendingRecords) {
        m_pending.pop_front();
    }
    NotifyLogChanged(event);
    if (m_pending.size() > m_flushLimit.load()) {
        DumpLog();
    }
}

void LFileLogger::LogException(const std::exception& e, const char* file, int line) {
    const char* what = e.what() != nullptr ? e.what() : "";
    if (file == nullptr || *file == '\0') {
        LogEvent(kLogError, "Exception", what);
        return;
    }
    // Taken apart as wide text: in a double-byte code page a '\' byte may be half of a character.
    AnsiString message(ExtractFileName(WideString(AnsiString(file))));
    message += ":";
    message += AnsiString(line);
    message += " ";
    message += what;
    LogEvent(kLogError, "Exception", message);
}

void LFileLogger::SetBuffer(bool noBuffer) {
    m_flushLimit.store(noBuffer ? 0 : kBufferedLimit);
}

AnsiString LFileLogger::GetLogFile() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_logFile;
}

void LFileLogger::Flush() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    DumpLog();
}

std::size_t LFileLogger::PendingCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_pending.size();
}

// Writes through the platform layer only: nothing here may throw an LException or log, since either
// would come back into this logger under its own lock.
void LFileLogger::DumpLog() {
    if (m_pending.empty()) {
        return;
    }
    lfc::detail::AppendFile file(m_nativePath);
    if (file.OpenError() != 0) {
        return; // kept for the next attempt
    }
    std::size_t total = 0;
    for (const std::string& line : m_pending) {
        total += line.size();
    }
    std::string batch;
    batch.reserve(total);
    for (const std::string& line : m_pending) {
        batch += line;
    }
    std::size_t written = 0;
    if (file.Write(batch.data(), batch.size(), written) == 0) {
        m_pending.clear();
        return;
    }
    // Records that reached the file in full leave the queue; the rest are written again next time.
    while (!m_pending.empty() && m_pending.front().size() <= written) {
        written -= m_pending.front().size();
        m_pending.pop_front();
    }
}

// ---- the process-wide logger ----

namespace {

// Created on first use, destroyed by g_closer when the process exits or the library is unloaded.
// All of these are constant-initialised and trivially destructible, so they stay usable while other
// static objects are being destroyed.
std::atomic<LFileLogger*> g_logger{nullptr};
std::atomic<bool> g_closed{false};
std::atomic<int> g_users{0}; // calls currently using g_logger
std::mutex g_createLock;
// A logger still in use by another thread when the log was closed: flushed and kept, never freed.
std::atomic<LFileLogger*> g_abandoned{nullptr};
std::atomic<int> g_threshold{kDebugNormal};

// <application directory>/Log/QPFC<yyyymmdd>, the directory created when missing. Must not log.
AnsiString ProcessLogFile() {
    WideString dir = ExtractFileDir(GetApplicationFullName());
    if (dir.empty()) {
        dir = L".";
    }
    if (dir.back() != L'/') {
        dir += L'/';
    }
    dir += L"Log";
    lfc::detail::MakeDirectories(dir.ToUtf8()); // a failure shows when the file is written
    return AnsiString(dir + L"/" + LDateTime::CurrentDateTime().Format(L"QPFC%Y%m%d"));
}

LFileLogger* CreateLogger() {
    std::lock_guard<std::mutex> lock(g_createLock);
    if (g_closed.load()) {
        return nullptr;
    }
    LFileLogger* logger = g_logger.load();
    if (logger == nullptr) {
        logger = new LFileLogger(ProcessLogFile(), false);
        g_logger.store(logger);
    }
    return logger;
}

struct ProcessLogCloser {
    ~ProcessLogCloser() {
        std::lock_guard<std::mutex> lock(g_createLock);
        g_closed.store(true);
        LFileLogger* logger = g_logger.exchange(nullptr);
        if (logger == nullptr) {
            return;
        }
        if (g_users.load() == 0) {
            delete logger; // writes the pending records
            return;
        }
        logger->SetBuffer(true);
        logger->Flush();
        g_abandoned.store(logger);
    }
};
ProcessLogCloser g_closer;

// Runs f with the process-wide logger. Once the log has been closed (static destructors running
// after it), each call writes through a short-lived logger on the same file instead.
template <typename F>
void WithLogger(F&& f) {
    g_users.fetch_add(1);
    struct Release {
        ~Release() { g_users.fetch_sub(1); }
    } release;
    if (!g_closed.load()) {
        LFileLogger* logger = g_logger.load();
        if (logger == nullptr) {
            logger = CreateLogger();
        }
        if (logger != nullptr) {
            f(*logger);
            return;
        }
    }
    LFileLogger late(ProcessLogFile(), true);
    f(late);
}

} // namespace

void LogEvent(LLogLevel level, const WideString& source, const WideString& message) noexcept {
    try {
        const AnsiString narrowSource(source);
        const AnsiString narrowMessage(message);
        WithLogger([&](LFileLogger& logger) { logger.LogEvent(level, narrowSource, narrowMessage); });
    } catch (...) {
        // Logging never fails its caller.
    }
}

void LogEvent(LDebugLevel debug, LLogLevel level, const WideString& source,
              const WideString& message) noexcept {
    if (GetLogDebugLevel(debug)) {
        LogEvent(level, source, message);
    }
}

void LogEvent(LLogLevel level, const WideString& source, int code) noexcept {
    try {
        LogEvent(level, source, WideString(code) + L":");
    } catch (...) {
    }
}

void LogEvent(LLogLevel level, const WideString& source, const void* /*module*/, int id) noexcept {
    LogEvent(level, source, id);
}

void LogException(const std::exception& e, const char* file, int line) noexcept {
    try {
        WithLogger([&](LFileLogger& logger) { logger.LogException(e, file, line); });
    } catch (...) {
    }
}

void LogError(const AnsiString& /*source*/, const char* /*format*/, ...) noexcept {}
void LogError(const WideString& /*source*/, const wchar_t* /*format*/, ...) noexcept {}
void LogMessage(LDebugLevel /*debug*/, const AnsiString& /*source*/, const char* /*format*/, ...) noexcept {}
void LogMessage(LDebugLevel /*debug*/, const WideString& /*source*/, const wchar_t* /*format*/,
                ...) noexcept {}

void SetLogDebugLevel(LDebugLevel level) noexcept {
    g_threshold.store(static_cast<int>(level));
}

bool GetLogDebugLevel(LDebugLevel level) noexcept {
    return static_cast<int>(level) <= g_threshold.load();
}

void SetLogNoBuffer(bool noBuffer) noexcept {
    try {
        WithLogger([&](LFileLogger& logger) { logger.SetBuffer(noBuffer); });
    } catch (...) {
    }
}

void RegisterLogNotifyEvent(LWindowHandle /*window*/, LLogNotifyEvent* notify) noexcept {
    try {
        WithLogger([&](LFileLogger& logger) { logger.SetOnLogChanged(notify); });
    } catch (...) {
    }
}
