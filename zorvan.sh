#!/usr/bin/env bash
# Everything a developer or CI does with the plug-in, from a fresh machine:
#   ./zorvan.sh host [--ansi-player] [--player TITLE]   build, register and open the stand-in chat host
#                          with the stand-in player playing a sample song (or TITLE)
#   ./zorvan.sh test [STAGE [FILTER]]   install what is missing, build both ways and run every test;
#                          STAGE alone: format, script, static, native, wine, release, installer,
#                          screenshots or fuzz; FILTER: the tests of that stage matching it (a CTest
#                          regular expression for native and wine, a GoogleTest filter for release
#                          and installer, a regular expression over the test scripts' or fuzz
#                          targets' names for script and fuzz)
#   ./zorvan.sh setup      install everything the commands need (idempotent); each command
#                          installs what it needs itself
#   ./zorvan.sh build      build zorvan.dll (build/win32/bin) and the native tests
#   ./zorvan.sh prefix start|stop [--force]|status   the server of the private Wine prefix of
#                          build/win32 (or ZORVAN_WINEPREFIX): started until stopped; stop refuses
#                          while another command uses it (--force: stops it all the same) and
#                          a prefix not made here (exit 2); status exits 3 when none runs
#   ./zorvan.sh fuzz [SECONDS]      run each fuzz target (clang, libFuzzer) for SECONDS (default 60);
#                          a line for each target and a verdict
#   ./zorvan.sh help       this list (also --help)
#   ./zorvan.sh bench [SAMPLES]     run the benchmark under Wine (SAMPLES: default 301)
#   ./zorvan.sh crash-example [FILE]   a crash report made up from the build at hand (or FILE, a
#                          zorvan.dll.debug or zorvan.dll with symbols), turned into a source line
#   ./zorvan.sh dist [--check] [--sign CERT KEY [--timestamp URL]] [[--] OUT]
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
# (A relative one is the caller's, like every path given to these commands; Wine takes only
# absolute ones.)
# (Not resolved further: a link under that name to anything but a folder is refused, never
# followed.)
case "${ZORVAN_WINEPREFIX:-/}" in
    /*) ;;
    *) ZORVAN_WINEPREFIX=$CALLER_DIR/$ZORVAN_WINEPREFIX ;;
esac
export WINEPREFIX=${ZORVAN_WINEPREFIX:-$WIN_BUILD/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The builds' parallel jobs: JOBS from the environment (a shared machine's share), else one a core.
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
export JOBS
case "$JOBS" in
    "" | *[!0-9]* | 0*) echo "zorvan.sh: JOBS=$JOBS is not a number of parallel jobs" >&2; exit 2 ;;
esac

say() { printf '==> %s\n' "$*" >&2; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# What each part needs, as the Debian packages that bring it: need PART... installs what is
# missing for those parts. A command asks only for what it uses, so that `host` on a fresh
# machine installs neither the release's nor the analysis tools.
#   win32: the cross compiler, widl, Wine, CMake, and GoogleTest's sources (the Wine tests
#          are part of the win32 build); native: g++ and GoogleTest; format: clang-format;
#   tidy: clang-tidy; fuzz: clang with libFuzzer and the sanitizers' runtime; release: the
#   installer compiler and the packaging and signing tools; locales: a locale with a
#   multi-byte ANSI code page for the Wine tests; terminal: tmux, for the host typed at in a
#   terminal; debugger: gdb, for the script's tests that catch the Wine server in a state of
#   its own; screenshots: a virtual X display and tools.
ALL_PARTS=(win32 native format tidy fuzz release locales terminal debugger)
missing_for() { # PART: adds its missing packages to MISSING
    case "$1" in
        win32)
            command -v i686-w64-mingw32-g++-posix >/dev/null || MISSING+=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686)
            command -v widl >/dev/null || MISSING+=(wine64-tools)
            { type -P wine >/dev/null && [ -d /usr/lib/i386-linux-gnu/wine/i386-windows ]; } || MISSING+=(wine wine32:i386 wine64)
            command -v cmake >/dev/null || MISSING+=(cmake)
            [ -f /usr/src/googletest/CMakeLists.txt ] || MISSING+=(googletest) ;;
        native)
            command -v cmake >/dev/null || MISSING+=(cmake)
            command -v g++ >/dev/null || MISSING+=(g++)
            [ -f /usr/src/googletest/CMakeLists.txt ] || MISSING+=(googletest)
            [ -f /usr/lib/x86_64-linux-gnu/libgtest.a ] || [ -f /usr/lib/libgtest.a ] || MISSING+=(libgtest-dev) ;;
        format) command -v clang-format >/dev/null || MISSING+=(clang-format) ;;
        tidy)
            command -v clang-tidy >/dev/null || MISSING+=(clang-tidy)
            command -v python3 >/dev/null || MISSING+=(python3) ;;
        fuzz)
            command -v cmake >/dev/null || MISSING+=(cmake)
            command -v clang++ >/dev/null || MISSING+=(clang)
            compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null ||
                MISSING+=(libclang-rt-dev) ;;
        release)
            command -v makensis >/dev/null || MISSING+=(nsis)
            command -v zip >/dev/null || MISSING+=(zip)
            command -v faketime >/dev/null || MISSING+=(faketime)
            command -v unzip >/dev/null || MISSING+=(unzip)
            command -v osslsigncode >/dev/null || MISSING+=(osslsigncode)
            command -v 7z >/dev/null || MISSING+=(p7zip-full)
            command -v openssl >/dev/null || MISSING+=(openssl)
            command -v python3 >/dev/null || MISSING+=(python3) ;;
        locales)
            # (Captured first: grep -q stops at the first match, and the listing's writer would
            # then fail by SIGPIPE under pipefail.)
            local locales
            locales=$(locale -a 2>/dev/null) || true
            grep -qix 'ja_JP.utf8' <<<"$locales" || MISSING+=(locales-all) ;;
        terminal) command -v tmux >/dev/null || MISSING+=(tmux) ;;
        debugger) command -v gdb >/dev/null || MISSING+=(gdb) ;;
        screenshots)
            command -v Xvfb >/dev/null || MISSING+=(xvfb)
            command -v xdotool >/dev/null || MISSING+=(xdotool)
            command -v import >/dev/null || MISSING+=(imagemagick) ;;
    esac
}

# Installs what PART... needs and is missing; NEED_INSTALLED: what it installed.
need() {
    MISSING=()
    local part package
    for part in "$@"; do missing_for "$part"; done
    NEED_INSTALLED=()
    for package in ${MISSING[@]+"${MISSING[@]}"}; do
        case " ${NEED_INSTALLED[*]} " in *" $package "*) ;; *) NEED_INSTALLED+=("$package") ;; esac
    done
    install_packages ${NEED_INSTALLED[@]+"${NEED_INSTALLED[@]}"}
}

cmd_setup() { need "${ALL_PARTS[@]}"; }

# Debian's packages PKG..., with the package lists brought up to date first; nothing when none
# is named. Without a terminal (CI), nothing is asked.
install_packages() {
    [ $# -gt 0 ] || return 0
    say "installing $*"
    local foreign
    foreign=$(dpkg --print-foreign-architectures)
    grep -qx i386 <<<"$foreign" || as_root dpkg --add-architecture i386
    # Another command (of another checkout, say) may be installing at the same moment: wait for
    # dpkg's and the package lists' locks rather than fail on them.
    as_root apt-get -o DPkg::Lock::Timeout=600 update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$@" >/dev/null
}

# [win32|native]: both builds, or the one named. Warnings are errors in both, for every command:
# one setting per build folder, so that `build` after `test` (or the other way round) finds
# nothing to do. ZORVAN_WERROR=OFF turns that off, and rebuilds.
cmd_build() {
    building cmd_build_unlocked "$@"
}
cmd_build_unlocked() {
    local werror=${ZORVAN_WERROR:-ON}
    if [ "${1:-}" != native ]; then
        cmake --preset win32 -DZORVAN_WERROR="$werror" >/dev/null
        cmake --build --preset win32 -j "$JOBS"
    fi
    if [ "${1:-}" != win32 ]; then
        cmake --preset native -DZORVAN_WERROR="$werror" >/dev/null
        cmake --build --preset native -j "$JOBS"
    fi
}

# Runs CMD... holding build/.zorvan-build.lock, which every command of this checkout holds while
# it builds: two that build at once (two `build`, `host` beside `test`) would break each other's
# build. A second one waits, and says for whom. Held only while building: a test run that calls
# this script again would otherwise wait for itself.
BUILD_LOCK=""
building() { # [--exec] CMD...: with --exec, CMD replaces this script and holds the lock to its end
    local exec=0
    [ "$1" != --exec ] || { exec=1; shift; }
    if [ -n "$BUILD_LOCK" ]; then "$@"; return; fi
    mkdir -p "$ROOT/build"
    local holder
    exec {BUILD_LOCK}>>"$ROOT/build/.zorvan-build.lock"
    if ! flock -n "$BUILD_LOCK"; then
        holder=$(cat "$ROOT/build/.zorvan-build.lock" 2>/dev/null) || holder=""
        say "waiting for another zorvan.sh building in this checkout${holder:+ (process $holder)}"
        flock "$BUILD_LOCK"
    fi
    echo "$$" >"$ROOT/build/.zorvan-build.lock"
    [ "$exec" = 0 ] || exec "$@"
    # (A failure ends this script under set -e, and the lock with it.)
    "$@"
    flock -u "$BUILD_LOCK"
    exec {BUILD_LOCK}>&-
    BUILD_LOCK=""
}

# The process ID of the Wine server of $WINEPREFIX: the process that holds the lock in the
# server's folder (named after the prefix's device and inode), as Wine itself decides that a server
# runs. (Not the server's working folder: the server moves into the prefix while it reads or saves
# the registry, and a wineserver -k or -w of the moment works in the same folder.) False when none
# runs.
prefix_server_pid() {
    [ -d "$WINEPREFIX" ] || return 1
    local numbers name pids lock inode locks id kind advisory mode holder file
    # (Of the folder a link names, as Wine takes it; an inode number may need more than 32 bits.)
    numbers=$(stat -L -c '%d %i' "$WINEPREFIX") || return 1
    # shellcheck disable=SC2086
    printf -v name 'server-%x-%x' $numbers
    pids=$(pgrep wineserver 2>/dev/null) || return 1
    # (A server keeps its lock file open; so, for a moment, does a wineserver -k.)
    # (find fails when one of them ends meanwhile; what it found holds.)
    # shellcheck disable=SC2046
    lock=$(find $(printf '/proc/%s/fd ' $pids) -lname "*/$name/lock" -print -quit 2>/dev/null) || true
    [ -n "$lock" ] && inode=$(stat -L -c %i "$lock" 2>/dev/null) || return 1
    locks=$(</proc/locks)
    while read -r id kind advisory mode holder file _; do
        [ "$kind" = POSIX ] && [ "$mode" = WRITE ] && [ "${file##*:}" = "$inode" ] || continue
        # (An inode of the same number on another device is not this lock.)
        [ -n "$(find "/proc/$holder/fd" -lname "*/$name/lock" -print -quit 2>/dev/null)" ] || continue
        echo "$holder"
        return 0
    done <<<"$locks"
    return 1
}

