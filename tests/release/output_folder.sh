#!/usr/bin/env bash
# The release writes only into a folder that is new, empty or an earlier release's, outside the
# folders builds delete, and removes only what a release wrote there: a user's own file in the
# folder survives, and a link, a folder or a user's file under a name the release writes is
# refused before anything is built, never written through or merged into. A release that fails
# or is interrupted at any step of its move into the folder (a full disk, a rename that fails,
# SIGINT or SIGTERM) leaves the folder as it was, byte for byte, with no file of its own left
# behind. A release from a work tree with changes not committed says it cannot be built again
# from its commit. The zip's read-me keeps to 80 columns, each underline as long as its heading.
#
#   tests/release/output_folder.sh STAGE WORK   STAGE: build/release/stage; WORK: made anew
#
# Run as root, it also fills a small drive (a tmpfs it mounts, and always unmounts).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
stage=$(realpath "$1") work=$(realpath -m "$2")
say() { printf '==> %s\n' "$*" >&2; }
fail() { printf '==> FAILED: %s\n' "$*" >&2; exit 1; }
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
unset ZORVAN_SIGN_CERT ZORVAN_SIGN_KEY ZORVAN_SIGN_TIMESTAMP ZORVAN_SIGN_PASSWORD_FILE
rm -rf "$work"
log=$(mktemp)
# (dist refuses a folder under build/, where WORK is: its cases are made here.)
outside=$(mktemp -d)
small=$outside/small-drive
cleanup() {
    # (A release the test stopped and then failed on is let go first.)
    if [ -n "${held_pid:-}" ]; then touch "$hold/go" 2>/dev/null; wait "$held_pid" 2>/dev/null; fi
    ! mountpoint -q "$small" 2>/dev/null || as_root umount "$small"
    ! mountpoint -q "$outside/read-only" 2>/dev/null || as_root umount "$outside/read-only"
    rm -rf "$log" "$log.renames" "$outside"
}
trap cleanup EXIT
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

# Every file and folder under a folder, its bytes and the times of its files (not of folders,
# whose time any file made and removed in them changes).
listing() { # FOLDER
    (cd "$1" && find . -printf '%p %y %s %m %l\n' | LC_ALL=C sort &&
        find . -type f -printf '%p %T@\n' | LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort)
}
version=$("$root/packaging/release.sh" version ZORVAN_VERSION_SHORT)
release_names=(.zorvan-release "zorvan-nowplaying-$version-setup.exe" "zorvan-nowplaying-$version.zip"
    zorvan.dll.debug SHA256SUMS)

# An earlier release's folder, into which the user put a file of their own: the new release
# replaces the release's files, removes the earlier release's that it does not replace (the zip
# of an earlier version, say), and nothing else.
"$root/packaging/release.sh" package "$stage" "$work/release" 2>/dev/null
printf 'my notes\n' >"$work/release/notes.txt"
mkdir -p "$work/release/old"
printf 'kept\n' >"$work/release/old/setup.exe"
printf 'kept\n' >"$work/outside"
printf 'an earlier version\n' >"$work/release/zorvan-nowplaying-1.4.zip"
printf 'zorvan-nowplaying-1.4.zip\n' >>"$work/release/.zorvan-release"
# A listed name that leaves the folder is not ours to remove.
printf '../outside\n' >>"$work/release/.zorvan-release"
touch -d '2000-01-01' "$work/release/SHA256SUMS"
"$root/packaging/release.sh" package "$stage" "$work/release" 2>"$log" ||
    fail "a release over an earlier one failed: $(cat "$log")"
[ "$(cat "$work/release/notes.txt" 2>/dev/null)" = 'my notes' ] || fail "the user's notes.txt is gone"
[ "$(cat "$work/release/old/setup.exe" 2>/dev/null)" = kept ] || fail "the user's old/setup.exe is gone"
[ "$(cat "$work/outside" 2>/dev/null)" = kept ] || fail "a file outside the release's folder is gone"
[ "$work/release/SHA256SUMS" -nt "$work/outside" ] || fail "the earlier release's SHA256SUMS was not replaced"
(cd "$work/release" && sha256sum --quiet -c --ignore-missing SHA256SUMS) || fail "the new release does not check"
[ "$(cd "$work/release" && ls -A | LC_ALL=C sort)" = "$(printf '%s\n' "${release_names[@]}" notes.txt old | LC_ALL=C sort)" ] ||
    fail "the folder holds other files than the new release's and the user's: $(ls -A "$work/release")"
