// GenerateMD5 against the published test vectors, CreateHashValue against values worked out from its
// definition (signed bytes, 32-bit wrap-around, non-negative remainders).
#include "lfc/crypto/LDigest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The digest comes back as 32 upper-case hex characters; the "a\0b" case shows that the given
// length counts, not a terminating NUL.
TEST(DigestTest, Md5MatchesPublishedVectorsInUpperCaseHex) {
    struct Case {
        std::string data;
        const char* digest;
    };
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
        {std::string("a\0b", 3), "70350F6027BCE3713F6B76473084309B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(GenerateMD5(c.data.data(), static_cast<unsigned int>(c.data.size())), c.digest);
    }
    // A null pointer with zero length hashes as no data, while a null pointer with a nonzero
    // length gives an empty string instead of a digest.
    EXPECT_EQ(GenerateMD5(nullptr, 0), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(GenerateMD5(nullptr, 5), "");
}

// The expected points are fixed values to compare against; the cases cover the empty input, one
// byte, bytes above 0x7F, and a long input.
TEST(DigestTest, HashValuesUseSignedBytesAndNonNegativeRemainders) {
    // all holds the bytes 0 to 255 three times over, so half of its bytes are negative as signed
    // chars.
    std::string all;
    for (int round = 0; round < 3; ++round) {
        for (int b = 0; b < 256; ++b) {
            all.push_back(static_cast<char>(b));
        }
    }
    struct Case {
        std::string data;
        LPoint expected;
    };
    const Case cases[] = {
        {"", LPoint(0, 0)},
        {"a", LPoint(97, 97)},
        {"abc", LPoint(0, 43)},
        {"\xff\x80"
         "abc",
         LPoint(30, 27)}, // negative bytes
        {"Study 1.2.840.10008 of patient DOE^JOHN", LPoint(11, 6)},
        {all, LPoint(63, 61)}, // wraps many times, negative along the way
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.size());
        EXPECT_EQ(CreateHashValue(c.data.data(), static_cast<unsigned int>(c.data.size())), c.expected);
    }
    // A null pointer with a nonzero length gives (0, 0), the same as empty data.
    EXPECT_EQ(CreateHashValue(nullptr, 10), LPoint(0, 0));
}

} // namespace
