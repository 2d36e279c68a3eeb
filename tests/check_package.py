#!/usr/bin/env python3
"""Makes the package of a build and checks that it is made for players: one
folder named as the archive, holding the program and the plain-text guide
side by side (for the web build, the page and the guide), with the guide's
line ends those of the platform (CR LF in a Windows .zip), nothing of the
developers' own, and beside the archive a checksum file that `sha256sum -c`
accepts. The web build also makes the site's archive for whoever hosts it:
one folder with the page as index.html, its manifest, its service worker and
its icons, and its checksum file.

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
SITE = {"index.html", "guide.html", "manifest.webmanifest", "sw.js", "icon-192.png", "icon-512.png",
        "apple-touch-icon.png"}


def read_archive(archive: str) -> tuple[dict[str, bytes], str]:
    """The files of the archive, and its checksum file's text ("" if none)."""
    try:
        with open(archive + ".sha256", encoding="ascii") as f:
            checksum_line = f.read()
    except OSError:
        checksum_line = ""
    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as z:
            return {n: z.read(n) for n in z.namelist() if not n.endswith("/")}, checksum_line
    with tarfile.open(archive) as t:
        return ({m.name: t.extractfile(m).read() for m in t.getmembers() if m.isfile()},
                checksum_line)


def checksum_problems(archive: str, checksum_line: str) -> list[str]:
    name = os.path.basename(archive)
    with open(archive, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    if checksum_line != f"{digest}  {name}\n":
        return [f"{name}.sha256 should say {digest}  {name}, not {checksum_line!r}"]
    return []


def main() -> int:
    cpack, build_dir, program = sys.argv[1:4]
    windows = program.endswith(".exe")
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([cpack, "-B", out], cwd=build_dir, check=True, stdout=subprocess.DEVNULL)
        archives = [a for a in glob.glob(os.path.join(out, "*.zip"))
                    + glob.glob(os.path.join(out, "*.tar.gz")) if not a.endswith("-site.zip")]
        sites = glob.glob(os.path.join(out, "*-site.zip"))
        if len(archives) != 1:
            print(f"expected one archive, found {archives}")
            return 1
        archive = archives[0]
        files, checksum_line = read_archive(archive)
        problems = checksum_problems(archive, checksum_line)
        if program.endswith(".html"):
            if len(sites) != 1:
                problems.append(f"expected the site's archive beside it, found {sites}")
            else:
                site_files, site_checksum = read_archive(sites[0])
                site_name = os.path.basename(sites[0])
                print(f"{site_name}: {sorted(site_files)}")
                problems += checksum_problems(sites[0], site_checksum)
                if not re.fullmatch(r"TimeCalc-[\d.]+-site\.zip", site_name):
                    problems.append(f"the site's archive is named {site_name}")
                top = site_name[:-len(".zip")]
                if set(site_files) != {f"{top}/{f}" for f in SITE}:
                    problems.append(f"expected just {sorted(SITE)} in {top}/")
        elif sites:
            problems.append(f"a site's archive from a build with no site: {sites}")
    name = os.path.basename(archive)
    print(f"{name}: {sorted(files)}")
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
