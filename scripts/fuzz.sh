#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) and runs each for a bounded time.
#   scripts/fuzz.sh [SECONDS] [NAME-FILTER]    SECONDS per target, default 60; every target by default
# Not part of CI. The build lives in build/fuzz; corpora in build/fuzz/corpus/<target> (kept between
# runs, seeded from variant lists written by the lfc tool), findings in build/fuzz/artifacts/<target>/.
# Exits non-zero when a target found a crash, a leak, a timeout or an allocation over the limit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

seconds=${1:-60}
filter=${2:-}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [[ $seconds -eq 0 ]]; then
    echo "usage: scripts/fuzz.sh [SECONDS] [NAME-FILTER]" >&2
    exit 2
fi

dir="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS="-O1 -g" \
    -DLFC_BUILD_FUZZ=ON -DLFC_SANITIZE=address -DLFC_BUILD_TESTS=OFF -DLFC_BUILD_TOOLS=ON -DLFC_BUILD_BENCH=OFF \
    -DLFC_WERROR=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"

# Seeds: lists in the text form, and their byte forms as the tool writes them, plus byte forms of
# the tags the text form cannot give and of damaged lists.
text_seeds=(
    'INTEGER=5;STRING=abc;'
    'SHORT=-3;WORD=65535;CHAR=A;BYTE=200;FLOAT=2.5;'
    'RECT=1|2|3|4;POINT=3|4;SIZE=640|480;2DLINE=1|2|3|4;3DPOINT=1.5|-2|0.25;'
    'IMAGEUID=1.2.840.10008|1.2.3|1.2.3.4;STRING=2026-12-04 06:30:00;'
    'STRING=中文 😀;INTEGER=-2147483648;integer=0x10;POINT=3;STRING=a=b;;'
)
hex_seeds=(
    '0e 00 0e 00 02 80 00 00 00 00 39 30 00 00 00 00 00 00'
    '07 00 00 00 00 00 00 00 00 40 0b 00 ff ff 13 00 ef be ad de'
    '14 00 fe ff ff ff ff ff ff ff 15 00 08 07 06 05 04 03 02 01'
    '17 00 05 00 00 00 aa bb cc dd 1e 00 02 00 00 00 68 00 69 00'
    '04 00 00 00 80 3f 05 00 00 00 00 00 00 00 04 c0'
    '08 00 00 94 35 77 61 00 62 00'
    '04 80 ff ff ff ff 41 42'
)
seed() { # seed CORPUS NAME BYTES-ON-STDIN
    cat >"$1/$2"
}
lfc="$dir/bin/lfc"
stream_corpus="$dir/corpus/variant_stream"
text_corpus="$dir/corpus/variant_text"
mkdir -p "$stream_corpus" "$text_corpus"
for i in "${!text_seeds[@]}"; do
    printf '%s' "${text_seeds[$i]}" | seed "$text_corpus" "seed-text-$i"
    "$lfc" variant encode -o "$stream_corpus/seed-text-$i" "${text_seeds[$i]}" 2>/dev/null || true
done
for i in "${!hex_seeds[@]}"; do
    printf "$(sed -E 's/([0-9a-f]{2}) ?/\\x\1/g' <<<"${hex_seeds[$i]}")" | seed "$stream_corpus" "seed-hex-$i"
done

dict="$dir/variant_text.dict"
printf '"%s"\n' INTEGER= SHORT= WORD= CHAR= BYTE= FLOAT= STRING= RECT= POINT= SIZE= 2DLINE= 3DPOINT= \
    IMAGEUID= ';' '|' '=' >"$dict"

failed=()
for prog in "$dir"/bin/fuzz_*; do
    [[ -x $prog ]] || continue
    name=${prog##*/fuzz_}
    [[ -z $filter || $name == *"$filter"* ]] || continue
    corpus="$dir/corpus/$name"
    artifacts="$dir/artifacts/$name"
    mkdir -p "$corpus" "$artifacts"
    extra=()
    [[ $name == variant_text ]] && extra=(-dict="$dict")
    echo "== fuzz_$name for ${seconds}s (corpus $corpus)"
    if ! "$prog" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "${extra[@]}" "$corpus" 2>"$dir/fuzz_$name.log"; then
        failed+=("$name")
        tail -n 40 "$dir/fuzz_$name.log"
    fi
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$dir/fuzz_$name.log" || true
done

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "fuzz: findings in ${failed[*]} (see $dir/artifacts/)" >&2
    exit 1
fi
echo "fuzz: no findings"
