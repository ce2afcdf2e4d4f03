#include "lfc/config/LMessage.h"

#include "core/MessageTranslator.h"
#include "lfc/config/LIniFileConfig.h"
#include "lfc/core/LLogger.h"
#include "lfc/system/SystemUtil.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {

std::atomic<LMessage*> FInstance{nullptr};
// Serialises creation and Destroy.
std::mutex g_instanceLock;
// Set while this thread reads the table, so lookups made meanwhile (by a log observer, or by a
// failure report of the load itself) neither wait for themselves nor recurse.
thread_local bool t_creating = false;

WideString TablePath() {
    return ExtractFileDir(GetApplicationFullName()) + L"/Config/msgtable.txt";
}

class CreatingScope {
public:
    CreatingScope() { t_creating = true; }
    ~CreatingScope() { t_creating = false; }
    CreatingScope(const CreatingScope&) = delete;
    CreatingScope& operator=(const CreatingScope&) = delete;
};

} // namespace

LMessage::LMessage(const WideString* path) {
    auto table = std::make_unique<LIniFileConfig>();
    if (path != nullptr) {
        if (FileExists(*path)) {
            table->LoadFromFile(*path);
        } else {
            LogEvent(kLogError, L"message", *path);
        }
    }
    m_table = table.release();
}

LMessage::~LMessage() {
    delete m_table;
}

LMessage* LMessage::Instance() {
    if (LMessage* instance = FInstance.load(std::memory_order_acquire)) {
        return instance;
    }
    if (t_creating) {
        // Asked while this thread reads the table: answered from an empty table, which gives every
        // lookup its default.
        static LMessage* const empty = new LMessage(nullptr);
        return empty;
    }
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (LMessage* instance = FInstance.load(std::memory_order_relaxed)) {
        return instance;
    }
    LMessage* created = nullptr;
    {
        CreatingScope scope;
        const WideString path = TablePath();
        created = new LMessage(&path);
    }
    FInstance.store(created, std::memory_order_release);
    return created;
}

void LMessage::Destroy() {
    if (t_creating) {
        return; // the instance being created does not exist yet
    }
    std::lock_guard<std::mutex> lock(g_instanceLock);
    delete FInstance.exchange(nullptr, std::memory_order_acq_rel);
}

AnsiString LMessage::GetCode(int code) {
    AnsiString key;
    key.sprintf("%05d", code);
    return key;
}

AnsiString LMessage::Lookup(const wchar_t* section, int code) const {
    return AnsiString(m_table->ReadString(section, WideString(GetCode(code)), WideString()));
}

AnsiString LMessage::Error(int code) const {
    AnsiString text;
    text.sprintf("(%i)", code);
    return text + Lookup(L"Error", code);
}

AnsiString LMessage::Warning(int code) const {
    AnsiString text;
    text.sprintf("(%i)", code);
    return text + Lookup(L"Warning", code);
}

AnsiString LMessage::Hint(int code) const {
    return Lookup(L"Hint", code);
}

WideString LMessage::Msg(const WideString& text) const {
    WideString result = m_table->ReadString(L"|", text, text);
    if (result.empty()) {
        LogEvent(kLogWarning, L"LMessage::Msg", L"Content does not exist:" + text);
        return text;
    }
    return result;
}

namespace {

WideString TranslateThroughTable(const WideString& text) {
    return LMessage::Instance()->Msg(text);
}

// Every library text goes through the table from the moment the library is loaded.
const bool g_translatorInstalled = (lfc::detail::SetMessageTranslator(TranslateThroughTable), true);

} // namespace
