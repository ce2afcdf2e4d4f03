// Framing of the file access protocol (FAP), the library's request/response protocol over one TCP
// connection. Three kinds of message travel on it, every integer little-endian:
//   header (9 bytes)        "FAP", 0x00, 0x00 reserved, message type, sub-code, status, version
//   parameter message       command (int32), accessory flag (int8: 1 = a file data message follows),
//                           3 zero bytes, payload length (int32), payload: a variant list in the
//                           compact byte form (version 5 or more; the length counts bytes) or in the
//                           text form as UTF-16LE (version below 5; the length counts UTF-16 units)
//   file data message       size (uint64), then exactly that many bytes
//
// LFAPChannel is the abstract channel the client and the server processors talk through;
// LTCPFAPChannel carries it over an LSocketHandle. A channel buffers what it sends: a request or
// answer leaves in one burst when the sender starts waiting for the peer (ReceiveMessageHeader),
// calls Upload, or destroys the channel. Only large file bodies go out at once, straight from their
// stream. The buffers of a channel are kept by its thread when the channel ends and taken up by the
// thread's next channel, so a thread that runs one request after another reuses the same memory; a
// buffer much larger than the last message needed is given back instead of kept.
//
// Threads: a channel belongs to one thread for one request or one server dispatch.
// Errors: socket failures (time limits, a closed peer) and malformed lengths are thrown as
// std::exception from every operation except Upload and the destructor. A bad magic or an unusable
// version in a received header is not an exception: it comes back as status kFAPInvalidVersion.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/streams/LMemoryStream.h"
#include "lfc/variant/LVariant.h"

#include <cstddef>
#include <cstdint>
#include <functional>

class LSocketHandle;
class LStream;

namespace lfc::detail {
struct FAPChannelBuffers;
} // namespace lfc::detail

// Message types (header byte 5).
enum LFAPMessageType : std::uint8_t {
    FM_GET_FILE = 1,                  // fetch a file; parameters, optionally a file sent along
    FM_GET_FILE_RESPONSE = 2,         // answer to FM_GET_FILE
    FM_PUT_FILE = 3,                  // store a file: parameters and file data
    FM_PUT_FILE_RESPONSE = 4,         // answer to FM_PUT_FILE
    FM_EXECUTE = 7,                   // run a numbered command with parameters
    FM_EXECUTE_RESPONSE = 8,          // answer to FM_EXECUTE
    FM_SEND_COMMAND = 10,             // one-way command, never answered
    FM_GET_FILE_SERIES = 13,          // stream a series of files
    FM_GET_FILE_SERIES_RESPONSE = 14, // one item of a series
    FM_CONTROL = 255,                 // connection control (sub-codes CONNECT to ECHO_SUCC)
};

// Sub-codes (header byte 6). Values 1 and 2 carry two names; logs print the first of each pair.
enum LFAPSubCode : std::uint8_t {
    FMMC_FAIL = 0,         // response: the request failed; the status tells why
    FMMC_CONNECT = 1,      // control: open the connection
    FMMC_NULL = 1,         // every request header carries this value
    FMMC_ACCEPT = 2,       // control: connection accepted
    FMMC_RETURN_PARAM = 2, // response: a parameter message follows
    FMMC_REJECT = 3,       // named only; never sent
    FMMC_DISCONNECT = 4,   // control: end the connection; not answered
    FMMC_ECHO = 5,         // control: liveness probe
    FMMC_ECHO_SUCC = 6,    // control: answer to FMMC_ECHO
    FMMC_SUCCESS = 255,    // response: success without returned parameters
};

// Status codes (header byte 7) with the text logged for each (through the message table).
enum LFAPStatus : std::uint8_t {
    kFAPStatusNone = 0,          // "unkown error"; success when the sub-code is not FMMC_FAIL
    kFAPUnknownException = 1,    // "unkown exception"
    kFAPGetFileError = 2,        // "get file error from client"
    kFAPReadDataError = 3,       // "read data error"
    kFAPFileNotExist = 4,        // "file is not exist"
    kFAPGetFileError6 = 6,       // "get file error from client"
    kFAPGetFileError7 = 7,       // "get file error from client"
    kFAPWriteFileError = 8,      // "write file error"
    kFAPInvalidVersion = 9,      // "invalid version": bad magic, or version 1 or 2
    kFAPInvalidOriginalSize = 10 // "invalid original size": a put carried no bytes
};

// Protocol versions.
constexpr int kFAPVersionCurrent = 5; // compact parameter form
constexpr int kFAPVersionOld = 3;     // text parameter form

// The abstract channel. Callers pass type, subCode and status initialised to 0 to
// ReceiveMessageHeader.
class LFC_API LFAPChannel {
public:
    virtual ~LFAPChannel() = default;

