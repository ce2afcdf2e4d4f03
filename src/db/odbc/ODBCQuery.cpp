// LODBCQuery: statements, named parameters, binding, execution and the forward-only cursor.
#include "db/odbc/ODBCRecords.h"
#include "lfc/core/CodePage.h"
#include "lfc/core/LLogger.h"
#include "lfc/db/odbc/LODBCQuery.h"
#include <cstdint>

using lfc::detail::CheckODBC;
using lfc::detail::ODBCErrorSink;
using lfc::detail::ODBCValue;
using lfc::detail::ThrowODBC;

namespace {

// The buffer type that reads a column of the SQL type (0 when there is none).
SQLSMALLINT BufferTypeFor(SQLSMALLINT sqlType, SQLSMALLINT decimalDigits) {
    // Narrow and wide character types and GUIDs are all read as wide text, and NUMERIC is always
    // read as double. DECIMAL and BIGINT become double only with decimal digits: DECIMAL(10,2) is
    // double, while 0 digits gives a 64-bit integer. LONGVARCHAR is read as raw bytes. Run rejects
    // a result of 0.
    switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_GUID:
        return SQL_C_WCHAR;
    case SQL_NUMERIC:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return SQL_C_DOUBLE;
    case SQL_INTEGER:
        return SQL_C_SLONG;
    case SQL_REAL:
        return SQL_C_FLOAT;
    case SQL_DATE:
    case SQL_TYPE_DATE:
        return SQL_C_TYPE_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME:
        return SQL_C_TYPE_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
        return SQL_C_TYPE_TIMESTAMP;
    case SQL_BIT:
        return SQL_C_BIT;
    case SQL_TINYINT:
    case SQL_SMALLINT:
        return SQL_C_SSHORT;
    case SQL_BIGINT:
    case SQL_DECIMAL:
        return decimalDigits != 0 ? SQL_C_DOUBLE : SQL_C_SBIGINT;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    case SQL_LONGVARCHAR:
        return SQL_C_BINARY;
    default:
        return 0;
    }
}

// Lines are joined with '\n' between them and none after the last.
WideString JoinLines(const LStringList& lines) {
    WideString text;
    for (int i = 0; i < lines.Count(); ++i) {
        if (i > 0) {
            text += L'\n';
        }
        text += lines.Strings(static_cast<unsigned>(i));
    }
    return text;
}

// Does nothing unless normal debug logging is on. Any buffer type not named here is printed as a
// timestamp.
void LogBinding(const ODBCValue& p) {
    if (!GetLogDebugLevel(kDebugNormal)) {
        return;
    }
    WideString message;
    switch (p.bufferType) {
    case SQL_C_WCHAR:
        message << L"As String ->"
                << WideString(lfc::Utf16LEToWide(p.data.data(), static_cast<std::size_t>(p.length)))
                << L" Size Is " << WideString(static_cast<long long>(p.length));
        break;
    case SQL_C_BINARY:
        message << L"Size Is " << WideString(static_cast<long long>(p.length));
        break;
    case SQL_C_SLONG:
        message << L"As Int ->" << WideString(static_cast<int>(p.i32));
        break;
    case SQL_C_SBIGINT:
        message << L"As Bigint ->" << WideString(static_cast<long long>(p.i64));
        break;
    case SQL_C_BIT:
        message << L"As Bit ->" << WideString(static_cast<int>(p.bit));
        break;
    case SQL_C_DOUBLE:
        message << L"As DOUBLE ->" << WideString(p.f64);
        break;
    default: {
        const auto& t = p.timestamp;
        message << L"As TIMESTAMP ->"
                << WideString().sprintf(L"%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                                        t.minute, t.second);
        break;
    }
    }
    LogEvent(kLogInformation, L"LODBCPrameter::DataBind", message);
}

} // namespace

// The query keeps its own error record for use while no connection is set. The fields report into
// it until SetConnection points them at the connection's record.
LODBCQuery::LODBCQuery()
    : LQuery(ldtODBC), m_params(new LODBCPrameter()), m_fields(new LODBCField()),
      m_ownError(std::make_unique<ODBCErrorSink>()) {
    m_fields->m_state->error = m_ownError.get();
}

LODBCQuery::LODBCQuery(LODBCConnection* connection) : LODBCQuery() {
    SetConnection(connection);
}

