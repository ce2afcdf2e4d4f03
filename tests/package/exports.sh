#!/usr/bin/env bash
# The shared library exports its public API and nothing of its internals (namespace lfc::detail).
#   exports.sh LIBRARY
set -euo pipefail
lib=$1
symbols=$(nm -D --defined-only "$lib" | c++filt)
internal=$(grep -E 'lfc::detail' <<<"$symbols" || true)
if [[ -n $internal ]]; then
    echo "FAIL: $(wc -l <<<"$internal") internal symbols exported, for example:"
    head -20 <<<"$internal"
    exit 1
fi
# A few names every consumer needs, so that an empty export table cannot pass.
for name in 'LStream::' 'LVariant::' 'LTCPFAPClient::' 'LogEvent(' '__LMSG(' 'typeinfo for LException'; do
    if ! grep -qF "$name" <<<"$symbols"; then
        echo "FAIL: $lib does not export $name"
        exit 1
    fi
done
echo "exports: $(wc -l <<<"$symbols") symbols, none internal"
