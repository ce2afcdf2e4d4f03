/*
 * Runs a non-blocking UDP socket whose reads arrive as window messages. UdpSocketWindow opens the
 * socket step by step, and its readable watch posts kMessageUdpRead to its own window. OnMessage
 * then drains every waiting datagram into the receive buffer, hands each one to OnUdpReceive, and
 * rearms the watch. Send sends up to the send buffer's size of a stream to the description's port.
 * LUdpWSocket owns one UdpSocketWindow and forwards Send and Port to it.
 */
#include "lfc/services/LUdpWSocket.h"

#include "lfc/core/LLogger.h"
#include "lfc/streams/LMemoryStream.h"
#include "lfc/streams/LQuoteStream.h"
#include "platform/ErrorText.h"
#include "platform/MessageLayer.h"
#include "platform/UdpSocket.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

namespace lfc::detail {
namespace {

// Read readiness of the socket, posted to its window.
constexpr std::uint32_t kMessageUdpRead = kMessageUser + 0x82;
// This is the buffer size used when the description gives zero or less. Passed as an int to the
// buffers' constructors, it is nonzero, so both buffers are in granular mode.
constexpr int kDefaultBufferSize = 8192;

[[noreturn]] void Throw(const char* call, int error) {
    throw std::runtime_error(std::string(call) + " failed with error " + ErrorText(error));
}

} // namespace

// Open and Close pair up, so a half-opened object is torn down by the same Close that the
// destructor uses.
class UdpSocketWindow {
public:
    UdpSocketWindow(LSocket& description, LUdpWSocketNotifyEvent* events)
        : m_description(description), m_receiveBuffer(kDefaultBufferSize), m_sendBuffer(kDefaultBufferSize),
          m_events(events) {
        // Both buffers are sized before Open because Open passes their sizes to the socket
        // options.
        m_receiveBuffer.SetSize(static_cast<unsigned long long>(
            m_description.recvBufferSize > 0 ? m_description.recvBufferSize : kDefaultBufferSize));
        m_sendBuffer.SetSize(static_cast<unsigned long long>(
            m_description.sendBufferSize > 0 ? m_description.sendBufferSize : kDefaultBufferSize));
        // The destructor does not run for a constructor that throws, so Close releases whatever
        // part of Open was reached.
        try {
            Open();
        } catch (...) {
            Close();
            throw;
        }
        if (m_events != nullptr) {
            m_events->OnUdpCreate();
        }
    }

    ~UdpSocketWindow() {
        // Closing first stops the watch and the window, so no receive callback can arrive during
        // OnUdpDestroy.
        Close();
        if (m_events != nullptr) {
            // A destructor must not throw, so failures in the callback are only logged.
            try {
                m_events->OnUdpDestroy();
            } catch (const std::exception& e) {
                LogEvent(kLogError, L"(K0272)LUdpSocketWnd::~LUdpSocketWnd", WideString(e.what()));
            } catch (...) {
                LogEvent(kLogError, L"(K0272)LUdpSocketWnd::~LUdpSocketWnd", L"unkown error");
            }
        }
    }

    void Send(const AnsiString& address, LStream& data) {
        // An empty address sends to the limited broadcast address.
        const std::string destination =
            address.empty() ? std::string("255.255.255.255") : std::string(address);
        // At most the send buffer's size goes out: a 10000-byte stream with an 8192-byte buffer
        // sends its first 8192 bytes.
        const auto size =
            static_cast<std::size_t>(std::min<unsigned long long>(data.Size(), m_sendBuffer.Size()));
        const char* bytes = nullptr;
        // A memory stream is sent straight from its own block, from offset 0, without copying.
        auto* memory = data.Type() == lstMemory ? dynamic_cast<LMemoryStream*>(&data) : nullptr;
        if (memory != nullptr) {
            bytes = memory->Memory();
        } else {
            // Any other stream is read from its start into m_sendBuffer, and its position is left
            // after the bytes read.
            data.SetPosition(0);
            std::size_t done = 0;
            while (done < size) {
                const std::uint32_t got =
                    data.Read(m_sendBuffer.Memory() + done, static_cast<std::uint32_t>(size - done));
                if (got == 0) {
                    break;
                }
                done += got;
            }
            bytes = m_sendBuffer.Memory();
        }
        if (const int rc = UdpSend(m_fd, destination, m_description.port, bytes, size); rc != 0) {
            Throw("sendto()", rc);
        }
    }

