#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them. Usage: scripts/bench.sh [NAME-FILTER] [benchmark args]
# Each program compares lfc with its reference in the same run and prints the ratio.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --bench
"$root/scripts/build.sh" release -DLFC_BUILD_BENCH=ON -DLFC_BUILD_TESTS=OFF >/dev/null
filter=${1:-}
shift || true
for prog in "$root"/build/release/bin/bench_*; do
    [[ -x $prog ]] || continue
    name=$(basename "$prog")
    [[ -z $filter || $name == *"$filter"* ]] || continue
    echo "== $name"
    "$prog" "$@"
done
