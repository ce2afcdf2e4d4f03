/*
 * Carries integers, strings, streams, log records and commands from sender processes to a receiver
 * through a named shared region and window messages. The receiver object maps the region, creates
 * a message window, zeroes every slot and publishes its window handle in the region's first word.
 * A sender reads that handle, claims a slot by compare-and-swap, writes the payload, publishes its
 * length and posts a message naming the slot. The receiver's handler reads the slot, calls the
 * notify object, and stores 0 to free it. Streams and commands larger than one payload pass
 * through the same slot as fragments, which the receiver joins in a process-wide table.
 */
#include "lfc/ipc/LProcCommun.h"

#include "ipc/CommunRegion.h"
#include "lfc/core/CodePage.h"
#include "lfc/core/LException.h"
#include "lfc/streams/LSharedMemoryStream.h"
#include "platform/ErrorText.h"
#include "platform/MessageLayer.h"
#include "platform/ProcessInfo.h"
#include "platform/Random.h"
#include "platform/SharedMemory.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

namespace lfc::detail {

using namespace commun;

namespace {

// A sender waits this long for the receiver to take a fragment that is not the last.
constexpr int kFragmentLimitMs = 120000;

// How many times Claim tries ClaimFreeSlot and how long it sleeps between tries: the payload rule
// sleeps 49 times for 20 ms (about 980 ms), and the command rule sleeps 4 times for 50 ms (200
// ms).
struct ClaimRule {
    int attempts;
    int intervalMs;
};
constexpr ClaimRule kPayloadClaim{50, 20};
constexpr ClaimRule kCommandClaim{5, 50};

// Receiver and sender both derive the region's name here from the trimmed name, so they agree on
// one region whatever letter case each was given.
WideString RegionName(const WideString& trimmed) {
    return trimmed.UpperCase();
}

// Identifiers that tell one message from another: a per-thread generator (splitmix64) seeded from the
// kernel's random source.
std::uint32_t FreshIdentifier() {
    // The seed is drawn once per thread, on that thread's first call, so each thread advances its
    // own state without locking.
    thread_local std::uint64_t state = [] {
        std::uint64_t seed = 0;
        FillRandom(&seed, sizeof seed);
        return seed;
    }();
    // Each call moves the state on by a fixed step and mixes the result; the identifier is the low
    // 32 bits of the mix.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>(z ^ (z >> 31));
}

// UTF-16LE units of the text, at most maxUnits, never ending inside a surrogate pair.
std::string Utf16Cut(const WideString& text, std::size_t maxUnits) {
    // The text is cut only when its UTF-16LE bytes exceed 2 * maxUnits; shorter text comes back
    // whole.
    std::string bytes = lfc::WideToUtf16LE(text.data(), text.length());
    if (bytes.size() > 2 * maxUnits) {
        std::size_t units = maxUnits;
        const auto unit = [&](std::size_t i) {
            return static_cast<unsigned>(static_cast<unsigned char>(bytes[2 * i])) |
                   static_cast<unsigned>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8;
        };
        // A high surrogate in the last kept position would lose its low half, so it is dropped
        // too. Example: maxUnits 3 and units 3 and 4 form a pair: units becomes 2 and 4 bytes are
        // kept. The units > 0 check keeps unit() from reading index -1.
        if (units > 0 && unit(units - 1) >= 0xD800 && unit(units - 1) <= 0xDBFF) {
            --units;
        }
        bytes.resize(2 * units);
    }
    return bytes;
}

// The UTF-16 text at p up to its terminator, reading at most maxUnits units.
WideString Utf16Field(const char* p, std::size_t maxUnits) {
    // A unit ends the field only when both of its bytes are zero, and the count stops at maxUnits,
    // so a field with no terminator still ends inside its area.
    std::size_t units = 0;
    while (units < maxUnits && (p[2 * units] != 0 || p[2 * units + 1] != 0)) {
        ++units;
    }
    return WideString(lfc::Utf16LEToWide(p, 2 * units));
}

// Payload bytes of a posted slot; kClaimed stands for an empty payload.
std::uint32_t PostedLength(std::uint32_t length) {
    // The clamp keeps every read within the slot's payload whatever the length word holds;
    // kClaimed means 0 here because Post stores it for an empty payload, since a stored 0 would
    // mark the slot free.
    return length == kClaimed ? 0 : std::min(length, kPayloadMax);
}

// Messages being reassembled from fragments, by receiver window, message and identifier.
struct Reassembly {
    // Guards records; OnFragment and the receiver's destructor both change it.
    std::mutex lock;
    // Each entry holds the fragments received so far, appended in arrival order.
    std::map<std::tuple<WindowId, std::uint32_t, std::uint64_t>, std::unique_ptr<LMemoryStream>> records;

