#!/usr/bin/env python3
"""Checks the page's Asyncify list against the program as linked.

    check_asyncify.py LIST SYMBOLS

LIST is the list of functions made able to wait (src/platform/Browser.asyncify),
SYMBOLS the linker's map of the program's functions (--emit-symbol-map). Each
entry of the list must name at least one function of the program, with '*'
matching any text, as Asyncify matches it: an entry that names nothing was
renamed or removed in the code, and the page would stop at its first answer
(or, with a pattern left too wide, grow). Exit status 1, naming each such
entry, when one names nothing.
"""
import re
import sys


def entries(path: str) -> list[str]:
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def functions(path: str) -> list[str]:
    """The functions' names, as Asyncify reads them: \\XX escapes decoded."""
    names = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            name = line.rstrip("\n").partition(":")[2]
            names.append(re.sub(r"\\([0-9a-f]{2})", lambda m: chr(int(m.group(1), 16)), name))
    return names


def main() -> int:
    listed, linked = entries(sys.argv[1]), functions(sys.argv[2])
    unmatched = []
    for entry in listed:
        pattern = re.compile(".*".join(re.escape(part) for part in entry.split("*")) + r"\Z")
        if not any(pattern.match(name) for name in linked):
            unmatched.append(entry)
    for entry in unmatched:
        print(f"{sys.argv[1]}: '{entry}' names no function of the program: renamed or removed? "
              "Name the functions on the way from main to the read of an answer as they are now.")
    if not unmatched:
        print(f"each of the {len(listed)} entries of {sys.argv[1]} names a function of the program")
    return 1 if unmatched else 0


if __name__ == "__main__":
    sys.exit(main())
