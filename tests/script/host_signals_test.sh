#!/usr/bin/env bash
# `./zorvan.sh host` ends whole, however it is ended, and keeps to what it owns:
# - SIGTERM to the command ends the host as Ctrl-C does and waits for it: once the command has
#   returned, the host has ended and the server it started has stopped;
# - the terminal closing (tmux kill-session: SIGHUP, more than once) stops the server too;
# - no program the host command started holds the prefix's locks, only the command itself;
# - `prefix stop` refuses while the host runs (exit 2, one line) and the host goes on;
#   `prefix stop --force` stops it; `prefix stop` refuses a folder that is not a prefix of ours.
# Runs in a prefix of its own (build/win32/signals-test/wineprefix, made the first time and
# kept), which nothing else uses. Needs the win32 build and tmux.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
command -v tmux >/dev/null || { echo "FAIL tmux is not installed (apt-get install tmux)" >&2; exit 1; }
prefix=$root/build/win32/signals-test/wineprefix
export ZORVAN_WINEPREFIX=$prefix
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok   $*" >&2; }
zv() { "$root/zorvan.sh" "$@"; }
scratch=$(mktemp -d)
socket=zorvan-signals-test-$$
terminal() { tmux -L "$socket" "$@"; }
trap 'terminal kill-server 2>/dev/null; exec {feed}>&- 2>/dev/null; zv prefix stop --force >/dev/null 2>&1; rm -rf "$scratch"' EXIT
last_help_line='[host] A title the plug-in reads: "Artist - [Album] Song     [Zorvan2000]"'

server_runs() { zv prefix status >/dev/null 2>&1; }
# Waits (a generous bound) until the server has stopped.
server_stops() {
    local tries
    for tries in $(seq 600); do
        server_runs || return 0
        sleep 0.1
    done
    return 1
}
# Waits until file $1 holds a line that is exactly $2.
shows() {
    local tries all line
    for tries in $(seq 1200); do
        all=$(cat "$1" 2>/dev/null)
        while IFS= read -r line; do [ "$line" != "$2" ] || return 0; done <<<"$all"
        sleep 0.1
    done
    echo "never showed \"$2\"; showed: $(tail -5 "$1")" >&2
    return 1
}
# A host fed from a pipe this test holds open: HOST (the command's process), its output in
# $scratch/out; false when it does not get as far as its help.
start_host() {
    : >"$scratch/out"
    mkfifo "$scratch/in" 2>/dev/null
    "$root/zorvan.sh" host <"$scratch/in" >"$scratch/out" 2>&1 &
    HOST=$!
    exec {feed}>"$scratch/in"
    # (From a pipe, the help ends with the tags.)
    shows "$scratch/out" "  (!XZVT)  (Current Song Title)"
}
# The process of zvhost.exe under the command HOST.
host_program() { pgrep -P "$HOST" -f zvhost.exe; }

zv prefix stop --force >/dev/null 2>&1
zv prefix start >/dev/null 2>&1 && zv prefix stop >/dev/null 2>&1

# The locks, and prefix stop while the host runs.
if start_host; then
    holders=""
    for fd in /proc/[0-9]*/fd/*; do
        case "$(readlink "$fd" 2>/dev/null)" in
            "$prefix/.zorvan-users.lock" | "$prefix/.zorvan-start.lock" | "$root/build/.zorvan-build.lock")
                pid=${fd#/proc/}
                holders+="${pid%%/*} " ;;
        esac
    done
    holders=$(tr ' ' '\n' <<<"$holders" | sort -u | xargs)
    if [ "$holders" = "$HOST" ]; then
        ok "only the host command holds the prefix's locks, none of the programs it started"
    else
        fail "the prefix's locks are held by \"$holders\", not only by the command $HOST: $(for p in $holders; do tr '\0' ' ' <"/proc/$p/cmdline"; echo -n '; '; done)"
    fi

    said=$(zv prefix stop 2>&1)
    code=$?
    lines=$(wc -l <<<"$said")
    printf '/xzvs\n' >&"$feed"
    if [ "$code" = 2 ] && [ "$lines" = 1 ] && [[ $said == *"in use"*"prefix stop --force"* ]] &&
        shows "$scratch/out" "sent: Some Artist - Some Song"; then
        ok "prefix stop refuses while a host uses the server, in one line, and the host goes on"
    else
        fail "prefix stop while a host runs: exit $code, said \"$said\", or the host stopped answering"
    fi
    said=$(zv prefix stop --force 2>&1)
    code=$?
    wait "$HOST" 2>/dev/null
    if [ "$code" = 0 ] && ! server_runs; then
        ok "prefix stop --force stops the server a host uses"
    else
        fail "prefix stop --force: exit $code, said \"$said\", or the server still runs"
    fi
    exec {feed}>&-
else
    fail "the host did not start from a pipe"
    kill "$HOST" 2>/dev/null
fi

# SIGTERM to the command.
if start_host; then
    program=$(host_program)
    kill -TERM "$HOST"
    wait "$HOST"
    code=$?
    ended=$(cat "$scratch/out")
    if [ -n "$program" ] && ! kill -0 "$program" 2>/dev/null && ! server_runs && [ "$code" = 143 ] &&
        [[ $ended == *"[host] plug-in uninitialised and released"* ]]; then
        ok "SIGTERM to the host command ends the host as Ctrl-C does and stops the server before the command returns"
    else
        left=$(pgrep -a -f "$prefix")
        fail "after SIGTERM (exit $code) the host ${program:-(none found)} or the server still runs: ${left//$'\n'/; }"
        [ -z "$program" ] || kill -KILL "$program" 2>/dev/null
    fi
    exec {feed}>&-
else
    fail "the host did not start from a pipe"
fi
zv prefix stop --force >/dev/null 2>&1

# The terminal closes.
terminal new-session -d -s one -x 200 -y 50 -c "$root" \
    "env PS1='$ ' HISTFILE=/dev/null ZORVAN_WINEPREFIX='$prefix' bash --norc --noprofile -i"
terminal send-keys -t one './zorvan.sh host' Enter
started=0
for _ in $(seq 1200); do
    shown=$(terminal capture-pane -p -J -S - -t one)
    [[ $shown != *"$last_help_line"* ]] || { started=1; break; }
    sleep 0.1
done
if [ "$started" = 1 ] && server_runs; then
    terminal kill-session -t one
    if server_stops; then
        ok "closing the terminal of a host stops the server it started"
    else
        fail "the server still runs after the host's terminal closed"
    fi
else
    fail "the host did not start in a terminal"
fi
terminal kill-server 2>/dev/null
zv prefix stop --force >/dev/null 2>&1

# A folder that is not a prefix of ours.
mkdir -p "$scratch/other/drive_c"
echo "someone's" >"$scratch/other/user.reg"
said=$(ZORVAN_WINEPREFIX=$scratch/other zv prefix stop 2>&1)
code=$?
if [ "$code" = 2 ] && [ "$said" = "zorvan.sh: $scratch/other is not a Wine prefix of zorvan.sh's; its server is not ours to stop" ] &&
    [ "$(ls -A "$scratch/other")" = "$(printf '%s\n' drive_c user.reg)" ]; then
    ok "prefix stop refuses a folder that is not a prefix of ours, and changes nothing"
else
    fail "prefix stop on another's folder: exit $code, said \"$said\", or it changed: $(ls -A "$scratch/other")"
fi

[ "$failures" = 0 ] || { echo "$failures of the host's signal checks failed" >&2; exit 1; }