    static Reassembly& Instance() {
        // Allocated once and never deleted, so the table stays usable during the destruction of
        // other static objects.
        static Reassembly* table = new Reassembly;
        return *table;
    }
};

// Fragmented commands of this process go one at a time: the receiver joins them by process.
std::mutex& CommandLock() {
    // Allocated once and never freed, for the same reason as the reassembly table.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

} // namespace

class LProcCommunInceptObject {
public:
    // The region is mapped in the initializer list; the window is created next, and the region is
    // cleared and the handle stored only after that, so a published handle always names a live
    // window.
    LProcCommunInceptObject(const WideString& name, LProcCommunNotifyEvent* notify)
        : m_notify(notify), m_region(RegionName(name), kRegionSize), m_memory(m_region.Memory()) {
        if (const int error = CreateMessageWindow(
                [this](const WindowMessage& message) { return OnMessage(message); }, m_window);
            error != 0) {
            // Throwing here leaves the region unchanged and the handle word untouched.
            throw std::runtime_error("CreateWindowEx() failed with error " + ErrorText(error));
        }
        // A region left by a receiver that ended without letting go of it is taken over as it is: the
        // slots it held are freed with the rest.
        ClearSharedRange(m_memory, kRegionSize);
        // The release store orders the clearing above before the handle becomes visible, so a
        // sender that loads the handle with acquire sees zeroed slots.
        Store(HandleWord(m_memory), m_window);
    }

    ~LProcCommunInceptObject() {
        // The handle is cleared only while it still names this window, so a later receiver that
        // has published its own handle in the region keeps it.
        Exchange(HandleWord(m_memory), m_window, 0);
        DestroyMessageWindow(m_window);
        // Partial messages addressed to this window are dropped; entries of other receivers in
        // this process stay.
        std::lock_guard<std::mutex> guard(Reassembly::Instance().lock);
        auto& records = Reassembly::Instance().records;
        for (auto it = records.begin(); it != records.end();) {
            it = std::get<0>(it->first) == m_window ? records.erase(it) : std::next(it);
        }
    }