prefix_server_running() { prefix_server_pid >/dev/null; }

# Process PID as "PID START-TIME" (a process ID alone may be reused by another program); false
# when it has ended, also when it is a zombie.
process_identity() {
    local stat fields
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    read -r -a fields <<<"${stat##*) }"
    [ "${fields[0]}" != Z ] || return 1
    echo "$1 ${fields[19]}"
}

# The running server, as process_identity gives it.
prefix_server_identity() {
    local pid
    pid=$(prefix_server_pid) && process_identity "$pid"
}

# Who stops the prefix's server, so that no command ends another's session and none stops a
# server a developer runs. Every command that uses the server holds a shared lock on
# .zorvan-users.lock for its lifetime. A server a command of this script started is recorded in
# .zorvan-started; it stops when its last user ends, and only then. A server a developer started
# by hand, or with `prefix start`, is not recorded and runs on until they stop it. Starting, and
# the last user's test and stop, each hold .zorvan-start.lock, so a command that starts while the
# last one ends either joins the running server or finds it stopped and starts another.
PREFIX_START_LOCK="" PREFIX_USERS_LOCK=""

# No program this command starts holds its locks: one that outlived it (the server, the
# desktop, a host or player left behind) would hold the server's users' lock, or the build's.
# (A subshell, closing them, that becomes the program.)
without_prefix_locks() (
    for fd in $PREFIX_START_LOCK $PREFIX_USERS_LOCK $BUILD_LOCK; do eval "exec $fd>&-"; done
    exec "$@"
)
# Every Wine program of these commands, so.
wine() { without_prefix_locks wine "$@"; }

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
    # Ctrl-C reaches Wine's programs too, which answer it themselves and end as if nothing
    # happened: noted here, it ends the command once the step at hand is done, with the cleanup
    # below (a server started for this command stops).
    PREFIX_INTERRUPTED=0
    trap 'PREFIX_INTERRUPTED=1' INT
    trap prefix_cleanup EXIT
    prefix_start_lock
    flock -s "$PREFIX_USERS_LOCK"
    PREFIX_JOINED=1
    PREFIX_CREATED=0 PREFIX_STARTED=0
    if [ ! -f "$WINEPREFIX/.zorvan-ready" ]; then
        prefix_refuse_foreign
        PREFIX_CREATED=1
        say "creating the Wine prefix $WINEPREFIX"
        touch "$WINEPREFIX/.zorvan-making"
        find "$WINEPREFIX" -mindepth 1 -maxdepth 1 ! -name .zorvan-making ! -name .zorvan-start.lock \
            ! -name .zorvan-users.lock -exec rm -rf {} +
        wine wineboot -i </dev/null >/dev/null 2>&1 || true
        # Windows without an X display.
        wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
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
    wine wineboot </dev/null >/dev/null 2>&1 || true
    # (A second one for the same prefix finds the desktop there and ends.) Started through
    # `start`, which returns once the server knows the desktop's process: one still on its way to
    # the server when the last user stops it would start a server of its own.
    without_prefix_locks setsid -w wine start /b explorer /desktop </dev/null >/dev/null 2>&1 || true
    flock -u "$PREFIX_START_LOCK"
    trap - INT
    if [ "$PREFIX_INTERRUPTED" = 1 ]; then
        say "interrupted while starting the Wine prefix's server"
        exit 130
    fi
}

