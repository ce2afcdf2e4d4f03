// The records behind the MySQL back end's public classes: connection, result columns, parameters and
// the prepared statement with its client-side result.
#pragma once
#include "lfc/core/AnsiString.h"
#include "lfc/core/LStringList.h"
#include "lfc/variant/LVariant.h"
#include <cstddef>
#include <map>
#include <mariadb/mysql.h>
#include <vector>

namespace lfc::detail {

struct MyConnectionRecord {
    AnsiString host;
    AnsiString user;
    AnsiString password;
    AnsiString database;
    int port = 0;
    MYSQL* object = nullptr; // the client library's connection object (mysql_init)
    MYSQL* handle = nullptr; // mysql_real_connect's result; null while closed
    AnsiString error;        // ANSI code page
    bool inTransaction = false;
    // Counts Close calls: a statement made in an earlier epoch belongs to a closed connection.
    unsigned long epoch = 1;
};

// One result column: its description and the buffer its value of the current row lands in.
struct MyColumn {
    enum_field_types type = MYSQL_TYPE_NULL;
    WideString name;
    bool isUnsigned = false;
    bool binary = false; // binary character set: bytes rather than text
    unsigned long definedLength = 0;
    unsigned int decimals = 0;
    int integerDigits = 0; // decimal types: declared length minus decimals
    bool blob = false;     // read after each fetch with mysql_stmt_fetch_column
    // The bound buffer (fixed-size values, texts up to its size), and the bytes of a value read with
    // mysql_stmt_fetch_column (blobs, and texts longer than the bound buffer).
    std::vector<unsigned char> buffer;
    std::vector<unsigned char> data;
    bool inData = false; // the current value is in data
    unsigned long length = 0;
    my_bool isNull = 1;
    my_bool truncated = 0;

    const unsigned char* Bytes() const { return inData ? data.data() : buffer.data(); }
    // Text and binary types (including the ones read as text).
    bool IsBytes() const;
};

struct MyColumns {
    std::vector<MyColumn> columns;              // in result order; never moved while bound
    std::map<LLetterString, std::size_t> index; // name to column; the first of equal names wins
    int selected = -1;
    bool hasRow = false; // the buffers hold a row

    void Clear();
    const MyColumn* Selected() const;
    // The selected column's value (empty for NULL, no row or no column).
    LVariant Value() const;
};

// One named parameter.
struct MyParam {
    WideString name;
    enum_field_types type = MYSQL_TYPE_NULL; // NULL until a setter gives it a value
    std::vector<unsigned char> buffer;
    unsigned long length = 0;
    bool isUnsigned = false;
};

struct MyParams {
    std::vector<MyParam> records;
    std::map<LLetterString, std::size_t> index;
    int selected = -1;

    void Clear();
    // The selected record; throws when none is selected.
    MyParam& Selected();
};

// A prepared statement and its stored result.
struct MyStatement {
    MYSQL_STMT* statement = nullptr;
    MYSQL_RES* metadata = nullptr;
    std::vector<MYSQL_BIND> results; // one per column
    std::vector<MYSQL_BIND> params;  // one per marker, alive until execution ends
    int columnCount = 0;
    int rowCount = 0;
    int current = -1;
    int cursor = 0; // the row the next mysql_stmt_fetch gives
    bool active = false;
    unsigned long epoch = 0; // the connection's epoch when the statement was made
};

// UTF-8 bytes from the client library to wide text, and back.
WideString FromMyText(const char* bytes, std::size_t length);
std::string ToMyText(const WideString& text);

// The field type code of a MySQL column type.
int MyFieldType(enum_field_types type);

} // namespace lfc::detail
