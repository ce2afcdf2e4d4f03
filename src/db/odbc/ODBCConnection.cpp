// LODBCConnection: environment and connection handles, the connection string and transactions.
#include "db/odbc/ODBCRecords.h"
#include "lfc/core/LLogger.h"
#include "lfc/db/odbc/LODBCConnection.h"

using lfc::detail::CheckODBC;

namespace {

// A connection-string value, in braces when it could otherwise end the value early or add a key.
WideString QuoteValue(const WideString& value) {
    // Braces are needed when the value holds ';', '{' or '}', or starts or ends with a space; an
    // empty value stays plain. Inside braces each '}' is doubled, so a;b becomes {a;b} and x}y
    // becomes {x}}y}, the form PasswordSpan and PasswordOf read back.
    const bool plain = value.find_first_of(L";{}") == std::wstring::npos &&
                       (value.empty() || (value.front() != L' ' && value.back() != L' '));
    if (plain) {
        return value;
    }
    WideString quoted(L"{");
    for (wchar_t c : value) {
        quoted += c;
        if (c == L'}') {
            quoted += L'}';
        }
    }
    quoted += L'}';
    return quoted;
}

// Where the value of the first PWD or PASSWORD key of a connection string lies (npos when none):
// from its first character up to the ";" that ends it, braces included.
std::pair<std::size_t, std::size_t> PasswordSpan(const WideString& connectionString) {
    // Keys are compared in this uppercase copy while positions come from the original, so both
    // must have the same length.
    const WideString upper = connectionString.UpperCase();
    std::size_t start = 0;
    while (start < connectionString.size()) {
        const std::size_t equals = connectionString.find(L'=', start);
        if (equals == std::wstring::npos) {
            break;
        }
        std::size_t valueEnd = equals + 1;
        // A ';' inside a braced value must not end it, so the closing brace is found first and the
        // ';' is searched for only after it.
        if (valueEnd < connectionString.size() && connectionString[valueEnd] == L'{') {
            // A braced value ends at a single "}"; "}}" stands for one "}".
            ++valueEnd;
            while (valueEnd < connectionString.size()) {
                if (connectionString[valueEnd] == L'}') {
                    if (valueEnd + 1 < connectionString.size() && connectionString[valueEnd + 1] == L'}') {
                        valueEnd += 2;
                        continue;
                    }
                    ++valueEnd;
                    break;
                }
                ++valueEnd;
            }
        }
        valueEnd = connectionString.find(L';', valueEnd);
        if (valueEnd == std::wstring::npos) {
            valueEnd = connectionString.size();
        }
        // The key is the text from start to the '=', uppercased, with leading spaces removed and
        // then trimmed.
        WideString key = upper.substr(start, equals - start);
        while (!key.empty() && key.front() == L' ') {
            key.erase(0, 1);
        }
        key = key.Trim();
        if (key == WideString(L"PWD") || key == WideString(L"PASSWORD")) {
            // Example: in Uid=a;Pwd={x;y};X=1 the '=' of Pwd is at 9, so the span runs from 10 to
            // 15 and covers {x;y}.
            return {equals + 1, valueEnd};
        }
        start = valueEnd + 1;
    }
    return {std::wstring::npos, std::wstring::npos};
}

// The password's text as the driver receives it ("" when none).
WideString PasswordOf(const WideString& connectionString) {
    // An absent or empty value gives an empty string. A braced value loses its outer braces and
    // each "}}" becomes one '}', which undoes QuoteValue: {a}}b} gives a}b.
    const auto [from, to] = PasswordSpan(connectionString);
    if (from == std::wstring::npos || from == to) {
        return WideString();
    }
    WideString value = connectionString.substr(from, to - from);
    if (value.size() >= 2 && value.front() == L'{' && value.back() == L'}') {
        WideString plain;
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            plain += value[i];
            if (value[i] == L'}' && value[i + 1] == L'}') {
                ++i;
            }
        }
        return plain;
    }
    return value;
}

} // namespace

