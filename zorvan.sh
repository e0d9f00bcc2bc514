#!/usr/bin/env bash
# Everything a developer or CI does with the plug-in, from a fresh machine:
#   ./zorvan.sh host [--ansi-player] [--player TITLE]   build, register and open the stand-in chat host
#                          with the stand-in player playing a sample song (or TITLE)
#   ./zorvan.sh test       install what is missing, build both ways and run every test
#   ./zorvan.sh setup      install the cross compiler and Wine (idempotent)
#   ./zorvan.sh build      build zorvan.dll (build/win32/bin) and the native tests
#   ./zorvan.sh prefix start|stop|status   the server of the private Wine prefix of build/win32
#                          (or ZORVAN_WINEPREFIX): started until stopped; status exits 3 when
#                          none runs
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
    # The host tested in a terminal.
    command -v tmux >/dev/null || missing+=(tmux)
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

# The process ID of the Wine server of $WINEPREFIX: the one whose folder is named after the
# prefix's device and inode, as Wine names it. False when none runs.
prefix_server_pid() {
    [ -d "$WINEPREFIX" ] || return 1
    local name pid
    name=$(stat -c 'server-%d-%i' "$WINEPREFIX" | awk -F- '{ printf "server-%x-%x", $2, $3 }')
    for pid in $(pgrep wineserver 2>/dev/null); do
        [ "$(basename "$(readlink "/proc/$pid/cwd" 2>/dev/null)")" = "$name" ] && { echo "$pid"; return 0; }
    done
    return 1
}

prefix_server_running() { prefix_server_pid >/dev/null; }

# The running server as "PID START-TIME": a process ID alone may be reused by another program.
prefix_server_identity() {
    local pid stat fields
    pid=$(prefix_server_pid) || return 1
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
    read -r -a fields <<<"${stat##*) }"
    echo "$pid ${fields[19]}"
}

# Who stops the prefix's server, so that no command ends another's session and none stops a
# server a developer runs. Every command that uses the server holds a shared lock on
# .zorvan-users.lock for its lifetime. A server a command of this script started is recorded in
# .zorvan-started; it stops when its last user ends, and only then. A server a developer started
# by hand, or with `prefix start`, is not recorded and runs on until they stop it. Starting, and
# the last user's test and stop, each hold .zorvan-start.lock, so a command that starts while the
# last one ends either joins the running server or finds it stopped and starts another.
PREFIX_START_LOCK="" PREFIX_USERS_LOCK=""

# Wine's programs that outlive this command (the server, the desktop) must not hold its locks.
without_prefix_locks() { "$@" {PREFIX_START_LOCK}>&- {PREFIX_USERS_LOCK}>&-; }

# Refuses a folder named as the prefix that holds another prefix's files: a folder is made anew
# only when it is ours, empty (but for the locks) or one whose making began here (.zorvan-making).
prefix_refuse_foreign() {
    [ -d "$WINEPREFIX" ] && [ ! -f "$WINEPREFIX/.zorvan-ready" ] && [ ! -f "$WINEPREFIX/.zorvan-making" ] ||
        return 0
    local other
    other=$(find "$WINEPREFIX" -mindepth 1 -maxdepth 1 ! -name .zorvan-start.lock ! -name .zorvan-users.lock -print -quit)
    if [ -n "$other" ]; then
        echo "zorvan.sh: $WINEPREFIX holds files of another Wine prefix; name a new folder" >&2
        exit 2
    fi
}

# Makes the prefix when it is not there, and joins its server, starting it when none runs.
# PREFIX_STARTED says whether this call started it.
prefix_start() {
    if [ -L "$WINEPREFIX" ] || [ -e "$WINEPREFIX" ]; then
        if [ ! -d "$WINEPREFIX" ]; then
            echo "zorvan.sh: $WINEPREFIX is not a folder; name a folder for the Wine prefix" >&2
            exit 2
        fi
    fi
    prefix_refuse_foreign # before anything is written into it
    mkdir -p "$WIN_BUILD" "$WINEPREFIX"
    exec {PREFIX_START_LOCK}>>"$WINEPREFIX/.zorvan-start.lock" {PREFIX_USERS_LOCK}>>"$WINEPREFIX/.zorvan-users.lock"
    flock "$PREFIX_START_LOCK"
    flock -s "$PREFIX_USERS_LOCK"
    PREFIX_CREATED=0 PREFIX_STARTED=0
    if [ ! -f "$WINEPREFIX/.zorvan-ready" ]; then
        prefix_refuse_foreign
        PREFIX_CREATED=1
        say "creating the Wine prefix $WINEPREFIX"
        touch "$WINEPREFIX/.zorvan-making"
        find "$WINEPREFIX" -mindepth 1 -maxdepth 1 ! -name .zorvan-making ! -name .zorvan-start.lock \
            ! -name .zorvan-users.lock -exec rm -rf {} +
        without_prefix_locks wine wineboot -i </dev/null >/dev/null 2>&1 || true
        # Windows without an X display.
        without_prefix_locks wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
        # Let the short-lived server of the set-up write the registry and exit.
        without_prefix_locks wineserver -w </dev/null >/dev/null 2>&1 || true
        touch "$WINEPREFIX/.zorvan-ready"
        rm -f "$WINEPREFIX/.zorvan-making"
    fi
    # A persistent server and desktop, detached from every pipe: otherwise the desktop process
    # that each windowed program starts inherits the test runner's output and holds it open.
    # (wineserver -p fails when a server runs already.)
    if ! prefix_server_running &&
        without_prefix_locks wineserver -p </dev/null >/dev/null 2>&1; then
        PREFIX_STARTED=1
        prefix_server_identity >"$WINEPREFIX/.zorvan-started" || rm -f "$WINEPREFIX/.zorvan-started"
    fi
    without_prefix_locks wine wineboot </dev/null >/dev/null 2>&1 || true
    # (A second one for the same prefix finds the desktop there and ends.) Started through
    # `start`, which returns once the server knows the desktop's process: one still on its way to
    # the server when the last user stops it would start a server of its own.
    without_prefix_locks setsid -w wine start /b explorer /desktop </dev/null >/dev/null 2>&1 || true
    flock -u "$PREFIX_START_LOCK"
}

