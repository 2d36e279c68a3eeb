#!/usr/bin/env python3
"""Checks the Linux program as the system will load it: position-independent
(so its addresses are randomised), relocations read-only once it has started
(RELRO with BIND_NOW), and, with --static, needing no shared library or
loader at all (static-pie).

    check_elf.py READELF PROGRAM [--static]
"""
import re
import subprocess
import sys


def main() -> int:
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    readelf, program = sys.argv[1:3]
    static = sys.argv[3:] == ["--static"]
    headers = subprocess.run([readelf, "-h", "-l", "-d", "-W", program], capture_output=True,
                             text=True, check=True).stdout
    kind = re.search(r"^\s*Type:\s+(\w+)", headers, re.M)
    segments = set(re.findall(r"^\s+([A-Z_]+)\s+0x", headers, re.M))
    flags = " ".join(re.findall(r"\((?:FLAGS|FLAGS_1)\)\s+(?:Flags: )?(.*)$", headers, re.M))
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", headers)
    print(f"{program}: type {kind.group(1) if kind else '?'}, "
          f"segments {' '.join(sorted(segments))}, flags {flags or 'none'}, "
          f"needs {', '.join(needed) or 'no shared library'}")
    problems = []
    if not kind or kind.group(1) != "DYN" or "PIE" not in flags.split():
        problems.append("not position-independent (PIE): its addresses are not randomised")
    if "GNU_RELRO" not in segments:
        problems.append("no RELRO segment")
    if "BIND_NOW" not in flags.split() and "NOW" not in flags.split():
        problems.append("no BIND_NOW: relocations stay writable")
    if static and ("INTERP" in segments or needed):
        problems.append("not static: it needs the loader or shared libraries")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
