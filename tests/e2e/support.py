"""What every end-to-end suite shares: the program's texts, the expected
output built from them, and how a case starts the program in a directory of
its own."""

import dataclasses
import os
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from typing import Callable, Optional


@dataclasses.dataclass
class Target:
    """The program under test, set once by the runner (e2e.py)."""
    program: list[str] = dataclasses.field(default_factory=list)
    windows: bool = False  # a Windows build: CR LF console text, Windows' reasons
    parent: str = ""  # the tests' Windows parent program, for a Windows build


TARGET = Target()


def emulated_32_bit_windows() -> bool:
    """True for a 32-bit Windows program where QEMU runs 32-bit code (this
    kernel runs none): Wine then starts a thread of the program's, such as
    the one that runs its console Ctrl-C handler, a second or more late."""
    program = TARGET.program[-1] if TARGET.program else ""
    if not TARGET.windows or not os.path.exists("/proc/sys/fs/binfmt_misc/qemu-i386"):
        return False
    with open(program, "rb") as f:
        header = f.read(4096)
    pe = int.from_bytes(header[0x3C:0x40], "little")
    return header[pe:pe + 4] == b"PE\0\0" and header[pe + 4:pe + 6] == b"\x4c\x01"  # i386


# Seconds that any one wait (a run, a screen, a page) may take before its case
# fails: room enough for a 2-core machine loaded far beyond its cores, where
# the 32-bit Windows build runs through an emulator; a hang still fails its
# case, not the suite. A test's verdict never rests on how fast the machine is.
TIMEOUT = 180

FILE_NAME = "YourKOVRun.txt"
COURSES = [b"Vuzavovo Reru", b"Mount Mayhem", b"Inferno Isle", b"Sunset Sands",
           b"Metro Madness", b"Wicked Woods"]
BANNER = (b"KOV! Bonus Circuit IGT Calculator by Vestrallion\n"
          b"Input times in the format MSShh where M is minutes, SS is seconds and hh is hundredths\n"  # noqa: E501
          b"Enter 'u' to undo\n")
INVALID = b"INVALID ENTRY\n"
REVIEW_PROMPT = b"\nType 'u' to undo or hit Enter to confirm: "
PRESS_ENTER = b"Press <Enter> to continue\n"


def cannot_open(mode: bytes, why: bytes) -> bytes:
    """The report of a results file that cannot be written in `mode`
    (w at the review, a at the finish), with the system's reason."""
    return b"TimeCalc: Cannot open file `YourKOVRun.txt' in mode `" + mode + b"' (" + why + b")\n"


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


# Windows' reason for a folder or a read-only file that cannot be replaced, in
# Wine's words (Windows itself says "Access is denied").
ACCESS_DENIED = "Access denied"


def reason(posix: str, windows: str) -> bytes:
    return (windows if TARGET.windows else posix).encode()


def console(text: bytes) -> bytes:
    """Console text as the platform writes it."""
    return text.replace(b"\n", b"\r\n") if TARGET.windows else text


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


def wait_until(condition: Callable[[], object], timeout: float = TIMEOUT,
               interval: float = 0.02):
    """Calls `condition` until it gives a true value or the time is up, and
    gives its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


def read_until(fd: int, wanted: bytes, timeout: float = TIMEOUT) -> bytes:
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
        # or never ends, or its status is lost (see STATUS_LOST); such a run
        # is tried again, twice at most. A fault of the program itself shows
        # again on the next run.
        for attempt in (1, 2, 3):
            retry = TARGET.windows and attempt < 3
            try:
                result = subprocess.run(TARGET.program, input=stdin, capture_output=True,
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
            if status_lost(result.returncode):
                if retry:
                    print("note: " + STATUS_LOST + "; trying again", file=sys.stderr)
                    continue
                self.skipTest(STATUS_LOST)
            return result
        raise AssertionError("unreachable")


# Wine's server sends SIGKILL to a process that is still there a second after
# it was to end. 32-bit Wine run by QEMU on a busy machine can take that long,
# after the program has exited with its status, which is then lost: a case
# that needs it runs again, or says why it cannot be checked.
STATUS_LOST = ("Wine ended the program with SIGKILL after it exited (a machine too busy for "
               "Wine's one second): its status is unknown")


def status_lost(status: int) -> bool:
    return TARGET.windows and status == -signal.SIGKILL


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
        self.process = subprocess.Popen(TARGET.program, stdin=stdin, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, cwd=test.workdir)
        if nonblocking_input:
            os.close(stdin)
            self.input = os.fdopen(write_end, "wb")
        else:
            self.input = self.process.stdin
        # Both outputs are read as they come, so that neither pipe fills and
        # no wait below is without a deadline.
        self.output = b""
        self.closed = False
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self._errors = b""
        self._errors_reader = threading.Thread(target=self._read_errors, daemon=True)
        self._errors_reader.start()
        test.addCleanup(self._end)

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

    def _read_errors(self) -> None:
        fd = self.process.stderr.fileno()
        while chunk := os.read(fd, 65536):
            self._errors += chunk

    def _end(self) -> None:
        """After the test, whatever became of it: no program is left running."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(TIMEOUT)

    def expect(self, text: bytes, timeout: float = TIMEOUT) -> None:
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
        """Ends the input; the program's exit status and standard error."""
        self.input.close()
        try:
            status = self.process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.test.fail(f"the program did not end; its output ends {self.output[-200:]!r}")
        for reader in (self.reader, self._errors_reader):
            reader.join(TIMEOUT)
            if reader.is_alive():
                self.test.fail("the program ended, but its output stays open: another process"
                               " holds it")
        self.process.stderr.close()
        self.process.stdout.close()
        if status_lost(status):
            self.test.skipTest(STATUS_LOST)
        return status, self._errors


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


class PosixTest(ProgramTest):
    def setUp(self) -> None:
        if TARGET.windows or os.name != "posix":
            self.skipTest("needs POSIX facilities")
        super().setUp()
