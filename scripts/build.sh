#!/usr/bin/env bash
# Builds lfc. Usage: scripts/build.sh [FLAVOUR] [--target TARGET]... [extra cmake -D options...]
#   release  Release: library, programs and tests                      (the default)
#   debug    Debug: library, programs and tests
#   asan     -O1 -g with AddressSanitizer + UBSan: library, programs and tests
#   tsan     -O1 -g with ThreadSanitizer: library, programs and tests
#   bench    Release: library, programs and benchmarks, no tests
# Output goes to build/<flavour>/; the library and programs land in build/<flavour>/bin.
# Every configure sets all of lfc's options for the flavour, so nothing cached by an earlier configure
# of the same directory carries over; -D options given here come after them and win.
# --target TARGET (repeatable) builds only that target and what it needs instead of everything,
# for example --target fapd --target lfc_tool.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() {
    echo "usage: scripts/build.sh [release|debug|asan|tsan|bench] [--target TARGET]... [cmake options...]" >&2
    exit 2
}

flavour=release
if [[ $# -gt 0 && $1 != -* ]]; then
    flavour=$1
    shift
fi
build_type=Release cxx_flags='' sanitize='' tests=ON bench=OFF deps=()
case "$flavour" in
    release) ;;
    debug) build_type=Debug ;;
    asan) build_type='' cxx_flags='-O1 -g' sanitize=address ;;
    tsan) build_type='' cxx_flags='-O1 -g' sanitize=thread ;;
    bench) tests=OFF bench=ON deps=(--bench) ;;
    *) usage ;;
esac

targets=()
cmake_args=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --target) [[ $# -ge 2 ]] || usage; targets+=(--target "$2"); shift 2 ;;
        --target=*) targets+=(--target "${1#--target=}"); shift ;;
        *) cmake_args+=("$1"); shift ;;
    esac
done

"$root/scripts/install-deps.sh" "${deps[@]}"

opts=(
    -DCMAKE_BUILD_TYPE="$build_type"
    -DCMAKE_CXX_FLAGS="$cxx_flags"
    -DLFC_SANITIZE="$sanitize"
    -DLFC_BUILD_TESTS="$tests"
    -DLFC_BUILD_TOOLS=ON
    -DLFC_BUILD_BENCH="$bench"
    -DLFC_BUILD_FUZZ=OFF
    -DLFC_WERROR=OFF
)
dir="$root/build/$flavour"
cmake -S "$root" -B "$dir" -G Ninja "${opts[@]}" "${cmake_args[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "${targets[@]}"
