// Byte layouts of the FAP messages and the rules for received headers, free of any socket, so the
// channel only moves bytes and the frames can be checked on their own.
#pragma once

#include "lfc/core/AnsiString.h"
#include "lfc/variant/LVariant.h"
#include "variant/VariantBytes.h"

#include <array>
#include <cstdint>

class LMemoryStream;

namespace lfc::detail {

constexpr std::size_t kFAPHeaderSize = 9;
constexpr std::size_t kFAPParameterHeadSize = 12;
constexpr std::size_t kFAPFileSizeSize = 8;

using FAPHeaderBytes = std::array<std::uint8_t, kFAPHeaderSize>;
using FAPParameterHeadBytes = std::array<std::uint8_t, kFAPParameterHeadSize>;
using FAPFileSizeBytes = std::array<std::uint8_t, kFAPFileSizeSize>;

// Log names of message types and sub-codes (the first name of a shared value); a value outside the
// tables gives its decimal number.
AnsiString FAPMessageTypeName(std::uint8_t type);
AnsiString FAPSubCodeName(std::uint8_t subCode);
// The untranslated text of a status; "" for a value without text.
const wchar_t* FAPStatusText(std::uint8_t status);

FAPHeaderBytes EncodeFAPHeader(std::uint8_t type, std::uint8_t subCode, std::uint8_t status, int version);

// What a received header said, as ApplyFAPHeader judged it.
enum class FAPHeaderVerdict {
    kBadMagic,   // status set to 9; type, sub-code and version untouched
    kNoVersion,  // version byte 0: type and sub-code set; status and version untouched
    kOldVersion, // version byte 1 or 2: type and sub-code set, status set to 9
    kVersioned,  // version byte 3 or more: type, sub-code, status and version taken from the header
};

// Applies a received header to the caller's fields and the channel's version.
FAPHeaderVerdict ApplyFAPHeader(const FAPHeaderBytes& bytes, std::uint8_t& type, std::uint8_t& subCode,
                                std::uint8_t& status, int& version);

// Parameter message head: command, accessory (low 8 bits written; read back sign-extended), length.
FAPParameterHeadBytes EncodeFAPParameterHead(int command, int accessory, std::int32_t length);
void DecodeFAPParameterHead(const FAPParameterHeadBytes& bytes, int& command, int& accessory,
                            std::int32_t& length);

// True when a channel of this version carries parameters in the text form.
inline bool FAPUsesTextForm(int version) {
    return version < 5;
}

// Appends the payload of params in the form of version to out and returns the value of the length
// field (bytes of the compact form, UTF-16 units of the text form). Throws std::length_error when the
// payload does not fit the length field.
std::int32_t EncodeFAPPayload(const LVector<LVariant>& params, int version, LMemoryStream& out);
// The same appended to a byte block (cut back to where it was when it throws).
std::int32_t EncodeFAPPayload(const LVector<LVariant>& params, int version, ByteBlock& out);
// Bytes of payload that follow a head with this length field; throws std::runtime_error for a
// negative length.
std::uint64_t FAPPayloadBytes(std::int32_t length, int version);
// Decodes a whole payload (as many bytes as FAPPayloadBytes gave) into params, replacing its content.
void DecodeFAPPayload(LMemoryStream& payload, int version, LVector<LVariant>& params);
// The same from size bytes at data; the values params held are written over where they fit
// (ReplaceVariantList). When it throws, params is left empty.
void DecodeFAPPayload(const char* data, std::size_t size, int version, LVector<LVariant>& params);

FAPFileSizeBytes EncodeFAPFileSize(std::uint64_t size);
std::uint64_t DecodeFAPFileSize(const FAPFileSizeBytes& bytes);

} // namespace lfc::detail
