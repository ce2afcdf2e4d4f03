// The records behind the embedded back end's public classes: the connection (one SQLite database),
// the values of rows and parameters, and the query's result, parameters and prepared statement.
#pragma once
#include "lfc/core/AnsiString.h"
#include "lfc/core/LStringList.h"
#include "lfc/variant/LVariant.h"
#include <chrono>
#include <cstddef>
#include <map>
#include <sqlite3.h>
#include <string>
#include <utility>
#include <vector>

class LMsADOConnection;

namespace lfc::detail {

struct ADOConnectionRecord {
    AnsiString description; // as given, ANSI code page
    sqlite3* db = nullptr;
    int level = 0; // transaction nesting
    WideString error;
    // Counts Close calls: a statement prepared in an earlier epoch belongs to a closed database.
    unsigned long epoch = 1;
    // While a statement runs: how long it may run (seconds; 0: no limit), and when the engine first
    // asked whether to go on (the clock is read only for statements that run that long).
    unsigned int runLimit = 0;
    bool runStarted = false;
    std::chrono::steady_clock::time_point runStart;
    int busyMilliseconds = 0; // how long a statement waits for another connection's lock
};

// One value of a row or a parameter, in the engine's storage classes.
struct ADOValue {
    enum Kind : unsigned char { kNull, kInteger, kFloat, kText, kBlob };
    Kind kind = kNull;
    long long integer = 0;
    double real = 0;
    std::string bytes; // text as UTF-8, or binary bytes
};

// A result column.
struct ADOColumn {
    WideString name;
    int type = 0;  // an LFieldType
    int scale = 0; // from the declared type
    int width = 0;
};

struct ADOParam {
    WideString name;
    ADOValue value;
    bool set = false;      // a value (NULL included) was given
    bool plainName = true; // name holds no NUL character
};

struct ADOQueryRecord {
    LMsADOConnection* connection = nullptr; // not owned
    unsigned int timeout = 30;              // seconds; 0: none
    bool active = false;
    WideString error; // the last failure of a query without a connection
    int rowsAffected = 0;

    // The prepared statement, kept for the same text on the same database.
    sqlite3_stmt* statement = nullptr;
    unsigned long statementEpoch = 0;
    WideString statementText;
    LStringList statementLines; // the lines statementText was last joined from
    std::string statementUtf8;
    std::size_t statementTail = 0; // where the statements after the prepared one start
    // For each marker of the statement (from 1), the parameter it takes (-1: none matches).
    std::vector<int> markers;
    std::size_t markersFor = static_cast<std::size_t>(-1); // the number of parameters they were found for

    // The result: rows of columns.size() values each.
    std::vector<ADOColumn> columns;
    std::map<LLetterString, std::size_t> columnIndex; // the first of equal names wins
    std::vector<ADOValue> cells;
    long long rowCount = 0;
    long long position = 0; // -1: before the first row; rowCount: after the last
    int selectedColumn = -1;

    // Parameters in the order they were first named.
    std::vector<ADOParam> params;
    int selectedParam = -1;

    // The selected column's value on the current row, or null.
    const ADOValue* Current() const;
    const ADOColumn* SelectedColumn() const;
    ADOParam& SelectedParam();
    void ClearResult() {
        if (!columns.empty() || !columnIndex.empty() || !cells.empty()) {
            ClearRows();
        }
        rowCount = 0;
        position = 0;
        selectedColumn = -1;
    }
    void ClearRows();
    // The index of the parameter named name (ignoring the case of ASCII letters), or -1.
    int FindParam(const wchar_t* name, std::size_t length) const;
    // The same for a NUL-terminated name.
    int FindParam(const wchar_t* name) const;
    // Where a search for the next parameter named starts: the one after the selected one.
    std::size_t NextParam() const { return static_cast<std::size_t>(selectedParam + 1); }
};

// Texts between wide and the engine's UTF-8. AssignUtf8 reuses out's room; a value that is not a
// Unicode scalar value becomes U+FFFD.
std::string ToUtf8(const WideString& text);
void AssignUtf8(std::string& out, const wchar_t* text, std::size_t length);
WideString FromUtf8(const char* text, std::size_t length);

// The pairs of a connection description "name=value;name=value": names and values lose the blanks
// around them; a value in double or single quotes may hold ";" (a doubled quote stands for one).
std::vector<std::pair<WideString, WideString>> SplitDescription(const WideString& description);
// The value of the first pair named name (ignoring case), empty when there is none.
WideString DescriptionValue(const std::vector<std::pair<WideString, WideString>>& pairs, const wchar_t* name);

// The field type a declared column type names (lftEmpty when it names none), with the width and
// scale written in it.
int DeclaredFieldType(const char* declared, int& width, int& scale);

// A date as the engine's text "YYYY-MM-DD HH:MM:SS.SSS" (empty when the date is not valid), and a
// stored value read back as a date.
std::string DateText(const LDateTime& date);
LDateTime DateOf(const ADOValue& value);

} // namespace lfc::detail
