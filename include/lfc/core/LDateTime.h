// LDateTime: a local date and time held as an automation date (days since 1899-12-30 00:00:00, the
// fraction being the time of day: 0.5 is noon) plus a status: valid, invalid or null. No time zone is
// stored. Only the constructors from seconds since the epoch, CurrentDateTime and ToTimespec look at
// the local time zone; everything else works on the calendar fields alone.
//
// Valid dates lie in the years 100 to 9999 (values -657434 to 2958465.99...). Times are kept to the
// millisecond: a value is rounded to the nearest millisecond before it is split into fields, so a
// value a hair below midnight reads as midnight of the next day. Negative values follow the automation
// format: the whole part counts days back from 1899-12-30 and the absolute value of the fraction is the
// time of day (-1.25 is 1899-12-29 06:00:00, -0.5 is 1899-12-30 12:00:00). Arithmetic works on the
// plain number, so adding a fraction to a value before 1899-12-30 moves it the other way in time.
//
// A plain value without locks: one thread uses an object at a time. Nothing here throws except
// std::bad_alloc from the text results; failures show in the status. A constructor that fails leaves
// the value 0.0 with the status invalid unless stated otherwise.
#pragma once

#include "lfc/core/LExport.h"

#include <ctime>

#include "lfc/core/AnsiString.h"

class LFC_API LDateTime {
public:
    // What the text constructor takes from its text.
    enum LDateTimeFlag {
        kDateOnly = 0,    // the date at 00:00:00; a time in the text is checked, then dropped
        kTimeOnly = 1,    // the time of day on 1899-12-30; a date in the text is checked, then dropped
        kDateAndTime = 2, // both
    };
    enum LDateTimeStatus {
        kValid = 0,
        kInvalid = 1, // formats as "Invalid DateTime"
        kNull = 2,    // formats as the empty string
    };

    LDateTime() = default; // 0.0, valid (1899-12-30 00:00:00; IsEmpty)
    LDateTime(int days);
    LDateTime(double days);
    // Seconds since 1970-01-01 00:00:00 UTC, converted to local time and kept to the second. Invalid
    // when the local time cannot be computed or lies outside the years 100..9999. The `long` overload
    // takes the same seconds (time_t).
    LDateTime(long long seconds);
    LDateTime(long seconds);
    // From calendar fields. Invalid when a field is out of range or the day does not exist (February 30,
    // February 29 of 1900 or 2100, hour 25, second 60).
    LDateTime(unsigned year, int month, unsigned day, unsigned hour, unsigned minute, unsigned second);
    // The calendar fields of a broken-down time (tm_year + 1900, tm_mon + 1, tm_mday, tm_hour, tm_min,
    // tm_sec), checked as above; tm_wday, tm_yday and tm_isdst are not read.
    explicit LDateTime(const std::tm& fields);
    // Seconds since the epoch converted to local time, as the `long long` constructor; tv_nsec is dropped.
    explicit LDateTime(const std::timespec& time);

    // Reads a date, a time or both from text; leading and trailing white space is ignored:
    //   date  Y-M-D, Y/M/D or Y.M.D when the first number has 3 or 4 digits; otherwise M/D/Y, M-D-Y or
    //         M.D.Y (US order), where a year of 1 or 2 digits means 2000+Y below 30 and 1900+Y from 30
    //   time  H:M, H:M:S or H:M:S.fff (the fraction is kept to the millisecond, truncated), optionally
    //         followed by AM or PM (then H is 0..12); or H alone followed by AM or PM
    //   both  the date, then blanks or "T", then the time
    // A time without a date lies on 1899-12-30; a date without a time is at 00:00:00.
    // Results:
    //   - empty text or text of blanks only: 0.0, valid;
    //   - text of one of the forms above: its value, valid (the flag chooses the part kept);
    //   - text of none of the forms (text without digits, words, stray characters): 0.0, invalid;
    //   - text of one of the forms with a field out of range (month 13, February 30, hour 24, a year
    //     outside 100..9999): -1.0, invalid;
    //   - then, when the read failed and the text's ToInt() is at least 1, the failure is replaced by a
    //     valid value: a text of exactly 8 characters is read as YYYYMMDD (that date at 00:00:00, or 0.0
    //     when the date does not exist); any other text gives 0.0. So "20261204" is 2026-12-04 and
    //     "2026-13-01" or "20261399" are 0.0, valid.
    // The text ends at its first NUL character.
    LDateTime(const WideString& text, LDateTimeFlag flag);
    // As the text constructor with kDateAndTime; sets value and status.
    LDateTime& operator=(const WideString& text);
    // Set the value and keep the status.
    LDateTime& operator=(int days);
    LDateTime& operator=(double days);

