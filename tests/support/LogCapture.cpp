/*
 * Records each log event the process-wide logger reports while the object lives, and answers
 * queries over copies of those records. OnLogChanged appends under m_lock. Each query takes a
 * snapshot through Records and filters it without holding the lock, so a search never blocks
 * logging threads.
 */
#include "support/LogCapture.h"

#include <algorithm>
#include <functional>

namespace lfc::test {

namespace {

// Converts each record's source and message to narrow strings before comparing, so Has and
// HasContaining match in that encoding. The source must be equal, and messageMatches decides on
// the message.
bool AnyNarrow(const std::vector<LLogEvent>& records, const std::string& source,
               const std::function<bool(const std::string&)>& messageMatches) {
    return std::any_of(records.begin(), records.end(), [&](const LLogEvent& e) {
        const std::string narrowSource = AnsiString(e.source);
        return narrowSource == source && messageMatches(AnsiString(e.message));
    });
}

} // namespace

LogCapture::LogCapture() {
    RegisterLogNotifyEvent(0, this);
}

LogCapture::LogCapture(LDebugLevel threshold) : m_restoreThreshold(true) {
    SetLogDebugLevel(threshold);
    RegisterLogNotifyEvent(0, this);
}

LogCapture::~LogCapture() {
    RegisterLogNotifyEvent(0, nullptr);
    if (m_restoreThreshold) {
        SetLogDebugLevel(kDebugNormal);
    }
}

void LogCapture::OnLogChanged(const LLogEvent& event) {
    // The lock orders appends from logging threads against the copy that Records makes.
    std::lock_guard<std::mutex> guard(m_lock);
    m_records.push_back(event);
}

std::vector<LLogEvent> LogCapture::Records() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_records;
}

std::vector<LLogEvent> LogCapture::From(const std::wstring& source) const {
    std::vector<LLogEvent> found;
    // Records returns a fresh copy, so its elements can be moved out.
    for (LLogEvent& e : Records()) {
        if (e.source.compare(source) == 0) {
            found.push_back(std::move(e));
        }
    }
    return found;
}

std::vector<std::wstring> LogCapture::MessagesStartingWith(const std::wstring& prefix) const {
    std::vector<std::wstring> found;
    for (const LLogEvent& e : Records()) {
        // compare(0, n, prefix) looks at the first prefix.size() characters, or fewer when the
        // message is shorter, so an empty prefix matches every message.
        if (e.message.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(e.message);
        }
    }
    return found;
}

int LogCapture::Count(const std::wstring& source, const std::wstring& message) const {
    const std::vector<LLogEvent> records = Records();
    return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const LLogEvent& e) {
        return e.source.compare(source) == 0 && e.message.compare(message) == 0;
    }));
}

bool LogCapture::Has(const std::string& source, const std::string& messageStart) const {
    return AnyNarrow(Records(), source, [&](const std::string& message) {
        return message.compare(0, messageStart.size(), messageStart) == 0;
    });
}

bool LogCapture::HasContaining(const std::string& source, const std::string& part) const {
    return AnyNarrow(Records(), source,
                     [&](const std::string& message) { return message.find(part) != std::string::npos; });
}

} // namespace lfc::test
