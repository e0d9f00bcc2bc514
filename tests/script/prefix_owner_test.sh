#!/usr/bin/env bash
# zorvan.sh acts only on the Wine prefix and server it owns: a command that finds the server
# running (one a developer started by hand, or with `prefix start`) leaves it and its programs
# running when it ends; a server a command started stops when that command, its last user, ends;
# ZORVAN_WINEPREFIX naming something that is not a folder, or a folder of another prefix, is
# refused with nothing changed.
# Runs in a prefix of its own (build/win32/owner-test/wineprefix, made the first time and kept),
# which nothing else uses. Needs the win32 build.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
prefix=$root/build/win32/owner-test/wineprefix
export WINEPREFIX=$prefix ZORVAN_WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok   $*" >&2; }
zv() { "$root/zorvan.sh" "$@"; }
# A write to a player that has ended fails, rather than ending this script.
trap '' PIPE
# The prefix is this test's own, and so is whatever server runs in it.
trap 'zv prefix stop >/dev/null 2>&1' EXIT

# The process the prefix's server runs as, as zorvan.sh names it, with its start time (a process
# ID alone may be reused); nothing when none runs.
server() {
    local said
    said=$(zv prefix status 2>&1) || return 0
    named_in "$said"
}
# The process that what prefix status said ("... runs (process PID)") names, as server() gives it.
named_in() {
    local pid=${1##*process } stat fields
    pid=${pid%)}
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 0
    read -r -a fields <<<"${stat##*) }"
    echo "$pid ${fields[19]}"
}
# Whether a server runs in the prefix, in Wine's own word (signal 0 to it).
wine_server_runs() { wineserver -k0 </dev/null >/dev/null 2>&1; }
# Whether the process "PID START-TIME" runs (has not ended, nor become a zombie).
runs() {
    local stat fields
    stat=$(cat "/proc/${1%% *}/stat" 2>/dev/null) || return 1
    read -r -a fields <<<"${stat##*) }"
    [ "${fields[0]}" != Z ] && [ "${fields[19]}" = "${1#* }" ]
}

# A player of the developer's own, with pipes to and from it (kept apart from the coprocess's
# variables, which go once it ends). It answers "playing" once its window stands, and "title
# set" to each title written to it.
title="Mine - [Album] Song     [Zorvan2000]"
start_player() {
    coproc PLAYER { exec wine "$root/build/win32/bin/zvplayer.exe" "$title" 2>/dev/null; }
    player_pid=$PLAYER_PID
    player_out=${PLAYER[0]} player_in=${PLAYER[1]}
    local line=""
    read -r -t 60 line <&"$player_out"
    [ "${line%$'\r'}" = playing ]
}
player_answers() {
    local line=""
    printf '%s\n' "Mine - [Album] Other Song     [Zorvan2000]" >&"$player_in" 2>/dev/null &&
        read -r -t 60 line <&"$player_out" && [ "${line%$'\r'}" = "title set" ]
}
stop_player() {
    exec {player_in}>&- # the player ends at the end of its input
    local tries
    for tries in $(seq 300); do
        kill -0 "$player_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$player_pid" 2>/dev/null
    wait "$player_pid" 2>/dev/null
    exec {player_out}<&-
}

# The prefix exists, and no server runs in it.
zv prefix start >/dev/null 2>&1 && zv prefix stop >/dev/null 2>&1
[ -z "$(server)" ] || fail "the test prefix's server did not stop"

# A server that runs when the host starts, and a player of the developer's in it: when the host
# has ended (its command returned), the same server runs and the player still answers.
for how in "by hand" "with prefix start"; do
    if [ "$how" = "by hand" ]; then
        wineserver -p </dev/null >/dev/null 2>&1
    else
        zv prefix start >/dev/null 2>&1
    fi
    before=$(server)
    if [ -z "$before" ]; then
        fail "the server started $how does not run"
        continue
    fi
    if ! start_player; then
        fail "the developer's player did not start in the server started $how"
    else
        printf '/quit\n' | zv host >/dev/null 2>&1 || fail "zorvan.sh host failed"
        after=$(server)
        if [ "$after" = "$before" ] && player_answers; then
            ok "zorvan.sh host leaves a server started $how, and its programs, running"
        else
            fail "zorvan.sh host stopped a server started $how (server \"$before\", then \"$after\"), or the developer's player with it"
        fi
        stop_player
    fi
    zv prefix stop >/dev/null 2>&1
done

# A server the host started for itself, its only user, stops when the host ends.
printf '/quit\n' | zv host >/dev/null 2>&1 || fail "zorvan.sh host failed"
if [ -z "$(server)" ]; then
    ok "zorvan.sh host stops the server it started when it ends, its last user"
else
    fail "zorvan.sh host left the server it started running after its end"
    zv prefix stop >/dev/null 2>&1
fi

