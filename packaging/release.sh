#!/usr/bin/env bash
# The release of the checked-out commit: the setup program, the zip, the symbols and SHA256SUMS.
# ./zorvan.sh dist runs it; the test command and the installer tests use its steps.
#
#   packaging/release.sh build [--] [OUT]     build the release into OUT (default dist/)
#   packaging/release.sh package [--] STAGE OUT   the release's files from a stage folder into OUT
#   packaging/release.sh setup DLL OUTFILE [MAKENSIS-ARG...]   a setup program around a DLL
#   packaging/release.sh check                two clean builds of HEAD give the same bytes
#   packaging/release.sh signing-inputs       check the certificate, key and password file
#   packaging/release.sh version NAME         ZORVAN_VERSION_SHORT and the like, of the last build
#
# Signed when ZORVAN_SIGN_CERT and ZORVAN_SIGN_KEY name the publisher's certificate and key
# (ZORVAN_SIGN_PASSWORD_FILE: the key's password; ZORVAN_SIGN_TIMESTAMP: the time-stamp server).
#
# OUT is made by the release and only by it: a folder that does not exist, an empty one, or the
# output of an earlier release, whose files (listed in its .zorvan-release) are replaced; any
# other file in it stays. Another non-empty folder, a folder inside build/release (which every
# build deletes), and a link, a folder or a file of someone else's under a name the release
# writes are refused (exit 2), before anything is built; so are a link to nowhere as OUT, a name
# with a line break, and a place we cannot list or write to. One release into OUT at a time (a
# lock on OUT itself) and one build per checkout (a lock beside build/release): a second one is
# refused (exit 2), never made to wait. The release is made whole in a folder of its own and only
# then moved into OUT, never over a file that is not the earlier release's: a release that fails
# or is interrupted leaves OUT as it was, byte for byte.
#
# Exit codes: 0 made, 1 the build or a tool failed (a full OUT too), 2 refused before anything
# was written, 3 the time-stamp server gave no time stamp, 129/130/143 stopped by SIGHUP, SIGINT
# or SIGTERM. Whenever the release is not made, OUT is as it was.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/release
JOBS=${JOBS:-6}
MARKER=.zorvan-release

say() { printf '==> %s\n' "$*" >&2; }
refuse() { printf 'zorvan.sh: %s\n' "$*" >&2; exit 2; }

# The scratch folders made, removed however the script ends, and a move into OUT that did not
# finish, undone; any failure of a tool is exit 1, so that 2 and 3 keep their meanings. A signal
# ends the script through the same path, with its own status.
SCRATCH=()
OUT_MADE=()
finish() {
    local status=$?
    # Nothing may cut the putting back short.
    trap '' INT TERM HUP
    set +e
    [ "${MOVE_ACTIVE:-0}" = 0 ] || move_back
    rm -rf "${SCRATCH[@]}"
    # The folders made for OUT, the deepest first, when no release went into them (a folder
    # that is not empty stays).
    if [ "$status" != 0 ]; then
        local made
        for made in "${OUT_MADE[@]}"; do rmdir -- "$made" 2>/dev/null || break; done
    fi
    case $status in
        0 | 2 | 3) exit $status ;;
        129 | 130 | 143) printf 'zorvan.sh: interrupted; %s\n' "${MOVE_SAID:-the output folder is as it was}" >&2; exit $status ;;
        *) exit 1 ;;
    esac
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# A folder of our own whose path holds only characters no shell reads as syntax: makensis runs
# the signing command through a shell with the path of the file it signs, so neither may come
# from OUT, TMPDIR or the checkout's path.
safe_scratch() {
    local dir
    dir=$(mktemp -d)
    case "$dir" in
        *[!A-Za-z0-9/._-]*) rm -rf "$dir"; dir=$(mktemp -d -p /tmp) ;;
    esac
    printf '%s\n' "$dir"
}

# The version of the project, as CMake writes it for the resource script.
release_version() { # NAME
    sed -n "s/^#define $1 \"*\([^\"]*\)\"*$/\1/p" "$BUILD/generated/zorvan_version.h"
}

