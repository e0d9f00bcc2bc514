#!/usr/bin/env bash
# The front door's own answers, which need nothing built: help exits 0 with the list of
# commands; a command or prefix action it does not know is named, followed by the usage, exit 2;
# a JOBS from the environment is taken, and one that is not a number of jobs is refused; every
# command refuses arguments it does not take (an unknown option, a missing value, a value of the
# wrong kind, one too many) with one line and the usage, exit 2, before it installs or builds
# anything: the tools it would run first are stubs on PATH that note being called.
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
    local problem="" label=${CHECK_ENV[*]/#PATH=*/PATH=stubs:...}
    label=${label/ ZORVAN_WINEPREFIX=*/}
    [ "$code" = "$status" ] || problem="exit status $code, not $status"
    [ "$out_first" = - ] || [ "$(head -1 "$out")" = "$out_first" ] ||
        problem="${problem:+$problem; }first line of output \"$(head -1 "$out")\""
    [ "$err_first" = - ] || [ "$(head -1 "$err")" = "$err_first" ] ||
        problem="${problem:+$problem; }first line of errors \"$(head -1 "$err")\""
    if [ "$usage_follows" = yes ] && [ "$(sed -n 2p "$err")" != "$first_usage_line" ]; then
        problem="${problem:+$problem; }no usage after the message"
    fi
    if [ -n "$problem" ]; then
        echo "FAIL ${label:+$label }zorvan.sh $*: $problem" >&2
        failures=$((failures + 1))
    else
        echo "ok   ${label:+$label }zorvan.sh $*" >&2
    fi
    rm -f "$out" "$err"
}

check 0 "$first_usage_line" - no help
check 0 "$first_usage_line" - no --help
check 0 "$first_usage_line" - no
check 2 "" "zorvan.sh: unknown command bogus" yes bogus
check 2 "" "zorvan.sh: unknown command --bogus" yes --bogus
CHECK_ENV=(JOBS=4)
check 0 "$first_usage_line" - no help
for jobs in abc 0 -3 ""; do
    CHECK_ENV=("JOBS=$jobs")
    # (An empty JOBS is no JOBS: the machine's cores.)
    if [ -z "$jobs" ]; then check 0 "$first_usage_line" - no help; continue; fi
    check 2 "" "zorvan.sh: JOBS=$jobs is not a number of parallel jobs" no help
done
CHECK_ENV=()

# The tools a command runs before and while it builds, as stubs that note each call.
tools=$(mktemp -d)
trap 'rm -rf "$tools"' EXIT
for tool in apt-get dpkg sudo cmake ctest make ninja wine wineserver widl makensis clang clang++ \
    clang-format clang-tidy i686-w64-mingw32-g++-posix g++ git; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$tools" >"$tools/$tool"
    chmod +x "$tools/$tool"
done
# COMMAND ARGS... refused with MESSAGE: one line, then the usage, exit 2, and no tool called.
refused() { # MESSAGE ARGS...
    local message=$1
    shift
    rm -f "$tools/calls"
    # (A prefix of its own, should a command get as far as making one.)
    CHECK_ENV=("PATH=$tools:$PATH" "ZORVAN_WINEPREFIX=$tools/wineprefix")
    check 2 "" "zorvan.sh: $message" yes "$@"
    if [ -s "$tools/calls" ]; then
        echo "FAIL zorvan.sh $*: ran $(tr '\n' ';' <"$tools/calls") before refusing" >&2
        failures=$((failures + 1))
    fi
    CHECK_ENV=()
}
refused "prefix takes start, stop [--force] or status, not sideways" prefix sideways
refused "prefix takes start, stop [--force] or status" prefix
refused "prefix takes start, stop [--force] or status, not start now" prefix start now
refused "prefix takes start, stop [--force] or status, not start --force" prefix start --force
refused "prefix takes start, stop [--force] or status, not stop --force now" prefix stop --force now
for command in setup build screenshots install-test help; do
    refused "$command takes no arguments, not extra" "$command" extra
    refused "$command takes no arguments, not --bogus" "$command" --bogus