[ "$(cat "$work/release/.zorvan-release")" = "$(printf '%s\n' "${release_names[@]:1}")" ] ||
    fail "the marker does not list the new release's files: $(cat "$work/release/.zorvan-release")"
say "an earlier release is replaced, its files the new one does not write removed; the user's files stay"

# The zip's read-me, as the user reads it in Notepad: CR LF, no line over 80 columns, and every
# underline (a line of = or -) as long as the heading above it.
readme=$(unzip -p "$work/release/zorvan-nowplaying-$version.zip" README.txt)
untidy=$(LC_ALL=C.UTF-8 awk '
    !/\r$/ { print FNR ": does not end in CR LF" }
    { sub(/\r$/, "") }
    length($0) > 80 { print FNR ": " length($0) " columns" }
    /^(=+|-+)$/ && length($0) != length(previous) { print FNR ": an underline of " length($0) " under a heading of " length(previous) }
    { previous = $0 }' <<<"$readme")
[ -z "$untidy" ] || fail "the zip's README.txt is untidy:"$'\n'"$untidy"
[ "$(grep -c -- '^---*'$'\r''$' <<<"$readme")" -ge 3 ] || fail "the zip's README.txt has lost its headings"
say "the zip's README.txt: lines of at most 80 columns, underlines as long as their headings"

# A cmake and a makensis that only say they were called (makensis -VERSION, which the release
# asks before it builds, aside): a release that gets to its build fails.
stubs=$outside/stubs calls=$outside/calls
mkdir -p "$stubs"
for tool in cmake makensis; do
    cat >"$stubs/$tool" <<EOF
#!/usr/bin/env bash
if [ "$tool \$*" = "makensis -VERSION" ]; then exec "$(command -v "$tool")" "\$@"; fi
printf '%s\n' "$tool \$*" >>"$calls"
exit 1
EOF
    chmod +x "$stubs/$tool"
done

# Under a name the release writes, a link to a file outside the folder, a link to nowhere, a
# folder, or a zip of the user's that the earlier release did not list: refused in one line
# before anything is built, and what is there stays as it was (the link's file unchanged, the zip
# neither merged into nor vouched for). Each one through the release script and through dist
# (with the stubs: nothing is built, and build/release is as the build left it).
printf 'not sums\n' >"$work/linked"
make_case() { # FOLDER NAME KIND
    local out=$1 name=$2
    mkdir -p "$out"
    local file
    for file in "${release_names[@]}"; do cp -p "$work/release/$file" "$out/"; done
    rm -rf "${out:?}/$name"
    case $3 in
        link) ln -s "$work/linked" "$out/$name" ;;
        dangling) ln -s "$work/nowhere" "$out/$name" ;;
        folder) mkdir "$out/$name" && printf 'mine\n' >"$out/$name/mine.txt" ;;
        unlisted)
            (cd "$out" && printf 'mine\n' >mine.txt && zip -q "$name" mine.txt && rm mine.txt)
            sed -i "/^$name\$/d" "$out/.zorvan-release" ;;
    esac
}
stage_before=$(listing "$stage")
for case in "SHA256SUMS|link" ".zorvan-release|link" "zorvan.dll.debug|dangling" \
    "zorvan-nowplaying-$version-setup.exe|folder" "zorvan-nowplaying-$version.zip|unlisted"; do
    name=${case%%|*} kind=${case#*|}
    for how in package dist; do
        out=$outside/$how-$kind-${name#.}
        make_case "$out" "$name" "$kind"
        before=$(listing "$outside")
        status=0
        rm -f "$calls"
        if [ $how = package ]; then
            "$root/packaging/release.sh" package "$stage" "$out" >/dev/null 2>"$log" || status=$?
        else
            PATH=$stubs:$PATH "$root/zorvan.sh" dist "$out" >/dev/null 2>"$log" || status=$?
        fi
        [ "$status" = 2 ] && [ "$(wc -l <"$log")" = 1 ] && grep -qF "$out/$name" "$log" ||
            fail "$how over a $kind $out/$name exited $status, not 2 with one line naming it: $(cat "$log")"
        [ ! -e "$calls" ] || fail "$how over a $kind $name built before it refused: $(cat "$calls")"
        [ "$(listing "$outside")" = "$before" ] || fail "$how over a $kind $name changed what was there"
    done
done
[ "$(listing "$stage")" = "$stage_before" ] || fail "a refused dist changed build/release/stage"
[ "$(cat "$work/linked")" = 'not sums' ] || fail "the release wrote through a link"
say "a link, a folder or a file of the user's under a release's name: refused before the build, as it was"

# An earlier release whose bytes differ from the new one's (another zorvan.dll, another read-me),
# the zip of an earlier version it listed, and the user's files, in OUT.
earlier_release() { # OUT
    local earlier=$outside/earlier-stage
    rm -rf "$earlier"
    cp -a "$stage" "$earlier"
    printf 'an earlier build' >>"$earlier/zorvan.dll"
    printf 'an earlier read-me\r\n' >>"$earlier/README.txt"
    touch -r "$stage/zorvan.dll" "$earlier/zorvan.dll"
    "$root/packaging/release.sh" package "$earlier" "$1" 2>/dev/null
    printf 'an earlier version\n' >"$1/zorvan-nowplaying-1.4.zip"
    printf 'zorvan-nowplaying-1.4.zip\n' >>"$1/.zorvan-release"
    printf 'my notes\n' >"$1/notes.txt"
    mkdir -p "$1/photos"
    printf 'a picture\n' >"$1/photos/cat.png"
}

# mv and ln as the release runs them, but at the RENAME_AT-th rename or link into RENAME_OUT:
# "fail" fails without renaming, INT or TERM renames and then sends the release that signal, so
# that it lands at a known step of the move. RENAME_COUNT counts the renames.
mvstub=$outside/mv-stub
mkdir -p "$mvstub"
for tool in mv ln; do
cat >"$mvstub/$tool" <<EOF
#!/usr/bin/env bash
real=$(command -v "$tool")
EOF
cat >>"$mvstub/$tool" <<'EOF'
case "${!#}" in
    "$RENAME_OUT"/*)
        count=$(($(cat "$RENAME_COUNT") + 1))
        printf '%s\n' "$count" >"$RENAME_COUNT"
        if [ "$count" = "$RENAME_AT" ]; then
            [ "$RENAME_DOES" != fail ] || { echo "mv: cannot move ${!#}: the test's failure" >&2; exit 1; }
            "$real" "$@" || exit
            kill -s "$RENAME_DOES" "$PPID"
            exit 0
        fi ;;
esac
exec "$real" "$@"
EOF
chmod +x "$mvstub/$tool"
done
export RENAME_COUNT=$log.renames
# (Its scratch folders go into a temporary folder of the test's own, so that what a release
# leaves behind there shows.)
scratch=$outside/tmp
mkdir -p "$scratch"
renamed() { # OUT AT DOES COMMAND...: the status of COMMAND, run with the stub
    local status=0
    printf '0\n' >"$RENAME_COUNT"
    # (In a shell of its own, whose word on a killed release goes nowhere.)
    (
        RENAME_OUT=$1 RENAME_AT=$2 RENAME_DOES=$3 PATH=$mvstub:$PATH TMPDIR=$scratch "${@:4}" >/dev/null 2>"$log"
        exit $?
    ) 2>/dev/null || status=$?
    return $status
}

# How many renames a move into such a folder makes; then one case of each kind at each of them.
earlier_release "$outside/counted"
renamed "$outside/counted" 0 none "$root/packaging/release.sh" package "$stage" "$outside/counted" ||
    fail "a release over an earlier one failed: $(cat "$log")"
renames=$(cat "$RENAME_COUNT")
[ "$renames" -ge 6 ] || fail "the move made $renames renames, fewer than its files"
out=$outside/interrupted
earlier_release "$out"
before=$(listing "$out")
for at in $(seq 1 "$renames"); do
    for does in fail INT TERM; do
        status=0
        renamed "$out" "$at" "$does" "$root/packaging/release.sh" package "$stage" "$out" || status=$?
        case $does in fail) expected=1 ;; INT) expected=130 ;; TERM) expected=143 ;; esac
        [ "$status" = "$expected" ] || fail "a release whose rename $at of $renames got $does exited $status, not $expected: $(cat "$log")"
        [ "$(cat "$RENAME_COUNT")" -ge "$at" ] || fail "the release never got to rename $at"
        [ "$(listing "$out")" = "$before" ] ||
            fail "a release whose rename $at of $renames got $does left the folder changed:"$'\n'"$(diff <(printf '%s\n' "$before") <(listing "$out"))"
        grep -qF "$out is as it was" "$log" || fail "a release whose rename $at got $does did not say the folder is as it was: $(cat "$log")"
        [ -z "$(ls -A "$scratch")" ] || fail "a release whose rename $at got $does left its scratch folders: $(ls -A "$scratch")"
    done
done
# Killed outright (nothing can put OUT back then) at each rename: the marker still lists every
# file of either release that stands in OUT and none of the user's, so the next release cleans up
# and leaves the new release and the user's files. (The move's own folder stays behind.)
pristine=$outside/pristine
rm -rf "$pristine"
cp -a "$out" "$pristine"
for at in $(seq 1 "$renames"); do
    rm -rf "$out"
    cp -a "$pristine" "$out"
    status=0
    renamed "$out" "$at" KILL "$root/packaging/release.sh" package "$stage" "$out" || status=$?
    [ "$status" = 137 ] || fail "a release killed at rename $at exited $status: $(cat "$log")"
    marker=$(cat "$out/.zorvan-release")
    while IFS= read -r name; do
        case $name in notes.txt | photos | .zorvan-release | .zorvan-move.*) continue ;; esac
        grep -qxF -- "$name" <<<"$marker" || fail "killed at rename $at, the release left $name unlisted: $marker"
    done < <(find "$out" -mindepth 1 -maxdepth 1 -printf '%f\n')
    ! grep -qxE 'notes.txt|photos' <<<"$marker" || fail "killed at rename $at, the marker lists the user's files: $marker"
    "$root/packaging/release.sh" package "$stage" "$out" 2>"$log" || fail "the release after one killed at rename $at failed: $(cat "$log")"
    [ "$(cd "$out" && find . -mindepth 1 -maxdepth 1 ! -name '.zorvan-move.*' -printf '%f\n' | LC_ALL=C sort)" = \
        "$(printf '%s\n' "${release_names[@]}" notes.txt photos | LC_ALL=C sort)" ] ||
        fail "the release after one killed at rename $at left: $(ls -A "$out")"
done
rm -rf "$out" "${scratch:?}"/*
mv "$pristine" "$out"
say "killed at each rename: every file of either release in the folder stays listed, none of the user's; the next release cleans up"

# Into a folder that does not exist yet (two of them, the parent too): it still does not.
out=$outside/new-parent/new
renamed "$outside/counted-new" 0 none "$root/packaging/release.sh" package "$stage" "$outside/counted-new" ||
    fail "a release into a new folder failed: $(cat "$log")"
new_renames=$(cat "$RENAME_COUNT")
before=$(listing "$outside")
for at in $(seq 1 "$new_renames"); do
    for does in fail TERM; do
        status=0
        renamed "$out" "$at" "$does" "$root/packaging/release.sh" package "$stage" "$out" || status=$?
        [ "$status" != 0 ] && [ "$(cat "$RENAME_COUNT")" -ge "$at" ] ||
            fail "a release into a new folder whose rename $at got $does exited $status: $(cat "$log")"
        [ ! -e "$outside/new-parent" ] || fail "a release into a new folder whose rename $at got $does left $(find "$outside/new-parent")"
        [ "$(listing "$outside")" = "$before" ] || fail "a release into a new folder whose rename $at got $does changed what was there"
    done
done
say "a rename that fails, SIGINT or SIGTERM at each of the move's $renames renames: the folder as it was (or not there), nothing of the move left"

# A release from a work tree whose tracked files differ from its commit, changed or staged, says
# in one line that no commit holds it; a clean one, or one with untracked files only (the build
# names every file it compiles), says nothing of it. In a repository of the release script's own,
# with the cmake stub: each one stops where the build would begin.
repo=$outside/repo
mkdir -p "$repo/packaging"
cp -p "$root/packaging/release.sh" "$repo/packaging/"
cp -p "$root/CMakeLists.txt" "$repo/"
git -C "$repo" init -q
git -C "$repo" add -A
git -C "$repo" -c user.name=test -c user.email=test@example.invalid commit -q -m 'a commit'
commit=$(git -C "$repo" rev-parse --short HEAD)
for case in "clean|" "untracked|printf 'x\n' >notes.txt" "changed|printf '# changed\n' >>CMakeLists.txt" \
    "staged|printf '# staged\n' >>CMakeLists.txt && git add CMakeLists.txt"; do
    what=${case%%|*} change=${case#*|}
    git -C "$repo" reset -q --hard
    git -C "$repo" clean -q -fdx
    (cd "$repo" && eval "$change")
    status=0
    rm -f "$calls"
    PATH=$stubs:$PATH "$repo/packaging/release.sh" build "$outside/from-$what" >/dev/null 2>"$log" || status=$?
    [ "$status" = 1 ] && [ -s "$calls" ] || fail "a release from a $what tree did not stop at the stub build: $status, $(cat "$log")"
    warned=$(grep -c "^zorvan.sh: warning: the work tree has changes not committed: this release cannot be built again from commit $commit " "$log") || true
    case $what in clean | untracked) expected=0 ;; *) expected=1 ;; esac
    [ "$warned" = "$expected" ] || fail "a release from a $what tree warned $warned times, not $expected: $(cat "$log")"
done
say "a release from a work tree with changes not committed warns, in one line; a clean one does not"

# A git that cannot read the repository (another owner's, say): the release warns that it
# cannot be checked against a commit.
gitstub=$outside/git-stub
mkdir -p "$gitstub"
cat >"$gitstub/git" <<EOF
#!/usr/bin/env bash
for arg in "\$@"; do
    [ "\$arg" != status ] || { echo "fatal: detected dubious ownership in repository at '$repo'" >&2; exit 128; }
done
exec $(command -v git) "\$@"
EOF
chmod +x "$gitstub/git"
status=0
rm -f "$calls"
PATH=$gitstub:$stubs:$PATH "$repo/packaging/release.sh" build "$outside/from-unreadable" >/dev/null 2>"$log" || status=$?
[ "$status" = 1 ] && [ -s "$calls" ] || fail "a release git cannot check did not stop at the stub build: $status, $(cat "$log")"
warned=$(grep -c "^zorvan.sh: warning: git cannot read the repository at $repo: this release cannot be checked against a commit" "$log") || true
[ "$warned" = 1 ] || fail "a release git cannot check warned $warned times, not once: $(cat "$log")"
say "a release from a repository git cannot read warns that it cannot be checked against a commit"

# Stubs that stop the release at a known point until the test lets it go: mv and ln before they
# put anything at a name matching the pattern HOLD_AT (after, with HOLD_AFTER=1), rm as it
# clears a move's folder in RENAME_OUT (sending the release RM_SIGNAL first), and a cmake that
# stops the build. Each says where it
# stopped in $HOLD/reached and goes on once $HOLD/go exists.
holdstub=$outside/hold-stub
mkdir -p "$holdstub"
for tool in mv ln rm; do
    cat >"$holdstub/$tool" <<EOF
#!/usr/bin/env bash
real=$(command -v "$tool")
tool=$tool
EOF
    cat >>"$holdstub/$tool" <<'EOF'
if [ "$tool" = rm ]; then
    for arg in "$@"; do
        case $arg in
            "$RENAME_OUT"/.zorvan-move.*/*) ;;
            "$RENAME_OUT"/.zorvan-move.*) [ -z "${RM_SIGNAL:-}" ] || kill -s "$RM_SIGNAL" "$PPID" ;;
        esac
    done
