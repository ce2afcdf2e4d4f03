// LMyField and the column records: the values of the current row.
#include "db/mysql/MyRecords.h"
#include "lfc/core/CodePage.h"
#include "lfc/db/mysql/LMyQuery.h"
#include "lfc/streams/LStream.h"
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace lfc::detail {

namespace {

// Fills a zeroed T from the start of the bound buffer, copying no more bytes than the buffer
// holds, so a short buffer leaves the rest of T zero; the memcpy also avoids reading a T straight
// from an unaligned byte vector.
template <typename T>
T Slot(const MyColumn& column) {
    T value{};
    std::memcpy(&value, column.buffer.data(), std::min(sizeof(T), column.buffer.size()));
    return value;
}

// LDateTime values here count days, so a millisecond count is divided by this to get a fraction of
// a day.
constexpr double kMillisecondsPerDay = 86400000.0;

// A date and time to the millisecond; a time of day stands on the day dates count from; a date of
// zeros (which the server allows) has no value.
LVariant DateTimeOf(const MYSQL_TIME& t, enum_field_types type) {
    // second_part holds microseconds; the division truncates to whole milliseconds, e.g. 123456
    // gives 123.
    const int milliseconds = static_cast<int>(t.second_part / 1000);
    if (type == MYSQL_TYPE_TIME) {
        // A TIME becomes a day fraction, negated when neg is set: 01:30:00 gives 5400 s, 5400000
        // ms, and 5400000 / 86400000 = 0.0625; a duration over 24 hours gives a value above 1.
        const double seconds = t.hour * 3600.0 + t.minute * 60.0 + t.second + milliseconds / 1000.0;
        return LVariant(LDateTime((t.neg ? -seconds : seconds) * 1000.0 / kMillisecondsPerDay));
    }
    if (t.year == 0 && t.month == 0 && t.day == 0) {
        return LVariant();
    }
    // The whole seconds go through LDateTime's own date check; a date it does not accept gives an
    // empty variant, like the zero date.
    const LDateTime whole(t.year, static_cast<int>(t.month), t.day, t.hour, t.minute, t.second);
    if (whole.Status() != LDateTime::kValid) {
        return LVariant();
    }
    const double fraction = milliseconds / kMillisecondsPerDay;
    // For a negative whole value the fraction is subtracted rather than added, so the milliseconds
    // grow the magnitude in both cases.
    return LVariant(LDateTime(whole.Value() >= 0 ? whole.Value() + fraction : whole.Value() - fraction));
}

// Reads the BIT bytes most significant first, at most 8 of them: bytes 0x01 0x02 give 258.
unsigned long long BitsOf(const MyColumn& column) {
    unsigned long long bits = 0;
    const unsigned char* bytes = column.Bytes();
    for (unsigned long i = 0; i < column.length && i < 8; ++i) {
        bits = (bits << 8) | bytes[i];
    }
    return bits;
}

} // namespace

// Numeric, bit and temporal types are bound as fixed binary values; every other type, including
// those bound as text, counts as bytes and is measured by length.
bool MyColumn::IsBytes() const {
    switch (type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_TIME:
        return false;
    default:
        return true;
    }
}

void MyColumns::Clear() {
    columns.clear();
    index.clear();
    // Without a selection or row, Value and the LMyField accessors give empty or zero results
    // until the next Open fills the records.
    selected = -1;
    hasRow = false;
}

const MyColumn* MyColumns::Selected() const {
    // A selection that no longer fits the column list gives null, the same as no selection.
    if (selected < 0 || static_cast<std::size_t>(selected) >= columns.size()) {
        return nullptr;
    }
    return &columns[static_cast<std::size_t>(selected)];
}

LVariant MyColumns::Value() const {
    const MyColumn* column = Selected();
    if (column == nullptr || !hasRow || column->isNull) {
        return LVariant();
    }
    const MyColumn& c = *column;
    switch (c.type) {
    case MYSQL_TYPE_TINY:
        // A signed TINY is widened to short; an unsigned one stays unsigned char.
        return c.isUnsigned ? LVariant(Slot<unsigned char>(c))
                            : LVariant(static_cast<short>(Slot<signed char>(c)));
    case MYSQL_TYPE_SHORT:
        return c.isUnsigned ? LVariant(Slot<unsigned short>(c)) : LVariant(Slot<short>(c));
    case MYSQL_TYPE_LONG:
        return c.isUnsigned ? LVariant(Slot<unsigned int>(c)) : LVariant(Slot<int>(c));
    case MYSQL_TYPE_LONGLONG:
        return c.isUnsigned ? LVariant(Slot<unsigned long long>(c)) : LVariant(Slot<long long>(c));
    case MYSQL_TYPE_FLOAT:
        return LVariant(static_cast<double>(Slot<float>(c)));
    case MYSQL_TYPE_DOUBLE:
        return LVariant(Slot<double>(c));
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        // The bytes are not terminated within length, so exactly length bytes are copied into a
        // std::string for strtod; digits past double precision are lost here, while AsString keeps
        // them.
        return LVariant(
            std::strtod(std::string(reinterpret_cast<const char*>(c.Bytes()), c.length).c_str(), nullptr));
    case MYSQL_TYPE_BIT:
        // BIT(1) gives a boolean, any wider BIT the unsigned integer from BitsOf.
        return c.definedLength <= 1 ? LVariant(BitsOf(c) != 0) : LVariant(BitsOf(c));
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_TIME:
        return DateTimeOf(Slot<MYSQL_TIME>(c), c.type);
    default:
        break;
    }
    // Bytes() gives the re-read data when the value did not fit the bound buffer; a binary
    // character set gives a byte vector, anything else is decoded as UTF-8 text.
    if (c.binary) {
        return LVariant(LVector<std::uint8_t>(c.Bytes(), c.Bytes() + c.length));
    }
    return LVariant(FromMyText(reinterpret_cast<const char*>(c.Bytes()), c.length));
}

} // namespace lfc::detail

