#!/usr/bin/env python3
"""Checks a Windows .exe: built for the expected machine, and importing no DLL
beyond those every Windows system has.

    check_pe.py OBJDUMP PROCESSOR EXE     (PROCESSOR: i686 or x86_64)
"""
import re
import subprocess
import sys

FORMATS = {"i686": "pei-i386", "x86_64": "pei-x86-64"}
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}


def main() -> int:
    objdump, processor, exe = sys.argv[1:4]
    dump = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    fmt = re.search(r"file format (\S+)", dump)
    dlls = sorted(set(re.findall(r"DLL Name: (\S+)", dump)))
    print(f"{exe}: {fmt.group(1) if fmt else 'unknown format'}, imports {', '.join(dlls)}")
    ok = True
    if not fmt or fmt.group(1) != FORMATS[processor]:
        print(f"expected the format {FORMATS[processor]}")
        ok = False
    foreign = [d for d in dlls if d.lower() not in SYSTEM_DLLS]
    if foreign or not dlls:
        print(f"imports beyond {sorted(SYSTEM_DLLS)}: {foreign}")
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
