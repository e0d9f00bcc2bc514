#!/usr/bin/env bash
# Pictures of the setup program's pages, for the README: the setup program under a virtual X
# display, in a Wine prefix of its own whose windows Wine draws with its X11 driver, on a machine
# where the chat host keeps its plug-ins in C:\Quibbel2\Plugins.
#
#   packaging/screenshots.sh SETUP.EXE OUTDIR   setup-folder.png (the first page) and
#                                               setup-installed.png (the last page, once it
#                                               has installed) into OUTDIR
#   packaging/screenshots.sh --check SETUP.EXE  two runs, with this machine's free disk space
#                                               changed in between, give the same bytes
#
# The same setup program gives the same pictures on any machine: the folder it installs into
# (the 32-bit Program Files) is a drive of its own of a fixed size, so the folder page shows that
# drive's free space rather than this machine's, and only the window is pictured, not a desktop
# with a clock. Mounting that drive needs root (or sudo without a password). Needs Xvfb, xdotool
# and ImageMagick, and the setup program's window title "Zorvan Now Playing VERSION Setup".
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
say() { printf '==> %s\n' "$*" >&2; }
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo -n "$@"; fi; }

# take SETUP.EXE OUTDIR WORK: the two pictures of one run, in WORK (made anew, removed after).
take() {
    local setup=$1 out=$2 work=$3
    local version
    version=$(basename "$setup" | sed -n 's/^zorvan-nowplaying-\(.*\)-setup\.exe$/\1/p')
    [ -n "$version" ] || { say "$setup is not named as a release's setup program"; return 1; }
    rm -rf "$work"
    mkdir -p "$work" "$out"
    (
        export WINEPREFIX=$work/wineprefix
        local xvfb="" drive="$WINEPREFIX/drive_c/Program Files (x86)"
        cleanup() {
            wineserver -k </dev/null >/dev/null 2>&1 || true
            [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
            ! mountpoint -q "$drive" 2>/dev/null || as_root umount "$drive" || true
            rm -rf "$work"
        }
        trap cleanup EXIT
        # A display that no one else uses: Xvfb picks it and writes its number.
        Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 \
            3>"$work/display" &
        xvfb=$!
        local i
        for i in $(seq 1 100); do
            [ ! -s "$work/display" ] || break
            sleep 0.2
        done
        [ -s "$work/display" ] || { say "Xvfb did not start"; exit 1; }
        export DISPLAY=:$(head -1 "$work/display")
        wine wineboot -i </dev/null >/dev/null 2>&1 || true
        wineserver -w </dev/null >/dev/null 2>&1 || true
        mkdir -p "$WINEPREFIX/drive_c/Quibbel2/Plugins" "$drive"
        as_root mount -t tmpfs -o "size=32m,mode=0755,uid=$(id -u),gid=$(id -g)" zorvan-screenshots \
            "$drive" 2>/dev/null || {
            say "no drive of fixed size could be mounted (that needs root): no pictures taken"
            exit 1
        }
        wine reg add 'HKLM\SOFTWARE\Varnock\Quibbel2' /v PluginDir /d 'C:\Quibbel2\Plugins' /f \
            /reg:32 </dev/null >/dev/null 2>&1
        wine "$setup" </dev/null >/dev/null 2>&1 &
        local window=""
        for i in $(seq 1 60); do
            window=$(xdotool search --name "Zorvan Now Playing $version Setup" 2>/dev/null) || true
            window=${window%%$'\n'*}
            [ -z "$window" ] || break
            sleep 1
        done
        [ -n "$window" ] || { say "the setup program's window did not show"; exit 1; }
        local page
        for page in folder installed; do
            if [ "$page" = installed ]; then
                # The last page once the install is done: NSIS then ends the window's title so.
                for i in $(seq 1 60); do
                    xdotool search --name "Zorvan Now Playing $version Setup: Completed" >/dev/null 2>&1 && break
                    sleep 1
                done
            fi
            sleep 3 # the page has drawn
            import -window "$window" "$work/$page.png"
            # Fewer colours keep the pictures small; strip drops the time stamps, so that the
            # same pages give the same files.
            convert "$work/$page.png" -colors 64 -strip "PNG8:$work/setup-$page.png"
            xdotool key --window "$window" Return 2>/dev/null # Install, Close
        done
        local shown
        shown=$(md5sum "$work"/setup-{folder,installed}.png | cut -d' ' -f1 | sort -u | wc -l)
        [ "$shown" = 2 ] || { say "the pictures do not show two different pages"; exit 1; }
        cp "$work"/setup-{folder,installed}.png "$out/"
    )
}

case "${1:-}" in
    --check)
        [ $# = 2 ] || { echo "usage: $0 --check SETUP.EXE" >&2; exit 2; }
        setup=$(realpath "$2")
        scratch=$root/build/screenshots-check
        rm -rf "$scratch"
        mkdir -p "$scratch"
        take "$setup" "$scratch/first" "$scratch/work"
        # Another free disk space on this machine's drive for the second run.
        fallocate -l 256M "$scratch/filler" 2>/dev/null || head -c 256M /dev/zero >"$scratch/filler"
        take "$setup" "$scratch/second" "$scratch/work"
        rm -f "$scratch/filler"
        if diff -r "$scratch/first" "$scratch/second" >/dev/null; then
            say "screenshots: two runs, 256 MB less free disk space in the second, gave the same two pictures"
            rm -rf "$scratch"
        else
            say "screenshots: two runs gave different pictures; both are in $scratch"
            exit 1
        fi ;;
    -* | "") echo "usage: $0 SETUP.EXE OUTDIR | --check SETUP.EXE" >&2; exit 2 ;;
    *)
        [ $# = 2 ] || { echo "usage: $0 SETUP.EXE OUTDIR | --check SETUP.EXE" >&2; exit 2; }
        setup=$(realpath "$1") out=$(realpath -m "$2")
        take "$setup" "$out" "$root/build/screenshots"
        say "screenshots: setup-folder.png and setup-installed.png in $out" ;;
esac
