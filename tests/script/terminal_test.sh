#!/usr/bin/env bash
# `./zorvan.sh host` in a terminal, typed at as a user types (tmux is the terminal, an
# interactive bash the shell): /HELP shows the help; Ctrl-D after text does not end the session;
# Ctrl-Z then fg gives back a host that answers; two hosts of one checkout each keep their
# session when the other ends (/quit in the first, and the second still answers /xzvs), and the
# server stops when the last of them ends.
# Runs in a prefix of its own (build/win32/terminal-test/wineprefix, made the first time and
# kept), which nothing else uses. Needs the win32 build and tmux.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
command -v tmux >/dev/null || { echo "FAIL tmux is not installed (apt-get install tmux)" >&2; exit 1; }
export ZORVAN_WINEPREFIX=$root/build/win32/terminal-test/wineprefix
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok   $*" >&2; }
zv() { "$root/zorvan.sh" "$@"; }

# A tmux server of this run's own: ending it ends only this run's terminals.
socket=zorvan-terminal-test-$$
terminal() { tmux -L "$socket" "$@"; }
trap 'terminal kill-server 2>/dev/null; zv prefix stop >/dev/null 2>&1' EXIT

# A terminal named $1 with an interactive shell in the checkout.
open_terminal() {
    terminal new-session -d -s "$1" -x 200 -y 50 -c "$root" \
        "env PS1='$ ' HISTFILE=/dev/null bash --norc --noprofile -i"
}
# Keys into terminal $1 (tmux's key names: Enter, C-d, C-z).
keys() { terminal send-keys -t "$1" "${@:2}"; }
# Everything terminal $1 shows, its history included.
shown() { terminal capture-pane -p -J -S - -t "$1"; }
# How many lines terminal $1 shows that are exactly $2.
count() {
    local all n=0 line
    all=$(shown "$1")
    while IFS= read -r line; do [ "$line" != "$2" ] || n=$((n + 1)); done <<<"$all"
    echo "$n"
}
# Waits (a generous bound) until terminal $1 shows at least $3 (default 1) lines that are
# exactly $2; false, and what it shows on the way out, otherwise.
wait_for() {
    local tries
    for tries in $(seq 1200); do
        [ "$(count "$1" "$2")" -ge "${3:-1}" ] && return 0
        sleep 0.1
    done
    echo "terminal $1 never showed \"$2\" ${3:-1} times; it shows:" >&2
    shown "$1" | tail -15 >&2
    return 1
}
# Waits until the command typed in terminal $1 has ended fully (its traps run), with status 0.
# What is typed before the shell has the terminal again may still be read by the command as it
# ends, so the echo is typed only once the shell's process group is the terminal's foreground.
ended() {
    local n shell tries
    shell=$(terminal display-message -p -t "$1" '#{pane_pid}')
    for tries in $(seq 1200); do
        [ "$(ps -o tpgid= -p "$shell" | tr -d ' ')" = "$shell" ] && break
        sleep 0.1
    done
    n=$(count "$1" "ended: 0")
    keys "$1" 'echo "ended: $?"' Enter
    wait_for "$1" "ended: 0" $((n + 1))
}
# Waits until the terminal's mode is Wine's console's again (no line editing of its own), which
# is what this run types into after fg, as a user would once the host is back.
wine_mode() {
    local tty mode tries
    tty=$(terminal display -p -t "$1" '#{pane_tty}')
    for tries in $(seq 1200); do
        mode=$(stty -a -F "$tty" 2>/dev/null) || mode=""
        case " $mode " in *" -icanon "*) return 0 ;; esac
        sleep 0.1
    done
    echo "terminal $1 never left line mode after fg" >&2
    return 1
}

answer="sent: Some Artist - Some Song"
last_help_line='[host] A title the plug-in reads: "Artist - [Album] Song     [Zorvan2000]"'
zv prefix stop >/dev/null 2>&1

open_terminal one
keys one './zorvan.sh host' Enter
if ! wait_for one "$last_help_line"; then
    fail "the host did not start in a terminal"
    exit 1
fi

keys one '/HELP' Enter
wait_for one "$last_help_line" 2 && ok "/HELP shows the help" || fail "/HELP did not show the help"

keys one 'abc' C-d
keys one 'def' Enter
if wait_for one "sent: abcdef" && keys one '/xzvs' Enter && wait_for one "$answer"; then
    ok "Ctrl-D after text keeps the line, and the session"
else
    fail "Ctrl-D after text ended the session, or lost the line"
fi

keys one C-z
# (bash's word for a job stopped)
if wait_for one "[1]+  Stopped                 ./zorvan.sh host"; then
    keys one 'fg' Enter
    if wine_mode one && keys one '/xzvs' Enter && wait_for one "$answer" 2; then
        ok "Ctrl-Z, then fg, gives back a host that answers"
    else
        fail "after Ctrl-Z and fg the host does not answer"
    fi
else
    fail "Ctrl-Z did not stop the host's job"
fi

open_terminal two
keys two './zorvan.sh host' Enter
if wait_for two "$last_help_line"; then
    keys one '/quit' Enter
    if wait_for one "[host] plug-in uninitialised and released" && ended one; then
        keys two '/xzvs' Enter
        if wait_for two "$answer"; then
            ok "two hosts of one checkout: /quit in the first, and the second still answers"
        else
            fail "/quit in the first host ended the second one's session"
        fi
    else
        fail "/quit did not end the first host"
    fi
    keys two '/quit' Enter
    if ended two && ! zv prefix status >/dev/null 2>&1; then
        ok "the server stops when the last host ends"
    else
        fail "the server still runs after the last host ended"
    fi
else
    fail "a second host did not start beside the first"
fi

[ "$failures" = 0 ] || { echo "$failures of the terminal checks failed" >&2; exit 1; }
