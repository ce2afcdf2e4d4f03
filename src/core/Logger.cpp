#include "lfc/core/LLogger.h"

#include "core/NativePath.h"
#include "core/TextLines.h"
#include "lfc/core/CodePage.h"
#include "lfc/core/PathUtil.h"
#include "platform/PathOps.h"
#include "platform/ProcessInfo.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <new>
#include <thread>
#include <vector>

namespace {

// The level field of a log line, by LLogLevel value.
constexpr const char* kLevelTexts[] = {
    "[INFORMATION]", // kLogInformation
    "[WARNING]",     // kLogWarning
    "[ERROR]",       // kLogError
};
constexpr int kLevelCount = static_cast<int>(sizeof kLevelTexts / sizeof kLevelTexts[0]);

std::string_view LevelText(LLogLevel level) {
    const int value = static_cast<int>(level);
    return value >= 0 && value < kLevelCount ? kLevelTexts[value] : "";
}

bool IsControl(std::uint32_t c) {
    return c < 0x20 || c == 0x7F;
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

// The text with its control characters written as "\xhh".
WideString EscapeControls(const WideString& text) {
    WideString out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        if (IsControl(static_cast<std::uint32_t>(c))) {
            static const wchar_t kHex[] = L"0123456789abcdef";
            out += L"\\x";
            out += kHex[(static_cast<unsigned>(c) >> 4) & 0xF];
            out += kHex[static_cast<unsigned>(c) & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// Whether the ANSI code page writes every ASCII character as its own byte. Asked again only when the
// code page changes.
bool AnsiKeepsAscii() {
    static std::atomic<int> checkedPage{-1};
    static std::atomic<bool> keeps{false};
    const int page = GetAnsiCodePage();
    if (checkedPage.load(std::memory_order_acquire) == page) {
        return keeps.load(std::memory_order_relaxed);
    }
    std::wstring ascii;
    for (wchar_t c = 1; c < 0x80; ++c) {
        ascii += c;
    }
    const std::string encoded = lfc::EncodeCodePage(ascii, page);
    bool same = encoded.size() == ascii.size();
    for (std::size_t i = 0; same && i < encoded.size(); ++i) {
        same = static_cast<unsigned char>(encoded[i]) == static_cast<std::uint32_t>(ascii[i]);
    }
    keeps.store(same, std::memory_order_relaxed);
    checkedPage.store(page, std::memory_order_release);
    return same;
}

bool IsAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Strictly well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (end - p <= extra || p[1] < low || p[1] > high) {
            return false;
        }
        for (int i = 2; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
        }
        p += extra + 1;
    }
    return true;
}

// Whether text in the ANSI code page comes back byte for byte from a trip through wide characters,
// so that the line can be built from the bytes as they are.
bool PassesUnchanged(std::string_view text) {
    if (IsAscii(text)) {
        return AnsiKeepsAscii();
    }
    return GetAnsiCodePage() == lfc::kCodePageUtf8 && IsUtf8(text);
}

// What a text holds, as bits of a per-byte table: one pass decides how the text is written.
enum : unsigned char {
    kPlainByte = 0,
    kControlByte = 1, // below 0x20 (line ends included) or 0x7F
    kHighByte = 2,    // 0x80 and above
    kBlankByte = 4,
    kQuoteByte = 8,
};

struct ByteClasses {
    unsigned char of[256];
    constexpr ByteClasses() : of() {
        for (int c = 0; c < 256; ++c) {
            of[c] = c < 0x20 || c == 0x7F ? kControlByte : c >= 0x80 ? kHighByte : kPlainByte;
        }
        of[static_cast<int>(' ')] = kBlankByte;
        of[static_cast<int>('"')] = kQuoteByte;
    }
};
constexpr ByteClasses kByteClasses;

unsigned Classify(std::string_view text) {
    unsigned bits = 0;
    for (char c : text) {
        bits |= kByteClasses.of[static_cast<unsigned char>(c)];
    }
    return bits;
}

// Appends one comma-text field: quoted, with quotes doubled, when it holds a blank.
void AppendField(std::string& out, std::string_view item, unsigned bits) {
    if ((bits & kBlankByte) == 0) {
        out.append(item);
        return;
    }
    out += '"';
    if ((bits & kQuoteByte) == 0) {
        out.append(item);
    } else {
        std::size_t start = 0;
        for (std::size_t quote = item.find('"'); quote != std::string_view::npos;
             quote = item.find('"', start)) {
            out.append(item.data() + start, quote + 1 - start);
            out += '"';
            start = quote + 1;
        }
        out.append(item.data() + start, item.size() - start);
    }
    out += '"';
}

void AppendField(std::string& out, std::string_view item) {
    AppendField(out, item, Classify(item));
}

// Appends text with its control characters escaped.
void AppendEscaped(std::string& out, std::string_view text) {
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!IsControl(c)) {
            continue;
        }
        static const char kHex[] = "0123456789abcdef";
        out.append(text.data() + plain, i - plain);
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
}

// The byte form of SplitLines and JoinLines, escaped: for text whose bytes below 0x80 are characters.
void AppendJoinedLines(std::string& out, std::string_view text) {
    bool any = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t newline = text.find('\n', start);
        std::string_view line;
        if (newline == std::string_view::npos) {
            line = text.substr(start);
            const std::size_t keep = line.find_last_not_of(std::string_view(" \0", 2));
            line = keep == std::string_view::npos ? std::string_view() : line.substr(0, keep + 1);
        } else {
            line = text.substr(start, newline - start);
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
        }
        if (!line.empty()) {
            if (any) {
                out += " <CR> ";
            }
            any = true;
            AppendEscaped(out, line);
        }
        if (newline == std::string_view::npos) {
            break;
        }
        start = newline + 1;
    }
}

void AppendNumber(std::string& out, std::uint32_t value) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

} // namespace

