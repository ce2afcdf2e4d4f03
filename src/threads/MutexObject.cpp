#include "lfc/threads/LSyncObjects.h"

#include "lfc/core/LLogger.h"
#include "platform/NamedMutex.h"

#include <stdexcept>

namespace {

// The line the open failure is reported with.
constexpr int kOpenFailureLine = 29;

} // namespace

LMutexObject::LMutexObject() = default;

LMutexObject::~LMutexObject() {
    Close();
}

bool LMutexObject::Open(const WideString& name) {
    try {
        auto opened = std::make_unique<lfc::detail::NamedMutex>();
        int error = 0;
        const auto result = opened->Open(name.ToUtf8(), error);
        if (result == lfc::detail::NamedMutex::Result::kFailed) {
            throw std::runtime_error(AnsiString(L"创建Mutex失败."));
        }
        // The mutex held so far is closed only now, so reopening a name it holds finds it existing.
        m_mutex = std::move(opened);
        return result == lfc::detail::NamedMutex::Result::kCreated;
    } catch (const std::exception& e) {
        LogException(e, __FILE__, kOpenFailureLine);
        return false;
    }
}

void LMutexObject::Close() {
    m_mutex.reset();
}

bool LMutexObject::IsOpen() const {
    return m_mutex != nullptr && m_mutex->IsOpen();
}
