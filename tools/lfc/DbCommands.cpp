// lfc db query: runs one statement on a database, named by a connection description (through
// LADOConnection: MySQL, ODBC or the embedded SQLite) or by an ODBC connection string (--odbc), and
// prints its rows, so an operator can check a data source. Arguments and output are text in the ANSI
// code page.
#include "Commands.h"

#include "lfc/db/LADOConnection.h"
#include "lfc/db/LADOQuery.h"
#include "lfc/db/odbc/LODBCQuery.h"
#include "lfc/streams/LMemoryStream.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

namespace lfc::tool {
namespace {

// Arguments are taken as text in the ANSI code page and widened through AnsiString.
WideString Wide(const std::string& arg) {
    return WideString(AnsiString(arg));
}

// Narrows back to the ANSI code page and writes the raw bytes with no newline; callers add their
// own line ends.
void Print(const WideString& text) {
    const AnsiString bytes(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

// One cell as text: NULL is marked in the table and empty in CSV; binary values show their size in
// the table and their bytes in hexadecimal in CSV. An ODBC result read through a description comes
// from an in-memory table, which keeps a NULL as an empty value.
WideString Cell(LField& field, bool csv) {
    const LVariant value = field.Value();
    if (value.IsEmpty()) {
        return csv ? WideString() : WideString(L"NULL");
    }
    const int type = field.Type();
    // A value counts as binary either by its variant type or by the field's declared type, so
    // binary columns are caught whichever way the result stores them.
    if (value.Type() == lvtByteArray || type == lftBinary || type == lftLongBinary) {
        // An in-memory result table (ODBC through a description) holds its binary cells apart.
        LMemoryStream stream;
        field.SaveToStream(stream);
        const LVector<std::uint8_t> bytes(stream.Memory(), stream.Memory() + stream.Size());
        if (!csv) {
            return WideString(L"<") + WideString(static_cast<long long>(bytes.size())) + L" bytes>";
        }
        // Each byte becomes two lowercase digits, high nibble first: 0xA5 gives "a5", so a 3-byte
        // value prints as 6 characters.
        static const wchar_t kHex[] = L"0123456789abcdef";
        WideString hex;
        for (std::uint8_t b : bytes) {
            hex += kHex[b >> 4];
            hex += kHex[b & 15];
        }
        return hex;
    }
    return value.ToWideString();
}

WideString CsvField(const WideString& text) {
    // Only text containing a comma, double quote, CR or LF is quoted; everything else passes
    // through unchanged.
    if (text.find_first_of(L",\"\r\n") == std::wstring::npos) {
        return text;
    }
    WideString quoted(L"\"");
    // Embedded quotes are doubled inside the quoted form: a"b becomes "a""b".
    for (wchar_t c : text) {
        quoted += c;
        if (c == L'"') {
            quoted += L'"';
        }
    }
    return quoted + L"\"";
}

// NAME[:TYPE]=VALUE, TYPE one of text (the default), int, bigint, float, bool, datetime.
void BindParameter(LQuery& query, const std::string& spec) {
    // The first '=' splits the spec, so a value may itself contain '=': "note=a=b" binds "a=b" to
    // note. A spec starting with '=' has an empty name and is refused.
    const auto equals = spec.find('=');
    if (equals == std::string::npos || equals == 0) {
        throw UsageError("a parameter is NAME[:TYPE]=VALUE, not '" + spec + "'");
    }
    std::string name = spec.substr(0, equals);
    std::string type = "text";
    // The first ':' in the name part starts the type: "id:int=5" binds the integer 5 to id, while
    // "a:b:c=1" asks for type "b:c" and is refused below.
    if (const auto colon = name.find(':'); colon != std::string::npos) {
        type = name.substr(colon + 1);
        name.resize(colon);
    }
    const std::string value = spec.substr(equals + 1);
    LParameter* p = query.ParamByName(Wide(name));
    if (type == "text") {
        p->AsString(Wide(value));
    } else if (type == "int") {
        p->AsInteger(ParseIntArg(value, "integer parameter"));
    } else if (type == "bigint") {
        p->AsBigInt(Wide(value).ToInt64());
    } else if (type == "float") {
        p->AsFloat(Wide(value).ToDouble());
    } else if (type == "bool") {
        // Only "1", "true" and "TRUE" count as true; any other text, including "True" or "yes",
        // binds false.
        p->AsBoolean(value == "1" || value == "true" || value == "TRUE");
    } else if (type == "datetime") {
        // The value must parse as a full date and time; any status other than kValid is a usage
        // error.
        const LDateTime when(Wide(value), LDateTime::kDateAndTime);
        if (when.Status() != LDateTime::kValid) {
            throw UsageError("not a date and time: '" + value + "'");
        }
        p->AsDateTime(when);
    } else {
        throw UsageError("unknown parameter type '" + type + "' (text, int, bigint, float, bool, datetime)");
    }
}

// Prints the rows of an opened query as a table or CSV.
int PrintRows(LQuery& query, bool csv) {
    const int columns = query.FieldCount();
    // A statement with no result columns prints the same message as one run through ExecSQL.
    if (columns == 0) {
        std::printf("statement executed\n");
        return 0;
    }
    // All rows are collected first, with the header row at index 0, because the table layout needs
    // every cell's width before the first line is printed.
    std::vector<std::vector<WideString>> rows(1);
    for (int c = 0; c < columns; ++c) {
        rows[0].push_back(query.Fields(c)->Name());
    }
    for (; !query.IsEof(); query.Next()) {
        rows.emplace_back();
        for (int c = 0; c < columns; ++c) {
            rows.back().push_back(Cell(*query.Fields(c), csv));
        }
    }
    if (csv) {
        for (const auto& row : rows) {
            for (int c = 0; c < columns; ++c) {
                Print((c ? L"," : L"") + CsvField(row[static_cast<std::size_t>(c)]));
            }
            Print(L"\r\n");
        }
    } else {
        // Widths cover the header too, so a column is at least as wide as its name.
        std::vector<std::size_t> widths(static_cast<std::size_t>(columns), 0);
        for (const auto& row : rows) {
            for (std::size_t c = 0; c < row.size(); ++c) {
                widths[c] = std::max(widths[c], row[c].size());
            }
        }
        auto printRow = [&](const std::vector<WideString>& row) {
            WideString line;
            for (std::size_t c = 0; c < row.size(); ++c) {
                if (c) {
                    line += L" | ";
                }
                line += row[c];
                // The last cell is not padded, so lines carry no trailing spaces.
                if (c + 1 < row.size()) {
                    line += WideString(std::wstring(widths[c] - row[c].size(), L' '));
                }
            }
            Print(line + L"\n");
        };
        printRow(rows[0]);
        WideString rule;
        for (std::size_t c = 0; c < widths.size(); ++c) {
            // Each column after the first gets three extra dashes to span the " | " separator:
            // widths 4 and 2 give a rule of 4 + 5 = 9 dashes.
            rule += WideString(std::wstring(widths[c] + (c ? 3 : 0), L'-'));
        }
        Print(rule + L"\n");
        for (std::size_t r = 1; r < rows.size(); ++r) {
            printRow(rows[r]);
        }
        // rows.size() - 1 leaves out the header; exactly one data row gives "(1 row)".
        std::printf("(%zu row%s)\n", rows.size() - 1, rows.size() == 2 ? "" : "s");
    }
    // A failed flush becomes an error, so output that did not get out is not reported with exit 0.
    if (std::fflush(stdout) != 0) {
        throw std::runtime_error("cannot write to standard output");
    }
    return 0;
}

// Whether a statement returns rows, by its first word: those run with Open, the others with ExecSQL.
bool ReturnsRows(const std::string& sql) {
    // Leading blanks and opening parentheses are skipped, so "  (SELECT 1)" is judged by "select".
    // The word ends at the first non-letter and is compared in lower case; "INSERT", "UPDATE" or
    // an empty statement give false.
    std::size_t start = 0;
    while (start < sql.size() &&
           (std::isspace(static_cast<unsigned char>(sql[start])) || sql[start] == '(')) {
        ++start;
    }
    std::string word;
    for (std::size_t i = start; i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])); ++i) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(sql[i])));
    }
    for (const char* rows :
         {"select", "with", "values", "show", "pragma", "explain", "describe", "desc", "table"}) {
        if (word == rows) {
            return true;
        }
    }
    return false;
}

