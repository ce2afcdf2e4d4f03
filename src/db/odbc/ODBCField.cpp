// LODBCField and the value and column records: reading a row's columns and giving their values.
#include "db/odbc/ODBCRecords.h"
#include "lfc/core/CodePage.h"
#include "lfc/db/odbc/LODBCQuery.h"
#include "lfc/streams/LStream.h"
#include <algorithm>
#include <cstring>

namespace lfc::detail {

namespace {

// Fractions of a second are dropped.
LDateTime DateTimeOf(const SQL_TIMESTAMP_STRUCT& t) {
    return LDateTime(static_cast<unsigned>(t.year), t.month, t.day, t.hour, t.minute, t.second);
}

} // namespace

// Prepares the record for the next row. The slots Value() reads go back to zero and the indicator
// to SQL_NULL_DATA, so a value the next fetch does not fill reads as null.
void ODBCValue::ResetValue() {
    bit = 0;
    i16 = 0;
    i32 = 0;
    i64 = 0;
    f64 = 0;
    timestamp = SQL_TIMESTAMP_STRUCT{};
    indicator = SQL_NULL_DATA;
    length = 0;
    fetched = false;
}

// Null gives an empty variant. Floats are read from f64 and every date and time kind from
// timestamp, because Widen has moved them there. Texts and binaries take length bytes of data:
// wide text as UTF-16LE, narrow text in the ANSI code page.
LVariant ODBCValue::Value() const {
    if (indicator == SQL_NULL_DATA) {
        return LVariant();
    }
    switch (bufferType) {
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
        return LVariant(f64);
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME:
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
        return LVariant(DateTimeOf(timestamp));
    case SQL_C_SBIGINT:
        return LVariant(static_cast<long long>(i64));
    case SQL_C_SLONG:
        return LVariant(static_cast<int>(i32));
    case SQL_C_SSHORT:
        return LVariant(static_cast<short>(i16));
    case SQL_C_BIT:
        return LVariant(bit != 0);
    case SQL_C_WCHAR:
        return LVariant(WideString(Utf16LEToWide(data.data(), static_cast<std::size_t>(length))));
    case SQL_C_CHAR:
        return LVariant(
            WideString(DecodeCodePage(data.data(), static_cast<std::size_t>(length), kCodePageAnsi)));
    case SQL_C_BINARY:
        return LVariant(LVector<std::uint8_t>(data.begin(), data.begin() + length));
    default:
        return LVariant();
    }
}

void ODBCColumns::Clear() {
    columns.clear();
    index.clear();
    selected = nullptr;
    hasRow = false;
    position = 0;
    rowCount = 0;
    endOfData = false;
}

// Called before each fetch after the first; column numbers count from 1, as in ODBC. A column
// whose buffer grew while it was being read is bound again here, because its old binding points at
// memory the resize released.
void ODBCColumns::ResetValues() {
    SQLUSMALLINT number = 0;
    for (ODBCValue& column : columns) {
        ++number;
        column.ResetValue();
        if (column.rebind) {
            column.rebind = false;
            const SQLRETURN rc = SQLBindCol(statement, number, column.bufferType, column.data.data(),
                                            static_cast<SQLLEN>(column.data.size()), &column.indicator);
            CheckODBC(rc, SQL_HANDLE_STMT, statement, *error, "LODBCField::DataDefine", "SQLBindCol", 303);
        }
    }
}

namespace {

// The value slot that a fixed-size buffer type is read into, and its size (null for the others).
std::pair<SQLPOINTER, SQLLEN> SlotOf(ODBCValue& column) {
    // The sizes are those of the C types the ODBC codes name. Texts and binaries have no fixed
    // slot and get null.
    switch (column.bufferType) {
    case SQL_C_SBIGINT:
        return {&column.i64, 8};
    case SQL_C_DOUBLE:
        return {&column.f64, 8};
    case SQL_C_SLONG:
        return {&column.i32, 4};
    case SQL_C_SSHORT:
        return {&column.i16, 2};
    case SQL_C_BIT:
        return {&column.bit, 1};
    case SQL_C_FLOAT:
        return {&column.f32, 4};
    case SQL_C_TYPE_DATE:
        return {&column.date, sizeof(column.date)};
    case SQL_C_TYPE_TIME:
        return {&column.time, sizeof(column.time)};
    case SQL_C_TYPE_TIMESTAMP:
        return {&column.timestamp, sizeof(column.timestamp)};
    default:
        return {nullptr, 0};
    }
}

// Moves what a float, date or time slot holds into the slots that Value() reads.
void Widen(ODBCValue& column) {
    // A date becomes a timestamp at midnight; the other types are left as they are.
    switch (column.bufferType) {
    case SQL_C_FLOAT:
        column.f64 = column.f32;
        break;
    case SQL_C_TYPE_DATE:
        column.timestamp = SQL_TIMESTAMP_STRUCT{};
        column.timestamp.year = column.date.year;
        column.timestamp.month = column.date.month;
        column.timestamp.day = column.date.day;
        break;
    case SQL_C_TYPE_TIME:
        // A time of day stands on the day the library's dates count from.
        column.timestamp = SQL_TIMESTAMP_STRUCT{};
        column.timestamp.year = 1899;
        column.timestamp.month = 12;
        column.timestamp.day = 30;
        column.timestamp.hour = column.time.hour;
        column.timestamp.minute = column.time.minute;
        column.timestamp.second = column.time.second;
        break;
    default:
        break;
    }
}

} // namespace

// Binding needs SQL_GD_ANY_COLUMN, since without it SQLGetData could not read unbound columns
// placed around bound ones; if the query fails, nothing is bound. Fixed-size types are bound into
// their slots. SQL_GD_BOUND also allows binding short wide texts, because an overlong value can
// then be read again with SQLGetData.
void ODBCColumns::BindFixedColumns(SQLHDBC connection) {
    SQLUINTEGER extensions = 0;
    if (!SQL_SUCCEEDED(
            SQLGetInfo(connection, SQL_GETDATA_EXTENSIONS, &extensions, sizeof(extensions), nullptr)) ||
        (extensions & SQL_GD_ANY_COLUMN) == 0) {
        return;
    }
    // Short texts are bound as well when a value longer than declared can still be read again.
    const bool bindTexts = (extensions & SQL_GD_BOUND) != 0;
    SQLUSMALLINT number = 0;
    for (ODBCValue& column : columns) {
        ++number;
        auto [slot, size] = SlotOf(column);
        if (slot == nullptr && bindTexts && column.bufferType == SQL_C_WCHAR && column.columnSize > 0 &&
            column.columnSize <= kBoundTextLimit) {
            // Up to two UTF-16 units per character, and the terminator.
            column.data.resize((column.columnSize * 2 + 1) * 2);
            slot = column.data.data();
            size = static_cast<SQLLEN>(column.data.size());
        }
        if (slot == nullptr) {
            continue;
        }
        if (!SQL_SUCCEEDED(SQLBindCol(statement, number, column.bufferType, slot, size, &column.indicator))) {
            // Everything is read with SQLGetData instead.
            SQLFreeStmt(statement, SQL_UNBIND);
            for (ODBCValue& c : columns) {
                c.boundColumn = false;
            }
            return;
        }
        column.boundColumn = true;
    }
}

// Each SQLGetData call continues where the previous one stopped. Example with a 42-byte wide
// buffer and a 100-byte value: the first call fills 40 bytes and reports 100, so have becomes 40
// and the buffer grows to 40 + 60 + 2 + 2 = 104. The second call gets the last 60 bytes within its
// 64 bytes of room, which gives 100. With SQL_NO_TOTAL the buffer grows by about its current size
// each round.
void ODBCColumns::ReadPieces(ODBCValue& column, SQLUSMALLINT number) {
    // Read into the room the column already has; a longer value grows it and the rest is read after
    // what came (text arrives with a terminator, which is not part of the value).
    const SQLLEN terminator = column.bufferType == SQL_C_WCHAR ? 2 : column.bufferType == SQL_C_CHAR ? 1 : 0;
    SQLLEN have = 0;
    column.indicator = 0;
    for (;;) {
        const SQLLEN room = static_cast<SQLLEN>(column.data.size()) - have;
        const SQLRETURN rc = SQLGetData(statement, number, column.bufferType, column.data.data() + have, room,
                                        &column.indicator);
        CheckODBC(rc, SQL_HANDLE_STMT, statement, *error, "LODBCField::DataDefine", "SQLGetData", 301);
        // SQL_NO_DATA follows a call that already returned the last piece; a null value needs no
        // further call.
        if (rc == SQL_NO_DATA || column.indicator == SQL_NULL_DATA) {
            break;
        }
        if (column.indicator != SQL_NO_TOTAL && column.indicator <= room - terminator) {
            have += column.indicator;
            break;
        }
        // Cut short: room - terminator bytes came; the indicator told what was left.
        const SQLLEN came = room - terminator;
        const SQLLEN left = column.indicator == SQL_NO_TOTAL ? static_cast<SQLLEN>(column.data.size())
                                                             : column.indicator - came;
        have += came;
        column.data.resize(static_cast<std::size_t>(have + left + terminator + 2));
    }
    // The indicator ends as the total byte count, which DataDefine copies into length.
    if (column.indicator != SQL_NULL_DATA) {
        column.indicator = have;
    }
}

// Runs right after each successful fetch, over the columns in increasing number, the order
// SQLGetData needs when a driver does not allow any order. Bound columns were filled by the fetch;
// the others are read here one by one.
void ODBCColumns::DataDefine() {
    static constexpr const char* kOperation = "LODBCField::DataDefine";
    SQLUSMALLINT number = 0;
    for (ODBCValue& column : columns) {
        ++number;
        if (column.boundColumn) {
            // The buffer keeps 2 bytes for the terminator, so a 42-byte buffer holds values of up
            // to 40 bytes. A longer value, or an unknown length, means the bound copy was cut.
            if (column.IsText() && column.indicator != SQL_NULL_DATA &&
                (column.indicator == SQL_NO_TOTAL ||
                 column.indicator > static_cast<SQLLEN>(column.data.size()) - 2)) {
                // Longer than the column said: read the whole value again; the grown buffer is bound
                // before the next row (binding now may make the driver fill it again).
                const char* before = column.data.data();
                ReadPieces(column, number);
                // An already set flag is kept, so a growth earlier in the same row still leads to
                // a rebind.
                column.rebind = column.rebind || column.data.data() != before;
            } else if (column.indicator != SQL_NULL_DATA) {
                Widen(column);
            }
            column.length = column.indicator == SQL_NULL_DATA ? 0 : column.indicator;
            column.fetched = true;
            continue;
        }
        column.indicator = 0;
        SQLRETURN rc = SQL_SUCCESS;
        switch (column.bufferType) {
        case SQL_C_SBIGINT:
            rc = SQLGetData(statement, number, SQL_C_SBIGINT, &column.i64, 8, &column.indicator);
            break;
        case SQL_C_DOUBLE:
            rc = SQLGetData(statement, number, SQL_C_DOUBLE, &column.f64, 8, &column.indicator);
            break;
        case SQL_C_SLONG:
            rc = SQLGetData(statement, number, SQL_C_SLONG, &column.i32, 4, &column.indicator);
            break;
        case SQL_C_SSHORT:
            rc = SQLGetData(statement, number, SQL_C_SSHORT, &column.i16, 2, &column.indicator);
            break;
        case SQL_C_BIT:
            rc = SQLGetData(statement, number, SQL_C_BIT, &column.bit, 1, &column.indicator);
            break;
        case SQL_C_FLOAT:
        case SQL_C_TYPE_DATE:
        case SQL_C_TYPE_TIME:
        case SQL_C_TYPE_TIMESTAMP: {
            const auto [slot, size] = SlotOf(column);
            rc = SQLGetData(statement, number, column.bufferType, slot, size, &column.indicator);
            if (SQL_SUCCEEDED(rc) && column.indicator != SQL_NULL_DATA) {
                Widen(column);
            }
            break;
        }
        case SQL_C_WCHAR:
        case SQL_C_CHAR:
        case SQL_C_BINARY:
            ReadPieces(column, number);
            break;
        default:
            ThrowODBC(*error, L"DataDefine 类型未定义！");
        }
        // Texts and binaries are checked inside ReadPieces; rc is still SQL_SUCCESS for them here.
        if (!column.IsText() && !column.IsBinary()) {
            CheckODBC(rc, SQL_HANDLE_STMT, statement, *error, kOperation, "SQLGetData", 302);
        }
        column.length = column.indicator == SQL_NULL_DATA ? 0 : column.indicator;
        column.fetched = true;
    }
}

} // namespace lfc::detail

