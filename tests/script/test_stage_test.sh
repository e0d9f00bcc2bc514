#!/usr/bin/env bash
# `./zorvan.sh test STAGE FILTER` runs exactly the tests of STAGE that FILTER matches: one Wine
# test and one native test, each named whole, run alone (CTest says so), exit 0; a FILTER that
# matches none fails rather than passing with nothing run, for the release's tests before the
# release is built. Needs both builds (the test command's).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# (Both builds first: CTest lists the tests of a build that is there.)
"$root/zorvan.sh" build >"$out" 2>&1 || { fail "zorvan.sh build failed: $(tail -5 "$out")"; exit 1; }

for stage in wine native; do
    preset=$stage
    [ "$stage" = native ] || preset=win32
    # The first test CTest lists, as a regular expression that matches it alone.
    listing=$(cd "$root" && ctest --preset "$preset" -N 2>/dev/null)
    name=$(sed -n 's/^ *Test *#[0-9]*: //p' <<<"$listing")
    name=${name%%$'\n'*}
    if [ -z "$name" ]; then
        fail "ctest --preset $preset -N lists no test"
        continue
    fi
    filter="^$(sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"$name")\$"
    "$root/zorvan.sh" test "$stage" "$filter" >"$out" 2>&1
    status=$?
    ran=$(sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*/\1/p' "$out")
    summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of' "$out")
    if [ "$status" = 0 ] && [ "$ran" = "$name" ] && [[ $summary == *"failed out of 1" ]]; then
        echo "ok   zorvan.sh test $stage '$filter' runs $name alone" >&2
    else
        fail "zorvan.sh test $stage '$filter': exit $status, ran \"${ran//$'\n'/, }\", CTest said \"$summary\""
        tail -20 "$out" >&2
    fi
    "$root/zorvan.sh" test "$stage" 'NoTestIsNamedSo' >"$out" 2>&1
    status=$?
    if [ "$status" != 0 ] && grep -q 'No tests were found' "$out"; then
        echo "ok   zorvan.sh test $stage with a FILTER that matches no test fails (exit $status)" >&2
    else
        fail "zorvan.sh test $stage NoTestIsNamedSo: exit $status; $(tail -3 "$out")"
    fi
done

# The release's header tests take a GoogleTest filter: one that matches none is refused in one
# line before the release is built.
"$root/zorvan.sh" test release 'NoTestIsNamedSo' >"$out" 2>&1
status=$?
said=$(tail -1 "$out")
if [ "$status" = 2 ] && [ "$said" = "zorvan.sh: test release: the FILTER NoTestIsNamedSo matches none of the shipped DLL's header tests" ] &&
    ! grep -q '^==> the release, in' "$out"; then
    echo "ok   zorvan.sh test release with a FILTER that matches no test fails before building the release" >&2
else
    fail "zorvan.sh test release NoTestIsNamedSo: exit $status; $(tail -3 "$out")"
fi

[ "$failures" = 0 ] || { echo "$failures of the stage checks failed" >&2; exit 1; }