// The driver name goes through SettleODBCDriverName and into braces. Server, database, user and
// password each go through QuoteValue, and MultipleActiveResultSets=True is always appended. The
// plain password is also kept in the error record's secret field.
LODBCConnection::LODBCConnection(WideString server, WideString database, WideString user, WideString password,
                                 WideString driver, int port)
    : m_record(std::make_unique<lfc::detail::ODBCConnectionRecord>()) {
    const WideString name = lfc::detail::SettleODBCDriverName(driver);
    LogEvent(kDebugNormal, kLogInformation, L"LODBCConnectionEx::LODBCConnectionEx",
             WideString(L"正在使用") + name + L"驱动连接数据库！");
    WideString text(L"Driver={");
    text << name << L"};Server=" << QuoteValue(server);
    // A port of zero or less leaves the Port key out.
    if (port > 0) {
        text << L";Port=" << WideString(port);
    }
    text << L";Database=" << QuoteValue(database) << L";Uid=" << QuoteValue(user) << L";Pwd="
         << QuoteValue(password) << L";MultipleActiveResultSets=True";
    m_record->connectionString = text;
    m_record->error.secret = password;
}

// The string is stored as given. Only its PWD or PASSWORD value, unwrapped from braces, is copied
// into the error record's secret field.
LODBCConnection::LODBCConnection(WideString connectionString)
    : m_record(std::make_unique<lfc::detail::ODBCConnectionRecord>()) {
    m_record->connectionString = connectionString;
    m_record->error.secret = PasswordOf(connectionString);
}

// An exception leaving a destructor would end the program, so one from Close is logged here and
// not passed on.
LODBCConnection::~LODBCConnection() {
    try {
        Close();
    } catch (const std::exception& e) {
        LogEvent(kLogError, L"LODBCConnection::~LODBCConnection", WideString(AnsiString(e.what())));
    }
}

// Any open handles are closed first, so Open can be called again to reconnect. The steps are:
// environment, ODBC 3 behaviour, connection handle, four-second connection and login timeouts,
// SQLDriverConnectW with SQL_DRIVER_COMPLETE and no window, then autocommit on. When an exception
// leaves a step, Close releases whatever was allocated. The failing step's error text is kept
// across that cleanup before the exception is rethrown.
void LODBCConnection::Open() {
    static constexpr const char* kOperation = "LODBCConnection::Open";
    auto& r = *m_record;
    if (r.environment != SQL_NULL_HENV || r.connection != SQL_NULL_HDBC) {
        Close();
    }
    try {
        SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &r.environment);
        // A failed allocation is reset to a null handle so that Close never frees it.
        if (!SQL_SUCCEEDED(rc)) {
            r.environment = SQL_NULL_HENV;
        }
        CheckODBC(rc, SQL_HANDLE_ENV, r.environment, r.error, kOperation, "SQLAllocHandle", 101);
        rc = SQLSetEnvAttr(r.environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                           0);
        CheckODBC(rc, SQL_HANDLE_ENV, r.environment, r.error, kOperation, "SQLSetEnvAttr", 102);
        rc = SQLAllocHandle(SQL_HANDLE_DBC, r.environment, &r.connection);
        if (!SQL_SUCCEEDED(rc)) {
            r.connection = SQL_NULL_HDBC;
        }
        // When allocating a connection handle fails, ODBC puts the diagnostics on the environment
        // handle, so the same code is checked against both handles.
        CheckODBC(rc, SQL_HANDLE_ENV, r.environment, r.error, kOperation, "SQLAllocHandle", 103);
        CheckODBC(rc, SQL_HANDLE_DBC, r.connection, r.error, kOperation, "SQLAllocHandle", 104);
        rc = SQLSetConnectAttr(r.connection, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(4), 0);
        CheckODBC(rc, SQL_HANDLE_DBC, r.connection, r.error, kOperation, "SQLSetConnectAttr", 105);
        rc = SQLSetConnectAttr(r.connection, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(4), 0);
        CheckODBC(rc, SQL_HANDLE_DBC, r.connection, r.error, kOperation, "SQLSetConnectAttr", 106);
        std::u16string text = lfc::detail::ToSqlText(r.connectionString);
        rc = SQLDriverConnectW(r.connection, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS,
                               nullptr, 0, nullptr, SQL_DRIVER_COMPLETE);
        // This UTF-16 copy holds the password in clear, so it is zeroed as soon as the driver has
        // used it.
        std::fill(text.begin(), text.end(), u'\0');
        CheckODBC(rc, SQL_HANDLE_DBC, r.connection, r.error, kOperation, "SQLDriverConnect", 107);
        rc = SQLSetConnectAttr(r.connection, SQL_ATTR_AUTOCOMMIT,
                               reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        // Set before the autocommit check so that, if that check throws, Close still calls
        // SQLDisconnect.
        r.connected = true;
        CheckODBC(rc, SQL_HANDLE_DBC, r.connection, r.error, kOperation, "SQLSetConnectAttr", 108);
    } catch (...) {
        const WideString error = r.error.text;
        try {
            Close();
        } catch (...) {
        }
        r.error.text = error;
        throw;
    }
}