# The start lock, waited for with a word: its holder may be a command stopped with Ctrl-Z, which
# holds it until it is continued (fg) or ended. (Not let go around the steps instead: a second
# command would then take a half-made prefix, or a server about to stop, for ready.)
prefix_start_lock() {
    if ! flock -n "$PREFIX_START_LOCK"; then
        local holder
        holder=$(cat "$WINEPREFIX/.zorvan-start.lock" 2>/dev/null) || holder=""
        say "waiting for another zorvan.sh starting or stopping the Wine server of $WINEPREFIX${holder:+ (process $holder)}"
        flock "$PREFIX_START_LOCK"
    fi
    echo "$$" >"$WINEPREFIX/.zorvan-start.lock"
}

# What a command that used the prefix does as it ends, however it ends: nothing stops it part-way
# (a closed terminal sends SIGHUP more than once), and a terminal that hung up gets no output.
HUNG_UP=0
prefix_cleanup() {
    trap '' HUP INT TERM
    set +e
    [ "$HUNG_UP" = 0 ] || exec </dev/null >/dev/null 2>&1
    prefix_stop_if_started
}

# Whether the running server is the one a command of this script started: the process recorded
# as it started still runs.
prefix_started_by_a_command() {
    local recorded running
    recorded=$(cat "$WINEPREFIX/.zorvan-started" 2>/dev/null) || return 1
    running=$(process_identity "${recorded%% *}") || running=""
    [ "$recorded" = "$running" ] && return 0
    rm -f "$WINEPREFIX/.zorvan-started" # that server has ended
    return 1
}