    WindowId Window() const { return m_window; }

private:
    std::int64_t OnMessage(const WindowMessage& message) {
        // The identifier is the low 32 bits of wParam; lParam carries the value for kInteger and
        // the slot index for every other message.
        const int id = static_cast<int>(static_cast<std::uint32_t>(message.wParam));
        switch (message.message) {
        case kInteger:
            Guarded("LProcCommunInceptObject::OnProcInteger", nullptr,
                    [&] { m_notify->OnProcInteger(id, static_cast<int>(message.lParam)); });
            break;
        case kString:
            // A message whose index is out of range or names a free slot is ignored.
            if (char* slot = PostedSlot(message.lParam)) {
                Guarded("LProcCommunInceptObject::OnProcString", slot, [&] {
                    // The length is in bytes of UTF-16LE, converted as it stands; Guarded frees
                    // the slot after the callback.
                    const std::uint32_t length = PostedLength(Load(LengthWord(slot)));
                    m_notify->OnProcString(id, WideString(lfc::Utf16LEToWide(slot + kPayloadOffset, length)));
                });
            }
            break;
        case kStream:
        case kCommand:
            if (char* slot = PostedSlot(message.lParam)) {
                OnFragment(message, id, slot);
            }
            break;
        case kLogger:
            if (char* slot = PostedSlot(message.lParam)) {
                Guarded("LProcCommunInceptObject::OnProcLogger", slot, [&] {
                    // Fields are copied out with memcpy from the fixed offsets SendLogger writes
                    // them to; the two text fields end at their terminator or at their unit bound,
                    // whichever comes first.
                    LLogEvent record;
                    std::uint32_t thread;
                    std::int32_t level;
                    double time;
                    std::int32_t status;
                    std::memcpy(&thread, slot + kLogThreadOffset, 4);
                    std::memcpy(&level, slot + kLogLevelOffset, 4);
                    std::memcpy(&time, slot + kLogTimeOffset, 8);
                    std::memcpy(&status, slot + kLogStatusOffset, 4);
                    record.threadId = thread;
                    record.level = static_cast<LLogLevel>(level);
                    record.time = LDateTime(time);
                    record.time.SetStatus(static_cast<LDateTime::LDateTimeStatus>(status));
                    record.source = Utf16Field(slot + kLogSourceOffset, kLogSourceUnits);
                    record.message = Utf16Field(slot + kLogMessageOffset, kLogMessageUnits);
                    m_notify->OnProcLogger(id, record);
                });
            }
            break;
        default:
            break;
        }
        return 0;
    }

    // The slot a message names, when the index is one and a payload was posted in it.
    char* PostedSlot(std::int64_t index) {
        // lParam comes from another process, so the index is checked before it is used to address
        // the region.
        if (index < 0 || index >= kSlotCount) {
            return nullptr;
        }
        char* slot = Slot(m_memory, static_cast<int>(index));
        // A zero length word means the slot is free, so there is nothing to read.
        return Load(LengthWord(slot)) == 0 ? nullptr : slot;
    }

    // Appends a fragment to its message; the last one completes it. The slot stays with the sender
    // until its last fragment has been read.
    void OnFragment(const WindowMessage& message, int id, char* slot) {
        // Flag byte 1 marks the last or only fragment; 0 means more follow in the same slot.
        const bool last = slot[kFlagOffset] == 1;
        const std::uint32_t length = PostedLength(Load(LengthWord(slot)));
        // A command's identifier names its sending process; the process the system vouches for is
        // used instead, so no sender can add fragments to another process's command.
        const std::uint64_t sender = message.message == kCommand ? message.senderProcess : message.wParam;
        // Fragments of one stream share the sender's identifier, and fragments of one command
        // share the sender's process, so both join in the same entry.
        const auto key = std::make_tuple(m_window, message.message, sender);
        std::unique_ptr<LMemoryStream> complete;
        const char* source = message.message == kStream ? "LProcCommunInceptObject::OnProcStream"
                                                        : "LProcCommunInceptObject::OnProcCommand";
        // Only the last fragment's slot is freed here; for earlier ones the sender is still
        // blocked in SendWindowMessage, and it refills the slot with the next piece once this
        // handler returns.
        Guarded(source, last ? slot : nullptr, [&] {
            {
                Reassembly& table = Reassembly::Instance();
                std::lock_guard<std::mutex> guard(table.lock);
                // operator[] creates an empty entry for a message's first fragment.
                std::unique_ptr<LMemoryStream>& record = table.records[key];
                if (!record) {
                    record = std::make_unique<LMemoryStream>();
                }
                // Moving to the end makes each fragment append after those before it.
                record->SetPosition(record->Size());
                record->WriteBuffer(slot + kPayloadOffset, length);
                if (last) {
                    // The finished stream is moved out and its entry erased inside the lock; the
                    // notify callbacks below run after the lock is released.
                    complete = std::move(record);
                    table.records.erase(key);
                }
            }
            if (!complete) {
                return;
            }
            complete->SetPosition(0);
            if (message.message == kStream) {
                m_notify->OnProcStream(id, *complete);
                return;
            }
            // A command payload starts with the 4-byte command number SendCommand writes, followed
            // by the serialized parameters; a payload shorter than 4 bytes is dropped.
            std::int32_t command = 0;
            if (complete->Read(&command, 4) != 4) {
                return;
            }
            LVector<LVariant> params;
            LVariant::StreamToVrArray(*complete, params);
            m_notify->OnProcCommand(id, command, params);
        });
    }