LODBCField::LODBCField() : m_state(std::make_unique<lfc::detail::ODBCColumns>()) {}
LODBCField::~LODBCField() = default;

// The byte length of the selected value, so a wide text of 5 characters gives 10. It is 0 with no
// column selected or with a null value.
int LODBCField::Size() {
    return m_state->selected ? static_cast<int>(m_state->selected->length) : 0;
}

int LODBCField::NumericScale() {
    return m_state->selected ? m_state->selected->decimalDigits : 0;
}

// The column size SQLDescribeCol reported, not the size of the current value.
int LODBCField::DefinedSize() {
    return m_state->selected ? static_cast<int>(m_state->selected->definedSize) : 0;
}

// Copies at most length bytes and at most the value's size, with no terminator added. In the other
// cases nothing is copied.
void LODBCField::GetBlobData(void* buffer, int length) {
    const auto* column = m_state->selected;
    if (column == nullptr || buffer == nullptr || length <= 0) {
        return;
    }
    const auto n =
        std::min<std::size_t>(static_cast<std::size_t>(length), static_cast<std::size_t>(column->length));
    std::memcpy(buffer, column->data.data(), n);
}

// Writes the raw bytes of the value; a null or empty value writes nothing.
void LODBCField::SaveToStream(LStream& stream) {
    const auto* column = m_state->selected;
    if (column != nullptr && column->length > 0) {
        stream.WriteBuffer(column->data.data(), static_cast<std::uint32_t>(column->length));
    }
}