elif [ -n "${HOLD_AT:-}" ] && [[ "${!#}" == $HOLD_AT ]] && [ ! -e "$HOLD/reached" ]; then
    status=0
    [ "${HOLD_AFTER:-0}" = 0 ] || "$real" "$@" || status=$?
    printf '%s\n' "$tool" >"$HOLD/reached"
    while [ ! -e "$HOLD/go" ]; do sleep 0.1; done
    [ "${HOLD_AFTER:-0}" = 0 ] || exit $status
fi
exec "$real" "$@"
EOF
done
cat >"$holdstub/cmake" <<'EOF'
#!/usr/bin/env bash
printf 'cmake %s\n' "$*" >>"$HOLD/calls"
printf 'cmake\n' >"$HOLD/reached"
while [ ! -e "$HOLD/go" ]; do sleep 0.1; done
exit 1
EOF
chmod +x "$holdstub"/*
hold=$outside/hold
held() { # release.sh ARG...: started in the background with the stubs; waits until it stops
    rm -rf "$hold"
    mkdir -p "$hold"
    HOLD=$hold PATH=$holdstub:$PATH TMPDIR=$scratch "$@" >/dev/null 2>"$log.held" &
    held_pid=$!
    local tries=0
    until [ -e "$hold/reached" ]; do
        kill -0 "$held_pid" 2>/dev/null || fail "the held release ended before its stop: $(cat "$log.held")"
        tries=$((tries + 1))
        [ $tries -lt 6000 ] || fail "the held release never got to its stop"
        sleep 0.1
    done
}
release_held() { # the held release let go; its status
    touch "$hold/go"
    local status=0
    wait "$held_pid" || status=$?
    held_pid=""
    return $status
}
one_line() { # STATUS EXPECTED WHAT TEXT: the command exited EXPECTED with one line holding TEXT
    [ "$1" = "$2" ] && [ "$(wc -l <"$log")" = 1 ] && grep -qF -- "$4" "$log" ||
        fail "$3 exited $1, not $2 with one line saying \"$4\": $(cat "$log")"
}

# Two releases into one folder at once: while one is moving in, another is refused in one line,
# before it builds (from another checkout too), and the first one's release stands whole.
out=$outside/two-at-once
earlier_release "$out"
export RENAME_OUT=$out
HOLD_AT=$out/SHA256SUMS held "$root/packaging/release.sh" package "$stage" "$out"
during=$(listing "$out")
status=0
"$root/packaging/release.sh" package "$stage" "$out" >/dev/null 2>"$log" || status=$?
one_line "$status" 2 "a second release into $out" "another release is being made into $out"
status=0
rm -f "$calls"
PATH=$stubs:$PATH "$repo/packaging/release.sh" build "$out" >/dev/null 2>"$log" || status=$?
one_line "$status" 2 "a second release into $out from another checkout" "another release is being made into $out"
[ ! -e "$calls" ] || fail "a second release into $out built: $(cat "$calls")"
[ "$(listing "$out")" = "$during" ] || fail "a second release into $out changed it"
release_held || fail "the first of two releases into $out failed: $(cat "$log.held")"
(cd "$out" && sha256sum --quiet -c --ignore-missing SHA256SUMS) || fail "the first of two releases into $out does not check"
[ "$(cd "$out" && ls -A | LC_ALL=C sort)" = "$(printf '%s\n' "${release_names[@]}" notes.txt photos | LC_ALL=C sort)" ] ||
    fail "after two releases into one folder it holds: $(ls -A "$out")"
say "a second release into a folder a release is moving into: refused in one line, nothing built; the first one stands"

# Two builds of one checkout at once: the second, and a release from its stage, are refused in
# one line and leave the first one's build folder alone; the first one's new folder goes again.
held "$repo/packaging/release.sh" build "$outside/first-build"
mkdir -p "$repo/build/release"
printf 'the first build\n' >"$repo/build/release/sentinel"
for how in build package; do
    status=0
    rm -f "$calls"
    if [ $how = build ]; then
        PATH=$stubs:$PATH "$repo/packaging/release.sh" build "$outside/second-build" >/dev/null 2>"$log" || status=$?
    else
        "$repo/packaging/release.sh" package "$stage" "$outside/second-build" >/dev/null 2>"$log" || status=$?
    fi
    one_line "$status" 2 "a $how while another build of the checkout ran" "is using $repo/build/release"
    [ ! -e "$calls" ] || fail "a $how while another build ran built: $(cat "$calls")"
    [ -e "$repo/build/release/sentinel" ] || fail "a $how while another build ran deleted its build folder"
    [ ! -e "$outside/second-build" ] || fail "a $how while another build ran made its folder"
done
status=0
release_held || status=$?
[ "$status" = 1 ] || fail "the held build exited $status: $(cat "$log.held")"
[ ! -e "$outside/first-build" ] || fail "a build that failed left the folder it made for the release"
say "a second build of a checkout, or a release from its stage, while one builds: refused in one line, the build left alone"

# Something of the user's that comes to stand at a release's name while the release moves in is
# never replaced: at a name no earlier file held (stopped before the file is linked in), at one
# that held the earlier release's file, replaced by the user once the release set it aside, and
# at one the release already filled and must put back when stopped (at the next name).
for case in "new|zorvan.dll.debug|0|zorvan.dll.debug" "earlier|.zorvan-move.*/old/SHA256SUMS|1|SHA256SUMS" \
    "put-back|SHA256SUMS|0|zorvan-nowplaying-$version-setup.exe"; do
    IFS='|' read -r kind at after mine <<<"$case"
    out=$outside/appears-$kind
    rm -rf "$out"
    if [ "$kind" = new ]; then mkdir -p "$out"; else earlier_release "$out"; fi
    before=$(listing "$out")
    export RENAME_OUT=$out
    HOLD_AT="$out/$at" HOLD_AFTER=$after held "$root/packaging/release.sh" package "$stage" "$out"
    rm -f "$out/$mine"
    printf 'mine\n' >"$out/$mine"
    expected=1
    if [ "$kind" = put-back ]; then kill -s TERM "$held_pid"; expected=143; fi
    status=0
    release_held || status=$?
    [ "$status" = "$expected" ] || fail "a release into $out while $mine appeared exited $status, not $expected: $(cat "$log.held")"
    [ "$(cat "$out/$mine")" = mine ] || fail "a release into $out replaced the user's $mine"
    if [ "$kind" = new ]; then
        [ "$(ls -A "$out")" = "$mine" ] || fail "a release into $out that met the user's $mine left: $(ls -A "$out")"
        grep -qF "$mine appeared in $out" "$log.held" || fail "a release that met the user's $mine did not say so: $(cat "$log.held")"
    else
        # (The earlier release's file that cannot go back stays in the move's folder, and the
        # release says where.)
        grep -qF "$out could not be put back as it was: the earlier release's files are in $out/.zorvan-move." "$log.held" ||
            fail "a release that could not put back $mine did not say where the earlier file is: $(cat "$log.held")"
        rest() { grep -vF -e "$mine" -e ./.zorvan-move.; }
        [ "$(listing "$out" | rest)" = "$(printf '%s\n' "$before" | rest)" ] ||
            fail "a release into $out that met the user's $mine did not put the rest back:"$'\n'"$(diff <(printf '%s\n' "$before" | rest) <(listing "$out" | rest))"
    fi
