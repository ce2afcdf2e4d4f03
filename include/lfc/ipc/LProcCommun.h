// One-way messages between processes of one user on this machine. A receiving process creates an
// LProcCommunIncept under a name; any process creates an LProcCommunSend with the same name (letter
// case and trailing blanks do not matter) and sends integers, strings, streams, log records and
// numbered commands with variant parameters to it. Payloads travel through a shared memory region of
// 303,038,532 bytes divided into eight slots (taking memory only for the pages written); a message to
// the receiver's window names the slot to read.
//
// Callbacks run on the thread that created the LProcCommunIncept, while it dispatches its messages
// (ProcessMessages, RunMessageLoop), in the order each sender sent them.
#pragma once

#include "lfc/core/LExport.h"

#include "lfc/core/AnsiString.h"
#include "lfc/core/LLogger.h"
#include "lfc/ipc/LMessages.h"
#include "lfc/streams/LMemoryStream.h"
#include "lfc/variant/LVariant.h"

#include <memory>

namespace lfc::detail {
class LProcCommunInceptObject;
class LProcCommunSendObject;
} // namespace lfc::detail

// What a receiver is told; owned by the application, which keeps it alive as long as the receiver.
// The defaults do nothing. id is the message's identifier (for commands, the sending process's).
// Exceptions thrown here are caught and logged.
class LFC_API LProcCommunNotifyEvent {
public:
    virtual ~LProcCommunNotifyEvent() = default;
    virtual void OnProcInteger(int id, int value);
    virtual void OnProcString(int id, WideString text);
    // The stream holds the whole payload, positioned at 0; valid during the call.
    virtual void OnProcStream(int id, LMemoryStream& stream);
    virtual void OnProcLogger(int id, LLogEvent& record);
    virtual void OnProcCommand(int id, int command, LVector<LVariant>& params);
};

// The receiving end of a name; one per name at a time (a later one takes the name over). Create and
// destroy it on the thread that dispatches its messages.
class LFC_API LProcCommunIncept {
public:
    // Throws LException "Process communication identifies the name can not be empty!" for a name that
    // is empty once trimmed, "Notification message class can not be empty." for a null notify object,
    // and the shared memory stream's failures. The parent window is not used.
    LProcCommunIncept(const WideString& name, LProcCommunNotifyEvent* notify, LWindowHandle parent = 0);
    ~LProcCommunIncept();
    LProcCommunIncept(const LProcCommunIncept&) = delete;
    LProcCommunIncept& operator=(const LProcCommunIncept&) = delete;

    // The receiver's window.
    LWindowHandle Handle() const;

private:
    std::unique_ptr<lfc::detail::LProcCommunInceptObject> m_object;
};

// The sending end of a name. Every send returns at once, doing nothing, while the name has no live
// receiver. Sends wait for a free slot (strings, streams and log records up to 50 × 20 ms, commands
// up to 5 × 50 ms) and drop the message with a log line when none frees up. Any number of threads and
// processes may send at once; one object is used by one thread at a time.
class LFC_API LProcCommunSend {
public:
    // Throws LException "Process communication identifies the name can not be empty! " for a name that
    // is empty once trimmed, and the shared memory stream's failures.
    explicit LProcCommunSend(const WideString& name);
    ~LProcCommunSend();
    LProcCommunSend(const LProcCommunSend&) = delete;
    LProcCommunSend& operator=(const LProcCommunSend&) = delete;

    // True while a live receiver has the name.
    bool Active();

    void SendInteger(int value);
    // Texts longer than a slot (18,939,904 UTF-16 units) are cut to it.
    void SendString(const WideString& text);
    // The stream's bytes from its start to its end, in pieces of one slot: every piece but the last
    // returns only once the receiver has taken it.
    void SendStream(LStream& stream);
    // Sources are cut to 99 UTF-16 units, messages to what the slot holds. Null sends nothing.
    void SendLogger(LLogEvent* record);
    // The command number and the list's byte form, in pieces as SendStream. Commands of one process
    // are sent one at a time.
    void SendCommand(int command, LVector<LVariant>& params);
    // A list of the one value, or an empty list for an empty value.
    void SendCommand(int command, LVariant value);

private:
    std::unique_ptr<lfc::detail::LProcCommunSendObject> m_object;
};