    // After Open this is the port UdpLocalPort returned, if that call succeeded; otherwise it is
    // the port from the description.
    int Port() const { return m_description.port; }

private:
    // Each step depends on the one before it. The watch starts last because its callback posts to
    // the window created just before it.
    void Open() {
        if (const int rc = UdpCreate(m_fd); rc != 0) {
            Throw("socket()", rc);
        }
        if (const int rc = UdpBind(m_fd, m_description.address, m_description.port); rc != 0) {
            Throw("bind()", rc);
        }
        if (const int rc = UdpSetNonBlocking(m_fd); rc != 0) {
            Throw("ioctlsocket()", rc);
        }
        if (const int rc = UdpSetOptions(m_fd, static_cast<int>(m_sendBuffer.Size()),
                                         static_cast<int>(m_receiveBuffer.Size()));
            rc != 0) {
            Throw("setsockopt()", rc);
        }
        // The port is written into m_description, which is a copy, so the caller's LSocket keeps
        // its own value.
        int port = 0;
        if (UdpLocalPort(m_fd, port) == 0) {
            m_description.port = port;
        }
        if (const int rc =
                CreateMessageWindow([this](const WindowMessage& m) { return OnMessage(m); }, m_window);
            rc != 0) {
            Throw("WSAAsyncSelect()", rc);
        }
        // The callback captures the window id by value and only posts a message, so datagrams are
        // read only in OnMessage.
        const WindowId window = m_window;
        if (const int rc =
                m_watch.Start(m_fd, [window] { PostWindowMessage(window, kMessageUdpRead, 0, 0); });
            rc != 0) {
            Throw("WSAAsyncSelect()", rc);
        }
    }

    // The watch is stopped before the window is destroyed, and each handle is reset to its empty
    // value, so a second call does nothing.
    void Close() {
        m_watch.Stop();
        if (m_window != kNoWindow) {
            if (const int rc = DestroyMessageWindow(m_window); rc != 0) {
                LogEvent(kLogError, L"(K0272)LUdpSocketWnd::~LUdpSocketWnd",
                         WideString(ErrorText(rc).c_str()));
            }
            m_window = kNoWindow;
        }
        if (m_fd >= 0) {
            UdpClose(m_fd);
            m_fd = -1;
        }
    }

    std::int64_t OnMessage(const WindowMessage& m) {
        if (m.message != kMessageUdpRead) {
            return 0;
        }
        // Every waiting datagram, then the watch looks again.
        for (;;) {
            std::size_t got = 0;
            std::string from;
            const int rc = UdpReceive(m_fd, m_receiveBuffer.Memory(), m_receiveBuffer.Size(), got, from);
            // EAGAIN means the socket is drained. The non-blocking mode set in Open is what lets
            // this loop end instead of waiting.
            if (rc == EAGAIN) {
                break;
            }
            // Any other error is logged and ends this round; the watch is still rearmed below.
            if (rc != 0) {
                LogEvent(kLogError, L"LUdpSocketWnd::OnReceive",
                         WideString(("recvfrom() failed with error " + ErrorText(rc)).c_str()));
                break;
            }
            // Without a listener, datagrams are still read so they do not pile up, and are then
            // dropped.
            if (m_events == nullptr) {
                continue;
            }
            // The listener sees the receive buffer itself, which the next datagram overwrites.
            LQuoteStream data(m_receiveBuffer.Memory(), got);
            try {
                m_events->OnUdpReceive(AnsiString(from), data);
            } catch (const std::exception& e) {
                LogEvent(kLogError, L"LUdpSocketWnd::OnReceive", WideString(e.what()));
            }
        }
        m_watch.Rearm();
        return 0;
    }

    LSocket m_description;
    LMemoryStream m_receiveBuffer;
    LMemoryStream m_sendBuffer;
    // Not owned and may be null.
    LUdpWSocketNotifyEvent* m_events;
    // -1 and kNoWindow mark handles that are not open; Close tests for them.
    int m_fd = -1;
    WindowId m_window = kNoWindow;
    ReadableWatch m_watch;
};

} // namespace lfc::detail

using namespace lfc::detail;

// The window handle argument is not used. The UdpSocketWindow constructor throws if the socket
// cannot be opened.
LUdpWSocket::LUdpWSocket(LSocket& description, LUdpWSocketNotifyEvent* events, LWindowHandle)
    : m_window(std::make_unique<UdpSocketWindow>(description, events)) {}

LUdpWSocket::~LUdpWSocket() = default;

void LUdpWSocket::Send(AnsiString address, LStream& data) {
    m_window->Send(address, data);
}

int LUdpWSocket::Port() const {
    return m_window->Port();
}
