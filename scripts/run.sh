#!/usr/bin/env bash
# Builds lfc (Release) and starts fapd, the FAP file server, in the foreground on its embedded
# defaults (127.0.0.1:2012, data directory build/release/bin/data, logs in build/release/bin/Log/).
# Extra arguments are passed to fapd (scripts/run.sh --help). The lfc tool is built beside it:
# build/release/bin/lfc. Only the library and these two programs are built, not the tests; the
# build's progress goes to standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" release --target lfc --target fapd --target lfc_tool >&2
exec "$root/build/release/bin/fapd" "$@"
