#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for the given number of seconds, starting from
# the seed corpus in tests/fuzz/corpus (new inputs go to build/fuzz/corpus, not the repository).
# Ends with one line per target and a verdict; exits 1 when any target found a failing input (a
# crash, a leak or undefined behaviour, each named with its file) or did not run to its end.
# Ctrl-C (SIGINT) or SIGTERM ends the whole run at once, the running fuzzer with it: it says it
# was interrupted and exits 130.
#   tests/fuzz/run.sh [SECONDS [TARGETS]]   TARGETS: a regular expression over the targets' names
set -euo pipefail
seconds=${1:-60}
[[ $seconds =~ ^[1-9][0-9]{0,8}$ ]] || { echo "fuzz: SECONDS is a whole number of seconds above 0, not $seconds" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$root/build/fuzz
targets=()
for target in window_title template matching; do
    if [ -z "${2:-}" ] || [[ $target =~ $2 ]]; then targets+=("$target"); fi
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no target matches ${2:-}" >&2; exit 2; }

# The fuzzer runs in the background and is waited for, so that a signal reaches this script at
# once (bash runs a trap only after a foreground child ends, and a fuzzer that handles SIGINT
# itself ends without dying of it, which would let the loop go on to the next target).
# A signal can reach the trap only once the loop has gone on past the fuzzer's end (the fuzzer,
# in the same process group, may end of the same Ctrl-C first): so the trap speaks of the target
# that was running and of the results before it, as they stood when that target began.
fuzzer="" current="" artifacts="" failed=0 results=() failed_before=0 results_before=()
interrupted() {
    trap '' INT TERM
    if [ -n "$fuzzer" ]; then
        kill -TERM "$fuzzer" 2>/dev/null || true
        # (libFuzzer ends within moments of SIGTERM; KILL if it does not.)
        for _ in $(seq 1 50); do kill -0 "$fuzzer" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$fuzzer" 2>/dev/null || true
        wait "$fuzzer" 2>/dev/null || true
    fi
    # The folder this run made for the target at hand, when it found nothing.
    [ -z "$artifacts" ] || rmdir "$artifacts" 2>/dev/null || true
    local before="no target had failed before that"
    [ "$failed_before" = 0 ] ||
        before="$failed_before of the targets before it had failed: ${results_before[*]}"
    echo "fuzzing: interrupted${current:+ while fuzzing $current}; $before" >&2
    exit 130
}
trap interrupted INT TERM

# Built holding the checkout's build lock, as zorvan.sh's commands build: two runs at once would
# break each other's build.
mkdir -p "$root/build"
exec {build_lock}>>"$root/build/.zorvan-build.lock"
if ! flock -n "$build_lock"; then
    holder=$(cat "$root/build/.zorvan-build.lock" 2>/dev/null) || holder=""
    echo "==> waiting for another zorvan.sh building in this checkout${holder:+ (process $holder)}" >&2
    flock "$build_lock"
fi
echo "$$" >"$root/build/.zorvan-build.lock"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DZORVAN_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" >/dev/null
flock -u "$build_lock"
exec {build_lock}>&-
for target in "${targets[@]}"; do
    mkdir -p "$build/corpus/$target"
    # Each run keeps its failing inputs apart, so an earlier run's never counts as this one's.
    artifacts=$build/artifacts/$(date +%Y%m%d-%H%M%S)-$target
    mkdir -p "$artifacts"
    echo "==> fuzzing $target for ${seconds}s" >&2
    log=$build/fuzz_$target.log
    status=0
    current=$target failed_before=$failed results_before=(${results[@]+"${results[@]}"})
    "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$build/corpus/$target" \
        "$root/tests/fuzz/corpus/$target" >"$log" 2>&1 </dev/null &
    fuzzer=$!
    wait "$fuzzer" || status=$?
    fuzzer=""
    grep -E "ERROR|SUMMARY|Test unit written" "$log" >&2 || true
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    # What libFuzzer writes for a failing input: crash- (a crash, or undefined behaviour, which
    # aborts), leak-, timeout- and oom-.
    inputs=()
    for input in "$artifacts"/*; do
        case "${input##*/}" in
            crash-*) inputs+=("a crash or undefined behaviour: $input") ;;
            leak-*) inputs+=("a leak: $input") ;;
            timeout-*) inputs+=("a hang: $input") ;;
            oom-*) inputs+=("memory without bound: $input") ;;
        esac
    done
    if [ ${#inputs[@]} -gt 0 ]; then
        failed=$((failed + 1))
        results+=("fuzz_$target: FAILED after ${runs:-?} inputs; $(printf '%s; ' "${inputs[@]}")log: $log")
    elif [ "$status" -ne 0 ]; then
        failed=$((failed + 1))
        results+=("fuzz_$target: did not run to its end (status $status) and wrote no failing input; log: $log")
    else
        rm -rf "$artifacts"
        results+=("fuzz_$target: ${runs:-?} inputs in ${seconds}s, no crash, leak or undefined behaviour")
    fi
done
printf '%s\n' "${results[@]}" >&2
if [ "$failed" -eq 0 ]; then
    echo "fuzzing: all ${#targets[@]} targets ran ${seconds}s each and nothing failed" >&2
else
    echo "fuzzing: $failed of ${#targets[@]} targets failed (see above)" >&2
    exit 1
fi
