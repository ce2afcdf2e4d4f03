// Filter and sort of a 1,000,000-row table in memory (integer, text, double, timestamp) against the
// same rows in an in-memory SQLite database (SELECT ... WHERE ... ORDER BY ..., the rows inserted
// beforehand); and Locate of a row near the end, by its exact text and without regard to case, against
// a SELECT ... LIMIT 1 (with COLLATE NOCASE) that scans the table the same way.
#include "Compare.h"

#include "lfc/db/LCDBField.h"

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Both sides are filled with rows 0 to 999,999 made by MakeRow, so they hold the same values.
constexpr int kRows = 1000000;
// Must select the same rows as the WHERE clause of kSql; SameResults compares the two before any
// timing.
const char* const kFilter = "ID > 100000 AND VALUE < 400000 AND NAME LIKE '%7%'";
// Ids are unique, so the id tie-break makes the order total; without it rows with equal stamps
// could come back in different orders from the two sides.
const char* const kSort = "STAMP DESC, ID";
const char* const kSql = "SELECT id FROM t WHERE id > 100000 AND value < 400000 AND name LIKE '%7%' "
                         "ORDER BY stamp DESC, id";

// name holds "name " plus at most six digits and the terminator; stamp holds the 19 characters
// "20yy-mm-dd hh:mm:ss" and the terminator.
struct Row {
    int id;
    char name[32];
    double value;
    char stamp[20];
};

// For i = 999,990 (the row the locate cases look for): name "name 920810", value 990 * 512.25 =
// 507,127.5, stamp "2000-07-27 06:30:46".
Row MakeRow(int i) {
    Row row;
    row.id = i;
    // 7919 is prime to kRows, so every row gets its own name; the product needs 64 bits.
    std::snprintf(row.name, sizeof row.name, "name %d", static_cast<int>((i * 7919LL) % kRows));
    // Multiples of 512.25 end in .00, .25, .50 or .75, so the "%.2f" text stored in the in-memory
    // table reads back to exactly the double SQLite stores; values run from 0 to 511,737.75, and
    // VALUE < 400000 keeps i % 1000 up to 780.
    row.value = (i % 1000) * 512.25;
    std::snprintf(row.stamp, sizeof row.stamp, "20%02d-%02d-%02d %02d:%02d:%02d", i % 30, 1 + i % 12,
                  1 + i % 28, i % 24, i % 60, (i / 60) % 60);
    return row;
}

// Built once on first use and kept until the process ends; the cells are filled as text in the
// order the fields are added, so cell 0 is the id that SameResults reads back.
LCDBField& Table() {
    static LCDBField* table = [] {
        auto* t = new LCDBField();
        t->AddField("ID", 3, 4);
        t->AddField("NAME", 200, 32);
        t->AddField("VALUE", 5, 8);
        t->AddField("STAMP", 135, 19);
        for (int i = 0; i < kRows; ++i) {
            Row r = MakeRow(i);
            LPDBRow& cells = t->AddRow();
            cells[0] = AnsiString(r.id);
            cells[1] = r.name;
            char value[32];
            std::snprintf(value, sizeof value, "%.2f", r.value);
            cells[2] = value;
            cells[3] = r.stamp;
        }
        return t;
    }();
    return *table;
}

// Throws with SQLite's own message for the step that returned something other than wanted.
void Check(sqlite3* db, int rc, int wanted, const char* step) {
    if (rc != wanted) {
        throw std::runtime_error(std::string(step) + ": " + sqlite3_errmsg(db));
    }
}