# Whether the running server is the one a command of this script started.
prefix_started_by_a_command() {
    local recorded running
    recorded=$(cat "$WINEPREFIX/.zorvan-started" 2>/dev/null) || return 1
    running=$(prefix_server_identity) || running=""
    [ "$recorded" = "$running" ] && return 0
    rm -f "$WINEPREFIX/.zorvan-started" # that server has ended
    return 1
}

# Stops the server and every program in it, and returns once it has ended, so that a command
# starting next finds none.
prefix_stop() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    # (The server lets go of Wine's own lock a moment before its process ends.)
    local tries
    for tries in $(seq 300); do
        prefix_server_running || break
        sleep 0.1
    done
    rm -f "$WINEPREFIX/.zorvan-started"
}

# Lets go of the prefix's locks (unlocked, not only closed: a program of this command that
# outlives it holds the same ones).
prefix_leave() {
    flock -u "$PREFIX_USERS_LOCK"
    flock -u "$PREFIX_START_LOCK"
    exec {PREFIX_USERS_LOCK}>&- {PREFIX_START_LOCK}>&-
    PREFIX_START_LOCK="" PREFIX_USERS_LOCK=""
}

# What a command that uses the prefix does when it ends: when it was the server's last user and a
# command of this script started the server, the server stops.
prefix_stop_if_started() {
    [ -n "$PREFIX_USERS_LOCK" ] || return 0
    flock "$PREFIX_START_LOCK"
    # (Another command takes a user's lock only while it holds the start lock.)
    if flock -n "$PREFIX_USERS_LOCK" && prefix_started_by_a_command; then
        prefix_stop
    fi
    prefix_leave
}

cmd_prefix() {
    local where=${WINEPREFIX#"$ROOT/"} pid
    case "${1:-}" in
        start)
            prefix_start
            # The developer's from now on: no command's end stops it.
            rm -f "$WINEPREFIX/.zorvan-started"
            prefix_leave
            if [ "$PREFIX_STARTED" = 0 ]; then
                say "the server of the Wine prefix $where runs already; nothing started"
            elif [ "$PREFIX_CREATED" = 1 ]; then
                say "created the Wine prefix $where and started its server and desktop"
            else
                say "started the server and desktop of the Wine prefix $where"
            fi ;;
        stop)
            if [ -f "$WINEPREFIX/.zorvan-start.lock" ]; then
                exec {PREFIX_START_LOCK}>>"$WINEPREFIX/.zorvan-start.lock"
                flock "$PREFIX_START_LOCK"
            fi
            if prefix_server_running; then
                prefix_stop
                say "stopped the server of the Wine prefix $where and every program in it"
            else
                say "the Wine prefix $where had no server running; nothing stopped"
            fi ;;
        status)
            if pid=$(prefix_server_pid); then
                say "the server of the Wine prefix $where runs (process $pid)"
            else
                say "the Wine prefix $where has no server running"
                exit 3
            fi ;;
        *) echo "usage: $0 prefix start|stop|status" >&2; exit 2 ;;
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
    "$ROOT/tests/script/terminal_test.sh"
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
        host_at_terminal env LC_ALL=C.UTF-8 wine "$WIN_BUILD/bin/zvhost.exe" "$@"
    else
        host_at_terminal wine "$WIN_BUILD/bin/zvhost.exe" "$@"
    fi
}

# Runs the host; at a terminal, so that Ctrl-Z and fg give it back as it was. Wine's console
# puts the terminal in a mode of its own (it echoes and edits the line itself); a shell that
# stops the job on Ctrl-Z brings back its own mode, and fg does not put Wine's back, so the host
# would see no Enter and typed lines would only be echoed. This script waits for the host in the
# background (it would run no trap while the host runs in the foreground), notes the terminal's
# mode when Ctrl-Z stops the job, and sets it again once fg continues it.
host_at_terminal() {
    if [ ! -t 0 ]; then
        "$@"
        return
    fi
    local pid status=0
    trap host_suspended TSTP
    # Ctrl-C is the host's to answer (it ends the session); this script waits for that end.
    trap : INT
    # (Explicitly the terminal: a command in the background reads nothing otherwise.)
    "$@" <&0 &
    pid=$!
    while :; do
        wait "$pid" && status=0 || status=$?
        # A trap ends the wait early; the host runs on.
        kill -0 "$pid" 2>/dev/null || break
    done
    trap - TSTP INT
    return "$status"
}

host_suspended() {
    local mode
    mode=$(stty -g) || mode=""
    trap - TSTP
    kill -TSTP $$ # stopped here until fg
    [ -z "$mode" ] || stty "$mode"
    trap host_suspended TSTP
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