# Stops the server and every program in it, and returns once it has ended, so that a command
# starting next finds none; false when it still runs half a minute later.
prefix_stop() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    # (wineserver -k can return before the server has ended: after its last SIGKILL, say.)
    local tries
    for tries in $(seq 300); do
        if ! prefix_server_running; then
            rm -f "$WINEPREFIX/.zorvan-started"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Lets go of the prefix's locks (unlocked, not only closed: a program of this command that
# outlives it holds the same ones).
prefix_leave() {
    flock -u "$PREFIX_USERS_LOCK"
    flock -u "$PREFIX_START_LOCK"
    exec {PREFIX_USERS_LOCK}>&- {PREFIX_START_LOCK}>&-
    PREFIX_START_LOCK="" PREFIX_USERS_LOCK="" PREFIX_JOINED=0
}

# What a command that uses the prefix does when it ends: when it was the server's last user and a
# command of this script started the server, the server stops.
PREFIX_JOINED=0
prefix_stop_if_started() {
    [ "$PREFIX_JOINED" = 1 ] || return 0
    prefix_start_lock
    # (Another command takes a user's lock only while it holds the start lock.)
    if flock -n "$PREFIX_USERS_LOCK" && prefix_started_by_a_command; then
        prefix_stop || say "the server of the Wine prefix $WINEPREFIX still runs half a minute after it was told to stop; try again with: $0 prefix stop"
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
            # Only a prefix these commands made: another's server is its owner's to stop.
            if [ -d "$WINEPREFIX" ] && [ ! -f "$WINEPREFIX/.zorvan-ready" ]; then
                echo "zorvan.sh: $WINEPREFIX is not a Wine prefix of zorvan.sh's; its server is not ours to stop" >&2
                exit 2
            fi
            if [ -f "$WINEPREFIX/.zorvan-start.lock" ]; then
                exec {PREFIX_START_LOCK}>>"$WINEPREFIX/.zorvan-start.lock" {PREFIX_USERS_LOCK}>>"$WINEPREFIX/.zorvan-users.lock"
                prefix_start_lock
                # A command using the server (a host, a test run) would lose its session: only
                # when asked.
                if [ "${2:-}" != --force ] && ! flock -n "$PREFIX_USERS_LOCK"; then
                    echo "zorvan.sh: the server of the Wine prefix $where is in use by another zorvan.sh command (a host, a test run); end it first, or stop it with: prefix stop --force" >&2
                    exit 2
                fi
            fi
            if pid=$(prefix_server_pid); then
                if ! prefix_stop; then
                    echo "zorvan.sh: the server of the Wine prefix $where (process $pid) still runs half a minute after it was told to stop" >&2
                    exit 1
                fi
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
        *) echo "usage: $0 prefix start|stop [--force]|status" >&2; exit 2 ;;
    esac
}

win_path() { wine winepath -w "$1" 2>/dev/null | tr -d '\r'; }


# The code follows .clang-format; a change that does not is reported before anything is built.
check_format() {
    command -v clang-format >/dev/null || { echo "zorvan.sh: clang-format is missing: the format cannot be checked" >&2; return 1; }
    git -C "$ROOT" ls-files '*.cpp' '*.h' | (cd "$ROOT" && xargs clang-format --dry-run --Werror)
}

# --- the tests, stage by stage ------------------------------------------------------------
# Each stage installs and builds what it needs (once per run), so that `test STAGE` runs alone.
TEST_STAGES=(format script static native wine release installer screenshots fuzz)
# The script's own tests: those that need nothing built run first, the others once the win32
# build and its Wine server are there.
SCRIPT_TESTS_FIRST=(zorvan_sh_test pipelines_test setup_race_test setup_needs_test)
SCRIPT_TESTS_BUILT=(prefix_owner_test terminal_test host_signals_test test_stage_test fuzz_interrupt_test)
BUILT=" "
SKIPPED=()

built() { # win32|native: builds it unless this run did
    case "$BUILT" in *" $1 "*) return 0 ;; esac
    cmd_build "$1"
    BUILT+="$1 "
}

release_under_test() {
    case "$BUILT" in *" release "*) return 0 ;; esac
    say "the release, in ${RELEASE_UNDER_TEST#"$ROOT/"}"
    dist_build "$RELEASE_UNDER_TEST"
    BUILT+="release "
}

# The script tests named in LIST-NAME whose names match FILTER (all when it is empty).
script_tests() { # LIST-NAME FILTER
    local -n list=$1
    local name
    for name in "${list[@]}"; do
        [ -z "$2" ] || [[ $name =~ $2 ]] || continue
        say "the script's own tests: $name"
        without_prefix_locks "$ROOT/tests/script/$name.sh"
    done
}

