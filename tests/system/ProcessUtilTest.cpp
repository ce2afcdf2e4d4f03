/*
 * Checks the process, service, system-version, CPU and GUID helpers of SystemUtil.h against this
 * running test program and the live system. It also feeds fixed text to the parsers
 * ServiceStateFromSystemd and ParseOsRelease. Process lookups use the test executable's own name,
 * read from /proc/self/exe.
 */
#include "lfc/system/SystemUtil.h"

#include "platform/SystemInfo.h"
#include "system/ServiceState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

std::string OwnProgramName() {
    return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

TEST(ProcessUtilTest, ProcessesAreFoundByProgramNameIgnoringCase) {
    const unsigned long self = static_cast<unsigned long>(getpid());
    LVector<unsigned long> all;
    ASSERT_TRUE(GetProcessIdList(all));
    EXPECT_NE(std::find(all.begin(), all.end(), self), all.end());

    // The list starts non-empty with a made-up id. The later lookup of an unknown name expects an
    // empty list, so a lookup replaces the list's contents rather than appending.
    LVector<unsigned long> mine{12345};
    // The name is passed upper-cased, so the match must ignore case.
    EXPECT_TRUE(GetAppProcessIdList(mine, AnsiString(OwnProgramName()).UpperCase()));
    EXPECT_NE(std::find(mine.begin(), mine.end(), self), mine.end());
    // Other copies of this test program may start or end meanwhile: the id found must be one of
    // those running under the name just before or just after the lookup.
    const unsigned int found = FindProcessId(WideString(AnsiString(OwnProgramName())));
    LVector<unsigned long> after;
    EXPECT_TRUE(GetAppProcessIdList(after, AnsiString(OwnProgramName())));
    EXPECT_TRUE(std::find(mine.begin(), mine.end(), found) != mine.end() ||
                std::find(after.begin(), after.end(), found) != after.end())
        << found;

    EXPECT_TRUE(GetAppProcessIdList(mine, "no-such-program-here"));
    EXPECT_TRUE(mine.empty());
    EXPECT_EQ(FindProcessId(L"no-such-program-here"), 0u);
    EXPECT_EQ(FindProcessId(L""), 0u);
    EXPECT_TRUE(FindProcessName(static_cast<unsigned int>(self)).empty());
}

TEST(ProcessUtilTest, ServiceStatesFromSystemd) {
    struct Case {
        const char* answer;
        int state;
    } cases[] = {
        {"LoadState=loaded\nActiveState=active\n", kServiceRunning},
        {"ActiveState=reloading\nLoadState=loaded\n", kServiceRunning},
        {"LoadState=loaded\nActiveState=activating\n", kServiceStartPending},
        {"LoadState=loaded\nActiveState=deactivating\n", kServiceStopPending},
        {"LoadState=loaded\nActiveState=inactive\n", kServiceStopped},
        {"LoadState=loaded\nActiveState=failed\n", kServiceStopped},
        {"LoadState=not-found\nActiveState=inactive\n", kServiceUnknown},
        {"LoadState=loaded\nActiveState=maintenance\n", kServiceUnknown},
        {"", kServiceUnknown},
    };
    // Answers hold "Key=Value" lines in any order. A LoadState other than "loaded" gives unknown
    // whatever ActiveState says. "reloading" counts as running and "failed" as stopped. An
    // ActiveState not listed, or no text at all, gives unknown.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(lfc::detail::ServiceStateFromSystemd(c.answer), c.state);
    }
    // Names that are no unit, or units that do not exist, have no state.
    for (const wchar_t* name : {L"", L"--all", L"a b", L"x;reboot", L"lfc-no-such-unit-here"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        EXPECT_EQ(QueryServiceStatus(name), kServiceUnknown);
    }
}

TEST(ProcessUtilTest, OsVersionIsReadOnce) {
    const LOsVersionInfo* info = GetOsVersionInfo();
    ASSERT_NE(info, nullptr);
    // The second call returns the same pointer, so the information is read once and kept.
    EXPECT_EQ(GetOsVersionInfo(), info);
    EXPECT_EQ(std::string(info->systemName), "Linux");
    EXPECT_GT(info->majorVersion, 0u);
    // The release text must begin with "major.minor": major 6 and minor 1 need a release starting
    // "6.1".
    EXPECT_EQ(std::string(info->release)
                  .rfind(std::to_string(info->majorVersion) + "." + std::to_string(info->minorVersion), 0),
              0u);

    lfc::detail::SystemVersion v;
    // PRETTY_NAME wins over NAME. The line starting with "#" is skipped, and double or single
    // quotes are removed. An escaped quote inside stays as a plain quote, a trailing "\r" is
    // dropped, and a line without "=" is ignored.
    lfc::detail::ParseOsRelease("NAME=\"Plain\"\n# PRETTY_NAME=no\nID=debian\nVERSION_ID='12'\n"
                                "PRETTY_NAME=\"Say \\\"hi\\\"\"\r\nBROKEN\n",
                                v);
    EXPECT_EQ(v.osName, "Say \"hi\"");
    EXPECT_EQ(v.osId, "debian");
    EXPECT_EQ(v.osVersionId, "12");
    lfc::detail::SystemVersion named;
    // Without PRETTY_NAME, the unquoted NAME is used.
    lfc::detail::ParseOsRelease("NAME=Plain\n", named);
    EXPECT_EQ(named.osName, "Plain");
}

TEST(ProcessUtilTest, CpuUsageStartsAtZeroThenStaysInRange) {
    // Relies on no earlier GetCpuUsage call in this process. Later calls must give a percentage
    // from 0 to 100.
    EXPECT_EQ(GetCpuUsage(), 0); // the first call of the process
    for (int i = 0; i < 3; ++i) {
        const int usage = GetCpuUsage();
        EXPECT_GE(usage, 0);
        EXPECT_LE(usage, 100);
    }
}

// Days since 2005-01-01 times 2048 plus hour * 60 + minute.
unsigned int StampNow() {
    const LDateTime now = LDateTime::CurrentDateTime();
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    now.DecodeDateTime(y, mo, d, h, mi, s);
    const double days = std::floor(now.Value() - LDateTime(2005u, 1, 1u, 0u, 0u, 0u).Value());
    // Minutes of the day reach at most 1439, below 2048, so they fit beside the day count. Day 10
    // at 13:05 gives 10 * 2048 + 785 = 21265.
    return static_cast<unsigned int>(static_cast<unsigned long long>(days) * 2048u + h * 60u + mi);
}

TEST(ProcessUtilTest, GuidCarriesTheTimeStampAndRandomBits) {
    const unsigned int before = StampNow();
    const unsigned long long a = CreateGUID();
    const unsigned long long b = CreateGUID();
    const unsigned int after = StampNow();
    for (const unsigned long long guid : {a, b}) {
        const auto high = static_cast<unsigned int>(guid >> 32);
        // The stamp is taken before and after because the minute may turn between the two
        // readings. The high word of each GUID must match one of them.
        EXPECT_TRUE(high == before || high == after) << high;
    }
    // Two GUIDs made in the same minute must still differ in their low 32 bits.
    EXPECT_NE(a & 0xFFFFFFFFu, b & 0xFFFFFFFFu);
}

} // namespace
