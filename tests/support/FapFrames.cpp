/*
 * Builds the bytes of test frames as strings. A header is three magic bytes, two zero bytes, then
 * type, sub-code, status and version. A parameter block is three 4-byte little-endian fields
 * followed by a payload, and file data is an 8-byte size followed by the content.
 */
#include "support/FapFrames.h"

#include "lfc/streams/LMemoryStream.h"

namespace lfc::test {

namespace {

// Appends value as width little-endian bytes.
void PutLE(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        // Lowest byte first: 0x1234 with width 2 becomes 34 12.
        out.push_back(static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i))));
    }
}

// The payload of a list and the value of its length field.
std::string Payload(const LVector<LVariant>& params, int version, std::int32_t& length) {
    std::string bytes;
    // Version 0 and versions from 5 on use the binary variant form, with the length in bytes.
    // Earlier versions send the text form as UTF-16LE, with the length counted in 16-bit units.
    if (version >= 5 || version == 0) {
        LMemoryStream stream;
        LVariant::VrArrayToStream(params, stream);
        if (stream.Size() > 0) {
            bytes.assign(stream.Memory(), static_cast<std::size_t>(stream.Size()));
        }
        length = static_cast<std::int32_t>(bytes.size());
        return bytes;
    }
    WideString text;
    LVariant::VrArrayToString(params, text);
    for (const wchar_t c : text) {
        const auto code = static_cast<std::uint32_t>(c);
        if (code > 0xFFFF) { // a surrogate pair
            // 0x1F600 - 0x10000 = 0xF600, which gives the high unit 0xD800 + 0x3D = 0xD83D and the
            // low unit 0xDC00 + 0x200 = 0xDE00.
            PutLE(bytes, 0xD800 + ((code - 0x10000) >> 10), 2);
            PutLE(bytes, 0xDC00 + ((code - 0x10000) & 0x3FF), 2);
        } else {
            PutLE(bytes, code, 2);
        }
    }
    length = static_cast<std::int32_t>(bytes.size() / 2);
    return bytes;
}

} // namespace

std::string Header(std::uint8_t type, std::uint8_t subCode, std::uint8_t status, int version,
                   const char* magic) {
    // magic must point to at least 3 readable bytes.
    std::string bytes(magic, 3);
    bytes += std::string(2, '\0');
    for (const std::uint8_t b : {type, subCode, status, static_cast<std::uint8_t>(version)}) {
        bytes.push_back(static_cast<char>(b));
    }
    return bytes;
}

std::string ParameterHead(int command, int accessory, std::int32_t length) {
    std::string bytes;
    PutLE(bytes, static_cast<std::uint32_t>(command), 4);
    // The accessory is cut to one byte before being written as 4 bytes, so 0x1FF becomes FF 00 00
    // 00.
    PutLE(bytes, static_cast<std::uint8_t>(accessory), 4);
    PutLE(bytes, static_cast<std::uint32_t>(length), 4);
    return bytes;
}

std::string Parameters(int command, const LVector<LVariant>& params, int accessory, int version) {
    std::int32_t length = 0;
    const std::string payload = Payload(params, version, length);
    return ParameterHead(command, accessory, length) + payload;
}

std::string FileSize(std::uint64_t size) {
    std::string bytes;
    PutLE(bytes, size, 8);
    return bytes;
}

std::string FileData(const std::string& content) {
    return FileSize(content.size()) + content;
}

} // namespace lfc::test
