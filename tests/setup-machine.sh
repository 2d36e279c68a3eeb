#!/usr/bin/env bash
# Makes a Debian 12 (amd64) machine ready for every test, saying what it does.
# It can be run any number of times; it needs root only for what is missing:
#   1. Debian's i386 architecture, for the 32-bit Wine that runs the 32-bit
#      Windows build;
#   2. the packages in tests/packages.txt that are missing, without
#      recommended packages (on a new machine: up to about 900 MB to
#      download and 3.4 GB on disk, in a few minutes);
#   3. where the kernel runs no 32-bit x86 program itself, it has QEMU's
#      user-mode emulator run them (a binfmt_misc entry, which lasts until
#      the next reboot: so this step is checked every time);
#   4. the browser tests' packages from npm, pinned by a lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "setup: $*"; }
need_root() {
  if ((EUID != 0)); then
    echo "setup: $1; run tests/setup-machine.sh (or tests/run-all) as root once" >&2
    exit 1
  fi
}
missing_of() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      echo "$package"
  done
}
install() {
  need_root "missing packages: $*"
  if [[ -z ${updated:-} ]]; then
    apt-get update
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"
}

mapfile -t packages < <(grep -v '^#' tests/packages.txt | grep .)
native=() foreign=()
for package in "${packages[@]}"; do
  if [[ $package == *:i386 ]]; then foreign+=("$package"); else native+=("$package"); fi
done

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  need_root "Debian's i386 architecture is not enabled"
  say "enabling Debian's i386 architecture, for 32-bit Wine"
  dpkg --add-architecture i386
fi

# The host's packages and the 32-bit C library first: with them, 32-bit
# programs can be made to run before the other 32-bit packages are set up.
mapfile -t missing < <(missing_of "${native[@]}" libc6:i386)
if ((${#missing[@]} > 0)); then
  say "installing ${#missing[@]} packages (a new machine needs them all: about 660 MB to download and 2.7 GB on disk with those below, a few minutes): ${missing[*]}"
  install "${missing[@]}"
fi

binfmt=/proc/sys/fs/binfmt_misc
if ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  need_root "this machine cannot run 32-bit x86 programs"
  say "this kernel runs no 32-bit x86 program: registering qemu-i386 for them with binfmt_misc (until the next reboot)"
  [[ -e $binfmt/register ]] || mount -t binfmt_misc binfmt_misc "$binfmt"
  if [[ -e $binfmt/qemu-i386 ]]; then
    echo -1 >"$binfmt/qemu-i386"  # an older entry that does not work: replace it
  fi
  # The ELF header of a 32-bit x86 program, and the bits of it that matter.
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  printf '%s' ":qemu-i386:M::$magic:$mask:/usr/bin/qemu-i386:F" >"$binfmt/register"
  /lib/ld-linux.so.2 --version >/dev/null 2>&1 || {
    echo "setup: 32-bit x86 programs still cannot run" >&2
    exit 1
  }
fi

mapfile -t missing < <(missing_of "${foreign[@]}")
if ((${#missing[@]} > 0)); then
  say "installing ${#missing[@]} 32-bit packages: ${missing[*]}"
  install "${missing[@]}"
fi
# From npm, at the versions tests/web/package-lock.json pins (with their
# checksums): axe-core, which the browser tests run in the page, and ESLint,
# which checks the project's JavaScript. Into
# tests/web/node_modules, again whenever the lock file changes.
if ! cmp -s tests/web/package-lock.json tests/web/node_modules/.installed-lock.json; then
  command -v npm >/dev/null || {
    echo "setup: npm is missing (it comes with Node.js, which Emscripten needs)" >&2
    exit 1
  }
  say "installing the browser tests' npm packages (tests/web/package-lock.json: axe-core and ESLint, 19 MB on disk)"
  npm ci --prefix tests/web --ignore-scripts --no-audit --no-fund --loglevel=error
  cp tests/web/package-lock.json tests/web/node_modules/.installed-lock.json
fi
say "this machine is ready for every test"
