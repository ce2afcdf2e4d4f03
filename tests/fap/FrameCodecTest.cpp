// The FAP frames byte for byte: headers of every message type, the rules for received headers,
// parameter messages in both payload forms, file data sizes, and the names used in log lines.
#include "fap/FrameCodec.h"
#include "lfc/fap/LFAPChannel.h"
#include "lfc/streams/LMemoryStream.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace lfc::detail;

// Converts each element of any byte container to int, so expected values are written as plain
// numbers and gtest prints failing bytes as numbers.
template <typename Bytes>
std::vector<int> Ints(const Bytes& bytes) {
    return std::vector<int>(bytes.begin(), bytes.end());
}

std::vector<int> Ints(LMemoryStream& stream) {
    // Reads the stream's whole buffer from Memory() for Size() bytes, whatever its position; the
    // unsigned char cast keeps bytes in 0..255 instead of going negative.
    const auto* p = reinterpret_cast<const unsigned char*>(stream.Memory());
    return std::vector<int>(p, p + stream.Size());
}

// UTF-16LE bytes of ASCII text.
std::vector<int> Utf16(const std::string& ascii) {
    // Each ASCII character is followed by a zero high byte, so "A=" becomes 65, 0, 61, 0;
    // characters above 127 would not come out as UTF-16LE.
    std::vector<int> bytes;
    for (char c : ascii) {
        bytes.push_back(static_cast<unsigned char>(c));
        bytes.push_back(0);
    }
    return bytes;
}

