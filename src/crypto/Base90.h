// The printable text form of ciphertext: every 32-bit little-endian word becomes five characters of a
// 90-character alphabet, least significant digit first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lfc::detail {

constexpr std::size_t kBase90Radix = 90;
constexpr std::size_t kBase90GroupChars = 5;

// Position 0 first.
inline constexpr char kBase90Alphabet[] =
    "$eZba1sWrtq5yoK%LhjvE,8klQw#m:<B2.!pNn>6x-z4AH3JM~_Rui)Pg0c]F;97/OTI^(+DdfSU@G&*{YCV?|`[}X";
static_assert(sizeof(kBase90Alphabet) == kBase90Radix + 1, "90 characters");

// Characters needed for `bytes` bytes (a multiple of 4).
constexpr std::size_t Base90EncodedSize(std::size_t bytes) {
    return bytes / 4 * kBase90GroupChars;
}
// Bytes produced by decoding `chars` characters: an incomplete last group still gives a word.
constexpr std::size_t Base90DecodedSize(std::size_t chars) {
    return (chars + kBase90GroupChars - 1) / kBase90GroupChars * 4;
}

// Writes Base90EncodedSize(size) characters for the words at data (size must be a multiple of 4), with
// the processor's vector instructions where it has them.
void Base90Encode(const unsigned char* data, std::size_t size, char* out);
// The same, one word at a time on any processor.
void Base90EncodePortable(const unsigned char* data, std::size_t size, char* out);
// Whether Base90Encode has a faster path than the portable one on this processor.
bool Base90HasVectorPath();

// Writes Base90DecodedSize(length) bytes. A character outside the alphabet counts as the digit 0;
// missing characters of an incomplete last group count as 0 as well. Words wrap modulo 2^32.
void Base90Decode(const char* text, std::size_t length, unsigned char* out);

// The same for a length that is a multiple of five, refusing what only damage gives: false at the first
// character outside the alphabet or group of five worth 2^32 or more (out is then partly written).
bool Base90DecodeStrict(const char* text, std::size_t length, unsigned char* out);

} // namespace lfc::detail