# The Wine server of build/win32 for the rest of the run, once: a second prefix_start would find
# our own server running and take it for someone else's, and leave it running at the end.
wine_server() {
    case "$BUILT" in *" server "*) return 0 ;; esac
    prefix_start
    BUILT+="server "
}

stage_format() { need format; check_format; }

stage_script() { # [FILTER] [first|built]
    local filter=${1:-} part=${2:-}
    cmd_setup
    [ "$part" = built ] || script_tests SCRIPT_TESTS_FIRST "$filter"
    [ "$part" != first ] || return 0
    built win32
    wine_server
    script_tests SCRIPT_TESTS_BUILT "$filter"
}

stage_static() {
    need win32 native tidy
    built win32
    built native
    "$ROOT/tests/static/clang-tidy.sh"
}

stage_native() { # [FILTER]
    need native
    built native
    say "native tests"
    ctest --preset native -j "$JOBS" --no-tests=error ${1:+-R "$1"}
}

stage_wine() { # [FILTER]
    need win32 locales
    built win32
    wine_server
    say "Windows tests under Wine"
    # Each test has its own time-out; a fault that hangs test after test ends the whole run
    # here too, with the names of the tests it reached, long before CI gives up.
    without_prefix_locks ctest --preset win32 --no-tests=error ${1:+-R "$1"} \
        --stop-time "$(date -d "+${ZORVAN_WINE_TEST_MINUTES:-10} min" +%H:%M:%S)"
}

# The shipped DLL's headers and the release script's output folder, on the release under test;
# with a FILTER, only the header tests it matches.
stage_release() { # [FILTER]
    need win32 native release
    built native
    local stage=$ROOT/build/release/stage
    if [ -n "${1:-}" ]; then
        # A FILTER that matches none fails, before the release is built.
        local listed
        listed=$(GTEST_FILTER=$1 "$NATIVE_BUILD/tests/release/zorvan_release_tests" --gtest_list_tests "$stage/zorvan.dll" "$stage/zorvan.dll.debug")
        if ! grep -q '^  ' <<<"$listed"; then
            echo "zorvan.sh: test release: the FILTER $1 matches none of the shipped DLL's header tests" >&2
            exit 2
        fi
    fi
    release_under_test
    say "the shipped DLL's headers"
    GTEST_FILTER=${1:-*} "$NATIVE_BUILD/tests/release/zorvan_release_tests" "$stage/zorvan.dll" "$stage/zorvan.dll.debug"
    [ -z "${1:-}" ] || return 0
    say "the release's output folder"
    "$ROOT/tests/release/output_folder.sh" "$stage" "$WIN_BUILD/release-folder"
}

# The setup program under Wine in a prefix of its own, and signing; a FILTER picks the
# installer tests (their program's GoogleTest filter), without the checks that need them all.
stage_installer() { # [FILTER]
    need win32 release
    built win32
    release_under_test
    say "the installer tests, and signing"
    ZORVAN_INSTALLER_FILTER=${1:-} without_prefix_locks "$ROOT/tests/installer/run.sh" "$RELEASE_UNDER_TEST"
}

