#!/usr/bin/env bash
# Builds lfc (Release) and starts the main program in the foreground on its embedded defaults.
# Extra arguments are passed to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" release >/dev/null
if [[ $# -eq 0 ]]; then
    set -- info
fi
exec "$root/build/release/bin/lfc" "$@"