    // Runs a callback; its exceptions are logged, and the slot (when given) is freed all the same.
    void Guarded(const char* source, char* slot, const std::function<void()>& body) {
        // Exceptions stop here, so none reaches the window's message handler.
        try {
            body();
        } catch (const std::exception& e) {
            LogException(e, __FILE__, __LINE__);
        } catch (...) {
            LogEvent(kLogError, WideString(AnsiString(source)), L"An unknown exception error!");
        }
        if (slot != nullptr) {
            // The release store frees the slot only after the callback has finished reading it, so
            // ClaimFreeSlot can hand it to a sender again.
            Store(LengthWord(slot), 0);
        }
    }

    // Set in the constructor.
    LProcCommunNotifyEvent* const m_notify;
    // Maps the named region of kRegionSize bytes; m_memory is its base address.
    LSharedMemoryStream m_region;
    char* const m_memory;
    // The receiver's window, written by CreateMessageWindow in the constructor and published in
    // the region's first word.
    WindowId m_window = kNoWindow;
};

class LProcCommunSendObject {
public:
    explicit LProcCommunSendObject(const WideString& name)
        : m_region(RegionName(name), kRegionSize), m_memory(m_region.Memory()) {}

    // The handle word is read on every call, so a receiver that started or was replaced after this
    // sender was built is found; 0 means none.
    WindowId Receiver() { return Load(HandleWord(m_memory)); }

    bool Active() { return MessageWindowExists(Receiver()); }

    void SendInteger(int value) {
        if (const WindowId receiver = Receiver()) {
            // An integer needs no slot: it travels in lParam, and with no receiver it is dropped.
            PostWindowMessage(receiver, kInteger, FreshIdentifier(), value);
        }
    }

    void SendString(const WideString& text) {
        const WindowId receiver = Receiver();
        if (receiver == kNoWindow) {
            return;
        }
        const int index = Claim(kPayloadClaim, "LProcCommunSendObject::SendString");
        if (index < 0) {
            return;
        }
        char* slot = Slot(m_memory, index);
        // kPayloadMax / 2 units (18939904) is as much UTF-16 as one payload holds, so a string is
        // never fragmented but may be cut short.
        const std::string bytes = Utf16Cut(text, kPayloadMax / 2);
        std::memcpy(slot + kPayloadOffset, bytes.data(), bytes.size());
        // An empty string gives length 0, which Post publishes as kClaimed.
        Post(receiver, kString, FreshIdentifier(), index, static_cast<std::uint32_t>(bytes.size()));
    }

    void SendLogger(const LLogEvent& record) {
        const WindowId receiver = Receiver();
        if (receiver == kNoWindow) {
            return;
        }
        const int index = Claim(kPayloadClaim, "LProcCommunSendObject::SendLogger");
        if (index < 0) {
            return;
        }
        char* slot = Slot(m_memory, index);
        const std::uint32_t thread = record.threadId;
        const std::int32_t level = record.level;
        const double time = record.time.Value();
        const std::int32_t status = record.time.Status();
        std::memcpy(slot + kLogThreadOffset, &thread, 4);
        std::memcpy(slot + kLogLevelOffset, &level, 4);
        std::memcpy(slot + kLogTimeOffset, &time, 8);
        std::memcpy(slot + kLogStatusOffset, &status, 4);
        const std::string source = Utf16Cut(record.source, kLogSourceUnits);
        std::memcpy(slot + kLogSourceOffset, source.data(), source.size());
        // The source takes at most 99 units (198 bytes) plus a 2-byte terminator, ending at offset
        // 232 where the message field starts.
        std::memset(slot + kLogSourceOffset + source.size(), 0, 2);
        const std::string message = Utf16Cut(record.message, kLogMessageUnits);
        std::memcpy(slot + kLogMessageOffset, message.data(), message.size());
        // The message bound is (37879816 - 232) / 2 - 1 = 18939791 units; with its terminator it
        // ends exactly at the slot's end.
        std::memset(slot + kLogMessageOffset + message.size(), 0, 2);
        Post(receiver, kLogger, FreshIdentifier(), index, kLogLength);
    }

