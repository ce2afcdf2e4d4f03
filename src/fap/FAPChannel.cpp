#include "lfc/fap/LFAPChannel.h"

#include "fap/FrameCodec.h"
#include "lfc/core/LLogger.h"
#include "lfc/core/LMessageText.h"
#include "lfc/net/LSocketHandle.h"
#include "lfc/streams/LQueueStream.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

namespace fap = lfc::detail;

const wchar_t kSource[] = L"TCPFAPChannel";
const wchar_t kStepSource[] = L"LTCPFAPChannel::ReceiveMessageHeader";

// Per-message trace lines, off at the default threshold.
constexpr LDebugLevel kTraceLevel = kDebugDetail;
// Message contents and transfer times.
constexpr LDebugLevel kDetailLevel = kDebugNormal;
static_assert(kTraceLevel > kDetailLevel, "a trace line is only wanted where detail lines are");

bool Tracing() {
    return GetLogDebugLevel(kTraceLevel);
}

void Trace(const wchar_t* source, const wchar_t* message) {
    if (Tracing()) {
        LogEvent(kLogInformation, WideString(source), WideString(message));
    }
}

void Detail(const WideString& message) {
    LogEvent(kDetailLevel, kLogInformation, WideString(kSource), message);
}

WideString StatusText(std::uint8_t status) {
    return __LMSG(WideString(fap::FAPStatusText(status)));
}

// The text of the first occurrence of what in text replaced by by (text unchanged when absent).
WideString ReplaceFirst(const WideString& text, const wchar_t* what, const WideString& by) {
    WideString result(text);
    const std::size_t at = result.find(what);
    if (at != std::wstring::npos) {
        result.replace(at, std::wcslen(what), by);
    }
    return result;
}

// Times a transfer for its detail line; the clock is read only while that line is wanted.
class TransferTimer {
public:
    TransferTimer() : m_on(GetLogDebugLevel(kDetailLevel)) {
        if (m_on) {
            m_start = std::chrono::steady_clock::now();
        }
    }
    // "transfer time (ms):<ms>,size (bytes):<bytes>" in the words of the message table. The table's
    // text only ever gets its two fields filled in, never used as a format of its own.
    void Log(unsigned long long bytes) const;

private:
    const bool m_on;
    std::chrono::steady_clock::time_point m_start;
};

void TransferTimer::Log(unsigned long long bytes) const {
    if (!m_on || !GetLogDebugLevel(kDetailLevel)) {
        return;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
    AnsiString size;
    size.IntToFormatStr(static_cast<unsigned long long>(bytes));
    WideString text = __LMSG(L"数据传输时间(毫秒):%d,大小(字节):%s");
    text = ReplaceFirst(text, L"%d", WideString(AnsiString(static_cast<long long>(ms.count()))));
    text = ReplaceFirst(text, L"%s", WideString(size));
    LogEvent(kLogInformation, WideString(kSource), text);
}

WideString HeaderLine(const char* direction, std::uint8_t type, std::uint8_t subCode, int version) {
    AnsiString line;
    line.sprintf("%s MESSAGE HEADER(%s,%s,%dV)", direction, fap::FAPMessageTypeName(type).c_str(),
                 fap::FAPSubCodeName(subCode).c_str(), version);
    return WideString(line);
}

// Parameter lines show at most this many characters of the list's text form.
constexpr std::size_t kLoggedParameterChars = 256;

// The text form of params cut after kLoggedParameterChars characters ("..." marks a cut); only the
// values that show are converted, so a long list costs no more than its first values.
WideString LoggedParameters(const LVector<LVariant>& params) {
    WideString text;
    LVector<LVariant> one(1);
    for (const LVariant& value : params) {
        one[0] = value;
        WideString item;
        LVariant::VrArrayToString(one, item);
        text += item;
        if (text.size() > kLoggedParameterChars) {
            text.resize(kLoggedParameterChars);
            text += L"...";
            break;
        }
    }
    return text;
}

void LogParameters(int command, const LVector<LVariant>& params, int accessory, int version) {
    if (!GetLogDebugLevel(kDetailLevel)) {
        return;
    }
    Detail(WideString(AnsiString("Command:") + command));
    Detail(WideString(AnsiString("Accessory:") + accessory));
    Detail((fap::FAPUsesTextForm(version) ? L"Parameter:" : L"BinParam:") + LoggedParameters(params));
}

// A buffer this large is always kept for the thread's next channel; a larger one only while the
// channel that used it needed at least a quarter of it.
constexpr std::size_t kAlwaysKept = 64 * 1024;
// The first piece a payload is received in; each later piece at most doubles what has come.
constexpr std::size_t kFirstPiece = 64 * 1024;

} // namespace

