/*
 * Counts bytes in use against a limit; Charge adds only while the total stays within it.
 */
#include "lfc/fap/LMemoryBudget.h"

bool LMemoryBudget::Charge(unsigned long long bytes) {
    unsigned long long used = m_used.load();
    do {
        const unsigned long long limit = m_limit.load();
        // A limit of 0 means no limit; the test is written so that used + bytes is never computed.
        if (limit != 0 && (bytes > limit || used > limit - bytes)) {
            return false;
        }
    } while (!m_used.compare_exchange_weak(used, used + bytes));
    return true;
}

void LMemoryBudget::Release(unsigned long long bytes) {
    m_used.fetch_sub(bytes);
}
