// LODBCPrameter: the typed setters of the parameter records.
#include "db/odbc/ODBCRecords.h"
#include "lfc/core/CodePage.h"
#include "lfc/db/odbc/LODBCQuery.h"
#include "lfc/streams/LStream.h"
#include <cstring>
#include <stdexcept>

namespace lfc::detail {

// Run calls this after every execution, so each run needs its parameters named and set again.
void ODBCParams::Clear() {
    records.clear();
    index.clear();
    selected = nullptr;
    count = 0;
    active = false;
    indicators.clear();
}

// Every setter writes into the selected record, so ParamByName must have chosen one; otherwise
// std::logic_error is thrown.
ODBCValue& ODBCParams::Selected() {
    if (selected == nullptr) {
        throw std::logic_error("no parameter is selected: call ParamByName first");
    }
    return *selected;
}

} // namespace lfc::detail

namespace {

// The value is already in its slot; this records only its types and size and marks the record
// bound.
void SetFixed(lfc::detail::ODBCValue& value, SQLSMALLINT bufferType, SQLSMALLINT sqlType, SQLULEN size) {
    value.bufferType = bufferType;
    value.sqlType = sqlType;
    value.columnSize = size;
    value.definedSize = size;
    value.decimalDigits = 0;
    value.length = static_cast<SQLLEN>(size);
    value.indicator = 0;
    value.bound = true;
}

// Two zero bytes follow the copy so that a UTF-16 text ends in a terminator, while length and the
// indicator count only the value. Empty input leaves just the two zeros, with length 0.
void SetBytes(lfc::detail::ODBCValue& value, SQLSMALLINT bufferType, SQLSMALLINT sqlType, const char* bytes,
              std::size_t length) {
    value.data.assign(bytes, bytes + length);
    value.data.push_back('\0');
    value.data.push_back('\0');
    value.bufferType = bufferType;
    value.sqlType = sqlType;
    value.length = static_cast<SQLLEN>(length);
    value.columnSize = length;
    value.definedSize = length;
    value.decimalDigits = 0;
    value.indicator = value.length;
    value.bound = true;
}

} // namespace

LODBCPrameter::LODBCPrameter() : m_state(std::make_unique<lfc::detail::ODBCParams>()) {}
LODBCPrameter::~LODBCPrameter() = default;

// A null pointer or a length of zero or less sends an empty binary value.
void LODBCPrameter::SetBlobData(void* data, int length) {
    const std::size_t n = data != nullptr && length > 0 ? static_cast<std::size_t>(length) : 0;
    SetBytes(m_state->Selected(), SQL_C_BINARY, SQL_VARBINARY, static_cast<const char*>(data), n);
}

// Reads 8192-byte pieces until Read returns 0, then sends everything as one binary value.
void LODBCPrameter::LoadFromStream(LStream& stream) {
    std::vector<char> bytes;
    char piece[8192];
    for (;;) {
        const std::uint32_t n = stream.Read(piece, sizeof(piece));
        if (n == 0) {
            break;
        }
        bytes.insert(bytes.end(), piece, piece + n);
    }
    SetBytes(m_state->Selected(), SQL_C_BINARY, SQL_VARBINARY, bytes.data(), bytes.size());
}

void LODBCPrameter::AsBoolean(bool value) {
    auto& record = m_state->Selected();
    record.bit = value ? 1 : 0;
    SetFixed(record, SQL_C_BIT, SQL_BIT, 1);
}

// Milliseconds become the nanosecond fraction, so 250 ms gives 250000000. If decoding fails, the
// zeroed timestamp is sent. A size of 23 with 3 digits fits yyyy-mm-dd hh:mm:ss.fff.
void LODBCPrameter::AsDateTime(LDateTime value) {
    auto& record = m_state->Selected();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    record.timestamp = SQL_TIMESTAMP_STRUCT{};
    if (value.DecodeDateTime(year, month, day, hour, minute, second, &millisecond)) {
        record.timestamp.year = static_cast<SQLSMALLINT>(year);
        record.timestamp.month = static_cast<SQLUSMALLINT>(month);
        record.timestamp.day = static_cast<SQLUSMALLINT>(day);
        record.timestamp.hour = static_cast<SQLUSMALLINT>(hour);
        record.timestamp.minute = static_cast<SQLUSMALLINT>(minute);
        record.timestamp.second = static_cast<SQLUSMALLINT>(second);
        record.timestamp.fraction = static_cast<SQLUINTEGER>(millisecond) * 1000000u;
    }
    SetFixed(record, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23);
    record.decimalDigits = 3;
}

void LODBCPrameter::AsFloat(double value) {
    auto& record = m_state->Selected();
    record.f64 = value;
    SetFixed(record, SQL_C_DOUBLE, SQL_DOUBLE, 8);
}

void LODBCPrameter::AsInteger(int value) {
    auto& record = m_state->Selected();
    record.i32 = value;
    SetFixed(record, SQL_C_SLONG, SQL_INTEGER, 4);
}

// The text is sent as UTF-16LE bytes, so its size and length count bytes: abc gives 6.
void LODBCPrameter::AsString(WideString value) {
    const std::string bytes = lfc::WideToUtf16LE(value.data(), value.size());
    SetBytes(m_state->Selected(), SQL_C_WCHAR, SQL_WVARCHAR, bytes.data(), bytes.size());
}

void LODBCPrameter::AsBigInt(long long value) {
    auto& record = m_state->Selected();
    record.i64 = value;
    SetFixed(record, SQL_C_SBIGINT, SQL_BIGINT, 8);
}

WideString LODBCPrameter::Name() {
    return m_state->selected ? m_state->selected->name : WideString();
}
