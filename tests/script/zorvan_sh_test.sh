#!/usr/bin/env bash
# The front door's own answers, which need nothing built: help exits 0 with the list of
# commands; a command or prefix action it does not know is named, followed by the usage, exit 2;
# a JOBS from the environment is taken, and one that is not a number of jobs is refused.
set -uo pipefail
script=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/zorvan.sh
first_usage_line="Everything a developer or CI does with the plug-in, from a fresh machine:"
failures=0

# [VAR=VALUE...] ARGS... in the environment: CHECK_ENV.
CHECK_ENV=()
# ARGS... | expected status | expected first line of stdout | of stderr (- for none) | then usage?
check() {
    local status=$1 out_first=$2 err_first=$3 usage_follows=$4
    shift 4
    local out err code
    out=$(mktemp) err=$(mktemp)
    env "${CHECK_ENV[@]}" "$script" "$@" >"$out" 2>"$err"
    code=$?
    local problem=""
    [ "$code" = "$status" ] || problem="exit status $code, not $status"
    [ "$out_first" = - ] || [ "$(head -1 "$out")" = "$out_first" ] ||
        problem="${problem:+$problem; }first line of output \"$(head -1 "$out")\""
    [ "$err_first" = - ] || [ "$(head -1 "$err")" = "$err_first" ] ||
        problem="${problem:+$problem; }first line of errors \"$(head -1 "$err")\""
    if [ "$usage_follows" = yes ] && [ "$(sed -n 2p "$err")" != "$first_usage_line" ]; then
        problem="${problem:+$problem; }no usage after the message"
    fi
    if [ -n "$problem" ]; then
        echo "FAIL ${CHECK_ENV[*]:+${CHECK_ENV[*]} }zorvan.sh $*: $problem" >&2
        failures=$((failures + 1))
    else
        echo "ok   ${CHECK_ENV[*]:+${CHECK_ENV[*]} }zorvan.sh $*" >&2
    fi
    rm -f "$out" "$err"
}

check 0 "$first_usage_line" - no help
check 0 "$first_usage_line" - no --help
check 0 "$first_usage_line" - no
check 2 "" "zorvan.sh: unknown command bogus" yes bogus
check 2 "" "zorvan.sh: unknown command --bogus" yes --bogus
check 2 "" "usage: $script prefix start|stop|status" no prefix sideways
CHECK_ENV=(JOBS=4)
check 0 "$first_usage_line" - no help
for jobs in abc 0 -3 ""; do
    CHECK_ENV=("JOBS=$jobs")
    # (An empty JOBS is no JOBS: the machine's cores.)
    if [ -z "$jobs" ]; then check 0 "$first_usage_line" - no help; continue; fi
    check 2 "" "zorvan.sh: JOBS=$jobs is not a number of parallel jobs" no help
done
CHECK_ENV=()

[ "$failures" = 0 ] || { echo "$failures of the script's answers are wrong" >&2; exit 1; }