namespace lfc::detail {

struct FAPChannelBuffers {
    ByteBlock out;           // outgoing bytes not yet sent
    ByteBlock in;            // the payload of the parameter message last received
    std::size_t outUsed = 0; // the most bytes each held while one channel had them
    std::size_t inUsed = 0;
};

namespace {

// The spare buffers of the thread: taken by a channel when it starts, given back when it ends. After
// the thread's storage is gone (a channel ended by a thread-exit handler) they are simply freed. In
// the static TLS block, so that a channel's start and end cost no call to find them.
struct ThreadBuffers {
    FAPChannelBuffers* spare = nullptr;
    bool owned = false; // the owner that frees them at thread exit is in place
    bool gone = false;  // the thread's storage is being torn down
};

__attribute__((tls_model("initial-exec"))) thread_local ThreadBuffers t_buffers;

struct SpareOwner {
    ~SpareOwner() {
        delete t_buffers.spare;
        t_buffers.spare = nullptr;
        t_buffers.gone = true;
    }
};

FAPChannelBuffers* TakeBuffers() {
    FAPChannelBuffers* buffers = t_buffers.spare;
    t_buffers.spare = nullptr;
    return buffers != nullptr ? buffers : new FAPChannelBuffers;
}

// Keeps a block for the next channel only when this one made good use of it.
void Trim(ByteBlock& block, std::size_t used) {
    block.Clear();
    if (block.Capacity() > kAlwaysKept && block.Capacity() / 4 > used) {
        block.Release();
    }
}

void GiveBuffers(FAPChannelBuffers* buffers) {
    ThreadBuffers& state = t_buffers;
    if (state.spare != nullptr || state.gone) {
        delete buffers;
        return;
    }
    Trim(buffers->out, buffers->outUsed);
    Trim(buffers->in, buffers->inUsed);
    buffers->outUsed = 0;
    buffers->inUsed = 0;
    if (!state.owned) {
        thread_local SpareOwner owner;
        (void)owner;
        state.owned = true;
    }
    state.spare = buffers;
}

} // namespace

} // namespace lfc::detail

LTCPFAPChannel::LTCPFAPChannel(LSocketHandle* socket, int version)
    : m_socket(socket), m_buffers(fap::TakeBuffers()), m_version(version) {}

LTCPFAPChannel::~LTCPFAPChannel() {
    Upload();
    fap::GiveBuffers(m_buffers);
}

unsigned long long LTCPFAPChannel::Buffered() {
    return m_buffers->out.Size();
}

void LTCPFAPChannel::Discard() {
    m_buffers->out.Clear();
}

AnsiString LTCPFAPChannel::Binding() {
    return m_socket ? m_socket->Binding()->address : AnsiString();
}

void LTCPFAPChannel::Flush() {
    fap::ByteBlock& out = m_buffers->out;
    if (out.Size() == 0) {
        return;
    }
    m_buffers->outUsed = std::max(m_buffers->outUsed, out.Size());
    try {
        for (std::size_t sent = 0; sent < out.Size();) {
            const auto piece = static_cast<unsigned>(std::min<std::size_t>(out.Size() - sent, UINT_MAX));
            m_socket->WriteBuffer(out.Data() + sent, piece);
            sent += piece;
        }
    } catch (...) {
        out.Clear();
        throw;
    }
    out.Clear();
}

bool LTCPFAPChannel::Upload() {
    if (!m_socket) {
        return false;
    }
    try {
        Flush();
        return true;
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
    } catch (...) {
        LogEvent(kLogError, WideString(L"(K0048)LTCPFAPChannel::Upload"), __LMSG(L"unkown error"));
    }
    return false;
}

