#!/usr/bin/env bash
# Builds the benchmarks (Release, in build/bench) and runs them.
#   scripts/bench.sh [NAME-FILTER] [benchmark args]   for example: scripts/bench.sh text --benchmark_min_time=0.01
# Each program compares lfc with its reference in the same run and prints the ratio. The build's
# progress goes to standard error, the results to standard output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" bench >&2
filter=''
if [[ $# -gt 0 && $1 != -* ]]; then
    filter=$1
    shift
fi
# The database benchmarks read from private servers started for the run (scripts/test-servers.sh).
if [[ -z $filter || bench_db_odbc == *"$filter"* ]]; then
    source "$root/scripts/test-servers.sh"
    trap lfc_test_servers_stop EXIT
    trap 'lfc_test_servers_stop; exit 130' INT
    trap 'lfc_test_servers_stop; exit 143' TERM
    lfc_test_servers_start >&2 || echo "bench.sh: no database servers; the database benchmarks use what they find" >&2
fi
for prog in "$root"/build/bench/bin/bench_*; do
    [[ -x $prog ]] || continue
    name=$(basename "$prog")
    [[ -z $filter || $name == *"$filter"* ]] || continue
    echo "== $name"
    "$prog" "$@"
done
