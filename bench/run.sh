#!/usr/bin/env bash
# Measures TimeCalc against baseline commands on this machine, in one run:
#   1. a whole scripted dialogue (six answers from a file) against /bin/true;
#   2. 1,000,000 invalid answers and then a whole dialogue against cat moving
#      the same bytes (the answers and the transcript), plus the number of
#      write calls the program makes for them;
#   3. peak resident memory for ordinary input and for a 100 MB first line;
#   4. instructions for the scripted dialogue (valgrind's callgrind: the
#      same count however busy the machine is);
#   5. the time a save of the results file takes: its system calls, from
#      the look at the name to the sync of the folder, as strace times them;
#      replaced whole (the file's only name), and written in place (another
#      hard link to it).
# Each comparison starts both commands directly, in alternation, and compares
# the medians (bench/compare.py). Needs strace and GNU time (Debian packages
# strace and time).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset release >/dev/null
root=$PWD
program="$root/build/release/TimeCalc"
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

compare="python3 $root/bench/compare.py"
start=$($compare 1000 six.txt "$program" -- six.txt /bin/true)
stream=$($compare 30 million.txt "$program" -- million.txt /bin/cat million.txt transcript.txt)

strace -f -c -e trace=write,writev -o writes.txt "$program" <million.txt >/dev/null
writes=$(awk '$NF == "write" || $NF == "writev" { n += $4 } END { print n }' writes.txt)

peak() { /usr/bin/time -f %M "$program" <"$1" 2>&1 >/dev/null | tail -n 1; }

valgrind --tool=callgrind --callgrind-out-file=callgrind.out "$program" <six.txt >/dev/null \
  2>callgrind.log
instructions=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' callgrind.log)

# A run saves twice (the list, then the list and the total); every system
# call of the results file is timed, those on the console's descriptors
# left out. With `other` given, the file has another name too, and is
# written in place.
save_time() {
  local calls=newfstatat,fstat,openat,ioctl,flistxattr,fgetxattr,fsetxattr,fremovexattr
  calls+=,fchmod,fchown,prlimit64,fallocate,write,ftruncate,fsync,close,rename,unlink
  calls+=,rt_sigprocmask
  for run in 1 2 3 4 5; do
    rm -f YourKOVRun.txt other
    if [[ -n ${1:-} ]]; then
      : >YourKOVRun.txt
      ln YourKOVRun.txt other
    fi
    strace -T -o saves.txt \
      -e trace="$calls" "$program" <six.txt >/dev/null
    python3 -c '
import re, sys
total = sum(float(t) for line in open(sys.argv[1])
            if not re.match(r"[a-z0-9_]+\([012],", line)
            for t in re.findall(r"<([0-9.]+)>$", line.strip()))
print(f"{total / 2 * 1000:.2f}")' saves.txt
  done | sort -n | sed -n 3p
}
saves=$(save_time)
in_place=$(save_time other)

echo "TimeCalc benchmark, $(date -u +%Y-%m-%d), $(nproc) cores"
echo "whole dialogue against /bin/true:       $start (target 1.5x)"
echo "1,000,000 answers against cat:          $stream (target 5x)"
echo "write calls for those answers:         $writes (stdout $(stat -c %s transcript.txt) bytes, results file 2 writes)"
echo "peak memory, six answers:              $(peak six.txt) KiB (target 4096)"
echo "peak memory, 100 MB first line:        $(peak long-line.txt) KiB (target 4096)"
echo "instructions, six answers:             $instructions"
echo "one save of the results file:          $saves ms replaced whole, $in_place ms in place (median of 5 runs, 2 saves each)"
