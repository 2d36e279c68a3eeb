#!/usr/bin/env python3
"""End-to-end tests: run the built TimeCalc as a user would.

Each case feeds bytes to standard input in a fresh working directory and then
checks standard output, standard error, the exit status and the results file
byte for byte.

    e2e.py [--windows] [unittest options] -- COMMAND [ARG...]

COMMAND starts the program (for a Windows build: a Wine loader and the .exe).
--windows expects a Windows build: the console text has CR LF line ends and
the system's reasons are the Windows C runtime's. The suites that need a POSIX
program (signals, resource limits, descriptor flags, a pseudo-terminal) skip
themselves with it; WindowsConsoleCases (Wine's console in tmux) needs it.
"""

import argparse
import dataclasses
import os
import pty
import resource
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from typing import Callable, Optional

PROGRAM: list[str] = []
WINDOWS = False
TIMEOUT = 30  # seconds for any one run; a hang fails the case instead of the suite

FILE_NAME = "YourKOVRun.txt"
COURSES = [b"Vuzavovo Reru", b"Mount Mayhem", b"Inferno Isle", b"Sunset Sands",
           b"Metro Madness", b"Wicked Woods"]
BANNER = (b"KOV! Bonus Circuit IGT Calculator by Vestrallion\n"
          b"Input times in the format MSShh where M is minutes, SS is seconds and hh is hundredths\n"
          b"Enter 'u' to undo\n")
INVALID = b"INVALID ENTRY\n"
REVIEW_PROMPT = b"\nType 'u' to undo or hit Enter to confirm: "
PRESS_ENTER = b"Press <Enter> to continue\n"
END_OF_INPUT = b"TimeCalc: Input ended before all 6 course times were entered\n"
CTRL_D = b"\x04"  # a terminal's end-of-input key


def prompt(course: int) -> bytes:
    return b"\nInput time for " + COURSES[course] + b": "


def summary(times: list[bytes]) -> bytes:
    return b"".join(COURSES[i] + b"\t " + t + b"\n" for i, t in enumerate(times))


def review(times: list[bytes]) -> bytes:
    return b"\n" + summary(times) + REVIEW_PROMPT


def finish(total: bytes) -> bytes:
    return b"\nTotal time\t" + total + b"\n" + PRESS_ENTER


def entries(times: list[bytes]) -> bytes:
    """The prompts and echoes of courses answered in order with these times."""
    return b"".join(prompt(i) + t + b"\n" for i, t in enumerate(times))


def results_file(times: list[bytes], total: Optional[bytes] = None) -> bytes:
    text = summary(times).replace(b"\n", b"\r\n")
    return text if total is None else text + b"\r\nTotal time\t" + total


def reason(posix: str, windows: str) -> bytes:
    return (windows if WINDOWS else posix).encode()


def console(text: bytes) -> bytes:
    """Console text as the platform writes it."""
    return text.replace(b"\n", b"\r\n") if WINDOWS else text


ZEROS = [b"0:00.00"] * 6
SIX_ZEROS = b"00000\n" * 6


@dataclasses.dataclass
class Case:
    name: str
    stdin: bytes
    stdout: bytes
    stderr: bytes = b""
    status: int = 0
    file: Optional[bytes] = None  # None: no results file may exist
    prepare: Optional[Callable[[str], None]] = None  # given the working directory


# A whole session spelled out once, byte for byte, so that the helpers above
# are themselves checked against the literal text.
LITERAL_SESSION = Case(
    name="literal_session",
    stdin=b"u\n12345\n00507\nU\n01000\n05999\n\n",
    stdout=(b"KOV! Bonus Circuit IGT Calculator by Vestrallion\n"
            b"Input times in the format MSShh where M is minutes, SS is seconds and hh is hundredths\n"
            b"Enter 'u' to undo\n"
            b"\nInput time for Vuzavovo Reru: INVALID ENTRY\n"
            b"\nInput time for Vuzavovo Reru: 1:23.45\n"
            b"\nInput time for Mount Mayhem: 0:05.07\n"
            b"\nInput time for Inferno Isle: "
            b"\nInput time for Mount Mayhem: 0:10.00\n"
            b"\nInput time for Inferno Isle: 0:59.99\n"
            b"\nInput time for Sunset Sands: INVALID ENTRY\n"
            b"\nInput time for Sunset Sands: "),
    stderr=END_OF_INPUT,
    status=1,
)

MAX_TIMES = [b"9:59.99"] * 6