namespace lfc::detail {

// The process-wide logger's way in: records given as byte views, with no copies on the way.
struct FileLoggerAccess {
    static void Record(LFileLogger& logger, LLogLevel level, std::string_view source,
                       std::string_view message) {
        std::lock_guard<std::recursive_mutex> lock(logger.m_lock);
        logger.Record(level, source, message);
    }
    static std::recursive_mutex& Lock(LFileLogger& logger) { return logger.m_lock; }
    // In a forked child: the lock is made anew and the parent's pending records, which the parent
    // writes itself, are forgotten.
    static void ResetInChild(LFileLogger& logger) {
        new (&logger.m_lock) std::recursive_mutex;
        logger.m_buffer.clear();
        logger.m_bufferStart = 0;
        logger.m_ends.clear();
        logger.m_first = 0;
        logger.m_dropped = 0;
    }
    static void WritePending(LFileLogger& logger) {
        std::lock_guard<std::recursive_mutex> lock(logger.m_lock);
        logger.DumpLog();
    }
};

} // namespace lfc::detail

// ---- LLogger ----

LLogger::LLogger(const LLogger& other) {
    std::lock_guard<std::recursive_mutex> lock(other.m_notifyLock);
    m_notify = other.m_notify;
    m_hasNotify.store(m_notify != nullptr);
}

LLogger::~LLogger() = default;

void LLogger::SetOnLogChanged(LLogNotifyEvent* notify) {
    std::lock_guard<std::recursive_mutex> lock(m_notifyLock);
    m_notify = notify;
    m_hasNotify.store(notify != nullptr);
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

bool LLogger::NotifyWanted() const {
    if (!m_hasNotify.load(std::memory_order_relaxed)) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_notifyLock);
    return m_notify != nullptr && !m_notifying;
}

// ---- LFileLogger ----

LFileLogger::LFileLogger(const AnsiString& logFile, bool noBuffer)
    : m_logFile(logFile), m_nativePath(lfc::detail::NativePath(WideString(logFile + ".log"))),
      m_flushLimit(noBuffer ? 0 : kBufferedLimit) {}

LFileLogger::~LFileLogger() {
    try {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        DumpLog();
        WriteDropNote();
    } catch (...) {
        // Nothing can be reported from here; the records are lost.
    }
}

void LFileLogger::LogEvent(LLogLevel level, const AnsiString& source, const AnsiString& message) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Record(level, source, message);
}

