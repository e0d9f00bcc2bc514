#!/usr/bin/env bash
# clang-tidy, with the checks of .clang-tidy, over the plug-in's own code (core/, nowplaying/,
# announce/, plugin/) as each build compiles it: the native build, and the win32 build parsed by
# clang as i686-w64-windows-gnu with the mingw-w64 headers and libstdc++ the cross compiler uses.
# Any warning fails. Both builds must have been configured and built (the generated headers);
# CMake writes their compile_commands.json.
#   tests/static/clang-tidy.sh [BUILD...]   BUILD is native or win32; both when none is named
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
jobs=${ZORVAN_TIDY_JOBS:-6}
[ $# -gt 0 ] || set -- native win32

# The product's sources that BUILD compiles, one a line, and the compiler it uses (first line).
compiled() { # BUILD
    python3 - "$root" "$root/build/$1/compile_commands.json" <<'EOF'
import json, os, shlex, sys
root, database = sys.argv[1], sys.argv[2]
entries = json.load(open(database))
floors = tuple(os.path.join(root, floor) + os.sep for floor in ("core", "nowplaying", "announce", "plugin"))
files = sorted({e["file"] for e in entries if e["file"].startswith(floors) and e["file"].endswith(".cpp")})
compiler = next(shlex.split(e["command"])[0] for e in entries if e["file"].endswith(".cpp"))
print(compiler)
print("\n".join(files))
EOF
}

# What clang needs besides the build's own flags to read the win32 sources as the cross compiler
# does: the target, and the compiler's include folders in its order, with clang's own built-in
# headers standing for GCC's (clang 14's MinGW driver does not find Debian's GCC in its
# "12-posix" folder, so the C++ library is named here).
win32_arguments() { # COMPILER
    echo --extra-arg=--target=i686-w64-windows-gnu
    echo --extra-arg=-nostdlibinc
    "$1" -xc++ -E -v /dev/null 2>&1 </dev/null | sed -n '/^#include <...> search starts here:$/,/^End of search list\.$/p' |
        sed -n 's/^ //p' | while read -r dir; do
        dir=$(realpath "$dir")
        case "$dir" in
            */include/c++*) echo "--extra-arg=-isystem$dir" ;;
            */lib/gcc/*) ;; # GCC's built-in headers; clang brings its own
            *) echo "--extra-arg=-idirafter$dir" ;;
        esac
    done
}

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
start=$SECONDS
summary=
failed=()
for build in "$@"; do
    database=$root/build/$build/compile_commands.json
    [ -f "$database" ] || { echo "clang-tidy: $database is missing; build $build first" >&2; exit 2; }
    mapfile -t lines < <(compiled "$build")
    files=("${lines[@]:1}")
    [ ${#files[@]} -gt 0 ] || { echo "clang-tidy: no source of the plug-in in $database" >&2; exit 2; }
    arguments=(-p "$root/build/$build" --quiet)
    if [ "$build" = win32 ]; then
        mapfile -t extra < <(win32_arguments "${lines[0]}")
        arguments+=("${extra[@]}")
    fi
    mkdir -p "$logs/$build"
    # One clang-tidy a file, in parallel; each writes its own log, shown in order afterwards.
    status=0
    printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} sh -c \
        'file=$1 dir=$2; shift 2
         clang-tidy "$@" "$file" >"$dir/$(echo "$file" | tr / _).log" 2>&1 || echo "$file" >>"$dir/failed"' \
        sh {} "$logs/$build" "${arguments[@]}" || status=$?
    for log in "$logs/$build"/*.log; do
        grep -vE '^[0-9]+ (warning|error)s? (and [0-9]+ (warning|error)s? )?generated\.$' "$log" | sed '$a\' || true
    done
    if [ -s "$logs/$build/failed" ] || [ $status -ne 0 ]; then
        failed+=("the $build build: $(sort "$logs/$build/failed" 2>/dev/null | sed "s|^$root/||" | paste -sd ' ')")
    fi
    summary+="${summary:+ and }${#files[@]} files of the $build build"
done
if [ ${#failed[@]} -gt 0 ]; then
    printf 'clang-tidy found warnings in %s\n' "${failed[@]}" >&2
    exit 1
fi
echo "==> clang-tidy: no warning in $summary ($((SECONDS - start)) s)" >&2