done
say "a file of the user's put at a release's name during the move is never replaced, nor by the putting back"

# A signal once the new release stands: the release ends as made, its move folder cleared away.
out=$outside/signal-at-end
earlier_release "$out"
for signal in INT TERM; do
    status=0
    RENAME_OUT=$out RM_SIGNAL=$signal PATH=$holdstub:$PATH "$root/packaging/release.sh" package "$stage" "$out" >/dev/null 2>"$log" || status=$?
    [ "$status" = 0 ] && grep -qF "release in $out" "$log" && ! grep -q interrupted "$log" ||
        fail "a release that got $signal as it cleared its move folder exited $status: $(cat "$log")"
    [ -z "$(find "$out" -maxdepth 1 -name '.zorvan-move.*')" ] || fail "a release that got $signal at the end left its move folder"
done
say "SIGINT or SIGTERM once the release stands: it ends as made, nothing of the move left"

# A new folder holding only what a release killed while moving in left (its move folders): the
# next release clears them and goes in. A link under that name is not ours: refused.
out=$outside/killed-new
mkdir -p "$out/.zorvan-move.AbCd1234/new" "$out/.zorvan-move.Zz9Zz9Zz/old"
printf 'part of a release\n' >"$out/.zorvan-move.AbCd1234/new/zorvan.dll.debug"
"$root/packaging/release.sh" package "$stage" "$out" 2>"$log" || fail "a release into a folder a killed one left failed: $(cat "$log")"
[ "$(cd "$out" && ls -A | LC_ALL=C sort)" = "$(printf '%s\n' "${release_names[@]}" | LC_ALL=C sort)" ] ||
    fail "a release into a folder a killed one left holds: $(ls -A "$out")"