void LFileLogger::Record(LLogLevel level, std::string_view source, std::string_view message) {
    const long long now = static_cast<long long>(std::time(nullptr));
    AppendLine(level, now, source, message);
    if (m_ends.size() - m_first > kMaxPendingRecords) {
        DropOldest(1);
    }
    if (NotifyWanted()) {
        LLogEvent event;
        event.level = level;
        event.time = LDateTime(now);
        event.source = WideString(AnsiString(std::string(source)));
        event.message = JoinLines(WideString(AnsiString(std::string(message))));
        event.processId = lfc::detail::CurrentProcessId();
        event.threadId = lfc::detail::CurrentThreadId();
        NotifyLogChanged(event);
    }
    if (m_ends.size() - m_first > m_flushLimit.load()) {
        DumpLog();
    }
}

void LFileLogger::AppendLine(LLogLevel level, long long now, std::string_view source,
                             std::string_view message) {
    if (now != m_timeSecond) {
        m_timeField.clear();
        AppendField(m_timeField, lfc::EncodeCodePage(WideString(LDateTime(now)), lfc::kCodePageAnsi));
        m_timeSecond = now;
    }
    std::string& out = m_buffer;
    out.append(LevelText(level));
    out += ',';
    out += m_timeField;
    out += ',';
    AppendNumber(out, lfc::detail::CurrentProcessId());
    out += ',';
    AppendNumber(out, lfc::detail::CurrentThreadId());
    out += ',';
    const unsigned sourceBits = Classify(source);
    // A message of one line without trailing blanks, and a source, both of plain ASCII characters:
    // written as they are.
    std::string_view line = message;
    while (!line.empty() && line.back() == ' ') {
        line.remove_suffix(1);
    }
    const unsigned lineBits = Classify(line);
    if (((sourceBits | lineBits) & (kControlByte | kHighByte)) == 0 && AnsiKeepsAscii()) {
        AppendField(out, source, sourceBits);
        out += ',';
        AppendField(out, line, lineBits);
    } else if (PassesUnchanged(source) && PassesUnchanged(message)) {
        m_scratch.clear();
        AppendEscaped(m_scratch, source);
        AppendField(out, m_scratch);
        out += ',';
        m_scratch.clear();
        AppendJoinedLines(m_scratch, message);
        AppendField(out, m_scratch);
    } else {
        // Through wide characters: the code page decides what each byte stands for.
        const std::vector<WideString> fields = {
            EscapeControls(WideString(AnsiString(std::string(source)))),
            EscapeControls(JoinLines(WideString(AnsiString(std::string(message))))),
        };
        out += lfc::EncodeCodePage(lfc::detail::CommaText(fields), lfc::kCodePageAnsi);
    }
    out += "\r\n";
    m_ends.push_back(out.size());
}

void LFileLogger::DropOldest(std::size_t count) {
    count = std::min(count, m_ends.size() - m_first);
    if (count == 0) {
        return;
    }
    m_first += count;
    m_bufferStart = m_ends[m_first - 1];
    if (m_first == m_ends.size()) {
        m_buffer.clear();
        m_ends.clear();
        m_first = 0;
        m_bufferStart = 0;
    } else if (m_first > 1024 && m_first * 2 > m_ends.size()) {
        // Move the live records to the front now and then, so the buffer does not creep.
        m_buffer.erase(0, m_bufferStart);
        m_ends.erase(m_ends.begin(), m_ends.begin() + static_cast<std::ptrdiff_t>(m_first));
        for (std::size_t& end : m_ends) {
            end -= m_bufferStart;
        }
        m_first = 0;
        m_bufferStart = 0;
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
    WriteDropNote();
}

std::size_t LFileLogger::PendingCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_ends.size() - m_first;
}

void LFileLogger::SetMaxSize(unsigned long long bytes) {
    m_maxSize.store(bytes);
}

unsigned long long LFileLogger::DroppedCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_dropped;
}

