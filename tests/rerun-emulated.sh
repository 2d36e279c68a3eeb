#!/usr/bin/env bash
# Runs a 32-bit Windows test program under Wine, and runs it again when the
# processor's emulator broke down under it.
#   rerun-emulated.sh WINE PROGRAM [ARGUMENTS...]
#
# Where the kernel runs no 32-bit code, QEMU runs 32-bit Wine, and its
# emulation of Wine's threads breaks down now and then, whatever the program
# does: Wine's client loses its line to the Wine server ("wine client error"),
# QEMU stops on a signal of its own ("uncaught target signal"), the emulator
# itself is killed by a signal (a fault in the Windows program would be
# Wine's to report, with a Windows status), or the run hangs. Such a run says
# nothing about the program, so it is run again, at most three times, and
# this says so on the screen. Any other end is the verdict.
set -uo pipefail

attempts=4
deadline=60  # seconds for one run: a shard of the unit tests takes a few
output=$(mktemp)
trap 'rm -f "$output"' EXIT

for ((attempt = 1; ; ++attempt)); do
  timeout --kill-after=10 "$deadline" "$@" >"$output" 2>&1
  status=$?
  broke=""
  if ((status == 124 || status == 137)); then
    broke="it did not end within $deadline s"
  elif ((status == 132 || status == 134 || status == 135 || status == 139)); then
    broke="the emulator was killed by signal $((status - 128))"
  elif grep -aqE 'wine client error|uncaught target signal' "$output"; then
    broke=$(grep -aoE -m1 'wine client error[^\r]*|uncaught target signal[^\r]*' "$output")
  fi
  if [[ -z $broke ]] || ((attempt == attempts)); then
    cat "$output"
    if [[ -n $broke ]]; then
      echo "rerun-emulated.sh: the emulator broke down in all $attempts runs ($broke)" >&2
    fi
    exit "$status"
  fi
  echo "rerun-emulated.sh: run $attempt of $* broke down under the emulator ($broke): running it again" >&2
done
