// LMyQuery: prepared statements, named parameters, the stored result and the free cursor.
#include "db/mysql/MyRecords.h"
#include "db/odbc/ODBCRecords.h"
#include "lfc/core/CodePage.h"
#include "lfc/core/LLogger.h"
#include "lfc/db/mysql/LMyQuery.h"
#include <algorithm>
#include <cstring>
#include <stdexcept>

using lfc::detail::MyColumn;
using lfc::detail::MyConnectionRecord;
using lfc::detail::MyParam;
using lfc::detail::MyStatement;

namespace {

// Texts are bound with buffers of their declared length up to this; a longer value is read again
// whole after the fetch.
constexpr unsigned long kBoundTextLimit = 65536;

// Lines are joined with a newline between them and none after the last; an empty list gives empty
// text.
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

// The client library's text (UTF-8) in the ANSI code page.
AnsiString ClientText(const char* text) {
    // A null pointer gives empty text.
    return AnsiString(lfc::detail::FromMyText(text, text ? std::strlen(text) : 0));
}

// The server describes every blob and long text column as MYSQL_TYPE_BLOB; its declared length (in
// characters) tells which of the four it is.
enum_field_types BlobTypeOf(const MYSQL_FIELD& field) {
    // Worked case: a TEXT column in a character set whose char_maxlen is 4 reports length 262140;
    // 262140 / 4 = 65535, so it is MYSQL_TYPE_BLOB. For character set 63, which DescribeColumn
    // treats as binary, the length is taken as is.
    if (field.type != MYSQL_TYPE_BLOB) {
        return field.type;
    }
    unsigned long long characters = field.length;
    if (field.charsetnr != 63) {
        const MARIADB_CHARSET_INFO* charset = mariadb_get_charset_by_nr(field.charsetnr);
        if (charset != nullptr && charset->char_maxlen > 1) {
            characters /= charset->char_maxlen;
        }
    }
    if (characters <= 255) {
        return MYSQL_TYPE_TINY_BLOB;
    }
    if (characters <= 65535) {
        return MYSQL_TYPE_BLOB;
    }
    if (characters <= 16777215) {
        return MYSQL_TYPE_MEDIUM_BLOB;
    }
    return MYSQL_TYPE_LONG_BLOB;
}

// Sets up a column record and its result binding by the column's type.
void DescribeColumn(const MYSQL_FIELD& field, MyColumn& column, MYSQL_BIND& bind) {
    // column.type keeps the blob kind from BlobTypeOf; bufferType is what the client library is
    // asked to convert into, which differs only for the types read as text.
    column.type = BlobTypeOf(field);
    column.name = lfc::detail::FromMyText(field.name, field.name_length);
    column.isUnsigned = (field.flags & UNSIGNED_FLAG) != 0;
    column.binary = field.charsetnr == 63;
    column.definedLength = field.length;
    column.decimals = field.decimals;
    column.blob = false;
    std::size_t size = 0;
    enum_field_types bufferType = column.type;
    switch (column.type) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        // The server sends decimals as text: all digits, sign and point.
        column.integerDigits = static_cast<int>(field.length) - static_cast<int>(field.decimals);
        size = field.length + 2;
        break;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_LONGLONG:
        size = 8;
        break;
    case MYSQL_TYPE_TINY:
        size = 1;
        break;
    case MYSQL_TYPE_SHORT:
        size = 2;
        break;
    case MYSQL_TYPE_LONG:
        size = 4;
        break;
    case MYSQL_TYPE_BIT:
        size = 8; // up to 64 bits
        break;
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
        size = sizeof(MYSQL_TIME);
        break;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
        // One byte beyond the capped length for a terminator: a declared length of 100000 gives a
        // 65537-byte buffer, and a longer value reports truncation and is read again by
        // MySQL_fetch_blob.
        size = std::min<unsigned long>(field.length, kBoundTextLimit) + 1;
        break;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
        // Blobs get no buffer (size stays 0), so the fetch only reports their length; the bytes
        // are read by MySQL_fetch_blob.
        column.blob = true;
        break;
    default:
        // Other types (MEDIUMINT, YEAR, JSON, ENUM, SET, ...) are read as their text.
        bufferType = MYSQL_TYPE_STRING;
        // Texts of unknown form get at least 64 bytes and at most the limit, plus one for a
        // terminator.
        size = std::min<unsigned long>(std::max<unsigned long>(field.length, 64), kBoundTextLimit) + 1;
        break;
    }
    column.buffer.assign(size, 0);
    column.data.clear();
    column.inData = false;
    std::memset(&bind, 0, sizeof(bind));
    bind.buffer_type = bufferType;
    bind.buffer = size > 0 ? column.buffer.data() : nullptr;
    bind.buffer_length = static_cast<unsigned long>(size);
    // The fetch writes length, null flag and truncation straight into the column record, which is
    // why the column vector must not reallocate while the statement lives.
    bind.length = &column.length;
    bind.is_null = &column.isNull;
    bind.error = &column.truncated;
    bind.is_unsigned = column.isUnsigned;
}

} // namespace

