/*
 * Encodes and decodes the fixed parts of FAP messages: the message header, the parameter head, the
 * payload of a parameter list and the 8-byte file size. Multi-byte fields are little-endian and go
 * through PutLE and GetLE. FAPUsesTextForm(version) picks one of two payload forms: UTF-16LE text
 * whose length counts code units, or a binary variant list whose length counts bytes. So
 * FAPPayloadBytes must be given the same version as the encoder to turn a received length into a
 * byte count. The tables map codes to names and status values to texts.
 */
#include "fap/FrameCodec.h"

#include "lfc/core/CodePage.h"
#include "lfc/fap/LFAPChannel.h"
#include "lfc/streams/LMemoryStream.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace lfc::detail {

namespace {

struct CodeName {
    std::uint8_t code;
    const char* name;
};

constexpr CodeName kMessageTypeNames[] = {
    {FM_GET_FILE, "FM_GET_FILE"},
    {FM_GET_FILE_RESPONSE, "FM_GET_FILE_RESPONSE"},
    {FM_PUT_FILE, "FM_PUT_FILE"},
    {FM_PUT_FILE_RESPONSE, "FM_PUT_FILE_RESPONSE"},
    {FM_EXECUTE, "FM_EXECUTE"},
    {FM_EXECUTE_RESPONSE, "FM_EXECUTE_RESPONSE"},
    {FM_SEND_COMMAND, "FM_SEND_COMMAND"},
    {FM_GET_FILE_SERIES, "FM_GET_FILE_SERIES"},
    {FM_GET_FILE_SERIES_RESPONSE, "FM_GET_FILE_SERIES_RESPONSE"},
    {FM_CONTROL, "FM_CONTROL"},
};

constexpr CodeName kSubCodeNames[] = {
    {FMMC_FAIL, "FMMC_FAIL"},           {FMMC_CONNECT, "FMMC_CONNECT"},       {FMMC_ACCEPT, "FMMC_ACCEPT"},
    {FMMC_REJECT, "FMMC_REJECT"},       {FMMC_DISCONNECT, "FMMC_DISCONNECT"}, {FMMC_ECHO, "FMMC_ECHO"},
    {FMMC_ECHO_SUCC, "FMMC_ECHO_SUCC"}, {FMMC_SUCCESS, "FMMC_SUCCESS"},
};

// Indexed by status value.
constexpr const wchar_t* kStatusTexts[] = {
    L"unkown error",               // 0
    L"unkown exception",           // 1
    L"get file error from client", // 2
    L"read data error",            // 3
    L"file is not exist",          // 4
    L"",                           // 5
    L"get file error from client", // 6
    L"get file error from client", // 7
    L"write file error",           // 8
    L"invalid version",            // 9
    L"invalid original size",      // 10
};

// Scans the table in order and takes the first match. A code not in the table comes back as its
// decimal digits, so 200 gives "200".
template <std::size_t N>
AnsiString LookUp(const CodeName (&table)[N], std::uint8_t code) {
    for (const CodeName& entry : table) {
        if (entry.code == code) {
            return AnsiString(entry.name);
        }
    }
    return AnsiString(std::to_string(code));
}

// Writes the low width bytes of value, least significant first, and drops any higher bits. For
// example, 0x01020304 with width 4 gives 04 03 02 01.
void PutLE(std::uint8_t* at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The inverse of PutLE. Callers here pass a width of 4 or 8, which keeps every shift below 64.
std::uint64_t GetLE(const std::uint8_t* at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    }
    return value;
}

constexpr std::uint8_t kMagic[4] = {'F', 'A', 'P', 0};

} // namespace

AnsiString FAPMessageTypeName(std::uint8_t type) {
    return LookUp(kMessageTypeNames, type);
}

AnsiString FAPSubCodeName(std::uint8_t subCode) {
    return LookUp(kSubCodeNames, subCode);
}

const wchar_t* FAPStatusText(std::uint8_t status) {
    // The table has 11 entries, so a status of 11 or more gets an empty text instead of an index
    // past its end.
    return status < std::size(kStatusTexts) ? kStatusTexts[status] : L"";
}

// Bytes 0 to 3 hold the magic with its NUL, and byte 4 is zero. Bytes 5 to 7 carry type, sub-code
// and status, and byte 8 carries the version cut to one byte.
FAPHeaderBytes EncodeFAPHeader(std::uint8_t type, std::uint8_t subCode, std::uint8_t status, int version) {
    FAPHeaderBytes bytes{};
    std::memcpy(bytes.data(), kMagic, sizeof kMagic);
    bytes[4] = 0;
    bytes[5] = type;
    bytes[6] = subCode;
    bytes[7] = status;
    bytes[8] = static_cast<std::uint8_t>(version);
    return bytes;
}

