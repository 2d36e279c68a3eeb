#!/usr/bin/env python3
"""Makes a players' archive that has the same bytes wherever, whenever and by
whomever it is made from the same files: every entry carries the given time,
owner 0 and a mode of 755 (programs and folders) or 644, the entries come in
the order of their names under one top folder, and nothing of the machine or
the build (paths, users, access times) goes in.

    make-archive.py FOLDER TOP ARCHIVE EPOCH

FOLDER holds the files, TOP names the folder they are unpacked into, ARCHIVE
ends in .tar.gz or .zip, and EPOCH is the time in seconds since 1970 (the
last commit's, as SOURCE_DATE_EPOCH).
"""
import gzip
import io
import os
import stat
import sys
import tarfile
import time
import zipfile


def entries(folder: str) -> list[tuple[str, str, int]]:
    """(name in the archive, path, mode) of each folder and file, by name."""
    found = []
    for root, folders, files in os.walk(folder):
        folders.sort()
        for name in sorted(folders + files):
            path = os.path.join(root, name)
            relative = os.path.relpath(path, folder).replace(os.sep, "/")
            executable = os.path.isdir(path) or os.access(path, os.X_OK)
            found.append((relative, path, 0o755 if executable else 0o644))
    return sorted(found)


def make_tar_gz(top: str, items: list[tuple[str, str, int]], archive: str, epoch: int) -> None:
    content = io.BytesIO()
    with tarfile.open(fileobj=content, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, path, mode in [(top, "", 0o755)] + [(f"{top}/{n}", p, m) for n, p, m in items]:
            info = tarfile.TarInfo(name)
            info.mtime, info.mode, info.uid, info.gid, info.uname, info.gname = \
                epoch, mode, 0, 0, "", ""
            if not path or os.path.isdir(path):
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                with open(path, "rb") as f:
                    data = f.read()
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    with open(archive, "wb") as out:
        with gzip.GzipFile(filename="", mode="wb", fileobj=out, compresslevel=9,
                           mtime=epoch) as compressed:
            compressed.write(content.getvalue())


def make_zip(top: str, items: list[tuple[str, str, int]], archive: str, epoch: int) -> None:
    when = time.gmtime(epoch)[:6]
    with zipfile.ZipFile(archive, "w") as z:
        for name, path, mode in [(top, "", 0o755)] + [(f"{top}/{n}", p, m) for n, p, m in items]:
            folder = not path or os.path.isdir(path)
            info = zipfile.ZipInfo(name + "/" if folder else name, date_time=when)
            info.create_system = 3  # Unix, so that the modes below count
            if folder:
                info.external_attr = ((stat.S_IFDIR | mode) << 16) | 0x10
                z.writestr(info, b"")
            else:
                info.external_attr = (stat.S_IFREG | mode) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as f:
                    z.writestr(info, f.read(), compresslevel=9)


def main() -> int:
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    folder, top, archive, epoch = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    items = entries(folder)
    if archive.endswith(".tar.gz"):
        make_tar_gz(top, items, archive, epoch)
    elif archive.endswith(".zip"):
        make_zip(top, items, archive, epoch)
    else:
        sys.exit(f"unknown kind of archive: {archive}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