LMyQuery::LMyQuery()
    : LQuery(ldtMySQL), m_params(new LMyParameter()), m_fields(new LMyField()),
      m_statement(std::make_unique<MyStatement>()) {}

LMyQuery::LMyQuery(LMyConnection* connection) : LMyQuery() {
    m_connection = connection;
}

LMyQuery::~LMyQuery() {
    // Releases the statement and result; the parameter records are kept in m_params until it is
    // destroyed.
    Close();
}

void LMyQuery::SetConnection(LMyConnection* connection) {
    // The old statement belongs to the old connection, so it is closed before switching.
    Close();
    m_connection = connection;
}

bool LMyQuery::Active() {
    return m_statement->active;
}

int LMyQuery::ParamCount() {
    return m_params->Count();
}

LParameter* LMyQuery::ParamByName(WideString name) {
    auto& params = *m_params->m_state;
    // An unknown name appends a new record of type NULL and selects it; the returned object is the
    // single shared LMyParameter whose setters act on the selection. Records are not removed by
    // Close, so values persist between executions.
    const auto found = params.index.find(LLetterString(name));
    if (found != params.index.end()) {
        params.selected = static_cast<int>(found->second);
    } else {
        MyParam record;
        record.name = name;
        params.records.push_back(std::move(record));
        params.selected = static_cast<int>(params.records.size() - 1);
        params.index.emplace(LLetterString(name), params.records.size() - 1);
    }
    return m_params.get();
}

int LMyQuery::FieldCount() {
    return m_fields->Count();
}

LField* LMyQuery::Fields(int index) {
    auto& columns = *m_fields->m_state;
    // An index outside the columns clears the selection, so the field accessors give zero or empty
    // values.
    columns.selected = index >= 0 && static_cast<std::size_t>(index) < columns.columns.size() ? index : -1;
    return m_fields.get();
}

LField* LMyQuery::FieldByName(WideString name) {
    auto& columns = *m_fields->m_state;
    const auto found = columns.index.find(LLetterString(name));
    // An unknown name clears the selection; among equal names the first column wins because
    // emplace never overwrites.
    columns.selected = found != columns.index.end() ? static_cast<int>(found->second) : -1;
    return m_fields.get();
}

bool LMyQuery::IsBof() {
    return m_statement->current < 0;
}

bool LMyQuery::IsEof() {
    // An empty result is at the end at once; after Next past the last row, current equals
    // rowCount.
    return m_statement->rowCount < 1 || m_statement->current >= m_statement->rowCount;
}

void LMyQuery::Next() {
    MoveBy(m_statement->current + 1);
}

void LMyQuery::Prior() {
    MoveBy(m_statement->current - 1);
}

void LMyQuery::First() {
    MoveBy(0);
}

void LMyQuery::Last() {
    MoveBy(m_statement->rowCount - 1);
}

// The argument is an absolute row: Next and Prior pass current plus or minus one, First 0 and Last
// rowCount - 1.
void LMyQuery::MoveBy(int distance) {
    if (!m_statement->active) {
        return;
    }
    FetchRow(distance);
}

void LMyQuery::Close() {
    MyStatement& s = *m_statement;
    // Each handle is released only when set, so Close can run repeatedly, as ExecSQL and Open do
    // before and after their work.
    if (s.statement != nullptr) {
        mysql_stmt_free_result(s.statement);
        mysql_stmt_close(s.statement);
        s.statement = nullptr;
    }
    if (s.metadata != nullptr) {
        mysql_free_result(s.metadata);
        s.metadata = nullptr;
    }
    s.results.clear();
    s.params.clear();
    s.columnCount = 0;
    s.rowCount = 0;
    s.current = -1;
    s.cursor = 0;
    s.active = false;
    // Clears the column records the result bindings pointed into.
    m_fields->m_state->Clear();
}

int LMyQuery::RecordCount() {
    return m_statement->rowCount;
}

const char* LMyQuery::Error() {
    return m_error.c_str();
}

