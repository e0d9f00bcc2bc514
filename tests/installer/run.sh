#!/usr/bin/env bash
# The installer tests: the release's setup program, one whose zorvan.dll is damaged, an earlier
# one and a signed one, run by zorvan_installer_tests.exe under Wine in a prefix of their own
# (build/win32/installer/wineprefix, kept between runs that end well, made anew after one that
# did not), then the signatures of what the signed one installed.
#
#   tests/installer/run.sh RELEASE   RELEASE: the folder of the release under test
#
# ZORVAN_INSTALLER_FILTER (./zorvan.sh test installer FILTER): a GoogleTest filter; only the
# installer tests it matches run, and the checks after them, which look at what all of them
# leave, are skipped.
#
# Needs the win32 build (the test program) and build/release/stage (the release's own files).
set -euo pipefail
release=$(realpath "$1")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
win_build=$root/build/win32
stage=$root/build/release/stage
work=$win_build/installer
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

say() { printf '==> %s\n' "$*" >&2; }
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
win_path() { wine winepath -w "$1" 2>/dev/null | tr -d '\r'; }
prefix() { ZORVAN_WINEPREFIX=$WINEPREFIX "$root/zorvan.sh" prefix "$1"; }

# One run at a time: a second would delete the files and the prefix the first is using, and the
# first to end would stop the other's server.
mkdir -p "$win_build"
exec {run_lock}>>"$win_build/.zorvan-installer-tests.lock"
if ! flock -n "$run_lock"; then
    echo "zorvan.sh: the installer tests run already in this checkout (another test command or install-test); run them once it has ended" >&2
    exit 2
fi

version=$("$root/packaging/release.sh" version ZORVAN_VERSION_SHORT)
small=$work/small-drive
! mountpoint -q "$small" 2>/dev/null || as_root umount "$small"
# Everything but the prefix is made anew; the prefix only when the last run left it unclean.
mkdir -p "$work"
find "$work" -mindepth 1 -maxdepth 1 ! -name wineprefix -exec rm -rf {} +
if [ -d "$WINEPREFIX" ] && [ ! -f "$WINEPREFIX/.zorvan-installer-clean" ]; then
    say "the installer tests' prefix is not clean after the last run: making it anew"
    rm -rf "$WINEPREFIX"
fi
rm -f "$WINEPREFIX/.zorvan-installer-clean"
mkdir -p "$small"

# A drive with less room than zorvan.dll needs (256 KiB), where this machine lets us mount one.
full_drive=""
if { [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null; } &&
    as_root mount -t tmpfs -o size=256k,mode=1777 zorvan-small "$small" 2>/dev/null; then
    full_drive=X:
    # Unmounted however the run ends, Ctrl-C during the packaging below included.
    trap '! mountpoint -q "$small" || as_root umount "$small"' EXIT
else
    say "no small drive could be mounted (that needs root): the full-drive test is skipped"
fi
head -c 4096 "$stage/zorvan.dll" >"$work/zorvan.dll" # cut short
"$root/packaging/release.sh" setup "$work/zorvan.dll" "$work/damaged-setup.exe"
# An earlier plug-in: it works, but its bytes differ (the loader ignores what follows the image).
mkdir -p "$work/previous"
{ cat "$stage/zorvan.dll"; printf 'an earlier build'; } >"$work/previous/zorvan.dll"
"$root/packaging/release.sh" setup "$work/previous/zorvan.dll" "$work/previous-setup.exe"
"$root/tests/release/signed_release.sh" "$stage" "$work/signing"

# The prefix's server is stopped at the end only when this run started it.
started_server=1
! prefix status >/dev/null 2>&1 || started_server=0
prefix start
trap '[ "$started_server" = 0 ] || prefix stop; ! mountpoint -q "$small" || as_root umount "$small"' EXIT
small_folder=""
if [ -n "$full_drive" ]; then
    ln -sfn "$small" "$WINEPREFIX/dosdevices/x:"
    # The same drive as a folder under Program Files, where the setup program installs.
    ln -sfn "$small" "$WINEPREFIX/drive_c/Program Files (x86)/Small Drive"
    small_folder='C:\Program Files (x86)\Small Drive'
else
    rm -f "$WINEPREFIX/drive_c/Program Files (x86)/Small Drive"
fi
ZORVAN_SETUP=$(win_path "$release/zorvan-nowplaying-$version-setup.exe") \
    ZORVAN_DAMAGED_SETUP=$(win_path "$work/damaged-setup.exe") \
    ZORVAN_DAMAGED_DLL=$(win_path "$work/zorvan.dll") \
    ZORVAN_PREVIOUS_SETUP=$(win_path "$work/previous-setup.exe") \
    ZORVAN_RELEASE_DLL=$(win_path "$stage/zorvan.dll") \
    ZORVAN_MARKER_DLL=$(win_path "$win_build/bin/zorvan_marker.dll") \
    ZORVAN_FULL_DRIVE=$full_drive \
    ZORVAN_FULL_FOLDER=$small_folder \
    ZORVAN_SIGNED_SETUP=$(win_path "$(echo "$work"/signing/dist/*-setup.exe)") \
    ZORVAN_SIGNED_COPIES=$(win_path "$work/signing/installed") \
    wine "$win_build/bin/zorvan_installer_tests.exe" ${ZORVAN_INSTALLER_FILTER:+"--gtest_filter=$ZORVAN_INSTALLER_FILTER"}
if [ -n "${ZORVAN_INSTALLER_FILTER:-}" ]; then
    touch "$WINEPREFIX/.zorvan-installer-clean"
    exit 0
fi
# The setup program and the uninstaller it writes carry no plug-in DLL of NSIS's own: NSIS
# unpacks those into the user's temporary folder, which that user's programs can change, and
# loads them there in the elevated program.
command -v 7z >/dev/null || { say "7z (p7zip-full) is missing: the setup program's contents cannot be listed"; exit 1; }
for packed in "$release/zorvan-nowplaying-$version-setup.exe" \
    "$work/signing/installed/Uninstall Zorvan Now Playing.exe"; do
    listing=$(7z l -ba "$packed") || { say "7z cannot list $packed"; exit 1; }
    if grep -i 'PLUGINSDIR' <<<"$listing"; then
        say "$(basename "$packed") unpacks the files above into the user's temporary folder"
        exit 1
    fi
done
# What the signed setup program installed: the DLL and the uninstaller it wrote.
"$root/tests/release/signed_release.sh" verify "$work/signing" "$work/signing/installed/zorvan.dll" \
    "$work/signing/installed/Uninstall Zorvan Now Playing.exe"
touch "$WINEPREFIX/.zorvan-installer-clean"
