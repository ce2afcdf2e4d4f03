// Reading 1,000,000 rows of (integer, text of 20 characters, double) through LODBCQuery against a
// plain unixODBC loop (SQLFetch with bound columns) over the same driver and table: the SQLite ODBC
// driver on a file made for the run, and psqlODBC on the PostgreSQL server named by LFC_TEST_PG_*
// (scripts/bench.sh db starts a private one). Both sides read every value of every row.
#include "Compare.h"

#include "lfc/db/odbc/LODBCQuery.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

// Verify's checks depend on this count, and the SQL texts in main spell out the same million, so a
// change here must be made there as well.
constexpr int kRows = 1000000;

// A driver to run against: name becomes the suffix of the benchmark's name, and connection is the
// ODBC connection string that both sides open.
struct Source {
    std::string name;
    std::string connection;
};

// Lets success, success with info and SQL_NO_DATA through; otherwise it reads the handle's first
// diagnostic record and throws it with what as prefix, so the driver's own message reaches the
// output.
void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
        return;
    }
    SQLCHAR state[6] = {}, message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof(message), &length);
    throw std::runtime_error(std::string(what) + ": " + reinterpret_cast<char*>(message));
}

// A plain connection of the reference side.
struct PlainConnection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    // ODBC requires the version attribute to be set on the environment before a connection handle
    // is allocated from it, hence this order.
    explicit PlainConnection(const std::string& text) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        Check(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT),
              SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
    }
    ~PlainConnection() {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // Runs one statement on a handle made for it and fetches nothing, so it serves only for setup
    // statements.
    void Exec(const std::string& sql) {
        SQLHSTMT stmt;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        Check(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_HANDLE_STMT, stmt, sql.c_str());
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
};

const char* kSelect = "select id, name, value from bench_rows";

// The ids are 1 to kRows, so their sum must be 1000000*1000001/2 = 500000500000; every name has 20
// characters, so chars must be 20000000. A mismatch marks the run as failed rather than timing the
// wrong rows.
void Verify(benchmark::State& state, long long ids, long long chars) {
    if (ids != static_cast<long long>(kRows) * (kRows + 1) / 2 || chars != 20LL * kRows) {
        state.SkipWithError("the rows read are not the rows written");
    }
}

void ReadLfc(benchmark::State& state, const Source& source) {
    LODBCConnection connection{WideString(source.connection.c_str())};
    connection.Open();
    // The connection is opened once above the loop; each iteration builds, opens and walks a fresh
    // query, so only execution and fetching are timed.
    for (auto _ : state) {
        LODBCQuery query(&connection);
        query.SQL.Add(WideString(kSelect));
        query.Open();
        long long ids = 0;
        long long chars = 0;
        double values = 0;
        for (; !query.IsEof(); query.Next()) {
            ids += query.Fields(0)->AsInteger();
            chars += query.Fields(1)->AsString().size();
            values += query.Fields(2)->AsFloat();
        }
        // Keeps the sum of the doubles alive, so reading the third column counts as work on both
        // sides.
        benchmark::DoNotOptimize(values);
        Verify(state, ids, chars);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void ReadPlain(benchmark::State& state, const Source& source) {
    PlainConnection connection(source.connection);
    for (auto _ : state) {
        SQLHSTMT stmt;
        SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &stmt);
        Check(SQLExecDirect(stmt, (SQLCHAR*)kSelect, SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLExecDirect");
        SQLINTEGER id = 0;
        SQLWCHAR name[64];
        double value = 0;
        SQLLEN idLength = 0, nameLength = 0, valueLength = 0;
        // Columns are bound once before fetching; each SQLFetch then writes the next row into id,
        // name and value.
        SQLBindCol(stmt, 1, SQL_C_SLONG, &id, sizeof(id), &idLength);
        SQLBindCol(stmt, 2, SQL_C_WCHAR, name, sizeof(name), &nameLength);
        SQLBindCol(stmt, 3, SQL_C_DOUBLE, &value, sizeof(value), &valueLength);
        long long ids = 0;
        long long chars = 0;
        double values = 0;
        SQLRETURN rc;
        // The loop ends at SQL_NO_DATA; any other failing return throws through Check.
        while ((rc = SQLFetch(stmt)) != SQL_NO_DATA) {
            Check(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
            ids += id;
            // nameLength is in bytes, and unixODBC's SQLWCHAR takes two: 20 characters give 40
            // bytes, counted as 20.
            chars += nameLength / 2;
            values += value;
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        benchmark::DoNotOptimize(values);
        Verify(state, ids, chars);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// An unset variable gives an empty string, which leaves that key empty in the connection string.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

int main(int argc, char** argv) {
    std::vector<Source> sources;
    // SQLite: a file made for the run, removed at the end.
    char dir[] = "/tmp/lfc-bench-odbc-XXXXXX";
    // mkdtemp replaces the XXXXXX in dir in place, so dir then names the new directory that holds
    // the file and is removed at the end.
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string file = std::string(dir) + "/rows.db";
    // A missing or failing SQLite driver throws from PlainConnection or Exec; the catch leaves
    // that source out, so the PostgreSQL pair can still run.
    try {
        Source sqlite{"sqlite", "Driver={SQLite3};Database=" + file};
        PlainConnection setup(sqlite.connection);
        setup.Exec("create table bench_rows (id integer, name varchar(20), value double)");
        // The recursive query yields x from 1 to 1000000; printf('%020d', x) pads each to 20
        // characters (7 becomes nineteen zeros and a 7), which is what Verify's character count
        // expects.
        setup.Exec("insert into bench_rows with recursive c(x) as (select 1 union all select x + 1 from c "
                   "where x < 1000000) select x, printf('%020d', x), x * 0.5 from c");
        sources.push_back(sqlite);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "SQLite ODBC driver not usable, skipped: %s\n", e.what());
    }
    // Only the port decides whether PostgreSQL is tried; the other variables may be empty.
    if (!Env("LFC_TEST_PG_PORT").empty()) {
        Source pg{"postgresql",
                  "Driver={PostgreSQL Unicode};Server=" + Env("LFC_TEST_PG_HOST") +
                      ";Port=" + Env("LFC_TEST_PG_PORT") + ";Database=" + Env("LFC_TEST_PG_DATABASE") +
                      ";Uid=" + Env("LFC_TEST_PG_USER") + ";Pwd=" + Env("LFC_TEST_PG_PASSWORD")};
        try {
            PlainConnection setup(pg.connection);
            // Dropping first replaces a table of that name already on the server.
            setup.Exec("drop table if exists bench_rows");
            setup.Exec(
                "create table bench_rows as select g as id, lpad(g::text, 20, '0')::varchar(20) as name, "
                "g * 0.5::float8 as value from generate_series(1, 1000000) g");
            sources.push_back(pg);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "PostgreSQL not usable, skipped: %s\n", e.what());
        }
    } else {
        std::fprintf(stderr,
                     "no PostgreSQL server (LFC_TEST_PG_PORT; scripts/bench.sh db starts one): skipped\n");
    }
    for (const Source& source : sources) {
        // One untimed read first, so that neither side pays for bringing the table into memory.
        PlainConnection warm(source.connection);
        SQLHSTMT stmt;
        SQLAllocHandle(SQL_HANDLE_STMT, warm.dbc, &stmt);
        Check(SQLExecDirect(stmt, (SQLCHAR*)kSelect, SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLExecDirect");
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        // Each lambda captures source by value, so it stays valid after this loop ends and RunAll
        // calls it later.
        lfc::bench::RegisterPair(
            "odbc_read_1M_rows/" + source.name, [source](benchmark::State& s) { ReadLfc(s, source); },
            [source](benchmark::State& s) { ReadPlain(s, source); });
    }
    const int result = lfc::bench::RunAll(argc, argv);
    // The file and directory are removed even when SQLite was skipped; the results of unlink and
    // rmdir are not checked.
    unlink(file.c_str());
    rmdir(dir);
    return result;
}
