// Reading 1,000,000 rows of (integer, text of 20 characters, double) through LMyQuery against a plain
// loop over the MySQL client library (a prepared statement, mysql_stmt_store_result and
// mysql_stmt_fetch into bound buffers) on the same table of the MariaDB server named by LFC_TEST_MY_*
// (scripts/bench.sh db starts a private one). Both sides store the whole result on the client and
// read every value of every row.
#include "Compare.h"

#include "lfc/db/mysql/LMyQuery.h"

#include <mariadb/mysql.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Must agree with the 1,000,000 rows the insert in main creates; Verify's expected sums are
// derived from it.
constexpr int kRows = 1000000;
// The same statement serves both timed sides and the untimed warm-up read.
const char* kSelect = "select id, name, value from bench_rows";

struct Server {
    std::string host;
    std::string user;
    std::string password;
    std::string database;
    int port = 0;
};

// Unset variables come back as empty strings, which main treats as no server.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A plain connection of the reference side.
struct PlainConnection {
    MYSQL* mysql = nullptr;
    explicit PlainConnection(const Server& s) {
        mysql = mysql_init(nullptr);
        // The handle is closed before throwing, so a failed connect leaves nothing open.
        if (mysql_real_connect(mysql, s.host.c_str(), s.user.c_str(), s.password.c_str(), s.database.c_str(),
                               static_cast<unsigned>(s.port), nullptr, 0) == nullptr ||
            mysql_set_character_set(mysql, "utf8mb4") != 0) {
            const std::string error = mysql_error(mysql);
            mysql_close(mysql);
            throw std::runtime_error("connect: " + error);
        }
    }
    ~PlainConnection() { mysql_close(mysql); }
    // A statement that returns rows leaves its result on the connection; the caller must fetch and
    // free it, as main does after the warm-up read.
    void Exec(const char* sql) {
        if (mysql_query(mysql, sql) != 0) {
            throw std::runtime_error(std::string(sql) + ": " + mysql_error(mysql));
        }
    }
};

void Verify(benchmark::State& state, long long ids, long long chars) {
    // Ids 1 to 1,000,000 sum to 500,000,500,000, and lpad makes every name exactly 20 characters,
    // 20,000,000 in all; any lost, repeated or cut-short row changes one of the sums. A mismatch
    // marks the run as an error, which the ratio table then leaves out.
    if (ids != static_cast<long long>(kRows) * (kRows + 1) / 2 || chars != 20LL * kRows) {
        state.SkipWithError("the rows read are not the rows written");
    }
}

