#!/usr/bin/env python3
"""Lists the weak stand-ins linked into an executable against the weak definitions in the sources.

usage: check-stand-ins.py EXECUTABLE SOURCE_DIR

A stand-in is a weak definition (STAND_IN or __attribute__((weak))) in the sources, marked with a
"stand-in:" comment in its file. Its real unit replaces it by being linked in: the linker then keeps
the strong definition. When the real definition's signature has drifted, both are linked: the weak
one stays in use under the old signature while the real one exists. That fails the check, as does a
weak definition without a "stand-in:" marker in its file. Stand-ins whose real definition replaced
them are listed as stale (their source can go).
"""
import re
import subprocess
import sys
from pathlib import Path

WEAK = re.compile(r"\b(?:STAND_IN|__attribute__\(\(weak\)\))\s")
# The name just before the parameter list: an identifier, possibly qualified, or an operator.
NAME = re.compile(r"((?:[A-Za-z_]\w*::)*(?:operator\s*\S+?|~?[A-Za-z_]\w*))\s*\($")
VARIABLE = re.compile(r"((?:[A-Za-z_]\w*::)*[A-Za-z_]\w*)\s*(?:\[[^\]]*\])?\s*(?:=[^;]*)?(?:\{[^}]*\})?;$")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def weak_definitions(source_dir):
    """(name, file) of every weak definition in the sources; the macro's own definition is skipped."""
    found = []
    for path in sorted(Path(source_dir).rglob("*")):
        if path.suffix not in (".cpp", ".h", ".cc", ".hpp") or not path.is_file():
            continue
        raw = path.read_text(errors="replace")
        text = strip_comments(raw)
        for m in WEAK.finditer(text):
            line_start = text.rfind("\n", 0, m.start()) + 1
            if text[line_start:m.start()].lstrip().startswith("#"):
                continue  # the macro's definition
            rest = text[m.end():]
            head = rest[: min([i for i in (rest.find("{"), rest.find(";")) if i >= 0] or [len(rest)])]
            paren = head.find("(")
            if paren >= 0:
                name = NAME.search(re.sub(r"\s+", " ", head[: paren + 1]))
            else:
                name = VARIABLE.search(re.sub(r"\s+", " ", rest[: rest.find(";") + 1]).strip())
            if name:
                found.append((re.sub(r"\s+", "", name.group(1)), path, "stand-in:" in raw))
    return found


def linked_symbols(executable):
    """Demangled name without parameters -> set of (kind, full demangled name)."""
    out = subprocess.run(["nm", "-C", "--defined-only", executable], check=True, capture_output=True, text=True)
    symbols = {}
    for line in out.stdout.splitlines():
        parts = line.split(" ", 2)
        if len(parts) != 3:
            continue
        kind, full = parts[1], parts[2]
        if "[clone" in full or ")::" in full:
            continue  # a split-off part of a function, or a static inside one
        base = full.split("(", 1)[0] if "(" in full else full
        symbols.setdefault(base, set()).add((kind, full))
    return symbols


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    executable, source_dir = sys.argv[1], sys.argv[2]
    symbols = linked_symbols(executable)
    failures, in_use, stale = [], [], []
    for name, path, marked in weak_definitions(source_dir):
        entries = symbols.get(name, set())
        weak = sorted(full for kind, full in entries if kind in ("W", "V", "w", "v"))
        strong = sorted(full for kind, full in entries if kind in ("T", "D", "B", "R"))
        if not marked:
            failures.append(f"{path}: weak definition of {name} without a 'stand-in:' marker in its file")
        if weak and strong:
            failures.append(f"{path}: stand-in {', '.join(weak)} is linked beside the real {', '.join(strong)}")
        elif weak:
            in_use.append(f"{name} ({path})")
        elif strong:
            stale.append(f"{name} ({path})")
    for line in sorted(set(in_use)):
        print("stand-in in use:", line)
    for line in sorted(set(stale)):
        print("stale stand-in (its real definition is linked):", line)
    for line in failures:
        print("FAIL:", line)
    print(f"{len(set(in_use))} stand-ins in use, {len(set(stale))} stale, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
