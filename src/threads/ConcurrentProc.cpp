/*
 * Runs one function on several threads at once: Run splits a call into ThreadCount() shares, each
 * an LProcessThread handed to the thread manager, and every share holds the same ConcurrentCall.
 * Each share writes only its own result slot and clears the common result on failure. Run waits
 * for the done event, then returns that result with the slots joined in share order.
 */
#include "lfc/threads/LThreadsManager.h"

#include "threads/ConcurrentCall.h"
#include "threads/WorkerPool.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace lfc::detail {

int ConcurrentThreadCount(unsigned processors) {
    // A processor count of 0 (unknown) becomes kMinThreads, and a large machine is capped at
    // kMaxThreads.
    return static_cast<int>(
        std::clamp<unsigned>(processors, LConcurrentProc::kMinThreads, LConcurrentProc::kMaxThreads));
}

} // namespace lfc::detail

namespace {

int Clamp(int count) {
    return std::clamp(count, LConcurrentProc::kMinThreads, LConcurrentProc::kMaxThreads);
}

} // namespace

LConcurrentProc::LConcurrentProc()
    : m_threadCount(lfc::detail::ConcurrentThreadCount(std::thread::hardware_concurrency())) {}

LConcurrentProc* LConcurrentProc::Instance() {
    static LConcurrentProc instance; // nothing to destroy
    return &instance;
}

void LConcurrentProc::SetThread(int count) {
    // Takes effect for the next Run; a call already running keeps the count it read.
    m_threadCount.store(Clamp(count));
}

int LConcurrentProc::ThreadCount() const {
    return m_threadCount.load();
}

bool LConcurrentProc::Execute(LConcurrentFunction fn, const LVector<LVariant>& params,
                              const LVector<void*>& pointers) {
    if (fn == nullptr) {
        return false;
    }
    return Run(fn, nullptr, params, pointers, nullptr);
}

bool LConcurrentProc::ExecuteEx(LConcurrentFunctionEx fn, const LVector<LVariant>& params,
                                LVector<LVariant>& results, const LVector<void*>& pointers) {
    if (fn == nullptr) {
        return false;
    }
    return Run(nullptr, fn, params, pointers, &results);
}

// A share the pool does not take (the library is closing, or no thread could be made) runs on the
// calling thread.
bool LConcurrentProc::Run(LConcurrentFunction function, LConcurrentFunctionEx functionEx,
                          const LVector<LVariant>& params, const LVector<void*>& pointers,
                          LVector<LVariant>* results) {
    const int threadCount = m_threadCount.load();
    // pending starts at the number of shares before any share runs, so the event cannot be set
    // until every share has finished.
    auto call = std::make_shared<lfc::detail::ConcurrentCall>(threadCount);
    for (int index = 0; index < threadCount; ++index) {
        auto* share = new LProcessThread(call, function, functionEx, params, pointers, threadCount, index);
        if (LThreadsManager::Instance()->Login(share, nullptr, true) == nullptr) {
            share->Execute(); // never throws: a share's exception is logged and counted as false
            delete share;
        }
    }
    call->done.Wait();
    if (results != nullptr) {
        // Results are appended by share index, not by finishing order, so share 0's values come
        // first.
        for (LVector<LVariant>& own : call->results) {
            results->insert(results->end(), std::make_move_iterator(own.begin()),
                            std::make_move_iterator(own.end()));
        }
    }
    return call->result.load();
}

LProcessThread::LProcessThread(std::shared_ptr<lfc::detail::ConcurrentCall> call,
                               LConcurrentFunction function, LConcurrentFunctionEx functionEx,
                               const LVector<LVariant>& params, const LVector<void*>& pointers,
                               int threadCount, int threadIndex)
    : m_call(std::move(call)), m_function(function), m_functionEx(functionEx), m_params(params),
      m_pointers(pointers), m_threadCount(threadCount), m_threadIndex(threadIndex) {}

LProcessThread::~LProcessThread() = default;

WideString LProcessThread::ClassName() const {
    return L"LProcessThread";
}

void LProcessThread::Attach(LThreadObject*) {}

void LProcessThread::Execute() {
    lfc::detail::ConcurrentCall& call = *m_call;
    // Counted done however the function ends.
    struct Done {
        lfc::detail::ConcurrentCall& call;
        ~Done() { call.ShareDone(); }
    } done{call};
    bool ok = false;
    try {
        ok = m_functionEx != nullptr
                 ? m_functionEx(m_params, call.results[static_cast<std::size_t>(m_threadIndex)], m_pointers,
                                m_threadCount, m_threadIndex)
                 : m_function(m_params, m_pointers, m_threadCount, m_threadIndex);
    } catch (...) {
        call.result.store(false);
        lfc::detail::LogWorkFailure(); // before the call can return
    }
    // A false return from either function form makes the whole call false, while the other shares
    // keep running.
    if (!ok) {
        call.result.store(false);
    }
}
