#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for the given number of seconds, starting from
# the seed corpus in tests/fuzz/corpus (new inputs go to build/fuzz/corpus, not the repository).
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$root/build/fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DZORVAN_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
for target in window_title template matching; do
    mkdir -p "$build/corpus/$target"
    echo "==> fuzzing $target for ${seconds}s" >&2
    "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/fuzz_$target-" "$build/corpus/$target" \
        "$root/tests/fuzz/corpus/$target" 2>&1 | grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)|ERROR|SUMMARY|Test unit written" >&2 || true
    # A crash leaves an artifact and a non-zero status.
    if compgen -G "$build/fuzz_$target-*" >/dev/null; then
        echo "fuzz_$target found a failing input: $(ls "$build"/fuzz_"$target"-*)" >&2
        exit 1
    fi
done
