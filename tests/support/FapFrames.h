// FAP frames as bytes on the wire, built here byte by byte without the library's frame code, so that
// tests can script a peer and check what the library sends against an independent rendering.
#pragma once

#include "lfc/variant/LVariant.h"

#include <cstdint>
#include <string>

namespace lfc::test {

// The 9-byte message header: the magic (3 characters), a reserved byte pair, type, sub-code, status,
// version.
std::string Header(std::uint8_t type, std::uint8_t subCode, std::uint8_t status = 0, int version = 5,
                   const char* magic = "FAP");

// The 12-byte head of a parameter message: command (4 bytes), accessory (the low byte, then 3 zero
// bytes) and the length field (4 bytes), whatever payload follows.
std::string ParameterHead(int command, int accessory, std::int32_t length);
// A whole parameter message: the head and the payload in the form a receiver reads after a header of
// this version: the compact binary list from version 5 on and for version 0 (which leaves the
// receiver at version 5), else the text form in UTF-16LE with the length counted in UTF-16 units.
std::string Parameters(int command, const LVector<LVariant>& params, int accessory = 0, int version = 5);

// The 8-byte size that starts a file data message, whatever content follows.
std::string FileSize(std::uint64_t size);
// A whole file data message: the size and the content.
std::string FileData(const std::string& content);

} // namespace lfc::test