    double Value() const { return m_value; }
    LDateTimeStatus Status() const { return static_cast<LDateTimeStatus>(m_status); }
    void SetStatus(LDateTimeStatus status) { m_status = status; }
    bool IsValid() const { return m_status == kValid; }
    // True exactly when the value is 0.0, whatever the status.
    bool IsEmpty() const { return m_value == 0.0; }

    // Text forms. A null value gives the empty string; an invalid one, or one outside the years
    // 100..9999, gives "Invalid DateTime".
    operator WideString() const;   // "%Y-%m-%d %H:%M:%S"
    WideString DateString() const; // "%Y-%m-%d"
    WideString TimeString() const; // "%H:%M:%S"
    WideString DayString() const;  // "%d"
    // %Y is the four-digit year; %m, %d, %H, %M and %S are two digits with leading zeros; %% is "%".
    // Every other character, a "%" before any other character included, is copied as it is.
    WideString Format(const WideString& pattern) const;
    // The fields as the number YYYYMMDDhhmmss (20261204063000). A value that is not valid (invalid,
    // null, or outside the years 100..9999) prints its six fields as -1, "-001-1-1-1-1-1", which reads
    // back as the number -1: the result is then -1.
    long long DateTimeInteger() const;

    // Whole days, truncated toward zero; values beyond the int range give INT_MIN/INT_MAX, NaN gives 0.
    explicit operator int() const;
    LDateTime GetDate() const; // valid; the whole days only
    LDateTime GetTime() const; // valid; the time of day only (0 <= value < 1), on 1899-12-30

    // The calendar fields. False, with the out-parameters untouched, when the value is not valid or lies
    // outside the years 100..9999.
    bool DecodeDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second,
                        int* millisecond = nullptr) const;
    // The calendar fields as a broken-down time, with tm_wday and tm_yday computed and tm_isdst -1.
    bool ToTm(std::tm& out) const;
    // The local time as seconds since the epoch (the platform's local time zone), milliseconds in
    // tv_nsec. False when not valid or when the time cannot be represented.
    bool ToTimespec(std::timespec& out) const;

    // The results are always valid; the difference of two values is the number of days between them.
    LDateTime operator+(const LDateTime& other) const { return LDateTime(m_value + other.m_value); }
    LDateTime operator+(int days) const { return LDateTime(m_value + days); }
    LDateTime operator+(double days) const { return LDateTime(m_value + days); }
    LDateTime operator-(const LDateTime& other) const { return LDateTime(m_value - other.m_value); }
    LDateTime operator-(int days) const { return LDateTime(m_value - days); }
    LDateTime operator-(double days) const { return LDateTime(m_value - days); }
    // These keep the status.
    LDateTime& operator+=(const LDateTime& other);
    LDateTime& operator+=(int days);
    LDateTime& operator+=(double days);

    // Now in local time, to the second.
    static LDateTime CurrentDateTime();
    static LDateTime CurrentDate(); // today at 00:00:00
    static LDateTime CurrentTime(); // the time of day of now, on 1899-12-30
    // A stamp that changes once a minute: days since 2006-11-01 00:00:00 (local) times 2048 plus
    // hour * 60 + minute of now.
    static unsigned int GetCurrentID();

private:
    void AssignText(const WideString& text, LDateTimeFlag flag);
    void AssignFields(long long year, long long month, long long day, long long hour, long long minute,
                      long long second);
    void AssignEpochSeconds(long long seconds);

    double m_value = 0.0;
    int m_status = kValid; // an LDateTimeStatus
};

inline LDateTime& LDateTime::operator+=(const LDateTime& other) {
    m_value += other.m_value;
    return *this;
}

inline LDateTime& LDateTime::operator+=(int days) {
    m_value += days;
    return *this;
}

inline LDateTime& LDateTime::operator+=(double days) {
    m_value += days;
    return *this;
}
