#!/usr/bin/env python3
"""Checks a Windows .exe as Windows will meet it: built for the expected
machine, importing no DLL beyond those every Windows system has, with the
protections of a modern .exe (address-space randomisation, no code run from
data), and no link time in its headers, so that every build of one commit
gives the same file. With --program, it must also carry the resources that
Microsoft's compilers give every .exe: a manifest that asks for no elevation
(and so is never virtualized) and version information.

    check_pe.py OBJDUMP PROCESSOR EXE [--program VERSION]   (PROCESSOR: i686 or x86_64)
"""
import re
import subprocess
import sys

FORMATS = {"i686": "pei-i386", "x86_64": "pei-x86-64"}
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
PROTECTIONS = {"i686": ["DYNAMIC_BASE", "NX_COMPAT", "TERMINAL_SERVICE_AWARE"],
               "x86_64": ["DYNAMIC_BASE", "NX_COMPAT", "HIGH_ENTROPY_VA",
                          "TERMINAL_SERVICE_AWARE"]}
MANIFEST_TEXTS = [
    '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>',
    '<supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"/>',  # Vista
    '<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>',  # 7
    '<supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>',  # 8
    '<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>',  # 8.1
    '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>',  # 10 and 11
]


def section_bytes(objdump: str, exe: str, section: str) -> bytes:
    dump = subprocess.run([objdump, "-s", "-j", section, exe], capture_output=True, text=True,
                          check=False).stdout
    data = bytearray()
    for line in dump.splitlines():
        found = re.match(r"^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ){1,4})", line + " ")
        if found:
            data += bytes.fromhex(found.group(1).replace(" ", ""))
    return bytes(data)


def version_values(resources: bytes, version: str) -> dict[str, str]:
    """The version strings that Explorer shows: UTF-16 names, each followed
    by its value, as the VERSIONINFO resource stores them."""
    expected = {"FileDescription": "TimeCalc", "FileVersion": version, "InternalName": "TimeCalc",
                "OriginalFilename": "TimeCalc.exe", "ProductName": "TimeCalc",
                "ProductVersion": version}
    found = {}
    for name in expected:
        at = resources.find((name + "\0").encode("utf-16-le"))
        if at < 0:
            continue
        value = resources[at + 2 * (len(name) + 1):]
        while value[:2] == b"\0\0":  # alignment to 32 bits
            value = value[2:]
        end = value.find(b"\0\0")
        while end % 2:
            end = value.find(b"\0\0", end + 1)
        found[name] = value[:end].decode("utf-16-le")
    return {name: found.get(name, "(missing)") for name in expected
            if found.get(name) != expected[name]}


def main() -> int:
    if len(sys.argv) not in (4, 6):
        sys.exit(__doc__)
    objdump, processor, exe = sys.argv[1:4]
    version = sys.argv[5] if len(sys.argv) == 6 else None
    dump = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    fmt = re.search(r"file format (\S+)", dump)
    dlls = sorted(set(re.findall(r"DLL Name: (\S+)", dump)))
    stamp = re.search(r"^Time/Date\s+(.*)$", dump, re.M)
    flags = re.search(r"^DllCharacteristics\s+\w+\n((?:\t+\w+\n)*)", dump, re.M)
    protections = flags.group(1).split() if flags else []
    print(f"{exe}: {fmt.group(1) if fmt else 'unknown format'}, imports {', '.join(dlls)}, "
          f"{' '.join(protections) or 'no protections'}, "
          f"time stamp {stamp.group(1) if stamp else 'unknown'}")
    problems = []
    if not fmt or fmt.group(1) != FORMATS[processor]:
        problems.append(f"expected the format {FORMATS[processor]}")
    foreign = [d for d in dlls if d.lower() not in SYSTEM_DLLS]
    if foreign or not dlls:
        problems.append(f"imports beyond {sorted(SYSTEM_DLLS)}: {foreign}")
    missing = [p for p in PROTECTIONS[processor] if p not in protections]
    if missing:
        problems.append(f"missing the protections {missing}")
    if not stamp or not stamp.group(1).startswith("Thu Jan  1 00:00:00 1970"):
        problems.append("the headers carry the time of the link: two builds would differ")
    if version is not None:
        resources = section_bytes(objdump, exe, ".rsrc")
        print(f"resources: {len(resources)} bytes")
        manifest = resources.decode("latin-1")
        for text in MANIFEST_TEXTS:
            if text not in manifest:
                problems.append(f"the manifest does not say {text}")
        for name, value in version_values(resources, version).items():
            problems.append(f"the version information's {name} is {value!r}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