int Query(const Args& args) {
    std::string odbc;
    std::vector<std::string> positional;
    std::vector<std::string> params;
    bool csv = false;
    bool odbcForm = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // An option that needs a value but comes last falls through to the "--" branch and is
        // reported as unexpected.
        if (args[i] == "--odbc" && i + 1 < args.size()) {
            odbc = args[++i];
            odbcForm = true;
        } else if (args[i] == "--param" && i + 1 < args.size()) {
            params.push_back(args[++i]);
        } else if (args[i] == "--csv") {
            csv = true;
        } else if (args[i].rfind("--", 0) == 0) {
            throw UsageError("unexpected argument '" + args[i] + "'");
        } else {
            positional.push_back(args[i]);
        }
    }
    // The ODBC form allows exactly one positional argument, the statement, and always runs it with
    // Open, without the ReturnsRows check of the description form.
    if (odbcForm) {
        if (odbc.empty() || positional.size() != 1 || positional[0].empty()) {
            throw UsageError("a connection string (--odbc) and a statement are needed");
        }
        LODBCConnection db(Wide(odbc));
        db.Open();
        LODBCQuery query(&db);
        query.SQL.Add(Wide(positional[0]));
        for (const std::string& spec : params) {
            BindParameter(query, spec);
        }
        query.Open();
        return PrintRows(query, csv);
    }
    if (positional.size() != 2 || positional[0].empty() || positional[1].empty()) {
        throw UsageError("a connection description and a statement are needed");
    }
    LADOConnection db{AnsiString(positional[0])};
    db.Open();
    // The connection state is checked after Open, and the failure message names the database type
    // the description gave.
    if (!db.IsConnected()) {
        throw std::runtime_error("the description names no database that can be opened (type \"" +
                                 std::string(db.GetDBType()) + "\")");
    }
    LADOQuery query(&db);
    query.SQL.Add(Wide(positional[1]));
    for (const std::string& spec : params) {
        BindParameter(query, spec);
    }
    // A statement whose first word is not in the ReturnsRows list runs through ExecSQL and prints
    // no table.
    if (!ReturnsRows(positional[1])) {
        query.ExecSQL();
        std::printf("statement executed\n");
        return 0;
    }
    query.Open();
    return PrintRows(query, csv);
}