done
refused "fuzz SECONDS is a whole number of seconds above 0, not abc" fuzz abc
refused "fuzz SECONDS is a whole number of seconds above 0, not 0" fuzz 0
refused "fuzz SECONDS is a whole number of seconds above 0, not -5" fuzz -5
refused "fuzz SECONDS is a whole number of seconds above 0, not 1.5" fuzz 1.5
refused "fuzz takes one number of SECONDS, not 30 60" fuzz 30 60
refused "bench SAMPLES is a whole number above 0, not many" bench many
refused "bench takes one number of SAMPLES, not 5 6" bench 5 6
refused "host: unknown option --bogus" host --bogus
refused "host: unknown option --bogus" host --ansi-player --bogus
refused "host takes options only, not extra" host extra
refused "host --player needs the player's title" host --player
refused "host --player needs the player's title, not the option --ansi-player" host --player --ansi-player
refused "host takes options only, not extra" host --player "A - [B] C     [Zorvan2000]" extra
refused "dist: unknown option --bogus" dist --bogus
refused "dist: unknown option -x" dist -x
refused "dist --sign needs a certificate and a key: --sign CERT KEY" dist --sign cert.pem
refused "dist --sign needs a certificate and a key: --sign CERT KEY" dist --sign cert.pem --timestamp http://ts.example
refused "dist --timestamp needs the time-stamp server's URL" dist --sign cert.pem key.pem --timestamp
refused "dist --timestamp needs the time-stamp server's URL" dist --timestamp --check
refused "dist --check builds in scratch folders of its own and takes no OUT" dist --check out
refused "test: unknown stage bogus (the stages: format script static native wine release installer screenshots fuzz)" test bogus
refused "test format runs one check and takes no FILTER" test format Catalogue
refused "test wine: the FILTER is empty" test wine ""
refused "test takes a STAGE and a FILTER at most, not wine Catalogue more" test wine Catalogue more
refused "dist takes one OUT folder, not out1 and out2" dist out1 out2
refused "dist takes one OUT folder, not out1 and -out2" dist out1 -- -out2
refused "dist takes one OUT folder, not -a -b" dist -- -a -b
refused "dist: OUT is empty; name a folder" dist ''
refused "test: unknown stage native wine (the stages: format script static native wine release installer screenshots fuzz)" test "native wine"
refused "test: unknown stage tive (the stages: format script static native wine release installer screenshots fuzz)" test tive
refused "test script: the FILTER ( is not a valid regular expression" test script '('
refused "test fuzz: the FILTER [a is not a valid regular expression" test fuzz '[a'
refused "test script: the FILTER nomatch matches none of the script's tests: zorvan_sh_test pipelines_test setup_race_test setup_needs_test prefix_owner_test terminal_test host_signals_test test_stage_test fuzz_interrupt_test" test script nomatch
refused "crash-example: no-such-file is not a file" crash-example no-such-file
refused "crash-example takes one FILE, not a b" crash-example a b
# --help after any command is the usage, exit 0, with nothing run.
for command in dist host fuzz test build; do
    rm -f "$tools/calls"
    CHECK_ENV=("PATH=$tools:$PATH" "ZORVAN_WINEPREFIX=$tools/wineprefix")
    check 0 "$first_usage_line" - no "$command" --help
    CHECK_ENV=()
    [ ! -s "$tools/calls" ] || { echo "FAIL zorvan.sh $command --help ran $(cat "$tools/calls")" >&2; failures=$((failures + 1)); }
done

# A relative ZORVAN_WINEPREFIX is the caller's folder's, as every path given to the commands.
caller=$(mktemp -d)
said=$(cd "$caller" && ZORVAN_WINEPREFIX=relative/prefix "$script" prefix status 2>&1)
code=$?
if [ "$code" = 3 ] && [ "$said" = "==> the Wine prefix $caller/relative/prefix has no server running" ] &&
    [ ! -e "$caller/relative" ]; then
    echo "ok   a relative ZORVAN_WINEPREFIX is taken from the caller's folder" >&2
else
    echo "FAIL ZORVAN_WINEPREFIX=relative/prefix zorvan.sh prefix status: exit $code, said \"$said\"" >&2
    failures=$((failures + 1))
fi
rm -rf "$caller"

# Two commands that build in one checkout: the second waits for the first's build lock, says so
# in one line naming it, and builds only once the lock is let go. This test holds the lock as the
# first would (writing its process ID there, as a command does); cmake is a stub that notes
# being called.
lock=$(dirname "$script")/build/.zorvan-build.lock
mkdir -p "${lock%/*}"
rm -f "$tools/calls"
coproc HOLDER { exec flock "$lock" sh -c 'echo $$ >"$0"; echo $$; read -r _' "$lock"; }
holder_pid=$HOLDER_PID holder_out=${HOLDER[0]} holder_in=${HOLDER[1]}
holder=""
read -r -t 60 holder <&"$holder_out"
waited=$(mktemp)
env "PATH=$tools:$PATH" "ZORVAN_WINEPREFIX=$tools/wineprefix" "$script" build 2>"$waited" &
build=$!
expected="==> waiting for another zorvan.sh building in this checkout (process $holder)"
for _ in $(seq 600); do
    [ "$(cat "$waited")" != "$expected" ] || break
    kill -0 "$build" 2>/dev/null || break
    sleep 0.1
