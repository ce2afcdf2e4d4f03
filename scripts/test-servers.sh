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
#   lfc_maria_start DIR         mariadb-install-db into DIR (made by the caller, empty) and start MariaDB
#                               on 127.0.0.1 at a free port with its socket in DIR; creates a test user
#                               with a random password and a database it may use; prints
#                               "DIR PORT USER PASSWORD DATABASE" as its last line
#   lfc_maria_start_private     the same in a new temporary directory
#   lfc_maria_stop DIR          shutdown (connections are cut); waits until the server has gone
#   lfc_maria_remove DIR        removes the directory
#   lfc_test_servers_start      everything the test run needs, exported as LFC_TEST_PG_*, LFC_TEST_MY_*
#                               and ODBCSYSINI
#   lfc_test_servers_stop       stops and removes what lfc_test_servers_start made (safe to call twice)
#
# As root, PostgreSQL runs as the postgres system user (it refuses to run as root) and MariaDB as the
# mysql system user. Each server is started as one start/stop pair of functions so that more servers
# can join the same way.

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

lfc_maria_owner() { # the system user the server runs as
    if [[ $(id -u) -eq 0 ]]; then
        echo mysql
    else
        id -un
    fi
}

lfc_maria_as_owner() {
    if [[ $(id -u) -eq 0 ]]; then
        runuser -u mysql -- "$@"
    else
        "$@"
    fi
}

lfc_maria_sbin() { # the server program
    local found
    for found in /usr/sbin/mariadbd /usr/libexec/mariadbd /usr/sbin/mysqld; do
        if [[ -x $found ]]; then
            echo "$found"
            return 0
        fi
    done
    command -v mariadbd 2>/dev/null && return 0
    echo "test-servers: the MariaDB server program (mariadbd) not found" >&2
    return 1
}

# The administration account is the owner's, authenticated by the socket's peer (unix_socket): no
# password exists for it, and the socket lies in the server's private directory.
lfc_maria_client() { # DIR, then the client's arguments
    local dir=$1
    shift
    lfc_maria_as_owner mariadb --no-defaults -S "$dir/mysql.sock" -u "$(lfc_maria_owner)" "$@"
}

lfc_maria_start() {
    local dir=$1 server owner port password attempt pid waited
    server=$(lfc_maria_sbin) || return 1
    command -v mariadb-install-db >/dev/null || { echo "test-servers: mariadb-install-db not found" >&2; return 1; }
    owner=$(lfc_maria_owner)
    if [[ $(id -u) -eq 0 ]]; then
        id mysql >/dev/null 2>&1 || { echo "test-servers: no mysql system user to run the server" >&2; return 1; }
        chown mysql: "$dir"
    fi
    chmod 700 "$dir"
    lfc_maria_as_owner mariadb-install-db --no-defaults --datadir="$dir/data" --user="$owner" \
        --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1 ||
        { cat "$dir/install.log" >&2; return 1; }
    for attempt in 1 2 3 4 5 6 7 8; do
        port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            continue # taken
        fi
        rm -f "$dir/mysql.pid"
        lfc_maria_as_owner "$server" --no-defaults --datadir="$dir/data" --socket="$dir/mysql.sock" \
            --pid-file="$dir/mysql.pid" --log-error="$dir/server.log" --tmpdir="$dir" \
            --bind-address=127.0.0.1 --port="$port" --skip-name-resolve --character-set-server=utf8mb4 \
            --collation-server=utf8mb4_bin --max-allowed-packet=64M --innodb-buffer-pool-size=64M \
            --innodb-log-file-size=48M --innodb-flush-log-at-trx-commit=0 --skip-innodb-doublewrite \
            --sync-frm=0 </dev/null >/dev/null 2>&1 &
        pid=$!
        for ((waited = 0; waited < 600; ++waited)); do
            if lfc_maria_as_owner mariadb-admin --no-defaults -S "$dir/mysql.sock" -u "$owner" \
                --connect-timeout=2 ping >/dev/null 2>&1; then
                break
            fi
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null && [[ $waited -lt 600 ]]; then
            echo "$port" >"$dir/port"
            break
        fi
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        port=
    done
    if [[ -z $port ]]; then
        echo "test-servers: MariaDB did not start" >&2
        cat "$dir/server.log" >&2 2>/dev/null
        return 1
    fi
    password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    lfc_maria_client "$dir" -e "create database lfc_test character set utf8mb4 collate utf8mb4_bin;
        create user 'lfc_test'@'%' identified by '$password';
        grant all privileges on lfc_test.* to 'lfc_test'@'%';" >"$dir/setup.log" 2>&1 ||
        { cat "$dir/setup.log" >&2; return 1; }
    echo "$dir $port lfc_test $password lfc_test"
}

