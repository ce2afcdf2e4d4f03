// How long the socket handle waits for readability at a time. A receive waits in waits of at most
// this length; after a wait that saw nothing it compares the time spent since it began with the
// receive time limit and gives up once the limit is reached, else it waits again. A silent peer is
// therefore given up on after the first empty wait that ends past the limit, never before one wait.
#pragma once

namespace lfc::detail {

constexpr int kDefaultReceiveWaitMs = 600000;

// Process-wide, kDefaultReceiveWaitMs unless set; any thread may call these. A new length applies to
// the waits that begin afterwards. Values below 1 are taken as 1.
int ReceiveWaitMs();
void SetReceiveWaitMs(int milliseconds);

} // namespace lfc::detail
