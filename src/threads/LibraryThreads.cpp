#include "threads/LibraryThreads.h"

#include "platform/ProcessInfo.h"
#include "platform/ThreadNative.h"
#include "threads/ThreadAccess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lfc::detail {

namespace {

using NativeShare = std::shared_ptr<NativeThread>;

struct ThreadList {
    std::mutex lock;
    // Guarded by lock. The listed threads, each with a share of its native thread, so that Close can
    // join it after it has freed its object.
    std::vector<std::pair<LThread*, NativeShare>> running;
    // Threads that have removed themselves but may not have left the library's code yet; dropped once
    // they are found joined.
    std::vector<NativeShare> ended;
    bool closed = false;
};

// Made on first use. Constant-initialised and trivially destructible, so usable at any time.
std::atomic<ThreadList*> g_list{nullptr};
std::atomic<bool> g_closing{false};
std::atomic<int> g_users{0}; // calls using *g_list right now
std::once_flag g_made;

// What a forked child inherits of the parent's list: threads that do not exist in the child. Kept
// here untouched (releasing a share could try to join a thread that is not there).
std::vector<NativeShare>* g_inherited = nullptr;

void LockForFork() {
    if (ThreadList* list = g_list.load()) {
        list->lock.lock();
    }
}

void UnlockAfterFork() {
    if (ThreadList* list = g_list.load()) {
        list->lock.unlock();
    }
}

void ForgetAfterFork() {
    ThreadList* list = g_list.load();
    if (list == nullptr) {
        return;
    }
    if (!list->running.empty() || !list->ended.empty()) {
        if (g_inherited == nullptr) {
            g_inherited = new std::vector<NativeShare>;
        }
        for (auto& entry : list->running) {
            g_inherited->push_back(std::move(entry.second));
        }
        for (NativeShare& share : list->ended) {
            g_inherited->push_back(std::move(share));
        }
        list->running.clear();
        list->ended.clear();
    }
    list->lock.unlock();
}

// Holds the list in use; null once it has been released (or before it was made, when make is false).
class Use {
public:
    explicit Use(bool make) {
        g_users.fetch_add(1);
        if (make && !g_closing.load()) {
            std::call_once(g_made, [] {
                g_list.store(new ThreadList);
                RegisterForkHandlers(&LockForFork, &UnlockAfterFork, &ForgetAfterFork);
            });
        }
        m_list = g_list.load();
    }
    ~Use() { g_users.fetch_sub(1); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    ThreadList* operator->() const { return m_list; }
    ThreadList& operator*() const { return *m_list; }
    explicit operator bool() const { return m_list != nullptr; }

private:
    ThreadList* m_list;
};

// Drops the ended threads that have been joined (that have left the library's code). Called with the
// lock held.
void PruneEnded(ThreadList& list) {
    const auto now = std::chrono::system_clock::now();
    list.ended.erase(std::remove_if(list.ended.begin(), list.ended.end(),
                                    [&](const NativeShare& share) { return share->Join(now) == 0; }),
                     list.ended.end());
}

} // namespace

bool LibraryThreads::Add(LThread& thread) {
    NativeShare native = ThreadAccess::Native(thread);
    const Use list(true);
    if (!list) {
        return false;
    }
    std::lock_guard<std::mutex> lock(list->lock);
    if (list->closed) {
        return false;
    }
    PruneEnded(*list);
    const auto listed = std::find_if(list->running.begin(), list->running.end(),
                                     [&](const auto& entry) { return entry.first == &thread; });
    if (listed == list->running.end()) {
        list->running.emplace_back(&thread, std::move(native));
    }
    return true;
}

void LibraryThreads::Remove(LThread& thread) {
    const Use list(false);
    if (!list) {
        return;
    }
    std::lock_guard<std::mutex> lock(list->lock);
    const auto listed = std::find_if(list->running.begin(), list->running.end(),
                                     [&](const auto& entry) { return entry.first == &thread; });
    if (listed != list->running.end()) {
        list->ended.push_back(std::move(listed->second));
        list->running.erase(listed);
    }
}

std::size_t LibraryThreads::Close(std::chrono::milliseconds limit) {
    g_closing.store(true);
    std::vector<NativeShare> threads;
    {
        const Use list(false);
        if (!list) {
            return 0; // the library never started a thread of its own
        }
        std::lock_guard<std::mutex> lock(list->lock);
        list->closed = true;
        // A listed thread cannot free its object before it has removed itself, which takes the lock.
        for (const auto& entry : list->running) {
            entry.first->Terminated();
            threads.push_back(entry.second);
        }
        threads.insert(threads.end(), list->ended.begin(), list->ended.end());
    }
    const auto deadline = std::chrono::system_clock::now() + limit;
    std::size_t left = 0;
    for (const NativeShare& thread : threads) {
        const int rc = thread->Join(deadline);
        if (rc != 0 && rc != EDEADLK) {
            ++left;
        }
    }
    threads.clear();
    if (left == 0) {
        // Every thread has been joined, so none will use the list again; a caller that is using it
        // right now keeps it alive (it is then never freed).
        ThreadList* list = g_list.exchange(nullptr);
        if (g_users.load() == 0) {
            delete list;
        }
    }
    return left;
}

} // namespace lfc::detail