bool LODBCField::AsBoolean() {
    return Value().ToBool();
}
LDateTime LODBCField::AsDateTime() {
    return static_cast<LDateTime>(Value());
}
// The common cases read the value slot directly; each gives what the variant conversion gives.
double LODBCField::AsFloat() {
    const auto* column = m_state->selected;
    if (column != nullptr && column->indicator != SQL_NULL_DATA && column->bufferType == SQL_C_DOUBLE) {
        return column->f64;
    }
    return static_cast<double>(Value());
}
int LODBCField::AsInteger() {
    const auto* column = m_state->selected;
    if (column != nullptr && column->indicator != SQL_NULL_DATA && column->bufferType == SQL_C_SLONG) {
        return column->i32;
    }
    return static_cast<int>(Value());
}
// Goes through text: the variant's string form is parsed as a 64-bit integer.
long long LODBCField::AsBigInt() {
    return Value().ToWideString().ToInt64();
}
WideString LODBCField::AsString() {
    const auto* column = m_state->selected;
    if (column != nullptr && column->indicator != SQL_NULL_DATA && column->bufferType == SQL_C_WCHAR) {
        return WideString(lfc::Utf16LEToWide(column->data.data(), static_cast<std::size_t>(column->length)));
    }
    return Value().ToWideString();
}
WideString LODBCField::Name() {
    return m_state->selected ? m_state->selected->name : WideString();
}

// The code follows the buffer type LODBCQuery chose, not the SQL type. REAL also reports
// lftDouble, both text kinds report lftString and every binary reports lftLongBinary.
int LODBCField::Type() {
    if (m_state->selected == nullptr) {
        return lftEmpty;
    }
    switch (m_state->selected->bufferType) {
    case SQL_C_SBIGINT:
        return lftBigInt;
    case SQL_C_SLONG:
        return lftInteger;
    case SQL_C_SSHORT:
        return lftSmallInt;
    case SQL_C_WCHAR:
    case SQL_C_CHAR:
        return lftString;
    case SQL_C_BIT:
        return lftBoolean;
    case SQL_C_BINARY:
        return lftLongBinary;
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
        return lftDouble;
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE:
        return lftDate;
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME:
        return lftTime;
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
        return lftTimeStamp;
    default:
        return lftEmpty;
    }
}

LVariant LODBCField::Value() {
    return m_state->selected ? m_state->selected->Value() : LVariant();
}

int LODBCField::Count() {
    return static_cast<int>(m_state->columns.size());
}
