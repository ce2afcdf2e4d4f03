// A count of bytes that many users draw on at once, with a ceiling: a server charges what each
// request makes it hold in memory before taking it, and releases it when the request is over, so the
// sum over all connections stays below the ceiling.
//
// Threads: every operation may be called from any thread at once.
#pragma once

#include "lfc/core/LExport.h"

#include <atomic>

class LFC_API LMemoryBudget {
public:
    // limit: the most bytes charged at once; 0: no ceiling (charges are still counted).
    explicit LMemoryBudget(unsigned long long limit = 0) : m_limit(limit) {}
    LMemoryBudget(const LMemoryBudget&) = delete;
    LMemoryBudget& operator=(const LMemoryBudget&) = delete;

    // Counts bytes in, or nothing when that would pass the limit; true when counted.
    bool Charge(unsigned long long bytes);
    // Gives back bytes charged before.
    void Release(unsigned long long bytes);

    // Applies to the next charges; what is charged stays.
    void SetLimit(unsigned long long limit) { m_limit.store(limit); }
    unsigned long long Limit() const { return m_limit.load(); }
    unsigned long long Used() const { return m_used.load(); }

private:
    std::atomic<unsigned long long> m_limit;
    std::atomic<unsigned long long> m_used{0};
};
