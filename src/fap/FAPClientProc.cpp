#include "lfc/fap/LFAPClient.h"

#include "fap/FAPClientProc.h"
#include "lfc/core/LLogger.h"
#include "lfc/core/LMessageText.h"
#include "lfc/fap/LFAPChannel.h"
#include "lfc/streams/LStream.h"

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

namespace lfc::detail {

namespace {

std::atomic<int> g_clientVersion{kFAPVersionCurrent};

} // namespace

int FAPClientVersion() {
    return g_clientVersion.load();
}

void SetFAPClientVersion(int version) {
    g_clientVersion.store(version);
}

namespace {

// One request/response exchange over a fresh channel. The operations log and swallow every failure.
// An exchange that cannot end with the connection in step (a failure part way, an answer that is not
// a valid header of the request's type, a request not sent whole) closes the socket, so that bytes
// arriving later are never read as the answer to a later request.
class LFAPClientProcessor {
public:
    explicit LFAPClientProcessor(LSocketHandle* socket)
        : m_socket(socket), m_channel(socket, FAPClientVersion()) {}

    bool Ping();
    bool GetStream(int command, LVector<LVariant>& params, LStream& stream);
    bool PutStream(int command, LVector<LVariant>& params, LStream& stream);
    bool Execute(int command, LVector<LVariant>& params);
    void SendCommand(int command, LVector<LVariant>& params);
    void GetSeriesBegin(int command, LVector<LVariant>& params);
    bool GetSeriesStream(LVector<LVariant>& params, LStream& stream);

private:
    struct Header {
        std::uint8_t type = 0;
        std::uint8_t subCode = 0;
        std::uint8_t status = 0;
    };

    // Runs body; a failure is logged (a standard exception with its text, anything else under
    // source with "unkown error", naming the command when one is given) and gives false. Whatever the
    // failed request left unsent is dropped, so the server never sees half a request, and the socket
    // is closed, as it is when the body left the exchange out of step.
    template <typename Body>
    bool Guard(const wchar_t* source, Body body, std::optional<int> command = std::nullopt);

    // Reads an answer header; false when it did not validate (status 9: bad magic or version, or a
    // server about to hang up) or is of another type than expected. Such an answer leaves the exchange
    // out of step: what follows it, if anything, is unknown.
    bool Receive(std::uint8_t expectedType, Header& h) {
        m_channel.ReceiveMessageHeader(h.type, h.subCode, h.status);
        if (h.type != expectedType || h.status == kFAPInvalidVersion) {
            m_outOfStep = true;
            return false;
        }
        return true;
    }
    // Sends what is buffered; a request that did not leave whole leaves the exchange out of step.
    bool Upload() {
        if (!m_channel.Upload()) {
            m_outOfStep = true;
            return false;
        }
        return true;
    }
    // Drops what is unsent and closes the socket.
    void Abandon() {
        m_channel.Discard();
        if (m_socket != nullptr) {
            m_socket->Close();
        }
    }
    void Request(std::uint8_t type, int command, const LVector<LVariant>& params) {
        m_channel.SendMessageHeader(type, FMMC_NULL, 0);
        m_channel.SendParameterMessage(command, params, 0);
    }
    // Reads the answer of a put or an execute: true for success, and for success with parameters,
    // which then replace params; false for any other answer.
    bool ReceiveAnswer(std::uint8_t expectedType, LVector<LVariant>& params) {
        Header answer;
        if (!Receive(expectedType, answer)) {
            return false;
        }
        if (answer.subCode == FMMC_SUCCESS) {
            return true;
        }
        if (answer.subCode == FMMC_RETURN_PARAM) {
            int returnedCommand = 0;
            int accessory = 0;
            m_channel.ReceiveParameterMessage(returnedCommand, params, accessory);
            return true;
        }
        return false;
    }
    // Receives a file data message into the stream; true when it was not empty.
    bool ReceiveFile(LStream& stream) {
        unsigned long long size = 0;
        m_channel.ReceiveFileDataMessage(stream, size);
        return size != 0;
    }

