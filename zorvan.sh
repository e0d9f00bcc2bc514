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
#                          OUT must be new, empty or an earlier release's, outside build/
#                          (exit 2 otherwise); exit 3: no time stamp
#   ./zorvan.sh install-test   the release's setup program under Wine, in a prefix of its own
#   ./zorvan.sh screenshots    pictures of the setup program's pages into docs/ (Xvfb)
#   JOBS=N ./zorvan.sh ...   N parallel jobs for the builds (default: one a core)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Paths on the command line are the caller's, from the folder the command was typed in.
CALLER_DIR=$PWD
WIN_BUILD=$ROOT/build/win32
NATIVE_BUILD=$ROOT/build/native
# (The installer tests name a prefix of their own.)
export WINEPREFIX=${ZORVAN_WINEPREFIX:-$WIN_BUILD/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The builds' parallel jobs: JOBS from the environment (a shared machine's share), else one a core.
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
case "$JOBS" in
    "" | *[!0-9]* | 0*) echo "zorvan.sh: JOBS=$JOBS is not a number of parallel jobs" >&2; exit 2 ;;
esac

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
    command -v clang-tidy >/dev/null || missing+=(clang-tidy)
    compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null ||
        missing+=(libclang-rt-dev)
    # The release: the installer compiler and a locale with a multi-byte ANSI code page for Wine.
    command -v makensis >/dev/null || missing+=(nsis)
    command -v zip >/dev/null || missing+=(zip)
    command -v faketime >/dev/null || missing+=(faketime)
    command -v unzip >/dev/null || missing+=(unzip)
    command -v osslsigncode >/dev/null || missing+=(osslsigncode)
    command -v 7z >/dev/null || missing+=(p7zip-full)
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