def cases() -> list[Case]:
    times = [b"1:23.45", b"0:05.07", b"0:59.99", b"2:00.00", b"0:00.01", b"9:59.99"]
    typed = b"12345\n00507\n05999\n20000\n00001\n95999\n"
    total = b"14:28.51"
    return [
        LITERAL_SESSION,
        Case("whole_run_confirmed", typed + b"\n\n",
             BANNER + entries(times) + review(times) + finish(total),
             file=results_file(times, total)),
        Case("largest_times_carry_to_59_59_94", b"95999\n" * 6 + b"\n\n",
             BANNER + entries(MAX_TIMES) + review(MAX_TIMES) + finish(b"59:59.94"),
             file=results_file(MAX_TIMES, b"59:59.94")),
        Case("half_seconds_carry", b"00050\n" * 6 + b"\n\n",
             BANNER + entries([b"0:00.50"] * 6) + review([b"0:00.50"] * 6) + finish(b"0:03.00"),
             file=results_file([b"0:00.50"] * 6, b"0:03.00")),
        Case("six_answers_and_nothing_more", typed,
             BANNER + entries(times) + review(times) + finish(total),
             file=results_file(times, total)),
        Case("only_a_line_feed_ends_a_line", b"12345\r00507\x0b05999\x0c00001\xc2\x85"
             b"95999\xe2\x80\xa8\xe2\x80\xa900000\n",
             BANNER + prompt(0) + INVALID + prompt(0), stderr=END_OF_INPUT, status=1),
        Case("every_terminator_at_a_line_end",
             b"12345\r\n00507\n05999\r\n20000\r\r\n00001\n95999\n\n",
             BANNER + entries(times[:3]) + prompt(3) + INVALID + prompt(3) + b"0:00.01\n"
             + prompt(4) + b"9:59.99\n" + prompt(5) + INVALID + prompt(5),
             stderr=END_OF_INPUT, status=1),
        Case("invalid_answers_repeat_the_prompt",
             b" 12345\n12345 \n1234\n123456\n+1234\n16000\n\xff2345\n\x1a\n\n" + SIX_ZEROS + b"\n\n",
             BANNER + prompt(0) + (INVALID + prompt(0)) * 9 + b"0:00.00\n"
             + entries(ZEROS)[len(prompt(0)) + 8:] + review(ZEROS) + finish(b"0:00.00"),
             file=results_file(ZEROS, b"0:00.00")),
        Case("undo_at_first_course_is_invalid", b"u\nU\n" + SIX_ZEROS + b"\n\n",
             BANNER + prompt(0) + INVALID + prompt(0) + INVALID + entries(ZEROS)
             + review(ZEROS) + finish(b"0:00.00"),
             file=results_file(ZEROS, b"0:00.00")),
        Case("undo_steps_back_one_course_at_a_time",
             b"10000\n20000\nu\nU\nu\n00001\n00002\n00003\n00004\n00005\n00006\n\n\n",
             BANNER + prompt(0) + b"1:00.00\n" + prompt(1) + b"2:00.00\n" + prompt(2) + prompt(1)
             + prompt(0) + INVALID + entries([b"0:00.0%d" % i for i in range(1, 7)])
             + review([b"0:00.0%d" % i for i in range(1, 7)]) + finish(b"0:00.21"),
             file=results_file([b"0:00.0%d" % i for i in range(1, 7)], b"0:00.21")),
        Case("undo_letter_must_stand_alone", SIX_ZEROS[:6] + b"uu\n u\nu \n\xc5\xab\nu\xff\nu\n"
             + SIX_ZEROS + b"\n\n",
             BANNER + prompt(0) + b"0:00.00\n" + prompt(1) + (INVALID + prompt(1)) * 5 + prompt(0)
             + entries(ZEROS)[len(prompt(0)):] + review(ZEROS) + finish(b"0:00.00"),
             file=results_file(ZEROS, b"0:00.00")),
        Case("undo_at_review_asks_for_the_last_course_again",
             SIX_ZEROS + b"u\n01000\nU\n02000\n\n\n",
             BANNER + entries(ZEROS) + review(ZEROS) + prompt(5) + b"0:10.00\n"
             + review(ZEROS[:5] + [b"0:10.00"]) + prompt(5) + b"0:20.00\n"
             + review(ZEROS[:5] + [b"0:20.00"]) + finish(b"0:20.00"),
             file=results_file(ZEROS[:5] + [b"0:20.00"], b"0:20.00")),
        Case("undo_at_review_then_back_further",
             SIX_ZEROS + b"u\nu\n00100\n00200\nno\n\n",
             BANNER + entries(ZEROS) + review(ZEROS) + prompt(5) + prompt(4) + b"0:01.00\n"
             + prompt(5) + b"0:02.00\n" + review(ZEROS[:4] + [b"0:01.00", b"0:02.00"])
             + finish(b"0:03.00"),
             file=results_file(ZEROS[:4] + [b"0:01.00", b"0:02.00"], b"0:03.00")),
        Case("any_other_review_answer_confirms", SIX_ZEROS + b"\xff\xfe u\n",
             BANNER + entries(ZEROS) + review(ZEROS) + finish(b"0:00.00"),
             file=results_file(ZEROS, b"0:00.00")),
        Case("last_line_without_line_feed_is_an_answer", SIX_ZEROS[:-1],
             BANNER + entries(ZEROS) + review(ZEROS) + finish(b"0:00.00"),
             file=results_file(ZEROS, b"0:00.00")),
        Case("end_of_input_at_review_and_pause_confirms", SIX_ZEROS,
             BANNER + entries(ZEROS) + review(ZEROS) + finish(b"0:00.00"),
             file=results_file(ZEROS, b"0:00.00")),
        Case("end_of_input_at_pause", SIX_ZEROS + b"\n",
             BANNER + entries(ZEROS) + review(ZEROS) + finish(b"0:00.00"),
             file=results_file(ZEROS, b"0:00.00")),
        *[Case(f"end_of_input_at_course_{i}", SIX_ZEROS[:6 * i],
               BANNER + entries(ZEROS[:i]) + prompt(i), stderr=END_OF_INPUT, status=1)
          for i in range(6)],
        Case("end_of_input_after_undo_at_review", SIX_ZEROS + b"u\n",
             BANNER + entries(ZEROS) + review(ZEROS) + prompt(5), stderr=END_OF_INPUT, status=1,
             file=results_file(ZEROS)),
        Case("empty_lines_at_a_course_are_invalid", b"\n\r\n",
             BANNER + prompt(0) + INVALID + prompt(0) + INVALID + prompt(0),
             stderr=END_OF_INPUT, status=1),
        Case("overlong_line_is_one_invalid_answer", b"1" * 1_000_000 + b"\n" + SIX_ZEROS + b"\n\n",
             BANNER + prompt(0) + INVALID + entries(ZEROS) + review(ZEROS) + finish(b"0:00.00"),
             file=results_file(ZEROS, b"0:00.00")),
        Case("older_results_file_is_replaced", SIX_ZEROS + b"\n\n",
             BANNER + entries(ZEROS) + review(ZEROS) + finish(b"0:00.00"),
             file=results_file(ZEROS, b"0:00.00"),
             prepare=lambda d: write_file(d, b"old\r\n" * 1000 + b"Total time\t9:99.99")),
        Case("results_file_that_cannot_be_created", SIX_ZEROS + b"\n\n",
             BANNER + entries(ZEROS) + b"\n",
             stderr=b"TimeCalc: Cannot open file `YourKOVRun.txt' in mode `w' ("
             + reason("Is a directory", "Permission denied") + b")\n",
             status=1, prepare=lambda d: os.mkdir(os.path.join(d, FILE_NAME))),
        Case("results_file_whose_writes_fail", SIX_ZEROS + b"\n\n",
             BANNER + entries(ZEROS) + review(ZEROS)[:-len(REVIEW_PROMPT)],
             stderr=b"TimeCalc: Cannot write to file `YourKOVRun.txt' (No space left on device)\n",
             status=1, prepare=lambda d: os.symlink("/dev/full", os.path.join(d, FILE_NAME))),
    ]