void LTCPFAPChannel::SendMessageHeader(std::uint8_t type, std::uint8_t subCode, std::uint8_t status) {
    if (!m_socket) {
        return;
    }
    const fap::FAPHeaderBytes bytes = fap::EncodeFAPHeader(type, subCode, status, m_version);
    m_buffers->out.Append(bytes.data(), bytes.size());
    if (Tracing()) {
        LogEvent(kLogInformation, WideString(kSource), HeaderLine("<-- SEND", type, subCode, m_version));
    }
    if (status != 0 && GetLogDebugLevel(kDetailLevel)) {
        LogEvent(kLogWarning, WideString(kSource), L"ServerError:" + StatusText(status));
    }
}

void LTCPFAPChannel::ReceiveMessageHeader(std::uint8_t& type, std::uint8_t& subCode, std::uint8_t& status) {
    if (!m_socket) {
        return;
    }
    const bool tracing = Tracing();
    const auto step = [tracing](const wchar_t* mark) {
        if (tracing) {
            LogEvent(kLogInformation, WideString(kStepSource), WideString(mark));
        }
    };
    step(L"1");
    if (const unsigned long long pending = m_buffers->out.Size()) {
        const TransferTimer timer;
        Flush();
        timer.Log(pending);
    }
    step(L"2");
    fap::FAPHeaderBytes bytes{};
    step(L"2.0");
    m_socket->ReadBuffer(bytes.data(), static_cast<unsigned>(bytes.size()));
    step(L"2.1");
    const fap::FAPHeaderVerdict verdict = fap::ApplyFAPHeader(bytes, type, subCode, status, m_version);
    if (verdict == fap::FAPHeaderVerdict::kBadMagic) {
        LogEvent(kLogError, WideString(kSource), L"ServerError:" + StatusText(kFAPInvalidVersion));
        return;
    }
    step(L"2.2");
    if (tracing) {
        LogEvent(kLogInformation, WideString(kSource), HeaderLine("--> RECEIVE", type, subCode, bytes[8]));
    }
    if (verdict == fap::FAPHeaderVerdict::kOldVersion) {
        LogEvent(kLogError, WideString(kSource),
                 L"ServerError:" + StatusText(kFAPInvalidVersion) + WideString(AnsiString(int(bytes[8]))));
    } else if (verdict == fap::FAPHeaderVerdict::kVersioned && bytes[7] != 0) {
        LogEvent(kLogWarning, WideString(kSource), L"ServerError:" + StatusText(bytes[7]));
    }
    step(L"3");
}

void LTCPFAPChannel::SendParameterMessage(int command, const LVector<LVariant>& params, int accessory) {
    if (!m_socket) {
        return;
    }
    // The head goes in first and is completed once the payload is written.
    fap::ByteBlock& out = m_buffers->out;
    const std::size_t at = out.Size();
    try {
        out.Extend(fap::kFAPParameterHeadSize);
        const std::int32_t length = fap::EncodeFAPPayload(params, m_version, out);
        const fap::FAPParameterHeadBytes head = fap::EncodeFAPParameterHead(command, accessory, length);
        std::memcpy(out.Data() + at, head.data(), head.size());
    } catch (...) {
        out.Truncate(at);
        throw;
    }
    if (GetLogDebugLevel(kDetailLevel)) { // the trace level is above it
        Trace(kSource, L"<-- SEND FILE PARAMETER");
        LogParameters(command, params, accessory, m_version);
    }
}