out=$outside/linked-move
mkdir -p "$out" "$outside/linked-target"
printf 'mine\n' >"$outside/linked-target/mine.txt"
ln -s "$outside/linked-target" "$out/.zorvan-move.AbCd1234"
status=0
"$root/packaging/release.sh" package "$stage" "$out" >/dev/null 2>"$log" || status=$?
one_line "$status" 2 "a release into a folder holding a link named like a move folder" "$out is not empty"
[ "$(cat "$outside/linked-target/mine.txt")" = mine ] || fail "a link named like a move folder was followed"
say "a folder holding only a killed release's move folders is taken and cleared; a link so named is refused"

# An earlier release whose marker lists a name twice is replaced like any other.
out=$outside/listed-twice
earlier_release "$out"
printf 'SHA256SUMS\nzorvan-nowplaying-1.4.zip\n' >>"$out/.zorvan-release"
"$root/packaging/release.sh" package "$stage" "$out" 2>"$log" || fail "a release over a marker listing names twice failed: $(cat "$log")"
[ ! -e "$out/zorvan-nowplaying-1.4.zip" ] && (cd "$out" && sha256sum --quiet -c --ignore-missing SHA256SUMS) ||
    fail "a release over a marker listing names twice did not replace the earlier one"
say "a marker that lists a name twice: the release replaces the earlier one"