void LMyQuery::CheckReady() {
    if (m_connection == nullptr) {
        m_error = "Is not specified, the data link object!";
        throw std::runtime_error(m_error);
    }
    if (!m_connection->IsConnected()) {
        m_error = "Unlinked databases.";
        throw std::runtime_error(m_error);
    }
    const WideString text = JoinLines(SQL);
    // Text of only spaces and the characters 9 to 13 (tab to carriage return) counts as empty.
    if (std::all_of(text.begin(), text.end(), [](wchar_t c) { return c == L' ' || (c >= 9 && c <= 13); })) {
        m_error = "SQL statements can not be empty!";
        throw std::runtime_error(m_error);
    }
}

void LMyQuery::ErrorMsg(AnsiString api, AnsiString detail) {
    // Builds "api failed:detail", copies it to the connection's error, then always throws.
    m_error = api + " failed:" + detail;
    if (m_connection != nullptr) {
        m_connection->m_record->error = m_error;
    }
    throw std::runtime_error(m_error);
}

void LMyQuery::Process() {
    MyStatement& s = *m_statement;
    MyConnectionRecord& connection = *m_connection->m_record;
    auto& params = *m_params->m_state;

    std::vector<WideString> names;
    names.reserve(params.records.size());
    for (const MyParam& record : params.records) {
        names.push_back(record.name);
    }
    // The rewrite replaces named parameters with markers; order[i] is the index of the parameter
    // record bound to marker i, so one record can be bound more than once.
    const lfc::detail::ODBCRewrite rewrite = lfc::detail::RewriteNamedParameters(JoinLines(SQL), names);
    if (GetLogDebugLevel(kDebugDetail)) {
        WideString message = rewrite.text;
        for (std::size_t i : rewrite.order) {
            message << L" param:<" << params.records[i].name << L">;";
        }
        LogEvent(kLogInformation, L"LMyQueryEx::Process", message);
    }

    s.statement = mysql_stmt_init(connection.handle);
    // The connection's epoch is recorded so FetchRow can tell whether the connection was closed
    // since.
    s.epoch = connection.epoch;
    if (s.statement == nullptr) {
        ErrorMsg("mysql_stmt_init()", ClientText(mysql_error(connection.handle)));
    }
    const std::string text = lfc::detail::ToMyText(rewrite.text);
    if (mysql_stmt_prepare(s.statement, text.data(), static_cast<unsigned long>(text.size())) != 0) {
        ErrorMsg("mysql_stmt_prepare()", ClientText(mysql_stmt_error(s.statement)));
    }
    s.params.assign(rewrite.order.size(), MYSQL_BIND{});
    for (std::size_t i = 0; i < rewrite.order.size(); ++i) {
        MyParam& record = params.records[rewrite.order[i]];
        MYSQL_BIND& bind = s.params[i];
        bind.buffer_type = record.type;
        // The binding points into the parameter record, so the records must not move until
        // execution ends; a record of type NULL has an empty buffer and is bound with a null
        // pointer.
        bind.buffer = record.buffer.empty() ? nullptr : record.buffer.data();
        bind.buffer_length = record.length;
        bind.length = &record.length;
        bind.is_unsigned = record.isUnsigned;
    }
    // A statement with no markers skips binding.
    if (!s.params.empty() && mysql_stmt_bind_param(s.statement, s.params.data()) != 0) {
        ErrorMsg("mysql_stmt_bind_param()", ClientText(mysql_stmt_error(s.statement)));
    }
    if (mysql_stmt_execute(s.statement) != 0) {
        ErrorMsg("mysql_stmt_execute()", ClientText(mysql_stmt_error(s.statement)));
    }
}

// The statement never outlives the call: it is closed before, after, and on failure, where the
// exception is rethrown with m_error still set. The result is always 1, however many rows changed.
int LMyQuery::ExecSQL() {
    CheckReady();
    Close();
    m_error.clear();
    try {
        Process();
    } catch (...) {
        Close();
        throw;
    }
    Close();
    return 1;
}

