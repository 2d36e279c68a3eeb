#!/usr/bin/env python3
"""Makes the package of a build and checks that it holds the program and the README.

    check_package.py CPACK BUILD_DIR PROGRAM_FILE_NAME
"""
import glob
import os
import subprocess
import sys
import tarfile
import tempfile
import zipfile


def main() -> int:
    cpack, build_dir, program = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([cpack, "-B", out], cwd=build_dir, check=True, stdout=subprocess.DEVNULL)
        archives = glob.glob(os.path.join(out, "*.zip")) + glob.glob(os.path.join(out, "*.tar.gz"))
        if len(archives) != 1:
            print(f"expected one archive, found {archives}")
            return 1
        archive = archives[0]
        if archive.endswith(".zip"):
            names = zipfile.ZipFile(archive).namelist()
        else:
            names = tarfile.open(archive).getnames()
    files = {os.path.basename(name) for name in names}
    print(f"{os.path.basename(archive)}: {sorted(n for n in names if not n.endswith('/'))}")
    missing = {program, "README.md"} - files
    if missing:
        print(f"missing from the package: {sorted(missing)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