    void SendStream(LStream& stream) {
        const WindowId receiver = Receiver();
        const unsigned long long size = stream.Size();
        // An empty stream sends nothing.
        if (receiver == kNoWindow || size == 0) {
            return;
        }
        const int index = Claim(kPayloadClaim, "LProcCommunSendObject::SendStream");
        if (index < 0) {
            return;
        }
        // The whole stream is sent from position 0 whatever its current position.
        stream.SetPosition(0);
        SendFragments(receiver, kStream, FreshIdentifier(), index, size,
                      [&](char* to, std::uint32_t n) { stream.ReadBuffer(to, n); });
    }

    void SendCommand(int command, const LVector<LVariant>& params) {
        if (Receiver() == kNoWindow) {
            return;
        }
        LMemoryStream payload(true);
        payload.SetSize(8192);
        payload.SetSize(0);
        const std::int32_t number = command;
        payload.WriteBuffer(&number, 4);
        LVariant::VrArrayToStream(params, payload);
        // The lock covers only claiming and sending, after serializing; the receiver joins command
        // fragments by sender process, so two threads of this process must not send them at once.
        std::lock_guard<std::mutex> one(CommandLock());
        // The receiver is read again under the lock, since it may have gone while this thread
        // waited.
        const WindowId receiver = Receiver();
        if (receiver == kNoWindow) {
            return;
        }
        const int index = Claim(kCommandClaim, "LProcCommunSendObject::SendStream");
        if (index < 0) {
            return;
        }
        const char* bytes = payload.Memory();
        // The identifier is this process's id, matching the receiver's key, which comes from the
        // system's report of the sending process.
        SendFragments(receiver, kCommand, CurrentProcessId(), index, payload.Size(),
                      [&](char* to, std::uint32_t n) {
                          std::memcpy(to, bytes, n);
                          bytes += n;
                      });
    }

private:
    // A free slot, after the rule's attempts; -1 (logged) when none freed up.
    int Claim(const ClaimRule& rule, const char* source) {
        // The slot is tried first, before any sleep, so a free slot costs no waiting.
        for (int attempt = 1;; ++attempt) {
            const int index = ClaimFreeSlot(m_memory);
            if (index >= 0) {
                return index;
            }
            if (attempt >= rule.attempts) {
                LogEvent(kLogError, WideString(AnsiString(source)),
                         L"No free slot in the shared memory: the message is dropped.");
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(rule.intervalMs));
        }
    }

    // Publishes the slot's payload length and posts the message; frees the slot when it cannot be
    // posted (the receiver is gone).
    void Post(WindowId receiver, std::uint32_t message, std::uint32_t id, int index, std::uint32_t length) {
        char* slot = Slot(m_memory, index);
        // Flag 1 marks this as the last or only fragment.
        slot[kFlagOffset] = 1;
        // The release store publishes the length after the payload writes, so the receiver's
        // acquire load also sees the payload; 0 would mark the slot free, so an empty payload is
        // stored as kClaimed.
        Store(LengthWord(slot), length == 0 ? kClaimed : length);
        // When posting fails no handler will free the slot, so the sender frees it.
        if (PostWindowMessage(receiver, message, id, index) != 0) {
            Store(LengthWord(slot), 0);
        }
    }

