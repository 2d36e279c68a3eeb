#!/usr/bin/env bash
# Measures TimeCalc against baseline commands on this machine, in one run:
#   1. a whole scripted dialogue (six answers from a file) against /bin/true;
#   2. 1,000,000 invalid answers and then a whole dialogue against cat moving
#      the same bytes (the answers and the transcript), plus the number of
#      write calls the program makes for them;
#   3. peak resident memory for ordinary input and for a 100 MB first line.
# Needs hyperfine, strace and GNU time (Debian packages hyperfine, strace, time).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset release >/dev/null
program="$PWD/build/release/TimeCalc"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - <<'PY'
answers = b"00000\n" * 6 + b"\n\n"
open("six.txt", "wb").write(answers)
open("million.txt", "wb").write(b"not a time\n" * 1_000_000 + answers)
open("long-line.txt", "wb").write(b"7" * 100_000_000 + b"\n" + answers)
PY
"$program" <million.txt >transcript.txt

mean() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["mean"])' "$@"; }
ratio() { python3 -c 'import sys; print(f"{float(sys.argv[1]) / float(sys.argv[2]):.2f}")' "$@"; }
ms() { python3 -c 'import sys; print(f"{float(sys.argv[1]) * 1000:.2f} ms")' "$1"; }

hyperfine --style basic --warmup 50 --runs 1000 --export-json start.json \
  "$program <six.txt >/dev/null" "/bin/true <six.txt >/dev/null" >/dev/null 2>&1
hyperfine --style basic --warmup 3 --runs 30 --export-json stream.json \
  "$program <million.txt >/dev/null" "cat million.txt transcript.txt >/dev/null" >/dev/null 2>&1

strace -f -c -e trace=write,writev -o writes.txt "$program" <million.txt >/dev/null
writes=$(awk '$NF == "write" || $NF == "writev" { n += $4 } END { print n }' writes.txt)

peak() { /usr/bin/time -f %M "$program" <"$1" 2>&1 >/dev/null | tail -n 1; }

echo "TimeCalc benchmark, $(date -u +%Y-%m-%d), $(nproc) cores"
echo "whole dialogue:        $(ms "$(mean start.json 0)") vs /bin/true $(ms "$(mean start.json 1)"): $(ratio "$(mean start.json 0)" "$(mean start.json 1)")x (target 1.5x)"
echo "1,000,000 answers:     $(ms "$(mean stream.json 0)") vs cat $(ms "$(mean stream.json 1)"): $(ratio "$(mean stream.json 0)" "$(mean stream.json 1)")x (target 5x)"
echo "write calls for them:  $writes (stdout $(stat -c %s transcript.txt) bytes, results file 2 writes)"
echo "peak memory, 6 answers:         $(peak six.txt) KiB (target 4096)"
echo "peak memory, 100 MB first line: $(peak long-line.txt) KiB (target 4096)"
