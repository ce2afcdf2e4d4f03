#!/usr/bin/env bash
# Builds the benchmarks (Release, in build/bench) and runs them.
#   scripts/bench.sh [NAME-FILTER] [benchmark args]   for example: scripts/bench.sh text --benchmark_min_time=0.01
# Each program compares lfc with its reference in the same run and prints the ratio; at the end one
# table sums up every program's cases (case, lfc, ref, ratio, goal, met?). The build's progress goes
# to standard error, the results to standard output. ccache is used for the build when installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
"$root/scripts/build.sh" bench "${launcher[@]}" >&2
filter=''
if [[ $# -gt 0 && $1 != -* ]]; then
    filter=$1
    shift
fi
summary=$(mktemp)
servers=
cleanup() {
    rm -f "$summary"
    if [[ -n $servers ]]; then lfc_test_servers_stop; fi
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
# The database benchmarks read from private servers started for the run (scripts/test-servers.sh).
if [[ -z $filter || bench_db_odbc == *"$filter"* || bench_db_mysql == *"$filter"* ]]; then
    source "$root/scripts/test-servers.sh"
    servers=1
    lfc_test_servers_start >&2 || echo "bench.sh: no database servers; the database benchmarks use what they find" >&2
fi
status=0
for prog in "$root"/build/bench/bin/bench_*; do
    [[ -x $prog ]] || continue
    name=$(basename "$prog")
    [[ -z $filter || $name == *"$filter"* ]] || continue
    echo "== $name"
    # The program's own output is shown as it comes; its summary lines are kept for the table.
    "$prog" "$@" | tee >(grep '^summary|' | sed "s/^summary|/$name|/" >>"$summary") || status=1
done
sleep 0.2 # the tee'd collectors finish their last lines
echo
echo "== summary"
awk -F'|' 'BEGIN { printf "%-16s %-40s %12s %12s %8s %14s %5s\n", "program", "case", "lfc", "ref", "ratio", "goal", "met" }
    { printf "%-16s %-40s %12s %12s %8s %14s %5s\n", $1, $2, $3, $4, $5, $6, $7 }' "$summary"
exit $status
