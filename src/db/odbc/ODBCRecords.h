// The records behind the ODBC back end's public classes: connection, value (one column or
// parameter), columns of a result and parameters of an execution, and the failure check that every
// ODBC call passes through.
#pragma once
#include "lfc/core/AnsiString.h"
#include "lfc/core/LStringList.h"
#include "lfc/variant/LVariant.h"
#include <cstddef>
#include <map>
#include <sql.h>
#include <sqlext.h>
#include <string>
#include <vector>

namespace lfc::detail {

// Buffer type of a value whose type is not known yet.
constexpr SQLSMALLINT kODBCTypeUnset = 99;

// Where failures of one connection go: its last error text, and the password that must never
// appear in it.
struct ODBCErrorSink {
    WideString text;
    WideString secret;
};

struct ODBCConnectionRecord {
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    WideString connectionString;
    ODBCErrorSink error;
    bool connected = false;
    int timeout = 60; // kept; not used by Open
    // Counts Close calls: a statement made in an earlier epoch was freed with its connection.
    unsigned long epoch = 1;
};

// One result column or one parameter.
struct ODBCValue {
    SQLSMALLINT bufferType = kODBCTypeUnset; // SQL_C_ type
    SQLSMALLINT sqlType = 0;
    SQLSMALLINT decimalDigits = 0;
    WideString name;
    // Value slots, one per kind.
    unsigned char bit = 0;
    SQLSMALLINT i16 = 0;
    SQLINTEGER i32 = 0;
    SQLBIGINT i64 = 0;
    double f64 = 0;
    float f32 = 0;
    SQL_DATE_STRUCT date{};
    SQL_TIME_STRUCT time{};
    SQL_TIMESTAMP_STRUCT timestamp{};
    // Text (UTF-16LE) and binary bytes. The vector's size is the room available, length the bytes of
    // the value.
    std::vector<char> data;
    SQLLEN length = 0;
    SQLULEN columnSize = 0;
    SQLULEN definedSize = 0;
    SQLLEN indicator = SQL_NULL_DATA;
    SQLSMALLINT direction = SQL_PARAM_INPUT;
    bool bound = false;
    bool fetched = false;
    bool boundColumn = false; // filled by SQLFetch (SQLBindCol) rather than read with SQLGetData
    bool rebind = false;      // the bound buffer grew: bind it again before the next fetch

    ODBCValue() : data(8192) {}
    // Empties the value before the next row: value slots, indicator, data length, fetched flag.
    void ResetValue();
    bool IsText() const { return bufferType == SQL_C_WCHAR || bufferType == SQL_C_CHAR; }
    bool IsBinary() const { return bufferType == SQL_C_BINARY; }
    // The value as a variant (empty for NULL or an unset type).
    LVariant Value() const;
};

struct ODBCColumns {
    std::vector<ODBCValue> columns;             // in result order
    std::map<LLetterString, std::size_t> index; // name to column; the first of equal names wins
    const ODBCValue* selected = nullptr;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    bool hasRow = false;
    int position = 0;
    int rowCount = 0;
    bool endOfData = false;
    ODBCErrorSink* error = nullptr; // the connection's (or the query's own)

    void Clear();
    // Resets every column's value before the next row, and binds grown buffers again.
    void ResetValues();
    // Binds the fixed-size columns to their value slots when the driver lets SQLGetData read the
    // other columns in any position; the columns must not move afterwards.
    void BindFixedColumns(SQLHDBC connection);
    // Reads the current row's columns.
    void DataDefine();
    // Reads a text or binary column with SQLGetData, growing its buffer as needed.
    void ReadPieces(ODBCValue& column, SQLUSMALLINT number);
    // Texts declared this many characters wide or less are bound when the driver allows.
    static constexpr SQLULEN kBoundTextLimit = 2048;
};

struct ODBCParams {
    std::vector<ODBCValue> records; // in declaration order, after rewriting one per occurrence
    std::map<LLetterString, std::size_t> index;
    ODBCValue* selected = nullptr;
    int count = 0;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    bool active = false;
    // The statement's own length/indicator slots, one per bound parameter, alive until the
    // execution's data has been sent.
    std::vector<SQLLEN> indicators;

    void Clear();
    // The selected record; throws when none is selected.
    ODBCValue& Selected();
};

// The result of rewriting named parameters: the statement with "?" markers, and for each marker in
// order the index of its parameter in the names given.
struct ODBCRewrite {
    WideString text;
    std::vector<std::size_t> order;
};
ODBCRewrite RewriteNamedParameters(const WideString& text, const std::vector<WideString>& names);

// The check after an ODBC call. Success, success with information, SQL_NEED_DATA and SQL_NO_DATA
// pass; a null handle, SQL_INVALID_HANDLE, SQL_ERROR and SQL_STILL_EXECUTING set the sink's text to
// "<operation>-><function> <line> " and the reason, and throw.
void CheckODBC(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, ODBCErrorSink& sink,
               const char* operation, const char* function, int line);
// Sets the sink's text (the password masked) and throws std::runtime_error with it in the ANSI code
// page.
[[noreturn]] void ThrowODBC(ODBCErrorSink& sink, const WideString& text);
// The driver's first diagnostic message for the handle ("" when none).
WideString ODBCDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle);

// Wide text as the driver manager's UTF-16 units, and back.
std::u16string ToSqlText(const WideString& text);
WideString FromSqlText(const SQLWCHAR* text, std::size_t units);

// The process-wide driver name (tests reset it).
WideString& ODBCDriverName();
void ResetODBCDriverName();
// The first installed driver whose name starts with "SQL" (any case) and contains "Native", else
// "SQL Server".
WideString LookUpODBCDriver();
// Settles the process-wide name for a connection given driver: an empty name and an empty driver
// look one up, a driver replaces the name, else it stays. Returns the name to use. Thread-safe.
WideString SettleODBCDriverName(const WideString& driver);

} // namespace lfc::detail