using lfc::detail::MyColumn;

LMyField::LMyField() : m_state(std::make_unique<lfc::detail::MyColumns>()) {}
LMyField::~LMyField() = default;

int LMyField::Size() {
    const MyColumn* column = m_state->Selected();
    if (column == nullptr || !m_state->hasRow || column->isNull) {
        return 0;
    }
    // Decimal and BIT values report the bytes the server sent; other fixed types report their
    // bound buffer size, e.g. 4 for LONG and sizeof(MYSQL_TIME) for dates.
    const bool variable = column->IsBytes() || column->type == MYSQL_TYPE_DECIMAL ||
                          column->type == MYSQL_TYPE_NEWDECIMAL || column->type == MYSQL_TYPE_BIT;
    return variable ? static_cast<int>(column->length) : static_cast<int>(column->buffer.size());
}

int LMyField::NumericScale() {
    const MyColumn* column = m_state->Selected();
    return column ? static_cast<int>(column->decimals) : 0;
}

int LMyField::DefinedSize() {
    const MyColumn* column = m_state->Selected();
    return column ? static_cast<int>(column->definedLength) : 0;
}

void LMyField::GetBlobData(void* buffer, int length) {
    const MyColumn* column = m_state->Selected();
    if (column == nullptr || !m_state->hasRow || column->isNull || !column->IsBytes() || buffer == nullptr ||
        length <= 0) {
        return;
    }
    // Copies at most length bytes with no terminator: a smaller caller buffer gets the first
    // length bytes, and for a non-bytes column or NULL value nothing is written.
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(length), column->length);
    std::memcpy(buffer, column->Bytes(), n);
}

void LMyField::SaveToStream(LStream& stream) {
    const MyColumn* column = m_state->Selected();
    // An empty value writes nothing, the same as NULL.
    if (column != nullptr && m_state->hasRow && !column->isNull && column->IsBytes() && column->length > 0) {
        stream.WriteBuffer(column->Bytes(), static_cast<std::uint32_t>(column->length));
    }
}

bool LMyField::AsBoolean() {
    return Value().ToBool();
}

LDateTime LMyField::AsDateTime() {
    return static_cast<LDateTime>(Value());
}

// The common cases read the bound slot directly; each gives what the variant conversion gives.
double LMyField::AsFloat() {
    const MyColumn* column = m_state->Selected();
    if (column != nullptr && m_state->hasRow && !column->isNull && column->type == MYSQL_TYPE_DOUBLE) {
        return lfc::detail::Slot<double>(*column);
    }
    return static_cast<double>(Value());
}

int LMyField::AsInteger() {
    const MyColumn* column = m_state->Selected();
    // Only a signed LONG is read as int directly; an unsigned LONG goes through the variant.
    if (column != nullptr && m_state->hasRow && !column->isNull && column->type == MYSQL_TYPE_LONG &&
        !column->isUnsigned) {
        return lfc::detail::Slot<int>(*column);
    }
    return static_cast<int>(Value());
}

long long LMyField::AsBigInt() {
    const MyColumn* column = m_state->Selected();
    if (column != nullptr && m_state->hasRow && !column->isNull && column->type == MYSQL_TYPE_LONGLONG) {
        return lfc::detail::Slot<long long>(*column);
    }
    // Other types are turned into wide text and parsed back with ToInt64.
    return Value().ToWideString().ToInt64();
}

WideString LMyField::AsString() {
    const MyColumn* column = m_state->Selected();
    // Non-binary text is decoded from its own bytes instead of going through a variant.
    if (column != nullptr && m_state->hasRow && !column->isNull &&
        (column->type == MYSQL_TYPE_DECIMAL || column->type == MYSQL_TYPE_NEWDECIMAL ||
         (column->IsBytes() && !column->binary))) {
        // Decimals keep every digit the server sent.
        return lfc::detail::FromMyText(reinterpret_cast<const char*>(column->Bytes()), column->length);
    }
    return Value().ToWideString();
}

WideString LMyField::Name() {
    const MyColumn* column = m_state->Selected();
    return column ? column->name : WideString();
}

int LMyField::Type() {
    const MyColumn* column = m_state->Selected();
    // No selected column gives lftEmpty.
    return column ? lfc::detail::MyFieldType(column->type) : lftEmpty;
}

LVariant LMyField::Value() {
    return m_state->Value();
}

int LMyField::Count() {
    // The column count of the current result, whatever is selected; zero after Close.
    return static_cast<int>(m_state->columns.size());
}