    LSocketHandle* m_socket; // the client's, may be null
    LTCPFAPChannel m_channel;
    bool m_outOfStep = false;
};

template <typename Body>
bool LFAPClientProcessor::Guard(const wchar_t* source, Body body, std::optional<int> command) {
    try {
        const bool result = body();
        if (m_outOfStep) {
            Abandon();
        }
        return result;
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
    } catch (...) {
        LogEvent(kLogError, WideString(source),
                 command ? __LMSG(L"unkown error！command:") + WideString(AnsiString(*command))
                         : __LMSG(L"unkown error"));
    }
    Abandon();
    return false;
}

bool LFAPClientProcessor::Ping() {
    return Guard(L"(K0051)LFAPClientProcessor::Ping", [&] {
        m_channel.SendMessageHeader(FM_CONTROL, FMMC_ECHO, 0);
        Header answer;
        return Receive(FM_CONTROL, answer) && answer.subCode == FMMC_ECHO_SUCC;
    });
}

bool LFAPClientProcessor::GetStream(int command, LVector<LVariant>& params, LStream& stream) {
    return Guard(
        L"(K0396)LFAPClientProcessor::GetStream",
        [&] {
            m_channel.SendMessageHeader(FM_GET_FILE, FMMC_NULL, 0);
            const unsigned long long size = stream.Size();
            if (size == 0) {
                m_channel.SendParameterMessage(command, params, 0);
            } else {
                m_channel.SendParameterMessage(command, params, 1);
                stream.SetPosition(0);
                m_channel.SendFileDataMessage(stream, size);
            }
            Header answer;
            if (!Receive(FM_GET_FILE_RESPONSE, answer)) {
                return false;
            }
            if (answer.subCode == FMMC_RETURN_PARAM) {
                int returnedCommand = 0;
                int accessory = 0;
                m_channel.ReceiveParameterMessage(returnedCommand, params, accessory);
                if (accessory == 0) {
                    return true;
                }
                return ReceiveFile(stream);
            }
            if (answer.subCode == FMMC_SUCCESS) {
                return ReceiveFile(stream);
            }
            return answer.status == kFAPFileNotExist;
        },
        command);
}

bool LFAPClientProcessor::PutStream(int command, LVector<LVariant>& params, LStream& stream) {
    return Guard(L"(K0052)LFAPClientProcessor::PutStream", [&] {
        stream.SetPosition(0);
        // Accessory 0 although file data follows: servers read the file data of a put regardless.
        Request(FM_PUT_FILE, command, params);
        m_channel.SendFileDataMessage(stream, stream.Size());
        return ReceiveAnswer(FM_PUT_FILE_RESPONSE, params);
    });
}

bool LFAPClientProcessor::Execute(int command, LVector<LVariant>& params) {
    return Guard(L"(K0053)LFAPClientProcessor::Execute", [&] {
        Request(FM_EXECUTE, command, params);
        return ReceiveAnswer(FM_EXECUTE_RESPONSE, params);
    });
}

void LFAPClientProcessor::SendCommand(int command, LVector<LVariant>& params) {
    Guard(L"(K0054)", [&] {
        Request(FM_SEND_COMMAND, command, params);
        return Upload();
    });
}

void LFAPClientProcessor::GetSeriesBegin(int command, LVector<LVariant>& params) {
    Guard(L"(K0055)LFAPClientProcessor::GetSeriesBegin", [&] {
        Request(FM_GET_FILE_SERIES, command, params);
        return Upload();
    });
}

bool LFAPClientProcessor::GetSeriesStream(LVector<LVariant>& params, LStream& stream) {
    return Guard(L"(K0056)LFAPClientProcessor::GetSeriesStream", [&] {
        Header answer;
        if (!Receive(FM_GET_FILE_SERIES_RESPONSE, answer) ||
            (answer.subCode != FMMC_SUCCESS && answer.subCode != FMMC_RETURN_PARAM)) {
            return false;
        }
        if (answer.subCode == FMMC_RETURN_PARAM) {
            int command = 0;
            int accessory = 0;
            m_channel.ReceiveParameterMessage(command, params, accessory);
            if (accessory == 0) {
                return true;
            }
        }
        stream.SetPosition(0);
        return ReceiveFile(stream);
    });
}

const wchar_t kClientSource[] = L"TCPFAPClient";

WideString Endpoint(const char* what, const LSocket& settings) {
    return WideString(AnsiString(what) + " < IP:" + settings.address + " Port:" + settings.port + " >");
}

using Clock = std::chrono::steady_clock;

std::int64_t MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// True while a failed connection may still be retried: within half of the receive time limit.
bool MayRetry(Clock::time_point start, const LSocket& settings) {
    const std::int64_t elapsed = MillisecondsSince(start);
    return elapsed >= 0 && elapsed < settings.recvTimeout / 2;
}

constexpr auto kRetryPause = std::chrono::milliseconds(100);

} // namespace

} // namespace lfc::detail