# Output folders refused in one line before anything is built or made: a link to nowhere (as
# OUT and on the way to it), a name with a line break, one under a file. One beginning with '-'
# is a name like any other.
ln -s "$outside/nowhere/deep" "$outside/dangling"
for out in "$outside/dangling" "$outside/dangling/sub" "$outside/line"$'\n' "$work/a-file/sub"; do
    for how in package build; do
        status=0
        rm -f "$calls"
        if [ $how = package ]; then
            "$root/packaging/release.sh" package "$stage" "$out" >/dev/null 2>"$log" || status=$?
        else
            PATH=$stubs:$PATH "$repo/packaging/release.sh" build "$out" >/dev/null 2>"$log" || status=$?
        fi
        [ "$status" = 2 ] && [ "$(wc -l <"$log")" = 1 ] || fail "$how into ${out@Q} exited $status, not 2 with one line: $(cat "$log")"
        [ ! -e "$calls" ] || fail "$how into ${out@Q} built before it refused"
        [ ! -e "$outside/nowhere" ] && [ ! -e "$outside/line" ] && [ "$(cat "$work/a-file")" = 'a file' ] ||
            fail "$how into ${out@Q} made or changed something"
    done
done
(cd "$outside" && "$root/packaging/release.sh" package -- "$stage" -dash 2>"$log") || fail "a release into -dash failed: $(cat "$log")"
(cd "$outside/-dash" && sha256sum --quiet -c --ignore-missing SHA256SUMS) || fail "a release into -dash does not check"
say "a link to nowhere, a line break, a folder under a file: refused before the build; a name beginning with - is taken"

