#!/usr/bin/env bash
# `./zorvan.sh setup` on a machine that has everything decides every time that it has, however
# many run at once: it never installs again by chance. apt-get, dpkg and sudo come first on PATH
# as stubs that only note that they were called; ROUNDS rounds of RUNS setups at a time, each of
# which must say that everything is installed and call none of them.
# Needs what setup installs to be installed (the test command's own setup sees to it).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
rounds=${ZORVAN_SETUP_ROUNDS:-8} runs=${ZORVAN_SETUP_RUNS:-12}
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in apt-get dpkg sudo; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
    chmod +x "$work/bin/$tool"
done

decided=0
for round in $(seq 1 "$rounds"); do
    pids=()
    for run in $(seq 1 "$runs"); do
        PATH=$work/bin:$PATH "$root/zorvan.sh" setup >"$work/out-$round-$run" 2>&1 &
        pids+=($!)
    done
    for run in $(seq 1 "$runs"); do
        wait "${pids[run - 1]}"
        status=$?
        said=$(cat "$work/out-$round-$run")
        if [ "$status" != 0 ] || [ "$said" != "==> setup: everything the build, the tests and the release need is installed" ]; then
            decided=$((decided + 1))
            [ "$decided" -gt 3 ] || fail "setup $run of round $round: exit $status, said: $said"
        fi
    done
done
if [ -s "$work/calls" ]; then
    calls=$(sort "$work/calls" | uniq -c)
    fail "setup ran the package tools $(wc -l <"$work/calls") times: ${calls//$'\n'/;}"
fi
[ "$decided" -le 3 ] || fail "... $decided of $((rounds * runs)) setups in all decided to install"
[ "$failures" != 0 ] ||
    echo "ok   $((rounds * runs)) setups, $runs at a time: each found everything installed and installed nothing" >&2
[ "$failures" = 0 ] || { echo "$failures of the setup checks failed" >&2; exit 1; }
