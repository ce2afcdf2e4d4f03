// The embedded back end over the SQLite engine: LMsADOConnection (one database and its transactions)
// and LMsADOQuery (prepared statements, bound parameters, results read into memory).
#include "db/ado/ADORecords.h"
#include "lfc/core/CodePage.h"
#include "lfc/core/LLogger.h"
#include "lfc/db/ado/LMsADOQuery.h"
#include <climits>
#include <cstdlib>
#include <stdexcept>

using lfc::detail::ADOConnectionRecord;
using lfc::detail::ADOQueryRecord;
using lfc::detail::ADOValue;

namespace {

constexpr const wchar_t* kConnectionSource = L"(K0472)ADOConnection";
constexpr const wchar_t* kExecSource = L"(K0474)LMsADOQueryEx::ExecSQL";
constexpr const wchar_t* kParameterSource = L"LMsADOParameterEx::SetParameter";

// Used right after a failing engine call, so the text describes that call. The message is read as
// UTF-8 and widened.
WideString EngineMessage(sqlite3* db) {
    const char* message = sqlite3_errmsg(db);
    return lfc::detail::FromUtf8(message, std::char_traits<char>::length(message));
}

// The level of a connection's transactions; 0 when the engine is outside one (it ends a transaction
// itself after some failures).
int EffectiveLevel(ADOConnectionRecord& r) {
    // The stored level is written back to 0 so the next BeginTrans issues BEGIN rather than a
    // savepoint. For example, level 2 becomes 0 after the engine rolled the transaction back
    // itself.
    if (r.db == nullptr || sqlite3_get_autocommit(r.db) != 0) {
        r.level = 0;
    }
    return r.level;
}

// Stops a statement that has run longer than its connection's run limit.
int CheckRunLimit(void* record) {
    // The engine calls this every 1000 virtual-machine steps (registered in Open) with the
    // connection record. A nonzero return makes the running statement stop with an interrupt
    // error.
    auto& r = *static_cast<ADOConnectionRecord*>(record);
    // A limit of 0, set when no RunLimitScope is active or the query's timeout is 0, means no
    // limit.
    if (r.runLimit == 0) {
        return 0;
    }
    const auto now = std::chrono::steady_clock::now();
    // The clock starts at the first callback of a statement, not when the statement began. With a
    // limit of 5, a callback 6 seconds after that first one returns 1.
    if (!r.runStarted) {
        r.runStarted = true;
        r.runStart = now;
        return 0;
    }
    return now - r.runStart > std::chrono::seconds(r.runLimit) ? 1 : 0;
}

// Sets a connection's run limit for one statement and clears it when the statement ends, however it
// ends.
class RunLimitScope {
public:
    // Clearing runStarted makes the next CheckRunLimit call restart the clock for this statement.
    RunLimitScope(ADOConnectionRecord& record, unsigned int seconds) : m_record(record) {
        record.runLimit = seconds;
        record.runStarted = false;
    }
    // Resetting to 0 makes later callbacks return at once, including after ExecuteStatement
    // throws.
    ~RunLimitScope() { m_record.runLimit = 0; }
    RunLimitScope(const RunLimitScope&) = delete;
    RunLimitScope& operator=(const RunLimitScope&) = delete;

private:
    ADOConnectionRecord& m_record;
};

// A single line is returned as it is. Several lines are joined with '\n', and an empty list gives
// an empty text.
WideString JoinLines(const LStringList& lines) {
    if (lines.Count() == 1) {
        return lines.Strings(0);
    }
    WideString text;
    for (int i = 0; i < lines.Count(); ++i) {
        if (i > 0) {
            text += L'\n';
        }
        text += lines.Strings(static_cast<unsigned>(i));
    }
    return text;
}

// Only space, tab, CR and LF count as blank, and an empty text is blank.
bool IsBlank(const WideString& text) {
    for (wchar_t c : text) {
        if (c != L' ' && c != L'\t' && c != L'\r' && c != L'\n') {
            return false;
        }
    }
    return true;
}

// Logs a bound value (for detailed debug logging).
void LogParameter(const lfc::detail::ADOParam& param) {
    // Text is widened from its UTF-8 bytes. A blob shows only its length. Any other kind prints as
    // NULL.
    const ADOValue& v = param.value;
    WideString text(L"param:");
    switch (v.kind) {
    case ADOValue::kInteger:
        text << WideString(v.integer);
        break;
    case ADOValue::kFloat:
        text << WideString(v.real);
        break;
    case ADOValue::kText:
        text << lfc::detail::FromUtf8(v.bytes.data(), v.bytes.size());
        break;
    case ADOValue::kBlob:
        text << L"(" << WideString(static_cast<unsigned long long>(v.bytes.size())) << L" bytes)";
        break;
    default:
        text << L"NULL";
        break;
    }
    LogEvent(kLogInformation, kParameterSource, text);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// LMsADOConnection

LMsADOConnection::LMsADOConnection(AnsiString connectionString)
    : m_record(std::make_unique<ADOConnectionRecord>()) {
    // The description is only stored here; Open parses it.
    m_record->description = connectionString;
}

// Any exception from Close is caught and logged here, so destroying a connection never throws.
LMsADOConnection::~LMsADOConnection() {
    try {
        Close();
    } catch (const std::exception& e) {
        // Only the exception's own text is logged; any other exception gets a fixed message.
        LogEvent(kLogError, L"(K0473)LMsADOConnectionEx::~LMsADOConnectionEx",
                 WideString(AnsiString(e.what())));
    } catch (...) {
        LogEvent(kLogError, L"(K0473)LMsADOConnectionEx::~LMsADOConnectionEx", L"unkown error");
    }
}

namespace {

// Stores text as the connection's Error() and throws it converted to the code page. Callers pass
// log=false where the failure is only thrown, not logged.
[[noreturn]] void FailConnection(ADOConnectionRecord& r, const WideString& text, bool log) {
    r.error = text;
    if (log) {
        LogEvent(kLogError, kConnectionSource, text);
    }
    throw std::runtime_error(lfc::EncodeCodePage(text));
}

// Throws on a closed connection or an engine failure, so callers change their transaction level
// only after a command has succeeded.
void RunCommand(ADOConnectionRecord& r, const char* sql) {
    if (r.db == nullptr) {
        FailConnection(r, L"the database connection is not open", false);
    }
    if (sqlite3_exec(r.db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        FailConnection(r, EngineMessage(r.db), false);
    }
}

// ("SAVEPOINT", 2) gives "SAVEPOINT lfc_level_2". Each nesting level has its own name, so commit
// and rollback address the savepoint of the current level.
std::string SavepointCommand(const char* verb, int level) {
    return std::string(verb) + " lfc_level_" + std::to_string(level);
}

} // namespace

void LMsADOConnection::Open() {
    auto& r = *m_record;
    // A connection that is already open is kept as it is.
    if (r.db != nullptr) {
        return;
    }
    // Only the Provider and Data Source pairs of the description are read.
    const auto pairs = lfc::detail::SplitDescription(WideString(r.description));
    const WideString provider = lfc::detail::DescriptionValue(pairs, L"Provider");
    // Upper-casing makes the check ignore case, so "sqlite" is accepted too.
    if (provider.UpperCase() != WideString(L"SQLITE")) {
        FailConnection(
            r,
            provider.empty()
                ? WideString(L"the connection description names no provider; the embedded database "
                             L"opens Provider=SQLITE;Data Source=FILE")
                : WideString(L"provider \"") + provider +
                      L"\" is not available: the embedded database opens Provider=SQLITE;Data "
                      L"Source=FILE only",
            true);
    }
    const WideString source = lfc::detail::DescriptionValue(pairs, L"Data Source");
    if (source.empty()) {
        FailConnection(r, L"the connection description names no Data Source (the database file)", true);
    }
    sqlite3* db = nullptr;
    const std::string path = lfc::detail::ToUtf8(source);
    // Opens read/write and creates the file if it is missing. NOMUTEX leaves the connection
    // without the engine's own locking, so one thread at a time must use it.
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        // The engine reads the file lazily: reading its schema shows a file that is not a database.
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        // A handle returned with a failure carries a specific message; without one, the generic
        // text for the code is used. The handle is closed before throwing.
        const WideString reason =
            db != nullptr ? EngineMessage(db) : WideString(AnsiString(sqlite3_errstr(rc)));
        sqlite3_close(db);
        FailConnection(r, WideString(L"cannot open the database \"") + source + L"\": " + reason, true);
    }
    // A locked database is retried for up to 30 seconds before failing as busy. Run changes this
    // per query and tracks it in busyMilliseconds.
    r.busyMilliseconds = 30000;
    sqlite3_busy_timeout(db, r.busyMilliseconds);
    sqlite3_progress_handler(db, 1000, CheckRunLimit, &r);
    // The handle is stored only after every check passes, so a failed Open leaves the connection
    // closed.
    r.db = db;
    r.level = 0;
    r.error.clear();
}

void LMsADOConnection::Close() {
    auto& r = *m_record;
    if (r.db == nullptr) {
        return;
    }
    // An open transaction is rolled back, never committed, on close.
    if (sqlite3_get_autocommit(r.db) == 0) {
        sqlite3_exec(r.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // Statements that queries still hold keep the closed database until they are finalized.
    sqlite3_close_v2(r.db);
    r.db = nullptr;
    r.level = 0;
    // Prepare compares a query's statementEpoch with this, so statements prepared on the closed
    // database are prepared anew.
    ++r.epoch;
}

bool LMsADOConnection::IsConnected() const {
    return m_record->db != nullptr;
}

int LMsADOConnection::BeginTrans() {
    auto& r = *m_record;
    const int level = EffectiveLevel(r);
    // From level 1 this runs "SAVEPOINT lfc_level_2" and returns 2. The level is raised only after
    // RunCommand succeeds.
    RunCommand(r, level == 0 ? "BEGIN" : SavepointCommand("SAVEPOINT", level + 1).c_str());
    r.level = level + 1;
    return r.level;
}

void LMsADOConnection::CommitTrans() {
    auto& r = *m_record;
    const int level = EffectiveLevel(r);
    // Level 0 or 1 commits. At level 3 this releases lfc_level_3, which keeps its changes inside
    // the outer transaction, and the level drops to 2.
    RunCommand(r, level <= 1 ? "COMMIT" : SavepointCommand("RELEASE SAVEPOINT", level).c_str());
    r.level = level > 0 ? level - 1 : 0;
}

void LMsADOConnection::RollbackTrans() {
    auto& r = *m_record;
    const int level = EffectiveLevel(r);
    // Rolling back with no transaction open does nothing.
    if (level == 0) {
        return;
    }
    if (level == 1) {
        RunCommand(r, "ROLLBACK");
    } else {
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so it is also released.
        // Level 2 then returns to 1 with the outer transaction intact.
        RunCommand(r, SavepointCommand("ROLLBACK TO SAVEPOINT", level).c_str());
        RunCommand(r, SavepointCommand("RELEASE SAVEPOINT", level).c_str());
    }
    r.level = level - 1;
}

// May also reset the stored level to 0 through EffectiveLevel.
int LMsADOConnection::TransLevel() const {
    return EffectiveLevel(*m_record);
}

WideString LMsADOConnection::Error() const {
    return m_record->error;
}

// ---------------------------------------------------------------------------------------------------
// LMsADOQuery

LMsADOQuery::LMsADOQuery()
    : LQuery(ldtADO), m_record(std::make_unique<ADOQueryRecord>()), m_field(new LMsADOField(m_record.get())),
      m_parameter(new LMsADOParameter(m_record.get())) {}

// The field and parameter objects made by the delegated constructor work on this same record.
LMsADOQuery::LMsADOQuery(LMsADOConnection* connection) : LMsADOQuery() {
    m_record->connection = connection;
}

LMsADOQuery::~LMsADOQuery() {
    try {
        // Finalizing releases the statement even after its connection was closed, since close_v2
        // waits for it.
        sqlite3_finalize(m_record->statement);
        m_record->statement = nullptr;
    } catch (...) {
        LogEvent(kLogError, L"(K0003)LMsADOQueryEx::~LMsADOQueryEx", L"unkown error");
    }
}

namespace {

// Unlike FailConnection this never logs; ExecSQL logs the stored error itself.
[[noreturn]] void FailQuery(ADOQueryRecord& r, const WideString& text) {
    r.error = text;
    throw std::runtime_error(lfc::EncodeCodePage(text));
}

// Selects the parameter named name, added when there is none, and returns parameter (kept out of the
// lookup's path).
[[gnu::noinline]] LParameter* SelectParam(ADOQueryRecord& r, const wchar_t* name, LParameter* parameter) {
    // A name that is not found is appended, so the call both registers and selects it.
    // selectedParam is the index the parameter object acts on.
    int at = r.FindParam(name);
    if (at < 0) {
        r.params.emplace_back();
        r.params.back().name = WideString(name);
        at = static_cast<int>(r.params.size() - 1);
    }
    r.selectedParam = at;
    return parameter;
}

// Whether the parameter's name is exactly the NUL-terminated name (false for a name holding a NUL).
// name is read no further than its NUL: up to the first difference, and a NUL of name differs from
// every character of a name without one.
inline bool SameNameExactly(const lfc::detail::ADOParam& param, const wchar_t* name) {
    // Names holding a NUL are never matched here, so ParamByName falls back to the full lookup for
    // them.
    if (!param.plainName) {
        return false;
    }
    const wchar_t* c = param.name.data();
    const std::size_t length = param.name.size();
    std::size_t at = 0;
    for (; at + 4 <= length; at += 4) {
        if (c[at] != name[at] || c[at + 1] != name[at + 1] || c[at + 2] != name[at + 2] ||
            c[at + 3] != name[at + 3]) {
            return false;
        }
    }
    for (; at < length; ++at) {
        if (c[at] != name[at]) {
            return false;
        }
    }
    // All length characters matched, so name must end exactly there: "AB" does not match "ABC".
    return name[length] == L'\0';
}

// The parameter each marker of the statement takes: a named marker (":NAME", "@NAME", "$NAME") the
// parameter of that name, "?NNN" the NNN-th parameter, and each plain "?" the next one in order.
void FindMarkers(ADOQueryRecord& r, sqlite3_stmt* statement, std::vector<int>& markers) {
    // The engine numbers markers from 1. markers[i] holds the params index for marker i+1, or -1
    // when there is none.
    const int count = sqlite3_bind_parameter_count(statement);
    markers.assign(static_cast<std::size_t>(count), -1);
    int next = 0;
    for (int i = 1; i <= count; ++i) {
        const char* name = sqlite3_bind_parameter_name(statement, i);
        int index = -1;
        if (name == nullptr) {
            index = next++;
        } else if (name[0] == '?') {
            // "?3" takes index 2, and a plain "?" after it takes index 3, following the engine's
            // own numbering.
            index = std::atoi(name + 1) - 1;
            next = index + 1;
        } else {
            // name+1 skips the ':', '@' or '$' prefix before the lookup.
            const WideString key = lfc::detail::FromUtf8(name + 1, std::char_traits<char>::length(name + 1));
            index = r.FindParam(key.data(), key.size());
        }
        // An index past the list, such as "?5" with three parameters, becomes -1, so Bind reports
        // a missing value.
        if (index >= static_cast<int>(r.params.size())) {
            index = -1;
        }
        markers[static_cast<std::size_t>(i - 1)] = index;
    }
}

// The failures of Bind, kept out of its loop.
[[noreturn, gnu::noinline, gnu::cold]] void FailNoValue(ADOQueryRecord& r, sqlite3_stmt* statement,
                                                        int number) {
    // A plain "?" has no name, so the message shows "?" and the number, for example "?2".
    const char* name = sqlite3_bind_parameter_name(statement, number);
    FailQuery(r, WideString(L"no value for the statement's parameter ") +
                     (name ? lfc::detail::FromUtf8(name, std::char_traits<char>::length(name))
                           : WideString(L"?") + WideString(number)));
}

[[noreturn, gnu::noinline, gnu::cold]] void FailEngine(ADOQueryRecord& r, sqlite3* db) {
    FailQuery(r, EngineMessage(db));
}

[[gnu::always_inline]] inline void Bind(ADOQueryRecord& r, sqlite3* db, sqlite3_stmt* statement,
                                        const std::vector<int>& markers) {
    // The debug level is read once per bind pass, not once per parameter.
    const bool log = GetLogDebugLevel(kDebugDetail);
    const std::size_t count = markers.size();
    for (std::size_t i = 0; i < count; ++i) {
        const int number = static_cast<int>(i + 1);
        const int at = markers[i];
        // A marker with no parameter, or whose parameter was never given a value, fails the run;
        // nothing is bound as NULL by default.
        if (at < 0 || !r.params[static_cast<std::size_t>(at)].set) {
            FailNoValue(r, statement, number);
        }
        const auto& param = r.params[static_cast<std::size_t>(at)];
        const ADOValue& v = param.value;
        int rc = SQLITE_OK;
        switch (v.kind) {
        case ADOValue::kInteger:
            rc = sqlite3_bind_int64(statement, number, v.integer);
            break;
        case ADOValue::kFloat:
            rc = sqlite3_bind_double(statement, number, v.real);
            break;
        case ADOValue::kText:
            // SQLITE_STATIC makes the engine read the parameter's bytes in place. They must stay
            // unchanged until the statement has finished stepping, which Run guarantees by
            // stepping right after binding.
            rc = sqlite3_bind_text64(statement, number, v.bytes.data(), v.bytes.size(), SQLITE_STATIC,
                                     SQLITE_UTF8);
            break;
        case ADOValue::kBlob:
            rc = sqlite3_bind_blob64(statement, number, v.bytes.data(), v.bytes.size(), SQLITE_STATIC);
            break;
        default:
            rc = sqlite3_bind_null(statement, number);
            break;
        }
        if (rc != SQLITE_OK) {
            FailEngine(r, db);
        }
        if (log) {
            LogParameter(param);
        }
    }
}

void ReadColumns(ADOQueryRecord& r, sqlite3_stmt* statement) {
    // Clearing first makes columns, index and cells describe only this statement.
    r.ClearResult();
    const int count = sqlite3_column_count(statement);
    r.columns.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto& column = r.columns[static_cast<std::size_t>(i)];
        const char* name = sqlite3_column_name(statement, i);
        column.name = name ? lfc::detail::FromUtf8(name, std::char_traits<char>::length(name)) : WideString();
        // The declared type may also fill width and scale. An expression column has no declared
        // type.
        column.type =
            lfc::detail::DeclaredFieldType(sqlite3_column_decltype(statement, i), column.width, column.scale);
        // emplace keeps an existing key, so FieldByName finds the first of several columns with
        // the same name.
        r.columnIndex.emplace(LLetterString(column.name), static_cast<std::size_t>(i));
    }
}

void ReadRow(ADOQueryRecord& r, sqlite3_stmt* statement) {
    // cells is one flat row-major list. With 3 columns, row 2 column 1 is cell 2*3+1 = 7.
    const int count = static_cast<int>(r.columns.size());
    for (int i = 0; i < count; ++i) {
        ADOValue& v = r.cells.emplace_back();
        switch (sqlite3_column_type(statement, i)) {
        case SQLITE_INTEGER:
            v.kind = ADOValue::kInteger;
            v.integer = sqlite3_column_int64(statement, i);
            break;
        case SQLITE_FLOAT:
            v.kind = ADOValue::kFloat;
            v.real = sqlite3_column_double(statement, i);
            break;
        case SQLITE_TEXT: {
            v.kind = ADOValue::kText;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            // A null pointer stands for empty text. The length comes from column_bytes, so
            // embedded NULs are kept.
            v.bytes.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
            break;
        }
        case SQLITE_BLOB: {
            v.kind = ADOValue::kBlob;
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
            // A zero-length blob can come back as a null pointer and gives empty bytes.
            v.bytes.assign(bytes ? bytes : "",
                           bytes ? static_cast<std::size_t>(sqlite3_column_bytes(statement, i)) : 0);
            break;
        }
        // A NULL value leaves the new cell as constructed.
        default:
            break;
        }
    }
    ++r.rowCount;
}

// Columns declared with no type known to the library take the type of their first value.
void SettleColumnTypes(ADOQueryRecord& r) {
    const std::size_t width = r.columns.size();
    for (std::size_t c = 0; c < width; ++c) {
        auto& column = r.columns[c];
        if (column.type != lftEmpty) {
            continue;
        }
        // The column takes the kind of its first non-NULL value: NULL then 3.5 gives lftDouble. A
        // column that is NULL in every row stays lftEmpty.
        for (long long row = 0; row < r.rowCount; ++row) {
            const ADOValue& v = r.cells[static_cast<std::size_t>(row) * width + c];
            if (v.kind == ADOValue::kNull) {
                continue;
            }
            column.type = v.kind == ADOValue::kInteger ? lftBigInt
                          : v.kind == ADOValue::kFloat ? lftDouble
                          : v.kind == ADOValue::kText  ? lftString
                                                       : lftLongBinary;
            break;
        }
    }
}

// Binds and runs one prepared statement; with rows, a statement that returns columns replaces the
// result with its rows.
[[gnu::always_inline]] inline void ExecuteStatement(ADOQueryRecord& r, sqlite3* db, sqlite3_stmt* statement,
                                                    const std::vector<int>& markers, bool rows) {
    Bind(r, db, statement, markers);
    // Statements without result columns, and ExecSQL runs, are still stepped to the end, but
    // nothing is kept.
    const bool collect = rows && sqlite3_column_count(statement) > 0;
    if (collect) {
        ReadColumns(r, statement);
    }
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        if (collect) {
            ReadRow(r, statement);
        }
    }
    // The message is taken before reset. The rows collected so far are dropped so a failed Open
    // leaves no partial result, and the reset statement can be run again.
    if (rc != SQLITE_DONE) {
        const WideString message = EngineMessage(db);
        sqlite3_reset(statement);
        if (collect) {
            r.ClearResult();
        }
        FailQuery(r, message);
    }
    sqlite3_reset(statement);
    if (collect) {
        SettleColumnTypes(r);
    }
    // sqlite3_changes counts the most recent INSERT, UPDATE or DELETE on the database, so a SELECT
    // reports the count left by an earlier statement.
    r.rowsAffected = sqlite3_changes(db);
}

// Makes the query's prepared statement the one for the text of lines: a statement prepared for exactly
// that text on the same database is kept, any other is finalized and the text prepared anew.
void Prepare(ADOQueryRecord& r, ADOConnectionRecord& c, const LStringList& lines) {
    const WideString text = JoinLines(lines);
    // Blank text fails before the held statement is touched.
    if (IsBlank(text)) {
        FailQuery(r, L"SQL语句不能为空!");
    }
    // The text is compared exactly (WideString's own comparison ignores case).
    if (r.statement != nullptr &&
        (r.statementEpoch != c.epoch ||
         static_cast<const std::wstring&>(r.statementText) != static_cast<const std::wstring&>(text))) {
        sqlite3_finalize(r.statement);
        r.statement = nullptr;
    }
    if (r.statement == nullptr) {
        // The UTF-8 text is kept in the record because statementTail and RunRest point into it.
        r.statementUtf8 = lfc::detail::ToUtf8(text);
        const char* tail = nullptr;
        sqlite3_stmt* statement = nullptr;
        // PERSISTENT marks the statement as one that will be run many times.
        if (sqlite3_prepare_v3(c.db, r.statementUtf8.data(), static_cast<int>(r.statementUtf8.size()),
                               SQLITE_PREPARE_PERSISTENT, &statement, &tail) != SQLITE_OK) {
            FailQuery(r, EngineMessage(c.db));
        }
        // Text holding only comments compiles to no statement without an error.
        if (statement == nullptr) {
            FailQuery(r, L"SQL语句不能为空!"); // comments only
        }
        r.statement = statement;
        r.statementEpoch = c.epoch;
        r.statementText = text;
        // The byte offset where the first statement ends: for "SELECT 1; SELECT 2" it is 9, and
        // RunRest runs the rest.
        r.statementTail = static_cast<std::size_t>(tail - r.statementUtf8.data());
        // An impossible count forces Run to map the markers of the new statement.
        r.markersFor = static_cast<std::size_t>(-1);
    }
    // The lines are kept so the next Run can recognise them by stamp or SameAs.
    r.statementLines = lines;
}

// Runs the statements of the query's text after the prepared one, each prepared for this run only.
[[gnu::noinline]] void RunRest(ADOQueryRecord& r, ADOConnectionRecord& c, bool rows) {
    // Statements after the first are prepared again on every run.
    const char* next = r.statementUtf8.data() + r.statementTail;
    const char* end = r.statementUtf8.data() + r.statementUtf8.size();
    while (next < end) {
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(c.db, next, static_cast<int>(end - next), &statement, &tail) != SQLITE_OK) {
            FailQuery(r, EngineMessage(c.db));
        }
        // Trailing whitespace or comments give no statement and end the loop.
        if (statement == nullptr) {
            break;
        }
        // The statement is finalized also when ExecuteStatement throws.
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owner(statement, sqlite3_finalize);
        std::vector<int> markers;
        FindMarkers(r, statement, markers);
        // With rows, each later statement that returns columns replaces the result, so Open ends
        // with the last such statement's rows.
        ExecuteStatement(r, c.db, statement, markers, rows);
        next = tail;
    }
}

} // namespace

void LMsADOQuery::SetConnection(LMsADOConnection* connection) {
    // Close also drops the parameters. The statement belongs to the old connection, so it is
    // finalized.
    Close();
    sqlite3_finalize(m_record->statement);
    m_record->statement = nullptr;
    m_record->connection = connection;
}

LMsADOConnection* LMsADOQuery::Connection() const {
    return m_record->connection;
}

void LMsADOQuery::Run(bool rows) {
    auto& r = *m_record;
    // The result is cleared before the checks, so a failed run leaves no stale rows.
    r.ClearResult();
    r.active = false;
    r.rowsAffected = 0;
    if (r.connection == nullptr) {
        FailQuery(r, rows ? L"未指定数据链接对象！" : L"未指定数据链接对象!");
    }
    auto& c = *r.connection->m_record;
    if (c.db == nullptr) {
        FailQuery(r, L"the database connection is not open");
    }
    // Lines that are exactly those the prepared statement's text was joined from give that text again:
    // the statement is run as it is, without joining and comparing the text.
    const bool sameLines = r.statement != nullptr && r.statementEpoch == c.epoch &&
                           (SQL.Stamp() == r.statementLines.Stamp() || SQL.SameAs(r.statementLines));
    if (!sameLines) {
        Prepare(r, c, SQL);
    }
    // Markers are mapped again only when the parameter count changed since the last mapping, or
    // after Prepare or Close reset markersFor.
    if (r.markersFor != r.params.size()) {
        FindMarkers(r, r.statement, r.markers);
        r.markersFor = r.params.size();
    }
    // Converts the timeout from seconds to milliseconds: 30 gives 30000. A timeout of 0, or one
    // above INT_MAX/1000 whose product would overflow int, waits INT_MAX milliseconds.
    const int busy =
        r.timeout == 0 || r.timeout > INT_MAX / 1000 ? INT_MAX : static_cast<int>(r.timeout * 1000);
    // The engine is told only when the value changes.
    if (c.busyMilliseconds != busy) {
        sqlite3_busy_timeout(c.db, busy);
        c.busyMilliseconds = busy;
    }
    // The same seconds cap the run time through CheckRunLimit; 0 means no cap.
    RunLimitScope limit(c, r.timeout);
    ExecuteStatement(r, c.db, r.statement, r.markers, rows);

    if (r.statementTail < r.statementUtf8.size()) {
        RunRest(r, c, rows);
    }
    // Position 0 is the first row. Only Open leaves the query active.
    r.position = 0;
    r.active = rows;
}

void LMsADOQuery::Open() {
    Run(true);
}

int LMsADOQuery::ExecSQL() {
    try {
        Run(false);
    } catch (const std::exception&) {
        // The stored error is logged and the exception passed on. Success returns 1, not a row
        // count; RowsAffected gives that.
        LogEvent(kLogError, kExecSource, m_record->error);
        throw;
    }
    return 1;
}

int LMsADOQuery::RowsAffected() const {
    return m_record->rowsAffected;
}

bool LMsADOQuery::Active() {
    return m_record->active;
}

int LMsADOQuery::ParamCount() {
    return static_cast<int>(m_record->params.size());
}

LParameter* LMsADOQuery::ParamByName(WideString name) {
    auto& r = *m_record;
    int at = r.FindParam(name.data(), name.size());
    if (at < 0) {
        r.params.emplace_back();
        // A name with an embedded NUL is marked so the fast path in the other overload never
        // matches it.
        r.params.back().plainName = name.find(L'\0') == std::wstring::npos;
        r.params.back().name = std::move(name);
        at = static_cast<int>(r.params.size() - 1);
    }
    r.selectedParam = at;
    return m_parameter.get();
}

LParameter* LMsADOQuery::ParamByName(const wchar_t* name) {
    auto& r = *m_record;
    // Callers that set parameters in the same order each time name the one after the selected one
    // (the first after the last): an exact match there is the only one there is, as no two names are
    // equal ignoring case.
    if (name != nullptr && !r.params.empty()) {
        std::size_t next = r.NextParam();
        // Past the last parameter the guess wraps to the first one.
        if (next >= r.params.size()) {
            next = 0;
        }
        if (SameNameExactly(r.params[next], name)) {
            r.selectedParam = static_cast<int>(next);
            return m_parameter.get();
        }
    }
    // A null name is treated as an empty name.
    return SelectParam(r, name != nullptr ? name : L"", m_parameter.get());
}

int LMsADOQuery::FieldCount() {
    return static_cast<int>(m_record->columns.size());
}

LField* LMsADOQuery::Fields(int index) {
    auto& r = *m_record;
    // An index out of range throws, whereas FieldByName selects -1 for an unknown name.
    if (index < 0 || static_cast<std::size_t>(index) >= r.columns.size()) {
        FailQuery(r, WideString(L"column ") + WideString(index) + L" is not a column of the result");
    }
    r.selectedColumn = index;
    return m_field.get();
}

LField* LMsADOQuery::FieldByName(WideString name) {
    auto& r = *m_record;
    auto found = r.columnIndex.find(LLetterString(name));
    r.selectedColumn = found == r.columnIndex.end() ? -1 : static_cast<int>(found->second);
    return m_field.get();
}

bool LMsADOQuery::IsBof() {
    // True with no rows or after moving before the first row (position -1).
    return m_record->rowCount == 0 || m_record->position < 0;
}

bool LMsADOQuery::IsEof() {
    return m_record->rowCount == 0 || m_record->position >= m_record->rowCount;
}

void LMsADOQuery::Next() {
    MoveBy(1);
}

void LMsADOQuery::Prior() {
    MoveBy(-1);
}

// With no rows, IsEof stays true after this.
void LMsADOQuery::First() {
    m_record->position = 0;
}

void LMsADOQuery::Last() {
    // An empty result gives position 0.
    m_record->position = m_record->rowCount > 0 ? m_record->rowCount - 1 : 0;
}

void LMsADOQuery::MoveBy(int distance) {
    auto& r = *m_record;
    const long long to = r.position + distance;
    // Clamped to -1..rowCount, one step outside either end. With 3 rows at position 2, MoveBy(5)
    // gives 3 (Eof); from 0, MoveBy(-10) gives -1.
    r.position = to < -1 ? -1 : to > r.rowCount ? r.rowCount : to;
}

void LMsADOQuery::Close() {
    auto& r = *m_record;
    r.ClearResult();
    // Parameters are forgotten too, so their values must be set again before the next run.
    r.params.clear();
    r.selectedParam = -1;
    r.markersFor = static_cast<std::size_t>(-1);
    r.active = false;
}

const char* LMsADOQuery::Error() {
    // The pointer stays valid until the next Error call replaces m_errorCopy.
    m_errorCopy = AnsiString(lfc::EncodeCodePage(m_record->error));
    return m_errorCopy.c_str();
}

void LMsADOQuery::SetCommandTimeout(unsigned int seconds) {
    // Takes effect at the next Run.
    m_record->timeout = seconds;
}
