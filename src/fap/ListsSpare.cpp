#include "fap/ListsSpare.h"

#include <memory>
#include <utility>

namespace lfc::detail {

FAPListsSpare::~FAPListsSpare() {
    // No thread borrows any more: the lists are freed and their charge goes back.
    delete m_lists;
    m_budget.Release(m_charged);
}

CommandLists* FAPListsSpare::Take() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_lists == nullptr || m_lent) {
        return nullptr;
    }
    m_lent = true;
    m_borrower = std::this_thread::get_id();
    return m_lists;
}

bool FAPListsSpare::Keep(CommandLists* lists, unsigned long long bytes) {
    const unsigned long long limit = m_budget.Limit();
    const unsigned long long most = limit != 0 && limit / 4 < kMostBytes ? limit / 4 : kMostBytes;
    std::lock_guard<std::mutex> guard(m_lock);
    const bool returned = m_lent && m_lists == lists;
    if (!returned && m_lists != nullptr) {
        return false; // the slot is taken
    }
    // Counted at bytes from now on: the difference to what is counted is charged or given back.
    const unsigned long long charged = returned ? m_charged : 0;
    const bool fits = bytes <= most && (bytes <= charged || m_budget.Charge(bytes - charged));
    if (!fits) {
        m_budget.Release(charged);
        bytes = 0;
    } else if (bytes < charged) {
        m_budget.Release(charged - bytes);
    }
    m_lists = fits ? lists : nullptr;
    m_charged = bytes;
    m_lent = false;
    return fits;
}

void FAPListsSpare::Forget(CommandLists* lists) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_lent && m_lists == lists) {
        m_budget.Release(m_charged);
        m_lists = nullptr;
        m_charged = 0;
        m_lent = false;
    }
}

bool FAPListsSpare::Drop() {
    unsigned long long charged = 0;
    {
        std::unique_ptr<CommandLists> gone;
        CommandLists emptied;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_lists == nullptr || m_charged == 0) {
            return false;
        }
        if (!m_lent) {
            gone.reset(m_lists);
            m_lists = nullptr;
        } else if (m_borrower == std::this_thread::get_id()) {
            // The borrower is between its requests' decodings: its lists are ours to empty.
            emptied.in.swap(m_lists->in);
            emptied.out.swap(m_lists->out);
        } else {
            return false;
        }
        charged = m_charged;
        m_charged = 0;
    } // the values are freed before their charge goes back
    m_budget.Release(charged);
    return true;
}

} // namespace lfc::detail
