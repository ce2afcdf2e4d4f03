/*
 * Tests LDateTime, which pairs an automation date with a status. The date is days since 1899-12-30
 * as a double, with the fraction as the time of day. The status (valid, invalid, null) is kept
 * apart from the value: a valid status can still print "Invalid DateTime" when the value has no
 * calendar date. Cases cover formatting, building from fields, reading many text forms,
 * arithmetic, conversions to and from time_t, timespec and tm under a fixed TZ, and the minute
 * stamp of the current time. Helpers in lfc::detail are called directly to compare the calendar
 * against a plain day counter and to see parser verdicts the class hides.
 */
#include "lfc/core/LDateTime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "core/DateTimeCalc.h"

namespace {

// Formats through WideString's conversion from LDateTime and compares its std::wstring base.
std::wstring Text(const LDateTime& d) {
    return static_cast<const std::wstring&>(WideString(d));
}

// UTF-8 form of a wide text, for SCOPED_TRACE and assertion messages.
std::string Narrow(const std::wstring& w) {
    return WideString(w).ToUtf8();
}

// Sets TZ for the scope of a test and restores the previous setting.
class ScopedTimeZone {
public:
    // The old value is copied into m_old because setenv may overwrite the storage getenv returned.
    // tzset makes later local-time conversions see the new zone.
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            m_hadOld = true;
            m_old = old;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    // Unsets TZ when there was none before, so later tests see the same environment as before.
    ~ScopedTimeZone() {
        if (m_hadOld) {
            setenv("TZ", m_old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // Copying is deleted so one saved setting is never restored twice.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool m_hadOld = false;
    std::string m_old;
};

// Gregorian rule: 2000 is leap, 1900 and 2100 are not.
bool IsLeap(int y) {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

int DaysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12, since it indexes kDays with m - 1.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

} // namespace

TEST(DateTimeTest, ValuesFormatAsTheirCalendarTime) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const wchar_t* text;
    } cases[] = {
        {0.0, L"1899-12-30 00:00:00"},
        {2.0, L"1900-01-01 00:00:00"},
        {0.25, L"1899-12-30 06:00:00"},
        {-1.25, L"1899-12-29 06:00:00"}, // negative: whole part back in days, fraction is the time
        {-0.5, L"1899-12-30 12:00:00"},
        {60.0, L"1900-02-28 00:00:00"},
        {61.0, L"1900-03-01 00:00:00"}, // 1900 has no February 29
        {25569.0, L"1970-01-01 00:00:00"},
        {36526.0, L"2000-01-01 00:00:00"},
        {0.9999999999, L"1899-12-31 00:00:00"},        // rounded to the millisecond before splitting
        {-1.9999999999, L"1899-12-30 00:00:00"},       // ... also before 1899-12-30
        {0.5 + 0.7 / 86400.0, L"1899-12-30 12:00:00"}, // 700 ms: seconds are not rounded up
        {-657434.0, L"0100-01-01 00:00:00"},
        {-657434.75, L"0100-01-01 18:00:00"},
        {2958465.0 + 86399.0 / 86400.0, L"9999-12-31 23:59:59"},
        {-657435.0, L"Invalid DateTime"},
        {2958466.0, L"Invalid DateTime"},
        {2958465.9999999999, L"Invalid DateTime"}, // rounds into the year 10000
        {1e300, L"Invalid DateTime"},
        {-1e300, L"Invalid DateTime"},
        {nan, L"Invalid DateTime"},
        {inf, L"Invalid DateTime"},
        {-inf, L"Invalid DateTime"},
    };
    // Negative values count whole days back but measure the fraction forward from midnight: -1.25
    // is 1899-12-29 06:00. Day 60 is 1900-02-28, because day 2 is 1900-01-01. Values are rounded
    // to the millisecond before splitting, so 2958465.9999999999 reaches day 2958466 in the year
    // 10000 and is invalid.
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        LDateTime d(c.value);
        EXPECT_EQ(d.Status(), LDateTime::kValid); // the status is the caller's; only the text says it
        EXPECT_EQ(Text(d), c.text);
    }
}

TEST(DateTimeTest, FieldsGiveTheAutomationValue) {
    struct Case {
        unsigned y;
        int mo;
        unsigned d, h, mi, s;
        double value;
    } cases[] = {
        {1899, 12, 30, 0, 0, 0, 0.0},
        {1900, 1, 1, 0, 0, 0, 2.0},
        {1899, 12, 29, 6, 0, 0, -1.25},
        {1899, 12, 30, 18, 0, 0, 0.75},
        {1970, 1, 1, 0, 0, 0, 25569.0},
        {2000, 2, 29, 12, 0, 0, 36585.5},
        {2026, 12, 4, 6, 30, 0, 46360.0 + 6.5 / 24.0},
        {100, 1, 1, 0, 0, 0, -657434.0},
        {100, 1, 1, 12, 0, 0, -657434.5},
        {9999, 12, 31, 23, 59, 59, 2958465.0 + 86399.0 / 86400.0},
        {1600, 2, 29, 0, 0, 0, -109512.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi);
        LDateTime d(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(d.Status(), LDateTime::kValid);
        // A tolerance is needed because fractions such as 6.5/24 have no exact double.
        EXPECT_NEAR(d.Value(), c.value, 1e-9);
        int y = 0, mo = 0, day = 0, h = 0, mi = 0, s = 0;
        // The fields read back must equal those the value was built from.
        ASSERT_TRUE(d.DecodeDateTime(y, mo, day, h, mi, s));
        EXPECT_EQ(y, static_cast<int>(c.y));
        EXPECT_EQ(mo, c.mo);
        EXPECT_EQ(day, static_cast<int>(c.d));
        EXPECT_EQ(h, static_cast<int>(c.h));
        EXPECT_EQ(mi, static_cast<int>(c.mi));
        EXPECT_EQ(s, static_cast<int>(c.s));
    }
}

// Every day of the valid range, against a plain day counter: the calendar (leap years 1900, 2000,
// 2100 included) and both directions of the conversion.
TEST(DateTimeTest, EveryDayOfTheRangeRoundTrips) {
    // The counter starts at 0100-01-01, which must be the date of kFirstSerialDay for the
    // comparisons to line up.
    int y = 100, m = 1, d = 1;
    long long failures = 0;
    for (long long serial = lfc::detail::kFirstSerialDay; serial <= lfc::detail::kLastSerialDay; ++serial) {
        // Gives each day a scattered time of day. The + 86400 and second % make negative serials
        // non-negative, since % keeps the dividend's sign: serial -1 gives -7919, then 78481,
        // which is 21:48:01.
        const int seconds = static_cast<int>((serial * 7919) % 86400 + 86400) % 86400;
        const int h = seconds / 3600, mi = seconds / 60 % 60, s = seconds % 60;
        lfc::detail::DateTimeFields f;
        double back = 0.0;
        const double frac = seconds / 86400.0;
        // A negative value with a time subtracts the fraction, matching the rule above: day -1 at
        // 06:00 is -1.25.
        const double value = serial >= 0 ? serial + frac : serial - frac;
        const bool ok = lfc::detail::DecodeAutomationDate(value, f) && f.year == y && f.month == m &&
                        f.day == d && f.hour == h && f.minute == mi && f.second == s &&
                        lfc::detail::EncodeAutomationDate(y, m, d, h, mi, s, 0, back) &&
                        std::fabs(back - value) < 1e-9;
        // Every failure is counted, but only the first five are reported, keeping the output short
        // across about 3.6 million days.
        if (!ok && ++failures <= 5) {
            ADD_FAILURE() << "serial " << serial << " expected " << y << "-" << m << "-" << d << " " << h
                          << ":" << mi << ":" << s << " got " << f.year << "-" << f.month << "-" << f.day
                          << " " << f.hour << ":" << f.minute << ":" << f.second;
        }
        // Advances the plain counter to the next calendar day, wrapping months and years with
        // DaysInMonth.
        if (++d > DaysInMonth(y, m)) {
            d = 1;
            if (++m > 12) {
                m = 1;
                ++y;
            }
        }
    }
    EXPECT_EQ(failures, 0);
    // After 9999-12-31 the counter must have rolled over to the year 10000, which proves the loop
    // covered the whole range.
    EXPECT_EQ(y, 10000); // the loop ended exactly after 9999-12-31
}

TEST(DateTimeTest, TextRoundTripsAcrossTheRange) {
    for (long long serial = lfc::detail::kFirstSerialDay; serial <= lfc::detail::kLastSerialDay;
         serial += 9973) {
        const double frac = static_cast<double>((serial * 31) % 86400 + 86400) / 86400.0 - 1.0;
        const LDateTime d(serial >= 0 ? serial + std::fabs(frac) : serial - std::fabs(frac));
        const std::wstring text = Text(d);
        SCOPED_TRACE(Narrow(text));
        LDateTime parsed;
        // Assigning the text must parse it back to the formatted value, within 1e-8 since the text
        // holds only whole seconds.
        parsed = WideString(text);
        EXPECT_EQ(parsed.Status(), LDateTime::kValid);
        EXPECT_NEAR(parsed.Value(), d.Value(), 1e-8);
        EXPECT_EQ(Text(parsed), text);
    }
}

// The cases include UINT_MAX and INT_MAX fields, which must be rejected and not wrap into a valid
// date.
TEST(DateTimeTest, ImpossibleFieldsAreInvalid) {
    struct Case {
        unsigned y;
        int mo;
        unsigned d, h, mi, s;
    } cases[] = {
        {2026, 2, 30, 0, 0, 0},       {1900, 2, 29, 0, 0, 0},
        {2100, 2, 29, 0, 0, 0},       {2026, 4, 31, 0, 0, 0},
        {2026, 1, 1, 24, 0, 0},       {2026, 1, 1, 25, 0, 0},
        {2026, 1, 1, 0, 60, 0},       {2026, 1, 1, 0, 0, 60},
        {2026, 0, 1, 0, 0, 0},        {2026, 13, 1, 0, 0, 0},
        {2026, -1, 1, 0, 0, 0},       {2026, 1, 0, 0, 0, 0},
        {2026, 1, 32, 0, 0, 0},       {99, 12, 31, 23, 59, 59},
        {10000, 1, 1, 0, 0, 0},       {0, 1, 1, 0, 0, 0},
        {UINT_MAX, 1, 1, 0, 0, 0},    {2026, INT_MAX, 1, 0, 0, 0},
        {2026, 1, UINT_MAX, 0, 0, 0}, {2026, 1, 1, UINT_MAX, UINT_MAX, UINT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s);
        LDateTime d(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(d.Status(), LDateTime::kInvalid);
        EXPECT_EQ(Text(d), L"Invalid DateTime");
        // An invalid date packs to -1 (see the note near the end of
        // TextFormsOfValidInvalidAndNull).
        EXPECT_EQ(d.DateTimeInteger(), -1);
        int y = 7, mo = 7, day = 7, h = 7, mi = 7, s = 7;
        EXPECT_FALSE(d.DecodeDateTime(y, mo, day, h, mi, s));
        // Six fields of 7 sum to 42, so a failed decode left every output untouched.
        EXPECT_EQ(y + mo + day + h + mi + s, 42); // untouched
    }
    // Their neighbours exist.
    EXPECT_TRUE(LDateTime(2000u, 2, 29u, 0u, 0u, 0u).IsValid());
    EXPECT_TRUE(LDateTime(2024u, 2, 29u, 23u, 59u, 59u).IsValid());
    EXPECT_TRUE(LDateTime(2100u, 2, 28u, 0u, 0u, 0u).IsValid());

    // tm_year counts from 1900 and tm_mon from 0, so these fields are 2026 December.
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 11;
    tm.tm_mday = 4;
    tm.tm_hour = 6;
    tm.tm_min = 30;
    EXPECT_EQ(Text(LDateTime(tm)), L"2026-12-04 06:30:00");
    tm.tm_sec = 60; // a leap second has no automation date
    EXPECT_FALSE(LDateTime(tm).IsValid());
    tm.tm_sec = 0;
    tm.tm_year = INT_MAX;
    // A year of INT_MAX must be rejected.
    EXPECT_FALSE(LDateTime(tm).IsValid());
}

TEST(DateTimeTest, TextFormsAreRead) {
    using F = LDateTime::LDateTimeFlag;
    struct Case {
        const wchar_t* text;
        F flag;
        const wchar_t* expected;
    } cases[] = {
        {L"2026-12-04 06:30:00", LDateTime::kDateAndTime, L"2026-12-04 06:30:00"},
        {L"2026-12-04", LDateTime::kDateAndTime, L"2026-12-04 00:00:00"},
        {L"06:30:15", LDateTime::kDateAndTime, L"1899-12-30 06:30:15"},
        {L"6:05", LDateTime::kDateAndTime, L"1899-12-30 06:05:00"},
        {L"2026-12-04T06:30:00", LDateTime::kDateAndTime, L"2026-12-04 06:30:00"},
        {L"2026-12-04t06:30", LDateTime::kDateAndTime, L"2026-12-04 06:30:00"},
        {L"2026-12-04T06:30:00.999", LDateTime::kDateAndTime, L"2026-12-04 06:30:00"},
        {L"2026/12/04 18:05", LDateTime::kDateAndTime, L"2026-12-04 18:05:00"},
        {L"2026.12.04", LDateTime::kDateAndTime, L"2026-12-04 00:00:00"},
        {L"2026-1-2", LDateTime::kDateAndTime, L"2026-01-02 00:00:00"},
        {L"12/04/2026 6:05 PM", LDateTime::kDateAndTime, L"2026-12-04 18:05:00"},
        {L"12/4/26", LDateTime::kDateAndTime, L"2026-12-04 00:00:00"},
        {L"1/2/99", LDateTime::kDateAndTime, L"1999-01-02 00:00:00"},
        {L"12-04-2026", LDateTime::kDateAndTime, L"2026-12-04 00:00:00"},
        {L"6 PM", LDateTime::kDateAndTime, L"1899-12-30 18:00:00"},
        {L"12:00 AM", LDateTime::kDateAndTime, L"1899-12-30 00:00:00"},
        {L"12:30pm", LDateTime::kDateAndTime, L"1899-12-30 12:30:00"},
        {L" \t2026-12-04 \t 06:30:00\r\n", LDateTime::kDateAndTime, L"2026-12-04 06:30:00"},
        {L"0100-01-01", LDateTime::kDateAndTime, L"0100-01-01 00:00:00"},
        {L"9999-12-31 23:59:59", LDateTime::kDateAndTime, L"9999-12-31 23:59:59"},
        {L"1899-12-29 06:00", LDateTime::kDateAndTime, L"1899-12-29 06:00:00"},
        {L"2026-12-04 06:30:00", LDateTime::kDateOnly, L"2026-12-04 00:00:00"},
        {L"2026-12-04 06:30:00", LDateTime::kTimeOnly, L"1899-12-30 06:30:00"},
        {L"06:30", LDateTime::kDateOnly, L"1899-12-30 00:00:00"},
        {L"2026-12-04", LDateTime::kTimeOnly, L"1899-12-30 00:00:00"},
    };
    // Two-digit years go to 2026 for 26 and 1999 for 99. A time alone lands on day 0 (1899-12-30).
    // Milliseconds never round the seconds up. kDateOnly drops the time and kTimeOnly the date,
    // and a missing requested part counts as zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text) + " flag " + std::to_string(c.flag));
        LDateTime d(WideString(c.text), c.flag);
        EXPECT_EQ(d.Status(), LDateTime::kValid);
        EXPECT_EQ(Text(d), c.expected);
        if (c.flag == LDateTime::kDateAndTime) {
            // The starting value and null status must both be replaced by the assigned text, which
            // gives the same value as the constructor.
            LDateTime assigned(5.0);
            assigned.SetStatus(LDateTime::kNull);
            assigned = WideString(c.text);
            EXPECT_EQ(assigned.Status(), LDateTime::kValid);
            EXPECT_EQ(assigned.Value(), d.Value());
        }
    }

    // The optional pointer receives the millisecond part: .25 seconds is 250.
    int y, mo, day, h, mi, s, ms = 0;
    ASSERT_TRUE(LDateTime(WideString(L"2026-12-04T06:30:00.25"), LDateTime::kDateAndTime)
                    .DecodeDateTime(y, mo, day, h, mi, s, &ms));
    EXPECT_EQ(ms, 250);
    // -1.25 is exact in binary, so the parse is checked for exact equality.
    EXPECT_EQ(LDateTime(WideString(L"1899-12-29 06:00"), LDateTime::kDateAndTime).Value(), -1.25);

    // The text ends at its first NUL.
    const wchar_t withNul[] = L"2026-12-04\0garbage";
    LDateTime d;
    // The length passed includes "garbage", but reading stops at the NUL.
    d = WideString(withNul, static_cast<unsigned>(sizeof(withNul) / sizeof(wchar_t) - 1));
    EXPECT_EQ(Text(d), L"2026-12-04 00:00:00");
}

// Texts whose ToInt() is below 1, so the failure stands: 0.0 when the text is of no accepted form,
// -1.0 when it is of one with a field out of range.
TEST(DateTimeTest, UnreadableTextIsInvalid) {
    struct Case {
        const wchar_t* text;
        double value;
    } cases[] = {
        {L"abc", 0.0},
        {L"-", 0.0},
        {L"T", 0.0},
        {L"PM", 0.0},
        {L"0", 0.0},
        {L"-5", 0.0},
        {L"-1:00", 0.0},
        {L"0:00:00 PMX", 0.0},
        {L"0:00:", 0.0},
        {L"0/1/2026 junk", 0.0},
        {L"0/1-2026", 0.0},
        {L"00:00:00.", 0.0},
        {L"\t", 0.0},
        {L"0:99", -1.0},
        {L"00:00:60", -1.0},
        {L"0/1/2026", -1.0},
        {L"0/32/2026", -1.0},
        {L"00-13-2026", -1.0},
        {L"0:00:00 13 PM", 0.0},
        {L"0000-01-01", -1.0},
        {L"0/1/99999999999999999999", -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        for (LDateTime::LDateTimeFlag flag :
             {LDateTime::kDateOnly, LDateTime::kTimeOnly, LDateTime::kDateAndTime}) {
            LDateTime d(WideString(c.text), flag);
            EXPECT_EQ(d.Status(), LDateTime::kInvalid);
            // 0.0 when no form matched, -1.0 when a form matched but a field was out of range. The
            // same holds under each of the three flags.
            EXPECT_EQ(d.Value(), c.value);
            EXPECT_EQ(Text(d), L"Invalid DateTime");
        }
    }

    // The reader's verdict before a leading number turns it into 0.0, valid.
    using R = lfc::detail::DateTextResult;
    struct Verdict {
        const wchar_t* text;
        R result;
    } verdicts[] = {
        {L"13:00 PM", R::kOutOfRange},
        {L"24:00", R::kOutOfRange},
        {L"2026-13-01", R::kOutOfRange},
        {L"2026-02-30", R::kOutOfRange},
        {L"10000-01-01", R::kOutOfRange},
        {L"99-01-01", R::kOutOfRange},
        {L"12/04/2026 6:05 XM", R::kTypeMismatch},
        {L"2026-12-04 junk", R::kTypeMismatch},
        {L"20261204", R::kTypeMismatch},
        {L"12 PM", R::kOk},
    };
    for (const Verdict& v : verdicts) {
        SCOPED_TRACE(Narrow(v.text));
        // value is preset only so the call has a place to write; only the verdict is checked.
        double value = 123.0;
        EXPECT_EQ(lfc::detail::ParseDateTimeText(v.text, LDateTime::kDateAndTime, value), v.result);
    }
}

TEST(DateTimeTest, BlankAndNumericTextIsValid) {
    struct Case {
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {L"", L"1899-12-30 00:00:00"},
        {L"    ", L"1899-12-30 00:00:00"},
        {L"20261204", L"2026-12-04 00:00:00"}, // YYYYMMDD
        {L"20240229", L"2024-02-29 00:00:00"},
        {L"20261399", L"1899-12-30 00:00:00"}, // month 13: 0.0
        {L"20260230", L"1899-12-30 00:00:00"},
        {L"00991231", L"1899-12-30 00:00:00"}, // year 99
        {L"2026120", L"1899-12-30 00:00:00"},  // any other number: 0.0
        {L"202612040", L"1899-12-30 00:00:00"},
        {L"2026-13-01", L"1899-12-30 00:00:00"},
        {L"2026-02-30 10:00", L"1899-12-30 00:00:00"},
        {L"24:00", L"1899-12-30 00:00:00"},
        {L"2026-12-04 junk", L"1899-12-30 00:00:00"},
        {L"2026x12x", L"1899-12-30 00:00:00"}, // 8 characters, but not a date
    };
    // Blank text reads as 0.0 and valid. Exactly eight digits read as YYYYMMDD. Any other failed
    // text with a leading number also falls back to 0.0 with a valid status.
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        for (LDateTime::LDateTimeFlag flag :
             {LDateTime::kDateOnly, LDateTime::kTimeOnly, LDateTime::kDateAndTime}) {
            LDateTime d(WideString(c.text), flag);
            EXPECT_EQ(d.Status(), LDateTime::kValid);
            EXPECT_EQ(Text(d), c.expected);
        }
    }
    LDateTime blank(WideString(L"   "), LDateTime::kDateAndTime);
    // Blank text gives 0.0, which counts as empty.
    EXPECT_TRUE(blank.IsEmpty());
    // "00000000" has ToInt() 0: the failed read stands.
    EXPECT_FALSE(LDateTime(WideString(L"00000000"), LDateTime::kDateAndTime).IsValid());
}

TEST(DateTimeTest, OddTextNeverBreaksTheReader) {
    // Long digit runs, huge exponents, out-of-range wchar_t values and full-width digits must all
    // be read without breaking the reader.
    std::vector<std::wstring> texts = {
        std::wstring(10000, L'9'),
        std::wstring(100, L'9') + L"-1-1",
        L"1-1-" + std::wstring(100, L'9'),
        L"2026-12-04 1:2:3." + std::wstring(5000, L'7'),
        L"2026-12-04 " + std::wstring(5000, L' ') + L"1:2",
        std::wstring(5000, L':'),
        std::wstring(5000, L' ') + L"x",
        L"1E+999",
        L"1E+99999999999999999999",
        L"0x7FFFFFFFFFFFFFFF",
        L"-99999999999999999999",
        std::wstring(1, static_cast<wchar_t>(-1)),
        std::wstring(1, static_cast<wchar_t>(0x10FFFF)) + L"2026-12-04",
        std::wstring(L"2026-12-04") + static_cast<wchar_t>(0xD800),
        L"\uFF12\uFF10\uFF12\uFF16-01-01", // full-width digits are not digits here
        L"2026--12-04",
        L"2026-12-",
        L"2026-12-04T",
        L"2026-12-04 T06:30",
        L"12:",
        L":12",
        L"1:2:3:4",
        L"1.2.3.4",
        L"AMPM",
        L"12 AM PM",
        L"2026/12-04",
    };
    // Every text of up to four characters over the reader's alphabet.
    const wchar_t alphabet[] = L"019-/.: TAPM";
    // Twelve characters; the minus one drops the terminating NUL.
    const size_t n = sizeof(alphabet) / sizeof(wchar_t) - 1;
    for (size_t len = 1; len <= 4; ++len) {
        size_t count = 1;
        for (size_t i = 0; i < len; ++i) {
            count *= n;
        }
        // n to the power len texts: 12, 144, 1728 and 20736, in all 22620.
        for (size_t k = 0; k < count; ++k) {
            std::wstring t;
            // k is read as base-n digits, least significant first, so every text of length len
            // appears exactly once.
            for (size_t i = 0, v = k; i < len; ++i, v /= n) {
                t += alphabet[v % n];
            }
            texts.push_back(t);
        }
    }
    for (const std::wstring& t : texts) {
        for (LDateTime::LDateTimeFlag flag :
             {LDateTime::kDateOnly, LDateTime::kTimeOnly, LDateTime::kDateAndTime}) {
            LDateTime d(WideString(t), flag);
            // A valid result must have a printable calendar date, and a failed one must hold 0.0
            // or -1.0.
            if (d.IsValid()) {
                const std::wstring text = Text(d);
                ASSERT_NE(text, L"Invalid DateTime") << Narrow(t);
            } else {
                ASSERT_TRUE(d.Value() == 0.0 || d.Value() == -1.0) << Narrow(t);
            }
        }
    }
}

TEST(DateTimeTest, ArithmeticStatuses) {
    LDateTime invalid(2026u, 2, 30u, 0u, 0u, 0u);
    ASSERT_EQ(invalid.Status(), LDateTime::kInvalid);
    EXPECT_EQ(Text(invalid), L"Invalid DateTime");

    // Binary operators give a valid result computed from the stored value, which is 0.0 here: 0 +
    // 1 prints as 1899-12-31.
    const LDateTime sum = invalid + 1;
    EXPECT_TRUE(sum.IsValid());
    EXPECT_EQ(Text(sum), L"1899-12-31 00:00:00");
    EXPECT_TRUE((invalid + 0.5).IsValid());
    EXPECT_TRUE((invalid - LDateTime(1)).IsValid());

    // Compound assignment and assigning a number keep the old status. The value goes 0 + 1 + 0.5 +
    // 1 = 2.5.
    LDateTime kept = invalid;
    kept += 1;
    EXPECT_EQ(kept.Status(), LDateTime::kInvalid);
    kept += 0.5;
    kept += LDateTime(1);
    EXPECT_EQ(kept.Status(), LDateTime::kInvalid);
    EXPECT_EQ(kept.Value(), 2.5);
    kept = 7; // assignment of a number keeps the status too
    EXPECT_EQ(kept.Status(), LDateTime::kInvalid);
    kept = 7.5;
    EXPECT_EQ(kept.Status(), LDateTime::kInvalid);
    EXPECT_EQ(kept.Value(), 7.5);

    const LDateTime a(2026u, 12, 4u, 6u, 0u, 0u);
    const LDateTime b(2026u, 12, 1u, 18u, 0u, 0u);
    EXPECT_DOUBLE_EQ((a - b).Value(), 2.5);
    EXPECT_EQ(Text(b + 2.5), L"2026-12-04 06:00:00");
    EXPECT_EQ(Text(a - 3), L"2026-12-01 06:00:00");
    EXPECT_EQ(Text(a + LDateTime(0.25)), L"2026-12-04 12:00:00");

    struct Case {
        double value;
        int days;
        double date;
        double time;
    } cases[] = {
        {2.75, 2, 2.0, 0.75},         {-1.25, -1, -1.0, 0.25},        {-0.5, 0, 0.0, 0.5},
        {1e300, INT_MAX, 1e300, 0.0}, {-1e300, INT_MIN, -1e300, 0.0},
    };
    // Converting to int truncates toward zero and clamps at INT_MAX and INT_MIN. GetDate keeps the
    // whole days and GetTime the fraction's magnitude (-1.25 gives 0.25). Both return valid
    // results even from an invalid source.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        LDateTime d(c.value);
        d.SetStatus(LDateTime::kInvalid);
        EXPECT_EQ(static_cast<int>(d), c.days);
        EXPECT_EQ(d.GetDate().Value(), c.date);
        EXPECT_TRUE(d.GetDate().IsValid());
        EXPECT_DOUBLE_EQ(d.GetTime().Value(), c.time);
        EXPECT_TRUE(d.GetTime().IsValid());
    }
    // NaN converts to zero days.
    EXPECT_EQ(static_cast<int>(LDateTime(std::numeric_limits<double>::quiet_NaN())), 0);
    EXPECT_EQ(Text(LDateTime(-1.25).GetTime()), L"1899-12-30 06:00:00");
}

TEST(DateTimeTest, TextFormsOfValidInvalidAndNull) {
    const LDateTime d(2026u, 12, 4u, 6u, 30u, 0u);
    EXPECT_EQ(Text(d), L"2026-12-04 06:30:00");
    EXPECT_EQ(static_cast<const std::wstring&>(d.DateString()), L"2026-12-04");
    EXPECT_EQ(static_cast<const std::wstring&>(d.TimeString()), L"06:30:00");
    EXPECT_EQ(static_cast<const std::wstring&>(d.DayString()), L"04");
    // Packs the fields as the decimal digits YYYYMMDDhhmmss.
    EXPECT_EQ(d.DateTimeInteger(), 20261204063000LL);
    EXPECT_EQ(static_cast<const std::wstring&>(d.Format(L"QPFC%Y%m%d")), L"QPFC20261204");
    // "%%" becomes "%", while an unknown specifier and a lone trailing "%" are kept as written.
    EXPECT_EQ(static_cast<const std::wstring&>(d.Format(L"%%Y %q 100% %")), L"%Y %q 100% %");
    EXPECT_EQ(static_cast<const std::string&>(AnsiString(WideString(d))), "2026-12-04 06:30:00");

    LDateTime invalid(2026u, 12, 4u, 25u, 0u, 0u);
    LDateTime null(46360.0);
    null.SetStatus(LDateTime::kNull);
    // 1e9 days lies far beyond 9999-12-31.
    LDateTime unreadable(1e9); // valid status, but no calendar date
    for (const LDateTime* x : {&invalid, &unreadable}) {
        EXPECT_EQ(Text(*x), L"Invalid DateTime");
        EXPECT_EQ(static_cast<const std::wstring&>(x->DateString()), L"Invalid DateTime");
        EXPECT_EQ(static_cast<const std::wstring&>(x->TimeString()), L"Invalid DateTime");
        EXPECT_EQ(static_cast<const std::wstring&>(x->DayString()), L"Invalid DateTime");
    }
    // Null prints as empty text in every form, not as "Invalid DateTime".
    EXPECT_EQ(Text(null), L"");
    EXPECT_EQ(null.DateString().size(), 0u);
    EXPECT_EQ(null.TimeString().size(), 0u);
    EXPECT_EQ(null.DayString().size(), 0u);
    // Not empty despite the null status, since its value is nonzero.
    EXPECT_FALSE(null.IsEmpty());
    LDateTime nullZero;
    nullZero.SetStatus(LDateTime::kNull);
    EXPECT_TRUE(nullZero.IsEmpty()); // only the value counts

    // Six fields of -1 printed with "%04d%02d%02d%02d%02d%02d" read back as -1.
    EXPECT_EQ(AnsiString("-001-1-1-1-1-1").ToInt64(), -1);
    EXPECT_EQ(invalid.DateTimeInteger(), -1);
    EXPECT_EQ(null.DateTimeInteger(), -1);
    EXPECT_EQ(unreadable.DateTimeInteger(), -1);
}

TEST(DateTimeTest, LocalTimeBoundary) {
    {
        // In UTC, second 253402300799 is the last second of 9999. Each case is repeated as a
        // timespec with 999999999 ns, which still shows the same second, so nanoseconds are
        // dropped, not rounded.
        ScopedTimeZone utc("UTC");
        struct Case {
            long long seconds;
            const wchar_t* text;
        } cases[] = {
            {0, L"1970-01-01 00:00:00"},
            {86399, L"1970-01-01 23:59:59"},
            {-1, L"1969-12-31 23:59:59"},
            {1700000000, L"2023-11-14 22:13:20"},
            {253402300799LL, L"9999-12-31 23:59:59"},
            {253402300800LL, L"Invalid DateTime"}, // the year 10000
            {-62135596800LL, L"Invalid DateTime"}, // the year 1
            {LLONG_MAX, L"Invalid DateTime"},
            {LLONG_MIN, L"Invalid DateTime"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.seconds);
            EXPECT_EQ(Text(LDateTime(c.seconds)), c.text);
            std::timespec ts{};
            ts.tv_sec = static_cast<std::time_t>(c.seconds);
            ts.tv_nsec = 999999999;
            EXPECT_EQ(Text(LDateTime(ts)), c.text);
        }
        // The plain long argument takes the time_t path, giving the same text as the long long
        // cases.
        EXPECT_EQ(Text(LDateTime(86399L)), L"1970-01-01 23:59:59"); // time_t

        std::timespec out{};
        ASSERT_TRUE(LDateTime(1700000000LL).ToTimespec(out));
        EXPECT_EQ(out.tv_sec, 1700000000);
        EXPECT_EQ(out.tv_nsec, 0);
        // Half a second past the epoch splits into tv_sec 0 and tv_nsec 500000000.
        ASSERT_TRUE((LDateTime(25569.0) + 0.5 / 86400.0).ToTimespec(out));
        EXPECT_EQ(out.tv_sec, 0);
        EXPECT_EQ(out.tv_nsec, 500000000);
        EXPECT_FALSE(LDateTime(2026u, 2, 30u, 0u, 0u, 0u).ToTimespec(out));
    }
    {
        ScopedTimeZone east("CST-8"); // eight hours east of UTC, no daylight saving
        // The POSIX TZ sign is reversed, so "CST-8" gives local 08:00 at the epoch. ToTimespec
        // treats the fields as local time, so 08:00 maps back to 0.
        EXPECT_EQ(Text(LDateTime(0LL)), L"1970-01-01 08:00:00");
        std::timespec out{};
        ASSERT_TRUE(LDateTime(1970u, 1, 1u, 8u, 0u, 0u).ToTimespec(out));
        EXPECT_EQ(out.tv_sec, 0);
        ASSERT_TRUE(LDateTime(1700000000LL).ToTimespec(out));
        EXPECT_EQ(out.tv_sec, 1700000000);
    }

    std::tm tm{};
    ASSERT_TRUE(LDateTime(2026u, 12, 4u, 6u, 30u, 15u).ToTm(tm));
    EXPECT_EQ(tm.tm_year, 126);
    EXPECT_EQ(tm.tm_mon, 11);
    EXPECT_EQ(tm.tm_mday, 4);
    EXPECT_EQ(tm.tm_hour, 6);
    EXPECT_EQ(tm.tm_min, 30);
    EXPECT_EQ(tm.tm_sec, 15);
    // tm_yday is zero-based: 334 days before December plus 3 gives 337. tm_isdst -1 leaves
    // daylight saving undecided.
    EXPECT_EQ(tm.tm_wday, 5); // a Friday
    EXPECT_EQ(tm.tm_yday, 337);
    EXPECT_EQ(tm.tm_isdst, -1);
    ASSERT_TRUE(LDateTime(1899u, 12, 29u, 0u, 0u, 0u).ToTm(tm));
    // 1899-12-29 is 46361 days before 2026-12-04, a multiple of 7, so it is also a Friday.
    EXPECT_EQ(tm.tm_wday, 5);
    EXPECT_EQ(Text(LDateTime(tm)), L"1899-12-29 00:00:00");
    EXPECT_FALSE(LDateTime(1e9).ToTm(tm));
}

TEST(DateTimeTest, CurrentTimeAndMinuteStamp) {
    struct Case {
        LDateTime now;
        unsigned int id;
    } cases[] = {
        {LDateTime(2006u, 11, 2u, 1u, 5u, 0u), 2113u},
        {LDateTime(2006u, 11, 1u, 0u, 0u, 0u), 0u},
        {LDateTime(2006u, 11, 1u, 23u, 59u, 59u), 1439u},
        {LDateTime(2026u, 12, 4u, 6u, 30u, 0u), 7338u * 2048u + 390u},
    };
    // The stamp is the day count from 2006-11-01 times 2048 plus the minute of the day, with
    // seconds ignored. 2006-11-02 01:05 gives 2048 + 65 = 2113.
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(Text(c.now)));
        EXPECT_EQ(lfc::detail::CurrentIdAt(c.now), c.id);
    }

    // The calls run in order between before and after, so the stamp and the date must fall between
    // the values taken from those two readings.
    const LDateTime before = LDateTime::CurrentDateTime();
    const unsigned int id = LDateTime::GetCurrentID();
    const LDateTime date = LDateTime::CurrentDate();
    const LDateTime time = LDateTime::CurrentTime();
    const LDateTime after = LDateTime::CurrentDateTime();
    ASSERT_TRUE(before.IsValid());
    EXPECT_LE(before.Value(), after.Value());
    EXPECT_GE(id, lfc::detail::CurrentIdAt(before));
    EXPECT_LE(id, lfc::detail::CurrentIdAt(after));
    EXPECT_EQ(date.Value(), std::trunc(date.Value()));
    EXPECT_GE(date.Value(), before.GetDate().Value());
    EXPECT_LE(date.Value(), after.GetDate().Value());
    EXPECT_GE(time.Value(), 0.0);
    EXPECT_LT(time.Value(), 1.0);
    int y, mo, d, h, mi, s, ms = -1;
    ASSERT_TRUE(before.DecodeDateTime(y, mo, d, h, mi, s, &ms));
    // The current time carries whole seconds only.
    EXPECT_EQ(ms, 0); // whole seconds
}
