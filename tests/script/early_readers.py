#!/usr/bin/env python3
"""Pipelines whose reader may stop before the writer is done, in shell scripts that set pipefail.

Under `set -o pipefail` such a pipeline fails whenever the writer is still writing when the
reader stops (SIGPIPE): `cmd | grep -q x`, `cmd | head -1`, `cmd | read v`, `cmd | grep -m1 x`,
`cmd | sed q`, `cmd | awk '{exit}'`, `cmd | cmp -s - f`. Its outcome is then chance. The way
out is to capture first (`out=$(cmd)`) and test that, with a here-string (`<<<"$out"`).

    early_readers.py FILE...   one line FILE:LINE: TEXT for each such pipeline; exit 1 if any

A pipe inside quotes, a comment or a here-document's body is no pipe; one inside `$(...)` is.
"""
import re
import sys

# The reader, as the command after the pipe (after assignments such as IFS= and a { or ( ).
GREP_STOPS = re.compile(r"^-[A-Za-z]*[qlLm]|^--(quiet|silent|max-count|files-with(out)?-match)")
READERS = re.compile(
    r"""^(?:[{(!]\s*)*(?:[A-Za-z_][A-Za-z0-9_]*=\S*\s+)*(?:command\s+|exec\s+)?
        (?P<cmd>[A-Za-z0-9_./-]+)(?P<rest>.*)$""",
    re.X,
)


def code_of(text):
    """The text with comments and here-document bodies removed, and every | or newline inside
    quotes made harmless; continued lines joined. Line numbers are kept."""
    out = []
    i, n = 0, len(text)
    # A stack of contexts: "'" single quotes, '"' double quotes, "(" a $( ) or ( ), "`".
    stack = []
    heredocs = []  # delimiters whose bodies start at the next newline
    at_word_start = True
    while i < n:
        c = text[i]
        top = stack[-1] if stack else None
        if top == "'":
            if c == "'":
                stack.pop()
            out.append("\x01" if c == "|" else c)
            i += 1
            continue
        if c == "\\" and i + 1 < n:
            if text[i + 1] == "\n":
                out.append("\x02\n")  # a continued line: joined below, the line count kept
            else:
                out.append("  ")
            i += 2
            at_word_start = False
            continue
        if top == '"':
            if c == '"':
                stack.pop()
                out.append(c)
            elif c == "$" and text.startswith("$(", i):
                stack.append("(")
                out.append("$(")
                i += 2
                at_word_start = True
                continue
            elif c == "`":
                stack.append("`")
                out.append(c)
            else:
                out.append("\x01" if c == "|" else c)
            i += 1
            continue
        # Code: the top level, or inside $( ), ( ) or ` `.
        if c == "#" and at_word_start:
            while i < n and text[i] != "\n":
                i += 1
            continue
        if c == "'":
            stack.append("'")
        elif c == '"':
            stack.append('"')
        elif c == "`":
            if top == "`":
                stack.pop()
            else:
                stack.append("`")
        elif c == "(":
            stack.append("(")
        elif c == ")" and top == "(":
            stack.pop()
        elif c == "<" and text.startswith("<<", i) and not text.startswith("<<<", i):
            m = re.match(r"<<-?\s*(['\"]?)([A-Za-z_][A-Za-z0-9_]*)\1", text[i:])
            if m:
                heredocs.append(m.group(2))
                out.append(m.group(0))
                i += len(m.group(0))
                continue
        elif c == "\n" and heredocs:
            out.append("\n")
            i += 1
            for word in heredocs:
                while i < n:
                    end = text.find("\n", i)
                    end = n if end < 0 else end
                    line = text[i:end]
                    out.append("\n")
                    i = end + 1
                    if line.strip() == word:
                        break
            heredocs = []
            at_word_start = True
            continue
        out.append(c)
        at_word_start = c in " \t\n;&|(){}"
        i += 1
    return "".join(out)


def findings(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    if not re.search(r"^\s*set\s+(-[A-Za-z]*\s+)*(-o\s+pipefail|-[A-Za-z]*o\s+pipefail)", text, re.M):
        return []
    code = code_of(text).split("\n")
    source = text.split("\n")
    found = []
    # A logical line: physical lines joined where one ends in | or a backslash.
    k = 0
    while k < len(code):
        start, line = k, code[k]
        while k + 1 < len(code) and line.rstrip().endswith(("|", "\x02", "&&")):
            k += 1
            line = line.rstrip().rstrip("\x02") + " " + code[k]
        k += 1
        for m in re.finditer(r"(?<![|])\|&?(?![|])\s*", line):
            after = line[m.end():]
            r = READERS.match(after)
            if not r:
                continue
            cmd, rest = r.group("cmd"), r.group("rest")
            if rest.lstrip().startswith(")"):
                continue  # a case pattern (a | head), no command
            # The command's own words: up to the next operator.
            words = re.split(r"\|\||&&|[|;)]", rest, maxsplit=1)[0].split()
            name = cmd.rsplit("/", 1)[-1]
            early = False
            if name in ("head", "read", "cmp"):
                early = True
            elif name in ("grep", "egrep", "fgrep", "zgrep"):
                early = any(GREP_STOPS.match(w) for w in words if w.startswith("-"))
            elif name == "sed":
                early = any(re.search(r"(^|[;'{}\s])[0-9$]*\s*[qQ]([0-9]*)\s*($|[;'}])", w) for w in words)
            elif name in ("awk", "gawk", "mawk"):
                early = "exit" in rest.split("|")[0]
            if early:
                found.append(f"{path}:{start + 1}: {source[start].strip()}")
                break
    return found


def main(paths):
    problems = []
    for path in paths:
        problems += findings(path)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