// Each handle is freed only when present, so calling Close on a closed object does nothing. An
// open transaction is rolled back before disconnecting, and SQLDisconnect runs only after a
// connect succeeded. Return codes are ignored, so one failing call does not stop the rest.
void LODBCConnection::Close() {
    auto& r = *m_record;
    if (r.connection != SQL_NULL_HDBC) {
        if (InTransaction()) {
            SQLEndTran(SQL_HANDLE_DBC, r.connection, SQL_ROLLBACK);
        }
        if (r.connected) {
            SQLDisconnect(r.connection);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, r.connection);
        r.connection = SQL_NULL_HDBC;
        // LODBCQuery compares this epoch with the epoch its statement was made in, to know that
        // the statement went away with the connection.
        ++r.epoch;
    }
    if (r.environment != SQL_NULL_HENV) {
        SQLFreeHandle(SQL_HANDLE_ENV, r.environment);
        r.environment = SQL_NULL_HENV;
    }
    r.connected = false;
}

bool LODBCConnection::IsConnected() const {
    return m_record->connected;
}

// A transaction is autocommit turned off; InTransaction reads the same attribute back.
void LODBCConnection::BeginTrans() {
    auto& r = *m_record;
    SQLRETURN rc = SQLSetConnectAttr(r.connection, SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    CheckODBC(rc, SQL_HANDLE_DBC, r.connection, r.error, "LODBCConnection::BeginTrans", "SQLSetConnectAttr",
              201);
}

void LODBCConnection::CommitTrans() {
    auto& r = *m_record;
    // Without a connection handle SQLEndTran is skipped and SQL_INVALID_HANDLE is reported
    // instead. Turning autocommit back on afterwards ends the mode BeginTrans set; RollbackTrans
    // follows the same order.
    SQLRETURN rc = r.connection ? SQLEndTran(SQL_HANDLE_DBC, r.connection, SQL_COMMIT) : SQL_INVALID_HANDLE;
    CheckODBC(rc, SQL_HANDLE_DBC, r.connection, r.error, "LODBCConnection::CommitTrans", "SQLEndTran", 211);
    rc = SQLSetConnectAttr(r.connection, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                           0);
    CheckODBC(rc, SQL_HANDLE_DBC, r.connection, r.error, "LODBCConnection::CommitTrans", "SQLSetConnectAttr",
              212);
}

void LODBCConnection::RollbackTrans() {
    auto& r = *m_record;
    SQLRETURN rc = r.connection ? SQLEndTran(SQL_HANDLE_DBC, r.connection, SQL_ROLLBACK) : SQL_INVALID_HANDLE;
    CheckODBC(rc, SQL_HANDLE_DBC, r.connection, r.error, "LODBCConnection::RollbackTrans", "SQLEndTran", 221);
    rc = SQLSetConnectAttr(r.connection, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON),
                           0);
    CheckODBC(rc, SQL_HANDLE_DBC, r.connection, r.error, "LODBCConnection::RollbackTrans",
              "SQLSetConnectAttr", 222);
}

// True only with a connection handle, a successful read and autocommit off. A failed read counts
// as no transaction, so Close then skips the rollback.
bool LODBCConnection::InTransaction() {
    auto& r = *m_record;
    if (r.connection == SQL_NULL_HDBC) {
        return false;
    }
    SQLULEN value = SQL_AUTOCOMMIT_ON;
    SQLRETURN rc = SQLGetConnectAttr(r.connection, SQL_ATTR_AUTOCOMMIT, &value, sizeof(value), nullptr);
    return SQL_SUCCEEDED(rc) && value == SQL_AUTOCOMMIT_OFF;
}

WideString LODBCConnection::Error() const {
    return m_record->error.text;
}

// The password value, braces included, becomes ***, so Uid=a;Pwd={x;y} gives Uid=a;Pwd=***. An
// empty or missing password leaves the text unchanged.
WideString LODBCConnection::ConnectionString() const {
    WideString text = m_record->connectionString;
    const auto [from, to] = PasswordSpan(text);
    if (from != std::wstring::npos && from != to) {
        text.replace(from, to - from, L"***");
    }
    return text;
}
