// The library's log: records of a level, a source and a one-line message, written as comma-text lines
// to a file. One process-wide logger, created on first use by any of the free functions below, writes
// to <application directory>/Log/QPFC<yyyymmdd>.log, the date being the day it was created. Records
// are buffered and written in batches of 501 (or one by one in write-through mode); pending records
// are written when the process exits normally or the library is unloaded, and records made after that
// (from other static destructors) are written at once.
//
// Every function here may be called from any thread; records keep the order of the calls. The free
// functions never throw. When the file cannot be written the records stay queued for the next attempt
// (see LFileLogger).
//
// Control characters that callers put in a source or message (below 0x20, and 0x7F) are written as
// "\x" and two lower-case hex digits, so that a terminal showing the log cannot be steered by them;
// line ends are not among them, since they separate the parts of a message (" <CR> ").
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/core/LDateTime.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lfc::detail {
struct FileLoggerAccess;
} // namespace lfc::detail

// The level of a record; a value outside 0..2 writes an empty level field.
enum LLogLevel : int {
    kLogInformation = 0, // "[INFORMATION]"
    kLogWarning = 1,     // "[WARNING]"
    kLogError = 2,       // "[ERROR]"
};

// Verbosity of a record given with a debug level: it is recorded only when its level is less than or
// equal to the process-wide threshold, which starts at kDebugNormal (2). Any int value may be cast in.
enum LDebugLevel : int {
    kDebugEssential = 0,
    kDebugImportant = 1,
    kDebugNormal = 2,
    kDebugDetail = 3,
    kDebugTrace = 4,
};

// Handle of a message-layer window; accepted for compatibility, never used by the log.
using LWindowHandle = std::uint32_t;

// One record, as made and passed to observers.
struct LFC_API LLogEvent {
    LLogLevel level = kLogInformation;
    LDateTime time; // local time at which the record was made, to the second
    WideString source;
    WideString message; // one line: the lines of the original text joined by " <CR> "
    std::uint32_t processId = 0;
    std::uint32_t threadId = 0;
};

// Observer of records, supplied and owned by the caller. OnLogChanged runs on the logging thread
// with the logger's lock held: it must not wait for another thread that logs. Logging from inside
// OnLogChanged on the same thread is allowed; such records are queued but not reported again.
class LFC_API LLogNotifyEvent {
public:
    virtual void OnLogChanged(const LLogEvent& event) = 0;
    virtual ~LLogNotifyEvent() = default;
};

// Abstract logger. The notify object is not owned; register nullptr before destroying it. Once
// SetOnLogChanged returns, the previous object is no longer being called.
class LFC_API LLogger {
public:
    LLogger() = default;
    LLogger(const LLogger& other); // copies the notify object
    LLogger& operator=(const LLogger&) = delete;
    virtual ~LLogger();

    // Source and message are text in the ANSI code page.
    virtual void LogEvent(LLogLevel level, const AnsiString& source, const AnsiString& message) = 0;
    // An error record of source "Exception": e.what(), preceded by the file's name (directory removed),
    // ":", the line and a blank when file is neither null nor empty.
    virtual void LogException(const std::exception& e, const char* file, int line) = 0;
    // true: write every record at once; false: write when the 501st record is pending.
    // Does not write anything by itself.
    virtual void SetBuffer(bool noBuffer) = 0;

    void SetOnLogChanged(LLogNotifyEvent* notify);

protected:
    // Calls the notify object, if any, unless this thread is already inside it.
    void NotifyLogChanged(const LLogEvent& event);
    // Whether NotifyLogChanged would call a notify object now.
    bool NotifyWanted() const;

private:
    // Guarded by m_notifyLock.
    mutable std::recursive_mutex m_notifyLock;
    LLogNotifyEvent* m_notify = nullptr;
    // Whether m_notify is set; read without the lock to spare records without an observer the lock.
    std::atomic<bool> m_hasNotify{false};
    bool m_notifying = false;
};

// A logger writing to one file: logFile + ".log", created when missing, appended to with one write
// per batch. The file is opened and closed for every batch, so several loggers and processes may
// share it; their lines interleave by batch. Each record is one line of comma text: the level text,
// the time as "%Y-%m-%d %H:%M:%S", the process and thread identifiers, the source and the message,
// ended by CR LF, in the ANSI code page.
//
// Any thread may call any member; one lock serialises them and is held across the notify call and the
// file write, so records keep the order of the calls.
//
// When the file cannot be opened or written, nothing is thrown or logged: the records stay queued and
// are retried with the next record that needs a write (and by the destructor). At most
// kMaxPendingRecords records are kept; beyond that the oldest are dropped.
//
// Size limit (off by default, see SetMaxSize): a batch is written only as far as its whole records
// keep the file within the limit, counting what the file already holds (other writers included);
// the records that do not fit are dropped and counted. The count is written as one warning line of
// source "LFileLogger" ("N records dropped: the log file reached its size limit of M bytes") by
// Flush and by the destructor, that is when the file is closed for good or its owner asks for it;
// that line alone may pass the limit.
class LFC_API LFileLogger final : public LLogger {
public:
    static constexpr unsigned kBufferedLimit = 500;
    static constexpr std::size_t kMaxPendingRecords = 100000;

