#!/usr/bin/env bash
# ./dev fuzz [SECONDS]: builds the libFuzzer targets with clang in
# build/fuzz (apart from the gcc presets), writes their seeds, runs every
# target for SECONDS (default 60) side by side, and prints executions and
# crashes per target. Corpora grow in fuzz/corpus/<target>/; an input that
# crashes a target is kept in fuzz/crashes/<target>/. Exits non-zero when a
# target crashed or did not run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: ./dev fuzz [SECONDS]" >&2
    exit 2
fi

# target  longest input  what it reads
TARGETS=(
    "plist    16384  property lists (and as settings)"
    "png      65536  PNG drawings through UIImage"
    "notify   1024   notification datagrams"
    "filter   8192   plug-in filter plists"
    "control  8192   control requests to SpringBoard"
    "strokes  16384  strokes files"
    "url      1024   URLs the panel is handed"
    "package  16384  packages' control files and member lists"
)

build=build/fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -gline-tables-only"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DINKWISP_FUZZ=ON -DINKWISP_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzzers -j "$(nproc 2>/dev/null || echo 2)" >"$build/build.log" 2>&1 || {
    tail -40 "$build/build.log" >&2
    echo "dev fuzz: the targets do not build (see $build/build.log)" >&2
    exit 1
}
"$build/bin/fuzz_seeds" fuzz/corpus

mkdir -p "$build/logs"
pids=()
for entry in "${TARGETS[@]}"; do
    read -r name maxlen _ <<<"$entry"
    mkdir -p "fuzz/corpus/$name" "fuzz/crashes/$name"
    # Leaks are not crashes here: the platform keeps immortal objects (the
    # runtime's classes, the notify center) on purpose.
    ASAN_OPTIONS=detect_leaks=0 "$build/bin/fuzz_$name" "fuzz/corpus/$name" -max_total_time="$seconds" \
        -max_len="$maxlen" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="fuzz/crashes/$name/" >"$build/logs/$name.log" 2>&1 &
    pids+=("$!")
done

status=0
printf '%-8s %14s %8s %8s  %s\n' target executions exec/s crashes "what it reads"
i=0
for entry in "${TARGETS[@]}"; do
    read -r name _ what <<<"$entry"
    rc=0
    wait "${pids[$i]}" || rc=$?
    i=$((i + 1))
    log="$build/logs/$name.log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    # libFuzzer stops at the first crash, so a run has none or one.
    crashes=0
    [ "$rc" -ne 0 ] && crashes=1
    printf '%-8s %14s %8s %8s  %s\n' "$name" "${runs:-?}" "${rate:-?}" "$crashes" "$what"
    if [ "$rc" -ne 0 ]; then
        status=1
        echo "    $name stopped (exit $rc); input kept under fuzz/crashes/$name/, log $log" >&2
        grep -m3 -E 'ERROR|fuzz check failed|SUMMARY' "$log" | sed 's/^/    /' >&2 || true
    fi
done
exit $status
