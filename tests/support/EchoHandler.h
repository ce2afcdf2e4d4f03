// A TCP server handler that sends back whatever arrives, for tests that need a live peer.
#pragma once

#include "lfc/net/LNetTCPServer.h"

namespace lfc::test {

// One OnExecute step of an echo: waits for what arrives (at most 4096 bytes at a time, within the
// connection's receive time limit) and writes it back; closes the connection when the peer closed it
// or on any error.
void Echo(LSocketHandle* connection);

// Echoes on every connection. Stateless: any number of peer threads may use one object.
class EchoHandler final : public LNetServerNotifyEvent {
public:
    void OnExecute(LSocketHandle* connection) override { Echo(connection); }
};

} // namespace lfc::test