namespace fap = lfc::detail;

// ---------------------------------------------------------------------------------------------------
// LFAPClient

namespace {

LVector<LVariant> ListOf(const LVariant& param) {
    LVector<LVariant> list;
    if (!param.IsEmpty()) {
        list.push_back(param);
    }
    return list;
}

} // namespace

bool LFAPClient::GetStream(int, LVector<LVariant>&, LStream&) {
    return false;
}

bool LFAPClient::GetStream(int command, LVariant param, LStream& stream) {
    LVector<LVariant> list = ListOf(param);
    return GetStream(command, list, stream);
}

bool LFAPClient::PutStream(int, LVector<LVariant>&, LStream&) {
    return false;
}

bool LFAPClient::PutStream(int command, LVariant param, LStream& stream) {
    LVector<LVariant> list = ListOf(param);
    return PutStream(command, list, stream);
}

bool LFAPClient::Execute(int, LVector<LVariant>&) {
    return false;
}

bool LFAPClient::Execute(int command, LVariant param) {
    LVector<LVariant> list = ListOf(param);
    return Execute(command, list);
}

void LFAPClient::SendCommand(int, LVector<LVariant>&) {}

void LFAPClient::GetSeriesBegin(int, LVector<LVariant>&) {}

bool LFAPClient::GetSeriesStream(LVector<LVariant>&, LStream&) {
    return false;
}

void LFAPClient::GetSeriesBegin(int command, LVariant param) {
    LVector<LVariant> list = ListOf(param);
    GetSeriesBegin(command, list);
}

// ---------------------------------------------------------------------------------------------------
// LTCPFAPClient

int LTCPFAPClient::ClientVersion() {
    return fap::FAPClientVersion();
}

void LTCPFAPClient::Attempt(const wchar_t* fallbackSource, Answer& answer, AnsiString& error) {
    for (bool fallbackAllowed = true;; fallbackAllowed = false) {
        try {
            m_socket = std::make_unique<LSocketHandle>(kQueueCapacity);
            m_socket->Connect(m_settings);
            int answeredVersion = 0;
            answer = Answer();
            {
                LTCPFAPChannel channel(m_socket.get(), fap::FAPClientVersion());
                channel.SendMessageHeader(FM_CONTROL, FMMC_CONNECT, 0);
                channel.ReceiveMessageHeader(answer.type, answer.subCode, answer.status);
                answeredVersion = channel.Version();
            }
            if (fallbackAllowed && answer.subCode == FMMC_FAIL && answer.status == kFAPInvalidVersion &&
                answeredVersion == kFAPVersionOld) {
                LogEvent(kLogWarning, WideString(fallbackSource),
                         __LMSG(L"检测到服务器为旧版本，使用V3.0协议进行网络通信！"));
                fap::SetFAPClientVersion(kFAPVersionOld);
                m_socket.reset();
                continue;
            }
            return;
        } catch (const std::exception& e) {
            error = AnsiString(e.what());
        } catch (...) {
            error = AnsiString(__LMSG(L"unkown error"));
        }
        m_socket.reset();
        return;
    }
}

