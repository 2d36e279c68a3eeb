#!/usr/bin/env python3
"""Times two commands against each other, each started directly (no shell)
with standard input from a file and standard output to /dev/null, in
alternation so that both see the same machine. Prints the two medians and
their ratio.

    compare.py RUNS INPUT_A COMMAND_A... -- INPUT_B COMMAND_B...
"""
import os
import statistics
import sys
import time


def once(command: list[str], stdin_path: str) -> float:
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, stdin_path, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
    ]
    start = time.perf_counter()
    pid = os.posix_spawn(command[0], command, os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command} failed with status {os.waitstatus_to_exitcode(status)}")
    return elapsed


def main() -> None:
    runs = int(sys.argv[1])
    split = sys.argv.index("--")
    first, second = sys.argv[2:split], sys.argv[split + 1:]
    a_times, b_times = [], []
    for i in range(runs + runs // 10):
        a, b = once(first[1:], first[0]), once(second[1:], second[0])
        if i >= runs // 10:  # the first tenth warms up
            a_times.append(a)
            b_times.append(b)
    a, b = statistics.median(a_times), statistics.median(b_times)
    print(f"{a * 1000:.2f} ms vs {b * 1000:.2f} ms: {a / b:.2f}x")


if __name__ == "__main__":
    main()
