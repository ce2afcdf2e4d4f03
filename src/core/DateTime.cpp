/*
 * Converts between calendar fields, text, epoch seconds and a serial value kept in m_value with a
 * status: whole days counted from 1899-12-30, with the time of day as the fraction. Text goes
 * through ParseDateTimeText, where TextScanner feeds ScanText and ScanTime into a ParsedText whose
 * fields EncodeAutomationDate turns into a serial value. EncodeAutomationDate also decodes its own
 * result and compares it, so it both builds and validates a value. DecodeAutomationDate splits a
 * serial value back into fields for Format, DecodeDateTime, ToTm and ToTimespec. Epoch seconds
 * pass through the local time zone by way of localtime_r and mktime.
 */
#include "lfc/core/LDateTime.h"

#include <climits>
#include <cmath>
#include <ctime>

#include "core/DateTimeCalc.h"

namespace lfc::detail {
namespace {

constexpr long long kMsPerDay = 86400000;
// 1970-01-01 is serial day 25569 (1899-12-30 is day 0).
constexpr long long kEpochSerialDay = 25569;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12, day counted from 1; a day beyond
// the month's end runs on into the next month).
long long DaysFromCivil(long long year, long long month, long long day) {
    // January and February count as the last months of the previous year, so a leap day falls at
    // the end of the computed year. An era is a 400-year block of 146097 days, and the year - 399
    // keeps the division flooring for negative years. As a trace, 1970-01-01 gives year 1969, era
    // 4, yearOfEra 369 and dayOfYear 306, so dayOfEra is 135080 and 584388 + 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yearOfEra = year - era * 400;                       // 0..399
    const long long shiftedMonth = month > 2 ? month - 3 : month + 9;   // March is 0
    // (153 * m + 2) / 5 is the number of days from March 1 to the start of shifted month m. For
    // April (m = 1) it is 155 / 5 = 31.
    const long long dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1; // 0..365
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// This is the inverse of DaysFromCivil. Day 0 becomes 719468, which gives era 4 and dayOfEra
// 135080. The year formula removes the leap days, so yearOfEra is (135080 - 92 + 3) / 365 = 369
// and dayOfYear is 306. That yields shifted month 10, which is month 1, day 1, and year 369 + 1600
// + 1 = 1970.
void CivilFromDays(long long days, int& year, int& month, int& day) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097; // 0..146096
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear =
        dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100); // from March 1
    const long long shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

bool IsSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

wchar_t FoldAscii(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// A run of digits. The value stops growing at kSaturated, far beyond any field's range, so any number
// of digits is safe.
struct Number {
    int digits = 0;
    long long value = 0;
};
constexpr long long kSaturated = 1000000000000LL;

class TextScanner {
public:
    TextScanner(const wchar_t* begin, const wchar_t* end) : m_pos(begin), m_end(end) {}

    bool AtEnd() const { return m_pos == m_end; }
    wchar_t Peek() const { return m_pos < m_end ? *m_pos : L'\0'; }

    bool Accept(wchar_t c) {
        if (m_pos < m_end && *m_pos == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    bool ReadNumber(Number& n) {
        n = Number();
        while (m_pos < m_end && IsDigit(*m_pos)) {
            ++n.digits;
            // Past the cap, further digits only move the cursor. value therefore stays below about
            // 10^13 and cannot overflow.
            if (n.value < kSaturated) {
                n.value = n.value * 10 + (*m_pos - L'0');
            }
            ++m_pos;
        }
        return n.digits > 0;
    }

    // Milliseconds of a decimal fraction: the first three digits, the rest read and dropped.
    bool ReadFraction(int& millis) {
        millis = 0;
        int digits = 0;
        while (m_pos < m_end && IsDigit(*m_pos)) {
            if (digits < 3) {
                millis = millis * 10 + (*m_pos - L'0');
            }
            ++digits;
            ++m_pos;
        }
        // The fraction is scaled to three digits, so ".5" gives 500 and ".05" gives 50. From
        // ".1234" the digits past the third are dropped, giving 123 with no rounding.
        for (int i = digits; i < 3; ++i) {
            millis *= 10;
        }
        return digits > 0;
    }

    void SkipSpace() {
        while (m_pos < m_end && IsSpace(*m_pos)) {
            ++m_pos;
        }
    }

    // Case-insensitive ASCII word.
    bool AcceptWord(const char* word) {
        const wchar_t* p = m_pos;
        for (; *word != '\0'; ++word, ++p) {
            // Only the text is folded, so the word must be written in upper case. The cursor moves
            // only when the whole word matches.
            if (p == m_end || FoldAscii(*p) != static_cast<wchar_t>(*word)) {
                return false;
            }
        }
        m_pos = p;
        return true;
    }

private:
    const wchar_t* m_pos;
    const wchar_t* m_end;
};

enum class Meridiem { kNone, kAm, kPm };

struct ParsedText {
    bool hasDate = false;
    Number first, second, third; // the date's numbers in text order
    bool hasTime = false;
    Number hour, minute, seconds;
    int millis = 0;
    Meridiem meridiem = Meridiem::kNone;
};

// H:M[:S[.fff]] [AM|PM] or H AM|PM, up to the end of the text.
bool ScanTime(TextScanner& sc, ParsedText& p) {
    if (!sc.ReadNumber(p.hour)) {
        return false;
    }
    p.hasTime = true;
    bool hasMinutes = false;
    if (sc.Accept(L':')) {
        hasMinutes = true;
        if (!sc.ReadNumber(p.minute)) {
            return false;
        }
        if (sc.Accept(L':')) {
            if (!sc.ReadNumber(p.seconds)) {
                return false;
            }
            if (sc.Accept(L'.') && !sc.ReadFraction(p.millis)) {
                return false;
            }
        }
    }
    sc.SkipSpace();
    if (sc.AcceptWord("AM")) {
        p.meridiem = Meridiem::kAm;
    } else if (sc.AcceptWord("PM")) {
        p.meridiem = Meridiem::kPm;
    }
    // A bare number with neither minutes nor AM/PM is not accepted as a time. Any text left over
    // also fails the scan.
    return sc.AtEnd() && (hasMinutes || p.meridiem != Meridiem::kNone);
}

bool ScanText(const wchar_t* begin, const wchar_t* end, ParsedText& p) {
    TextScanner sc(begin, end);
    if (!sc.ReadNumber(p.first)) {
        return false;
    }
    // Without a date separator, the text is rescanned from the start with a fresh scanner, so the
    // first number is read again as the hour. p.first is left filled in, but hasDate stays false.
    const wchar_t sep = sc.Peek();
    if (sep != L'-' && sep != L'/' && sep != L'.') {
        TextScanner timeScanner(begin, end);
        return ScanTime(timeScanner, p);
    }
    sc.Accept(sep);
    // The second separator must equal the first, so "1-2/3" fails.
    if (!sc.ReadNumber(p.second) || !sc.Accept(sep) || !sc.ReadNumber(p.third)) {
        return false;
    }
    p.hasDate = true;
    if (sc.AtEnd()) {
        return true;
    }
    // A time may follow the date after a 'T', or after at least one whitespace character.
    if (sc.Accept(L'T') || sc.Accept(L't')) {
        return ScanTime(sc, p);
    }
    if (!IsSpace(sc.Peek())) {
        return false;
    }
    sc.SkipSpace();
    return ScanTime(sc, p);
}

} // namespace

bool DecodeAutomationDate(double value, DateTimeFields& out) {
    // The range is checked on the double before any cast, so a huge or infinite value never
    // reaches the conversion to long long.
    if (!std::isfinite(value) || value <= static_cast<double>(kFirstSerialDay - 1) ||
        value >= static_cast<double>(kLastSerialDay + 1)) {
        return false;
    }
    double whole = 0.0;
    const double fraction = std::modf(value, &whole);
    long long serialDay = static_cast<long long>(whole);
    // The fraction keeps the sign of value, and its magnitude is the time of day. So -1.25 is day
    // -1 at 6:00, because 0.25 × 86400000 = 21600000 ms.
    long long ms = std::llround(std::fabs(fraction) * static_cast<double>(kMsPerDay));
    if (ms >= kMsPerDay) { // rounded up to midnight: the next calendar day
        ms -= kMsPerDay;
        ++serialDay;
    }
    // The bounds are checked again because rounding up to the next day can move a value that was
    // in range one day past kLastSerialDay.
    if (serialDay < kFirstSerialDay || serialDay > kLastSerialDay) {
        return false;
    }
    CivilFromDays(serialDay - kEpochSerialDay, out.year, out.month, out.day);
    out.hour = static_cast<int>(ms / 3600000);
    out.minute = static_cast<int>(ms / 60000 % 60);
    out.second = static_cast<int>(ms / 1000 % 60);
    out.millisecond = static_cast<int>(ms % 1000);
    return true;
}

bool EncodeAutomationDate(long long year, long long month, long long day, long long hour, long long minute,
                          long long second, long long millisecond, double& value) {
    // Days up to 31 pass here in every month. DaysFromCivil rolls an impossible day into the next
    // month, and the round trip below then rejects it.
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999) {
        return false;
    }
    const long long serialDay = DaysFromCivil(year, month, day) + kEpochSerialDay;
    const long long ms = ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
    const double fraction = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
    // For days before 1899-12-30 the time is subtracted, so the fraction's magnitude is the time
    // of day, as DecodeAutomationDate reads it. Day -1 at 6:00 is -1.25.
    const double v = serialDay >= 0 ? static_cast<double>(serialDay) + fraction
                                    : static_cast<double>(serialDay) - fraction;
    DateTimeFields back;
    // The round trip rejects rolled-over dates, such as day 30 of month 2. It also rejects serial
    // days outside the range DecodeAutomationDate accepts, and any field that double rounding
    // would change.
    if (!DecodeAutomationDate(v, back) || back.year != year || back.month != month || back.day != day ||
        back.hour != hour || back.minute != minute || back.second != second ||
        back.millisecond != millisecond) {
        return false;
    }
    value = v;
    return true;
}

DateTextResult ParseDateTimeText(const std::wstring& text, LDateTime::LDateTimeFlag flag, double& value) {
    const wchar_t* begin = text.data();
    const wchar_t* end = begin + text.size();
    while (begin < end && IsSpace(*begin)) {
        ++begin;
    }
    while (end > begin && IsSpace(end[-1])) {
        --end;
    }
    ParsedText p;
    if (!ScanText(begin, end, p)) {
        return DateTextResult::kTypeMismatch;
    }

    // Text with no date takes serial day 0.
    long long year = 1899, month = 12, day = 30;
    if (p.hasDate) {
        // A first number of three or more digits means year-month-day order. Otherwise the order
        // is month-day-year.
        if (p.first.digits >= 3) {
            year = p.first.value;
            month = p.second.value;
            day = p.third.value;
        } else {
            month = p.first.value;
            day = p.second.value;
            year = p.third.value;
            if (p.third.digits <= 2) {
                // A year of one or two digits is given a century: 0..29 become 2000..2029, and
                // 30..99 become 1930..1999. A year written as "05" also counts as two digits and
                // becomes 2005.
                year += year < 30 ? 2000 : 1900;
            }
        }
    }
    long long hour = 0, minute = 0, second = 0, millis = 0;
    if (p.hasTime) {
        hour = p.hour.value;
        minute = p.minute.value;
        second = p.seconds.value;
        millis = p.millis;
        if (p.meridiem != Meridiem::kNone) {
            // With AM or PM the hour must be 0..12. 12 AM becomes hour 0, 12 PM stays 12, and 1 PM
            // becomes 13.
            if (hour > 12) {
                return DateTextResult::kOutOfRange;
            }
            hour = hour % 12 + (p.meridiem == Meridiem::kPm ? 12 : 0);
        }
    }
    double full = 0.0;
    // The full date and time are validated in every mode, so text with a bad time fails even when
    // only the date is kept.
    if (!EncodeAutomationDate(year, month, day, hour, minute, second, millis, full)) {
        return DateTextResult::kOutOfRange;
    }
    switch (flag) {
    case LDateTime::kDateOnly:
        // Cannot fail: the same date passed above.
        EncodeAutomationDate(year, month, day, 0, 0, 0, 0, value);
        break;
    case LDateTime::kTimeOnly:
        // Keeping only the time puts it on serial day 0, so the value is just the fraction.
        EncodeAutomationDate(1899, 12, 30, hour, minute, second, millis, value);
        break;
    default:
        value = full;
        break;
    }
    return DateTextResult::kOk;
}

unsigned int CurrentIdAt(const LDateTime& now) {
    static const LDateTime base(2006u, 11, 1u, 0u, 0u, 0u);
    const int days = static_cast<int>(now - base);
    int year = 0, month = 0, day = 0, hour = -1, minute = -1, second = 0;
    now.DecodeDateTime(year, month, day, hour, minute, second);
    // The whole part of now - base, cast to int, is multiplied by 2048. The minute of the day is
    // added to it; it runs from 0 to 1439 and so fits below 2048. For example, 01:30 adds 90.
    return static_cast<unsigned int>(days) * 2048u + static_cast<unsigned int>(hour * 60 + minute);
}

} // namespace lfc::detail

namespace {

using lfc::detail::DateTimeFields;

// The local time zone boundary: seconds since the epoch <-> local calendar fields.
bool LocalFieldsFromEpoch(long long seconds, std::tm& out) {
    const auto t = static_cast<std::time_t>(seconds);
    // The round-trip comparison catches epoch values that std::time_t cannot hold.
    if (static_cast<long long>(t) != seconds) {
        return false;
    }
    return localtime_r(&t, &out) != nullptr;
}

bool EpochFromLocalFields(const DateTimeFields& f, long long& seconds) {
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // A value of -1 lets mktime decide for itself whether daylight saving time applies.
    tm.tm_isdst = -1;
    tm.tm_wday = -1; // mktime sets it on success; -1 is also a valid result
    const std::time_t t = std::mktime(&tm);
    // mktime returns -1 both on error and for one second before the epoch. Only an unchanged
    // tm_wday marks a real failure.
    if (t == static_cast<std::time_t>(-1) && tm.tm_wday == -1) {
        return false;
    }
    seconds = static_cast<long long>(t);
    return true;
}

const wchar_t kInvalidText[] = L"Invalid DateTime";

void AppendDigits(std::wstring& out, int value, int width) {
    wchar_t buf[12];
    int n = 0;
    // Negative values print as 0. width is a minimum: 7 at width 2 gives "07", and 12345 at width
    // 4 keeps all five digits.
    unsigned int v = value < 0 ? 0u : static_cast<unsigned int>(value);
    do {
        buf[n++] = static_cast<wchar_t>(L'0' + v % 10);
        v /= 10;
    } while (v != 0 && n < 11);
    for (int i = n; i < width; ++i) {
        out += L'0';
    }
    while (n > 0) {
        out += buf[--n];
    }
}

} // namespace

LDateTime::LDateTime(int days) : m_value(days) {}

LDateTime::LDateTime(double days) : m_value(days) {}

// The seconds are read as local time through AssignEpochSeconds, and an unrepresentable value
// makes the result invalid.
LDateTime::LDateTime(long long seconds) {
    AssignEpochSeconds(seconds);
}

LDateTime::LDateTime(long seconds) {
    AssignEpochSeconds(seconds);
}

LDateTime::LDateTime(unsigned year, int month, unsigned day, unsigned hour, unsigned minute,
                     unsigned second) {
    AssignFields(year, month, day, hour, minute, second);
}

LDateTime::LDateTime(const std::tm& fields) {
    // The tm fields are widened before adding the offsets, so an extreme tm_year cannot overflow.
    AssignFields(static_cast<long long>(fields.tm_year) + 1900, static_cast<long long>(fields.tm_mon) + 1,
                 fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
}

LDateTime::LDateTime(const std::timespec& time) {
    // Only tv_sec is used, so the nanoseconds are dropped.
    AssignEpochSeconds(static_cast<long long>(time.tv_sec));
}

LDateTime::LDateTime(const WideString& text, LDateTimeFlag flag) {
    AssignText(text, flag);
}

LDateTime& LDateTime::operator=(const WideString& text) {
    AssignText(text, kDateAndTime);
    return *this;
}

LDateTime& LDateTime::operator=(int days) {
    m_value = days;
    return *this;
}

LDateTime& LDateTime::operator=(double days) {
    m_value = days;
    return *this;
}

void LDateTime::AssignFields(long long year, long long month, long long day, long long hour, long long minute,
                             long long second) {
    double v = 0.0;
    // Fields always produce whole seconds, and a date that fails validation leaves the value at
    // 0.0 and marks it invalid.
    if (lfc::detail::EncodeAutomationDate(year, month, day, hour, minute, second, 0, v)) {
        m_value = v;
        m_status = kValid;
    } else {
        m_value = 0.0;
        m_status = kInvalid;
    }
}

void LDateTime::AssignEpochSeconds(long long seconds) {
    std::tm tm{};
    if (LocalFieldsFromEpoch(seconds, tm)) {
        *this = LDateTime(tm);
    } else {
        m_value = 0.0;
        m_status = kInvalid;
    }
}

void LDateTime::AssignText(const WideString& text, LDateTimeFlag flag) {
    // The text ends at its first NUL.
    const std::wstring s(text.c_str());
    // Empty text, or text made only of spaces, gives a valid value of 0.0.
    if (s.find_first_not_of(L' ') == std::wstring::npos) {
        m_value = 0.0;
        m_status = kValid;
        return;
    }
    double v = 0.0;
    const lfc::detail::DateTextResult r = lfc::detail::ParseDateTimeText(s, flag, v);
    if (r == lfc::detail::DateTextResult::kOk) {
        m_value = v;
        m_status = kValid;
        return;
    }
    m_status = kInvalid;
    // A failed scan leaves 0.0, and a date or time out of range leaves -1.0. Either failure can
    // still be changed by the fallback below.
    m_value = r == lfc::detail::DateTextResult::kTypeMismatch ? 0.0 : -1.0;

    // Compact YYYYMMDD, or a number that is no date at all.
    const WideString whole(s);
    // If whole.ToInt() is below 1, the parse failure stands.
    if (whole.ToInt() < 1) {
        return;
    }
    // Any other number becomes valid at 0.0. An 8-character text is then split as YYYYMMDD, so
    // "19700101" gives year 1970, month 1, day 1. If the split date fails validation, the value
    // stays valid at 0.0.
    m_status = kValid;
    m_value = 0.0;
    if (s.size() == 8) {
        const long long year = WideString(s.substr(0, 4)).ToInt();
        const long long month = WideString(s.substr(4, 2)).ToInt();
        const long long day = WideString(s.substr(6, 2)).ToInt();
        if (lfc::detail::EncodeAutomationDate(year, month, day, 0, 0, 0, 0, v)) {
            m_value = v;
        }
    }
}

LDateTime::operator WideString() const {
    return Format(L"%Y-%m-%d %H:%M:%S");
}

WideString LDateTime::DateString() const {
    return Format(L"%Y-%m-%d");
}

WideString LDateTime::TimeString() const {
    return Format(L"%H:%M:%S");
}

WideString LDateTime::DayString() const {
    return Format(L"%d");
}

WideString LDateTime::Format(const WideString& pattern) const {
    // A null value formats as an empty string, while an invalid or undecodable value formats as
    // kInvalidText.
    if (m_status == kNull) {
        return WideString();
    }
    DateTimeFields f;
    if (m_status != kValid || !lfc::detail::DecodeAutomationDate(m_value, f)) {
        return WideString(kInvalidText);
    }
    std::wstring out;
    out.reserve(pattern.size() + 16);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const wchar_t c = pattern[i];
        // A '%' at the very end of the pattern is copied as it is.
        if (c != L'%' || i + 1 == pattern.size()) {
            out += c;
            continue;
        }
        switch (pattern[i + 1]) {
        case L'Y':
            AppendDigits(out, f.year, 4);
            break;
        case L'm':
            AppendDigits(out, f.month, 2);
            break;
        case L'd':
            AppendDigits(out, f.day, 2);
            break;
        case L'H':
            AppendDigits(out, f.hour, 2);
            break;
        case L'M':
            AppendDigits(out, f.minute, 2);
            break;
        case L'S':
            AppendDigits(out, f.second, 2);
            break;
        case L'%':
            out += L'%';
            break;
        default:
            out += c; // not a conversion: the "%" stays and the next character is copied next time round
            continue;
        }
        // This skips the conversion character that was just handled.
        ++i;
    }
    return WideString(std::move(out));
}

long long LDateTime::DateTimeInteger() const {
    DateTimeFields f;
    if (m_status != kValid || !lfc::detail::DecodeAutomationDate(m_value, f)) {
        return -1;
    }
    // The fields are packed as the decimal digits YYYYMMDDhhmmss, so 1970-01-01 00:00:00 gives
    // 19700101000000. Milliseconds are left out.
    return ((((f.year * 100LL + f.month) * 100 + f.day) * 100 + f.hour) * 100 + f.minute) * 100 + f.second;
}

LDateTime::operator int() const {
    if (std::isnan(m_value)) {
        return 0;
    }
    // Values are clamped to the int range and truncated toward zero, so -1.25 gives -1 and NaN
    // gives 0.
    if (m_value >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (m_value <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(m_value);
}

LDateTime LDateTime::GetDate() const {
    // Truncating toward zero keeps the signed day and drops the time.
    return LDateTime(std::trunc(m_value));
}

LDateTime LDateTime::GetTime() const {
    if (!std::isfinite(m_value)) {
        return LDateTime(0.0);
    }
    double whole = 0.0;
    // The time is the magnitude of the fraction, as DecodeAutomationDate reads it, so -1.25 gives
    // 0.25.
    return LDateTime(std::fabs(std::modf(m_value, &whole)));
}

bool LDateTime::DecodeDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second,
                               int* millisecond) const {
    DateTimeFields f;
    if (m_status != kValid || !lfc::detail::DecodeAutomationDate(m_value, f)) {
        return false;
    }
    year = f.year;
    month = f.month;
    day = f.day;
    hour = f.hour;
    minute = f.minute;
    second = f.second;
    if (millisecond != nullptr) {
        *millisecond = f.millisecond;
    }
    return true;
}

bool LDateTime::ToTm(std::tm& out) const {
    DateTimeFields f;
    if (m_status != kValid || !lfc::detail::DecodeAutomationDate(m_value, f)) {
        return false;
    }
    const long long days = lfc::detail::DaysFromCivil(f.year, f.month, f.day);
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // In C++, days % 7 can be negative, and the + 7 makes the sum non-negative. Day -1 gives (-1 +
    // 7 + 4) % 7 = 3, which is a Wednesday.
    tm.tm_wday = static_cast<int>(((days % 7) + 7 + 4) % 7); // 1970-01-01 was a Thursday
    // This is the count of days since January 1 of the same year, so January 1 itself is 0.
    tm.tm_yday = static_cast<int>(days - lfc::detail::DaysFromCivil(f.year, 1, 1));
    tm.tm_isdst = -1;
    out = tm;
    return true;
}

bool LDateTime::ToTimespec(std::timespec& out) const {
    DateTimeFields f;
    long long seconds = 0;
    // The fields are read as local time by mktime, and the milliseconds are added back as
    // nanoseconds.
    if (m_status != kValid || !lfc::detail::DecodeAutomationDate(m_value, f) ||
        !EpochFromLocalFields(f, seconds)) {
        return false;
    }
    out.tv_sec = static_cast<std::time_t>(seconds);
    out.tv_nsec = static_cast<long>(f.millisecond) * 1000000L;
    return true;
}

LDateTime LDateTime::CurrentDateTime() {
    return LDateTime(static_cast<long long>(std::time(nullptr)));
}

LDateTime LDateTime::CurrentDate() {
    return CurrentDateTime().GetDate();
}

LDateTime LDateTime::CurrentTime() {
    return CurrentDateTime().GetTime();
}

unsigned int LDateTime::GetCurrentID() {
    return lfc::detail::CurrentIdAt(CurrentDateTime());
}