LODBCQuery::~LODBCQuery() {
    try {
        ReleaseStatement();
    } catch (...) {
    }
}

// When there is a connection, errors go into its record, so LODBCConnection::Error shows them too.
ODBCErrorSink& LODBCQuery::Sink() {
    return m_connection ? m_connection->m_record->error : *m_ownError;
}

// Closing first releases a statement of the previous connection before the pointer changes.
void LODBCQuery::SetConnection(LODBCConnection* connection) {
    Close();
    m_connection = connection;
    m_fields->m_state->error = &Sink();
}

// A statement is freed only while the connection that made it is still open in the same epoch;
// otherwise it was released with that connection and the handle is only forgotten. Pending result
// sets are drained before freeing. Columns are cleared, while parameter records are kept for the
// next run.
void LODBCQuery::ReleaseStatement() {
    if (m_statement != nullptr) {
        const auto* record = m_connection ? m_connection->m_record.get() : nullptr;
        // A statement of an earlier connection epoch was freed when its connection closed.
        if (record != nullptr && record->connection != SQL_NULL_HDBC && record->epoch == m_statementEpoch) {
            for (SQLRETURN rc = SQLMoreResults(m_statement); SQL_SUCCEEDED(rc);
                 rc = SQLMoreResults(m_statement)) {
            }
            SQLFreeHandle(SQL_HANDLE_STMT, m_statement);
        }
        m_statement = nullptr;
    }
    m_fields->m_state->Clear();
    m_fields->m_state->statement = SQL_NULL_HSTMT;
    m_params->m_state->statement = SQL_NULL_HSTMT;
}

void LODBCQuery::CheckReady() {
    if (m_connection == nullptr) {
        ThrowODBC(Sink(), L"Is not specified, the data link object!");
    }
    if (m_connection->m_record->connection == SQL_NULL_HDBC) {
        ThrowODBC(Sink(), L"Unlinked databases.");
    }
    if (SQL.Count() < 1) {
        ThrowODBC(Sink(), L"SQL statements can not be empty!");
    }
}

// RewriteNamedParameters gives the new text and, for each marker, the index of its record. Records
// are rebuilt in that order, so the record at position i binds to marker i + 1 in DataBind, and
// records not in the order are dropped. The name index is rebuilt and the selection cleared, since
// the old vector's addresses are gone.
void LODBCQuery::Process() {
    auto& params = *m_params->m_state;
    std::vector<WideString> names;
    names.reserve(params.records.size());
    for (const ODBCValue& p : params.records) {
        names.push_back(p.name);
    }
    lfc::detail::ODBCRewrite rewrite = lfc::detail::RewriteNamedParameters(m_statementText, names);
    std::vector<ODBCValue> bound;
    bound.reserve(rewrite.order.size());
    for (std::size_t index : rewrite.order) {
        bound.push_back(params.records[index]);
    }
    params.records = std::move(bound);
    params.index.clear();
    for (std::size_t i = 0; i < params.records.size(); ++i) {
        params.index.emplace(LLetterString(params.records[i].name), i);
    }
    params.selected = nullptr;
    params.count = static_cast<int>(params.records.size());
    m_statementText = rewrite.text;
}