def read_until(fd: int, wanted: bytes, timeout: float = 10) -> bytes:
    """Reads until what was read ends with `wanted`, the end, or the time limit."""
    got = b""
    deadline = time.monotonic() + timeout
    while not got.endswith(wanted):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
            break
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        got += chunk
    return got


def write_file(directory: str, content: bytes) -> None:
    with open(os.path.join(directory, FILE_NAME), "wb") as f:
        f.write(content)


def read_results(directory: str) -> Optional[bytes]:
    path = os.path.join(directory, FILE_NAME)
    if not os.path.isfile(path) or os.path.islink(path):
        return None
    with open(path, "rb") as f:
        return f.read()


class ProgramTest(unittest.TestCase):
    maxDiff = None

    def setUp(self) -> None:
        self._dir = tempfile.TemporaryDirectory(prefix="timecalc-e2e-")
        self.workdir = self._dir.name

    def tearDown(self) -> None:
        self._dir.cleanup()

    def answers_file(self, content: bytes):
        """An open file holding the answers, for a program's standard input."""
        path = os.path.join(self.workdir, "answers")
        with open(path, "wb") as f:
            f.write(content)
        answers = open(path, "rb")
        self.addCleanup(answers.close)
        return answers

    def run_program(self, stdin: bytes) -> subprocess.CompletedProcess:
        # Under Wine a run now and then fails before the program starts (no
        # output at all, though the program always prints its banner first)
        # or never ends; such a run is tried once more. A fault of the program
        # itself shows again on the second run.
        for attempt in (1, 2):
            retry = WINDOWS and attempt == 1
            try:
                result = subprocess.run(PROGRAM, input=stdin, capture_output=True,
                                        cwd=self.workdir, timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                if not retry:
                    raise
                print(f"note: no end after {TIMEOUT} s under Wine; trying again", file=sys.stderr)
                continue
            if retry and not result.stdout:
                print(f"note: no output under Wine (status {result.returncode}); trying again",
                      file=sys.stderr)
                continue
            return result
        raise AssertionError("unreachable")


class DialogueCases(ProgramTest):
    """The table of cases above, one test each."""

    def check(self, case: Case) -> None:
        if case.prepare:
            case.prepare(self.workdir)
        result = self.run_program(case.stdin)
        # All at once, so that a failure shows the whole outcome.
        self.assertEqual(
            {"stdout": result.stdout, "stderr": result.stderr, "status": result.returncode,
             FILE_NAME: read_results(self.workdir)},
            {"stdout": console(case.stdout), "stderr": console(case.stderr), "status": case.status,
             FILE_NAME: case.file})


class Conversation:
    """The program driven over pipes, one answer per prompt, as a person would."""

    def __init__(self, test: ProgramTest, nonblocking_input: bool = False):
        self.test = test
        stdin = subprocess.PIPE
        if nonblocking_input:
            # As some parents hand it over: the program's reads find nothing
            # there instead of waiting.
            stdin, write_end = os.pipe()
            os.set_blocking(stdin, False)
        self.process = subprocess.Popen(PROGRAM, stdin=stdin, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, cwd=test.workdir)
        if nonblocking_input:
            os.close(stdin)
            self.input = os.fdopen(write_end, "wb")
        else:
            self.input = self.process.stdin
        self.output = b""
        self.closed = False
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self) -> None:
        fd = self.process.stdout.fileno()
        while True:
            chunk = os.read(fd, 65536)
            with self.changed:
                if not chunk:
                    self.closed = True
                else:
                    self.output += chunk
                self.changed.notify_all()
            if not chunk:
                return

    def expect(self, text: bytes, timeout: float = 10) -> None:
        """Waits until the output so far ends with `text`."""
        wanted = console(text)
        with self.changed:
            arrived = self.changed.wait_for(
                lambda: self.output.endswith(wanted) or self.closed, timeout)
            if not self.output.endswith(wanted):
                self.process.kill()
                self.test.fail(f"waited for {wanted!r}; got {self.output[-200:]!r}"
                               + ("" if arrived else " before the time limit"))

    def answer(self, line: bytes) -> None:
        self.input.write(line)
        self.input.flush()

    def finish(self) -> tuple[int, bytes]:
        self.input.close()
        status = self.process.wait(timeout=TIMEOUT)
        self.reader.join(TIMEOUT)
        stderr = self.process.stderr.read()
        self.process.stderr.close()
        self.process.stdout.close()
        return status, stderr


