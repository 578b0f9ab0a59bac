#!/usr/bin/env bash
# The long runs behind ./dev soak, on an already built tree:
#   soak.sh BUILD_DIR SEQUENCES CYCLES
# First each plug-in's model check over SEQUENCES seeded sequences, split
# over the machine's cores by seed, then CYCLES device cycles under
# inkwisp-soak. Prints the figures; exits non-zero on any failure.
set -euo pipefail
build=$1 sequences=$2 cycles=$3
workers=$(nproc 2>/dev/null || echo 2)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0

for check in filter trigger; do
    chunk=$(( (sequences + workers - 1) / workers ))
    pids=()
    started=$(date +%s)
    for ((w = 0; w < workers; w++)); do
        first=$((1 + w * chunk))
        count=$(( sequences - w * chunk < chunk ? sequences - w * chunk : chunk ))
        [ "$count" -le 0 ] && break
        INKWISP_MODEL_FIRST_SEED=$first INKWISP_MODEL_SEQUENCES=$count \
            "$build/bin/test_model_$check" >"$logs/$check.$w" 2>&1 &
        pids+=("$!")
    done
    failed=0
    for ((w = 0; w < ${#pids[@]}; w++)); do
        if ! wait "${pids[$w]}"; then
            failed=$((failed + 1))
            grep -m1 -h "run it alone with" "$logs/$check.$w" | sed 's/^/    /' || true
        fi
    done
    passed=$(grep -h "^model check:" "$logs/$check".* | awk '{ n += $(NF-6) } END { print n + 0 }')
    echo "model check $check: $passed sequences passed, $failed failing worker(s), $(( $(date +%s) - started )) s"
    [ "$failed" -eq 0 ] || status=1
done

"$build/bin/inkwisp-soak" "$cycles" || status=1
exit $status
