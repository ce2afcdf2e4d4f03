#!/usr/bin/env bash
# Builds lfc with sanitizers and runs every test.
#   scripts/test.sh            AddressSanitizer + UBSan, all tests
#   scripts/test.sh --tsan     ThreadSanitizer build: thread, stream, network, FAP and tool tests
#   scripts/test.sh -- ARGS    extra ctest arguments (for example -L unit, -R core)
# Prints the ctest summary; exits non-zero when a test fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

flavour=asan
ctest_args=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --tsan) flavour=tsan; shift ;;
        --) shift; ctest_args+=("$@"); break ;;
        *) echo "usage: scripts/test.sh [--tsan] [-- ctest arguments]" >&2; exit 2 ;;
    esac
done
if [[ $flavour == tsan && ${#ctest_args[@]} -eq 0 ]]; then
    ctest_args=(-R '^(threads|streams|net|fap|tools)\.')
fi

"$root/scripts/build.sh" "$flavour" -DLFC_WERROR=ON

# Private database servers and ODBC drivers for the database tests, stopped and removed at the end
# whatever happens. Without them those tests skip (or fail when LFC_REQUIRE_SERVERS=1, as in CI).
source "$root/scripts/test-servers.sh"
trap lfc_test_servers_stop EXIT
trap 'lfc_test_servers_stop; exit 130' INT
trap 'lfc_test_servers_stop; exit 143' TERM
if ! lfc_test_servers_start; then
    echo "test.sh: the database servers could not be started; the database tests will skip or fail" >&2
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cd "$root/build/$flavour"
status=0
ctest --output-on-failure --timeout 600 -j "$(nproc)" "${ctest_args[@]}" || status=$?
exit $status
