#!/usr/bin/env bash
# Everything a developer or CI does with the plug-in, from a fresh machine:
#   ./zorvan.sh host [--ansi-player] [--player TITLE]   build, register and open the stand-in chat host
#                          with the stand-in player playing a sample song (or TITLE)
#   ./zorvan.sh test       install what is missing, build both ways and run every test
#   ./zorvan.sh setup      install the cross compiler and Wine (idempotent)
#   ./zorvan.sh build      build zorvan.dll (build/win32/bin) and the native tests
#   ./zorvan.sh prefix start|stop   the private Wine prefix of build/win32
#   ./zorvan.sh fuzz [SECONDS]      run each fuzz target (clang, libFuzzer) for SECONDS; a line for
#                          each target and a verdict
#   ./zorvan.sh help       this list (also --help)
#   ./zorvan.sh bench      run the benchmark under Wine
#   ./zorvan.sh dist [--check] [--sign CERT KEY [--timestamp URL]] [OUT]
#                          the release in dist/ (or OUT): setup program, zip, symbols, SHA256SUMS;
#                          --check builds it twice in scratch folders and compares the bytes;
#                          --sign signs it with Authenticode (or ZORVAN_SIGN_CERT/_KEY/_TIMESTAMP)
#   ./zorvan.sh install-test   the release's setup program under Wine, in a prefix of its own
#   ./zorvan.sh screenshots    pictures of the setup program's pages into docs/ (Xvfb)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
WIN_BUILD=$ROOT/build/win32
NATIVE_BUILD=$ROOT/build/native
export WINEPREFIX=$WIN_BUILD/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
JOBS=$(nproc 2>/dev/null || echo 2)

say() { printf '==> %s\n' "$*" >&2; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

cmd_setup() {
    local missing=()
    command -v i686-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686)
    command -v widl >/dev/null || missing+=(wine64-tools)
    { command -v wine >/dev/null && [ -d /usr/lib/i386-linux-gnu/wine/i386-windows ]; } || missing+=(wine wine32:i386 wine64)
    command -v cmake >/dev/null || missing+=(cmake)
    command -v g++ >/dev/null || missing+=(g++)
    [ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
    [ -f /usr/lib/x86_64-linux-gnu/libgtest.a ] || [ -f /usr/lib/libgtest.a ] || missing+=(libgtest-dev)
    # The fuzz targets: clang with libFuzzer and the sanitizers' runtime.
    command -v clang++ >/dev/null || missing+=(clang)
    compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null ||
        missing+=(libclang-rt-dev)
    # The release: the installer compiler and a locale with a multi-byte ANSI code page for Wine.
    command -v makensis >/dev/null || missing+=(nsis)
    command -v zip >/dev/null || missing+=(zip)
    command -v faketime >/dev/null || missing+=(faketime)
    command -v unzip >/dev/null || missing+=(unzip)
    command -v osslsigncode >/dev/null || missing+=(osslsigncode)
    command -v openssl >/dev/null || missing+=(openssl)
    command -v python3 >/dev/null || missing+=(python3)
    locale -a 2>/dev/null | grep -qix 'ja_JP.utf8' || missing+=(locales-all)
    install_packages "${missing[@]}"
    SETUP_INSTALLED=("${missing[@]}")
}

# Debian's packages PKG..., with the package lists brought up to date first; nothing when none
# is named. Without a terminal (CI), nothing is asked.
install_packages() {
    [ $# -gt 0 ] || return 0
    say "installing $*"
    dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

cmd_build() {
    local werror=${ZORVAN_WERROR:-OFF}
    cmake --preset win32 -DZORVAN_WERROR="$werror" >/dev/null
    cmake --build --preset win32 -j "$JOBS"
    if [ "${1:-}" != "win32" ]; then
        cmake --preset native -DZORVAN_WERROR="$werror" >/dev/null
        cmake --build --preset native -j "$JOBS"
    fi
}

prefix_start() {
    mkdir -p "$WIN_BUILD"
    PREFIX_CREATED=0
    if [ ! -f "$WINEPREFIX/.zorvan-ready" ]; then
        PREFIX_CREATED=1
        say "creating the Wine prefix $WINEPREFIX"
        rm -rf "$WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        wine wineboot -i </dev/null >/dev/null 2>&1 || true
        # Windows without an X display.
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
        # Let the short-lived server of the set-up write the registry and exit.
        wineserver -w </dev/null >/dev/null 2>&1 || true
        touch "$WINEPREFIX/.zorvan-ready"
    fi
    # A persistent server and desktop, detached from every pipe: otherwise the desktop process
    # that each windowed program starts inherits the test runner's output and holds it open.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wine wineboot </dev/null >/dev/null 2>&1 || true
    # (A second one for the same prefix finds the desktop there and ends.)
    setsid wine explorer /desktop </dev/null >/dev/null 2>&1 &
}

prefix_stop() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
}

cmd_prefix() {
    local where=${WINEPREFIX#"$ROOT/"}
    case "${1:-}" in
        start)
            prefix_start
            if [ "$PREFIX_CREATED" = 1 ]; then
                say "created the Wine prefix $where and started its server and desktop"
            else
                say "started the server and desktop of the Wine prefix $where"
            fi ;;
        stop)
            # (wineserver -k fails when no server runs)
            if wineserver -k </dev/null >/dev/null 2>&1; then
                say "stopped the server of the Wine prefix $where and every program in it"
            else
                say "the Wine prefix $where had no server running; nothing stopped"
            fi ;;
        *) echo "usage: $0 prefix start|stop" >&2; exit 2 ;;
    esac
}