int Db(const Args& args) {
    // Any first word other than "query" is passed whole to DbTable, which handles "packet" and
    // "filter" or refuses.
    if (!args.empty() && args[0] != "query") {
        return DbTable(args);
    }
    if (args.empty()) {
        throw UsageError("unknown db command");
    }
    // "query" is dropped before Query parses, so options and positional arguments may come in any
    // order after it.
    return Query(Args(args.begin() + 1, args.end()));
}

} // namespace

// The usage lists all four forms of db, including the two that DbTable serves.
std::vector<Command> DbCommands() {
    return {{"db",
             "db query DESCRIPTION SQL [--param NAME[:TYPE]=VALUE]... [--csv]\n"
             "   (DESCRIPTION: \"Provider=MYSQL|ODBC|SQLITE;Data Source=...;Initial Catalog=...;User ID=...;"
             "Password=...;Port=...\")\n"
             "db query --odbc CONNECTION-STRING SQL [--param NAME[:TYPE]=VALUE]... [--csv]\n"
             "   (TYPE: text (default), int, bigint, float, bool, datetime; \":NAME\" in SQL)\n"
             "db packet decode [--hex] FILE   (a parameter or result packet; --hex: FILE holds hex digits)\n"
             "db filter FILE FILTER [SORT]    (FILE: a text table, names, types, sizes, then rows, \"|\" "
             "between cells)",
             Db}};
}

} // namespace lfc::tool