def whole_conversation(test: ProgramTest, talk: Conversation) -> None:
    """One answer after each prompt, an invalid one among them, to the end."""
    talk.expect(BANNER + prompt(0))
    talk.answer(b"u\n")
    talk.expect(INVALID + prompt(0))
    for i in range(6):
        talk.answer(b"00010\n")
        talk.expect(b"0:00.10\n" + (prompt(i + 1) if i < 5 else review([b"0:00.10"] * 6)))
    talk.answer(b"\n")
    talk.expect(finish(b"0:00.60"))
    talk.answer(b"\n")
    status, stderr = talk.finish()
    test.assertEqual((status, stderr), (0, b""))
    test.assertEqual(talk.output, console(
        BANNER + prompt(0) + INVALID + entries([b"0:00.10"] * 6) + review([b"0:00.10"] * 6)
        + finish(b"0:00.60")))
    test.assertEqual(read_results(test.workdir),
                     results_file([b"0:00.10"] * 6, b"0:00.60"))


class ConversationCases(ProgramTest):
    def test_each_prompt_arrives_before_its_answer(self) -> None:
        whole_conversation(self, Conversation(self))

    def test_results_are_on_disk_while_the_review_waits(self) -> None:
        write_file(self.workdir, b"an older run")
        talk = Conversation(self)
        for i in range(5):
            talk.answer(b"00000\n")
        talk.expect(prompt(5))
        self.assertEqual(read_results(self.workdir), b"an older run")
        talk.answer(b"01234\n")
        times = ZEROS[:5] + [b"0:12.34"]
        talk.expect(review(times))
        self.assertEqual(read_results(self.workdir), results_file(times))
        talk.answer(b"u\n")
        talk.expect(prompt(5))
        talk.answer(b"05678\n")
        times[5] = b"0:56.78"
        talk.expect(review(times))
        self.assertEqual(read_results(self.workdir), results_file(times))
        talk.answer(b"\n")
        talk.expect(PRESS_ENTER)
        self.assertEqual(read_results(self.workdir), results_file(times, b"0:56.78"))
        talk.answer(b"\n")
        self.assertEqual(talk.finish(), (0, b""))
        self.assertEqual(read_results(self.workdir), results_file(times, b"0:56.78"))

    def test_results_file_that_cannot_be_appended_to(self) -> None:
        # Replaced from outside while the review waits (under Wine too: the
        # file lies in a POSIX file system there).
        talk = Conversation(self)
        talk.answer(SIX_ZEROS)
        talk.expect(review(ZEROS))
        path = os.path.join(self.workdir, FILE_NAME)
        os.remove(path)
        os.mkdir(path)
        talk.answer(b"\n")
        status, stderr = talk.finish()
        self.assertEqual(status, 1)
        self.assertEqual(stderr, console(b"TimeCalc: Cannot open file `YourKOVRun.txt' in mode `a' ("
                                         + reason("Is a directory", "Permission denied") + b")\n"))
        self.assertEqual(talk.output, console(BANNER + entries(ZEROS) + review(ZEROS)
                                              + b"\nTotal time\t0:00.00\n"))