stage_screenshots() {
    say "the setup program's pictures: two runs, the machine's free disk space changed in between"
    if [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; then
        need win32 release screenshots
        release_under_test
        "$ROOT/packaging/screenshots.sh" --check \
            "$RELEASE_UNDER_TEST/zorvan-nowplaying-$(release_version ZORVAN_VERSION_SHORT)-setup.exe"
    else
        say "skipped: the drive of fixed size they are taken on needs root"
        SKIPPED+=("screenshots (the drive they are taken on needs root)")
    fi
}

stage_fuzz() { # [FILTER]
    need fuzz
    say "fuzzing, ${ZORVAN_FUZZ_SECONDS:-15}s per target"
    "$ROOT/tests/fuzz/run.sh" "${ZORVAN_FUZZ_SECONDS:-15}" ${1:+"$1"}
}

# STAGE [FILTER] | nothing: every stage, in the order that builds each thing once.
cmd_test() {
    forget_signing
    if [ $# -gt 0 ]; then
        "stage_$1" "${2:-}"
        if [ ${#SKIPPED[@]} -eq 0 ]; then say "test $1${2:+ $2}: passed"; else say "test $1: skipped"; fi
        return
    fi
    cmd_setup
    stage_format
    stage_script "" first
    stage_static
    stage_native
    stage_wine
    stage_script "" built
    stage_release
    stage_installer
    stage_screenshots
    stage_fuzz
    if [ ${#SKIPPED[@]} -eq 0 ]; then
        say "all ${#TEST_STAGES[@]} stages passed: ${TEST_STAGES[*]}"
    else
        say "$((${#TEST_STAGES[@]} - ${#SKIPPED[@]})) of ${#TEST_STAGES[@]} stages passed and none failed; skipped: ${SKIPPED[*]}"
    fi
}

cmd_fuzz() {
    need fuzz
    # (Replaced by the run, so that a signal for this command, SIGTERM as well as Ctrl-C, reaches
    # the run, which ends its fuzzer.)
    exec "$ROOT/tests/fuzz/run.sh" "${1:-60}"
}

cmd_host() {
    need win32
    say "building zorvan.dll, the stand-in chat host and the stand-in player"
    cmd_build win32 >/dev/null
    prefix_start
    wine regsvr32 /s "$(win_path "$WIN_BUILD/bin/zorvan.dll")" </dev/null
    local plugins=$WIN_BUILD/plugins
    mkdir -p "$plugins"
    wine reg add 'HKLM\SOFTWARE\Varnock\Quibbel2' /v PluginDir /d "$(win_path "$plugins")" /f /reg:32 </dev/null >/dev/null
    say "zorvan.dll registered; the host's plug-in directory is $plugins"
    # Wine decodes the program's arguments, and what a terminal shows and sends, in the caller's
    # locale; one of plain ASCII (the C locale of a bare machine or CI) would turn every other
    # letter of a title into '?', so that one becomes UTF-8.
    if [ "$(locale charmap 2>/dev/null)" = ANSI_X3.4-1968 ]; then
        host_run env LC_ALL=C.UTF-8 wine "$WIN_BUILD/bin/zvhost.exe" "$@"
    else
        host_run wine "$WIN_BUILD/bin/zvhost.exe" "$@"
    fi
}

# Runs the host, and waits for it in the background, so that this script answers signals while
# it runs: SIGTERM or SIGHUP (the terminal closed) ends the host as Ctrl-C does, waits for it,
# and then cleans up; the host never runs on without this command.
# At a terminal, Ctrl-Z and fg give the host back as it was. Wine's console
# puts the terminal in a mode of its own (it echoes and edits the line itself); a shell that
# stops the job on Ctrl-Z brings back its own mode, and fg does not put Wine's back, so the host
# would see no Enter and typed lines would only be echoed. This script waits for the host in the
# background (it would run no trap while the host runs in the foreground), notes the terminal's
# mode when Ctrl-Z stops the job, and sets it again once fg continues it.
HOST_PID=""
host_run() {
    local status=0
    [ ! -t 0 ] || trap host_suspended TSTP
    # Ctrl-C is the host's to answer (it ends the session); this script waits for that end.
    trap : INT
    trap 'host_signalled HUP' HUP
    trap 'host_signalled TERM' TERM
    # (Explicitly this script's input: a command in the background reads nothing otherwise. The
    # subshell becomes the host, without this command's locks. Not without_prefix_locks: in the
    # background its own subshell would be a second process, with the locks, between the two.)
    (
        for fd in $PREFIX_START_LOCK $PREFIX_USERS_LOCK $BUILD_LOCK; do eval "exec $fd>&-"; done
        exec "$@"
    ) <&0 &
    HOST_PID=$!
    while :; do
        wait "$HOST_PID" && status=0 || status=$?
        # A trap ends the wait early; the host runs on.
        kill -0 "$HOST_PID" 2>/dev/null || break
    done
    HOST_PID=""
    trap - TSTP INT HUP TERM
    return "$status"
}

# SIGNAL: ends the host as Ctrl-C does, waits for it, and ends this command (the cleanup runs).
host_signalled() {
    trap '' HUP INT TERM
    if [ "$1" = HUP ]; then
        HUNG_UP=1
        exec </dev/null >/dev/null 2>&1
    fi
    kill -INT "$HOST_PID" 2>/dev/null || true
    local tries
    # (A host that does not end within moments of Ctrl-C is ended.)
    for tries in $(seq 100); do
        kill -0 "$HOST_PID" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$HOST_PID" 2>/dev/null || true
    wait "$HOST_PID" 2>/dev/null || true
    if [ "$1" = HUP ]; then exit 129; fi
    exit 143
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
    need win32
    cmd_build win32 >/dev/null
    prefix_start
    wine regsvr32 /s "$(win_path "$WIN_BUILD/bin/zorvan.dll")" </dev/null
    wine "$WIN_BUILD/bin/zvbench.exe" "$@"
}

# A crash report made up from the build at hand, and the steps that turn its address into a
# source line, each with what it prints: the read-me's example, never out of date.
cmd_crash_example() { # [FILE]: zorvan.dll or zorvan.dll.debug with symbols
    local file=${1:-}
    if [ -z "$file" ]; then
        need win32
        cmd_build win32 >/dev/null
        file=$WIN_BUILD/bin/zorvan.dll
    fi
    local dump symbols base function address load=0x71E50000 fault linked shown=${file#"$ROOT/"}
    dump=$(i686-w64-mingw32-objdump -p "$file")
    base=$(sed -n 's/^ImageBase[[:space:]]*//p' <<<"$dump")
    symbols=$(i686-w64-mingw32-nm -C "$file")
    # A place a few bytes into a function of ours that every title goes through.
    function=$(grep -m1 ' zorvan_nowplaying::SplitWindowTitle(' <<<"$symbols") ||
        { echo "zorvan.sh: $file has no symbols (the release's zorvan.dll.debug has them)" >&2; exit 2; }
    address=$((0x${function%% *} + 0x1e))
    fault=$(printf '0x%X' $((address - 0x$base + load)))
    linked=$(printf '%#x' $((fault - load + 0x$base)))
    echo "A report says zorvan.dll was loaded at $load and faulted at $fault; with $shown:"
    echo "\$ i686-w64-mingw32-objdump -p $shown | grep ImageBase"
    grep ImageBase <<<"$dump"
    echo "\$ printf '%#x\\n' \$(($fault - $load + 0x$base))"
    echo "$linked"
    echo "\$ i686-w64-mingw32-addr2line -p -f -i -e $shown $linked | c++filt"
    i686-w64-mingw32-addr2line -p -f -i -e "$file" "$linked" | c++filt
}

# --- the release ---------------------------------------------------------------------------
# packaging/release.sh builds it, tests/release/ and tests/installer/ hold its checks.

RELEASE=$ROOT/packaging/release.sh
# Where the test command and install-test build the release they test, so that a release in
# dist/ (one a developer signed, say) stays as it is.
RELEASE_UNDER_TEST=$ROOT/build/release-test

release_version() { "$RELEASE" version "$@"; }
# The release a test builds is never signed with the developer's publisher key, nor time-stamped
# by the real server: the signing tests bring a certificate and an authority of their own.
forget_signing() { unset ZORVAN_SIGN_CERT ZORVAN_SIGN_KEY ZORVAN_SIGN_TIMESTAMP ZORVAN_SIGN_PASSWORD_FILE; }
dist_build() { building "$RELEASE" build "$@"; }

cmd_screenshots() {
    forget_signing
    need win32 release screenshots
    # The release it pictures is built apart from dist/, which may hold a signed release.
    dist_build "$RELEASE_UNDER_TEST"
    "$ROOT/packaging/screenshots.sh" "$RELEASE_UNDER_TEST/zorvan-nowplaying-$(release_version ZORVAN_VERSION_SHORT)-setup.exe" \
        "$ROOT/docs"
}

# OUT, named once, as a folder.
dist_out() {
    [ -z "$named" ] || refuse_usage "dist takes one OUT folder, not $named and $1"
    [ -n "$1" ] || refuse_usage "dist: OUT is empty; name a folder"
    named=$1
    # Passed on as given, joined to the caller's folder when relative: the release script judges
    # the name itself (a link to nowhere, a line break), which resolving it here would hide.
    case "$1" in
        /*) out=$1 ;;
        *) out=$CALLER_DIR/$1 ;;
    esac
}

# [--check] [--sign CERT KEY] [--timestamp URL] [--] [OUT], read whole before anything is installed
# or built.
cmd_dist() {
    local check=0 out="" named="" var
    for var in ZORVAN_SIGN_CERT ZORVAN_SIGN_KEY ZORVAN_SIGN_PASSWORD_FILE; do
        [ -z "${!var:-}" ] || export "$var=$(cd "$CALLER_DIR" && realpath -m "${!var}")"
    done
    while [ $# -gt 0 ]; do
        case "$1" in
            --check) check=1 ;;
            --sign)
                { [ $# -ge 3 ] && is_value "$2" && is_value "$3"; } || refuse_usage "dist --sign needs a certificate and a key: --sign CERT KEY"
                ZORVAN_SIGN_CERT=$(cd "$CALLER_DIR" && realpath -m -- "$2")
                ZORVAN_SIGN_KEY=$(cd "$CALLER_DIR" && realpath -m -- "$3")
                export ZORVAN_SIGN_CERT ZORVAN_SIGN_KEY
                shift 2 ;;
            --timestamp)
                { [ $# -ge 2 ] && is_value "$2"; } || refuse_usage "dist --timestamp needs the time-stamp server's URL"
                export ZORVAN_SIGN_TIMESTAMP=$2
                shift ;;
            --)
                [ $# -le 2 ] || refuse_usage "dist takes one OUT folder, not ${*:2}"
                [ $# -eq 1 ] || dist_out "$2"
                shift $(($# - 1)) ;;
            -*) refuse_usage "dist: unknown option $1" ;;
            *) dist_out "$1" ;;
        esac
        shift
    done
    [ "$check" = 0 ] || [ -z "$out" ] || refuse_usage "dist --check builds in scratch folders of its own and takes no OUT"
    # build/ is the builds' and the tests' own, and they delete what is in it.
    case "$(realpath -m -- "${out:-$ROOT/dist}")/" in
        "$(realpath -m "$ROOT/build")/"*)
            echo "zorvan.sh: $out is inside $ROOT/build, which builds and tests delete; name a folder outside it" >&2
            exit 2 ;;
    esac
    need win32 release
    if [ $check = 1 ]; then
        # Signatures carry the time they were made: only the unsigned release is compared.
        forget_signing
        # (Replaced by the release script, so that a signal for this command reaches it.)
        exec "$RELEASE" check
    else
        building --exec "$RELEASE" build -- ${out:+"$out"}
    fi
}

# The commands, from the comment at the top of this file.
usage() { sed -n '2,/^set -e/p' "$ROOT/zorvan.sh" | sed '$d; s/^# \{0,1\}//'; }

# One line saying what is wrong, then the usage; exit 2.
refuse_usage() {
    { echo "zorvan.sh: $*"; usage; } >&2
    exit 2
}
# An option's value: present and not the next option.
is_value() { [ -n "$1" ] && [ "${1#-}" = "$1" ]; }
whole_number() { [[ $1 =~ ^[1-9][0-9]{0,8}$ ]]; }

is_stage() {
    local stage
    for stage in "${TEST_STAGES[@]}"; do [ "$1" != "$stage" ] || return 0; done
    return 1
}

# COMMAND ARGS...: refused (exit 2) unless ARGS are what COMMAND takes; checked before anything
# is installed or built.
check_arguments() {
    local command=$1
    shift
    local arg
    for arg in "$@"; do
        case "$arg" in -h | --help) usage; exit 0 ;; esac
    done
    case "$command" in
        setup | build | screenshots | install-test | help | --help | -h)
            [ $# -eq 0 ] || refuse_usage "$command takes no arguments, not $*" ;;
        prefix)
            { [ $# -eq 1 ] && { [ "$1" = start ] || [ "$1" = stop ] || [ "$1" = status ]; }; } ||
                [ "$*" = "stop --force" ] ||
                refuse_usage "prefix takes start, stop [--force] or status${1:+, not $*}" ;;
        fuzz)
            [ $# -le 1 ] || refuse_usage "fuzz takes one number of SECONDS, not $*"
            [ $# -eq 0 ] || whole_number "$1" || refuse_usage "fuzz SECONDS is a whole number of seconds above 0, not $1" ;;
        bench)
            [ $# -le 1 ] || refuse_usage "bench takes one number of SAMPLES, not $*"
            [ $# -eq 0 ] || whole_number "$1" || refuse_usage "bench SAMPLES is a whole number above 0, not $1" ;;
        crash-example)
            [ $# -le 1 ] || refuse_usage "crash-example takes one FILE, not $*"
            [ $# -eq 0 ] || [ -f "$1" ] || refuse_usage "crash-example: $1 is not a file"
            [ $# -eq 0 ] || [ "${1#-}" = "$1" ] || refuse_usage "crash-example: unknown option $1" ;;
        host)
            # The stand-in host's own options, so that a wrong one is named before anything is built.
            while [ $# -gt 0 ]; do
                case "$1" in
                    --ansi-player) ;;
                    # (A title that begins with -- is an option given where the title belongs.)
                    --player)
                        [ $# -ge 2 ] || refuse_usage "host --player needs the player's title"
                        [ "${2#--}" = "$2" ] || refuse_usage "host --player needs the player's title, not the option $2"
                        shift ;;
                    -*) refuse_usage "host: unknown option $1" ;;
                    *) refuse_usage "host takes options only, not $1" ;;
                esac
                shift
            done ;;
        test)
            [ $# -le 2 ] || refuse_usage "test takes a STAGE and a FILTER at most, not $*"
            [ $# -eq 0 ] || is_stage "$1" || refuse_usage "test: unknown stage $1 (the stages: ${TEST_STAGES[*]})"
            if [ $# -eq 2 ]; then
                case "$1" in
                    native | wine | release | installer | script | fuzz) [ -n "$2" ] || refuse_usage "test $1: the FILTER is empty" ;;&
                    script | fuzz)
                        local status=0
                        [[ "" =~ $2 ]] || status=$?
                        [ "$status" != 2 ] || refuse_usage "test $1: the FILTER $2 is not a valid regular expression" ;;&
                    script)
                        local name matched=0
                        for name in "${SCRIPT_TESTS_FIRST[@]}" "${SCRIPT_TESTS_BUILT[@]}"; do
                            [[ $name =~ $2 ]] && matched=1
                        done
                        [ "$matched" = 1 ] || refuse_usage "test script: the FILTER $2 matches none of the script's tests: ${SCRIPT_TESTS_FIRST[*]} ${SCRIPT_TESTS_BUILT[*]}" ;;
                    native | wine | release | installer | fuzz) ;;
                    *) refuse_usage "test $1 runs one check and takes no FILTER" ;;
                esac
            fi ;;
    esac
}

main() {
    cd "$ROOT"
    local command=${1:-help}
    shift || true
    check_arguments "$command" "$@"
    case "$command" in
        setup)
            cmd_setup
            if [ ${#NEED_INSTALLED[@]} -eq 0 ]; then
                say "setup: everything the build, the tests and the release need is installed"
            else
                say "setup: installed ${NEED_INSTALLED[*]}"
            fi ;;
        build) need win32 native; cmd_build ;;
        prefix) cmd_prefix "$@" ;;
        test) cmd_test "$@" ;;
        host) cmd_host "$@" ;;
        fuzz) cmd_fuzz "$@" ;;
        bench) cmd_bench "$@" ;;
        crash-example) cmd_crash_example ${1:+"$(cd "$CALLER_DIR" && realpath -- "$1")"} ;;
        dist) cmd_dist "$@" ;;
        screenshots) cmd_screenshots ;;
        install-test)
            forget_signing
            need win32 native release
            cmd_build win32 >/dev/null
            cmake --preset native -DZORVAN_WERROR="${ZORVAN_WERROR:-ON}" >/dev/null
            cmake --build --preset native -j "$JOBS" --target zorvan_release_tests >/dev/null
            BUILT=" win32 native "
            stage_release
            stage_installer ;;
        help | --help | -h) usage ;;
        *) { echo "zorvan.sh: unknown command $command"; usage; } >&2; exit 2 ;;
    esac
}

main "$@"
