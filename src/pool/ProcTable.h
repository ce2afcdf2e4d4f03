// The pool's shared table and the messages between parent and children. The table (9,608 bytes) holds
// the parent's window at offset 0, a reserved word at 4, and 300 entries of 32 bytes from offset 8:
// state, process handle, process identifier, the child's window, registration time and idle time
// (date-time values). Fields are read and written whole, atomically, by every process that maps it.
#pragma once

#include "lfc/core/AnsiString.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lfc::detail {

enum ProcEntryState : std::uint32_t {
    kEntryFree = 0,
    kEntryStarted = 1,
    kEntryIdle = 2,
    kEntryListen = 3,
    kEntryServing = 4,
};

// Messages; wParam is the child's process identifier.
constexpr std::uint32_t kProcRegistered = 0x401; // child to parent
constexpr std::uint32_t kProcEnding = 0x402;     // child to parent
constexpr std::uint32_t kProcAccepted = 0x403;   // child to parent
constexpr std::uint32_t kProcSuspended = 0x404;  // child to parent, answer to kProcStopListen
constexpr std::uint32_t kProcListen = 0x405;     // parent to child
constexpr std::uint32_t kProcStopListen = 0x406; // parent to child
constexpr std::uint32_t kProcIdleAgain = 0x407;  // child to parent: its connection ended, it is idle
constexpr std::uint32_t kRecycleTimer = 1;
constexpr std::uint32_t kReapTimer = 2;

// Environment of a started child: its entry, and the inherited listening descriptor.
constexpr const char* kEntryVariable = "LFC_POOL_ENTRY";
constexpr const char* kListenVariable = "LFC_POOL_LISTEN_FD";
constexpr int kInheritedListenFd = 3;

class ProcTable {
public:
    static constexpr int kEntries = 300;
    static constexpr int kEntrySize = 32;
    static constexpr unsigned kSize = 8 + kEntries * kEntrySize;

    explicit ProcTable(char* memory = nullptr) : m_memory(memory) {}

    std::uint32_t ParentWindow() const { return Load32(0); }
    void SetParentWindow(std::uint32_t window) { Store32(0, window); }

    std::uint32_t State(int i) const { return Load32(Entry(i)); }
    void SetState(int i, std::uint32_t state) { Store32(Entry(i), state); }
    // Moves the entry from one state to another only when it is in the first; true when it moved.
    bool ClaimState(int i, std::uint32_t from, std::uint32_t to) {
        return __atomic_compare_exchange_n(Field32(Entry(i)), &from, to, false, __ATOMIC_ACQ_REL,
                                           __ATOMIC_ACQUIRE);
    }
    std::uint32_t Handle(int i) const { return Load32(Entry(i) + 4); }
    void SetHandle(int i, std::uint32_t handle) { Store32(Entry(i) + 4, handle); }
    int Pid(int i) const { return static_cast<int>(Load32(Entry(i) + 8)); }
    void SetPid(int i, int pid) { Store32(Entry(i) + 8, static_cast<std::uint32_t>(pid)); }
    std::uint32_t Window(int i) const { return Load32(Entry(i) + 12); }
    void SetWindow(int i, std::uint32_t window) { Store32(Entry(i) + 12, window); }
    double RegisterTime(int i) const { return LoadTime(Entry(i) + 16); }
    void SetRegisterTime(int i, double time) { StoreTime(Entry(i) + 16, time); }
    double IdleTime(int i) const { return LoadTime(Entry(i) + 24); }
    void SetIdleTime(int i, double time) { StoreTime(Entry(i) + 24, time); }

    // Every field of the entry back to zero (free).
    void Free(int i) {
        SetHandle(i, 0);
        SetPid(i, 0);
        SetWindow(i, 0);
        SetRegisterTime(i, 0);
        SetIdleTime(i, 0);
        SetState(i, kEntryFree);
    }
    // The entry holding that process; -1 when none.
    int Find(int pid) const {
        for (int i = 0; i < kEntries; ++i) {
            if (pid != 0 && State(i) != kEntryFree && Pid(i) == pid) {
                return i;
            }
        }
        return -1;
    }

private:
    static unsigned Entry(int i) { return 8 + static_cast<unsigned>(i) * kEntrySize; }
    std::uint32_t* Field32(unsigned offset) const {
        return reinterpret_cast<std::uint32_t*>(m_memory + offset);
    }
    std::uint32_t Load32(unsigned offset) const { return __atomic_load_n(Field32(offset), __ATOMIC_ACQUIRE); }
    void Store32(unsigned offset, std::uint32_t value) {
        __atomic_store_n(Field32(offset), value, __ATOMIC_RELEASE);
    }
    double LoadTime(unsigned offset) const {
        const std::uint64_t bits =
            __atomic_load_n(reinterpret_cast<std::uint64_t*>(m_memory + offset), __ATOMIC_ACQUIRE);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    void StoreTime(unsigned offset, double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        __atomic_store_n(reinterpret_cast<std::uint64_t*>(m_memory + offset), bits, __ATOMIC_RELEASE);
    }

    char* m_memory;
};

// The table's shared-memory name for a pool name.
WideString ProcTableName(const AnsiString& name);
// Now as a date-time value with fractions of a second.
double ProcNow();
// The words of a command line as a POSIX shell splits them: blanks separate words; single quotes
// keep everything up to the next single quote; double quotes keep everything but a backslash before
// " \ $ ` or a line feed; a backslash outside quotes keeps the next character. Nothing is expanded.
std::vector<std::string> SplitCommandLine(const std::string& line);

} // namespace lfc::detail
