#!/usr/bin/env python3
"""Builds the players' packages twice, from two copies of the sources in two
folders of different names, one after the other, and checks that both
builds give the same bytes: the archives, their checksum files and every
file inside. When they differ, it names the first file that does.

    check_reproducible.py SOURCE_DIR [PRESET...]      (default: release win64 win32)

Each copy is a clone of SOURCE_DIR with its files as they are now (changes
not yet committed included), and SOURCE_DATE_EPOCH is not set: the packages
take their time from the last commit, as when a player or a developer makes
them by hand.
"""
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile


def tracked_files(source: str) -> list[str]:
    """The files of the checkout as they are now: committed or not, but not
    those that git ignores."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, check=True).stdout
    return [name for name in listed.decode().split("\0")
            if name and os.path.isfile(os.path.join(source, name))]


def build_packages(source: str, copy: str, presets: list[str]) -> dict[str, bytes]:
    """Copies the sources to `copy`, builds and packages each preset there;
    gives each file cpack wrote, by name."""
    subprocess.run(["git", "clone", "--quiet", "--no-checkout", source, copy], check=True)
    for name in tracked_files(source):
        target = os.path.join(copy, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(os.path.join(source, name), target)
    environment = {name: value for name, value in os.environ.items()
                   if name != "SOURCE_DATE_EPOCH"}
    made = {}
    for preset in presets:
        build = os.path.join(copy, "build", preset)
        out = os.path.join(copy, "packages", preset)
        configure = ["cmake", "--preset", preset, "--no-warn-unused-cli", "-DBUILD_TESTING=OFF"]
        for command in (configure,
                        ["cmake", "--build", "--preset", preset],
                        ["cpack", "-B", out]):
            subprocess.run(command, cwd=build if command[0] == "cpack" else copy,
                           env=environment, check=True, stdout=subprocess.DEVNULL)
        for name in sorted(os.listdir(out)):
            path = os.path.join(out, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    made[name] = f.read()
    return made


def members(archive: bytes, name: str) -> list[tuple[str, bytes]]:
    """Each entry of the archive with what describes it and its content."""
    if name.endswith(".zip"):
        with zipfile.ZipFile(io.BytesIO(archive)) as z:
            return [(f"{i.filename} {i.date_time} {i.external_attr:o} {i.extra.hex()}",
                     z.read(i)) for i in z.infolist()]
    with tarfile.open(fileobj=io.BytesIO(archive)) as t:
        return [(f"{m.name} {m.mtime} {m.mode:o} {m.uid}:{m.gid} {m.uname}:{m.gname}",
                 t.extractfile(m).read() if m.isfile() else b"") for m in t.getmembers()]


def first_difference(name: str, first: bytes, second: bytes) -> str:
    if not name.endswith((".zip", ".tar.gz")):
        return f"{name} differs"
    ones, others = members(first, name), members(second, name)
    for (entry, content), (other_entry, other_content) in zip(ones, others):
        if entry != other_entry:
            return f"{name}: the entry {entry!r} is {other_entry!r} in the other build"
        if content != other_content:
            return f"{name}: {entry.split()[0]} differs"
    if len(ones) != len(others):
        return f"{name}: {len(ones)} entries against {len(others)}"
    return f"{name} differs in its archive headers or compression, not in its files"


def main() -> int:
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    source = os.path.abspath(sys.argv[1])
    presets = sys.argv[2:] or ["release", "win64", "win32"]
    with tempfile.TemporaryDirectory(prefix="timecalc-reproducible-") as work:
        started = time.monotonic()
        first = build_packages(source, os.path.join(work, "one", "TimeCalc"), presets)
        time.sleep(max(0.0, 1.5 - (time.monotonic() - started)))  # a later second, at least
        second = build_packages(source, os.path.join(work, "a-second-folder", "src"), presets)
    print(f"built {', '.join(presets)} twice: {', '.join(sorted(first))}")
    if not first or not any(n.endswith((".zip", ".tar.gz")) for n in first):
        print("no archive was made")
        return 1
    problems = []
    if sorted(first) != sorted(second):
        problems.append(f"the builds made different files: {sorted(first)} and {sorted(second)}")
    for name in sorted(set(first) & set(second)):
        if first[name] != second[name]:
            problems.append(first_difference(name, first[name], second[name]))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
