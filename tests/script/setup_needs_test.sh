#!/usr/bin/env bash
# Each command installs what it uses and nothing more: on a machine without any of the tools
# (a PATH that holds only the shell's basic tools), `host` asks for the cross compiler, Wine and
# CMake, `build` for those and g++, `fuzz` for clang and CMake, and none of them for the
# release's or the analysis tools; `setup` asks for all. apt-get, dpkg and sudo are stubs that
# note what was asked and install nothing, so the build that follows fails at once: no CMake.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
for tool in bash sh env id dirname basename sed grep awk cat mkdir rm nproc stat date readlink \
    realpath mktemp seq sleep tr head tail sort uniq wc ls touch cut git flock; do
    found=$(command -v "$tool") && ln -s "$found" "$work/bin/$tool"
done
for tool in apt-get dpkg sudo; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
done
chmod +x "$work/bin"/*

win32="g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine64-tools wine wine32:i386 wine64 cmake"
# COMMAND | the packages it must ask for, in its order
while IFS='|' read -r command wanted; do
    rm -f "$work/calls"
    # (A prefix of its own, should a command get as far as making one.)
    # shellcheck disable=SC2086
    PATH=$work/bin ZORVAN_WINEPREFIX=$work/wineprefix "$root/zorvan.sh" $command >"$work/out" 2>&1
    asked=$(sed -n 's/^apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends //p' "$work/calls" 2>/dev/null)
    if [ "$asked" = "$wanted" ]; then
        echo "ok   zorvan.sh $command asks for $wanted" >&2
    else
        fail "zorvan.sh $command asked for \"$asked\", not \"$wanted\"; it said: $(tr '\n' ' ' <"$work/out")"
    fi
done <<EOF2
host|$win32
host --ansi-player|$win32
bench|$win32
build|$win32 g++
fuzz 5|cmake clang
EOF2
# setup: everything, the release's and the analysis tools among them.
rm -f "$work/calls"
PATH=$work/bin ZORVAN_WINEPREFIX=$work/wineprefix "$root/zorvan.sh" setup >"$work/out" 2>&1
asked=" $(sed -n 's/^apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends //p' "$work/calls" 2>/dev/null) "
missed=""
for package in $win32 g++ clang-format clang-tidy clang nsis zip faketime unzip osslsigncode p7zip-full openssl python3 locales-all; do
    [[ $asked == *" $package "* ]] || missed+=" $package"
done
[ -z "$missed" ] && echo "ok   zorvan.sh setup asks for everything" >&2 || fail "zorvan.sh setup did not ask for$missed (asked:$asked)"

# The format stage asks for clang-format, and fails when it is still missing afterwards rather
# than passing with the format unchecked.
rm -f "$work/calls"
PATH=$work/bin ZORVAN_WINEPREFIX=$work/wineprefix "$root/zorvan.sh" test format >"$work/out" 2>&1
status=$?
asked=$(sed -n 's/^apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends //p' "$work/calls" 2>/dev/null)
if [ "$status" != 0 ] && [ "$asked" = clang-format ] &&
    grep -qx 'zorvan.sh: clang-format is missing: the format cannot be checked' "$work/out"; then
    echo "ok   zorvan.sh test format asks for clang-format and fails without it" >&2
else
    fail "zorvan.sh test format without clang-format: exit $status, asked for \"$asked\", said: $(tr '\n' ' ' <"$work/out")"
fi

[ "$failures" = 0 ] || { echo "$failures of the set-up checks failed" >&2; exit 1; }