// A header is nine bytes: the magic 'F','A','P', two zero bytes, then type, sub-code, status and
// version, one byte each. The version 3 cases show that older versions are encoded the same way.
TEST(FrameCodec, HeaderBytesForEveryMessageType) {
    struct Case {
        std::uint8_t type, subCode, status;
        int version;
    };
    const Case cases[] = {
        {FM_GET_FILE, FMMC_NULL, 0, 5},
        {FM_GET_FILE_RESPONSE, FMMC_RETURN_PARAM, 0, 5},
        {FM_PUT_FILE, FMMC_NULL, 0, 3},
        {FM_PUT_FILE_RESPONSE, FMMC_FAIL, kFAPWriteFileError, 5},
        {FM_EXECUTE, FMMC_NULL, 0, 5},
        {FM_EXECUTE_RESPONSE, FMMC_SUCCESS, 0, 5},
        {FM_SEND_COMMAND, FMMC_NULL, 0, 5},
        {FM_GET_FILE_SERIES, FMMC_NULL, 0, 5},
        {FM_GET_FILE_SERIES_RESPONSE, FMMC_SUCCESS, 0, 5},
        {FM_CONTROL, FMMC_CONNECT, 0, 5},
        {FM_CONTROL, FMMC_FAIL, kFAPInvalidVersion, 3},
        {FM_CONTROL, FMMC_ECHO_SUCC, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const std::vector<int> expected = {'F', 'A', 'P', 0, 0, c.type, c.subCode, c.status, c.version};
        EXPECT_EQ(Ints(EncodeFAPHeader(c.type, c.subCode, c.status, c.version)), expected);
    }
}

// ApplyFAPHeader writes into the caller's fields only as far as the verdict allows. For version 3
// and up, even 200, all four fields are copied. For versions 1 and 2, type and sub-code are
// copied, status becomes 9 whatever the status byte holds, and version stays 5. For version 0,
// type and sub-code are copied, but status and version stay as they were. A bad magic leaves type
// and sub-code alone and sets status to 9. The magic is case-sensitive, byte 3 must be zero, and
// byte 4 is ignored.
TEST(FrameCodec, ReceivedHeaderRules) {
    struct Case {
        const char* name;
        FAPHeaderBytes bytes;
        FAPHeaderVerdict verdict;
        std::uint8_t type, subCode, status;
        int version;
    };
    // The caller's fields start as type 77, sub-code 66, status 0, channel version 5.
    const Case cases[] = {
        {"current", {'F', 'A', 'P', 0, 0, 8, 255, 0, 5}, FAPHeaderVerdict::kVersioned, 8, 255, 0, 5},
        {"reserved byte ignored",
         {'F', 'A', 'P', 0, 9, 8, 2, 0, 5},
         FAPHeaderVerdict::kVersioned,
         8,
         2,
         0,
         5},
        {"old with status", {'F', 'A', 'P', 0, 0, 2, 0, 4, 3}, FAPHeaderVerdict::kVersioned, 2, 0, 4, 3},
        {"newer", {'F', 'A', 'P', 0, 0, 8, 255, 0, 200}, FAPHeaderVerdict::kVersioned, 8, 255, 0, 200},
        {"version 2", {'F', 'A', 'P', 0, 0, 7, 1, 0, 2}, FAPHeaderVerdict::kOldVersion, 7, 1, 9, 5},
        {"version 1", {'F', 'A', 'P', 0, 0, 7, 1, 4, 1}, FAPHeaderVerdict::kOldVersion, 7, 1, 9, 5},
        {"version 0 keeps status",
         {'F', 'A', 'P', 0, 0, 7, 1, 4, 0},
         FAPHeaderVerdict::kNoVersion,
         7,
         1,
         0,
         5},
        {"wrong magic", {'F', 'A', 'Q', 0, 0, 7, 1, 0, 5}, FAPHeaderVerdict::kBadMagic, 77, 66, 9, 5},
        {"lower case", {'f', 'a', 'p', 0, 0, 7, 1, 0, 5}, FAPHeaderVerdict::kBadMagic, 77, 66, 9, 5},
        {"magic not ended", {'F', 'A', 'P', 'X', 0, 7, 1, 0, 5}, FAPHeaderVerdict::kBadMagic, 77, 66, 9, 5},
        {"zeros", {0, 0, 0, 0, 0, 0, 0, 0, 0}, FAPHeaderVerdict::kBadMagic, 77, 66, 9, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Status starts at 0, so a case that expects 9 proves the function wrote it.
        std::uint8_t type = 77, subCode = 66, status = 0;
        int version = 5;
        EXPECT_EQ(ApplyFAPHeader(c.bytes, type, subCode, status, version), c.verdict);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(subCode, c.subCode);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(version, c.version);
    }
}

TEST(FrameCodec, ParameterHeadRoundTrip) {
    // The parameter head is command, accessory and length, each four bytes little-endian. For
    // example 0x01020304 becomes 4,3,2,1 and -2 becomes FE FF FF FF.
    EXPECT_EQ(Ints(EncodeFAPParameterHead(0x01020304, 1, 6)),
              (std::vector<int>{4, 3, 2, 1, 1, 0, 0, 0, 6, 0, 0, 0}));
    EXPECT_EQ(Ints(EncodeFAPParameterHead(-2, 0, 0x7FFFFFFF)),
              (std::vector<int>{0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}));

    struct Case {
        FAPParameterHeadBytes bytes;
        int command, accessory;
        std::int32_t length;
    };
    // On decode the command and length are full signed 32-bit values, so FF FF FF FF gives -1. The
    // accessory takes only its first byte, sign-extended: 0xFF gives -1 and 0x80 gives -128, while
    // the 9,9,9 after it are ignored.
    const Case cases[] = {
        {{42, 0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0}, 42, 1, 10},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0}, -1, -1, 0}, // accessory sign-extended
        {{0, 0, 0, 0x80, 0x80, 9, 9, 9, 0xFF, 0xFF, 0xFF, 0xFF}, INT32_MIN, -128, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        int command = 0, accessory = 0;
        std::int32_t length = 0;
        DecodeFAPParameterHead(c.bytes, command, accessory, length);
        EXPECT_EQ(command, c.command);
        EXPECT_EQ(accessory, c.accessory);
        EXPECT_EQ(length, c.length);
    }
}

TEST(FrameCodec, CompactPayloadFromVersionFive) {
    LMemoryStream out;
    const LVector<LVariant> params = {LVariant(1)};
    // From version 5 the payload is binary. One int gives six bytes, 3,0 followed by the int's
    // four little-endian bytes. The returned length is a byte count, which is why
    // FAPPayloadBytes(6, 5) is 6.
    EXPECT_EQ(EncodeFAPPayload(params, 5, out), 6);
    EXPECT_EQ(Ints(out), (std::vector<int>{3, 0, 1, 0, 0, 0}));
    EXPECT_EQ(FAPPayloadBytes(6, 5), 6u);

    // A longer list comes back as it was sent.
    const LVector<LVariant> sent = {LVariant(-7), LVariant(L"\u00e9t\u00e9 \U0001F600"),
                                    LVariant(LPoint(3, 4))};
    LMemoryStream payload;
    const std::int32_t length = EncodeFAPPayload(sent, 7, payload);
    EXPECT_EQ(static_cast<std::uint64_t>(length), payload.Size());
    // The list starts with a stale entry; a size of 3 afterwards shows that decoding replaces the
    // list instead of appending to it.
    LVector<LVariant> back = {LVariant(L"old content")};
    DecodeFAPPayload(payload, 7, back);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(static_cast<int>(back[0]), -7);
    EXPECT_EQ(back[1].ToWideString(), WideString(L"\u00e9t\u00e9 \U0001F600"));
    EXPECT_EQ(static_cast<LPoint>(back[2]).x, 3);
}

// Below version 5 the payload is UTF-16LE text of NAME=value; pairs. "INTEGER=5;" is 10 units and
// "STRING=abc;" is 11, giving 21 units and 42 bytes, and version 4 doubles the same way.
TEST(FrameCodec, TextPayloadBelowVersionFive) {
    LMemoryStream out;
    const LVector<LVariant> params = {LVariant(5), LVariant("abc")};
    // The length counts UTF-16 units; the bytes are twice as many.
    EXPECT_EQ(EncodeFAPPayload(params, 3, out), 21);
    EXPECT_EQ(Ints(out), Utf16("INTEGER=5;STRING=abc;"));
    EXPECT_EQ(FAPPayloadBytes(21, 3), 42u);
    EXPECT_EQ(FAPPayloadBytes(21, 4), 42u);

    LVector<LVariant> back;
    DecodeFAPPayload(out, 3, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(static_cast<int>(back[0]), 5);
    EXPECT_EQ(back[1].ToAnsiString(), AnsiString("abc"));

    // A character beyond U+FFFF counts as two units.
    LMemoryStream wide;
    EXPECT_EQ(EncodeFAPPayload({LVariant(L"\U0001F600")}, 3, wide), 10); // "STRING=" 7, the pair 2, ";" 1
    LVector<LVariant> decoded;
    DecodeFAPPayload(wide, 3, decoded);
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].ToWideString(), WideString(L"\U0001F600"));
}

