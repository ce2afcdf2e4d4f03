#!/usr/bin/env bash
# Builds lfc. Usage: scripts/build.sh [release|debug|asan|tsan] [extra cmake -D options...]
# Output goes to build/<flavour>/; the library and programs land in build/<flavour>/bin.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

flavour=${1:-release}
shift || true
case "$flavour" in
    release) opts=(-DCMAKE_BUILD_TYPE=Release) ;;
    debug) opts=(-DCMAKE_BUILD_TYPE=Debug) ;;
    asan) opts=(-DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -g" -DLFC_SANITIZE=address) ;;
    tsan) opts=(-DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -g" -DLFC_SANITIZE=thread) ;;
    *) echo "usage: scripts/build.sh [release|debug|asan|tsan] [cmake options...]" >&2; exit 2 ;;
esac

dir="$root/build/$flavour"
cmake -S "$root" -B "$dir" -G Ninja "${opts[@]}" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