# A drive mounted read-only, as OUT and as the folder OUT is to be made in: refused in one line
# before the build. (Needs root, for the mount.)
readonly=$outside/read-only
if { [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; } &&
    mkdir -p "$readonly" && as_root mount -t tmpfs -o ro,size=1m zorvan-release-ro "$readonly" 2>/dev/null; then
    for out in "$readonly" "$readonly/new"; do
        status=0
        rm -f "$calls"
        PATH=$stubs:$PATH "$repo/packaging/release.sh" build "$out" >/dev/null 2>"$log" || status=$?
        one_line "$status" 2 "a build into the read-only $out" "$readonly cannot be listed and written to"
        [ ! -e "$calls" ] || fail "a build into the read-only $out built before it refused"
    done
    as_root umount "$readonly"
    say "a read-only drive, as OUT or as its parent: refused before the build"
else
    say "no read-only drive could be mounted (that needs root): its test is skipped"
fi

# A small drive holding an earlier release and the user's files, with room for less than the new
# release: dist fails, the drive as it was, byte for byte. (Needs root, for the mount.)
if { [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; } &&
    mkdir -p "$small" && as_root mount -t tmpfs -o size=16m,mode=1777 zorvan-release-small "$small" 2>/dev/null; then
    out=$small/release
    earlier_release "$out"
    used=$(df -k --output=used "$small" | tail -1)
    # Room for the new setup program and little more: the copying stops part-way.
    room=$(( $(stat -c %s "$out/zorvan-nowplaying-$version-setup.exe") / 1024 + 64 ))
    as_root mount -o remount,size=$((used + room))k "$small"
    before=$(listing "$small")
    status=0
    "$root/zorvan.sh" dist "$out" >/dev/null 2>"$log" || status=$?
    [ "$status" = 1 ] || fail "dist onto a full drive exited $status, not 1: $(cat "$log")"
    grep -q 'No space left on device' "$log" || fail "dist onto a full drive failed for another reason: $(cat "$log")"
    grep -qxF "zorvan.sh: $out is as it was" "$log" || fail "dist onto a full drive did not say the folder is as it was: $(cat "$log")"
    [ "$(listing "$small")" = "$before" ] ||
        fail "dist onto a full drive changed it:"$'\n'"$(diff <(printf '%s\n' "$before") <(listing "$small"))"
    as_root umount "$small"
    say "dist onto a drive without room for the release: exit 1, the drive as it was"
else
    say "no small drive could be mounted (that needs root): the full-drive test is skipped"
fi
