#!/usr/bin/env bash
# The release writes only into a folder that is new, empty or an earlier release's, outside the
# folders builds delete, and removes only what a release wrote there: a user's own file in the
# folder survives, and a link or a user's file under a name the release writes is refused, never
# written through or merged into.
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
# An output folder inside build/ (build/release is deleted by every build of the release, the
# rest by the builds and the tests): refused, whether it exists or not.
mkdir -p "$root/build/release/kept"
printf 'my notes\n' >"$root/build/release/kept/notes.txt"
for out in "$work/Desktop" "$work/a-file" "$root/build/release/kept" "$root/build/release/new" \
    "$root/build/dist"; do
    before=$(cd "$work" && find . -type f -exec sha256sum {} + | sort)
    status=0
    "$root/zorvan.sh" dist "$out" >/dev/null 2>"$log" || status=$?
    [ "$status" = 2 ] || fail "dist $out exited $status, not 2: $(cat "$log")"
    [ "$(wc -l <"$log")" = 1 ] && grep -qF "$out" "$log" ||
        fail "dist $out did not say in one line why: $(cat "$log")"
    [ "$(cd "$work" && find . -type f -exec sha256sum {} + | sort)" = "$before" ] ||
        fail "dist $out changed what was there"
done
[ ! -e "$root/build/release/new" ] && [ ! -e "$root/build/dist" ] || fail "a folder inside build/ was made"
# (The release script itself, which the test command also runs on folders under build/.)
for out in "$root/build/release/kept" "$root/build/release/new"; do
    status=0
    "$root/packaging/release.sh" package "$stage" "$out" >/dev/null 2>"$log" || status=$?
    [ "$status" = 2 ] && [ "$(wc -l <"$log")" = 1 ] && grep -qF "$out" "$log" ||
        fail "release.sh package $out exited $status, not 2 with one line: $(cat "$log")"
done
[ "$(ls -A "$root/build/release/kept")" = notes.txt ] || fail "the release wrote into build/release/kept"
rm -rf "$root/build/release/kept"
say "a folder of the user's, a file and a folder inside build/ are refused, their contents as they were"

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

# Under a name the release writes, a link to a file outside the folder, or a zip of the user's
# that the earlier release did not list: refused in one line, and what is there stays as it was
# (the link's file unchanged, the zip neither merged into nor vouched for).
version=$("$root/packaging/release.sh" version ZORVAN_VERSION_SHORT)
printf 'not sums\n' >"$work/linked"
ln -sf "$work/linked" "$work/release/SHA256SUMS"
mkdir -p "$work/unlisted"
(cd "$work/unlisted" && printf 'mine\n' >mine.txt && zip -q "zorvan-nowplaying-$version.zip" mine.txt && rm mine.txt)
cp -p "$work/release/.zorvan-release" "$work/unlisted/"
sed -i "/^zorvan-nowplaying-$version.zip\$/d" "$work/unlisted/.zorvan-release"
for case in "$work/release|SHA256SUMS" "$work/unlisted|zorvan-nowplaying-$version.zip"; do
    out=${case%%|*} name=${case#*|}
    before=$(cd "$work" && find . -exec stat -c '%n %s %Y' {} + | sort && find . -type f -exec sha256sum {} + | sort)
    status=0
    "$root/packaging/release.sh" package "$stage" "$out" >/dev/null 2>"$log" || status=$?
    [ "$status" = 2 ] && [ "$(wc -l <"$log")" = 1 ] && grep -qF "$out/$name" "$log" ||
        fail "a release over $out/$name exited $status, not 2 with one line naming it: $(cat "$log")"
    [ "$(cd "$work" && find . -exec stat -c '%n %s %Y' {} + | sort && find . -type f -exec sha256sum {} + | sort)" = "$before" ] ||
        fail "a release over $out/$name changed what was there"
done
[ "$(cat "$work/linked")" = 'not sums' ] || fail "the release wrote through the link SHA256SUMS"
[ "$(unzip -Z1 "$work/unlisted/zorvan-nowplaying-$version.zip")" = mine.txt ] || fail "the user's zip was changed"
say "a link or a file of the user's under a release's name: refused, as it was"