done
said=$(cat "$waited")
calls=$(cat "$tools/calls" 2>/dev/null)
if [ "$said" = "$expected" ] && [[ $calls != *cmake* ]]; then
    echo "ok   a build waits for another command's build in the checkout, and says so" >&2
else
    echo "FAIL zorvan.sh build beside another build: said \"$said\", ran \"${calls//$'\n'/; }\" while the lock was held" >&2
    failures=$((failures + 1))
fi
echo go >&"$holder_in"
exec {holder_in}>&- {holder_out}<&-
wait "$holder_pid" 2>/dev/null
wait "$build"
code=$?
calls=$(cat "$tools/calls" 2>/dev/null)
if [ "$code" = 0 ] && [[ $calls == *"cmake --build --preset win32"* ]]; then
    echo "ok   the waiting build builds once the lock is let go" >&2
else
    echo "FAIL zorvan.sh build after the lock was let go: exit $code, ran \"${calls//$'\n'/; }\"" >&2
    failures=$((failures + 1))
fi
# A command that holds the prefix's start lock (one stopped with Ctrl-Z, say) keeps another
# waiting, which says so in one line, naming it, and goes on once it is let go.
fake=$tools/made-prefix
mkdir -p "$fake" && touch "$fake/.zorvan-ready"
coproc STARTER { exec flock "$fake/.zorvan-start.lock" sh -c 'echo $$ >"$0"; echo $$; read -r _' "$fake/.zorvan-start.lock"; }
starter_pid=$STARTER_PID starter_out=${STARTER[0]} starter_in=${STARTER[1]}
starter=""
read -r -t 60 starter <&"$starter_out"
ZORVAN_WINEPREFIX=$fake "$script" prefix stop 2>"$waited" &
stopper=$!
expected="==> waiting for another zorvan.sh starting or stopping the Wine server of $fake (process $starter)"
for _ in $(seq 600); do
    [ "$(cat "$waited")" != "$expected" ] || break
    kill -0 "$stopper" 2>/dev/null || break
    sleep 0.1
done
said=$(cat "$waited")
if [ "$said" = "$expected" ] && kill -0 "$stopper" 2>/dev/null; then
    echo "ok   a command waiting for the prefix's start lock says for whom" >&2
else
    echo "FAIL zorvan.sh prefix stop beside a holder of the start lock: said \"$said\"" >&2
    failures=$((failures + 1))
fi
echo go >&"$starter_in"
exec {starter_in}>&- {starter_out}<&-
wait "$starter_pid" 2>/dev/null
wait "$stopper"
code=$?
said=$(tail -1 "$waited")
if [ "$code" = 0 ] && [[ $said == *"had no server running; nothing stopped" ]]; then
    echo "ok   the waiting command goes on once the start lock is let go" >&2
else
    echo "FAIL zorvan.sh prefix stop after the start lock was let go: exit $code, said \"$said\"" >&2
    failures=$((failures + 1))
fi
rm -f "$waited"

# The installer tests refuse to run beside another run of theirs, before they change anything.
work=$(dirname "$script")/build/win32/installer
mkdir -p "$work"
marker=$work/.another-run-is-using-this
touch "$marker"
coproc RUNNER { exec flock "${work%/*}/.zorvan-installer-tests.lock" sh -c 'echo held; read -r _'; }
runner_pid=$RUNNER_PID runner_out=${RUNNER[0]} runner_in=${RUNNER[1]}
read -r -t 60 _ <&"$runner_out"
said=$("${script%/*}/tests/installer/run.sh" "$tools" 2>&1)
code=$?
if [ "$code" = 2 ] && [ "$said" = "zorvan.sh: the installer tests run already in this checkout (another test command or install-test); run them once it has ended" ] &&
    [ -f "$marker" ]; then
    echo "ok   a second run of the installer tests is refused, with nothing changed" >&2
else
    echo "FAIL tests/installer/run.sh beside another run: exit $code, said \"$said\", or it deleted the other's files" >&2
    failures=$((failures + 1))
fi
echo go >&"$runner_in"
exec {runner_in}>&- {runner_out}<&-
wait "$runner_pid" 2>/dev/null
rm -f "$marker"

[ "$failures" = 0 ] || { echo "$failures of the script's answers are wrong" >&2; exit 1; }