# Whether a Wine server runs for $WINEPREFIX: one whose folder is named after the prefix's device
# and inode, as Wine names it.
prefix_server_running() {
    [ -d "$WINEPREFIX" ] || return 1
    local name pid
    name=$(stat -c 'server-%d-%i' "$WINEPREFIX" | awk -F- '{ printf "server-%x-%x", $2, $3 }')
    for pid in $(pgrep wineserver 2>/dev/null); do
        [ "$(basename "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" = "$name" ] && return 0
    done
    return 1
}

# PREFIX_STARTED says whether this call started the server, so that the command stops only a
# server it started, never one a developer runs (a test by hand, a player of their own).
prefix_start() {
    mkdir -p "$WIN_BUILD"
    PREFIX_CREATED=0 PREFIX_STARTED=1
    ! prefix_server_running || PREFIX_STARTED=0
    if [ ! -f "$WINEPREFIX/.zorvan-ready" ]; then
        # A folder is made anew only when it is ours: absent, empty, or one whose making was begun
        # here (.zorvan-making) and did not finish.
        if [ -d "$WINEPREFIX" ] && [ -n "$(ls -A "$WINEPREFIX")" ] &&
            [ ! -f "$WINEPREFIX/.zorvan-making" ]; then
            echo "zorvan.sh: $WINEPREFIX holds files of another Wine prefix; name a new folder" >&2
            exit 2
        fi
        PREFIX_CREATED=1
        say "creating the Wine prefix $WINEPREFIX"
        rm -rf "$WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        touch "$WINEPREFIX/.zorvan-making"
        wine wineboot -i </dev/null >/dev/null 2>&1 || true
        # Windows without an X display.
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
        # Let the short-lived server of the set-up write the registry and exit.
        wineserver -w </dev/null >/dev/null 2>&1 || true
        touch "$WINEPREFIX/.zorvan-ready"
        rm -f "$WINEPREFIX/.zorvan-making"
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

# What a command that started the prefix for itself does when it ends.
prefix_stop_if_started() {
    [ "${PREFIX_STARTED:-1}" = 0 ] || prefix_stop
}

cmd_prefix() {
    local where=${WINEPREFIX#"$ROOT/"}
    case "${1:-}" in
        start)
            prefix_start
            if [ "$PREFIX_STARTED" = 0 ]; then
                say "the server of the Wine prefix $where runs already; nothing started"
            elif [ "$PREFIX_CREATED" = 1 ]; then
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
    forget_signing
    cmd_setup
    check_format
    say "the script's own answers"
    "$ROOT/tests/script/zorvan_sh_test.sh"
    ZORVAN_WERROR=ON cmd_build
    "$ROOT/tests/static/clang-tidy.sh"
    say "native tests"
    ctest --preset native -j "$JOBS"
    prefix_start
    trap prefix_stop_if_started EXIT
    say "Windows tests under Wine"
    # Each test has its own time-out; a fault that hangs test after test ends the whole run
    # here too, with the names of the tests it reached, long before CI gives up.
    ctest --preset win32 --stop-time "$(date -d "+${ZORVAN_WINE_TEST_MINUTES:-10} min" +%H:%M:%S)"
    say "the script acts only on the Wine server and prefix it owns"
    "$ROOT/tests/script/prefix_owner_test.sh"
    say "the release, in ${RELEASE_UNDER_TEST#"$ROOT/"}, and its setup program under Wine in a prefix of its own"
    dist_build "$RELEASE_UNDER_TEST"
    release_tests
    say "the setup program's pictures: two runs, the machine's free disk space changed in between"
    if [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; then
        screenshot_tools
        "$ROOT/packaging/screenshots.sh" --check \
            "$RELEASE_UNDER_TEST/zorvan-nowplaying-$(release_version ZORVAN_VERSION_SHORT)-setup.exe"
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
    trap prefix_stop_if_started EXIT
    wine regsvr32 /s "$(win_path "$WIN_BUILD/bin/zorvan.dll")" </dev/null
    local plugins=$WIN_BUILD/plugins
    mkdir -p "$plugins"
    wine reg add 'HKLM\SOFTWARE\Varnock\Quibbel2' /v PluginDir /d "$(win_path "$plugins")" /f /reg:32 </dev/null >/dev/null
    say "zorvan.dll registered; the host's plug-in directory is $plugins"
    # Wine decodes the program's arguments, and what a terminal shows and sends, in the caller's
    # locale; one of plain ASCII (the C locale of a bare machine or CI) would turn every other
    # letter of a title into '?', so that one becomes UTF-8.
    if [ "$(locale charmap 2>/dev/null)" = ANSI_X3.4-1968 ]; then
        LC_ALL=C.UTF-8 wine "$WIN_BUILD/bin/zvhost.exe" "$@"
    else
        wine "$WIN_BUILD/bin/zvhost.exe" "$@"
    fi
}

cmd_bench() {
    cmd_setup
    cmd_build win32 >/dev/null
    prefix_start
    trap prefix_stop_if_started EXIT
    wine regsvr32 /s "$(win_path "$WIN_BUILD/bin/zorvan.dll")" </dev/null
    wine "$WIN_BUILD/bin/zvbench.exe" "$@"
}

# --- the release ---------------------------------------------------------------------------
# packaging/release.sh builds it, tests/release/ and tests/installer/ hold its checks.

RELEASE=$ROOT/packaging/release.sh
# Where the test command and install-test build the release they test, so that a release in
# dist/ (one a developer signed, say) stays as it is.
RELEASE_UNDER_TEST=$ROOT/build/release-test

release_version() { JOBS=$JOBS "$RELEASE" version "$@"; }
# The release a test builds is never signed with the developer's publisher key, nor time-stamped
# by the real server: the signing tests bring a certificate and an authority of their own.
forget_signing() { unset ZORVAN_SIGN_CERT ZORVAN_SIGN_KEY ZORVAN_SIGN_TIMESTAMP ZORVAN_SIGN_PASSWORD_FILE; }
dist_build() { JOBS=$JOBS "$RELEASE" build "$@"; }

# The shipped DLL's headers, the release script's output folder and signing, and the installer
# tests, on the release under test.
release_tests() {
    local stage=$ROOT/build/release/stage
    say "the shipped DLL's headers"
    "$NATIVE_BUILD/tests/release/zorvan_release_tests" "$stage/zorvan.dll" "$stage/zorvan.dll.debug"
    say "the release's output folder"
    "$ROOT/tests/release/output_folder.sh" "$stage" "$WIN_BUILD/release-folder"
    say "the installer tests, and signing"
    "$ROOT/tests/installer/run.sh" "$RELEASE_UNDER_TEST"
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
    forget_signing
    cmd_setup
    screenshot_tools
    # The release it pictures is built apart from dist/, which may hold a signed release.
    dist_build "$RELEASE_UNDER_TEST"
    "$ROOT/packaging/screenshots.sh" "$RELEASE_UNDER_TEST/zorvan-nowplaying-$(release_version ZORVAN_VERSION_SHORT)-setup.exe" \
        "$ROOT/docs"
}

cmd_dist() {
    cmd_setup
    local check=0 out="" var
    for var in ZORVAN_SIGN_CERT ZORVAN_SIGN_KEY ZORVAN_SIGN_PASSWORD_FILE; do
        [ -z "${!var:-}" ] || export "$var=$(cd "$CALLER_DIR" && realpath -m "${!var}")"
    done
    while [ $# -gt 0 ]; do
        case "$1" in
            --check) check=1 ;;
            --sign)
                [ $# -ge 3 ] || { echo "usage: $0 dist --sign CERT KEY [--timestamp URL] [OUT]" >&2; exit 2; }
                ZORVAN_SIGN_CERT=$(cd "$CALLER_DIR" && realpath -m "$2")
                ZORVAN_SIGN_KEY=$(cd "$CALLER_DIR" && realpath -m "$3")
                export ZORVAN_SIGN_CERT ZORVAN_SIGN_KEY
                shift 2 ;;
            --timestamp) export ZORVAN_SIGN_TIMESTAMP=${2:?--timestamp names no URL}; shift ;;
            *) out=$(cd "$CALLER_DIR" && realpath -m "$1") ;;
        esac
        shift
    done
    # build/ is the builds' and the tests' own, and they delete what is in it.
    case "$out/" in
        "$(realpath -m "$ROOT/build")/"*)
            echo "zorvan.sh: $out is inside $ROOT/build, which builds and tests delete; name a folder outside it" >&2
            exit 2 ;;
    esac
    if [ $check = 1 ]; then
        # Signatures carry the time they were made: only the unsigned release is compared.
        forget_signing
        JOBS=$JOBS "$RELEASE" check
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
        install-test)
            forget_signing
            cmd_setup
            cmd_build win32 >/dev/null
            cmake --preset native >/dev/null
            cmake --build --preset native -j "$JOBS" --target zorvan_release_tests >/dev/null
            dist_build "$RELEASE_UNDER_TEST"
            release_tests ;;
        help | --help | -h) usage ;;
        *) { echo "zorvan.sh: unknown command $command"; usage; } >&2; exit 2 ;;
    esac
}

main "$@"