// Indicators has one slot per parameter plus an unused slot 0, so a parameter's number indexes it
// directly. It is sized before any binding because the driver keeps pointers into it until
// execution ends.
void LODBCQuery::DataBind() {
    auto& params = *m_params->m_state;
    auto& sink = Sink();
    params.statement = m_statement;
    params.indicators.assign(params.records.size() + 1, 0);
    for (std::size_t i = 0; i < params.records.size(); ++i) {
        ODBCValue& p = params.records[i];
        const auto number = static_cast<SQLUSMALLINT>(i + 1);
        SQLPOINTER value = nullptr;
        SQLLEN bufferLength = 0;
        switch (p.bufferType) {
        case SQL_C_CHAR:
        case SQL_C_WCHAR:
        case SQL_C_GUID:
        case SQL_C_BINARY:
            // Sent at execution time: the value pointer is the parameter's number. The slot announces
            // the total length, which drivers that take the data in several pieces need.
            value = reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(number));
            // Example: a 6-byte text gets SQL_LEN_DATA_AT_EXEC(6), which is -106.
            params.indicators[number] = SQL_LEN_DATA_AT_EXEC(p.length);
            break;
        case SQL_C_SLONG:
            value = &p.i32;
            bufferLength = 4;
            break;
        case SQL_C_SBIGINT:
            value = &p.i64;
            bufferLength = 8;
            break;
        case SQL_C_BIT:
            value = &p.bit;
            bufferLength = 1;
            break;
        case SQL_C_DOUBLE:
            value = &p.f64;
            bufferLength = 8;
            break;
        case SQL_C_TYPE_TIMESTAMP:
        case SQL_C_TIMESTAMP:
            value = &p.timestamp;
            bufferLength = sizeof(p.timestamp);
            break;
        default:
            ThrowODBC(sink, L"未匹配数据类型!");
        }
        // Fixed-size values announce their buffer length; data-at-execution values keep the
        // indicator set above.
        if (value != nullptr && bufferLength != 0) {
            params.indicators[number] = bufferLength;
        }
        LogBinding(p);
        // A size of 0, as an empty text or binary gives, is passed as 1.
        const SQLULEN columnSize = p.columnSize > 0 ? p.columnSize : 1;
        SQLRETURN rc = SQLBindParameter(m_statement, number, p.direction, p.bufferType, p.sqlType, columnSize,
                                        p.decimalDigits, value, bufferLength, &params.indicators[number]);
        CheckODBC(rc, SQL_HANDLE_STMT, m_statement, sink, "LODBCPrameter::DataBind", "SQLBindParameter", 401);
    }
}

// Drivers may grow their copy of a value on every piece they receive, so pieces are large.
constexpr SQLLEN kPutDataPiece = 1024 * 1024;

// Each SQL_NEED_DATA hands back the token DataBind stored, which is the parameter's number. That
// value is then sent in pieces of at most kPutDataPiece bytes, and an empty value still gets one
// call of 0 bytes. The loop stops at the first other return code, which is then checked.
void LODBCQuery::FinishData() {
    static constexpr const char* kOperation = "LODBCQuery::FinishData";
    auto& params = *m_params->m_state;
    auto& sink = Sink();
    SQLPOINTER token = nullptr;
    SQLRETURN rc = SQLParamData(m_statement, &token);
    while (rc == SQL_NEED_DATA) {
        const auto number = reinterpret_cast<std::uintptr_t>(token);
        if (number < 1 || number > params.records.size()) {
            ThrowODBC(sink, WideString(kOperation) + L"->SQLParamData 501 unknown parameter");
        }
        const ODBCValue& p = params.records[number - 1];
        const char* bytes = p.data.data();
        SQLLEN left = p.length;
        do {
            SQLLEN piece = left < kPutDataPiece ? left : kPutDataPiece;
            // A piece of text never ends between the two halves of a surrogate pair.
            if (p.bufferType == SQL_C_WCHAR && piece < left && piece >= 2) {
                const auto last = static_cast<unsigned char>(bytes[piece - 1]);
                if (last >= 0xD8 && last <= 0xDB) {
                    piece -= 2;
                }
            }
            rc = SQLPutData(m_statement, const_cast<char*>(bytes), piece);
            CheckODBC(rc, SQL_HANDLE_STMT, m_statement, sink, kOperation, "SQLPutData", 502);
            bytes += piece;
            left -= piece;
        } while (left > 0);
        rc = SQLParamData(m_statement, &token);
    }
    CheckODBC(rc, SQL_HANDLE_STMT, m_statement, sink, kOperation, "SQLParamData", 503);
}

