// The parameter lists a server keeps between commands. Each connection thread keeps small lists of
// its own; one set of large lists per server is kept for whichever thread handles the next large
// command, bounded in bytes and charged to the server's memory budget while it exists.
#pragma once

#include "lfc/fap/LMemoryBudget.h"
#include "lfc/variant/LVariant.h"

#include <mutex>
#include <thread>

namespace lfc::detail {

// The lists of one command: in holds what the last command decoded (decoding writes over it), out is
// empty between commands.
struct CommandLists {
    LVector<LVariant> in;
    LVector<LVariant> out;
};

// One set of large lists, lent to one thread at a time. The bytes they hold stay charged to the
// budget from the moment they are kept until they are freed, lent or not. Threads: every operation
// may be called from any thread at once.
class FAPListsSpare {
public:
    // Lists above this many bytes are never kept; with a budget limit, no more than a quarter of it.
    static constexpr unsigned long long kMostBytes = 32ull * 1024 * 1024;

    explicit FAPListsSpare(LMemoryBudget& budget) : m_budget(budget) {}
    ~FAPListsSpare();
    FAPListsSpare(const FAPListsSpare&) = delete;
    FAPListsSpare& operator=(const FAPListsSpare&) = delete;

    // Lends the kept lists to the calling thread until it calls Keep or Forget with them; null when
    // none are kept or they are lent already.
    CommandLists* Take();
    // Offers lists that hold bytes: the lent ones coming back, or others. True: kept, and counted at
    // bytes. False (the slot is taken, they are too large, or the budget cannot count them): the
    // caller frees them, and nothing is counted for them any more.
    bool Keep(CommandLists* lists, unsigned long long bytes);
    // The lent lists are not kept after all (the caller frees them): their charge goes back.
    void Forget(CommandLists* lists);
    // Makes room in the budget: frees the kept lists, or the values of the lists lent to the calling
    // thread (they stay lent, empty). True when something was freed.
    bool Drop();

private:
    LMemoryBudget& m_budget;
    std::mutex m_lock;
    // Guarded by m_lock.
    CommandLists* m_lists = nullptr;
    unsigned long long m_charged = 0; // counted for m_lists
    bool m_lent = false;
    std::thread::id m_borrower; // while lent
};

} // namespace lfc::detail
