// A non-blocking, broadcast-capable IPv4 UDP socket whose received datagrams are handed to a notify
// object on the thread that created the socket, while that thread dispatches its messages
// (ProcessMessages, RunMessageLoop).
//
// Threads: create, use and destroy the socket on one thread; callbacks run on it. Errors: the
// constructor and Send throw std::runtime_error with the failing call's name and the system's text
// ("bind() failed with error ..."); the notify object is not owned and must outlive the socket.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/ipc/LMessages.h"
#include "lfc/net/LSocketHandle.h"
#include "lfc/streams/LStream.h"

#include <memory>

namespace lfc::detail {
class UdpSocketWindow;
} // namespace lfc::detail

class LFC_API LUdpWSocketNotifyEvent {
public:
    virtual ~LUdpWSocketNotifyEvent() = default;
    // Once the socket is ready.
    virtual void OnUdpCreate() {}
    // One datagram, from a dotted sender address. data reads the received bytes in place and is
    // valid only during the call.
    virtual void OnUdpReceive(AnsiString fromAddress, LStream& data) = 0;
    // When the socket goes.
    virtual void OnUdpDestroy() {}
};

class LFC_API LUdpWSocket {
public:
    // Binds to description.address (dotted IPv4; "" every local address) and description.port (0: a
    // free port, see Port()); buffers of description.recvBufferSize and sendBufferSize bytes (8192
    // when not positive). parent is not used: the socket belongs to the calling thread.
    LUdpWSocket(LSocket& description, LUdpWSocketNotifyEvent* events, LWindowHandle parent = 0);
    ~LUdpWSocket();
    LUdpWSocket(const LUdpWSocket&) = delete;
    LUdpWSocket& operator=(const LUdpWSocket&) = delete;

    // One datagram to address ("" the broadcast address 255.255.255.255) on the description's port:
    // the stream's bytes from position 0, cut to the send buffer size.
    void Send(AnsiString address, LStream& data);

    // The bound port.
    int Port() const;

private:
    std::unique_ptr<lfc::detail::UdpSocketWindow> m_window;
};