class PosixTest(ProgramTest):
    def setUp(self) -> None:
        if WINDOWS or os.name != "posix":
            self.skipTest("needs POSIX facilities")
        super().setUp()


class FaultCases(PosixTest):
    """The console failing under the program: each ends with a report and status 1."""

    def run_with(self, stdin=None, stdout=None, stdin_bytes: bytes = b"",
                 close_stdin: bool = False, close_stdout: bool = False,
                 preexec_fn=None) -> tuple[int, bytes]:
        command = PROGRAM
        if close_stdin or close_stdout:
            closing = ("<&- " if close_stdin else "") + (">&-" if close_stdout else "")
            command = ["sh", "-c", f'exec "$0" "$@" {closing}', *PROGRAM]
        process = subprocess.Popen(command, cwd=self.workdir, stderr=subprocess.PIPE,
                                   preexec_fn=preexec_fn,
                                   stdin=subprocess.PIPE if stdin is None else stdin,
                                   stdout=subprocess.PIPE if stdout is None else stdout)
        self.addCleanup(process.kill)
        if stdin is None:
            try:
                process.stdin.write(stdin_bytes)
                process.stdin.close()
            except BrokenPipeError:
                pass
        self.stdout = process.stdout.read() if stdout is None else None
        stderr = process.stderr.read()
        process.stderr.close()
        if process.stdout:
            process.stdout.close()
        return process.wait(timeout=TIMEOUT), stderr

    def test_output_to_a_full_device(self) -> None:
        with open("/dev/full", "wb") as full:
            status, stderr = self.run_with(stdout=full, stdin_bytes=SIX_ZEROS + b"\n\n")
        self.assertEqual((status, stderr), (
            1, b"TimeCalc: Cannot write to standard output (No space left on device)\n"))

    # A file-size limit (ulimit -f) is left at its default signal action
    # here: Python ignores SIGXFSZ itself, and subprocess restores the default
    # in the child. The program must report the failed write, not be killed.
    @staticmethod
    def limit_file_size(limit: int) -> Callable[[], None]:
        return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    def test_output_file_reaching_its_size_limit(self) -> None:
        # Every answer is waiting in a file, so after the banner the program
        # never waits; its output leaves before the review touches the
        # results file, and that is where the limit is met.
        with open(os.path.join(self.workdir, "output"), "wb") as output:
            status, stderr = self.run_with(
                stdin=self.answers_file(SIX_ZEROS + b"\n\n"), stdout=output,
                preexec_fn=self.limit_file_size(len(BANNER) + 100))
        self.assertEqual((status, stderr),
                         (1, b"TimeCalc: Cannot write to standard output (File too large)\n"))
        with open(os.path.join(self.workdir, "output"), "rb") as output:
            self.assertEqual(output.read(),
                             (BANNER + entries(ZEROS) + b"\n")[:len(BANNER) + 100])
        self.assertIsNone(read_results(self.workdir))

    def test_results_file_reaching_the_size_limit(self) -> None:
        status, stderr = self.run_with(stdin_bytes=SIX_ZEROS + b"\n\n",
                                       preexec_fn=self.limit_file_size(100))
        self.assertEqual((status, stderr), (
            1, b"TimeCalc: Cannot write to file `YourKOVRun.txt' (File too large)\n"))
        self.assertEqual(self.stdout, BANNER + entries(ZEROS) + review(ZEROS)[:-len(REVIEW_PROMPT)])
        self.assertEqual(read_results(self.workdir), results_file(ZEROS)[:100])

    def test_output_reader_gone_before_the_review(self) -> None:
        # The reader of standard output goes away once it has seen a course
        # prompt; then the remaining answers arrive at once. The review that
        # would replace the earlier results file is never seen, so the file
        # must stay as it was.
        for seen in (0, 5):
            with self.subTest(reader_gone_after_prompt=seen):
                write_file(self.workdir, b"OLD RUN\r\n")
                process = subprocess.Popen(PROGRAM, stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                           cwd=self.workdir)
                self.addCleanup(process.kill)
                process.stdin.write(SIX_ZEROS[:6 * seen])
                process.stdin.flush()
                shown = read_until(process.stdout.fileno(),
                                   BANNER + entries(ZEROS[:seen]) + prompt(seen))
                process.stdout.close()
                try:
                    process.stdin.write(SIX_ZEROS[6 * seen:] + b"\n\n")
                    process.stdin.close()
                except BrokenPipeError:
                    pass
                stderr = process.stderr.read()
                process.stderr.close()
                self.assertEqual(
                    (process.wait(timeout=TIMEOUT), stderr, shown, read_results(self.workdir)),
                    (1, b"TimeCalc: Cannot write to standard output (Broken pipe)\n",
                     BANNER + entries(ZEROS[:seen]) + prompt(seen), b"OLD RUN\r\n"))

    def test_output_closed(self) -> None:
        # With standard output closed, the results file would be given its
        # place; console text must never end up in the file.
        answers = self.answers_file(SIX_ZEROS + b"\n\n")
        status, stderr = self.run_with(
            stdin=answers, stdout=subprocess.DEVNULL, close_stdout=True)
        self.assertEqual((status, stderr), (
            1, b"TimeCalc: Cannot write to standard output (Bad file descriptor)\n"))
        self.assertIsNone(read_results(self.workdir))

    def test_output_pipe_without_a_reader(self) -> None:
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            status, stderr = self.run_with(stdout=write_end, stdin_bytes=SIX_ZEROS + b"\n\n")
        finally:
            os.close(write_end)
        self.assertEqual((status, stderr),
                         (1, b"TimeCalc: Cannot write to standard output (Broken pipe)\n"))

    def test_input_closed(self) -> None:
        status, stderr = self.run_with(close_stdin=True)
        self.assertEqual((status, stderr),
                         (1, b"TimeCalc: Cannot read standard input (Bad file descriptor)\n"))
        self.assertEqual(self.stdout, BANNER + prompt(0))

    def test_input_unreadable(self) -> None:
        directory = os.open(self.workdir, os.O_RDONLY)
        try:
            status, stderr = self.run_with(stdin=directory)
        finally:
            os.close(directory)
        self.assertEqual((status, stderr),
                         (1, b"TimeCalc: Cannot read standard input (Is a directory)\n"))
        self.assertEqual(self.stdout, BANNER + prompt(0))