void LMyQuery::Open() {
    CheckReady();
    Close();
    m_error.clear();
    MyStatement& s = *m_statement;
    auto& columns = *m_fields->m_state;
    try {
        Process();
        s.metadata = mysql_stmt_result_metadata(s.statement);
        // A statement that returns no result set gives null metadata and is reported as an error.
        if (s.metadata == nullptr) {
            ErrorMsg("mysql_stmt_result_metadata()", ClientText(mysql_stmt_error(s.statement)));
        }
        s.columnCount = static_cast<int>(mysql_num_fields(s.metadata));
        if (s.columnCount <= 0) {
            ErrorMsg("mysql_num_fields()", ClientText(mysql_stmt_error(s.statement)));
        }
        const MYSQL_FIELD* fields = mysql_fetch_fields(s.metadata);
        if (fields == nullptr) {
            ErrorMsg("mysql_fetch_fields()", ClientText(mysql_stmt_error(s.statement)));
        }
        // The column records must not move once bound.
        columns.columns.assign(static_cast<std::size_t>(s.columnCount), MyColumn{});
        s.results.assign(static_cast<std::size_t>(s.columnCount), MYSQL_BIND{});
        for (std::size_t i = 0; i < columns.columns.size(); ++i) {
            DescribeColumn(fields[i], columns.columns[i], s.results[i]);
            // Each column's name is indexed as described, so FieldByName works on the new result.
            columns.index.emplace(LLetterString(columns.columns[i].name), i);
        }
        my_bool updateMaxLength = 1;
        // Asks mysql_stmt_store_result to fill each field's max_length.
        if (mysql_stmt_attr_set(s.statement, STMT_ATTR_UPDATE_MAX_LENGTH, &updateMaxLength) != 0) {
            ErrorMsg("mysql_stmt_attr_set()", ClientText(mysql_stmt_error(s.statement)));
        }
        if (mysql_stmt_bind_result(s.statement, s.results.data()) != 0) {
            ErrorMsg("mysql_stmt_bind_result()", ClientText(mysql_stmt_error(s.statement)));
        }
        // The whole result is read to the client, which gives rowCount and lets FetchRow seek to
        // any row.
        if (mysql_stmt_store_result(s.statement) != 0) {
            ErrorMsg("mysql_stmt_store_result()", ClientText(mysql_stmt_error(s.statement)));
        }
        s.rowCount = static_cast<int>(mysql_stmt_num_rows(s.statement));
        s.cursor = 0;
        s.active = true;
        // Positions on the first row; an empty result leaves hasRow false and IsEof true.
        FetchRow(0);
    } catch (...) {
        // m_error is saved across Close so Error() still reports the failure after the rethrow.
        const AnsiString error = m_error;
        Close();
        m_error = error;
        throw;
    }
}

void LMyQuery::FetchRow(int row) {
    MyStatement& s = *m_statement;
    auto& columns = *m_fields->m_state;
    // Moves beyond either end stop one row outside, so the next move back finds the end row again.
    s.current = std::clamp(row, -1, s.rowCount);
    // With rowCount 3, row 5 gives current 3 (end), and Prior then gives row 2.
    row = s.current;
    columns.hasRow = false;
    if (row < 0 || row >= s.rowCount) {
        return;
    }
    // A connection closed or replaced since the statement was made has a different epoch.
    if (s.statement == nullptr || m_connection == nullptr || s.epoch != m_connection->m_record->epoch) {
        // The statement went with its connection: the query lets it go too.
        Close();
        ErrorMsg("mysql_stmt_fetch()", "the connection was closed");
    }
    // The stored result is a list: seeking walks it from the start, so the next row is fetched
    // without one.
    if (row != s.cursor) {
        mysql_stmt_data_seek(s.statement, static_cast<unsigned long long>(row));
    }
    const int rc = mysql_stmt_fetch(s.statement);
    // cursor moves past the fetched row so the next sequential Next needs no seek.
    s.cursor = row + 1;
    // Only 1 is an error; MYSQL_DATA_TRUNCATED counts as a row, its truncated columns being read
    // whole by MySQL_fetch_blob.
    if (rc == 1) {
        ErrorMsg("mysql_stmt_fetch()", ClientText(mysql_stmt_error(s.statement)));
    }
    if (rc == MYSQL_NO_DATA) {
        return;
    }
    columns.hasRow = true;
    MySQL_fetch_blob();
}

// After a fetch, length holds each value's full length, so blobs and truncated texts are read
// again whole from offset 0 into data; inData is reset for every column first so Bytes of the
// others returns the bound buffer.
void LMyQuery::MySQL_fetch_blob() {
    MyStatement& s = *m_statement;
    auto& columns = *m_fields->m_state;
    for (std::size_t i = 0; i < columns.columns.size(); ++i) {
        MyColumn& column = columns.columns[i];
        column.inData = false;
        if (column.isNull || (!column.blob && !column.truncated)) {
            continue;
        }
        column.data.resize(column.length + 1);
        MYSQL_BIND bind{};
        unsigned long length = 0;
        // A blob is read in its own type, a truncated text in the type it was bound with.
        bind.buffer_type = column.blob ? column.type : s.results[i].buffer_type;
        bind.buffer = column.data.data();
        bind.buffer_length = column.length;
        bind.length = &length;
        // A zero-length value skips the read; data then holds just the one zero byte, and inData
        // still points Bytes at it.
        if (column.length > 0 &&
            mysql_stmt_fetch_column(s.statement, &bind, static_cast<unsigned int>(i), 0) != 0) {
            ErrorMsg("mysql_stmt_fetch_column()", ClientText(mysql_stmt_error(s.statement)));
        }
        column.inData = true;
    }
}