    // Sends what is buffered, then reads and checks one header. A bad magic sets status to
    // kFAPInvalidVersion and leaves type and subCode as given; otherwise type and subCode are set and
    // the version byte decides: 0 keeps status and the channel's version, 1 or 2 set status to
    // kFAPInvalidVersion, 3 or more set status from the header and adopt its version.
    virtual void ReceiveMessageHeader(std::uint8_t& type, std::uint8_t& subCode, std::uint8_t& status) = 0;
    // Appends a header with the channel's version to the buffer.
    virtual void SendMessageHeader(std::uint8_t type, std::uint8_t subCode, std::uint8_t status) = 0;
    // Reads one parameter message; params is replaced by the received list.
    virtual void ReceiveParameterMessage(int& command, LVector<LVariant>& params, int& accessory) = 0;
    // Appends a parameter message in the form of the channel's version to the buffer.
    virtual void SendParameterMessage(int command, const LVector<LVariant>& params, int accessory) = 0;
    // Sends size bytes of the source from its position as one file data message.
    virtual void SendFileDataMessage(LStream& source, unsigned long long size) = 0;
    // Receives one file data message into the target: it ends up holding exactly the received bytes,
    // positioned at 0; size returns the announced size.
    virtual void ReceiveFileDataMessage(LStream& target, unsigned long long& size) = 0;
    // Sends what is buffered. The base does nothing and returns false.
    virtual bool Upload() { return false; }
    // The peer's dotted address (on a server: the client's), "" when unknown.
    virtual AnsiString Binding() = 0;
    // The protocol version written into the headers this channel sends.
    virtual int Version() = 0;
};

// The channel over a TCP socket. The socket is not owned and must outlive the channel; with a null
// socket every operation does nothing. The destructor sends what is still buffered (Upload).
class LFC_API LTCPFAPChannel final : public LFAPChannel {
public:
    // version: the version this side speaks (kFAPVersionCurrent, or kFAPVersionOld after a client
    // has met an old server).
    LTCPFAPChannel(LSocketHandle* socket, int version);
    ~LTCPFAPChannel() override;
    LTCPFAPChannel(const LTCPFAPChannel&) = delete;
    LTCPFAPChannel& operator=(const LTCPFAPChannel&) = delete;

    void ReceiveMessageHeader(std::uint8_t& type, std::uint8_t& subCode, std::uint8_t& status) override;
    void SendMessageHeader(std::uint8_t type, std::uint8_t subCode, std::uint8_t status) override;
    // A payload is read in bounded steps as its bytes arrive, so an announced length costs no memory
    // before the bytes come. The values params held are written over where they fit, so a list
    // received into again and again takes no new memory once its values fit. A negative length
    // throws std::runtime_error.
    void ReceiveParameterMessage(int& command, LVector<LVariant>& params, int& accessory) override;
    void SendParameterMessage(int command, const LVector<LVariant>& params, int accessory) override;
    // A body smaller than the socket's sendBufferSize joins the buffer; a larger one first flushes the
    // buffer and then goes straight from the stream. Fewer bytes in the source than size throws
    // (the peer cannot be kept in step then).
    void SendFileDataMessage(LStream& source, unsigned long long size) override;
    // The target grows as the bytes arrive. When the peer closes early an exception is thrown and the
    // target holds the bytes that came.
    void ReceiveFileDataMessage(LStream& target, unsigned long long& size) override;
    // True when the buffer was sent (or was empty); false when sending failed (logged) or there is no
    // socket. The buffer is empty afterwards either way.
    bool Upload() override;
    AnsiString Binding() override;
    int Version() override { return m_version; }

    // Parameter payloads of more than bytes (0: no limit, the default) are refused before any of their
    // bytes are read: ReceiveParameterMessage throws std::length_error and the peer is out of step.
    void SetParameterLimit(unsigned long long bytes) { m_parameterLimit = bytes; }
    // Called with the size of each parameter payload within the limit, before any of its bytes are
    // read; it may throw to refuse the payload (the peer is then out of step). None by default.
    void SetParameterCharge(std::function<void(unsigned long long bytes)> charge) {
        m_parameterCharge = std::move(charge);
    }

    // Bytes buffered and not yet sent.
    unsigned long long Buffered();
    // Drops what is buffered without sending it (a request that could not be completed).
    void Discard();

private:
    // Sends and empties the buffer; throws on socket failure (the buffer is emptied all the same).
    void Flush();
    // Receives exactly bytes into the receive buffer, which grows with the bytes as they arrive.
    void ReceivePayload(unsigned long long bytes);

    LSocketHandle* m_socket;                   // not owned; may be null
    lfc::detail::FAPChannelBuffers* m_buffers; // owned: outgoing bytes, the received payload
    int m_version;                             // replaced by any received header of version 3 or more
    unsigned long long m_parameterLimit = 0;
    std::function<void(unsigned long long)> m_parameterCharge;
};