talk=$(mktemp -d)
# (Also when zorvan.sh no longer finds the server: this prefix's server is this test's.)
trap 'zv prefix stop >/dev/null 2>&1; wineserver -k >/dev/null 2>&1; rm -rf "$talk"' EXIT
quoted() { printf "'%s'" "${1//\'/\'\\\'\'}"; } # for sh

# The server a host started, caught working in the prefix's folder, where it reads and saves the
# registry: gdb stops it, moves it there and asks prefix status before it lets it go on. It is
# still the server, to prefix status and to the host, which stops it when it ends.
if command -v gdb >/dev/null; then
    mkfifo "$talk/in"
    zv host <"$talk/in" >"$talk/out" 2>&1 &
    host=$!
    exec {feed}>"$talk/in"
    for _ in $(seq 1200); do
        grep -qxF "  (!XZVT)  (Current Song Title)" "$talk/out" && break
        sleep 0.1
    done
    before=$(server)
    pid=${before%% *}
    escaped=${prefix//\\/\\\\}
    [ -z "$pid" ] || timeout 60 gdb -q -batch -p "$pid" -ex "call (int) chdir(\"${escaped//\"/\\\"}\")" \
        -ex "shell cd $(quoted "$talk") && readlink /proc/$pid/cwd >there && $(quoted "$root/zorvan.sh") prefix status >said 2>&1" \
        >/dev/null 2>"$talk/gdb"
    there=$(cat "$talk/there" 2>/dev/null)
    during=$(named_in "$(cat "$talk/said" 2>/dev/null)")
    printf '/quit\n' >&"$feed"
    exec {feed}>&-
    wait "$host"
    if [ -n "$before" ] && [ "$there" = "$prefix" ] && [ "$during" = "$before" ] && ! runs "$before"; then
        ok "the server a host started is still the server while it works in the prefix's folder, and stops when the host ends"
    elif [ -n "$before" ] && [ "$there" != "$prefix" ]; then
        # (Where the kernel lets a process trace only its own descendants, kernel.yama.ptrace_scope.)
        fail "gdb did not move the server $pid into the prefix's folder: $(tail -3 "$talk/gdb")"
    else
        runs "$before" && after="still runs" || after=ended
        fail "the server \"$before\" in the prefix's folder: prefix status said \"$(cat "$talk/said")\", and after the host's end it $after"
    fi
else
    fail "gdb is not installed (apt-get install gdb)"
fi
zv prefix stop >/dev/null 2>&1; wineserver -k >/dev/null 2>&1

# A prefix named through a link to its folder, which Wine follows: the host that started its
# server stops it when it ends.
ln -s "$prefix" "$talk/link"
printf '/quit\n' | ZORVAN_WINEPREFIX=$talk/link zv host >/dev/null 2>&1 || fail "zorvan.sh host through a link failed"
if ! wine_server_runs; then
    ok "zorvan.sh host through a link to the prefix stops the server it started when it ends"
else
    fail "zorvan.sh host through a link to the prefix left the server it started running"
fi

# ZORVAN_WINEPREFIX naming what is not a folder: one line, exit 2, nothing deleted.
scratch=$(mktemp -d)
echo "someone's" >"$scratch/file"
ln -s "$scratch/file" "$scratch/link-to-a-file"
ln -s "$scratch/nothing" "$scratch/dangling-link"
for name in file link-to-a-file dangling-link; do
    out=$(ZORVAN_WINEPREFIX=$scratch/$name zv prefix start 2>&1)
    code=$?
    if [ "$code" = 2 ] && [ "$out" = "zorvan.sh: $scratch/$name is not a folder; name a folder for the Wine prefix" ] &&
        [ "$(cat "$scratch/file")" = "someone's" ] && [ ! -e "$scratch/nothing" ] &&
        [ "$(ls "$scratch")" = "$(printf '%s\n' dangling-link file link-to-a-file)" ]; then
        ok "zorvan.sh prefix start refuses a prefix that is a $name, and changes nothing"
    else
        fail "zorvan.sh prefix start on a $name: exit $code, said \"$out\", or something changed"
    fi
done
rm -rf "$scratch"

# A folder named as the prefix that holds another prefix's files.
foreign=$(mktemp -d)
mkdir -p "$foreign/drive_c" && echo "someone's" >"$foreign/user.reg"
ZORVAN_WINEPREFIX=$foreign zv prefix start >/dev/null 2>&1
code=$?
if [ "$code" = 2 ] && [ "$(cat "$foreign/user.reg")" = "someone's" ] && [ -d "$foreign/drive_c" ] &&
    [ "$(ls -A "$foreign")" = "$(printf '%s\n' drive_c user.reg)" ]; then
    ok "zorvan.sh prefix start refuses a folder of another prefix and leaves it as it was"
else
    fail "zorvan.sh prefix start on another prefix's folder: exit $code, or its files changed"
fi
rm -rf "$foreign"

[ "$failures" = 0 ] || { echo "$failures of the prefix checks failed" >&2; exit 1; }
