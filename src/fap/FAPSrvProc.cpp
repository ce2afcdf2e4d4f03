// LFAPSrvProcessor: one received message, decoded, handed to the notify object and answered; and the
// defaults of LFAPNotifyEvent.
#include "fap/ListsSpare.h"
#include "lfc/core/LLogger.h"
#include "lfc/core/LMessageText.h"
#include "lfc/fap/LFAPServer.h"
#include "lfc/streams/LMemoryStream.h"
#include "platform/ProcessInfo.h"
#include "variant/VariantBytes.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Receives the file data of a refused put and keeps none of it. Each piece that arrives after the
// deadline ends the transfer by throwing; announced sizes cost nothing.
class DiscardStream final : public LStream {
public:
    explicit DiscardStream(int limitMs)
        : m_bounded(limitMs >= 0), m_deadline(std::chrono::steady_clock::now() +
                                              std::chrono::milliseconds(limitMs < 0 ? 0 : limitMs)) {}

    unsigned long long Position() override { return m_position; }
    void SetPosition(unsigned long long position) override { m_position = position; }
    unsigned long long Size() override { return m_position; }
    void SetSize(unsigned long long size) override { m_position = size < m_position ? size : m_position; }
    std::uint32_t Read(void*, std::uint32_t) override { return 0; }
    std::uint32_t Write(const void*, std::uint32_t count) override {
        if (m_bounded && std::chrono::steady_clock::now() > m_deadline) {
            throw std::runtime_error("the time limit for discarding file data expired");
        }
        m_position += count;
        return count;
    }
    int Type() override { return lstPipeline; }

private:
    const bool m_bounded;
    const std::chrono::steady_clock::time_point m_deadline;
    unsigned long long m_position = 0;
};

// The file sent along with a get request, held in memory up to a limit (0: none) while it is
// received; growing past it throws, so a peer cannot make the server hold more than the limit. Once
// received, the stream is the application's to use as it likes.
// Each growth is charged (when a charge is set) before the memory is taken.
class RequestStream final : public LMemoryStream {
public:
    RequestStream(unsigned long long limit, const std::function<void(unsigned long long)>& charge)
        : LMemoryStream(true), m_limit(limit), m_charge(charge) {}
    void Received() { m_limit = 0; }
    void SetSize(unsigned long long size) override {
        if (m_limit != 0 && size > m_limit) {
            throw std::length_error("file of a get request over " + std::to_string(m_limit) +
                                    " bytes refused");
        }
        if (size > m_charged && m_charge) {
            m_charge(size - m_charged);
            m_charged = size;
        }
        LMemoryStream::SetSize(size);
    }

private:
    unsigned long long m_limit;
    const std::function<void(unsigned long long)>& m_charge;
    unsigned long long m_charged = 0; // the largest size charged so far
};

// The parameter lists of the thread's last command, kept for its next one (a connection's requests
// run one after another on its thread), so that decoding writes over the memory of the values they
// hold instead of taking new memory for every request. A thread keeps lists of at most kKeptBytes, so
// an idle connection holds little. Larger lists go to the server's spare (when the processor has one),
// which keeps one such set for whichever thread next follows a large command with another, bounded
// and charged to the server's memory budget. After the thread's storage is gone (a processor run by a
// thread-exit handler) its own lists are simply freed.
using lfc::detail::CommandLists;
using lfc::detail::FAPListsSpare;

constexpr std::size_t kKeptBytes = 256 * 1024;

// In the static TLS block, so that a command costs no call to find them.
struct ThreadLists {
    CommandLists* lists = nullptr;
    bool owned = false; // the owner that frees them at thread exit is in place
    bool gone = false;  // the thread's storage is being torn down
    bool large = false; // its last command left lists above kKeptBytes
};

__attribute__((tls_model("initial-exec"))) thread_local ThreadLists t_state;

struct ListsOwner {
    ~ListsOwner() {
        delete t_state.lists;
        t_state.lists = nullptr;
        t_state.gone = true;
    }
};