void LTCPFAPChannel::ReceiveParameterMessage(int& command, LVector<LVariant>& params, int& accessory) {
    if (!m_socket) {
        return;
    }
    fap::FAPParameterHeadBytes head{};
    m_socket->ReadBuffer(head.data(), static_cast<unsigned>(head.size()));
    std::int32_t length = 0;
    int receivedCommand = 0;
    int receivedAccessory = 0;
    fap::DecodeFAPParameterHead(head, receivedCommand, receivedAccessory, length);
    const unsigned long long bytes = fap::FAPPayloadBytes(length, m_version);
    if (m_parameterLimit != 0 && bytes > m_parameterLimit) {
        throw std::length_error("parameter message of " + std::to_string(bytes) + " bytes refused (limit " +
                                std::to_string(m_parameterLimit) + " bytes)");
    }
    if (m_parameterCharge) {
        m_parameterCharge(bytes);
    }
    // A payload that has arrived whole with the head (a short message usually has) is decoded where
    // the socket queued it, and taken from the queue whether or not its decoding succeeds.
    LQueueStream& queue = m_socket->Queue();
    unsigned long long queued = 0;
    const char* arrived = bytes > 0 ? queue.Head(queued) : nullptr;
    if (arrived != nullptr && queued >= bytes) {
        try {
            fap::DecodeFAPPayload(arrived, static_cast<std::size_t>(bytes), m_version, params);
        } catch (...) {
            queue.Increment(bytes);
            throw;
        }
        queue.Increment(bytes);
    } else {
        ReceivePayload(bytes);
        const fap::ByteBlock& payload = m_buffers->in;
        fap::DecodeFAPPayload(payload.Data(), payload.Size(), m_version, params);
    }
    command = receivedCommand;
    accessory = receivedAccessory;
    if (GetLogDebugLevel(kDetailLevel)) { // the trace level is above it
        Trace(kSource, L"--> RECEIVE FILE PARAMETER");
        LogParameters(command, params, accessory, m_version);
    }
}

// The buffer grows with the bytes as they arrive, so a large announced length costs nothing until
// its bytes are really there.
void LTCPFAPChannel::ReceivePayload(unsigned long long bytes) {
    fap::ByteBlock& in = m_buffers->in;
    in.Clear();
    while (in.Size() < bytes) {
        const std::size_t piece = static_cast<std::size_t>(
            std::min<unsigned long long>({bytes - in.Size(), std::max(kFirstPiece, in.Size()), UINT_MAX}));
        unsigned length = static_cast<unsigned>(piece);
        m_socket->Recv(in.Room(piece), length);
        if (length == 0) {
            throw std::runtime_error(AnsiString(__LMSG(L"read data error.")));
        }
        in.Advance(length);
    }
    m_buffers->inUsed = std::max(m_buffers->inUsed, in.Size());
}

void LTCPFAPChannel::SendFileDataMessage(LStream& source, unsigned long long size) {
    if (!m_socket) {
        return;
    }
    const unsigned long long position = source.Position();
    const unsigned long long available = source.Size() > position ? source.Size() - position : 0;
    if (available < size) {
        // The peer would wait for bytes that never come and then read the next message as file data.
        throw std::runtime_error("file data message: the stream holds " + std::to_string(available) + " of " +
                                 std::to_string(size) + " bytes");
    }
    const TransferTimer timer;
    const fap::FAPFileSizeBytes head = fap::EncodeFAPFileSize(size);
    fap::ByteBlock& out = m_buffers->out;
    out.Append(head.data(), head.size());
    Trace(kSource, L"<-- SEND FILE DATA");
    const int direct = m_socket->Binding()->sendBufferSize;
    if (direct > 0 && size < static_cast<unsigned long long>(direct)) {
        const auto body = static_cast<std::size_t>(size);
        for (std::size_t done = 0; done < body;) {
            const std::uint32_t got =
                source.Read(out.Room(body - done), static_cast<std::uint32_t>(body - done));
            if (got == 0) {
                // The stream said it held the bytes; a peer must not wait for the rest.
                out.Truncate(out.Size() - head.size() - done);
                throw std::runtime_error("file data message: the stream ended early");
            }
            out.Advance(got);
            done += got;
        }
    } else {
        Flush();
        if (size > 0) {
            m_socket->WriteStream(source, size);
        }
    }
    timer.Log(size);
}

void LTCPFAPChannel::ReceiveFileDataMessage(LStream& target, unsigned long long& size) {
    if (!m_socket) {
        return;
    }
    const TransferTimer timer;
    fap::FAPFileSizeBytes head{};
    m_socket->ReadBuffer(head.data(), static_cast<unsigned>(head.size()));
    size = fap::DecodeFAPFileSize(head);
    Trace(kSource, L"--> RECEIVE FILE DATA");
    // The target grows as the bytes come instead of taking the announced size up front.
    target.SetSize(0);
    target.SetPosition(0);
    if (size > 0) {
        try {
            m_socket->ReadStream(target, size);
        } catch (...) {
            target.SetSize(target.Position());
            target.SetPosition(0);
            throw;
        }
    }
    target.SetPosition(0);
    timer.Log(size);
}
