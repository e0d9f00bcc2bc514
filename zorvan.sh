#!/usr/bin/env bash
# Everything a developer or CI does with the plug-in, from a fresh machine:
#   ./zorvan.sh host [--ansi-player] [--player TITLE]   build, register and open the stand-in chat host
#                          with the stand-in player playing a sample song
#   ./zorvan.sh test       install what is missing, build both ways and run every test
#   ./zorvan.sh setup      install the cross compiler and Wine (idempotent)
#   ./zorvan.sh build      build zorvan.dll (build/win32/bin) and the native tests
#   ./zorvan.sh prefix start|stop   the private Wine prefix of build/win32
#   ./zorvan.sh fuzz [SECONDS]      run each fuzz target (clang, libFuzzer) for SECONDS
#   ./zorvan.sh bench      run the benchmark under Wine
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
    locale -a 2>/dev/null | grep -qix 'ja_JP.utf8' || missing+=(locales-all)
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    say "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386
    as_root apt-get update -qq
    as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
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
    if [ ! -f "$WINEPREFIX/.zorvan-ready" ]; then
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
    case "${1:-}" in
        start) prefix_start ;;
        stop) prefix_stop ;;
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
    ZORVAN_WERROR=ON cmd_build
    say "native tests"
    ctest --preset native -j "$JOBS"
    prefix_start
    trap prefix_stop EXIT
    say "Windows tests under Wine"
    ctest --preset win32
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
    if [ $# -eq 0 ]; then
        set -- --player "Some Artist - [Some Album #03] Some Song     [Zorvan2000]"
    fi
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

main() {
    cd "$ROOT"
    local command=${1:-help}
    shift || true
    case "$command" in
        setup) cmd_setup ;;
        build) cmd_setup; cmd_build "$@" ;;
        prefix) cmd_prefix "$@" ;;
        test) cmd_test ;;
        host) cmd_host "$@" ;;
        fuzz) cmd_fuzz "$@" ;;
        bench) cmd_bench "$@" ;;
        *) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; [ "$command" = help ] ;;
    esac
}

main "$@"