// Writes through the platform layer only: nothing here may throw an LException or log, since either
// would come back into this logger under its own lock.
void LFileLogger::DumpLog() {
    if (m_first == m_ends.size()) {
        return;
    }
    lfc::detail::AppendFile file(m_nativePath);
    if (file.OpenError() != 0) {
        return; // kept for the next attempt
    }
    std::size_t fit = m_ends.size();
    const unsigned long long limit = m_maxSize.load();
    if (limit != 0) {
        std::uint64_t length = 0;
        if (file.Length(length) != 0) {
            return;
        }
        const unsigned long long room = length >= limit ? 0 : limit - length;
        // Whole records only: the first whose end passes the room and all after it are dropped.
        const auto past = std::upper_bound(m_ends.begin() + static_cast<std::ptrdiff_t>(m_first),
                                           m_ends.end(), m_bufferStart + room);
        fit = static_cast<std::size_t>(past - m_ends.begin());
    }
    if (fit > m_first) {
        const std::size_t size = m_ends[fit - 1] - m_bufferStart;
        std::size_t written = 0;
        const int error = file.Write(m_buffer.data() + m_bufferStart, size, written);
        if (error != 0) {
            // Records that reached the file in full leave the queue; the rest are written again next time.
            const auto done = std::upper_bound(m_ends.begin() + static_cast<std::ptrdiff_t>(m_first),
                                               m_ends.end(), m_bufferStart + written);
            DropOldest(static_cast<std::size_t>(done - m_ends.begin()) - m_first);
            return;
        }
    }
    m_dropped += m_ends.size() - fit;
    m_buffer.clear();
    m_ends.clear();
    m_first = 0;
    m_bufferStart = 0;
}

void LFileLogger::WriteDropNote() {
    if (m_dropped == 0) {
        return;
    }
    const std::string message = std::to_string(m_dropped) +
                                " records dropped: the log file reached its size limit of " +
                                std::to_string(m_maxSize.load()) + " bytes";
    // Written past the limit: the queue is empty after DumpLog unless the file could not be written.
    std::string saved;
    std::swap(saved, m_buffer);
    std::vector<std::size_t> savedEnds;
    std::swap(savedEnds, m_ends);
    const std::size_t savedStart = m_bufferStart;
    const std::size_t savedFirst = m_first;
    m_bufferStart = 0;
    m_first = 0;
    AppendLine(kLogWarning, static_cast<long long>(std::time(nullptr)), "LFileLogger", message);
    lfc::detail::AppendFile file(m_nativePath);
    std::size_t written = 0;
    if (file.OpenError() == 0 && file.Write(m_buffer.data(), m_buffer.size(), written) == 0) {
        m_dropped = 0;
    }
    m_buffer = std::move(saved);
    m_ends = std::move(savedEnds);
    m_bufferStart = savedStart;
    m_first = savedFirst;
}

// ---- the process-wide logger ----