win_path() { wine winepath -w "$1" 2>/dev/null | tr -d '\r'; }


# The code follows .clang-format; a change that does not is reported before anything is built.
check_format() {
    command -v clang-format >/dev/null || { say "clang-format not found; format not checked"; return 0; }
    git -C "$ROOT" ls-files '*.cpp' '*.h' | (cd "$ROOT" && xargs clang-format --dry-run --Werror)
}

cmd_test() {
    cmd_setup
    check_format
    say "the script's own answers"
    "$ROOT/tests/script/zorvan_sh_test.sh"
    ZORVAN_WERROR=ON cmd_build
    say "native tests"
    ctest --preset native -j "$JOBS"
    prefix_start
    trap prefix_stop EXIT
    say "Windows tests under Wine"
    # Each test has its own time-out; a fault that hangs test after test ends the whole run
    # here too, with the names of the tests it reached, long before CI gives up.
    ctest --preset win32 --stop-time "$(date -d "+${ZORVAN_WINE_TEST_MINUTES:-10} min" +%H:%M:%S)"
    say "the release, and its setup program under Wine in a prefix of its own"
    dist_build
    say "the shipped DLL's headers"
    "$NATIVE_BUILD/tests/release/zorvan_release_tests" "$ROOT/build/release/stage/zorvan.dll" \
        "$ROOT/build/release/stage/zorvan.dll.debug"
    installer_tests
    say "the setup program's pictures: two runs, the machine's free disk space changed in between"
    if [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; then
        screenshot_tools
        "$ROOT/packaging/screenshots.sh" --check \
            "$ROOT/dist/zorvan-nowplaying-$(release_version ZORVAN_VERSION_SHORT)-setup.exe"
    else
        say "skipped: the drive of fixed size they are taken on needs root"
    fi
    say "fuzzing, ${ZORVAN_FUZZ_SECONDS:-15}s per target"
    "$ROOT/tests/fuzz/run.sh" "${ZORVAN_FUZZ_SECONDS:-15}"
}

cmd_fuzz() {
    cmd_setup
    "$ROOT/tests/fuzz/run.sh" "${1:-60}"
}

cmd_host() {
    cmd_setup
    say "building zorvan.dll, the stand-in chat host and the stand-in player"
    cmd_build win32 >/dev/null
    prefix_start
    trap prefix_stop EXIT
    wine regsvr32 /s "$(win_path "$WIN_BUILD/bin/zorvan.dll")" </dev/null
    local plugins=$WIN_BUILD/plugins
    mkdir -p "$plugins"
    wine reg add 'HKLM\SOFTWARE\Varnock\Quibbel2' /v PluginDir /d "$(win_path "$plugins")" /f /reg:32 </dev/null >/dev/null
    say "zorvan.dll registered; the host's plug-in directory is $plugins"
    # Wine hands the program its arguments from this locale: UTF-8, whatever the terminal says.
    LC_ALL=C.UTF-8 wine "$WIN_BUILD/bin/zvhost.exe" "$@"
}

cmd_bench() {
    cmd_setup
    cmd_build win32 >/dev/null
    prefix_start
    trap prefix_stop EXIT
    wine regsvr32 /s "$(win_path "$WIN_BUILD/bin/zorvan.dll")" </dev/null
    wine "$WIN_BUILD/bin/zvbench.exe" "$@"
}

# --- the release ---------------------------------------------------------------------------

# The version of the project, as CMake writes it for the resource script.
release_version() { # NAME
    sed -n "s/^#define $1 \"*\([^\"]*\)\"*$/\1/p" "$ROOT/build/release/generated/zorvan_version.h"
}

# Builds the release of the checked-out commit into $1 (default dist/). Everything in it takes
# its time from the commit, so another build of the commit gives the same bytes, unless it is
# signed (ZORVAN_SIGN_CERT and ZORVAN_SIGN_KEY set): a signature carries the time of signing.
dist_build() {
    local out=${1:-$ROOT/dist}
    local build=$ROOT/build/release
    local epoch
    epoch=$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || date +%s)
    export SOURCE_DATE_EPOCH=$epoch
    say "building the release of $(git -C "$ROOT" describe --always --dirty 2>/dev/null || echo 'this tree')"
    rm -rf "$build"
    cmake --preset release -DZORVAN_SOURCE_TIME="$(TZ=UTC date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')" >/dev/null
    cmake --build --preset release -j "$JOBS" >/dev/null
    local version
    version=$(release_version ZORVAN_VERSION_SHORT)

    local stage=$build/stage
    rm -rf "$stage"
    mkdir -p "$stage"
    # The symbols apart, and the stripped DLL naming them by a debug link.
    i686-w64-mingw32-objcopy --only-keep-debug "$build/bin/zorvan.dll" "$stage/zorvan.dll.debug"
    (cd "$stage" && i686-w64-mingw32-objcopy --strip-debug --strip-unneeded \
        --add-gnu-debuglink=zorvan.dll.debug "$build/bin/zorvan.dll" zorvan.dll)
    sed "s/@VERSION@/$version/g; s/\$/\r/" "$ROOT/packaging/README-windows.txt" >"$stage/README.txt"
    chmod 644 "$stage"/*
    touch -d "@$epoch" "$stage"/*
    dist_package "$stage" "$out"
}

# The release's files from a stage folder (zorvan.dll, zorvan.dll.debug, README.txt) into OUT:
# STAGE OUT. When a certificate is named, zorvan.dll is signed before it goes into the zip and the
# setup program, and makensis signs the uninstaller and the setup program.
dist_package() {
    local stage=$1 out=$2
    local version epoch
    version=$(release_version ZORVAN_VERSION_SHORT)
    epoch=$(stat -c %Y "$stage/zorvan.dll")
    rm -rf "$out"
    mkdir -p "$out"
    local signing=()
    if [ -n "${ZORVAN_SIGN_CERT:-}" ]; then
        say "signing with $ZORVAN_SIGN_CERT${ZORVAN_SIGN_TIMESTAMP:+, time-stamped by $ZORVAN_SIGN_TIMESTAMP}"
        "$ROOT/packaging/sign-file.sh" "$stage/zorvan.dll"
        touch -d "@$epoch" "$stage/zorvan.dll"
        signing=("-DSIGN_COMMAND=$ROOT/packaging/sign-file.sh")
    fi
    local zipname=zorvan-nowplaying-$version.zip setup=zorvan-nowplaying-$version-setup.exe
    (cd "$stage" && TZ=UTC zip -X -q -D "$out/$zipname" zorvan.dll README.txt)
    cp -p "$stage/zorvan.dll.debug" "$out/"
    dist_setup "$stage/zorvan.dll" "$out/$setup" "${signing[@]}"
    # The DLL inside the zip is listed too: it is the file users are told to check.
    {
        (cd "$out" && sha256sum "$setup" "$zipname" zorvan.dll.debug)
        (cd "$stage" && sha256sum zorvan.dll)
    } >"$out/SHA256SUMS"
    say "release in $out:"
    (cd "$out" && ls -l --time-style=+ | sed 1d >&2 && cat SHA256SUMS >&2)
}

# The setup program around a zorvan.dll, with the release's version: DLL OUTFILE [MAKENSIS-ARG...]
dist_setup() {
    local dll=$1 outfile=$2
    shift 2
    makensis -V2 -INPUTCHARSET UTF8 "-DDLL=$dll" "-DOUTFILE=$outfile" \
        "-DVERSION_MAJOR=$(release_version ZORVAN_VERSION_MAJOR)" \
        "-DVERSION_MINOR=$(release_version ZORVAN_VERSION_MINOR)" \
        "-DVERSION_RESOURCE=$(release_version ZORVAN_VERSION_RESOURCE)" \
        "-DVERSION_SHORT=$(release_version ZORVAN_VERSION_SHORT)" \
        "$@" "$ROOT/packaging/setup.nsi" >/dev/null
}

# Two clean builds of this commit, in two folders at two times, give the same bytes.
dist_check() {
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

# The release signed with a certificate made here and now, as a publisher signs it, in
# $WIN_BUILD/signing; each file it signs verifies. The installer tests install it.
signed_release() {
    local work=$WIN_BUILD/signing
    rm -rf "$work"
    mkdir -p "$work"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
        -days 2 -subj "/CN=Zorvan Now Playing test signing" 2>/dev/null
    cp -a "$ROOT/build/release/stage" "$work/stage"
    (
        # A time-stamp authority of the test's own on loopback, named as a publisher names theirs.
        mkdir -p "$work/tsa"
        coproc TSA { exec python3 "$ROOT/tests/release/timestamp_server.py" "$work/tsa"; }
        trap 'kill $TSA_PID 2>/dev/null || true' EXIT
        local port
        read -r port <&"${TSA[0]}"
        export ZORVAN_SIGN_CERT=$work/cert.pem ZORVAN_SIGN_KEY=$work/key.pem
        export ZORVAN_SIGN_TIMESTAMP=http://127.0.0.1:$port
        unset ZORVAN_SIGN_PASSWORD_FILE
        dist_package "$work/stage" "$work/dist" 2>/dev/null
    )
    mkdir -p "$work/unzipped"
    (cd "$work/unzipped" && unzip -q "$work/dist"/*.zip)
    (cd "$work/unzipped" && sha256sum --quiet -c --ignore-missing "$work/dist/SHA256SUMS")
    (cd "$work/dist" && sha256sum --quiet -c --ignore-missing SHA256SUMS)
    signatures_verify "$work/dist"/*-setup.exe "$work/unzipped/zorvan.dll"
}

# Every FILE carries an Authenticode signature by the test certificate of signed_release, with a
# time stamp of its authority, and both verify: FILE...
signatures_verify() {
    local work=$WIN_BUILD/signing file
    for file in "$@"; do
        local report
        report=$(osslsigncode verify -CAfile "$work/cert.pem" -TSA-CAfile "$work/tsa/tsa-cert.pem" \
            -in "$file" 2>&1) || true
        if ! grep -qx 'Signature verification: ok' <<<"$report" ||
            ! grep -qx 'Timestamp Server Signature verification: ok' <<<"$report"; then
            say "the signature of $file does not verify, or has no time stamp:"
            printf '%s\n' "$report" >&2
            return 1
        fi
        say "signature and time stamp verified: ${file#"$WIN_BUILD/"}"
    done
}

# The setup program of dist/, one whose zorvan.dll is damaged, an earlier one and a signed one,
# run by the installer tests in a fresh Wine prefix of their own.
installer_tests() {
    local version
    version=$(release_version ZORVAN_VERSION_SHORT)
    local work=$WIN_BUILD/installer
    local small=$work/small-drive
    ! mountpoint -q "$small" 2>/dev/null || as_root umount "$small"
    rm -rf "$work"
    mkdir -p "$work" "$small"
    # A drive with less room than zorvan.dll needs (256 KiB), where this machine lets us mount one.
    local full_drive=""
    if { [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; } &&
        as_root mount -t tmpfs -o size=256k,mode=1777 zorvan-small "$small" 2>/dev/null; then
        full_drive=X:
    else
        say "no small drive could be mounted (that needs root): the full-drive test is skipped"
    fi
    head -c 4096 "$ROOT/build/release/stage/zorvan.dll" >"$work/zorvan.dll" # cut short
    dist_setup "$work/zorvan.dll" "$work/damaged-setup.exe"
    # An earlier plug-in: it works, but its bytes differ (the loader ignores what follows the image).
    mkdir -p "$work/previous"
    { cat "$ROOT/build/release/stage/zorvan.dll"; printf 'an earlier build'; } >"$work/previous/zorvan.dll"
    dist_setup "$work/previous/zorvan.dll" "$work/previous-setup.exe"
    signed_release
    (
        export WINEPREFIX=$work/wineprefix
        prefix_start
        trap 'prefix_stop; ! mountpoint -q "$small" || as_root umount "$small"' EXIT
        [ -z "$full_drive" ] || ln -sfn "$small" "$WINEPREFIX/dosdevices/x:"
        ZORVAN_SETUP=$(win_path "$ROOT/dist/zorvan-nowplaying-$version-setup.exe") \
            ZORVAN_DAMAGED_SETUP=$(win_path "$work/damaged-setup.exe") \
            ZORVAN_PREVIOUS_SETUP=$(win_path "$work/previous-setup.exe") \
            ZORVAN_RELEASE_DLL=$(win_path "$ROOT/build/release/stage/zorvan.dll") \
            ZORVAN_FULL_DRIVE=$full_drive \
            ZORVAN_SIGNED_SETUP=$(win_path "$(echo "$WIN_BUILD"/signing/dist/*-setup.exe)") \
            ZORVAN_SIGNED_COPIES=$(win_path "$WIN_BUILD/signing/installed") \
            wine "$WIN_BUILD/bin/zorvan_installer_tests.exe"
    )
    # What the signed setup program installed: the DLL and the uninstaller it wrote.
    signatures_verify "$WIN_BUILD/signing/installed/zorvan.dll" \
        "$WIN_BUILD/signing/installed/Uninstall Zorvan Now Playing.exe"
}

# Pictures of the setup program's pages for the README (packaging/screenshots.sh takes them).
screenshot_tools() {
    local missing=()
    command -v Xvfb >/dev/null || missing+=(xvfb)
    command -v xdotool >/dev/null || missing+=(xdotool)
    command -v import >/dev/null || missing+=(imagemagick)
    install_packages "${missing[@]}"
}

cmd_screenshots() {
    cmd_setup
    screenshot_tools
    dist_build
    "$ROOT/packaging/screenshots.sh" "$ROOT/dist/zorvan-nowplaying-$(release_version ZORVAN_VERSION_SHORT)-setup.exe" \
        "$ROOT/docs"
}

cmd_dist() {
    cmd_setup
    local check=0 out=""
    while [ $# -gt 0 ]; do
        case "$1" in
            --check) check=1 ;;
            --sign)
                [ $# -ge 3 ] || { echo "usage: $0 dist --sign CERT KEY [--timestamp URL] [OUT]" >&2; exit 2; }
                ZORVAN_SIGN_CERT=$(realpath "$2")
                ZORVAN_SIGN_KEY=$(realpath "$3")
                export ZORVAN_SIGN_CERT ZORVAN_SIGN_KEY
                shift 2 ;;
            --timestamp) export ZORVAN_SIGN_TIMESTAMP=${2:?--timestamp names no URL}; shift ;;
            *) out=$(realpath -m "$1") ;;
        esac
        shift
    done
    if [ $check = 1 ]; then
        # Signatures carry the time they were made: only the unsigned release is compared.
        unset ZORVAN_SIGN_CERT ZORVAN_SIGN_KEY ZORVAN_SIGN_TIMESTAMP
        dist_check
    else
        dist_build "$out"
    fi
}

# The commands, from the comment at the top of this file.
usage() { sed -n '2,/^set -e/p' "$ROOT/zorvan.sh" | sed '$d; s/^# \{0,1\}//'; }

main() {
    cd "$ROOT"
    local command=${1:-help}
    shift || true
    case "$command" in
        setup)
            cmd_setup
            if [ ${#SETUP_INSTALLED[@]} -eq 0 ]; then
                say "setup: everything the build, the tests and the release need is installed"
            else
                say "setup: installed ${SETUP_INSTALLED[*]}"
            fi ;;
        build) cmd_setup; cmd_build "$@" ;;
        prefix) cmd_prefix "$@" ;;
        test) cmd_test ;;
        host) cmd_host "$@" ;;
        fuzz) cmd_fuzz "$@" ;;
        bench) cmd_bench "$@" ;;
        dist) cmd_dist "$@" ;;
        screenshots) cmd_screenshots ;;
        install-test) cmd_setup; cmd_build win32 >/dev/null; dist_build; installer_tests ;;
        help | --help | -h) usage ;;
        *) { echo "zorvan.sh: unknown command $command"; usage; } >&2; exit 2 ;;
    esac
}

main "$@"