class InheritedDescriptorCases(PosixTest):
    """Descriptors as some parents hand them over: the program waits on them
    as on any other, and ends as usual."""

    def test_input_in_nonblocking_mode(self) -> None:
        whole_conversation(self, Conversation(self, nonblocking_input=True))

    def test_output_in_nonblocking_mode_with_a_late_reader(self) -> None:
        # Far more output than a pipe holds, and nobody reading it at first.
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        answers = self.answers_file(b"not a time\n" * 5000 + SIX_ZEROS + b"\n\n")
        process = subprocess.Popen(PROGRAM, stdin=answers, stdout=write_end,
                                   stderr=subprocess.PIPE, cwd=self.workdir)
        self.addCleanup(process.kill)
        os.close(write_end)
        time.sleep(0.5)
        with os.fdopen(read_end, "rb") as output:
            shown = output.read()
        stderr = process.stderr.read()
        process.stderr.close()
        self.assertEqual((process.wait(timeout=TIMEOUT), stderr), (0, b""))
        self.assertEqual(shown, BANNER + prompt(0) + (INVALID + prompt(0)) * 5000 + b"0:00.00\n"
                         + entries(ZEROS)[len(prompt(0)) + 8:] + review(ZEROS)
                         + finish(b"0:00.00"))
        self.assertEqual(read_results(self.workdir), results_file(ZEROS, b"0:00.00"))


