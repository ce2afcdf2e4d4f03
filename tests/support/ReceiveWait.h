// Shortens the socket handle's waits for readability while the object lives, so that a test sees a
// receive time limit run out without waiting for a full wait of ten minutes.
#pragma once

#include "net/ReceiveWait.h"

namespace lfc::test {

class ShortReceiveWaits {
public:
    explicit ShortReceiveWaits(int milliseconds) : m_saved(lfc::detail::ReceiveWaitMs()) {
        lfc::detail::SetReceiveWaitMs(milliseconds);
    }
    ~ShortReceiveWaits() { lfc::detail::SetReceiveWaitMs(m_saved); }
    ShortReceiveWaits(const ShortReceiveWaits&) = delete;
    ShortReceiveWaits& operator=(const ShortReceiveWaits&) = delete;

private:
    int m_saved;
};

} // namespace lfc::test
