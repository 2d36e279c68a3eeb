#!/usr/bin/env bash
# Checks that wine-session.sh makes a Wine prefix that holds, judged by the
# program running in it, and a session that lasts: a wineboot killed once it
# had finished the prefix leaves one that is kept; one left incomplete by an
# earlier run is made anew, and a making killed part way (as on a loaded
# machine) is tried once more, saying so.
#   check_wine_prefix.sh LOADER EXE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
loader=$1 exe=$2
name=$(basename "$exe")
work=$(mktemp -d)
trap '"$here/wine-session.sh" stop; rm -rf "$work"' EXIT
native=/usr/lib/wine/wine64
[[ -x $native ]] || native=/usr/lib/wine/wine
server=/usr/lib/wine/wineserver64
[[ -x $server ]] || server=/usr/lib/wine/wineserver32

# Starts the session with `maker` in wineboot's place and checks that each
# of the texts after it was said, and "making it once more" only if listed.
check() {
  local maker=$1 said expected
  shift
  said=$(WINE_PREFIX_MAKER=$maker "$here/wine-session.sh" start "$loader" "$exe") || {
    echo "$said"
    echo "FAILED: the session did not start"
    exit 1
  }
  echo "$said"
  for expected in "$@" "runs $name"; do
    grep -qF "$expected" <<<"$said" || {
      echo "FAILED: expected to be told: $expected"
      exit 1
    }
  done
  if grep -qF "making it once more" <<<"$said" && [[ " $* " != *"once more"* ]]; then
    echo "FAILED: a prefix that runs $name was made again"
    exit 1
  fi
}

# 1. wineboot is killed once it has finished the prefix.
export WINEPREFIX=$work/finished
cat >"$work/finished-then-killed" <<MAKER
#!/bin/sh
"$native" wineboot --init
exit 137
MAKER
chmod +x "$work/finished-then-killed"
check "$work/finished-then-killed" \
  "wineboot ended with status 137, but the prefix runs $name: kept"

# The session outlives its programs: the server that made the prefix, which
# ends a few seconds after its last program, has given way to one that stays.
# (Were it gone, the next program would start a server and services that hold
# its pipes.) `wineserver -p` fails while a server runs for the prefix.
sleep 20
if "$server" -p </dev/null >/dev/null 2>&1; then
  echo "FAILED: the session ended with its last program"
  exit 1
fi
"$here/wine-session.sh" stop

# 2. An earlier run's prefix, cut short after its registry and its 32-bit
# system folder were begun; this run's first making is killed part way, and
# the second makes what wineboot makes (a copy of the prefix above).
export WINEPREFIX=$work/cut-short
mkdir -p "$WINEPREFIX/drive_c/windows/syswow64"
echo "WINE REGISTRY Version 2" >"$WINEPREFIX/system.reg"
cat >"$work/killed-then-whole" <<MAKER
#!/bin/sh
if [ ! -e "$work/killed-once" ]; then
  touch "$work/killed-once"
  echo "WINE REGISTRY Version 2" >"\$WINEPREFIX/system.reg"
  exit 137
fi
cp -a "$work/finished/." "\$WINEPREFIX/" && rm "\$WINEPREFIX/.made-by-wineboot"
MAKER
chmod +x "$work/killed-then-whole"
check "$work/killed-then-whole" \
  "Remaking $WINEPREFIX: it was never completed" \
  "The new prefix does not run $name (wineboot's status 137); making it once more"
echo "each prefix was judged by the program running in it"
