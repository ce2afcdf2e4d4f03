// The failure check of every ODBC call, text conversion for the driver manager, the named-parameter
// rewriting and the process-wide driver name.
#include "db/MaskSecret.h"
#include "db/odbc/ODBCRecords.h"
#include "lfc/core/CodePage.h"
#include <mutex>
#include <stdexcept>

namespace lfc::detail {

namespace {

// Guards the process-wide driver name in ResetODBCDriverName and SettleODBCDriverName;
// ODBCDriverName itself takes no lock.
std::mutex g_driverLock;

// ASCII letters, digits and underscore only; a match followed by one of these is part of a longer
// name.
bool IsNameCharacter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'_';
}

WideString Context(const char* operation, const char* function, int line) {
    WideString context(operation);
    context << "->" << function << " " << AnsiString(line) << " ";
    return context;
}

} // namespace

// Masking comes first, so the password reaches neither the sink's text nor the exception message.
void ThrowODBC(ODBCErrorSink& sink, const WideString& text) {
    const WideString masked = MaskSecret(text, sink.secret);
    sink.text = masked;
    throw std::runtime_error(EncodeCodePage(masked));
}

// Only the first diagnostic record is read, and the text is measured by scanning for the
// terminator within 511 units rather than by trusting the reported length.
WideString ODBCDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR message[512] = {}; // 1024 bytes
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(handleType, handle, 1, state, &native, message, 512, &length);
    if (!SQL_SUCCEEDED(rc)) {
        return WideString();
    }
    std::size_t units = 0;
    while (units < 511 && message[units] != 0) {
        ++units;
    }
    return FromSqlText(message, units);
}

void CheckODBC(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, ODBCErrorSink& sink,
               const char* operation, const char* function, int line) {
    // The handle is checked before the return code, so a null handle throws even when the call
    // succeeded.
    if (handle == nullptr) {
        ThrowODBC(sink, Context(operation, function, line) + L" HANDLE IS NULL!");
    }
    switch (rc) {
    // ThrowODBC never returns, so these cases need no break.
    case SQL_INVALID_HANDLE:
        ODBCDiagnostic(handleType, handle);
        ThrowODBC(sink, Context(operation, function, line) + L"INVALID HANDLE");
    case SQL_ERROR:
        ThrowODBC(sink, Context(operation, function, line) + ODBCDiagnostic(handleType, handle));
    case SQL_STILL_EXECUTING:
        ThrowODBC(sink, Context(operation, function, line) + L"数据库阻塞状态，请释放");
    default:
        return;
    }
}

std::u16string ToSqlText(const WideString& text) {
    // The buffer is sized first, so the conversion writes exactly its UTF-16LE bytes into the
    // string's storage.
    std::u16string out(Utf16Length(text.data(), text.size()), u'\0');
    WideToUtf16LE(text.data(), text.size(), reinterpret_cast<char*>(out.data()));
    return out;
}

WideString FromSqlText(const SQLWCHAR* text, std::size_t units) {
    // Each UTF-16 unit is two bytes.
    return WideString(Utf16LEToWide(reinterpret_cast<const char*>(text), units * 2));
}

ODBCRewrite RewriteNamedParameters(const WideString& text, const std::vector<WideString>& names) {
    // Names match in any case because both the needle and the searched text are upper-cased.
    const WideString upper = text.UpperCase();
    std::map<std::size_t, std::size_t> occurrences; // position of ":" to parameter
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) {
            continue;
        }
        const std::wstring needle = L":" + names[i].UpperCase();
        // Searching again from at + 1 finds every occurrence, so the same parameter may yield
        // several markers.
        for (std::size_t at = upper.find(needle); at != std::wstring::npos; at = upper.find(needle, at + 1)) {
            const std::size_t after = at + needle.size();
            if (after < upper.size() && IsNameCharacter(upper[after])) {
                continue;
            }
            // When two equal names match at the same position, emplace keeps the first one listed.
            occurrences.emplace(at, i);
        }
    }
    ODBCRewrite result;
    result.text = text;
    // Replacing from the back keeps the positions of earlier occurrences valid. For example, "a=:B
    // OR b=:A" with names {A, B} gives "a=? OR b=?" and order {1, 0}.
    for (auto it = occurrences.rbegin(); it != occurrences.rend(); ++it) {
        result.text.replace(it->first, names[it->second].size() + 1, L"?");
    }
    for (const auto& [position, parameter] : occurrences) {
        result.order.push_back(parameter);
    }
    return result;
}

WideString& ODBCDriverName() {
    static WideString name;
    return name;
}

void ResetODBCDriverName() {
    std::lock_guard<std::mutex> lock(g_driverLock);
    ODBCDriverName().clear();
}

// A private environment is used for the enumeration and freed before returning; if it cannot be
// allocated, the result falls back to "SQL Server".
WideString LookUpODBCDriver() {
    WideString found = L"SQL Server";
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        return found;
    }
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLWCHAR name[256];
    SQLWCHAR attributes[1024];
    SQLSMALLINT nameLength = 0;
    SQLSMALLINT attributesLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (SQL_SUCCEEDED(
        SQLDriversW(env, direction, name, 256, &nameLength, attributes, 1024, &attributesLength))) {
        direction = SQL_FETCH_NEXT;
        std::size_t units = 0;
        while (units < 255 && name[units] != 0) {
            ++units;
        }
        const WideString driver = FromSqlText(name, units);
        // The "Native" test is case-sensitive, while the "SQL" prefix is not.
        if (driver.Left(3).UpperCase() == WideString(L"SQL") &&
            driver.find(L"Native") != std::wstring::npos) {
            found = driver;
            break;
        }
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return found;
}

WideString SettleODBCDriverName(const WideString& driver) {
    std::lock_guard<std::mutex> lock(g_driverLock);
    WideString& name = ODBCDriverName();
    // The lookup runs while the lock is held, so concurrent first callers wait for one
    // enumeration. Once a name is set, an empty driver keeps it.
    if (name.empty() && driver.empty()) {
        name = LookUpODBCDriver();
    } else if (!driver.empty()) {
        name = driver;
    }
    return name;
}

} // namespace lfc::detail
