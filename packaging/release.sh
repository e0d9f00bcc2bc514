#!/usr/bin/env bash
# The release of the checked-out commit: the setup program, the zip, the symbols and SHA256SUMS.
# ./zorvan.sh dist runs it; the test command and the installer tests use its steps.
#
#   packaging/release.sh build [OUT]          build the release into OUT (default dist/)
#   packaging/release.sh package STAGE OUT    the release's files from a stage folder into OUT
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
# build deletes), and a link or a file of someone else's under a name the release writes are
# refused (exit 2). The release is made whole in a folder of its own and only then moved into
# OUT: a release that fails leaves OUT as it was.
#
# Exit codes: 0 made, 1 the build or a tool failed, 2 refused before anything was written,
# 3 the time-stamp server gave no time stamp.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/release
JOBS=${JOBS:-6}
MARKER=.zorvan-release

say() { printf '==> %s\n' "$*" >&2; }
refuse() { printf 'zorvan.sh: %s\n' "$*" >&2; exit 2; }

# The scratch folders made and the file on its way into OUT, removed however the script ends;
# any failure of a tool is exit 1, so that 2 and 3 keep their meanings.
SCRATCH=()
PART=""
finish() {
    local status=$?
    rm -rf "${SCRATCH[@]}"
    [ -z "$PART" ] || rm -f "$PART"
    case $status in 0 | 2 | 3) exit $status ;; *) exit 1 ;; esac
}
trap finish EXIT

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

# OUT may take a release: it does not exist, is empty, or holds an earlier release's output,
# and no build deletes it. Refuses any other folder, and a file, before anything is built.
out_may_take_release() { # OUT
    local out=$1
    case "$out/" in
        "$(realpath -m "$BUILD")/"*)
            refuse "$out is inside $BUILD, which every build of the release deletes; name a folder outside it" ;;
    esac
    [ -e "$out" ] || return 0
    [ -d "$out" ] || refuse "$out is not a folder; name a new or empty folder for the release"
    [ -f "$out/$MARKER" ] || [ -z "$(ls -A "$out")" ] ||
        refuse "$out is not empty and holds no earlier release; name a new or empty folder for the release"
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

# Removes what an earlier release wrote into OUT (the names its marker lists), nothing else.
remove_earlier_release() { # OUT
    local out=$1 name
    earlier_release_file "$out" "$MARKER" || return 0
    while IFS= read -r name; do
        # Plain names of files in OUT only: the marker is a file a user could edit.
        case "$name" in "" | */* | . | ..) continue ;; esac
        if earlier_release_file "$out" "$name"; then rm -f "$out/$name"; fi
    done <"$out/$MARKER"
    rm -f "$out/$MARKER"
}

# The release made whole in NEW into OUT: the earlier release's files go, and each new file is
# copied under a name of its own in OUT, then renamed over its place, so that nothing is
# written through a link or into a file someone else put there in the meantime.
move_into() { # NEW OUT NAME...
    local new=$1 out=$2 name
    shift 2
    nothing_in_the_way "$out" "$@"
    remove_earlier_release "$out"
    mkdir -p "$out"
    for name in "$MARKER" "$@"; do
        PART=$(mktemp -p "$out" .zorvan-part.XXXXXXXX)
        cp -p "$new/$name" "$PART"
        mv -f "$PART" "$out/$name"
        PART=""
    done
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
    [ "$(printf '%s\n' 3.09 "$version" | sort -V | head -1)" = 3.09 ] ||
        refuse "makensis ${version:-(not found)} builds an uninstaller whose temporary copy other programs can replace: install NSIS 3.09 or later"
}

# Builds the release of the checked-out commit into OUT (default dist/). Everything in it takes
# its time from the commit, so another build of the commit gives the same bytes, unless it is
# signed: a signature carries the time of signing.
release_build() {
    local out
    out=$(realpath -m "${1:-$ROOT/dist}")
    out_may_take_release "$out"
    signing_inputs
    installer_compiler
    local epoch
    epoch=$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || date +%s)
    export SOURCE_DATE_EPOCH=$epoch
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
    sed "s/@VERSION@/$version/g; s/\$/\r/" "$ROOT/packaging/README-windows.txt" >"$stage/README.txt"
    chmod 644 "$stage"/*
    touch -d "@$epoch" "$stage"/*
    release_package "$stage" "$out"
}

# The release's files from a stage folder (zorvan.dll, zorvan.dll.debug, README.txt) into OUT.
# When a certificate is named, zorvan.dll is signed before it goes into the zip and the setup
# program, and makensis signs the uninstaller and the setup program.
release_package() { # STAGE OUT
    local stage out
    stage=$(realpath "$1")
    out=$(realpath -m "$2")
    out_may_take_release "$out"
    signing_inputs
    local version epoch
    version=$(release_version ZORVAN_VERSION_SHORT)
    epoch=$(stat -c %Y "$stage/zorvan.dll")
    local zipname=zorvan-nowplaying-$version.zip setup=zorvan-nowplaying-$version-setup.exe
    local names=("$setup" "$zipname" zorvan.dll.debug SHA256SUMS)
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
    build) release_build "$@" ;;
    package) release_package "$@" ;;
    setup) release_setup "$@" ;;
    check) release_check ;;
    signing-inputs) signing_inputs ;;
    version) release_version "$@" ;;
    *) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
esac