# The version the build will give, read before the build from CMakeLists.txt's project line
# (major.minor, as CMakeLists.txt makes ZORVAN_VERSION_SHORT of it).
planned_version() {
    sed -n 's/^project(zorvan VERSION \([0-9][0-9]*\)\.\([0-9][0-9]*\).*/\1.\2/p' "$ROOT/CMakeLists.txt"
}

# The names the release of VERSION writes into OUT, besides its marker.
release_names() { # VERSION
    printf '%s\n' "zorvan-nowplaying-$1-setup.exe" "zorvan-nowplaying-$1.zip" zorvan.dll.debug SHA256SUMS
}

# The publisher's certificate, key and password file, when signing: each one is there and is
# what it should be, before anything is built. One line and exit 2 otherwise.
signing_inputs() {
    if [ -z "${ZORVAN_SIGN_CERT:-}${ZORVAN_SIGN_KEY:-}" ]; then
        # A time stamp or a password without a certificate would otherwise give an unsigned
        # release without a word.
        [ -z "${ZORVAN_SIGN_TIMESTAMP:-}" ] ||
            refuse "a time-stamp server ($ZORVAN_SIGN_TIMESTAMP) is named, but no certificate and key to sign with (--sign CERT KEY)"
        [ -z "${ZORVAN_SIGN_PASSWORD_FILE:-}" ] ||
            refuse "a password file ($ZORVAN_SIGN_PASSWORD_FILE) is named, but no certificate and key to sign with (--sign CERT KEY)"
        return 0
    fi
    local cert=${ZORVAN_SIGN_CERT:-} key=${ZORVAN_SIGN_KEY:-} pass=${ZORVAN_SIGN_PASSWORD_FILE:-}
    [ -n "$cert" ] || refuse "signing needs a certificate as well as the key $key (--sign CERT KEY)"
    [ -n "$key" ] || refuse "signing needs a key as well as the certificate $cert (--sign CERT KEY)"
    [ -f "$cert" ] && [ -r "$cert" ] || refuse "the certificate $cert does not exist or cannot be read"
    openssl x509 -in "$cert" -noout 2>/dev/null || refuse "$cert is not a PEM certificate"
    [ -f "$key" ] && [ -r "$key" ] || refuse "the key $key does not exist or cannot be read"
    # (Without a password file, an empty password: openssl would otherwise ask at the terminal.)
    local passin=(-passin pass:)
    if [ -n "$pass" ]; then
        [ -f "$pass" ] && [ -r "$pass" ] || refuse "the password file $pass does not exist or cannot be read"
        passin=(-passin "file:$pass")
    fi
    local public
    public=$(openssl pkey -in "$key" "${passin[@]}" -pubout 2>/dev/null </dev/null) ||
        refuse "the key $key cannot be read${pass:+ with the password in $pass} (a key with a password needs ZORVAN_SIGN_PASSWORD_FILE)"
    [ "$public" = "$(openssl x509 -in "$cert" -noout -pubkey)" ] ||
        refuse "the key $key does not belong to the certificate $cert"
}

# BUILD is one per checkout and every build deletes it: a build holds it alone, a release made
# from its stage shares it with other such releases; one more is refused rather than left to wait.
# (The lock file sits beside BUILD, which the build deletes.)
BUILD_LOCKED=""
lock_build() { # exclusive|shared
    [ -z "$BUILD_LOCKED" ] || return 0
    local how=-x
    [ "$1" = exclusive ] || how=-s
    mkdir -p "$ROOT/build"
    { exec 8>>"$ROOT/build/release.lock"; } 2>/dev/null || refuse "$ROOT/build/release.lock cannot be opened"
    flock -n $how 8 ||
        refuse "another release or test of this checkout is using $BUILD; wait until it ends, then try again"
    BUILD_LOCKED=$1
}

# OUT, as given, made absolute: a name with a line break in it is refused (command substitution
# would drop one at its end and write into another folder), and so is a link to nowhere on the
# way, which would otherwise be followed and the folders it names made. A link to a folder that
# exists is followed.
out_path() { # GIVEN
    local given=$1 part
    case "$given" in
        *$'\n'*) refuse "the output folder's name holds a line break; name another folder for the release" ;;
    esac
    part=$given
    while [ -n "$part" ] && [ "$part" != / ] && [ "$part" != . ]; do
        [ ! -L "$part" ] || [ -e "$part" ] ||
            refuse "$part is a link to nowhere; name a folder that exists or a new one for the release"
        part=$(dirname -- "$part")
    done
    realpath -m -- "$given"
}

