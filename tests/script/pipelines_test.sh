#!/usr/bin/env bash
# No script of the repository lets a pipeline decide whose reader may stop before its writer is
# done (`| grep -q`, `| head`, `| read`, `| grep -m1`...): under pipefail the writer's SIGPIPE
# fails such a pipeline by chance. tests/script/early_readers.py finds them; here it is shown
# first to find each form in a fixture and to leave alone what is no such pipeline.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
scan=$root/tests/script/early_readers.py
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each line of the fixture after the set line: a pipeline the scan must name (early) or must not
# (fine), one a line, so that each finding names its line.
fixture=$work/fixture.sh
expected_lines=()
{
    echo '#!/usr/bin/env bash'
    echo 'set -euo pipefail'
} >"$fixture"
case_line() { # early|fine CODE
    printf '%s\n' "$2" >>"$fixture"
    [ "$1" = fine ] || expected_lines+=("$(wc -l <"$fixture")")
}
case_line early 'locale -a | grep -qix ja_JP.utf8 || echo missing'
case_line early 'dpkg --print-foreign-architectures | grep -qx i386'
case_line early 'first=$(ls / | head -1)'
case_line early 'ls / | head -n 1 >/dev/null'
case_line early 'ls / | read -r first'
case_line early 'ls / | IFS= read -r first'
case_line early 'ls / | grep -m1 usr'
case_line early 'ls / | grep --max-count=1 usr'
case_line early 'ls / | grep --quiet usr'
case_line early 'ls / | grep -l usr -'
case_line early 'ls / | sed -n 1p\;q'
case_line early 'ls / | sed q'
case_line early "ls / | awk '{ print; exit }'"
case_line early 'ls / | cmp -s - /dev/null'
case_line early 'ls / |& grep -q usr'
case_line early '[ "$(printf "%s\n" a b | sort | head -1)" = a ]'
case_line early 'ls / 2>&1 |'
case_line fine '    grep -qx usr'
# (the two lines above: one pipeline over two lines, named by its first)
expected_lines[${#expected_lines[@]}-1]=$(($(wc -l <"$fixture") - 1))
case_line early 'ls / \'
case_line fine '    | head -1'
expected_lines[${#expected_lines[@]}-1]=$(($(wc -l <"$fixture") - 1))
case_line fine 'out=$(ls /); grep -q usr <<<"$out"'
case_line fine 'grep -qx i386 <<<"$(dpkg --print-foreign-architectures)"'
case_line fine 'head -1 "$0" >/dev/null'
case_line fine 'ls / | grep usr | sort'
case_line fine 'ls / | tail -1'
case_line fine 'ls / | while read -r dir; do echo "$dir"; done'
case_line fine 'ls / || head -1 "$0"'
case_line fine "IFS='|' read -r a b <<<'x|y'"
case_line fine 'echo "a | head -1" "b | grep -q c"'
case_line fine "echo 'a | read b'"
case_line fine 'echo done # ls / | head -1'
case_line fine 'case x in a | head) ;; esac'
case_line fine 'ls / | sed -n "s/^u/U/p"'
case_line fine 'ls / | grep -v usr | grep -c .'
case_line fine 'cat <<TEXT'
case_line fine 'in a here-document, ls / | head -1 is only text'
case_line fine 'TEXT'
found=$(python3 "$scan" "$fixture")
got=$(sed -n 's/^[^:]*:\([0-9]*\):.*/\1/p' <<<"$found")
want=$(printf '%s\n' "${expected_lines[@]}")
if [ "$got" = "$want" ]; then
    echo "ok   the scan names each pipeline whose reader stops early, and only those (${#expected_lines[@]} of $(($(wc -l <"$fixture") - 2)) lines)" >&2
else
    fail "the scan over the fixture named lines $(tr '\n' ' ' <<<"$got")where it should name $(tr '\n' ' ' <<<"$want")"
    printf '%s\n' "$found" >&2
fi
# A script that does not set pipefail is left alone: there a pipeline's status is its reader's.
printf '#!/bin/sh\nls / | grep -q usr\n' >"$work/plain.sh"
[ -z "$(python3 "$scan" "$work/plain.sh")" ] || fail "the scan names a pipeline in a script without pipefail"

# The repository's scripts: every file git knows (or would add) that is a shell script by its
# name or its first line, wherever it is and whoever adds it.
scripts=()
while IFS= read -r -d '' file; do
    [ -f "$root/$file" ] || continue
    case "$file" in
        *.sh | *.bash) scripts+=("$root/$file") ;;
        *)
            first=$(head -c 64 "$root/$file" | tr -d '\0')
            first=${first%%$'\n'*}
            [[ $first =~ ^\#!.*(bash|/sh|env\ sh)([[:space:]]|$) ]] && scripts+=("$root/$file") ;;
    esac
done < <(git -C "$root" ls-files -z --cached --others --exclude-standard)
[ ${#scripts[@]} -gt 5 ] || fail "only ${#scripts[@]} scripts found in $root"
if found=$(python3 "$scan" "${scripts[@]}"); then
    echo "ok   none of the repository's ${#scripts[@]} scripts lets a pipeline whose reader stops early decide" >&2
else
    fail "pipelines whose reader may stop early, under pipefail (capture the output first and test it with <<<):"
    sed "s|^$root/||" <<<"$found" >&2
fi

[ "$failures" = 0 ] || { echo "$failures of the pipeline checks failed" >&2; exit 1; }