TEST(FrameCodec, EmptyListsAndBadLengths) {
    // At both payload forms, an empty list encodes to length 0 with no bytes, and decoding it
    // clears a list that held one entry. A negative length throws std::runtime_error.
    for (int version : {3, 5}) {
        SCOPED_TRACE(version);
        LMemoryStream out;
        EXPECT_EQ(EncodeFAPPayload({}, version, out), 0);
        EXPECT_EQ(out.Size(), 0u);
        LVector<LVariant> back = {LVariant(1)};
        DecodeFAPPayload(out, version, back);
        EXPECT_TRUE(back.empty());
        EXPECT_THROW(FAPPayloadBytes(-1, version), std::runtime_error);
        EXPECT_THROW(FAPPayloadBytes(INT32_MIN, version), std::runtime_error);
    }
    // The largest length is a count, not an allocation.
    EXPECT_EQ(FAPPayloadBytes(INT32_MAX, 3), 2ull * INT32_MAX);

    // A text payload with an odd byte or an unpaired surrogate decodes without harm.
    LMemoryStream odd;
    // After "STRING=" in UTF-16LE come the little-endian unit 0xD800, a high surrogate with no
    // partner, and a single trailing byte 'x'. The test only requires that decoding returns and
    // yields at most one entry.
    const char bytes[] = {'S', 0, 'T', 0, 'R', 0, 'I', 0, 'N', 0, 'G', 0, '=', 0, 0x00, char(0xD8), 'x'};
    odd.WriteBuffer(bytes, sizeof bytes);
    LVector<LVariant> back;
    DecodeFAPPayload(odd, 3, back);
    EXPECT_LE(back.size(), 1u);
}

TEST(FrameCodec, FileSize) {
    // A file size is eight bytes little-endian, so 0x0102030405060708 is written as 8,7,...,1 and
    // the largest uint64 survives the round trip.
    EXPECT_EQ(Ints(EncodeFAPFileSize(0)), std::vector<int>(8, 0));
    EXPECT_EQ(Ints(EncodeFAPFileSize(0x0102030405060708ull)), (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1}));
    for (std::uint64_t size : {0ull, 1ull, 65535ull, 0xFFFFFFFFFFFFFFFFull}) {
        EXPECT_EQ(DecodeFAPFileSize(EncodeFAPFileSize(size)), size);
    }
}

TEST(FrameCodec, LogNames) {
    EXPECT_EQ(FAPMessageTypeName(FM_GET_FILE_SERIES_RESPONSE), AnsiString("FM_GET_FILE_SERIES_RESPONSE"));
    EXPECT_EQ(FAPMessageTypeName(FM_CONTROL), AnsiString("FM_CONTROL"));
    // A type with no name prints as its decimal value.
    EXPECT_EQ(FAPMessageTypeName(99), AnsiString("99"));
    // Shared values print their first name.
    EXPECT_EQ(FAPSubCodeName(1), AnsiString("FMMC_CONNECT"));
    EXPECT_EQ(FAPSubCodeName(2), AnsiString("FMMC_ACCEPT"));
    EXPECT_EQ(FAPSubCodeName(FMMC_SUCCESS), AnsiString("FMMC_SUCCESS"));
    // Status texts are looked up by value; 5, 11 and 255 give an empty string, so the table has
    // gaps as well as an upper end.
    EXPECT_EQ(WideString(FAPStatusText(0)), WideString(L"unkown error"));
    EXPECT_EQ(WideString(FAPStatusText(4)), WideString(L"file is not exist"));
    EXPECT_EQ(WideString(FAPStatusText(5)), WideString(L""));
    EXPECT_EQ(WideString(FAPStatusText(10)), WideString(L"invalid original size"));
    EXPECT_EQ(WideString(FAPStatusText(11)), WideString(L""));
    EXPECT_EQ(WideString(FAPStatusText(255)), WideString(L""));
}

} // namespace
