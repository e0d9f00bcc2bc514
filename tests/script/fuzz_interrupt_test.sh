#!/usr/bin/env bash
# Ctrl-C during `./zorvan.sh fuzz` ends the whole run at once: it says it was interrupted (not
# that a target failed), exits 130, and leaves no process of its own running. The run starts in
# a process group of its own, as a terminal's foreground job is, and SIGINT goes to the group, as
# a terminal sends it. SIGTERM to the command alone (not its group) does the same: once the
# command has returned, nothing of the run is left. Needs clang (the run builds the fuzz targets
# first).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# A process started in the background of a script has SIGINT ignored, and bash cannot trap a
# signal it was started with ignored; a terminal's job has it as default: so the run gets that,
# and a session (and so a process group) of its own.
artifacts=$root/build/fuzz/artifacts
for how in "SIGINT to the group" "SIGTERM to the command"; do
mkdir -p "$artifacts"
before=$(ls "$artifacts")
python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execv(sys.argv[1], sys.argv[1:])' "$root/zorvan.sh" fuzz 600 >"$log" 2>&1 &
group=$!
# What a failed run left of the group this test started: ended, until none of it remains.
end_group() {
    for _ in 1 2 3 4 5; do
        pkill -KILL -g "$group" 2>/dev/null || return 0
        sleep 0.2
    done
}
# (The fuzzer's own command line, not a compiler's building it.)
fuzzing() { pgrep -g "$group" -f "^$root/build/fuzz/tests/fuzz/fuzz_" >/dev/null; }
# (The first run builds the targets.)
for _ in $(seq 1 1500); do fuzzing && break; kill -0 "$group" 2>/dev/null || break; sleep 0.2; done
if ! fuzzing; then
    fail "no fuzzer started: $(cat "$log")"
else
    sleep 1
    if [ "$how" = "SIGINT to the group" ]; then kill -INT -- "-$group"; else kill -TERM "$group"; fi
    # At once: well within the 600 s the target would run, and than the two others after it.
    for _ in $(seq 1 100); do kill -0 "$group" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$group" 2>/dev/null; then
        fail "zorvan.sh fuzz still runs 10 s after $how: $(pgrep -g "$group" -a | tr '\n' ';')"
        end_group
    fi
    wait "$group"
    status=$?
    [ "$status" = 130 ] || fail "zorvan.sh fuzz interrupted exits $status, not 130"
    last=$(tail -1 "$log")
    [[ $last == "fuzzing: interrupted while fuzzing "* ]] || fail "the last line after $how is \"$last\": $(cat "$log")"
    if grep -E 'FAILED|failing input|did not run' "$log" >&2; then
        fail "an interrupted run reports a target as failed"
    fi
fi
if [ "$how" = "SIGINT to the group" ]; then sleep 0.5; fi
# (After SIGTERM, at once: the command returns only once its fuzzer has ended.)
left=$(ps -o pid=,stat=,args= -g "$group" | awk '$2 !~ /^Z/') || true
if [ -n "$left" ]; then
    fail "processes of the interrupted run still run: $left"
    end_group
fi
# The run's folder for the failing inputs of the target it was fuzzing, empty, is gone.
for made in $(comm -13 <(echo "$before") <(ls "$artifacts")); do
    [ -n "$(ls -A "$artifacts/$made")" ] || fail "the interrupted run left its empty artifact folder $made"
done
[ "$failures" != 0 ] || echo "ok   $how during zorvan.sh fuzz ends the whole run, says so, exit 130, nothing left running" >&2
done
[ "$failures" = 0 ] || { echo "$failures of the interrupted fuzzing checks failed" >&2; exit 1; }
