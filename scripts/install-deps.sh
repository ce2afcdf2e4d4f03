#!/usr/bin/env bash
# Installs the Debian packages lfc builds, tests and benchmarks with. Idempotent: packages that are
# already present are not fetched again, and apt's lists are refreshed only when something is missing.
#   scripts/install-deps.sh           build and test dependencies
#   scripts/install-deps.sh --bench   also the benchmark-only comparison libraries
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
    libssl-dev openssl
    unixodbc-dev odbc-postgresql libsqliteodbc
    libmariadb-dev mariadb-server
    postgresql
    libsqlite3-dev
    libtinyxml-dev
    libcurl4-openssl-dev nginx
    libgtest-dev libgmock-dev libbenchmark-dev
)
if [[ "${1:-}" == "--bench" ]]; then
    packages+=(libinih-dev libspdlog-dev libpoco-dev)
fi

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

# Another install (apt-get, dpkg, an unattended upgrade) may hold the package manager's locks; wait
# for it, up to lock_timeout seconds in all. apt-get waits for dpkg's lock itself (DPkg::Lock::Timeout)
# but fails at once on the lists and archives locks, so those are waited for here: before each apt-get
# run, and again when another install took a lock in between.
lock_timeout=600
lock_files=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)
deadline=$((SECONDS + lock_timeout))
announced=
lock_held() { # true while some process holds a POSIX lock on one of lock_files (listed in /proc/locks)
    local f dev ino id
    for f in "${lock_files[@]}"; do
        read -r dev ino < <(stat -c '%D %i' "$f" 2>/dev/null) || continue
        dev=$((16#$dev))
        id=$(printf '%02x:%02x:%s' $(((dev >> 8) & 0xfff)) $(((dev & 0xff) | ((dev >> 12) & 0xfff00))) "$ino")
        grep -q " $id " /proc/locks 2>/dev/null && return 0
    done
    return 1
}
wait_for_locks() {
    while lock_held && ((SECONDS < deadline)); do
        if [[ -z $announced ]]; then
            echo "install-deps: another package install is running; waiting for it to finish (up to ${lock_timeout}s)"
            announced=1
        fi
        sleep 1
    done
}
apt_get() { # apt_get ARGS...: apt-get with its output hidden and its messages shown, waiting for the locks
    local errors status
    errors=$(mktemp)
    while :; do
        wait_for_locks
        status=0
        "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0)) "$@" \
            >/dev/null 2>"$errors" || status=$?
        if [[ $status -eq 0 ]] || ! grep -q 'Could not get lock' "$errors" || ((SECONDS >= deadline)); then
            cat "$errors" >&2
            rm -f "$errors"
            return "$status"
        fi
    done
}

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
