// Records what reaches the process-wide logger while it lives, for tests that check what was logged.
#pragma once

#include "lfc/core/LLogger.h"

#include <mutex>
#include <string>
#include <vector>

namespace lfc::test {

// Registers itself as the process-wide log observer on construction and removes the observer on
// destruction, so one lives at a time. Records arrive from any logging thread; every query may run
// concurrently with logging and answers from a snapshot. Subclasses that override OnLogChanged call
// LogCapture::OnLogChanged to keep the record.
class LogCapture : public LLogNotifyEvent {
public:
    LogCapture();
    // Also sets the process-wide debug threshold for its lifetime; on destruction the threshold
    // returns to kDebugNormal, the process's starting value.
    explicit LogCapture(LDebugLevel threshold);
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void OnLogChanged(const LLogEvent& event) override;

    // Every record so far, oldest first.
    std::vector<LLogEvent> Records() const;
    // The records whose source is exactly source.
    std::vector<LLogEvent> From(const std::wstring& source) const;
    // The messages, of any source, that start with prefix.
    std::vector<std::wstring> MessagesStartingWith(const std::wstring& prefix) const;
    // The number of records with exactly this source and message.
    int Count(const std::wstring& source, const std::wstring& message) const;

    // Narrow queries: source and message are compared in the ANSI code page. The source must match
    // exactly; Has wants the message to start with messageStart, HasContaining to contain part.
    bool Has(const std::string& source, const std::string& messageStart) const;
    bool HasContaining(const std::string& source, const std::string& part) const;

private:
    // Set in the constructor.
    bool m_restoreThreshold = false;

    // Guarded by m_lock.
    mutable std::mutex m_lock;
    std::vector<LLogEvent> m_records;
};

} // namespace lfc::test
