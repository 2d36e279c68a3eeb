#!/usr/bin/env bash
# The Wine session that the tests of a Windows build run in.
#   wine-session.sh start LOADER EXE   makes the prefix if needed, starts the
#                                      session, and fails, saying why, if
#                                      LOADER cannot run EXE here
#   wine-session.sh stop
# WINEPREFIX names the prefix. The Windows builds share it: a 64-bit prefix
# holds the 32-bit system as well.
set -euo pipefail

wine_dir=/usr/lib/wine  # Debian's loaders (wine: 32-bit, wine64: 64-bit) and servers
server=$wine_dir/wineserver64
[[ -x $server ]] || server=$wine_dir/wineserver32

fail() {
  echo "The Windows tests cannot run: $*"
  exit 1
}

case "${1:-}" in
  start)
    loader=$2 exe=$3
    [[ -x $loader && -x $server ]] ||
      fail "Wine is not installed ($loader); tests/run-all installs it"
    # A prefix is complete once wineboot has finished making it; one that
    # was not (wineboot killed part way, on a loaded machine) is made anew.
    complete=$WINEPREFIX/.made-by-wineboot
    if [[ -e $WINEPREFIX && ! -f $complete ]]; then
      echo "Remaking $WINEPREFIX: it was never completed"
      rm -rf "$WINEPREFIX"
    fi
    # A 64-bit prefix made before 32-bit Wine was installed starts nothing
    # any more: make it anew.
    if [[ -x $wine_dir/wine && -f $WINEPREFIX/system.reg &&
          ! -d $WINEPREFIX/drive_c/windows/syswow64 ]]; then
      echo "Remaking $WINEPREFIX: it was made without 32-bit Windows"
      rm -rf "$WINEPREFIX"
    fi
    if [[ ! -f $complete ]]; then
      # Through the 32-bit loader where there is one: only then does the
      # prefix get its 32-bit system too. (WINE_PREFIX_MAKER stands in for
      # wineboot in the test of this script.)
      maker=$wine_dir/wine
      [[ -x $maker ]] || maker=$wine_dir/wine64
      for attempt in 1 2; do
        echo "Making the Wine prefix $WINEPREFIX (about half a minute)"
        mkdir -p "$WINEPREFIX"
        status=0
        WINEARCH=win64 ${WINE_PREFIX_MAKER:-"$maker" wineboot --init} </dev/null >/dev/null 2>&1 ||
          status=$?
        if ((status == 0)); then
          touch "$complete"
          break
        fi
        rm -rf "$WINEPREFIX"
        ((attempt == 1)) || fail "wineboot could not make $WINEPREFIX (status $status)"
        echo "wineboot failed (status $status); making the prefix once more"
      done
    fi
    # Detached, and kept for the whole run: neither the server nor the
    # services may inherit the test runner's pipes, and every program then
    # starts in an open session instead of booting one. The services start
    # under the native 64-bit loader, so that only the programs under test
    # are ever emulated.
    "$server" -p </dev/null >/dev/null 2>&1 || true  # or one runs already
    native=$wine_dir/wine64
    [[ -x $native ]] || native=$wine_dir/wine
    "$native" wineboot </dev/null >/dev/null 2>&1 || true
    output=$("$loader" "$exe" </dev/null 2>&1 || true)
    if [[ "$output" != KOV!* ]]; then
      why=""
      if [[ $(basename "$loader") == wine ]] && ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
        why=" (this machine runs no 32-bit x86 program: tests/run-all, as root, sets that up)"
      fi
      fail "$loader cannot run $(basename "$exe")$why: ${output:0:300}"
    fi
    echo "$(basename "$loader") runs $(basename "$exe") in $WINEPREFIX"
    ;;
  stop)
    "$server" -k >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 start LOADER EXE | stop" >&2
    exit 2
    ;;
esac