# One release into OUT at a time: the lock is on the folder OUT itself, made now if it is new (and
# removed again should no release go into it), so that a release from any checkout is held off.
# A second one is refused in one line.
OUT_LOCKED=""
lock_out() { # OUT
    local out=$1 dir=$1
    [ "$OUT_LOCKED" != "$out" ] || return 0
    while [ ! -e "$dir" ] && [ ! -L "$dir" ]; do
        OUT_MADE+=("$dir")
        dir=$(dirname -- "$dir")
    done
    mkdir -p -- "$out" 2>/dev/null || refuse "$out cannot be made; name a folder you can write to"
    { exec 9<"$out"; } 2>/dev/null || refuse "$out cannot be opened; name a folder you can read"
    flock -n 9 || refuse "another release is being made into $out; wait until it ends, then try again"
    # (A folder removed and made again since it was opened would be locked by nobody else.)
    [ "$out" -ef /dev/fd/9 ] || refuse "$out was replaced while the release locked it; try again"
    OUT_LOCKED=$out
}

# OUT may take a release: it does not exist, is empty, or holds an earlier release's output,
# and no build deletes it; it, or the folder it is to be made in, is a folder we can list and
# write to. Refuses any other folder, and a file, before anything is built, and locks OUT.
out_may_take_release() { # OUT
    local out=$1
    case "$out/" in
        "$(realpath -m "$BUILD")/"*)
            refuse "$out is inside $BUILD, which every build of the release deletes; name a folder outside it" ;;
    esac
    local near=$out
    while [ ! -e "$near" ]; do near=$(dirname -- "$near"); done
    if [ ! -d "$near" ]; then
        [ "$near" = "$out" ] || refuse "$out is under $near, which is not a folder; name a new or empty folder for the release"
        refuse "$out is not a folder; name a new or empty folder for the release"
    fi
    [ -w "$near" ] && [ -x "$near" ] && [ -r "$near" ] ||
        refuse "$near cannot be listed and written to; name a folder you can write to"
    lock_out "$out"
    local entries
    entries=$(ls -A -- "$out" 2>/dev/null) || refuse "the contents of $out cannot be listed; name a folder you can read"
    [ -n "$entries" ] || return 0
    [ ! -f "$out/$MARKER" ] || return 0
    # A folder that holds only the move folders of a release killed while it moved in is ours:
    # they are removed (they hold only that release's files) and the release goes on.
    local name stale=()
    while IFS= read -r name; do
        case "$name" in
            .zorvan-move.[A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9])
                if [ -d "$out/$name" ] && [ ! -L "$out/$name" ]; then stale+=("$out/$name"); continue; fi ;;
        esac
        refuse "$out is not empty and holds no earlier release; name a new or empty folder for the release"
    done <<<"$entries"
    rm -rf -- "${stale[@]}"
}

# NAME in OUT is a file the earlier release there wrote: a plain file (not a link) that its
# marker lists, or the marker itself.
earlier_release_file() { # OUT NAME
    local out=$1 name=$2
    [ -f "$out/$name" ] && [ ! -L "$out/$name" ] || return 1
    [ "$name" = "$MARKER" ] && return 0
    [ -f "$out/$MARKER" ] && [ ! -L "$out/$MARKER" ] && grep -qxF -- "$name" "$out/$MARKER"
}

# Each name the release writes into OUT is free or holds a file of the earlier release: a link,
# or a file the earlier release did not list (a zip of the user's, say), is refused, never
# written through or merged into.
nothing_in_the_way() { # OUT NAME...
    local out=$1 name
    shift
    for name in "$MARKER" "$@"; do
        if [ -e "$out/$name" ] || [ -L "$out/$name" ]; then
            earlier_release_file "$out" "$name" ||
                refuse "$out/$name is in the way: it is a link or a file no earlier release there wrote; move it away or name another folder for the release"
        fi
    done
}