    // logFile: path of the file without its ".log" extension, in the ANSI code page.
    LFileLogger(const AnsiString& logFile, bool noBuffer);
    LFileLogger(const LFileLogger&) = delete;
    LFileLogger& operator=(const LFileLogger&) = delete;
    ~LFileLogger() override; // writes the pending records

    void LogEvent(LLogLevel level, const AnsiString& source, const AnsiString& message) override;
    void LogException(const std::exception& e, const char* file, int line) override;
    void SetBuffer(bool noBuffer) override;

    // The path given to the constructor (without extension).
    AnsiString GetLogFile() const;
    // Writes the pending records now, then the dropped-records line when records were dropped for
    // the size limit since the last such line.
    void Flush();
    // Number of records waiting to be written.
    std::size_t PendingCount() const;
    // The most bytes the file may hold; 0 (the default) for no limit. Applies from the next write.
    void SetMaxSize(unsigned long long bytes);
    // Records dropped for the size limit and not yet reported by a dropped-records line.
    unsigned long long DroppedCount() const;

private:
    friend struct lfc::detail::FileLoggerAccess;

    // Called with m_lock held: formats one record and queues it, then writes the batch when due.
    void Record(LLogLevel level, std::string_view source, std::string_view message);
    // Appends the record's line to m_buffer; with m_lock held.
    void AppendLine(LLogLevel level, long long now, std::string_view source, std::string_view message);
    // Called with m_lock held. Written records leave the queue; the others stay.
    void DumpLog();
    // Called with m_lock held: the dropped-records line, when records were dropped.
    void WriteDropNote();
    // Called with m_lock held: forgets the first count pending records.
    void DropOldest(std::size_t count);

    // Set in the constructor.
    const AnsiString m_logFile;
    const std::string m_nativePath; // m_logFile + ".log" as the file system spells it

    mutable std::recursive_mutex m_lock;
    // Guarded by m_lock: the pending records as finished lines in the ANSI code page, oldest first:
    // m_buffer from m_bufferStart holds them back to back, m_ends[m_first..] their end offsets.
    std::string m_buffer;
    std::size_t m_bufferStart = 0;
    std::vector<std::size_t> m_ends;
    std::size_t m_first = 0;
    unsigned long long m_dropped = 0;
    // Guarded by m_lock: the time field of the second m_timeSecond, and scratch text.
    long long m_timeSecond = -1;
    std::string m_timeField;
    std::string m_scratch;

    // Read without the lock: 0 in write-through mode, kBufferedLimit otherwise.
    std::atomic<unsigned> m_flushLimit;
    std::atomic<unsigned long long> m_maxSize{0};
};

// Records the event with the process-wide logger. Source and message pass through the ANSI code page
// on the way, so characters it cannot represent arrive as '?'.
LFC_API void LogEvent(LLogLevel level, const WideString& source, const WideString& message) noexcept;
// As above, only when GetLogDebugLevel(debug) is true.
LFC_API void LogEvent(LDebugLevel debug, LLogLevel level, const WideString& source,
                      const WideString& message) noexcept;
// The message is the code in decimal followed by ":" (code 5 gives "5:").
LFC_API void LogEvent(LLogLevel level, const WideString& source, int code) noexcept;
// The message is id in decimal followed by ":"; the module is not used.
LFC_API void LogEvent(LLogLevel level, const WideString& source, const void* module, int id) noexcept;
LFC_API void LogException(const std::exception& e, const char* file, int line) noexcept;

// These record nothing; they are kept for callers written against them.
LFC_API void LogError(const AnsiString& source, const char* format, ...) noexcept;
LFC_API void LogError(const WideString& source, const wchar_t* format, ...) noexcept;
LFC_API void LogMessage(LDebugLevel debug, const AnsiString& source, const char* format, ...) noexcept;
LFC_API void LogMessage(LDebugLevel debug, const WideString& source, const wchar_t* format, ...) noexcept;

// The process-wide debug threshold.
LFC_API void SetLogDebugLevel(LDebugLevel level) noexcept;
// True when level <= the threshold.
LFC_API bool GetLogDebugLevel(LDebugLevel level) noexcept;
// Switches the process-wide logger between write-through (true) and buffering (false).
LFC_API void SetLogNoBuffer(bool noBuffer) noexcept;
// The most bytes the process-wide log file may hold (LFileLogger::SetMaxSize); 0, the default, for
// no limit. Records past it are dropped and counted; the count is written as one line when the log
// is closed (process exit, library unload).
LFC_API void SetLogMaxSize(unsigned long long bytes) noexcept;
// With a non-zero interval, buffered records of the process-wide logger reach the file within about
// that many milliseconds even when no further record comes: a background thread of the library
// writes them. 0, the default, stops it; the 501-record batches stay the rule either way. The thread
// is stopped and joined when the process exits or the library is unloaded, and does not exist in a
// forked child until the child logs or sets the interval again.
LFC_API void SetLogFlushInterval(unsigned milliseconds) noexcept;
// Sets the process-wide logger's notify object (not owned; nullptr removes it). The window is not
// used.
LFC_API void RegisterLogNotifyEvent(LWindowHandle window, LLogNotifyEvent* notify) noexcept;
