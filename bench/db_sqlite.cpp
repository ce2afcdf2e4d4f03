// 100,000 single-row inserts of (integer, text, double) in one transaction on a SQLite file: through
// the library's connection facade on its embedded back end (a query whose statement text stays the
// same, three parameters set by name before each ExecSQL) against a plain sqlite3_prepare/bind/step
// loop. Each iteration starts from a fresh file with an empty table (made untimed); the timed part
// is BEGIN, the inserts and COMMIT. Both sides open the file with the same flags and use the
// engine's defaults otherwise.
#include "Compare.h"

#include "lfc/lfc.h"

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The library classes the lfc side goes through: the facade, which forwards to the embedded back end
// (LMsADOConnection, LMsADOQuery take the same calls and may take its place in the one line below).
template <class C, class Q>
struct Side {
    using Connection = C;
    using Query = Q;
};
using Lfc = Side<LADOConnection, LADOQuery>;

constexpr int kRows = 100000;
const char* const kCreate = "create table t (id integer, name text, value double)";

std::string g_dir;

struct Texts {
    std::vector<std::string> narrow;
    std::vector<WideString> wide;
};

// The rows' texts, made once outside the timing in each side's own form.
const Texts& RowTexts() {
    static const Texts texts = [] {
        Texts t;
        for (int i = 0; i < kRows; ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "row %08d", i);
            t.narrow.emplace_back(text);
            t.wide.emplace_back(text);
        }
        return t;
    }();
    return texts;
}

std::string FreshFile(const char* side) {
    const std::string file = g_dir + "/" + side + ".db";
    unlink(file.c_str());
    unlink((file + "-journal").c_str());
    return file;
}

void Check(sqlite3* db, int rc, int want, const char* what) {
    if (rc != want) {
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
    }
}

long long CountRows(const std::string& file) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "select count(*), sum(id) from t", -1, &stmt, nullptr);
    long long rows = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW &&
        sqlite3_column_int64(stmt, 1) == static_cast<long long>(kRows) * (kRows - 1) / 2) {
        rows = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

void InsertLfc(benchmark::State& state) {
    const Texts& texts = RowTexts();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string file = FreshFile("lfc");
        {
            Lfc::Connection connection(AnsiString(("Provider=SQLITE;Data Source=" + file).c_str()));
            connection.Open();
            Lfc::Query create(&connection);
            create.SQL.Add(WideString(kCreate));
            create.ExecSQL();
            Lfc::Query insert(&connection);
            insert.SQL.Add(L"insert into t (id, name, value) values (:id, :name, :value)");
            state.ResumeTiming();

            connection.BeginTrans();
            for (int i = 0; i < kRows; ++i) {
                insert.ParamByName(L"id")->AsInteger(i);
                insert.ParamByName(L"name")->AsString(texts.wide[static_cast<std::size_t>(i)]);
                insert.ParamByName(L"value")->AsFloat(i * 0.5);
                insert.ExecSQL();
            }
            connection.CommitTrans();

            state.PauseTiming();
        }
        if (CountRows(file) != kRows) {
            state.SkipWithError("the rows stored are not the rows inserted");
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void InsertPlain(benchmark::State& state) {
    const Texts& texts = RowTexts();
    for (auto _ : state) {
        state.PauseTiming();
        const std::string file = FreshFile("ref");
        sqlite3* db = nullptr;
        Check(db,
              sqlite3_open_v2(file.c_str(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr),
              SQLITE_OK, "open");
        Check(db, sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr), SQLITE_OK, "create");
        state.ResumeTiming();

        Check(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK, "begin");
        sqlite3_stmt* stmt = nullptr;
        Check(db,
              sqlite3_prepare_v2(db, "insert into t (id, name, value) values (?, ?, ?)", -1, &stmt, nullptr),
              SQLITE_OK, "prepare");
        for (int i = 0; i < kRows; ++i) {
            const std::string& name = texts.narrow[static_cast<std::size_t>(i)];
            sqlite3_bind_int(stmt, 1, i);
            sqlite3_bind_text(stmt, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
            sqlite3_bind_double(stmt, 3, i * 0.5);
            Check(db, sqlite3_step(stmt), SQLITE_DONE, "step");
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        Check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK, "commit");

        state.PauseTiming();
        sqlite3_close(db);
        if (CountRows(file) != kRows) {
            state.SkipWithError("the rows stored are not the rows inserted");
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

} // namespace

int main(int argc, char** argv) {
    char dir[] = "/tmp/lfc-bench-sqlite-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_dir = dir;
    RowTexts();
    lfc::bench::Terms("db_sqlite: both sides insert into a fresh file in the same directory each iteration "
                      "(file and table made untimed), BEGIN to COMMIT timed; row texts made beforehand in "
                      "each side's form (UTF-8 for the plain loop, wide text for the library)");
    lfc::bench::SetGoal("sqlite_insert_100k_rows_one_transaction", lfc::bench::GoalKind::kRatioAtLeast, 0.8);
    lfc::bench::RegisterPair("sqlite_insert_100k_rows_one_transaction", InsertLfc, InsertPlain);
    const int result = lfc::bench::RunAll(argc, argv);
    for (const char* side : {"lfc", "ref"}) {
        const std::string file = g_dir + "/" + side + ".db";
        unlink(file.c_str());
        unlink((file + "-journal").c_str());
    }
    rmdir(dir);
    return result;
}