class Terminal:
    """The program on a pseudo-terminal, read as a screen."""

    def __init__(self, test: ProgramTest, typed_ahead: bytes = b""):
        self.test = test
        master, slave = pty.openpty()
        self.master = master
        # Typed before the program starts: all of it is waiting at its first read.
        os.write(master, typed_ahead)
        self.process = subprocess.Popen(PROGRAM, stdin=slave, stdout=slave, stderr=slave,
                                        cwd=test.workdir, start_new_session=True)
        os.close(slave)
        self.screen = b""

    def expect(self, text: bytes, timeout: float = 10) -> None:
        """Waits until the screen so far ends with `text`, as the terminal shows it."""
        wanted = text.replace(b"\n", b"\r\n")
        deadline = time.monotonic() + timeout
        while not self.screen.endswith(wanted):
            remaining = deadline - time.monotonic()
            ready = select.select([self.master], [], [], remaining)[0] if remaining > 0 else []
            chunk = b""
            if ready:
                try:
                    chunk = os.read(self.master, 65536)
                except OSError:  # the program has gone and the terminal is closed
                    pass
            if not chunk:
                self.process.kill()
                self.test.fail(f"the screen did not show {wanted!r}; it ends {self.screen[-200:]!r}")
            self.screen += chunk

    def type(self, keys: bytes) -> None:
        os.write(self.master, keys)

    def close(self) -> int:
        status = self.process.wait(timeout=TIMEOUT)
        os.close(self.master)
        return status


class TerminalCases(PosixTest):
    def test_a_whole_dialogue_typed_at_a_terminal(self) -> None:
        term = Terminal(self)
        term.expect(BANNER + prompt(0))
        # Enter sends a carriage return; the terminal turns it into a line feed
        # and echoes what is typed.
        answers = [b"12345", b"6", b"00507", b"u", b"00508", b"05999", b"20000", b"00001",
                   b"95999"]
        replies = [b"1:23.45\n" + prompt(1), INVALID + prompt(1), b"0:05.07\n" + prompt(2),
                   prompt(1), b"0:05.08\n" + prompt(2), b"0:59.99\n" + prompt(3),
                   b"2:00.00\n" + prompt(4), b"0:00.01\n" + prompt(5)]
        times = [b"1:23.45", b"0:05.08", b"0:59.99", b"2:00.00", b"0:00.01", b"9:59.99"]
        replies.append(b"9:59.99\n" + review(times))
        for answer, reply in zip(answers, replies):
            term.type(answer + b"\r")
            term.expect(answer + b"\n" + reply)
        term.type(b"\r")
        term.expect(b"\n" + finish(b"14:28.52"))
        term.type(b"\r")
        self.assertEqual(term.close(), 0)
        self.assertEqual(read_results(self.workdir), results_file(times, b"14:28.52"))

    def test_ctrl_d_at_a_course_prompt(self) -> None:
        # The report starts on a line of its own, not after the prompt.
        term = Terminal(self)
        term.expect(BANNER + prompt(0))
        term.type(b"00000\r")
        term.expect(b"00000\n0:00.00\n" + prompt(1))
        term.type(CTRL_D)
        term.expect(prompt(1) + b"\n" + END_OF_INPUT)
        self.assertEqual(term.close(), 1)

    def test_nothing_typed_after_ctrl_d_is_read(self) -> None:
        # Ctrl-D at the start of a line ends the input for good, even with
        # more typed ahead after it.
        cases = [
            ("at a course", b"00000\r" * 5 + CTRL_D + b"00000\r",
             entries(ZEROS[:5]) + prompt(5) + b"\n" + END_OF_INPUT, 1, None),
            ("at the review", b"00000\r" * 6 + CTRL_D + b"u\r",
             review(ZEROS) + finish(b"0:00.00"), 0, results_file(ZEROS, b"0:00.00")),
        ]
        for name, keys, screen_end, status, file in cases:
            with self.subTest(name):
                term = Terminal(self, typed_ahead=keys)
                term.expect(screen_end)
                self.assertEqual((term.close(), read_results(self.workdir)), (status, file))


