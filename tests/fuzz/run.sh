#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for the given number of seconds, starting from
# the seed corpus in tests/fuzz/corpus (new inputs go to build/fuzz/corpus, not the repository).
# Ends with one line per target and a verdict; exits 1 when any target found a failing input.
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$root/build/fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DZORVAN_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
targets=(window_title template matching)
results=() failed=0
for target in "${targets[@]}"; do
    mkdir -p "$build/corpus/$target"
    # Each run keeps its failing inputs apart, so an earlier run's never counts as this one's.
    artifacts=$build/artifacts/$(date +%Y%m%d-%H%M%S)-$target
    mkdir -p "$artifacts"
    echo "==> fuzzing $target for ${seconds}s" >&2
    log=$build/fuzz_$target.log
    status=0
    "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$build/corpus/$target" \
        "$root/tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
    grep -E "ERROR|SUMMARY|Test unit written" "$log" >&2 || true
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    if [ "$status" -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
        failed=$((failed + 1))
        results+=("fuzz_$target: FAILED after ${runs:-?} inputs (status $status); input and log: $artifacts, $log")
    else
        rmdir "$artifacts"
        results+=("fuzz_$target: ${runs:-?} inputs in ${seconds}s, no crash, leak or undefined behaviour")
    fi
done
printf '%s\n' "${results[@]}" >&2
if [ "$failed" -eq 0 ]; then
    echo "fuzzing: all ${#targets[@]} targets ran ${seconds}s each and nothing failed" >&2
else
    echo "fuzzing: $failed of ${#targets[@]} targets found a failing input" >&2
    exit 1
fi