namespace {

using lfc::detail::FileLoggerAccess;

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
std::atomic<unsigned long long> g_maxSize{0};

// The timed flush: a thread that writes the logger's pending records every g_flushInterval
// milliseconds. g_flusherLock guards starting and stopping it.
struct Flusher {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false; // guarded by lock
    std::thread thread;
};
std::atomic<unsigned> g_flushInterval{0};
std::atomic<Flusher*> g_flusher{nullptr};
std::atomic<bool> g_flusherLost{false}; // a forked child: the parent's thread is not here
std::mutex g_flusherLock;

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

// Around fork: no lock of the log may be held by a thread that does not exist in the child.
LFileLogger* g_lockedForFork = nullptr;

void LockForFork() {
    g_flusherLock.lock();
    g_createLock.lock();
    g_lockedForFork = g_logger.load();
    if (g_lockedForFork != nullptr) {
        FileLoggerAccess::Lock(*g_lockedForFork).lock();
    }
}

void UnlockAfterFork() {
    if (g_lockedForFork != nullptr) {
        FileLoggerAccess::Lock(*g_lockedForFork).unlock();
    }
    g_createLock.unlock();
    g_flusherLock.unlock();
}

void ResetAfterFork() {
    if (g_lockedForFork != nullptr) {
        FileLoggerAccess::ResetInChild(*g_lockedForFork);
    }
    g_createLock.unlock();
    // The parent's flush thread is not in the child: its record is left as it is, never joined.
    if (g_flusher.exchange(nullptr) != nullptr) {
        g_flusherLost.store(true);
    }
    g_flusherLock.unlock();
}

LFileLogger* CreateLogger() {
    std::lock_guard<std::mutex> lock(g_createLock);
    if (g_closed.load()) {
        return nullptr;
    }
    LFileLogger* logger = g_logger.load();
    if (logger == nullptr) {
        static const bool registered = [] {
            lfc::detail::RegisterForkHandlers(&LockForFork, &UnlockAfterFork, &ResetAfterFork);
            return true;
        }();
        (void)registered;
        logger = new LFileLogger(ProcessLogFile(), false);
        logger->SetMaxSize(g_maxSize.load());
        g_logger.store(logger);
    }
    return logger;
}

void FlushProcessLog() {
    g_users.fetch_add(1);
    if (!g_closed.load()) {
        if (LFileLogger* logger = g_logger.load()) {
            try {
                FileLoggerAccess::WritePending(*logger);
            } catch (...) {
                // Tried again at the next interval.
            }
        }
    }
    g_users.fetch_sub(1);
}

void FlushLoop(Flusher* flusher) {
    std::unique_lock<std::mutex> lock(flusher->lock);
    while (!flusher->stop) {
        const unsigned interval = g_flushInterval.load();
        flusher->wake.wait_for(lock, std::chrono::milliseconds(interval == 0 ? 1000 : interval));
        if (flusher->stop) {
            break;
        }
        lock.unlock();
        FlushProcessLog();
        lock.lock();
    }
}

// Starts the flush thread when it is wanted and not running; wakes it to take a new interval.
void StartFlusher() {
    std::lock_guard<std::mutex> guard(g_flusherLock);
    g_flusherLost.store(false);
    if (g_closed.load() || g_flushInterval.load() == 0) {
        return;
    }
    if (Flusher* running = g_flusher.load()) {
        std::lock_guard<std::mutex> lock(running->lock);
        running->wake.notify_all();
        return;
    }
    auto flusher = std::make_unique<Flusher>();
    flusher->thread = std::thread(FlushLoop, flusher.get());
    g_flusher.store(flusher.release());
}

// Stops and joins the flush thread. Not called by the flush thread itself.
void StopFlusher() {
    std::lock_guard<std::mutex> guard(g_flusherLock);
    Flusher* flusher = g_flusher.exchange(nullptr);
    if (flusher == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(flusher->lock);
        flusher->stop = true;
        flusher->wake.notify_all();
    }
    flusher->thread.join();
    delete flusher;
}

struct ProcessLogCloser {
    ~ProcessLogCloser() {
        try {
            StopFlusher();
        } catch (...) {
            // The thread could not be joined; the log is closed all the same.
        }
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
    late.SetMaxSize(g_maxSize.load());
    f(late);
}

// A text in the ANSI code page: ASCII text is narrowed in place, anything else converted.
class AnsiText {
public:
    explicit AnsiText(const WideString& text) {
        if (text.size() <= sizeof m_local) {
            bool ascii = true;
            for (std::size_t i = 0; i < text.size() && ascii; ++i) {
                ascii = static_cast<std::uint32_t>(text[i]) < 0x80;
                m_local[i] = static_cast<char>(text[i]);
            }
            if (ascii && AnsiKeepsAscii()) {
                m_view = std::string_view(m_local, text.size());
                return;
            }
        }
        m_converted = lfc::EncodeCodePage(text, lfc::kCodePageAnsi);
        m_view = m_converted;
    }
    AnsiText(const AnsiText&) = delete;
    AnsiText& operator=(const AnsiText&) = delete;

    std::string_view View() const { return m_view; }

private:
    char m_local[240];
    std::string m_converted;
    std::string_view m_view;
};

} // namespace

void LogEvent(LLogLevel level, const WideString& source, const WideString& message) noexcept {
    try {
        if (g_flusherLost.load(std::memory_order_relaxed)) {
            StartFlusher();
        }
        const AnsiText narrowSource(source);
        const AnsiText narrowMessage(message);
        WithLogger([&](LFileLogger& logger) {
            FileLoggerAccess::Record(logger, level, narrowSource.View(), narrowMessage.View());
        });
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

void SetLogMaxSize(unsigned long long bytes) noexcept {
    g_maxSize.store(bytes);
    try {
        if (LFileLogger* logger = g_logger.load()) {
            WithLogger([&](LFileLogger& current) { current.SetMaxSize(bytes); });
            (void)logger;
        }
    } catch (...) {
    }
}

void SetLogFlushInterval(unsigned milliseconds) noexcept {
    g_flushInterval.store(milliseconds);
    try {
        if (milliseconds == 0) {
            StopFlusher();
        } else {
            StartFlusher();
        }
    } catch (...) {
        // Without a thread the records are written by the batch rule.
    }
}

void RegisterLogNotifyEvent(LWindowHandle /*window*/, LLogNotifyEvent* notify) noexcept {
    try {
        WithLogger([&](LFileLogger& logger) { logger.SetOnLogChanged(notify); });
    } catch (...) {
    }
}
