// LMsADOField: the values of the current row of a result read into memory.
#include "db/ado/ADORecords.h"
#include "lfc/db/ado/LMsADOQuery.h"
#include "lfc/streams/LStream.h"
#include <algorithm>
#include <climits>
#include <cstring>

using lfc::detail::ADOValue;

namespace lfc::detail {

// Cells are stored row by row, so with 3 columns the value of column 1 on row 2 sits at 2*3+1 = 7.
// Null comes back when no column is selected, or when the position is before the first row (-1) or
// after the last (rowCount).
const ADOValue* ADOQueryRecord::Current() const {
    if (selectedColumn < 0 || position < 0 || position >= rowCount) {
        return nullptr;
    }
    return &cells[static_cast<std::size_t>(position) * columns.size() +
                  static_cast<std::size_t>(selectedColumn)];
}

// A non-negative selectedColumn must index columns, because it is used without a bound check.
const ADOColumn* ADOQueryRecord::SelectedColumn() const {
    return selectedColumn < 0 ? nullptr : &columns[static_cast<std::size_t>(selectedColumn)];
}

// Only the result's storage is emptied here; ClearResult resets rowCount, position and the
// selection after calling this.
void ADOQueryRecord::ClearRows() {
    columns.clear();
    columnIndex.clear();
    cells.clear();
}

} // namespace lfc::detail

namespace {

// These column types make Value turn integer, real and text storage into an LDateTime.
bool IsDateType(int type) {
    return type == lftDate || type == lftTime || type == lftTimeStamp;
}

// For these types Value hands the integer out as int, but only when it fits.
bool IsNarrowInteger(int type) {
    return type == lftInteger || type == lftSmallInt || type == lftTinyInt;
}

} // namespace

LMsADOField::LMsADOField(lfc::detail::ADOQueryRecord* record) : m_record(record) {}
LMsADOField::~LMsADOField() = default;

// Numbers count as 8 bytes whatever the column. Text and blob report their byte count, capped at
// INT_MAX so that a larger value cannot wrap to a negative size. NULL or no current value gives 0.
int LMsADOField::Size() {
    const ADOValue* value = m_record->Current();
    if (value == nullptr) {
        return 0;
    }
    switch (value->kind) {
    case ADOValue::kInteger:
    case ADOValue::kFloat:
        return 8;
    case ADOValue::kText:
    case ADOValue::kBlob:
        return value->bytes.size() > INT_MAX ? INT_MAX : static_cast<int>(value->bytes.size());
    default:
        return 0;
    }
}

int LMsADOField::NumericScale() {
    const auto* column = m_record->SelectedColumn();
    return column ? column->scale : 0;
}

int LMsADOField::DefinedSize() {
    const auto* column = m_record->SelectedColumn();
    return column ? column->width : 0;
}

// At most length bytes are copied, fewer when the value is shorter, and the rest of buffer is left
// as it was; kinds other than text and blob copy nothing.
void LMsADOField::GetBlobData(void* buffer, int length) {
    const ADOValue* value = m_record->Current();
    if (value == nullptr || buffer == nullptr || length <= 0 ||
        (value->kind != ADOValue::kText && value->kind != ADOValue::kBlob)) {
        return;
    }
    std::memcpy(buffer, value->bytes.data(),
                std::min<std::size_t>(static_cast<std::size_t>(length), value->bytes.size()));
}

// The writes go in pieces of at most 2^30 bytes because WriteBuffer takes a 32-bit count, so a 3
// GiB value goes out as three pieces.
void LMsADOField::SaveToStream(LStream& stream) {
    const ADOValue* value = m_record->Current();
    if (value == nullptr || (value->kind != ADOValue::kText && value->kind != ADOValue::kBlob)) {
        return;
    }
    const char* bytes = value->bytes.data();
    std::size_t left = value->bytes.size();
    while (left > 0) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(left, 0x40000000u));
        stream.WriteBuffer(bytes, piece);
        bytes += piece;
        left -= piece;
    }
}