    // Writes the payload through the slot: every full piece but the last is sent and waited for, the
    // last is posted.
    void SendFragments(WindowId receiver, std::uint32_t message, std::uint32_t id, int index,
                       unsigned long long size, const std::function<void(char*, std::uint32_t)>& fill) {
        // Example: a payload of 2 * kPayloadMax + 10 bytes goes as two full fragments, each sent
        // and waited for, then a last posted fragment of 10 bytes; a payload of exactly
        // kPayloadMax skips the loop and goes as one posted fragment.
        char* slot = Slot(m_memory, index);
        unsigned long long left = size;
        try {
            while (left > kPayloadMax) {
                fill(slot + kPayloadOffset, kPayloadMax);
                slot[kFlagOffset] = 0;
                Store(LengthWord(slot), kPayloadMax);
                // The send blocks until the receiver's handler has appended the fragment, for at
                // most kFragmentLimitMs, so the slot can be refilled right after it returns; on
                // failure the slot is freed and the rest of the payload is not sent.
                if (SendWindowMessage(receiver, message, id, index, kFragmentLimitMs) != 0) {
                    Store(LengthWord(slot), 0);
                    return;
                }
                left -= kPayloadMax;
            }
            fill(slot + kPayloadOffset, static_cast<std::uint32_t>(left));
        } catch (...) {
            Store(LengthWord(slot), 0);
            throw;
        }
        Post(receiver, message, id, index, static_cast<std::uint32_t>(left));
    }

    LSharedMemoryStream m_region;
    char* const m_memory;
};

} // namespace lfc::detail

using lfc::detail::LProcCommunInceptObject;
using lfc::detail::LProcCommunSendObject;

// The default handlers do nothing, so a notify class overrides only the messages it needs.
void LProcCommunNotifyEvent::OnProcInteger(int, int) {}
void LProcCommunNotifyEvent::OnProcString(int, WideString) {}
void LProcCommunNotifyEvent::OnProcStream(int, LMemoryStream&) {}
void LProcCommunNotifyEvent::OnProcLogger(int, LLogEvent&) {}
void LProcCommunNotifyEvent::OnProcCommand(int, int, LVector<LVariant>&) {}

LProcCommunIncept::LProcCommunIncept(const WideString& name, LProcCommunNotifyEvent* notify, LWindowHandle) {
    // The name is trimmed, so names that differ only in surrounding whitespace open the same
    // region.
    const WideString trimmed = name.Trim();
    if (trimmed.empty()) {
        throw LException(L"Process communication identifies the name can not be empty!");
    }
    if (notify == nullptr) {
        throw LException(L"Notification message class can not be empty.");
    }
    m_object = std::make_unique<LProcCommunInceptObject>(trimmed, notify);
}

LProcCommunIncept::~LProcCommunIncept() = default;

LWindowHandle LProcCommunIncept::Handle() const {
    // The same window id the receiver stores in the region's first word.
    return m_object->Window();
}

LProcCommunSend::LProcCommunSend(const WideString& name) {
    const WideString trimmed = name.Trim();
    if (trimmed.empty()) {
        throw LException(L"Process communication identifies the name can not be empty! ");
    }
    m_object = std::make_unique<LProcCommunSendObject>(trimmed);
}

LProcCommunSend::~LProcCommunSend() = default;

bool LProcCommunSend::Active() {
    return m_object->Active();
}

void LProcCommunSend::SendInteger(int value) {
    m_object->SendInteger(value);
}

void LProcCommunSend::SendString(const WideString& text) {
    m_object->SendString(text);
}

void LProcCommunSend::SendStream(LStream& stream) {
    m_object->SendStream(stream);
}

void LProcCommunSend::SendLogger(LLogEvent* record) {
    // A null record sends nothing.
    if (record != nullptr) {
        m_object->SendLogger(*record);
    }
}

void LProcCommunSend::SendCommand(int command, LVector<LVariant>& params) {
    m_object->SendCommand(command, params);
}

void LProcCommunSend::SendCommand(int command, LVariant value) {
    LVector<LVariant> params;
    // An empty variant sends the command with no parameters.
    if (value.Type() != lvtEmpty) {
        params.push_back(std::move(value));
    }
    m_object->SendCommand(command, params);
}