// The order is: checks, release of the old statement, a new statement and its epoch, statement
// attributes, joined SQL text, parameter renaming, binding, execution, then any data-at-execution
// values. ExecSQL prepares and executes with a static cursor and drains every result. Open
// executes directly, describes the columns, binds what it can and fetches the first row.
void LODBCQuery::Run(bool rows) {
    const char* const operation = rows ? "LODBCQuery::Open" : "LODBCQuery::ExecSQL";
    CheckReady();
    ReleaseStatement();
    auto& record = *m_connection->m_record;
    auto& sink = record.error;
    auto& columns = *m_fields->m_state;
    auto& params = *m_params->m_state;

    SQLHSTMT statement = SQL_NULL_HSTMT;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, record.connection, &statement);
    CheckODBC(rc, SQL_HANDLE_DBC, record.connection, sink, operation, "SQLAllocHandle", 601);
    m_statement = statement;
    // Next and ReleaseStatement compare this with the connection's epoch to notice a statement
    // that went away with its connection.
    m_statementEpoch = record.epoch;
    columns.statement = statement;
    if (!rows) {
        rc = SQLSetStmtAttr(statement, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC),
                            0);
        CheckODBC(rc, SQL_HANDLE_STMT, statement, sink, operation, "SQLSetStmtAttr", 602);
    }
    rc = SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT,
                        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_commandTimeout)), 0);
    CheckODBC(rc, SQL_HANDLE_STMT, statement, sink, operation, "SQLSetStmtAttr", 603);

    m_statementText = JoinLines(SQL);
    if (!params.records.empty()) {
        Process();
    }
    DataBind();
    std::u16string text = lfc::detail::ToSqlText(m_statementText);
    if (rows) {
        rc = SQLExecDirectW(statement, reinterpret_cast<SQLWCHAR*>(text.data()),
                            static_cast<SQLINTEGER>(text.size()));
        CheckODBC(rc, SQL_HANDLE_STMT, statement, sink, operation, "SQLExecDirect", 604);
    } else {
        rc = SQLPrepareW(statement, reinterpret_cast<SQLWCHAR*>(text.data()),
                         static_cast<SQLINTEGER>(text.size()));
        CheckODBC(rc, SQL_HANDLE_STMT, statement, sink, operation, "SQLPrepare", 605);
        rc = SQLExecute(statement);
        CheckODBC(rc, SQL_HANDLE_STMT, statement, sink, operation, "SQLExecute", 606);
    }
    // Data-at-execution parameters make execution return SQL_NEED_DATA until FinishData has sent
    // them.
    if (rc == SQL_NEED_DATA) {
        FinishData();
    }

    if (!rows) {
        // Every result is drained so the statement finishes all its work. The loop ends at
        // SQL_NO_DATA or at a code that does not succeed.
        for (;;) {
            rc = SQLMoreResults(statement);
            if (rc == SQL_NO_DATA) {
                break;
            }
            CheckODBC(rc, SQL_HANDLE_STMT, statement, sink, operation, "SQLMoreResults", 607);
            if (!SQL_SUCCEEDED(rc)) {
                break;
            }
        }
        params.Clear();
        return;
    }

    SQLSMALLINT count = 0;
    rc = SQLNumResultCols(statement, &count);
    CheckODBC(rc, SQL_HANDLE_STMT, statement, sink, operation, "SQLNumResultCols", 608);
    // A statement without a result set counts as having a row: IsBof is false while IsEof stays
    // false.
    if (count == 0) {
        columns.hasRow = true;
    } else {
        columns.columns.reserve(static_cast<std::size_t>(count));
        for (SQLUSMALLINT number = 1; number <= static_cast<SQLUSMALLINT>(count); ++number) {
            ODBCValue column;
            SQLWCHAR name[512] = {};
            SQLSMALLINT nameLength = 0;
            SQLSMALLINT nullable = 0;
            rc = SQLDescribeColW(statement, number, name, 512, &nameLength, &column.sqlType,
                                 &column.columnSize, &column.decimalDigits, &nullable);
            CheckODBC(rc, SQL_HANDLE_STMT, statement, sink, operation, "SQLDescribeCol", 609);
            // SQLDescribeColW reports the full name length even when it cut the name to fit the
            // 512-unit buffer, so the length is clamped to 0..511.
            column.name = lfc::detail::FromSqlText(name, nameLength < 0     ? 0
                                                         : nameLength > 511 ? 511
                                                                            : nameLength);
            column.definedSize = column.columnSize;
            column.bufferType = BufferTypeFor(column.sqlType, column.decimalDigits);
            if (column.bufferType == 0) {
                ThrowODBC(sink, L"未知数据类型!");
            }
            columns.columns.push_back(std::move(column));
            columns.index.emplace(LLetterString(columns.columns.back().name), columns.columns.size() - 1);
        }
        // Binding comes after all columns are described and before the first fetch, which fills
        // the bound buffers.
        columns.BindFixedColumns(record.connection);
        rc = SQLFetch(statement);
        // The first row is fetched here, so fields can be read right after Open; rowCount counts
        // the fetched rows.
        CheckODBC(rc, SQL_HANDLE_STMT, statement, sink, operation, "SQLFetch", 610);
        if (rc == SQL_NO_DATA) {
            columns.endOfData = true;
        } else {
            columns.DataDefine();
            columns.hasRow = true;
            columns.rowCount = 1;
        }
    }
    params.Clear();
    // Active tells Next to reset values and rebind grown buffers before fetching.
    params.active = true;
}

