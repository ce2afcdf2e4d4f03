#include "lfc/fap/LFAPChannel.h"

#include "fap/FrameCodec.h"
#include "lfc/core/LLogger.h"
#include "lfc/core/LMessageText.h"
#include "lfc/net/LSocketHandle.h"

#include <chrono>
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

} // namespace

LTCPFAPChannel::LTCPFAPChannel(LSocketHandle* socket, int version)
    : m_socket(socket), m_buffer(true), m_version(version) {}

LTCPFAPChannel::~LTCPFAPChannel() {
    Upload();
}

AnsiString LTCPFAPChannel::Binding() {
    return m_socket ? m_socket->Binding()->address : AnsiString();
}

void LTCPFAPChannel::Flush() {
    if (m_buffer.Size() == 0) {
        return;
    }
    try {
        m_socket->WriteStream(m_buffer, 0);
    } catch (...) {
        m_buffer.SetSize(0);
        throw;
    }
    m_buffer.SetSize(0);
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
    m_buffer.SetPosition(m_buffer.Size());
    m_buffer.WriteBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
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
    if (const unsigned long long pending = m_buffer.Size()) {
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
    // The head goes in first with a zero length and is completed once the payload is written.
    const unsigned long long at = m_buffer.Size();
    m_buffer.SetPosition(at);
    try {
        m_buffer.WriteZero(fap::kFAPParameterHeadSize);
        const std::int32_t length = fap::EncodeFAPPayload(params, m_version, m_buffer);
        const fap::FAPParameterHeadBytes head = fap::EncodeFAPParameterHead(command, accessory, length);
        m_buffer.SetPosition(at);
        m_buffer.WriteBuffer(head.data(), static_cast<std::uint32_t>(head.size()));
        m_buffer.SetPosition(m_buffer.Size());
    } catch (...) {
        m_buffer.SetSize(at);
        throw;
    }
    Trace(kSource, L"<-- SEND FILE PARAMETER");
    LogParameters(command, params, accessory, m_version);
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
    // The payload stream grows with the bytes as they arrive, so a large announced length costs
    // nothing until its bytes are really there.
    LMemoryStream payload;
    if (bytes > 0) {
        m_socket->ReadStream(payload, bytes);
    }
    fap::DecodeFAPPayload(payload, m_version, params);
    command = receivedCommand;
    accessory = receivedAccessory;
    Trace(kSource, L"--> RECEIVE FILE PARAMETER");
    LogParameters(command, params, accessory, m_version);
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
    m_buffer.SetPosition(m_buffer.Size());
    m_buffer.WriteBuffer(head.data(), static_cast<std::uint32_t>(head.size()));
    Trace(kSource, L"<-- SEND FILE DATA");
    const int direct = m_socket->Binding()->sendBufferSize;
    if (direct > 0 && size < static_cast<unsigned long long>(direct)) {
        if (size > 0) {
            m_buffer.CopyFrom(source, size);
            m_buffer.SetPosition(m_buffer.Size());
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