// The lists for one command: in holds what it held last (decoding replaces it), out is empty. Given
// back when the command is over.
class ListsLease {
public:
    explicit ListsLease(FAPListsSpare* spare) : m_spare(spare) {
        ThreadLists& state = t_state;
        if (spare != nullptr && state.large) {
            m_lists = spare->Take();
            m_lent = m_lists != nullptr;
        }
        if (m_lists == nullptr) {
            m_lists = state.lists != nullptr ? state.lists : new CommandLists;
            state.lists = nullptr;
        }
    }
    ~ListsLease() {
        // The next request is decoded into in: it keeps the larger list, out is left empty.
        if (m_lists->out.size() > m_lists->in.size()) {
            m_lists->in.swap(m_lists->out);
        }
        m_lists->out.clear();
        ThreadLists& state = t_state;
        const std::size_t bytes =
            lfc::detail::VariantListBytes(m_lists->in) + lfc::detail::VariantListBytes(m_lists->out);
        if (bytes > kKeptBytes) {
            state.large = true;
            if (m_spare == nullptr || !m_spare->Keep(m_lists, bytes)) {
                delete m_lists;
            }
            return;
        }
        state.large = false;
        if (m_lent) {
            m_spare->Forget(m_lists);
        }
        if (state.lists != nullptr || state.gone) {
            delete m_lists;
            return;
        }
        if (!state.owned) {
            thread_local ListsOwner owner;
            (void)owner;
            state.owned = true;
        }
        state.lists = m_lists;
    }
    ListsLease(const ListsLease&) = delete;
    ListsLease& operator=(const ListsLease&) = delete;

    LVector<LVariant>& In() { return m_lists->in; }
    LVector<LVariant>& Out() { return m_lists->out; }

private:
    FAPListsSpare* const m_spare;
    CommandLists* m_lists = nullptr;
    bool m_lent = false; // m_lists are the spare's
};

// Stands in for a missing notify object.
LFAPNotifyEvent g_refuseAll;

