#!/usr/bin/env bash
# Runs a fuzz target for a bounded time and prints a one-line summary; on a
# finding, prints the end of the fuzzer's log and fails.
#   run-fuzzer.sh TARGET SECONDS CORPUS SEEDS
set -euo pipefail
target=$1 seconds=$2 corpus=$3 seeds=$4
log=$(mktemp)
trap 'rm -f "$log"' EXIT
mkdir -p "$corpus"
if ! "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$corpus/../" "$corpus" "$seeds" >"$log" 2>&1; then
  tail -n 60 "$log"
  echo "$(basename "$target"): FINDING (artifacts beside $corpus)"
  exit 1
fi
runs=$(awk '/stat::number_of_executed_units/ { print $2 }' "$log")
echo "$(basename "$target"): $runs executions in ${seconds} s, no finding"
