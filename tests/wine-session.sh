#!/usr/bin/env bash
# The Wine session that the tests of a Windows build run in.
#   wine-session.sh start EXE      prepares the prefix; notes whether EXE can run here
#   wine-session.sh run CMD [ARG...]  runs CMD, or exits 77 (skipped) if EXE cannot run
#   wine-session.sh stop
# WINEPREFIX names the prefix; WINE_CANNOT_RUN the file that notes why EXE cannot run.
set -euo pipefail

cannot_run="$WINE_CANNOT_RUN"

case "${1:-}" in
  start)
    rm -f "$cannot_run"
    if ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
      echo "Wine is not installed" >"$cannot_run"
    else
      mkdir -p "$WINEPREFIX"
      # Detached: neither the server nor the services that wineboot starts
      # may inherit the test runner's pipes.
      wineserver -p </dev/null >/dev/null 2>&1
      wine wineboot --init </dev/null >/dev/null 2>&1 || true
      output=$(wine "$2" </dev/null 2>&1 || true)
      if [[ "$output" != KOV!* ]]; then
        echo "Wine on this machine cannot run $(basename "$2"): ${output:0:300}" >"$cannot_run"
      fi
    fi
    if [[ -f "$cannot_run" ]]; then
      echo "The Windows tests will be skipped: $(cat "$cannot_run")"
    fi
    ;;
  run)
    shift
    if [[ -f "$cannot_run" ]]; then
      echo "skipped: $(cat "$cannot_run")"
      exit 77
    fi
    exec "$@"
    ;;
  stop)
    wineserver -k >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 start EXE | run CMD [ARG...] | stop" >&2
    exit 2
    ;;
esac
