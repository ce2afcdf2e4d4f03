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
    libcurl4-openssl-dev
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

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
