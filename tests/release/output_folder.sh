#!/usr/bin/env bash
# The release writes only into a folder that is new, empty or an earlier release's, and removes
# only what a release wrote there: a user's own file in the folder survives.
#
#   tests/release/output_folder.sh STAGE WORK   STAGE: build/release/stage; WORK: made anew
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
stage=$(realpath "$1") work=$(realpath -m "$2")
say() { printf '==> %s\n' "$*" >&2; }
fail() { printf '==> FAILED: %s\n' "$*" >&2; exit 1; }
unset ZORVAN_SIGN_CERT ZORVAN_SIGN_KEY ZORVAN_SIGN_TIMESTAMP ZORVAN_SIGN_PASSWORD_FILE
rm -rf "$work"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
mkdir -p "$work"

# A folder of the user's (their desktop, say) and a file given as the folder: refused before
# anything is built, in one line, and left as they were.
mkdir -p "$work/Desktop/photos"
printf 'my notes\n' >"$work/Desktop/notes.txt"
printf 'a picture\n' >"$work/Desktop/photos/cat.png"
printf 'a file\n' >"$work/a-file"
for out in "$work/Desktop" "$work/a-file"; do
    before=$(cd "$work" && find . -type f -exec sha256sum {} + | sort)
    status=0
    "$root/zorvan.sh" dist "$out" >/dev/null 2>"$log" || status=$?
    [ "$status" = 2 ] || fail "dist $out exited $status, not 2: $(cat "$log")"
    [ "$(wc -l <"$log")" = 1 ] && grep -qF "$out" "$log" ||
        fail "dist $out did not say in one line why: $(cat "$log")"
    [ "$(cd "$work" && find . -type f -exec sha256sum {} + | sort)" = "$before" ] ||
        fail "dist $out changed what was there"
done
say "a folder of the user's and a file are refused, their contents as they were"

# An earlier release's folder, into which the user put a file of their own: the new release
# replaces the release's files and nothing else.
"$root/packaging/release.sh" package "$stage" "$work/release" 2>/dev/null
printf 'my notes\n' >"$work/release/notes.txt"
mkdir -p "$work/release/old"
printf 'kept\n' >"$work/release/old/setup.exe"
printf 'kept\n' >"$work/outside"
# A listed name that leaves the folder is not ours to remove.
printf '../outside\n' >>"$work/release/.zorvan-release"
touch -d '2000-01-01' "$work/release/SHA256SUMS"
"$root/packaging/release.sh" package "$stage" "$work/release" 2>/dev/null
[ "$(cat "$work/release/notes.txt" 2>/dev/null)" = 'my notes' ] || fail "the user's notes.txt is gone"
[ "$(cat "$work/release/old/setup.exe" 2>/dev/null)" = kept ] || fail "the user's old/setup.exe is gone"
[ "$(cat "$work/outside" 2>/dev/null)" = kept ] || fail "a file outside the release's folder is gone"
[ "$work/release/SHA256SUMS" -nt "$work/outside" ] || fail "the earlier release's SHA256SUMS was not replaced"
(cd "$work/release" && sha256sum --quiet -c --ignore-missing SHA256SUMS) || fail "the new release does not check"
say "an earlier release is replaced; the user's files in its folder stay"