// The rows inserted in one transaction through one prepared statement, into a database in memory.
sqlite3* Db() {
    static sqlite3* db = [] {
        sqlite3* d = nullptr;
        if (sqlite3_open(":memory:", &d) != SQLITE_OK) {
            throw std::runtime_error("sqlite3_open");
        }
        // BEGIN runs in the same call, so all million inserts go into one transaction, closed by
        // the COMMIT below.
        Check(d,
              sqlite3_exec(d, "CREATE TABLE t (id INTEGER, name TEXT, value REAL, stamp TEXT); BEGIN",
                           nullptr, nullptr, nullptr),
              SQLITE_OK, "CREATE TABLE");
        sqlite3_stmt* insert = nullptr;
        Check(d, sqlite3_prepare_v2(d, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr), SQLITE_OK,
              "prepare INSERT");
        for (int i = 0; i < kRows; ++i) {
            Row r = MakeRow(i);
            sqlite3_bind_int(insert, 1, r.id);
            // SQLITE_TRANSIENT makes SQLite copy the text, since r is rebuilt on every pass of the
            // loop.
            sqlite3_bind_text(insert, 2, r.name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 3, r.value);
            sqlite3_bind_text(insert, 4, r.stamp, -1, SQLITE_TRANSIENT);
            Check(d, sqlite3_step(insert), SQLITE_DONE, "INSERT");
            // Reset lets the one prepared statement run again; the next pass binds new values over
            // the old ones.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Check(d, sqlite3_exec(d, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK, "COMMIT");
        return d;
    }();
    return db;
}

// The statement is prepared on every call, so compiling the SQL is part of each timed iteration,
// and each row's id is read so that the rows are really fetched.
int SqliteRows(const char* sql) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(Db(), sql, -1, &select, nullptr);
    int rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_int(select, 0));
        ++rows;
    }
    sqlite3_finalize(select);
    return rows;
}

void FilterSortLfc(benchmark::State& state) {
    LCDBField& table = Table();
    table.SetFilter(kFilter);
    table.SetSort(kSort);
    int rows = 0;
    for (auto _ : state) {
        // Turning the filter off and back on in each iteration makes it filter and sort again
        // instead of keeping the previous iteration's result.
        table.SetFiltered(false);
        table.SetFiltered(true);
        // After filtering, MaxRow is the count of kept rows, reported as the "rows" counter so the
        // two sides' counts can be compared in the output.
        rows = table.MaxRow();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = rows;
}

// The first filter and sort after the table is loaded: the numbers of its numeric columns are read
// from the cells' text inside the timing.
void FreshFilterSortLfc(benchmark::State& state) {
    static const char* names[] = {"ID", "NAME", "VALUE", "STAMP", nullptr};
    LCDBField& table = Table();
    table.SetFilter(kFilter);
    table.SetSort(kSort);
    int rows = 0;
    for (auto _ : state) {
        table.SetColName(names); // forgets what was computed from the cells
        table.SetFiltered(false);
        table.SetFiltered(true);
        rows = table.MaxRow();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = rows;
}

void FilterSortSqlite(benchmark::State& state) {
    Db();
    int rows = 0;
    for (auto _ : state) {
        rows = SqliteRows(kSql);
    }
    state.counters["rows"] = rows;
}

void LocateWith(benchmark::State& state, const char* value, LLocateOptions options) {
    LCDBField& table = Table();
    // Unfiltered and unsorted, Locate walks the rows in the order they were added, as SQLite scans
    // its unindexed table, and the target is row 999,991 of 1,000,000, so nearly the whole table
    // is passed each time.
    table.SetFiltered(false);
    table.ClearSort();
    for (auto _ : state) {
        bool found = table.Locate("NAME", value, options);
        benchmark::DoNotOptimize(found);
    }
}

void LocateLfc(benchmark::State& state) {
    LocateWith(state, MakeRow(kRows - 10).name, LLocateOptions());
}

// The value in upper case, found without regard to ASCII case.
void LocateCaselessLfc(benchmark::State& state) {
    // "name 920810" becomes "NAME 920810", which only a caseless comparison can match.
    const AnsiString value = AnsiString(MakeRow(kRows - 10).name).UpperCase();
    LocateWith(state, value.c_str(), LLocateOptions(loCaseInsensitive));
}

void LocateSqlite(benchmark::State& state) {
    const Row target = MakeRow(kRows - 10);
    // Built once outside the loop; LIMIT 1 lets SQLite stop at the first match, as Locate stops at
    // the first row found.
    const std::string sql = std::string("SELECT id FROM t WHERE name = '") + target.name + "' LIMIT 1";
    Db();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SqliteRows(sql.c_str()));
    }
}

