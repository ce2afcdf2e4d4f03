// Little-endian byte forms of numbers, whatever the host's byte order: every number the library
// writes into a stream, a packet or a frame goes through these.
#pragma once

#include "lfc/streams/LStream.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace lfc::detail {

// The unsigned integer type with the same width as T (T integral, enum, float or double).
template <typename T>
using LEBits =
    std::conditional_t<sizeof(T) == 1, std::uint8_t,
                       std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                          std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;

// On a little-endian host a number's own bytes are its little-endian form, copied in one move.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline constexpr bool kHostLittleEndian = true;
#else
inline constexpr bool kHostLittleEndian = false;
#endif

// Stores value into sizeof(T) bytes at out, least significant byte first.
template <typename T>
void StoreLE(void* out, T value) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "numbers only");
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "width");
    if constexpr (kHostLittleEndian) {
        std::memcpy(out, &value, sizeof(T));
        return;
    }
    LEBits<T> bits;
    std::memcpy(&bits, &value, sizeof(T));
    auto* p = static_cast<unsigned char*>(out);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        p[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
}

// Reads sizeof(T) bytes at in, least significant byte first.
template <typename T>
T LoadLE(const void* in) {
    static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>, "numbers only");
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8, "width");
    if constexpr (kHostLittleEndian) {
        T value;
        std::memcpy(&value, in, sizeof(T));
        return value;
    }
    const auto* p = static_cast<const unsigned char*>(in);
    LEBits<T> bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bits = static_cast<LEBits<T>>(bits | static_cast<LEBits<T>>(static_cast<LEBits<T>>(p[i]) << (8 * i)));
    }
    T value;
    std::memcpy(&value, &bits, sizeof(T));
    return value;
}

// Writes the little-endian form of value; throws as LStream::WriteBuffer.
template <typename T>
void WriteLE(LStream& stream, T value) {
    unsigned char bytes[sizeof(T)];
    StoreLE(bytes, value);
    stream.WriteBuffer(bytes, sizeof(T));
}

// Reads a little-endian value; throws as LStream::ReadBuffer when the stream ends first.
template <typename T>
T ReadLE(LStream& stream) {
    unsigned char bytes[sizeof(T)];
    stream.ReadBuffer(bytes, sizeof(T));
    return LoadLE<T>(bytes);
}

} // namespace lfc::detail