void LODBCQuery::Open() {
    Run(true);
}

int LODBCQuery::ExecSQL() {
    Run(false);
    // Always returns 1, not a count of affected rows.
    return 1;
}

bool LODBCQuery::Active() {
    return m_params->m_state->active;
}
int LODBCQuery::ParamCount() {
    return m_params->m_state->count;
}

// Finds the record with this name or appends a new one, then selects it and marks it unbound. The
// single parameter object is returned, and its setters act on whatever record is selected, so each
// ParamByName must be followed by its setter before the next call.
LParameter* LODBCQuery::ParamByName(WideString name) {
    auto& params = *m_params->m_state;
    const LLetterString key(name);
    auto found = params.index.find(key);
    std::size_t at = 0;
    if (found == params.index.end()) {
        params.records.emplace_back();
        params.records.back().name = name;
        at = params.records.size() - 1;
        params.index.emplace(key, at);
        params.count = static_cast<int>(params.records.size());
    } else {
        at = found->second;
    }
    params.selected = &params.records[at];
    params.selected->bound = false;
    return m_params.get();
}

// The direction value is passed unchanged to SQLBindParameter as the ODBC input/output type.
LParameter* LODBCQuery::ParamByName(WideString name, LParmDirection direction) {
    LParameter* parameter = ParamByName(name);
    m_params->m_state->selected->direction = static_cast<SQLSMALLINT>(direction);
    return parameter;
}

int LODBCQuery::FieldCount() {
    return static_cast<int>(m_fields->m_state->columns.size());
}

// Positions count from 0; an index out of range is reported through ThrowODBC.
LField* LODBCQuery::Fields(int index) {
    auto& columns = *m_fields->m_state;
    if (index < 0 || static_cast<std::size_t>(index) >= columns.columns.size()) {
        ThrowODBC(Sink(), L"没有更多结果!");
    }
    columns.selected = &columns.columns[static_cast<std::size_t>(index)];
    return m_fields.get();
}

// An unknown name selects no column, so the field's getters then give empty values: Name is an
// empty string and Size is 0.
LField* LODBCQuery::FieldByName(WideString name) {
    auto& columns = *m_fields->m_state;
    auto found = columns.index.find(LLetterString(name));
    columns.selected = found == columns.index.end() ? nullptr : &columns.columns[found->second];
    return m_fields.get();
}

bool LODBCQuery::IsBof() {
    return !m_fields->m_state->hasRow;
}
bool LODBCQuery::IsEof() {
    return m_fields->m_state->endOfData;
}

// A statement whose connection was closed or detached is dropped first; fetching without a
// statement then reports SQL_INVALID_HANDLE through CheckODBC. After Open, values are reset before
// each fetch so that unfilled columns read as null and grown bound buffers are bound again.
void LODBCQuery::Next() {
    auto& columns = *m_fields->m_state;
    if (m_statement != nullptr &&
        (m_connection == nullptr || m_connection->m_record->epoch != m_statementEpoch)) {
        ReleaseStatement(); // freed when its connection closed
    }
    if (m_params->m_state->active) {
        columns.ResetValues();
    }
    SQLRETURN rc = m_statement ? SQLFetch(m_statement) : SQL_INVALID_HANDLE;
    CheckODBC(rc, SQL_HANDLE_STMT, m_statement, Sink(), "LODBCQuery::Next", "SQLFetch", 701);
    if (rc == SQL_NO_DATA) {
        columns.endOfData = true;
    } else {
        columns.DataDefine();
        columns.hasRow = true;
        ++columns.rowCount;
    }
}

void LODBCQuery::Close() {
    ReleaseStatement();
    m_params->m_state->active = false;
}

// Counts the rows fetched so far, not the size of the result.
int LODBCQuery::RecordCount() {
    return m_fields->m_state->rowCount;
}

// The returned pointer stays valid only until the next call, which overwrites m_errorCopy.
const char* LODBCQuery::Error() {
    m_errorCopy = AnsiString(lfc::EncodeCodePage(Sink().text));
    return m_errorCopy.c_str();
}

// Applies to statements made by later runs.
void LODBCQuery::SetCommandTimeout(unsigned int seconds) {
    m_commandTimeout = seconds;
}