void ReadLfc(benchmark::State& state, const Server& s) {
    // Connecting happens before the timed loop; each iteration pays only for running the query and
    // reading its rows.
    LMyConnection connection(AnsiString(s.host), AnsiString(s.user), AnsiString(s.password),
                             AnsiString(s.database), s.port);
    connection.Open();
    for (auto _ : state) {
        // A new query per iteration, so every iteration prepares, executes and stores the full
        // result again.
        LMyQuery query(&connection);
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
        benchmark::DoNotOptimize(values);
        Verify(state, ids, chars);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void ReadPlain(benchmark::State& state, const Server& s) {
    PlainConnection connection(s);
    for (auto _ : state) {
        MYSQL_STMT* stmt = mysql_stmt_init(connection.mysql);
        if (mysql_stmt_prepare(stmt, kSelect, std::strlen(kSelect)) != 0 || mysql_stmt_execute(stmt) != 0) {
            state.SkipWithError(mysql_stmt_error(stmt));
            mysql_stmt_close(stmt);
            break;
        }
        int id = 0;
        // Room for the 20 characters at up to 4 bytes each in utf8mb4.
        char name[84];
        double value = 0;
        unsigned long lengths[3] = {};
        my_bool nulls[3] = {};
        MYSQL_BIND binds[3];
        std::memset(binds, 0, sizeof(binds));
        binds[0].buffer_type = MYSQL_TYPE_LONG;
        binds[0].buffer = &id;
        binds[1].buffer_type = MYSQL_TYPE_STRING;
        binds[1].buffer = name;
        binds[1].buffer_length = sizeof(name);
        binds[2].buffer_type = MYSQL_TYPE_DOUBLE;
        binds[2].buffer = &value;
        for (int i = 0; i < 3; ++i) {
            binds[i].length = &lengths[i];
            binds[i].is_null = &nulls[i];
        }
        mysql_stmt_bind_result(stmt, binds);
        // The whole result is stored on the client before the first fetch, matching what the lfc
        // side does.
        mysql_stmt_store_result(stmt);
        long long ids = 0;
        long long chars = 0;
        double values = 0;
        // A fetch returns 0 for each complete row; the loop ends at the end of the data, on an
        // error or on a truncated value, and Verify catches a loop that ended early.
        while (mysql_stmt_fetch(stmt) == 0) {
            ids += id;
            chars += static_cast<long long>(lengths[1]);
            values += value;
        }
        mysql_stmt_free_result(stmt);
        mysql_stmt_close(stmt);
        benchmark::DoNotOptimize(values);
        Verify(state, ids, chars);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

} // namespace

int main(int argc, char** argv) {
    // With no server the program still runs, with nothing registered, so it prints an empty table
    // and returns 0 rather than failing the script that calls it.
    if (Env("LFC_TEST_MY_PORT").empty()) {
        std::fprintf(stderr,
                     "no MariaDB server (LFC_TEST_MY_PORT; scripts/bench.sh db starts one): skipped\n");
        return lfc::bench::RunAll(argc, argv);
    }
    const Server server{Env("LFC_TEST_MY_HOST"), Env("LFC_TEST_MY_USER"), Env("LFC_TEST_MY_PASSWORD"),
                        Env("LFC_TEST_MY_DATABASE"), std::atoi(Env("LFC_TEST_MY_PORT").c_str())};
    try {
        PlainConnection setup(server);
        setup.Exec("drop table if exists bench_rows");
        setup.Exec("create table bench_rows (id int, name varchar(20), value double) engine=InnoDB");
        // The recursive insert below needs 1,000,000 levels of recursion, so the limit is raised
        // above that.
        setup.Exec("set max_recursive_iterations = 2000000");
        setup.Exec("insert into bench_rows with recursive c(x) as (select 1 union all select x + 1 from c "
                   "where x < 1000000) select x, lpad(x, 20, '0'), x * 0.5 from c");
        // One untimed read first, so that neither side pays for bringing the table into memory.
        setup.Exec(kSelect);
        // Storing and freeing the warm-up result drains it from the connection before the
        // connection closes.
        mysql_free_result(mysql_store_result(setup.mysql));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "MariaDB not usable, skipped: %s\n", e.what());
        return lfc::bench::RunAll(argc, argv);
    }
    lfc::bench::Terms("both sides: one connection, a prepared statement, the whole result stored on the "
                      "client, every value of every row read (lfc: the text as wide characters)");
    // ref/lfc at least 0.8 lets the lfc side take up to 1.25 times the reference's median time.
    lfc::bench::SetGoal("mysql_read_1M_rows", lfc::bench::GoalKind::kRatioAtLeast, 0.8);
    // The lambdas hold their own copy of the server settings, so they do not depend on main's
    // local variable.
    lfc::bench::RegisterPair(
        "mysql_read_1M_rows", [server](benchmark::State& s) { ReadLfc(s, server); },
        [server](benchmark::State& s) { ReadPlain(s, server); }, 5);
    const int result = lfc::bench::RunAll(argc, argv);
    try {
        // The table is dropped after the timing; a failure here is ignored so that the result of
        // the runs is still returned.
        PlainConnection(server).Exec("drop table if exists bench_rows");
    } catch (const std::exception&) {
    }
    return result;
}
