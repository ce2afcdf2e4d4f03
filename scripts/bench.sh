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
for prog in "$root"/build/bench/bin/bench_*; do
    [[ -x $prog ]] || continue
    name=$(basename "$prog")
    [[ -z $filter || $name == *"$filter"* ]] || continue
    echo "== $name"
    "$prog" "$@"
done