// A callback's failure, logged at the error level with the call site's source.
void LogCallbackFailure(const wchar_t* source, const std::exception* e) {
    LogEvent(kLogError, source, e != nullptr ? WideString(e->what()) : __LMSG(L"unkown error"));
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// LFAPNotifyEvent defaults: refuse, do nothing.

bool LFAPNotifyEvent::OnReadStreamBegin(const AnsiString&, std::uint32_t, int, LVector<LVariant>&,
                                        LVector<LVariant>&, LStream*&) {
    return false;
}
void LFAPNotifyEvent::OnReadStreamEnd(const AnsiString&, std::uint32_t, int, LVector<LVariant>&, LStream*) {}
bool LFAPNotifyEvent::OnWriteStreamBegin(const AnsiString&, std::uint32_t, int, LVector<LVariant>&,
                                         LStream*&) {
    return false;
}
bool LFAPNotifyEvent::OnWriteStreamEnd(const AnsiString&, std::uint32_t, int, LVector<LVariant>&,
                                       LVector<LVariant>&, LStream*) {
    return false;
}
void LFAPNotifyEvent::OnWriteStreamStop(const AnsiString&, std::uint32_t, int, LVector<LVariant>&, LStream*) {
}
bool LFAPNotifyEvent::OnExecute(const AnsiString&, std::uint32_t, int, LVector<LVariant>&,
                                LVector<LVariant>&) {
    return false;
}
void LFAPNotifyEvent::OnSendCommand(const AnsiString&, std::uint32_t, int, LVector<LVariant>&) {}
void LFAPNotifyEvent::OnReadSeriesBegin(const AnsiString&, std::uint32_t, int, LVector<LVariant>&) {}
bool LFAPNotifyEvent::OnReadSeriesStream(const AnsiString&, std::uint32_t, LVector<LVariant>&, LStream*&) {
    return false;
}
void LFAPNotifyEvent::OnException(const AnsiString&, std::uint32_t) {}

// ---------------------------------------------------------------------------------------------------
// LFAPSrvProcessor

LFAPSrvProcessor::LFAPSrvProcessor(LFAPChannel& channel, LFAPNotifyEvent* notify)
    : m_channel(channel), m_notify(notify != nullptr ? notify : &g_refuseAll), m_peer(channel.Binding()),
      m_threadId(lfc::detail::CurrentThreadId()) {}

bool LFAPSrvProcessor::Execute() {
    bool result = false;
    try {
        std::uint8_t type = 0;
        std::uint8_t subCode = 0;
        std::uint8_t status = 0;
        m_channel.ReceiveMessageHeader(type, subCode, status);
        if (status == kFAPInvalidVersion) {
            m_channel.SendMessageHeader(FM_CONTROL, FMMC_FAIL, kFAPInvalidVersion);
            m_channel.Upload();
            return false;
        }
        switch (type) {
        case FM_GET_FILE:
            result = DoGetFile();
            break;
        case FM_PUT_FILE:
            result = DoPutFile();
            break;
        case FM_EXECUTE:
            result = DoExecute();
            break;
        case FM_SEND_COMMAND:
            result = DoSendCommand();
            break;
        case FM_GET_FILE_SERIES:
            result = DoSeriesFile();
            break;
        case FM_CONTROL:
            if (subCode == FMMC_CONNECT) {
                m_channel.SendMessageHeader(FM_CONTROL, FMMC_ACCEPT, 0);
                result = true;
            } else if (subCode == FMMC_ECHO) {
                m_channel.SendMessageHeader(FM_CONTROL, FMMC_ECHO_SUCC, 0);
                result = true;
            } else if (subCode == FMMC_DISCONNECT) {
                return false;
            } else {
                LogEvent(kLogError, L"FAPSrvProcess", __LMSG(L"协议错."));
                return false;
            }
            break;
        case 0:
            return false;
        default:
            LogEvent(kLogError, L"FAPSrvProcess", __LMSG(L"协议错."));
            return false;
        }
        m_channel.Upload();
        if (result) {
            return true;
        }
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
    } catch (...) {
        LogEvent(kLogError, L"(K0062)LFAPSrvProcessor::Execute()", __LMSG(L"unkown error"));
    }
    // The handler failed or something threw.
    try {
        m_notify->OnException(m_peer, m_threadId);
    } catch (...) {
        // The application's own failure while being told of one: nothing more to do.
    }
    return false;
}

bool LFAPSrvProcessor::DoExecute() {
    int command = 0;
    int accessory = 0;
    ListsLease lists(m_spare);
    LVector<LVariant>& in = lists.In();
    LVector<LVariant>& out = lists.Out();
    m_channel.ReceiveParameterMessage(command, in, accessory);
    bool done = false;
    try {
        done = m_notify->OnExecute(m_peer, m_threadId, command, in, out);
    } catch (...) {
        LogEvent(kLogError, L"(K0063)LFAPSrvProcessor::OnExecute",
                 WideString(AnsiString("IP:") + m_peer + ";Command:" + AnsiString(command)));
        m_channel.SendMessageHeader(FM_EXECUTE_RESPONSE, FMMC_FAIL, kFAPUnknownException);
        return false;
    }
    if (!done) {
        m_channel.SendMessageHeader(FM_EXECUTE_RESPONSE, FMMC_FAIL, kFAPFileNotExist);
    } else if (out.empty()) {
        m_channel.SendMessageHeader(FM_EXECUTE_RESPONSE, FMMC_SUCCESS, 0);
    } else {
        m_channel.SendMessageHeader(FM_EXECUTE_RESPONSE, FMMC_RETURN_PARAM, 0);
        m_channel.SendParameterMessage(command, out, 0);
    }
    return true;
}

bool LFAPSrvProcessor::DoSendCommand() {
    try {
        int command = 0;
        int accessory = 0;
        ListsLease lists(m_spare);
        LVector<LVariant>& in = lists.In();
        m_channel.ReceiveParameterMessage(command, in, accessory);
        try {
            m_notify->OnSendCommand(m_peer, m_threadId, command, in);
        } catch (const std::exception& e) {
            LogCallbackFailure(L"(K0066)LFAPSrvProcessor::OnSendCommand", &e);
            return false;
        } catch (...) {
            LogCallbackFailure(L"(K0067)LFAPSrvProcessor::OnSendCommand", nullptr);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        LogCallbackFailure(L"(K0068)LFAPSrvProcess::DoSendCommand", &e);
    } catch (...) {
        LogCallbackFailure(L"(K0068)LFAPSrvProcess::DoSendCommand", nullptr);
    }
    return false;
}

void LFAPSrvProcessor::EndRead(int command, LVector<LVariant>& in, LStream* stream) {
    try {
        m_notify->OnReadStreamEnd(m_peer, m_threadId, command, in, stream);
    } catch (const std::exception& e) {
        LogCallbackFailure(L"(K0071)LFAPSrvProcessor::OnReadStreamEnd", &e);
    } catch (...) {
        LogCallbackFailure(L"(K0072)LFAPSrvProcessor::OnReadStreamEnd", nullptr);
    }
}

bool LFAPSrvProcessor::DoGetFile() {
    try {
        int command = 0;
        int accessory = 0;
        LVector<LVariant> in;
        LVector<LVariant> out;
        m_channel.ReceiveParameterMessage(command, in, accessory);
        // The file the client sent along with its request, if any; it stays ours.
        RequestStream request(m_requestLimit, m_charge);
        if (accessory != 0) {
            unsigned long long size = 0;
            m_channel.ReceiveFileDataMessage(request, size);
        }
        request.Received();
        LStream* const offered = request.Size() > 0 ? &request : nullptr;
        LStream* stream = offered;
        bool ready = false;
        try {
            ready = m_notify->OnReadStreamBegin(m_peer, m_threadId, command, in, out, stream);
        } catch (const std::exception& e) {
            LogCallbackFailure(L"(K0069)LFAPSrvProcessor::OnReadStreamBegin", &e);
            m_channel.SendMessageHeader(FM_GET_FILE_RESPONSE, FMMC_FAIL, kFAPUnknownException);
            return false;
        } catch (...) {
            LogCallbackFailure(L"(K0070)LFAPSrvProcessor::ReadStreamBegin", nullptr);
            m_channel.SendMessageHeader(FM_GET_FILE_RESPONSE, FMMC_FAIL, kFAPUnknownException);
            return false;
        }
        if (!ready) {
            m_channel.SendMessageHeader(FM_GET_FILE_RESPONSE, FMMC_FAIL, kFAPReadDataError);
            return true;
        }
        // From here on the application's stream goes back to it whatever happens.
        try {
            const unsigned long long size = stream != nullptr ? stream->Size() : 0;
            if (out.empty()) {
                if (size == 0) {
                    m_channel.SendMessageHeader(FM_GET_FILE_RESPONSE, FMMC_FAIL, kFAPFileNotExist);
                } else {
                    m_channel.SendMessageHeader(FM_GET_FILE_RESPONSE, FMMC_SUCCESS, 0);
                    stream->SetPosition(0);
                    m_channel.SendFileDataMessage(*stream, size);
                }
            } else {
                m_channel.SendMessageHeader(FM_GET_FILE_RESPONSE, FMMC_RETURN_PARAM, 0);
                m_channel.SendParameterMessage(command, out, size > 0 ? 1 : 0);
                if (size > 0) {
                    stream->SetPosition(0);
                    m_channel.SendFileDataMessage(*stream, size);
                }
            }
        } catch (...) {
            if (stream != offered || offered == nullptr) {
                EndRead(command, in, stream);
            }
            throw;
        }
        if (stream != offered || offered == nullptr) {
            EndRead(command, in, stream);
        }
        return true;
    } catch (const std::exception& e) {
        LogCallbackFailure(L"(K0073)LFAPSrvProcessor::DoGetFile", &e);
    } catch (...) {
        LogCallbackFailure(L"(K0074)LFAPSrvProcessor::DoGetFile", nullptr);
    }
    return false;
}

void LFAPSrvProcessor::StopWrite(int command, LVector<LVariant>& in, LStream* stream) {
    try {
        m_notify->OnWriteStreamStop(m_peer, m_threadId, command, in, stream);
    } catch (const std::exception& e) {
        LogCallbackFailure(L"(K0081)LFAPSrvProcessor::OnWriteStreamStop", &e);
    } catch (...) {
        LogCallbackFailure(L"(K0082)LFAPSrvProcessor::OnWriteStreamStop", nullptr);
    }
}

void LFAPSrvProcessor::Drain() {
    DiscardStream sink(m_drainLimit);
    try {
        unsigned long long size = 0;
        m_channel.ReceiveFileDataMessage(sink, size);
    } catch (...) {
        // The peer stopped sending or the time is up: the connection ends either way.
    }
}

bool LFAPSrvProcessor::DoPutFile() {
    int command = 0;
    LVector<LVariant> in;
    LStream* stream = nullptr; // handed out by OnWriteStreamBegin until accepted or stopped
    try {
        int accessory = 0; // a put announces 0 although its file data follows
        m_channel.ReceiveParameterMessage(command, in, accessory);
        bool ready = false;
        std::uint8_t refusal = kFAPWriteFileError;
        try {
            ready = m_notify->OnWriteStreamBegin(m_peer, m_threadId, command, in, stream);
        } catch (const std::exception& e) {
            LogCallbackFailure(L"(K0077)LFAPSrvProcessor::OnWriteStreamBegin", &e);
            refusal = kFAPUnknownException;
        } catch (...) {
            LogCallbackFailure(L"(K0078)LFAPSrvProcessor::WriteStreamBegin", nullptr);
            refusal = kFAPUnknownException;
        }
        if (ready && stream == nullptr) {
            LogEvent(kLogError, L"(K0453)LFAPSrvProcessor::DoPutFile",
                     WideString(AnsiString(command) + " pStream == NULL!"));
            ready = false;
        }
        if (!ready) {
            if (stream != nullptr) {
                StopWrite(command, in, stream);
                stream = nullptr;
            }
            // The client sent its file right behind the parameters; take it off the connection so
            // that the answer reaches the client before the connection ends.
            Drain();
            m_channel.SendMessageHeader(FM_PUT_FILE_RESPONSE, FMMC_FAIL, refusal);
            return false;
        }

        unsigned long long size = 0;
        m_channel.ReceiveFileDataMessage(*stream, size);
        if (size == 0) {
            m_channel.SendMessageHeader(FM_PUT_FILE_RESPONSE, FMMC_FAIL, kFAPInvalidOriginalSize);
            m_channel.Upload();
            LStream* const gone = stream;
            stream = nullptr;
            StopWrite(command, in, gone);
            return false;
        }

        LVector<LVariant> out;
        bool accepted = false;
        refusal = kFAPWriteFileError;
        try {
            accepted = m_notify->OnWriteStreamEnd(m_peer, m_threadId, command, in, out, stream);
        } catch (const std::exception& e) {
            LogCallbackFailure(L"(K0079)LFAPSrvProcessor::OnWriteStreamEnd", &e);
            refusal = kFAPUnknownException;
        } catch (...) {
            LogCallbackFailure(L"(K0080)LFAPSrvProcessor::WriteStreamEnd", nullptr);
            refusal = kFAPUnknownException;
        }
        LStream* const done = stream;
        stream = nullptr;
        if (!accepted) {
            m_channel.SendMessageHeader(FM_PUT_FILE_RESPONSE, FMMC_FAIL, refusal);
            StopWrite(command, in, done);
            return false;
        }
        if (out.empty()) {
            m_channel.SendMessageHeader(FM_PUT_FILE_RESPONSE, FMMC_SUCCESS, 0);
        } else {
            m_channel.SendMessageHeader(FM_PUT_FILE_RESPONSE, FMMC_RETURN_PARAM, 0);
            m_channel.SendParameterMessage(command, out, 0);
        }
        return true;
    } catch (const std::exception& e) {
        LogException(e, __FILE__, __LINE__);
    } catch (...) {
        LogCallbackFailure(L"(K0083)LFAPSrvProcessor::DoPutFile", nullptr);
    }
    if (stream != nullptr) {
        StopWrite(command, in, stream);
    }
    return false;
}

bool LFAPSrvProcessor::DoSeriesFile() {
    try {
        int command = 0;
        int accessory = 0;
        LVector<LVariant> in;
        m_channel.ReceiveParameterMessage(command, in, accessory);
        m_notify->OnReadSeriesBegin(m_peer, m_threadId, command, in);
        bool more = true;
        while (more) {
            LVector<LVariant> out;
            LStream* handed = nullptr;
            more = m_notify->OnReadSeriesStream(m_peer, m_threadId, out, handed);
            const std::unique_ptr<LStream> stream(handed); // the item is ours to delete
            if (!stream) {
                if (out.empty()) {
                    break;
                }
                m_channel.SendMessageHeader(FM_GET_FILE_SERIES_RESPONSE, FMMC_RETURN_PARAM, 0);
                m_channel.SendParameterMessage(command, out, 0);
            } else {
                const unsigned long long size = stream->Size();
                if (out.empty()) {
                    m_channel.SendMessageHeader(FM_GET_FILE_SERIES_RESPONSE, FMMC_SUCCESS, 0);
                    // This answer always carries file data, so the client never waits for missing
                    // bytes; an empty item is an empty file data message.
                    stream->SetPosition(0);
                    m_channel.SendFileDataMessage(*stream, size);
                } else {
                    m_channel.SendMessageHeader(FM_GET_FILE_SERIES_RESPONSE, FMMC_RETURN_PARAM, 0);
                    m_channel.SendParameterMessage(command, out, size > 0 ? 1 : 0);
                    if (size > 0) {
                        stream->SetPosition(0);
                        m_channel.SendFileDataMessage(*stream, size);
                    }
                }
            }
            if (!m_channel.Upload()) {
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        LogCallbackFailure(L"(K0075)LFAPSrvProcessor::DoSeriesFile", &e);
    } catch (...) {
        LogCallbackFailure(L"(K0076)LFAPSrvProcessor::DoSeriesFile", nullptr);
    }
    return false;
}
