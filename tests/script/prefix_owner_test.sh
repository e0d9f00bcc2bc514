#!/usr/bin/env bash
# zorvan.sh acts only on the Wine prefix and server it owns: a command that finds the server
# already running (a developer's test by hand, a player of their own) leaves it and its programs
# running when it ends, and a prefix folder that holds another prefix's files is never made anew.
# Needs the win32 build and the running server of build/win32/wineprefix (the test command's).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export WINEPREFIX=$root/build/win32/wineprefix WINEDEBUG=-all
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }

# A player of the developer's own, fed by a pipe that stays open while it should run.
title="Mine - [Album] Song     [Zorvan2000]"
exec 3> >(exec wine "$root/build/win32/bin/zvplayer.exe" "$title" >/dev/null 2>&1)
player_running() { pgrep -f 'zvplayer.exe Mine' >/dev/null; }
for _ in $(seq 1 50); do player_running && break; sleep 0.2; done
if ! player_running; then
    fail "the developer's player did not start"
else
    printf '/quit\n' | "$root/zorvan.sh" host >/dev/null 2>&1 || fail "zorvan.sh host failed"
    sleep 1
    if player_running; then
        echo "ok   zorvan.sh host leaves a server it did not start, and its programs, running" >&2
    else
        fail "zorvan.sh host stopped a Wine server it did not start, and the developer's player with it"
    fi
fi
exec 3>&-
for _ in $(seq 1 50); do player_running || break; sleep 0.2; done

# A folder named as the prefix that holds another prefix's files.
foreign=$(mktemp -d)
mkdir -p "$foreign/drive_c" && echo "someone's" >"$foreign/user.reg"
ZORVAN_WINEPREFIX=$foreign "$root/zorvan.sh" prefix start >/dev/null 2>&1
code=$?
if [ "$code" = 2 ] && [ "$(cat "$foreign/user.reg")" = "someone's" ] && [ -d "$foreign/drive_c" ]; then
    echo "ok   zorvan.sh prefix start refuses a folder of another prefix and leaves it as it was" >&2
else
    fail "zorvan.sh prefix start on another prefix's folder: exit $code, or its files changed"
fi
rm -rf "$foreign"

[ "$failures" = 0 ] || { echo "$failures of the prefix checks failed" >&2; exit 1; }
