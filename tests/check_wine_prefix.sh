#!/usr/bin/env bash
# Checks that wine-session.sh makes a Wine prefix that holds: one left
# incomplete by an earlier run is made anew, and a making that fails part way
# (wineboot killed, as on a loaded machine) is tried once more, saying so.
#   check_wine_prefix.sh LOADER EXE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
loader=$1 exe=$2
work=$(mktemp -d)
export WINEPREFIX=$work/prefix
trap '"$here/wine-session.sh" stop; rm -rf "$work"' EXIT

# An earlier run's prefix, cut short after its registry and its 32-bit
# system folder were begun.
mkdir -p "$WINEPREFIX/drive_c/windows/syswow64"
echo "WINE REGISTRY Version 2" >"$WINEPREFIX/system.reg"
# This run's first making is killed part way; the second is wineboot's own.
real=/usr/lib/wine/wine
[[ -x $real ]] || real=/usr/lib/wine/wine64
cat >"$work/maker" <<MAKER
#!/bin/sh
if [ ! -e "$work/killed-once" ]; then
  touch "$work/killed-once"
  echo "WINE REGISTRY Version 2" >"\$WINEPREFIX/system.reg"
  exit 137
fi
exec "$real" wineboot --init
MAKER
chmod +x "$work/maker"

said=$(WINE_PREFIX_MAKER=$work/maker "$here/wine-session.sh" start "$loader" "$exe") || {
  echo "$said"
  echo "FAILED: the session did not start"
  exit 1
}
echo "$said"
for expected in "Remaking $WINEPREFIX: it was never completed" \
                "wineboot failed (status 137); making the prefix once more" \
                "runs $(basename "$exe")"; do
  grep -qF "$expected" <<<"$said" || {
    echo "FAILED: expected to be told: $expected"
    exit 1
  }
done
echo "the prefix was made anew and holds"
