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
# other file in it stays. Another non-empty folder is refused (exit 2).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$ROOT/build/release
JOBS=${JOBS:-6}
MARKER=.zorvan-release

say() { printf '==> %s\n' "$*" >&2; }
refuse() { printf 'zorvan.sh: %s\n' "$*" >&2; exit 2; }

# The version of the project, as CMake writes it for the resource script.
release_version() { # NAME
    sed -n "s/^#define $1 \"*\([^\"]*\)\"*$/\1/p" "$BUILD/generated/zorvan_version.h"
}

# The publisher's certificate, key and password file, when signing: each one is there and is
# what it should be, before anything is built. One line and exit 2 otherwise.
signing_inputs() {
    [ -n "${ZORVAN_SIGN_CERT:-}${ZORVAN_SIGN_KEY:-}" ] || return 0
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

# OUT may take a release: it does not exist, is empty, or holds an earlier release's output.
# Refuses any other folder, and a file, before anything is built.
out_may_take_release() { # OUT
    local out=$1
    [ -e "$out" ] || return 0
    [ -d "$out" ] || refuse "$out is not a folder; name a new or empty folder for the release"
    [ -f "$out/$MARKER" ] || [ -z "$(ls -A "$out")" ] ||
        refuse "$out is not empty and holds no earlier release; name a new or empty folder for the release"
}

# Removes what an earlier release wrote into OUT (the names its marker lists), nothing else.
remove_earlier_release() { # OUT
    local out=$1 name
    [ -f "$out/$MARKER" ] || return 0
    while IFS= read -r name; do
        # Plain names of files in OUT only: the marker is a file a user could edit.
        case "$name" in "" | */* | . | ..) continue ;; esac
        if [ -f "$out/$name" ] && [ ! -L "$out/$name" ]; then rm -f "$out/$name"; fi
    done <"$out/$MARKER"
    rm -f "$out/$MARKER"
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
        -DZORVAN_SOURCE_TIME="$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" >/dev/null)
    (cd "$ROOT" && cmake --build --preset release -j "$JOBS" >/dev/null)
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
    local stage built out
    stage=$(realpath "$1")
    built=$stage
    out=$(realpath -m "$2")
    out_may_take_release "$out"
    signing_inputs
    local version epoch
    version=$(release_version ZORVAN_VERSION_SHORT)
    epoch=$(stat -c %Y "$stage/zorvan.dll")
    local zipname=zorvan-nowplaying-$version.zip setup=zorvan-nowplaying-$version-setup.exe
    local signing=()
    if [ -n "${ZORVAN_SIGN_CERT:-}" ]; then
        say "signing with $ZORVAN_SIGN_CERT${ZORVAN_SIGN_TIMESTAMP:+, time-stamped by $ZORVAN_SIGN_TIMESTAMP}"
        if [ -z "${ZORVAN_SIGN_TIMESTAMP:-}" ]; then
            printf 'zorvan.sh: warning: signed without a time stamp (--timestamp URL): the signatures stop verifying when the certificate expires (%s)\n' \
                "$(openssl x509 -in "$ZORVAN_SIGN_CERT" -noout -enddate | cut -d= -f2)" >&2
        fi
        # A copy of the stage's DLL is signed: the stage stays as the build left it.
        local signed=$BUILD/signed
        rm -rf "$signed"
        mkdir -p "$signed"
        cp -p "$stage/zorvan.dll" "$stage/README.txt" "$signed/"
        "$ROOT/packaging/sign-file.sh" "$signed/zorvan.dll"
        touch -d "@$epoch" "$signed/zorvan.dll"
        stage=$signed
        signing=("-DSIGN_COMMAND=$ROOT/packaging/sign-file.sh")
    fi
    remove_earlier_release "$out"
    mkdir -p "$out"
    printf '%s\n' "$setup" "$zipname" zorvan.dll.debug SHA256SUMS >"$out/$MARKER"
    (cd "$stage" && TZ=UTC zip -X -q -D "$out/$zipname" zorvan.dll README.txt)
    cp -p "$built/zorvan.dll.debug" "$out/"
    release_setup "$stage/zorvan.dll" "$out/$setup" "${signing[@]}"
    # The DLL inside the zip is listed too: it is the file users are told to check.
    {
        (cd "$out" && sha256sum "$setup" "$zipname" zorvan.dll.debug)
        (cd "$stage" && sha256sum zorvan.dll)
    } >"$out/SHA256SUMS"
    say "release in $out:"
    (cd "$out" && ls -l --time-style=+ "$setup" "$zipname" zorvan.dll.debug SHA256SUMS &&
        cat SHA256SUMS) | sed 's/^/    /' >&2
}

# The setup program around a zorvan.dll, with the release's version: DLL OUTFILE [MAKENSIS-ARG...]
release_setup() {
    local dll outfile
    dll=$(realpath "$1")
    outfile=$(realpath -m "$2")
    shift 2
    local log
    log=$(mktemp)
    if ! makensis -V2 -INPUTCHARSET UTF8 "-DDLL=$dll" "-DOUTFILE=$outfile" \
        "-DVERSION_MAJOR=$(release_version ZORVAN_VERSION_MAJOR)" \
        "-DVERSION_MINOR=$(release_version ZORVAN_VERSION_MINOR)" \
        "-DVERSION_RESOURCE=$(release_version ZORVAN_VERSION_RESOURCE)" \
        "-DVERSION_SHORT=$(release_version ZORVAN_VERSION_SHORT)" \
        "$@" "$ROOT/packaging/setup.nsi" >"$log" 2>&1; then
        # A signing step that failed has said why in one line; makensis's own account follows
        # only when it did not.
        grep -q '^zorvan.sh: ' "$log" && grep '^zorvan.sh: ' "$log" | head -1 >&2 || cat "$log" >&2
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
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
