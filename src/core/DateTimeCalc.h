// Calendar arithmetic behind LDateTime: automation date <-> calendar fields, the text reader, and the
// minute stamp. Pure functions on their arguments (no time zone, no global state); thread-safe.
#pragma once

#include <string>

#include "lfc/core/LDateTime.h"

namespace lfc::detail {

// The automation date of 1899-12-30 is day 0; these are the serial days of 0100-01-01 and 9999-12-31.
constexpr long long kFirstSerialDay = -657434;
constexpr long long kLastSerialDay = 2958465;

struct DateTimeFields {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Splits an automation date into fields after rounding it to the nearest millisecond. False for NaN,
// infinities and values outside the years 100..9999.
bool DecodeAutomationDate(double value, DateTimeFields& out);

// Builds the automation date of the fields and checks it by converting it back: false when a field is
// out of range or the fields name a day that does not exist. `value` is untouched on failure.
bool EncodeAutomationDate(long long year, long long month, long long day, long long hour, long long minute,
                          long long second, long long millisecond, double& value);

enum class DateTextResult {
    kOk,
    kTypeMismatch, // the text is of none of the accepted forms
    kOutOfRange,   // the text has an accepted form but a field is out of range
};

// Reads text in the forms LDateTime's text constructor documents. Leading and trailing white space is
// skipped; the text is read whole (embedded NULs are ordinary characters here and make it fail).
DateTextResult ParseDateTimeText(const std::wstring& text, LDateTime::LDateTimeFlag flag, double& value);

// GetCurrentID's stamp for the given "now".
unsigned int CurrentIdAt(const LDateTime& now);

} // namespace lfc::detail
