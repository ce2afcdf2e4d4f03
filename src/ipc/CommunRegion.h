// The shared region of process communication: its layout, and the claim and release of its slots.
//
//   offset 0                          window handle of the receiver (0: none), 32-bit
//   offset 4 + i * kSlotSize          slot i, i = 0 .. 7:
//     +0  last-fragment flag (1 last or only, 0 more follow), 3 bytes reserved
//     +4  payload length; 0 the slot is free, kClaimed taken by a sender that is still writing it
//         (or, once posted, a payload of 0 bytes)
//     +8  payload, up to kPayloadMax bytes; a log record uses the slot as a fixed structure instead
//
// All integers little-endian. The length word is claimed with a compare-and-swap from 0 to kClaimed,
// so two senders never take one slot; the payload's length replaces kClaimed once it is written, and
// the receiver stores 0 once it has read the payload.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lfc::detail::commun {

constexpr std::uint64_t kRegionSize = 303038532;
constexpr int kSlotCount = 8;
constexpr std::uint64_t kSlotSize = 37879816;
constexpr std::uint32_t kPayloadMax = 37879808;
constexpr std::uint32_t kClaimed = 0xFFFFFFFFu;
static_assert(4 + kSlotCount * kSlotSize == kRegionSize, "the region is the handle and eight slots");

constexpr std::size_t kFlagOffset = 0;
constexpr std::size_t kLengthOffset = 4;
constexpr std::size_t kPayloadOffset = 8;

// Log-record slots (offsets from the slot's start).
constexpr std::size_t kLogThreadOffset = 12;
constexpr std::size_t kLogLevelOffset = 16;
constexpr std::size_t kLogTimeOffset = 20;
constexpr std::size_t kLogStatusOffset = 28;
constexpr std::size_t kLogSourceOffset = 32;
constexpr std::size_t kLogSourceUnits = 99; // and the terminator
constexpr std::size_t kLogMessageOffset = 232;
constexpr std::size_t kLogMessageUnits = (kSlotSize - kLogMessageOffset) / 2 - 1;
constexpr std::uint32_t kLogLength = 736;

// Window messages: wParam the identifier, lParam the value or the slot.
enum Message : std::uint32_t {
    kInteger = 0x401,
    kString = 0x402,
    kStream = 0x403,
    kLogger = 0x404,
    kCommand = 0x405,
};

inline char* Slot(char* region, int index) {
    return region + 4 + static_cast<std::uint64_t>(index) * kSlotSize;
}
inline std::uint32_t* HandleWord(char* region) {
    return reinterpret_cast<std::uint32_t*>(region);
}
inline std::uint32_t* LengthWord(char* slot) {
    return reinterpret_cast<std::uint32_t*>(slot + kLengthOffset);
}

inline std::uint32_t Load(const std::uint32_t* word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}
inline void Store(std::uint32_t* word, std::uint32_t value) {
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
}
inline bool Exchange(std::uint32_t* word, std::uint32_t expected, std::uint32_t value) {
    return __atomic_compare_exchange_n(word, &expected, value, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// Takes the first free slot; -1 when all eight are taken.
inline int ClaimFreeSlot(char* region) {
    for (int i = 0; i < kSlotCount; ++i) {
        if (Exchange(LengthWord(Slot(region, i)), 0, kClaimed)) {
            return i;
        }
    }
    return -1;
}

} // namespace lfc::detail::commun
