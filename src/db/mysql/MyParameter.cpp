// LMyParameter: the typed setters of the parameter records.
#include "db/mysql/MyRecords.h"
#include "lfc/db/mysql/LMyQuery.h"
#include "lfc/streams/LStream.h"
#include <cstring>
#include <stdexcept>

namespace lfc::detail {

void MyParams::Clear() {
    records.clear();
    index.clear();
    selected = -1;
}

// Every setter goes through this, so setting a value before ParamByName throws rather than writing
// to no record.
MyParam& MyParams::Selected() {
    if (selected < 0 || static_cast<std::size_t>(selected) >= records.size()) {
        throw std::logic_error("no parameter is selected: call ParamByName first");
    }
    return records[static_cast<std::size_t>(selected)];
}

} // namespace lfc::detail

namespace {

using lfc::detail::MyParam;

// Stores the raw native bytes of value; length is sizeof(T), e.g. 8 for a double or long long.
template <typename T>
void SetFixed(MyParam& record, enum_field_types type, const T& value) {
    record.type = type;
    record.buffer.resize(sizeof(T));
    std::memcpy(record.buffer.data(), &value, sizeof(T));
    record.length = sizeof(T);
}

void SetBytes(MyParam& record, enum_field_types type, const void* bytes, std::size_t length) {
    record.type = type;
    // Never empty, so the binding always has a buffer to point at.
    record.buffer.assign(static_cast<const unsigned char*>(bytes),
                         static_cast<const unsigned char*>(bytes) + length);
    record.buffer.push_back(0);
    // length excludes the zero pushed after the bytes, so the binding sends exactly the given
    // bytes.
    record.length = static_cast<unsigned long>(length);
}

} // namespace

LMyParameter::LMyParameter() : m_state(std::make_unique<lfc::detail::MyParams>()) {}
LMyParameter::~LMyParameter() = default;

void LMyParameter::SetBlobData(void* data, int length) {
    // Null data or a length of zero or less gives an empty blob of length 0, not SQL NULL.
    const std::size_t n = data != nullptr && length > 0 ? static_cast<std::size_t>(length) : 0;
    SetBytes(m_state->Selected(), MYSQL_TYPE_LONG_BLOB, data, n);
}

void LMyParameter::LoadFromStream(LStream& stream) {
    std::vector<unsigned char> bytes;
    unsigned char piece[65536];
    for (;;) {
        // Reads in 64 KiB pieces until Read returns 0 and keeps all of them, so the whole rest of
        // the stream is held in memory.
        const std::uint32_t n = stream.Read(piece, sizeof(piece));
        if (n == 0) {
            break;
        }
        bytes.insert(bytes.end(), piece, piece + n);
    }
    SetBytes(m_state->Selected(), MYSQL_TYPE_LONG_BLOB, bytes.data(), bytes.size());
}

void LMyParameter::AsBoolean(bool value) {
    // Sent as a one-byte integer (0 or 1), which a BIT(1), BOOLEAN or integer column takes alike.
    SetFixed(m_state->Selected(), MYSQL_TYPE_TINY, static_cast<signed char>(value ? 1 : 0));
}

void LMyParameter::AsDateTime(LDateTime value) {
    // A null date makes the parameter SQL NULL with no buffer; Process then binds a null buffer
    // pointer.
    if (value.Status() == LDateTime::kNull) {
        MyParam& record = m_state->Selected();
        record.type = MYSQL_TYPE_NULL;
        record.buffer.clear();
        record.length = 0;
        return;
    }
    MYSQL_TIME time{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    // When decoding fails the zero-initialised MYSQL_TIME is sent unchanged.
    if (value.DecodeDateTime(year, month, day, hour, minute, second, &millisecond)) {
        time.year = static_cast<unsigned>(year);
        time.month = static_cast<unsigned>(month);
        time.day = static_cast<unsigned>(day);
        time.hour = static_cast<unsigned>(hour);
        time.minute = static_cast<unsigned>(minute);
        time.second = static_cast<unsigned>(second);
        // Milliseconds to the microseconds MYSQL_TIME holds: 250 gives 250000.
        time.second_part = static_cast<unsigned long>(millisecond) * 1000ul;
    }
    time.time_type = MYSQL_TIMESTAMP_DATETIME;
    SetFixed(m_state->Selected(), MYSQL_TYPE_TIMESTAMP, time);
}

void LMyParameter::AsFloat(double value) {
    SetFixed(m_state->Selected(), MYSQL_TYPE_DOUBLE, value);
}

void LMyParameter::AsInteger(int value) {
    SetFixed(m_state->Selected(), MYSQL_TYPE_LONG, value);
}

void LMyParameter::AsString(WideString value) {
    // The text is sent as UTF-8 bytes.
    const std::string bytes = lfc::detail::ToMyText(value);
    SetBytes(m_state->Selected(), MYSQL_TYPE_STRING, bytes.data(), bytes.size());
}

void LMyParameter::AsBigInt(long long value) {
    SetFixed(m_state->Selected(), MYSQL_TYPE_LONGLONG, value);
}

WideString LMyParameter::Name() {
    // Only a negative selection gives an empty name; any other selection goes through Selected and
    // its check.
    return m_state->selected >= 0 ? m_state->Selected().name : WideString();
}

int LMyParameter::Count() {
    return static_cast<int>(m_state->records.size());
}