LTCPFAPClient::LTCPFAPClient(const LSocket& settings) : m_settings(settings) {
    if (m_settings.address.empty() || m_settings.port == 0) {
        throw std::runtime_error(AnsiString(__LMSG(L"非法参数.")) + "IpAddr = NULL or Port = NULL");
    }
    LogEvent(kLogInformation, WideString(fap::kClientSource), fap::Endpoint("Connect", m_settings));
    const auto start = fap::Clock::now();
    for (;;) {
        Answer answer;
        AnsiString error;
        Attempt(L"(K0410)LTCPFAPClient", answer, error);
        if (m_socket) {
            const wchar_t* rejectedBy = nullptr;
            if (answer.type != FM_CONTROL) {
                rejectedBy = L"LTCPFAPClient FM_CONTROL";
            } else if (answer.subCode != FMMC_ACCEPT) {
                rejectedBy = L"LTCPFAPClient FMMC_ACCEPT";
            } else if (answer.status != 0) {
                rejectedBy = L"LTCPFAPClient ERR=0";
            }
            if (rejectedBy) {
                const WideString refused = __LMSG(L"连接被拒绝.");
                LogEvent(kLogError, WideString(rejectedBy), refused);
                throw std::runtime_error(AnsiString(refused));
            }
            return;
        }
        if (!fap::MayRetry(start, m_settings)) {
            throw std::runtime_error(error);
        }
        std::this_thread::sleep_for(fap::kRetryPause);
    }
}

LTCPFAPClient::~LTCPFAPClient() {
    if (!Connected()) {
        return;
    }
    try {
        LogEvent(kLogInformation, WideString(fap::kClientSource), fap::Endpoint("Disconnect", m_settings));
        LTCPFAPChannel channel(m_socket.get(), fap::FAPClientVersion());
        channel.SendMessageHeader(FM_CONTROL, FMMC_DISCONNECT, 0);
        channel.Upload();
    } catch (const std::exception& e) {
        // Reported under the service unit's name, as the disconnect always has been.
        LogException(e, "FAPService.cpp", __LINE__);
    } catch (...) {
        LogEvent(kLogError, WideString(L"(K0059)LTCPFAPClient::~LTCPFAPClient"), __LMSG(L"unkown error"));
    }
    m_socket.reset();
}

bool LTCPFAPClient::ReConnect() {
    const auto now = fap::Clock::now();
    if (Connected() && m_reconnected &&
        now - m_lastReconnect < std::chrono::milliseconds(kReconnectPauseMs)) {
        return true;
    }
    LogEvent(kLogInformation, WideString(fap::kClientSource), fap::Endpoint("ReConnect", m_settings));
    m_reconnected = true;
    m_lastReconnect = now;
    m_socket.reset();
    for (;;) {
        Answer answer;
        AnsiString error;
        Attempt(L"(K0510)LTCPFAPClient::ReConnect", answer, error);
        if (m_socket) {
            return true;
        }
        if (!fap::MayRetry(m_lastReconnect, m_settings)) {
            LogEvent(kLogError, WideString(L"(K0511)LTCPFAPClient::ReConnect"), WideString(error));
            return false;
        }
        std::this_thread::sleep_for(fap::kRetryPause);
    }
}

bool LTCPFAPClient::Ping() {
    return fap::LFAPClientProcessor(m_socket.get()).Ping();
}

bool LTCPFAPClient::GetStream(int command, LVector<LVariant>& params, LStream& stream) {
    return fap::LFAPClientProcessor(m_socket.get()).GetStream(command, params, stream);
}

bool LTCPFAPClient::PutStream(int command, LVector<LVariant>& params, LStream& stream) {
    return fap::LFAPClientProcessor(m_socket.get()).PutStream(command, params, stream);
}

bool LTCPFAPClient::Execute(int command, LVector<LVariant>& params) {
    return fap::LFAPClientProcessor(m_socket.get()).Execute(command, params);
}

void LTCPFAPClient::SendCommand(int command, LVector<LVariant>& params) {
    fap::LFAPClientProcessor(m_socket.get()).SendCommand(command, params);
}

void LTCPFAPClient::GetSeriesBegin(int command, LVector<LVariant>& params) {
    fap::LFAPClientProcessor(m_socket.get()).GetSeriesBegin(command, params);
}

bool LTCPFAPClient::GetSeriesStream(LVector<LVariant>& params, LStream& stream) {
    return fap::LFAPClientProcessor(m_socket.get()).GetSeriesStream(params, stream);
}