// The fields written depend on the verdict. A bad magic sets only status. A zero version sets only
// type and subCode. An old version also sets status to kFAPInvalidVersion. A versioned header sets
// all four.
FAPHeaderVerdict ApplyFAPHeader(const FAPHeaderBytes& bytes, std::uint8_t& type, std::uint8_t& subCode,
                                std::uint8_t& status, int& version) {
    // The magic is a NUL-terminated text: "FAP" followed by anything but NUL is a different text.
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        status = kFAPInvalidVersion;
        return FAPHeaderVerdict::kBadMagic;
    }
    type = bytes[5];
    subCode = bytes[6];
    const std::uint8_t sent = bytes[8];
    // This returns before status and version are written, so the caller's values for them stay as
    // they were.
    if (sent == 0) {
        return FAPHeaderVerdict::kNoVersion;
    }
    if (sent < kFAPVersionOld) {
        status = kFAPInvalidVersion;
        return FAPHeaderVerdict::kOldVersion;
    }
    status = bytes[7];
    version = sent;
    return FAPHeaderVerdict::kVersioned;
}

// A negative command survives the round trip: -1 is written as FF FF FF FF and decoded back to -1.
// Bytes 5 to 7 stay zero.
FAPParameterHeadBytes EncodeFAPParameterHead(int command, int accessory, std::int32_t length) {
    FAPParameterHeadBytes bytes{};
    PutLE(&bytes[0], static_cast<std::uint32_t>(command), 4);
    bytes[4] = static_cast<std::uint8_t>(accessory);
    PutLE(&bytes[8], static_cast<std::uint32_t>(length), 4);
    return bytes;
}

void DecodeFAPParameterHead(const FAPParameterHeadBytes& bytes, int& command, int& accessory,
                            std::int32_t& length) {
    command = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLE(&bytes[0], 4)));
    // Read as a signed byte, so 0xFF decodes as -1, not 255.
    accessory = static_cast<std::int8_t>(bytes[4]);
    length = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLE(&bytes[8], 4)));
}

// The text form returns its length in UTF-16 code units, half its byte count, and checks the limit
// before anything is written. The binary form returns bytes, and on overflow it cuts the stream
// back to where it started so no partial list stays.
std::int32_t EncodeFAPPayload(const LVector<LVariant>& params, int version, LMemoryStream& out) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (FAPUsesTextForm(version)) {
        WideString text;
        LVariant::VrArrayToString(params, text);
        const std::string bytes = WideToUtf16LE(text.data(), text.size());
        if (bytes.size() / 2 > kMax) {
            throw std::length_error("parameter list too long");
        }
        out.WriteBuffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        return static_cast<std::int32_t>(bytes.size() / 2);
    }
    const std::uint64_t start = out.Position();
    LVariant::VrArrayToStream(params, out);
    const std::uint64_t written = out.Position() - start;
    if (written > kMax) {
        out.SetSize(start);
        throw std::length_error("parameter list too long");
    }
    return static_cast<std::int32_t>(written);
}

// Reserves room for every code unit, then advances by the count WideToUtf16LE reports. The binary
// form truncates back to start if it overflows.
std::int32_t EncodeFAPPayload(const LVector<LVariant>& params, int version, ByteBlock& out) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    const std::size_t start = out.Size();
    if (FAPUsesTextForm(version)) {
        WideString text;
        LVariant::VrArrayToString(params, text);
        const std::size_t units = Utf16Length(text.data(), text.size());
        if (units > kMax) {
            throw std::length_error("parameter list too long");
        }
        char* at = out.Room(2 * units);
        out.Advance(WideToUtf16LE(text.data(), text.size(), at));
        return static_cast<std::int32_t>(units);
    }
    AppendVariantList(params, out);
    const std::uint64_t written = out.Size() - start;
    if (written > kMax) {
        out.Truncate(start);
        throw std::length_error("parameter list too long");
    }
    return static_cast<std::int32_t>(written);
}

// A negative length throws. In text form the count doubles, so a length of 5 means 10 bytes.
std::uint64_t FAPPayloadBytes(std::int32_t length, int version) {
    if (length < 0) {
        throw std::runtime_error("invalid parameter message length " + std::to_string(length));
    }
    const auto count = static_cast<std::uint64_t>(length);
    return FAPUsesTextForm(version) ? count * 2 : count;
}

void DecodeFAPPayload(LMemoryStream& payload, int version, LVector<LVariant>& params) {
    DecodeFAPPayload(payload.Memory(), static_cast<std::size_t>(payload.Size()), version, params);
    // Moves the position to the end so the payload reads as consumed.
    payload.SetPosition(payload.Size());
}

void DecodeFAPPayload(const char* data, std::size_t size, int version, LVector<LVariant>& params) {
    try {
        if (FAPUsesTextForm(version)) {
            params.clear();
            const WideString text(Utf16LEToWide(data, size));
            LVariant::StringToVrArray(text, params);
            return;
        }
        ReplaceVariantList(data, size, params);
    } catch (...) {
        params.clear();
        throw;
    }
}

// Stored as 8 little-endian bytes, so 300 becomes 2C 01 00 00 00 00 00 00.
FAPFileSizeBytes EncodeFAPFileSize(std::uint64_t size) {
    FAPFileSizeBytes bytes{};
    PutLE(bytes.data(), size, 8);
    return bytes;
}

std::uint64_t DecodeFAPFileSize(const FAPFileSizeBytes& bytes) {
    return GetLE(bytes.data(), 8);
}

} // namespace lfc::detail