class WindowsConsole:
    """The program on Wine's console, in a terminal of its own inside tmux,
    read back as the screen shows it."""

    def __init__(self, test: ProgramTest):
        self.test = test
        self.tmux = ["tmux", "-L", f"timecalc-{os.getpid()}-{id(self)}", "-f", os.devnull]
        environment = [f"{name}={value}" for name, value in os.environ.items()
                       if name.startswith("WINE")]
        command = shlex.join(["env", "-u", "DISPLAY", *environment, *PROGRAM])
        # The pane stays after the program ends, so that its status can be read.
        subprocess.run([*self.tmux, "start-server", ";", "set", "-g", "remain-on-exit", "on", ";",
                        "new-session", "-d", "-s", "console", "-x", "120", "-y", "50",
                        "-c", test.workdir, command], check=True)
        test.addCleanup(subprocess.run, [*self.tmux, "kill-server"], capture_output=True)

    def pane(self, fmt: str) -> str:
        return subprocess.run([*self.tmux, "display", "-p", "-t", "console", fmt],
                              capture_output=True, text=True, check=True).stdout.strip()

    def screen(self) -> str:
        """The whole screen and its history, each line without its trailing
        blanks, up to the last line with text: what a person sees."""
        text = subprocess.run([*self.tmux, "capture-pane", "-p", "-J", "-S", "-", "-t", "console"],
                              capture_output=True, text=True, check=True).stdout
        # tmux's own note under a pane whose program has ended is not shown text.
        lines = [line.rstrip() for line in text.split("\n") if not line.startswith("Pane is dead")]
        while lines and not lines[-1]:
            lines.pop()
        return "\n".join(lines)

    @staticmethod
    def shown(text: bytes) -> str:
        """Text as the screen shows it: tabs out to the next stop of eight."""
        return "\n".join(line.expandtabs(8).rstrip() for line in text.decode().split("\n"))

    def expect(self, text: bytes, timeout: float = 30) -> None:
        """Waits until the screen ends with `text`."""
        wanted = self.shown(text).rstrip()
        deadline = time.monotonic() + timeout
        while not self.screen().endswith(wanted):
            if time.monotonic() > deadline:
                self.test.fail(f"the screen did not show {wanted[-300:]!r}; "
                               f"it ends {self.screen()[-300:]!r}")
            time.sleep(0.05)

    def type(self, keys: bytes) -> None:
        """Types the keys one at a time, then Enter."""
        for key in keys.decode():
            subprocess.run([*self.tmux, "send-keys", "-t", "console", "-l", key], check=True)
        subprocess.run([*self.tmux, "send-keys", "-t", "console", "Enter"], check=True)

    def status(self, timeout: float = 30) -> int:
        deadline = time.monotonic() + timeout
        while self.pane("#{pane_dead}") != "1":
            if time.monotonic() > deadline:
                self.test.fail("the program did not end")
            time.sleep(0.05)
        return int(self.pane("#{pane_dead_status}"))


class WindowsConsoleCases(ProgramTest):
    def setUp(self) -> None:
        if not WINDOWS or shutil.which("tmux") is None:
            self.skipTest("needs a Windows build and tmux")
        super().setUp()

    def test_a_whole_dialogue_typed_on_the_console(self) -> None:
        # Each answer is typed only once its prompt is on the screen.
        times = [b"1:23.45", b"0:05.08", b"0:59.99", b"2:00.00", b"0:00.01", b"9:59.99"]
        retimed = times[:5] + [b"0:12.34"]
        steps = [
            (BANNER + prompt(0), b"12345"),
            (b"12345\n1:23.45\n" + prompt(1), b"6"),
            (b"6\n" + INVALID + prompt(1), b"00507"),
            (b"00507\n0:05.07\n" + prompt(2), b"u"),
            (b"u\n" + prompt(1), b"00508"),
            (b"00508\n0:05.08\n" + prompt(2), b"05999"),
            (b"05999\n0:59.99\n" + prompt(3), b"20000"),
            (b"20000\n2:00.00\n" + prompt(4), b"00001"),
            (b"00001\n0:00.01\n" + prompt(5), b"95999"),
            (b"95999\n9:59.99\n" + review(times), b"U"),
            (b"U\n" + prompt(5), b"01234"),
            (b"01234\n0:12.34\n" + review(retimed), b""),
            (b"\n" + finish(b"4:40.87"), b""),
        ]
        console = WindowsConsole(self)
        transcript = b""
        for shown, keys in steps:
            console.expect(shown)
            transcript += shown
            console.type(keys)
        self.assertEqual(console.status(), 0)
        self.assertEqual(console.screen(), console.shown(transcript).rstrip())
        self.assertEqual(read_results(self.workdir), results_file(retimed, b"4:40.87"))


def main() -> None:
    global PROGRAM, WINDOWS
    if "--" not in sys.argv:
        sys.exit(__doc__)
    split = sys.argv.index("--")
    # Cases run in directories of their own: resolve paths given relative to here.
    PROGRAM = [os.path.abspath(a) if os.path.exists(a) else a for a in sys.argv[split + 1:]]
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--windows", action="store_true")
    options, rest = parser.parse_known_args(sys.argv[1:split])
    WINDOWS = options.windows
    for case in cases():
        setattr(DialogueCases, "test_" + case.name, lambda self, c=case: self.check(c))
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    result = program.result
    if result.testsRun == 0:
        sys.exit("no test ran")
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
