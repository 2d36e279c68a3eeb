#!/usr/bin/env python3
"""Makes the package of a build and checks that it is made for players: one
folder named as the archive, holding the program and the plain-text guide
side by side (for the web build, the page and the guide), with the guide's
line ends those of the platform (CR LF in a Windows .zip), nothing of the developers' own, and beside the archive a
checksum file that `sha256sum -c` accepts.

    check_package.py CPACK BUILD_DIR PROGRAM_FILE_NAME
"""
import glob
import hashlib
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import zipfile

GUIDE = "ReadMe.txt"


def main() -> int:
    cpack, build_dir, program = sys.argv[1:4]
    windows = program.endswith(".exe")
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([cpack, "-B", out], cwd=build_dir, check=True, stdout=subprocess.DEVNULL)
        archives = glob.glob(os.path.join(out, "*.zip")) + glob.glob(os.path.join(out, "*.tar.gz"))
        if len(archives) != 1:
            print(f"expected one archive, found {archives}")
            return 1
        archive = archives[0]
        try:
            with open(archive + ".sha256", encoding="ascii") as f:
                checksum_line = f.read()
        except OSError:
            checksum_line = ""
        with open(archive, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        if archive.endswith(".zip"):
            with zipfile.ZipFile(archive) as z:
                files = {n: z.read(n) for n in z.namelist() if not n.endswith("/")}
        else:
            with tarfile.open(archive) as t:
                files = {m.name: t.extractfile(m).read() for m in t.getmembers() if m.isfile()}
    name = os.path.basename(archive)
    print(f"{name}: {sorted(files)}")
    problems = []
    if windows:
        pattern = r"TimeCalc-[\d.]+-windows-x(86|64)\.zip"
    elif program.endswith(".html"):
        pattern = r"TimeCalc-[\d.]+-web\.zip"
    else:
        pattern = r"TimeCalc-[\d.]+-[a-z]+-\w+\.tar\.gz"
    if not re.fullmatch(pattern, name):
        problems.append(f"the name {name} does not say what it holds ({pattern})")
    top = re.sub(r"\.(zip|tar\.gz)$", "", name)
    if set(files) != {f"{top}/{program}", f"{top}/{GUIDE}"}:
        problems.append(f"expected just {top}/{program} and {top}/{GUIDE}")
    by_base = {os.path.basename(n): content for n, content in files.items()}
    if checksum_line != f"{digest}  {name}\n":
        problems.append(f"{name}.sha256 should say {digest}  {name}, not {checksum_line!r}")
    guide = by_base.get(GUIDE, b"")
    line_ends_right = (guide.count(b"\r\n") == guide.count(b"\n") if windows
                       else b"\r" not in guide)
    if not guide.startswith(b"TimeCalc ") or not line_ends_right:
        problems.append(f"{GUIDE} should have {'CR LF' if windows else 'LF'} line ends")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