void LocateCaselessSqlite(benchmark::State& state) {
    const AnsiString value = AnsiString(MakeRow(kRows - 10).name).UpperCase();
    const std::string sql = "SELECT id FROM t WHERE name = '" + value + "' COLLATE NOCASE LIMIT 1";
    Db();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SqliteRows(sql.c_str()));
    }
}

// The ids SQLite returns, in its order.
std::vector<int> SqliteIds(const char* sql) {
    sqlite3_stmt* select = nullptr;
    // Unlike SqliteRows, a failed prepare throws here, so a bad query cannot look like an empty
    // result.
    Check(Db(), sqlite3_prepare_v2(Db(), sql, -1, &select, nullptr), SQLITE_OK, "prepare SELECT");
    std::vector<int> ids;
    while (sqlite3_step(select) == SQLITE_ROW) {
        ids.push_back(sqlite3_column_int(select, 0));
    }
    sqlite3_finalize(select);
    return ids;
}

// Both sides must give the same rows in the same order before their times mean anything.
bool SameResults() {
    LCDBField& table = Table();
    table.SetFilter(kFilter);
    table.SetSort(kSort);
    table.SetFiltered(true);
    std::vector<int> ids;
    for (int r = 0; r < table.MaxRow(); ++r) {
        ids.push_back(table.Cell(r, 0).ToInt());
    }
    const std::vector<int> ref = SqliteIds(kSql);
    // An empty result on both sides would compare equal, so it counts as a failure too.
    if (ids != ref || ids.empty()) {
        std::fprintf(stderr, "filter and sort: lfc keeps %zu rows, SQLite %zu, or their order differs\n",
                     ids.size(), ref.size());
        return false;
    }
    // Filter and sort are removed so Locate sees every row, as the locate cases do; FilterSortLfc
    // sets them again before its timing.
    table.SetFiltered(false);
    table.ClearSort();
    const Row target = MakeRow(kRows - 10);
    const std::string sql = std::string("SELECT id FROM t WHERE name = '") + target.name + "' LIMIT 1";
    if (!table.Locate("NAME", target.name, LLocateOptions()) ||
        std::vector<int>{table.Cell(table.Row(), 0).ToInt()} != SqliteIds(sql.c_str())) {
        std::fprintf(stderr, "locate: lfc and SQLite find different rows\n");
        return false;
    }
    const AnsiString upper = AnsiString(target.name).UpperCase();
    const std::string nocase = "SELECT id FROM t WHERE name = '" + upper + "' COLLATE NOCASE LIMIT 1";
    if (!table.Locate("NAME", upper, LLocateOptions(loCaseInsensitive)) ||
        std::vector<int>{table.Cell(table.Row(), 0).ToInt()} != SqliteIds(nocase.c_str())) {
        std::fprintf(stderr, "locate without regard to case: lfc and SQLite find different rows\n");
        return false;
    }
    std::printf("checked: both sides keep the same %zu rows in the same order and locate the same row\n",
                ids.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // When the sides disagree nothing is timed and the program exits with 1.
    if (!SameResults()) {
        return 1;
    }
    lfc::bench::Terms(
        "both tables are filled and checked before the timing; lfc's table keeps the numbers of "
        "its numeric columns from the check on, as SQLite keeps the typed values it inserted");
    lfc::bench::RegisterPair("filter_sort_1M", FilterSortLfc, FilterSortSqlite);
    // A ratio of at least 1.0 means the lfc side's median must be no slower than SQLite's; the
    // locate cases set no goal and so print "-".
    lfc::bench::SetGoal("filter_sort_1M", lfc::bench::GoalKind::kRatioAtLeast, 1.0);
    lfc::bench::RegisterPair("filter_sort_1M_fresh", FreshFilterSortLfc, FilterSortSqlite);
    lfc::bench::SetGoal("filter_sort_1M_fresh", lfc::bench::GoalKind::kRatioAtLeast, 1.0);
    lfc::bench::RegisterPair("locate_1M", LocateLfc, LocateSqlite);
    lfc::bench::RegisterPair("locate_1M_caseless", LocateCaselessLfc, LocateCaselessSqlite);
    return lfc::bench::RunAll(argc, argv);
}
