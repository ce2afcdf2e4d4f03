#include "lfc/threads/LThread.h"

#include "lfc/core/LLogger.h"
#include "lfc/core/LMessageText.h"
#include "lfc/core/PathUtil.h"
#include "platform/Event.h"
#include "platform/ThreadNative.h"

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

// The native thread takes priorities on the same scale.
static_assert(kThreadPriorityIdle == lfc::detail::ThreadPriorityScale::kIdle &&
              kThreadPriorityLowest == lfc::detail::ThreadPriorityScale::kLowest &&
              kThreadPriorityHighest == lfc::detail::ThreadPriorityScale::kHighest &&
              kThreadPriorityTimeCritical == lfc::detail::ThreadPriorityScale::kTimeCritical &&
              kThreadPriorityErrorReturn == lfc::detail::ThreadPriorityScale::kErrorReturn);

namespace {

constexpr int kSuspendRetries = 3;
constexpr std::chrono::milliseconds kSuspendRetryPause{10};

WideString FailureText(const char* format, int error) {
    WideString text;
    text.sprintf(format, SysErrorMessage(error).c_str());
    return text;
}

// Logs an error of the thread procedure; never throws (it runs inside exception handlers).
void LogFailure(const wchar_t* source, const char* what) noexcept {
    try {
        LogEvent(kLogError, source, what != nullptr ? WideString(what) : __LMSG(L"unknow error！"));
    } catch (...) {
    }
}

} // namespace

LThread::LThread()
    : m_finished(std::make_shared<lfc::detail::Event>()), m_signal(std::make_shared<lfc::detail::Event>()) {
    int error = 0;
    m_native = lfc::detail::NativeThread::Create(&LThread::ThreadProc, this, error);
    if (!m_native) {
        throw std::runtime_error(AnsiString(FailureText("CreateThread() failed with error %s\n", error)));
    }
    m_threadId = m_native->Id();
}

LThread::~LThread() {
    // A thread that never ran ends here without running Execute; on the thread itself (the end of
    // ThreadProc) there is nothing left to stop.
    m_native->Discard();
}

void LThread::ThreadProc(void* self) {
    auto* thread = static_cast<LThread*>(self);
    LThreadNotifyEvent* const notify = thread->m_notify.load();
    try {
        thread->Execute();
    } catch (const std::exception& e) {
        LogFailure(L"(K0330)LThread::ThreadProc", e.what());
        if (notify != nullptr) {
            try {
                notify->OnThreadException(thread);
            } catch (...) {
            }
        }
    } catch (...) {
        LogFailure(L"(K0331)LThread::ThreadProc", nullptr);
    }
    thread->m_finished->Set();
    if (notify != nullptr) {
        try {
            notify->OnThreadTerminate(thread);
        } catch (...) {
        }
    }
    delete thread;
}

bool LThread::Resume() {
    if (m_active.load()) {
        return true;
    }
    // Only before the first start: later the thread may have set the event already, and taking
    // that back would send a waiter that is waking up back to sleep for good.
    if (!m_resumedOnce.exchange(true)) {
        m_finished->Reset();
    }
    // Once let go, the thread may run to its end and free this object before the call returns:
    // the flag is set first and the native thread kept by a local share.
    const std::shared_ptr<lfc::detail::NativeThread> native = m_native;
    m_active.store(true);
    if (const int error = native->Resume()) {
        m_active.store(false);
        LogEvent(kLogError, L"(K0328)Thread", FailureText("ResumeThread() failed with error %s \n", error));
        return false;
    }
    return true;
}

bool LThread::Suspend() {
    const std::shared_ptr<lfc::detail::NativeThread> native = m_native;
    int error = native->Suspend();
    // Suspending oneself can never succeed: no retries.
    for (int retry = 0; error != 0 && error != EDEADLK && retry < kSuspendRetries; ++retry) {
        std::this_thread::sleep_for(kSuspendRetryPause);
        error = native->Suspend();
    }
    if (error != 0) {
        LogEvent(kLogWarning, L"(K0329)Thread",
                 FailureText("SuspendThread() failed with error %s \n", error));
        return false;
    }
    m_active.store(false);
    return true;
}

void LThread::Terminated() {
    // The thread may end and free this object as soon as the event is set: keep the event.
    const std::shared_ptr<lfc::detail::Event> signal = m_signal;
    m_terminated.store(true);
    signal->Set();
}

void LThread::SetEvent() {
    const std::shared_ptr<lfc::detail::Event> signal = m_signal;
    signal->Set();
}

void LThread::ResetEvent() {
    m_signal->Reset();
}

void LThread::WaitForSingleObject() {
    const std::shared_ptr<lfc::detail::Event> signal = m_signal;
    signal->Wait();
}

void LThread::Wait() {
    const std::shared_ptr<lfc::detail::Event> finished = m_finished;
    finished->Wait();
}

LThreadHandle LThread::Handle() const {
    return m_native->Handle();
}

LThreadPriority LThread::Priority() const {
    int priority = kThreadPriorityErrorReturn;
    if (m_native->GetPriority(priority) != 0) {
        return kThreadPriorityErrorReturn;
    }
    return static_cast<LThreadPriority>(priority);
}

bool LThread::SetPriority(LThreadPriority priority) {
    const char* call = "";
    if (const int error = m_native->SetPriority(priority, call)) {
        WideString format(call);
        format += L"() failed with error %s";
        WideString text;
        text.sprintf(format.c_str(), SysErrorMessage(error).c_str());
        LogEvent(kLogWarning, L"LThread::SetPriority", text);
        return false;
    }
    return true;
}

void LThread::RegisterNotifyEvent(LThreadNotifyEvent* notify) {
    m_notify.store(notify);
}