# The names an earlier release in OUT wrote that are still its files, one a line; its marker
# aside. Plain names of files in OUT only: the marker is a file a user could edit.
earlier_release_names() { # OUT
    local out=$1 name
    local -A seen=()
    earlier_release_file "$out" "$MARKER" || return 0
    while IFS= read -r name; do
        case "$name" in "" | */* | . | .. | "$MARKER") continue ;; esac
        # (A name listed twice is one file.)
        [ -z "${seen[$name]:-}" ] || continue
        seen[$name]=1
        if earlier_release_file "$out" "$name"; then printf '%s\n' "$name"; fi
    done <"$out/$MARKER"
}

# A move into OUT under way: the folder in OUT that holds the new files (new/) and the earlier
# release's files set aside (old/), the names that held an earlier release's file, every name
# the move touches, and which file (device:inode) each new one is, so that a file only counts as
# ours while it is the one we put there. move_back reads from the folders and the names
# themselves what has been moved, so an interruption between any two steps is undone.
MOVE_ACTIVE=0
MOVE_DIR=""
MOVE_OUT=""
MOVE_COMMITTING=0
MOVE_HAD=()
MOVE_NAMES=()
MOVE_SAID=""
declare -A MOVE_OURS=()

move_had() { # NAME: held an earlier release's file when the move began
    local had
    for had in "${MOVE_HAD[@]}"; do [ "$had" = "$1" ] && return 0; done
    return 1
}

file_id() { stat -c %d:%i -- "$1" 2>/dev/null; } # FILE: device:inode, of a link itself

# An earlier release's file set aside, to be put back should the move not finish: a second link
# to it where the file system has them (MOVE_LINKS), so that NAME never stands empty, else the
# file itself.
MOVE_LINKS=0
set_aside() { # NAME
    move_had "$1" || return 0
    if [ "$MOVE_LINKS" = 1 ]; then
        ln -- "$MOVE_OUT/$1" "$MOVE_DIR/old/$1"
    else
        mv -T -- "$MOVE_OUT/$1" "$MOVE_DIR/old/$1"
    fi
}

# FROM put at TO, never over anything: a second link, which fails if TO exists; where the file
# system has no links, a rename that does not replace. 2 if something stands at TO, 1 if the
# tool failed (it has said why). FROM's name stays until the move's folder goes, so that the
# file keeps its number (file_id) and no file made meanwhile can be taken for ours.
put_new() { # FROM TO
    [ ! -e "$2" ] && [ ! -L "$2" ] || return 2
    local said
    if [ "$MOVE_LINKS" = 1 ]; then
        if ! said=$(ln -T -- "$1" "$2" 2>&1); then
            [ ! -e "$2" ] && [ ! -L "$2" ] || return 2
            printf '%s\n' "$said" >&2
            return 1
        fi
    else
        mv -nT -- "$1" "$2" || return 1
        [ ! -e "$1" ] && [ ! -L "$1" ] || return 2
    fi
}

# Something that is not the earlier release's file (nor ours) came to stand at NAME in OUT while
# the release moved in: it is not replaced, and the move is undone.
appeared() { # NAME
    printf 'zorvan.sh: %s appeared in %s while the release moved in, and is left as it is\n' "$1" "$MOVE_OUT" >&2
    exit 1
}

# A new file at NAME in OUT: over the earlier release's file only while that is still the one set
# aside, else only where nothing stands.
put_in_place() { # FROM NAME
    local to=$MOVE_OUT/$2
    if [ -e "$to" ] || [ -L "$to" ]; then
        { [ -e "$MOVE_DIR/old/$2" ] && [ ! -L "$to" ] && [ "$to" -ef "$MOVE_DIR/old/$2" ]; } || appeared "$2"
        if [ "$MOVE_LINKS" = 1 ]; then
            ln -T -- "$1" "$1.placing"
            mv -fT -- "$1.placing" "$to"
        else
            mv -fT -- "$1" "$to"
        fi
    else
        local st=0
        put_new "$1" "$to" || st=$?
        case $st in 0) ;; 2) appeared "$2" ;; *) exit 1 ;; esac
    fi
}

# Puts OUT back as it was before the move: each earlier file where it was, each new one gone,
# the move's folder removed. Only a file of ours is removed or replaced: should a file not go
# back, or something else stand at its name, the move's folder stays, and the one line says
# where the earlier files are.
move_back() {
    local out=$MOVE_OUT dir=$MOVE_DIR name ok=1 id ours
    if [ "$MOVE_COMMITTING" = 1 ]; then
        for name in "${MOVE_NAMES[@]}"; do
            id=$(file_id "$out/$name") || id=""
            ours=0
            [ -z "$id" ] || [ -L "$out/$name" ] || [[ " ${MOVE_OURS[$name]:-} " != *" $id "* ]] || ours=1
            if [ -e "$dir/old/$name" ] || [ -L "$dir/old/$name" ]; then
                if [ "$dir/old/$name" -ef "$out/$name" ]; then
                    rm -f -- "$dir/old/$name" || ok=0
                elif [ -z "$id" ]; then
                    put_new "$dir/old/$name" "$out/$name" || ok=0
                elif [ $ours = 1 ]; then
                    mv -fT -- "$dir/old/$name" "$out/$name" || ok=0
                else
                    ok=0
                fi
            elif [ $ours = 1 ] && ! move_had "$name"; then
                rm -f -- "$out/$name" || ok=0
            fi
        done
    fi
    if [ $ok = 1 ]; then
        [ -z "$dir" ] || rm -rf -- "$dir"
        MOVE_SAID="$out is as it was"
    else
        MOVE_SAID="$out could not be put back as it was: the earlier release's files are in $dir/old"
    fi
    # (finish's status: an interruption says so in its own line.)
    [ "${status:-1}" -ge 129 ] || printf 'zorvan.sh: %s\n' "$MOVE_SAID" >&2
    MOVE_ACTIVE=0
}

# The release made whole in NEW into OUT, OUT old or new whatever happens: every new file is first
# copied into a folder of the move's own in OUT, then put into place, the earlier release's files
# set aside as they are replaced, and only once every new file stands in OUT are the earlier
# release's files that the new one does not replace removed. While the renames last, the marker
# lists both releases' names, so that even a move cut short by a crash leaves no file of either
# unlisted; the new release's marker comes last. OUT is locked (lock_out).
move_into() { # NEW OUT NAME...
    local new=$1 out=$2 name
    shift 2
    nothing_in_the_way "$out" "$@"
    local had=() leaving=()
    mapfile -t had < <(earlier_release_names "$out")
    local replaced kept
    for name in "${had[@]}"; do
        kept=1
        for replaced in "$@"; do [ "$replaced" != "$name" ] || kept=0; done
        [ $kept = 0 ] || leaving+=("$name")
    done
    MOVE_OUT=$out
    MOVE_HAD=("${had[@]}")
    ! earlier_release_file "$out" "$MARKER" || MOVE_HAD+=("$MARKER")
    MOVE_NAMES=("$MARKER" "$@" "${leaving[@]}")
    MOVE_ACTIVE=1
    MOVE_DIR=$(mktemp -d -p "$out" .zorvan-move.XXXXXXXX)
    mkdir "$MOVE_DIR/new" "$MOVE_DIR/old"
    # Whether OUT's file system has second links (a probe, not a step of the move: cp -l).
    MOVE_LINKS=0
    : >"$MOVE_DIR/new/.probe"
    ! cp -l -- "$MOVE_DIR/new/.probe" "$MOVE_DIR/old/.probe" 2>/dev/null || MOVE_LINKS=1
    rm -f -- "$MOVE_DIR/new/.probe" "$MOVE_DIR/old/.probe"
    for name in "$MARKER" "$@"; do
        cp -p -- "$new/$name" "$MOVE_DIR/new/$name"
        MOVE_OURS[$name]=$(file_id "$MOVE_DIR/new/$name")
    done
    printf '%s\n' "${had[@]}" "$@" | sort -u >"$MOVE_DIR/new/$MARKER.both"
    MOVE_OURS[$MARKER]+=" $(file_id "$MOVE_DIR/new/$MARKER.both")"
    MOVE_COMMITTING=1
    set_aside "$MARKER"
    put_in_place "$MOVE_DIR/new/$MARKER.both" "$MARKER"
    for name in "$@"; do
        set_aside "$name"
        put_in_place "$MOVE_DIR/new/$name" "$name"
    done
    for name in "${leaving[@]}"; do mv -T -- "$out/$name" "$MOVE_DIR/old/$name"; done
    # The marker of both releases, which this move put there, replaced by the new one's.
    local id
    id=$(file_id "$out/$MARKER") && [ ! -L "$out/$MARKER" ] && [[ " ${MOVE_OURS[$MARKER]} " == *" $id "* ]] ||
        appeared "$MARKER"
    if [ "$MOVE_LINKS" = 1 ]; then
        ln -T -- "$MOVE_DIR/new/$MARKER" "$MOVE_DIR/new/$MARKER.placing"
        mv -fT -- "$MOVE_DIR/new/$MARKER.placing" "$out/$MARKER"
    else
        mv -fT -- "$MOVE_DIR/new/$MARKER" "$out/$MARKER"
    fi
    # The new release stands whole in OUT: from here on nothing is put back, and no signal cuts
    # the clearing away of the move's folder short (the earlier files set aside are in it).
    trap '' INT TERM HUP
    MOVE_ACTIVE=0 MOVE_COMMITTING=0 MOVE_SAID="the release is in $out"
    rm -rf -- "$MOVE_DIR"
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

# An uninstaller started from the installed programs copies itself into a temporary folder and
# runs from there as an administrator. From NSIS 3.09 on (and in Debian's 3.08-3+deb12u1, which
# carries the same fix) that folder is one of its own that only administrators can change; with
# an older makensis any program of the user could replace the copy before it runs.
installer_compiler() {
    local packaged
    if packaged=$(dpkg-query -W -f='${Version}' nsis 2>/dev/null) && [ -n "$packaged" ]; then
        dpkg --compare-versions "$packaged" ge 3.08-3+deb12u1 ||
            refuse "makensis $packaged builds an uninstaller whose temporary copy other programs can replace: install nsis 3.08-3+deb12u1 or later"
        return 0
    fi
    local version
    version=$(makensis -VERSION 2>/dev/null | sed 's/^v//')
    # (sort -C reads all of its input: 3.09 first in version order is 3.09 at most.)
    printf '%s\n' 3.09 "$version" | sort -VC ||
        refuse "makensis ${version:-(not found)} builds an uninstaller whose temporary copy other programs can replace: install NSIS 3.09 or later"
}

# Builds the release of the checked-out commit into OUT (default dist/). Everything in it takes
# its time from the commit, so another build of the commit gives the same bytes, unless it is
# signed: a signature carries the time of signing.
release_build() {
    local out
    out=$(out_path "${1:-$ROOT/dist}")
    lock_build exclusive
    out_may_take_release "$out"
    # Whatever is in the way in OUT is refused now, not after the build; the names are checked
    # again, with the version the build gave, when the release moves in.
    local planned=()
    mapfile -t planned < <(release_names "$(planned_version)")
    nothing_in_the_way "$out" "${planned[@]}"
    signing_inputs
    installer_compiler
    local epoch
    epoch=$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || date +%s)
    export SOURCE_DATE_EPOCH=$epoch
    # Changes not committed are built in, but no commit holds them: nobody can build these bytes
    # again from the commit the release names.
    local changed
    if ! changed=$(git -C "$ROOT" status --porcelain --untracked-files=no 2>/dev/null); then
        printf 'zorvan.sh: warning: git cannot read the repository at %s: this release cannot be checked against a commit (git -C %s status says why)\n' \
            "$ROOT" "$ROOT" >&2
    elif [ -n "$changed" ]; then
        printf 'zorvan.sh: warning: the work tree has changes not committed: this release cannot be built again from commit %s (commit the changes, then build the release)\n' \
            "$(git -C "$ROOT" rev-parse --short HEAD)" >&2
    fi
    say "building the release of $(git -C "$ROOT" describe --always --dirty 2>/dev/null || echo 'this tree')"
    rm -rf "$BUILD"
    (cd "$ROOT" && cmake --preset release \
        -DZORVAN_SOURCE_TIME="$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" >/dev/null) || exit 1
    (cd "$ROOT" && cmake --build --preset release -j "$JOBS" >/dev/null) || exit 1
    local version
    version=$(release_version ZORVAN_VERSION_SHORT)

    local stage=$BUILD/stage
    rm -rf "$stage"
    mkdir -p "$stage"
    # The symbols apart, and the stripped DLL naming them by a debug link.
    i686-w64-mingw32-objcopy --only-keep-debug "$BUILD/bin/zorvan.dll" "$stage/zorvan.dll.debug"
    (cd "$stage" && i686-w64-mingw32-objcopy --strip-debug --strip-unneeded \
        --add-gnu-debuglink=zorvan.dll.debug "$BUILD/bin/zorvan.dll" zorvan.dll)
    # Each heading's underline made as long as the heading is with the version in it.
    awk -v version="$version" '{ gsub(/@VERSION@/, version) }
        /^(=+|-+)$/ && previous != "" { line = previous; gsub(/./, substr($0, 1, 1), line); $0 = line }
        { previous = $0; printf "%s\r\n", $0 }' "$ROOT/packaging/README-windows.txt" >"$stage/README.txt"
    chmod 644 "$stage"/*
    touch -d "@$epoch" "$stage"/*
    release_package "$stage" "$out"
}

# The release's files from a stage folder (zorvan.dll, zorvan.dll.debug, README.txt) into OUT.
# When a certificate is named, zorvan.dll is signed before it goes into the zip and the setup
# program, and makensis signs the uninstaller and the setup program.
release_package() { # STAGE OUT
    local stage out
    stage=$(realpath -- "$1")
    out=$(out_path "$2")
    lock_build shared
    out_may_take_release "$out"
    signing_inputs
    local version epoch
    version=$(release_version ZORVAN_VERSION_SHORT)
    epoch=$(stat -c %Y "$stage/zorvan.dll")
    local zipname=zorvan-nowplaying-$version.zip setup=zorvan-nowplaying-$version-setup.exe
    local names=()
    mapfile -t names < <(release_names "$version")
    nothing_in_the_way "$out" "${names[@]}"
    # The release is made in a folder of its own; the stage stays as the build left it.
    local work
    work=$(safe_scratch)
    SCRATCH+=("$work")
    local files=$work/files new=$work/release
    mkdir "$files" "$new"
    cp -p "$stage/zorvan.dll" "$stage/README.txt" "$files/"
    local signing=unsigned
    if [ -n "${ZORVAN_SIGN_CERT:-}" ]; then
        say "signing with $ZORVAN_SIGN_CERT${ZORVAN_SIGN_TIMESTAMP:+, time-stamped by $ZORVAN_SIGN_TIMESTAMP}"
        if [ -z "${ZORVAN_SIGN_TIMESTAMP:-}" ]; then
            printf 'zorvan.sh: warning: signed without a time stamp (--timestamp URL): the signatures stop verifying when the certificate expires (%s)\n' \
                "$(openssl x509 -in "$ZORVAN_SIGN_CERT" -noout -enddate | cut -d= -f2)" >&2
        fi
        "$ROOT/packaging/sign-file.sh" "$files/zorvan.dll"
        touch -d "@$epoch" "$files/zorvan.dll"
        signing=signed
    fi
    (cd "$files" && TZ=UTC zip -X -q -D "$new/$zipname" zorvan.dll README.txt) || exit 1
    cp -p "$stage/zorvan.dll.debug" "$new/"
    make_setup "$signing" "$files/zorvan.dll" "$new/$setup"
    # The DLL inside the zip is listed too: it is the file users are told to check.
    {
        (cd "$new" && sha256sum "$setup" "$zipname" zorvan.dll.debug)
        (cd "$files" && sha256sum zorvan.dll)
    } >"$new/SHA256SUMS"
    printf '%s\n' "${names[@]}" >"$new/$MARKER"
    move_into "$new" "$out" "${names[@]}"
    say "release in $out:"
    (cd "$out" && ls -l --time-style=+ "${names[@]}" && cat SHA256SUMS) | sed 's/^/    /' >&2
}

# The setup program around a zorvan.dll, with the release's version: DLL OUTFILE [MAKENSIS-ARG...]
release_setup() { make_setup unsigned "$@"; }

# The setup program's list of the host's commands and tags, from the product's one table of
# words: the NSIS macros ListCommands and ListTags, a DetailPrint for each word in its order.
setup_words() { # WORDS.H
    awk '
        /kCommandPrefix = u"/ { split($0, p, "\""); prefix = p[2] }
        /kCommandWords\[\] = \{/ { table = "ListCommands"; print "!macro " table; next }
        /kTagWords\[\] = \{/ { table = "ListTags"; print "!macro " table; next }
        table != "" && /^\};/ { print "!macroend"; table = ""; next }
        table != "" && /^ *\{u"/ {
            split($0, f, "\"")
            word = (table == "ListCommands" ? prefix : "") f[2]
            gsub(/\$/, "$$", word) # NSIS reads "$$" as "$"
            print "    DetailPrint \"      " word "\""
            words[table]++
        }
        END { if (!words["ListCommands"] || !words["ListTags"]) exit 1 }
    ' "$1"
}

# The setup program, signed or unsigned: makensis works in a folder of its own, on a copy of the
# DLL and of sign-file.sh there, so that the command its signing runs through a shell holds no
# path of the caller's; the result is then moved to OUTFILE.
make_setup() { # signed|unsigned DLL OUTFILE [MAKENSIS-ARG...]
    local signing=$1 dll outfile
    dll=$(realpath "$2")
    outfile=$(realpath -m "$3")
    shift 3
    local work
    work=$(safe_scratch)
    SCRATCH+=("$work")
    cp -p "$dll" "$work/zorvan.dll"
    local args=()
    if [ "$signing" = signed ]; then
        cp -p "$ROOT/packaging/sign-file.sh" "$work/sign-file.sh"
        args+=("-DSIGN_COMMAND=$work/sign-file.sh")
    fi
    setup_words "$ROOT/announce/words.h" >"$work/words.nsh"
    local log=$work/makensis.log status=0
    # (The uninstaller that makensis signs waits in /tmp/makensisXXXXXX, plain characters too.)
    makensis -V2 -INPUTCHARSET UTF8 "-DDLL=$work/zorvan.dll" "-DOUTFILE=$work/setup.exe" \
        "-DWORDS=$work/words.nsh" \
        "-DVERSION_MAJOR=$(release_version ZORVAN_VERSION_MAJOR)" \
        "-DVERSION_MINOR=$(release_version ZORVAN_VERSION_MINOR)" \
        "-DVERSION_RESOURCE=$(release_version ZORVAN_VERSION_RESOURCE)" \
        "-DVERSION_SHORT=$(release_version ZORVAN_VERSION_SHORT)" \
        "${args[@]}" "$@" "$ROOT/packaging/setup.nsi" >"$log" 2>&1 || status=$?
    if [ "$status" != 0 ]; then
        # A signing step that failed has said why in one line, and sign-file's exit 3 (no time
        # stamp) stays 3; makensis's own account follows only when no such line is there.
        local line
        line=$(grep -m1 '^zorvan.sh: ' "$log") || { cat "$log" >&2; return 1; }
        printf '%s\n' "$line" >&2
        case "$line" in "zorvan.sh: the time-stamp server "*" gave no time stamp"*) return 3 ;; esac
        return 1
    fi
    mv -f "$work/setup.exe" "$outfile"
}

# Two clean builds of this commit, in two folders at two times, give the same bytes.
release_check() {
    local scratch
    scratch=$(mktemp -d)
    local commit
    commit=$(git -C "$ROOT" rev-parse HEAD)
    local side
    for side in first second; do
        git clone -q "$ROOT" "$scratch/$side-build"
        say "$side clean build of $commit in $scratch/$side-build"
        "$scratch/$side-build/zorvan.sh" dist "$scratch/$side"
        sleep 2 # another second on every clock
    done
    local status=0
    if diff -r "$scratch/first" "$scratch/second" >/dev/null; then
        say "both builds gave the same bytes:"
        cat "$scratch/first/SHA256SUMS" >&2
    else
        say "the two builds differ:"
        diff "$scratch/first/SHA256SUMS" "$scratch/second/SHA256SUMS" >&2 || true
        status=1
    fi
    rm -rf "$scratch"
    return $status
}

command=${1:-}
shift || true
case "$command" in
    build) [ "${1:-}" != -- ] || shift; release_build "$@" ;;
    package) [ "${1:-}" != -- ] || shift; release_package "$@" ;;
    setup) release_setup "$@" ;;
    check) release_check ;;
    signing-inputs) signing_inputs ;;
    version) release_version "$@" ;;
    *) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
esac
