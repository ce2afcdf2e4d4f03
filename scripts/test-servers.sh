#!/usr/bin/env bash
# Private servers and ODBC drivers for the tests, as functions to source (scripts/test.sh does):
#
#   lfc_odbc_register DIR       writes DIR/odbcinst.ini naming the PostgreSQL ("PostgreSQL Unicode") and
#                               SQLite ("SQLite3") ODBC drivers and exports ODBCSYSINI=DIR, so nothing is
#                               written to the machine's ODBC configuration
#   lfc_pg_start DIR            initdb into DIR (made by the caller, empty) and start PostgreSQL on
#                               127.0.0.1 at a free port with its socket in DIR; creates a test user with
#                               a random password and a database it owns; prints
#                               "DIR PORT USER PASSWORD DATABASE" as its last line
#   lfc_pg_start_private        the same in a new temporary directory
#   lfc_pg_stop DIR             fast shutdown (connections are cut)
#   lfc_pg_remove DIR           removes the directory
#   lfc_test_servers_start      everything the test run needs, exported as LFC_TEST_PG_* and ODBCSYSINI
#   lfc_test_servers_stop       stops and removes what lfc_test_servers_start made (safe to call twice)
#
# As root, PostgreSQL runs as the postgres system user (it refuses to run as root). Each server is
# started as one start/stop pair of functions so that more servers can join the same way.

lfc_odbc_driver_path() { # NAME: the first installed driver library of that file name
    local found
    for found in /usr/lib/*/odbc/"$1" /usr/lib/odbc/"$1" /usr/lib64/odbc/"$1" /usr/lib/*/"$1"; do
        if [[ -f $found ]]; then
            echo "$found"
            return 0
        fi
    done
    return 1
}

lfc_odbc_register() {
    local dir=$1 pg sqlite
    pg=$(lfc_odbc_driver_path psqlodbcw.so) || { echo "test-servers: psqlODBC (psqlodbcw.so) not installed" >&2; return 1; }
    sqlite=$(lfc_odbc_driver_path libsqlite3odbc.so) || { echo "test-servers: SQLite ODBC driver not installed" >&2; return 1; }
    mkdir -p "$dir"
    cat >"$dir/odbcinst.ini" <<INI
[PostgreSQL Unicode]
Description=PostgreSQL ODBC driver (Unicode)
Driver=$pg

[SQLite3]
Description=SQLite3 ODBC driver
Driver=$sqlite
INI
    : >"$dir/odbc.ini"
    export ODBCSYSINI=$dir
}

lfc_pg_bindir() {
    local dir
    for dir in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
        if [[ -x $dir/initdb && -x $dir/pg_ctl ]]; then
            echo "$dir"
            return 0
        fi
    done
    if command -v initdb >/dev/null && command -v pg_ctl >/dev/null; then
        dirname "$(command -v initdb)"
        return 0
    fi
    echo "test-servers: PostgreSQL server programs (initdb, pg_ctl) not found" >&2
    return 1
}

lfc_pg_as_owner() { # runs a command as the server's owner
    if [[ $(id -u) -eq 0 ]]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

lfc_pg_start() {
    local dir=$1 bin port password attempt
    bin=$(lfc_pg_bindir) || return 1
    if [[ $(id -u) -eq 0 ]]; then
        id postgres >/dev/null 2>&1 || { echo "test-servers: no postgres system user to run the server" >&2; return 1; }
        chown postgres: "$dir"
    fi
    chmod 700 "$dir"
    lfc_pg_as_owner "$bin/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C --auth-local=trust \
        --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; return 1; }
    for attempt in 1 2 3 4 5 6 7 8; do
        port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            continue # taken
        fi
        if lfc_pg_as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
            -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir -c fsync=off" \
            start >/dev/null 2>&1; then
            echo "$port" >"$dir/port"
            break
        fi
        port=
    done
    if [[ -z $port ]]; then
        echo "test-servers: PostgreSQL did not start" >&2
        cat "$dir/server.log" >&2 2>/dev/null
        return 1
    fi
    password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    lfc_pg_as_owner "$bin/psql" -q -h "$dir" -p "$port" -U postgres -d postgres -v ON_ERROR_STOP=1 \
        -c "create user lfc_test password '$password'" -c "create database lfc_test owner lfc_test" \
        >"$dir/setup.log" 2>&1 || { cat "$dir/setup.log" >&2; return 1; }
    echo "$dir $port lfc_test $password lfc_test"
}

lfc_pg_start_private() {
    local dir
    dir=$(mktemp -d "${TMPDIR:-/tmp}/lfc-pg.XXXXXX") || return 1
    if ! lfc_pg_start "$dir"; then
        lfc_pg_stop "$dir"
        lfc_pg_remove "$dir"
        return 1
    fi
}

lfc_pg_stop() {
    local dir=$1 bin
    [[ -f $dir/data/postmaster.pid ]] || return 0
    bin=$(lfc_pg_bindir) || return 1
    lfc_pg_as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null 2>&1 ||
        lfc_pg_as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 30 stop >/dev/null 2>&1
}

lfc_pg_remove() {
    local dir=$1
    [[ -n $dir && -d $dir ]] && rm -rf -- "$dir"
    return 0
}

lfc_test_servers_start() {
    LFC_TEST_SERVERS_DIR=$(mktemp -d "${TMPDIR:-/tmp}/lfc-servers.XXXXXX") || return 1
    chmod 711 "$LFC_TEST_SERVERS_DIR" # the server's owner passes through to its own directory
    LFC_TEST_SERVERS_SCRIPT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
    export LFC_TEST_SERVERS_SCRIPT
    lfc_odbc_register "$LFC_TEST_SERVERS_DIR/odbc" || return 1
    local line
    mkdir "$LFC_TEST_SERVERS_DIR/pg"
    line=$(lfc_pg_start "$LFC_TEST_SERVERS_DIR/pg") || return 1
    line=$(tail -n 1 <<<"$line")
    read -r _ LFC_TEST_PG_PORT LFC_TEST_PG_USER LFC_TEST_PG_PASSWORD LFC_TEST_PG_DATABASE <<<"$line"
    export LFC_TEST_PG_HOST=127.0.0.1 LFC_TEST_PG_PORT LFC_TEST_PG_USER LFC_TEST_PG_PASSWORD LFC_TEST_PG_DATABASE
    echo "test-servers: PostgreSQL on 127.0.0.1:$LFC_TEST_PG_PORT, ODBC drivers in $ODBCSYSINI/odbcinst.ini" >&2
}

lfc_test_servers_stop() {
    if [[ -n ${LFC_TEST_SERVERS_DIR:-} && -d $LFC_TEST_SERVERS_DIR ]]; then
        lfc_pg_stop "$LFC_TEST_SERVERS_DIR/pg"
        lfc_pg_remove "$LFC_TEST_SERVERS_DIR"
    fi
    LFC_TEST_SERVERS_DIR=
}