// Integer storage is read directly; any other kind falls back to Value's conversion.
bool LMsADOField::AsBoolean() {
    const ADOValue* value = m_record->Current();
    if (value != nullptr && value->kind == ADOValue::kInteger) {
        return value->integer != 0;
    }
    return Value().ToBool();
}

LDateTime LMsADOField::AsDateTime() {
    const ADOValue* value = m_record->Current();
    return value ? lfc::detail::DateOf(*value) : LDateTime();
}

// Real and integer storage are read directly, and text, blobs and NULL are left to Value's
// conversion.
double LMsADOField::AsFloat() {
    const ADOValue* value = m_record->Current();
    if (value != nullptr && value->kind == ADOValue::kFloat) {
        return value->real;
    }
    if (value != nullptr && value->kind == ADOValue::kInteger) {
        return static_cast<double>(value->integer);
    }
    return static_cast<double>(Value());
}

int LMsADOField::AsInteger() {
    const ADOValue* value = m_record->Current();
    if (value != nullptr && value->kind == ADOValue::kInteger) {
        return static_cast<int>(value->integer);
    }
    return static_cast<int>(Value());
}

// A non-integer value is parsed from the wide text of Value.
long long LMsADOField::AsBigInt() {
    const ADOValue* value = m_record->Current();
    if (value != nullptr && value->kind == ADOValue::kInteger) {
        return value->integer;
    }
    return Value().ToWideString().ToInt64();
}

WideString LMsADOField::AsString() {
    const ADOValue* value = m_record->Current();
    if (value == nullptr) {
        return WideString();
    }
    switch (value->kind) {
    case ADOValue::kNull:
        return WideString();
    case ADOValue::kText:
        return lfc::detail::FromUtf8(value->bytes.data(), value->bytes.size());
    case ADOValue::kInteger:
        // A boolean column goes through Value so that it gets the variant's boolean text rather
        // than a digit, while other integers print as numbers.
        if (m_record->SelectedColumn()->type == lftBoolean) {
            return Value().ToWideString();
        }
        return WideString(value->integer);
    default:
        return Value().ToWideString();
    }
}

WideString LMsADOField::Name() {
    const auto* column = m_record->SelectedColumn();
    return column ? column->name : WideString();
}

int LMsADOField::Type() {
    const auto* column = m_record->SelectedColumn();
    return column ? column->type : lftEmpty;
}

LVariant LMsADOField::Value() {
    const ADOValue* value = m_record->Current();
    if (value == nullptr) {
        return LVariant();
    }
    // SelectedColumn cannot be null here, because Current only returns a value when a column is
    // selected.
    const int type = m_record->SelectedColumn()->type;
    switch (value->kind) {
    case ADOValue::kInteger:
        if (type == lftBoolean) {
            return LVariant(value->integer != 0);
        }
        if (IsDateType(type)) {
            return LVariant(lfc::detail::DateOf(*value));
        }
        // A narrow integer type becomes int only within int's range, so a SMALLINT column holding
        // 5000000000 stays long long.
        if (IsNarrowInteger(type) && value->integer >= INT_MIN && value->integer <= INT_MAX) {
            return LVariant(static_cast<int>(value->integer));
        }
        return LVariant(value->integer);
    case ADOValue::kFloat:
        if (IsDateType(type)) {
            return LVariant(lfc::detail::DateOf(*value));
        }
        return LVariant(value->real);
    case ADOValue::kText:
        if (IsDateType(type)) {
            return LVariant(lfc::detail::DateOf(*value));
        }
        return LVariant(lfc::detail::FromUtf8(value->bytes.data(), value->bytes.size()));
    case ADOValue::kBlob:
        // The blob's bytes are copied into a new vector held by the variant.
        return LVariant(LVector<std::uint8_t>(value->bytes.begin(), value->bytes.end()));
    default:
        return LVariant();
    }
}
