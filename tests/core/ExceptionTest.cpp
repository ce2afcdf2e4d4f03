/*
 * Tests LException, which logs itself when it is constructed. Construction, from a standard
 * exception or from a wide message, adds exactly one error record with source "Exception" to the
 * process-wide logger, and LogCapture collects that record for the test. The stored message keeps
 * its text as given, while the logged copy joins line breaks with " <CR> ". what() returns the
 * message converted through the current ANSI code page. Copying or assigning an exception keeps
 * the message and logs nothing more.
 */
#include "lfc/core/LException.h"

#include "lfc/core/CodePage.h"
#include "lfc/core/LLogger.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using lfc::test::LogCapture;

// Fails unless exactly one record was captured and it is an error from source "Exception" with the
// given one-line message. The ASSERT on the count returns from this helper early, so events[0] is
// never read from an empty vector.
void ExpectOneExceptionLine(const LogCapture& capture, const std::wstring& message) {
    const std::vector<LLogEvent> events = capture.Records();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, kLogError);
    EXPECT_EQ(static_cast<std::wstring>(events[0].source), L"Exception");
    EXPECT_EQ(static_cast<std::wstring>(events[0].message), message);
}

TEST(ExceptionTest, FromStandardExceptionLogsOneLineAndKeepsTheText) {
    LogCapture capture;
    const LException e(std::runtime_error("disk full"));
    ExpectOneExceptionLine(capture, L"disk full");
    EXPECT_EQ(std::wstring(e.message()), L"disk full");
    EXPECT_STREQ(e.what(), "disk full");
}

TEST(ExceptionTest, FromWideMessageLogsItAsOneLine) {
    LogCapture capture;
    const LException e(WideString(L"open failed\r\nC:\\data\\x.dcm"));
    // The CR LF pair becomes " <CR> " only in the logged record.
    ExpectOneExceptionLine(capture, L"open failed <CR> C:\\data\\x.dcm");
    EXPECT_EQ(std::wstring(e.message()), L"open failed\r\nC:\\data\\x.dcm"); // the message itself is kept
}

TEST(ExceptionTest, CopiesAndCatchesKeepTheMessageWithoutLoggingAgain) {
    LogCapture capture;
    try {
        throw LException(WideString(L"first"));
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), "first");
        const auto* typed = dynamic_cast<const LException*>(&caught);
        ASSERT_NE(typed, nullptr);
        LException copy(*typed);
        EXPECT_EQ(std::wstring(copy.message()), L"first");
        LException other(std::runtime_error("second"));
        // The assignment replaces the "second" text. Neither the copy constructor nor the
        // assignment adds a record, so only the two constructions are counted below.
        other = copy;
        EXPECT_EQ(std::wstring(other.message()), L"first");
        EXPECT_STREQ(other.what(), "first");
    }
    const std::vector<LLogEvent> events = capture.Records();
    ASSERT_EQ(events.size(), 2u); // "first" and "second", none for the copies
    EXPECT_EQ(static_cast<std::wstring>(events[1].message), L"second");
}

TEST(ExceptionTest, WhatIsTheMessageInTheAnsiCodePage) {
    // Puts back the code page saved at construction when the test ends, even after a failed ASSERT
    // returns early, so later tests see the original setting.
    struct Restore {
        int saved = GetAnsiCodePage();
        ~Restore() { SetAnsiCodePage(saved); }
    } restore;
    struct Case {
        int codePage;
        std::string what;
    } cases[] = {{65001, "\xE4\xB8\xAD x"}, {936, "\xD6\xD0 x"}, {1252, "? x"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        ASSERT_TRUE(SetAnsiCodePage(c.codePage));
        const LException e(WideString(L"\u4e2d x"));
        EXPECT_EQ(std::string(e.what()), c.what);
        EXPECT_EQ(std::wstring(e.message()), L"\u4e2d x");
        // Built back from a standard exception, the text reads through the same code page.
        if (c.codePage != 1252) {
            // Skipped for 1252: its '?' cannot be read back as the original character, so the
            // round trip could not match.
            const LException back{std::runtime_error(c.what)};
            EXPECT_EQ(std::wstring(back.message()), L"\u4e2d x");
        }
    }
}

} // namespace
