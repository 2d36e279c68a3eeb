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
# The native loader: the 32-bit one runs through an emulator on a machine
# that runs no 32-bit program itself, many times slower.
native=$wine_dir/wine64
[[ -x $native ]] || native=$wine_dir/wine

fail() {
  echo "The Windows tests cannot run: $*"
  exit 1
}

# Makes the prefix with wineboot, run by the native loader: a 64-bit prefix
# gets its 32-bit system (syswow64) from it too, where 32-bit Wine is
# installed. WINE_PREFIX_MAKER stands in for wineboot in the test of this
# script. Sets `status` to wineboot's exit status.
make_prefix() {
  echo "Making the Wine prefix $WINEPREFIX (about half a minute)"
  mkdir -p "$WINEPREFIX"
  status=0
  WINEARCH=win64 ${WINE_PREFIX_MAKER:-"$native" wineboot --init} </dev/null >/dev/null 2>&1 ||
    status=$?
}

# Starts the session, detached and kept for the whole run: neither the
# server nor the services may inherit the test runner's pipes, and every
# program then starts in an open session instead of booting one. The
# services start under the native loader, so that only the programs under
# test are ever emulated.
start_session() {
  # A server that runs already (wineboot's, just after the prefix was made,
  # or one left by an earlier run) may not be persistent: it would end a few
  # seconds after its last program, and the next test would start a new one
  # holding that test's pipes. `-p` then fails; end it and start our own.
  if ! "$server" -p </dev/null >/dev/null 2>&1; then
    "$server" -k >/dev/null 2>&1 || true
    "$server" -w >/dev/null 2>&1 || true
    "$server" -p </dev/null >/dev/null 2>&1 || fail "$server does not start"
  fi
  "$native" wineboot </dev/null >/dev/null 2>&1 || true
}

case "${1:-}" in
  start)
    loader=$2 exe=$3
    [[ -x $loader && -x $server ]] ||
      fail "Wine is not installed ($loader); tests/run-all installs it"
    if [[ $(basename "$loader") == wine ]] && ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
      fail "$loader cannot run $(basename "$exe"): this machine runs no 32-bit x86 program" \
           "(tests/run-all, as root, sets that up)"
    fi
    # A prefix is known to hold once a program has run in it. One that never
    # did (its making cut short by an earlier run) is made anew.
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
    # A new prefix is judged by whether the program runs in it, not by
    # wineboot's status: on a loaded machine wineboot may be killed after it
    # has finished the prefix, or part way. One that does not hold is made
    # once more.
    for attempt in 1 2; do
      made=false
      if [[ ! -f $complete ]]; then
        make_prefix
        made=true
      fi
      start_session
      # Through a file, not a pipe: a service that this first run starts
      # inherits its output, and would hold a pipe open for good.
      first_run=$(mktemp)
      "$loader" "$exe" </dev/null >"$first_run" 2>&1 || true
      output=$(head -c 300 "$first_run")
      rm -f "$first_run"
      if [[ "$output" == KOV!* ]]; then
        if $made; then
          touch "$complete"
          ((status == 0)) ||
            echo "wineboot ended with status $status, but the prefix runs $(basename "$exe"): kept"
        fi
        echo "$(basename "$loader") runs $(basename "$exe") in $WINEPREFIX"
        exit 0
      fi
      if ! $made || ((attempt == 2)); then
        fail "$loader cannot run $(basename "$exe") in $WINEPREFIX: ${output:0:300}"
      fi
      echo "The new prefix does not run $(basename "$exe") (wineboot's status $status);" \
           "making it once more"
      "$server" -k >/dev/null 2>&1 || true
      "$server" -w >/dev/null 2>&1 || true
      rm -rf "$WINEPREFIX"
    done
    ;;
  stop)
    "$server" -k >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 start LOADER EXE | stop" >&2
    exit 2
    ;;
esac
