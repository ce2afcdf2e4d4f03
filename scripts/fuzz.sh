#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) and runs each for a bounded time.
#   scripts/fuzz.sh [TARGET] [SECONDS]    TARGET: a name from fuzz/*.cpp (every target when omitted or
#                                         "all"); SECONDS per target, default 60
# Not part of CI (the test build only replays the seeds). The build lives in build/fuzz; each target's
# corpus in build/fuzz/corpus/<target> (kept between runs, seeded from fuzz/corpus/<target>), its
# dictionary fuzz/<target>.dict when there is one, findings in build/fuzz/artifacts/<target>/.
# Prints per target the runs, the coverage (edges and features) and the peak memory, and exits
# non-zero when a target found a crash, a leak, a timeout or an allocation over the limit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
    echo "usage: scripts/fuzz.sh [TARGET|all] [SECONDS]" >&2
    exit 2
}
target=all
seconds=60
if [[ $# -gt 0 && ! $1 =~ ^[0-9]+$ ]]; then
    target=$1
    shift
fi
if [[ $# -gt 0 ]]; then
    [[ $1 =~ ^[0-9]+$ && $1 -gt 0 ]] || usage
    seconds=$1
    shift
fi
[[ $# -eq 0 ]] || usage
if [[ $target != all && ! -f $root/fuzz/$target.cpp ]]; then
    echo "scripts/fuzz.sh: no target '$target' (fuzz/*.cpp: $(cd "$root/fuzz" && ls *.cpp | sed 's/\.cpp$//' | tr '\n' ' '))" >&2
    exit 2
fi

"$root/scripts/install-deps.sh"
dir="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -g" \
    -DLFC_BUILD_FUZZ=ON -DLFC_SANITIZE=address -DLFC_BUILD_TESTS=OFF -DLFC_BUILD_TOOLS=OFF -DLFC_BUILD_BENCH=OFF \
    -DLFC_WERROR=OFF >/dev/null
if [[ $target == all ]]; then
    cmake --build "$dir" -j 2
else
    cmake --build "$dir" -j 2 --target "fuzz_$target"
fi

# The library logs what it refuses; those lines go to a directory of their own.
export LFC_APP_DIR="$dir/app"
mkdir -p "$LFC_APP_DIR"

failed=()
for prog in "$dir"/bin/fuzz_*; do
    [[ -x $prog ]] || continue
    name=${prog##*/fuzz_}
    [[ $target == all || $name == "$target" ]] || continue
    corpus="$dir/corpus/$name"
    artifacts="$dir/artifacts/$name"
    mkdir -p "$corpus" "$artifacts"
    if [[ -d $root/fuzz/corpus/$name ]]; then
        cp -n "$root/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
    fi
    extra=()
    [[ -f $root/fuzz/$name.dict ]] && extra=(-dict="$root/fuzz/$name.dict")
    echo "== fuzz_$name for ${seconds}s (corpus $corpus)"
    if ! "$prog" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "${extra[@]}" "$corpus" >"$dir/fuzz_$name.log" 2>&1; then
        failed+=("$name")
        tail -n 40 "$dir/fuzz_$name.log"
    fi
    # The last status line holds the coverage reached; the final statistics the runs and memory.
    grep -E '^#[0-9]+.*(DONE|cov:)' "$dir/fuzz_$name.log" | tail -n 1 || true
    grep -E '^stat::(number_of_executed_units|peak_rss_mb|new_units_added)' "$dir/fuzz_$name.log" | tr '\n' ' ' || true
    echo
done

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "fuzz: findings in ${failed[*]} (see $dir/artifacts/)" >&2
    exit 1
fi
echo "fuzz: no findings"