lfc_maria_start_private() {
    local dir
    dir=$(mktemp -d "${TMPDIR:-/tmp}/lfc-maria.XXXXXX") || return 1
    if ! lfc_maria_start "$dir"; then
        lfc_maria_stop "$dir"
        lfc_maria_remove "$dir"
        return 1
    fi
}

lfc_maria_stop() {
    local dir=$1 pid waited
    [[ -f $dir/mysql.pid ]] || return 0
    pid=$(cat "$dir/mysql.pid" 2>/dev/null)
    [[ -n $pid ]] || return 0
    kill -TERM "$pid" 2>/dev/null || { rm -f "$dir/mysql.pid"; return 0; }
    for ((waited = 0; waited < 600; ++waited)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null
    fi
    rm -f "$dir/mysql.pid"
    return 0
}

lfc_maria_remove() {
    local dir=$1
    [[ -n $dir && -d $dir ]] && rm -rf -- "$dir"
    return 0
}

lfc_test_pg_start() {
    local line
    mkdir "$LFC_TEST_SERVERS_DIR/pg"
    line=$(lfc_pg_start "$LFC_TEST_SERVERS_DIR/pg") || return 1
    line=$(tail -n 1 <<<"$line")
    read -r _ LFC_TEST_PG_PORT LFC_TEST_PG_USER LFC_TEST_PG_PASSWORD LFC_TEST_PG_DATABASE <<<"$line"
    export LFC_TEST_PG_HOST=127.0.0.1 LFC_TEST_PG_PORT LFC_TEST_PG_USER LFC_TEST_PG_PASSWORD LFC_TEST_PG_DATABASE
    echo "test-servers: PostgreSQL on 127.0.0.1:$LFC_TEST_PG_PORT, ODBC drivers in $ODBCSYSINI/odbcinst.ini" >&2
}

lfc_test_maria_start() {
    local line
    mkdir "$LFC_TEST_SERVERS_DIR/maria"
    line=$(lfc_maria_start "$LFC_TEST_SERVERS_DIR/maria") || return 1
    line=$(tail -n 1 <<<"$line")
    read -r _ LFC_TEST_MY_PORT LFC_TEST_MY_USER LFC_TEST_MY_PASSWORD LFC_TEST_MY_DATABASE <<<"$line"
    export LFC_TEST_MY_HOST=127.0.0.1 LFC_TEST_MY_PORT LFC_TEST_MY_USER LFC_TEST_MY_PASSWORD LFC_TEST_MY_DATABASE
    echo "test-servers: MariaDB on 127.0.0.1:$LFC_TEST_MY_PORT" >&2
}

# Each server is started even when another one failed; the status tells whether all of them run.
lfc_test_servers_start() {
    local status=0
    LFC_TEST_SERVERS_DIR=$(mktemp -d "${TMPDIR:-/tmp}/lfc-servers.XXXXXX") || return 1
    chmod 711 "$LFC_TEST_SERVERS_DIR" # the servers' owners pass through to their own directories
    LFC_TEST_SERVERS_SCRIPT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
    export LFC_TEST_SERVERS_SCRIPT
    if lfc_odbc_register "$LFC_TEST_SERVERS_DIR/odbc"; then
        lfc_test_pg_start || status=1
    else
        status=1
    fi
    lfc_test_maria_start || status=1
    return $status
}

lfc_test_servers_stop() {
    if [[ -n ${LFC_TEST_SERVERS_DIR:-} && -d $LFC_TEST_SERVERS_DIR ]]; then
        lfc_pg_stop "$LFC_TEST_SERVERS_DIR/pg"
        lfc_maria_stop "$LFC_TEST_SERVERS_DIR/maria"
        lfc_pg_remove "$LFC_TEST_SERVERS_DIR"
    fi
    LFC_TEST_SERVERS_DIR=
}
