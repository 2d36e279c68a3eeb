"""The program on a pseudo-terminal, typed at like a person."""

import array
import fcntl
import itertools
import os
import pty
import select
import subprocess
import sys
import termios
import threading
import time
from typing import Callable, Optional, TypeVar

from support import (BANNER, CTRL_D, END_OF_INPUT, FILE_NAME, INVALID, PRESS_ENTER, PosixTest,
                     ProgramTest, TARGET, TIMEOUT, ZEROS, cannot_open, entries, finish, prompt,
                     read_results, results_file, review, summary, wait_until)

Result = TypeVar("Result")


class PipeWatch:
    """A watch on the pipe that carries the program's output to its reader
    (`TimeCalc | tee run.log`): how much of it the reader has not taken yet,
    looked at every millisecond from a descriptor of the pipe's reading end
    that takes nothing from it.

    Before it reports a failure, the program gives that reader a bound: it
    waits until the reader has taken its last text from the pipe
    (START_BOUND at most), then a moment for the reader to pass the text on
    (PASS_ON_BOUND). From the watch, and the moment the reader's last text
    reached the screen, the test tells whether the reader kept within that
    bound. The watch counts the longest delays that fit what it saw: where
    it was itself kept waiting, the gaps between its looks make them longer.
    Where they are beyond the bound, or the watch cannot tell, the reader
    counts as late: the order on the screen then says nothing of the
    program."""

    START_BOUND = 0.4  # seconds
    PASS_ON_BOUND = 0.05
    STEP = 0.001

    def __init__(self, read_end: int) -> None:
        self.descriptor = os.dup(read_end)
        self.started = time.monotonic()
        self.looks: list[tuple[float, bool]] = []  # (when, whether text was waiting)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.look, daemon=True)
        self.thread.start()

    def look(self) -> None:
        unread = array.array("i", [0])
        while not self.stopping.is_set():
            fcntl.ioctl(self.descriptor, termios.FIONREAD, unread)
            self.looks.append((time.monotonic(), unread[0] > 0))
            time.sleep(self.STEP)

    def stop(self) -> None:
        if self.thread.is_alive():
            self.stopping.set()
            self.thread.join()
            self.stopped = time.monotonic()
            os.close(self.descriptor)

    def delays(self, shown_at: float) -> Optional[tuple[float, float]]:
        """At most how long the reader took to take the program's last text
        from the pipe, and then to pass it on to the screen (where it arrived
        by `shown_at`), in seconds; None where the watch cannot tell."""
        self.stop()
        waiting = [i for i, (_, unread) in enumerate(self.looks) if unread]
        if not waiting or waiting[-1] + 1 == len(self.looks):
            return None  # nothing seen in the pipe, or not seen taken
        last = waiting[-1]
        first = last
        while first > 0 and self.looks[first - 1][1]:
            first -= 1
        # The text came after the last look that found the pipe empty (or the
        # start); it was taken after the last look that found it there, and
        # by the next. Later text that the watch did not see came and was
        # taken between two of its later looks. The longest delays that fit
        # are the ones counted.
        came = self.looks[first - 1][0] if first > 0 else self.started
        taken = self.looks[last + 1][0]
        later = [when for when, _ in self.looks[last + 1:]] + [self.stopped]
        unseen = max(b - a for a, b in zip(later, later[1:]))
        return max(taken - came, unseen), shown_at - self.looks[last][0]

    @classmethod
    def in_time(cls, delays: Optional[tuple[float, float]]) -> bool:
        return delays is not None and delays[0] < cls.START_BOUND and delays[1] < cls.PASS_ON_BOUND


class Terminal:
    """The program on a pseudo-terminal, read as a screen."""

    def __init__(self, test: ProgramTest, typed_ahead: bytes = b"", stdin=None, stdout=None,
                 stderr=None, reader: Optional[list[str]] = None):
        """`stdin`, `stdout` and `stderr`, when given, take the place of the
        terminal for that descriptor only; `reader`, when given, is a
        command that standard output is piped to, writing to the terminal
        (`TimeCalc | tee run.log`)."""
        self.test = test
        master, slave = pty.openpty()
        self.master = master
        self.screen = b""
        self.last_shown_at = time.monotonic()  # when the last text reached the screen
        self.process: Optional[subprocess.Popen] = None
        # Typed before the program starts: all of it is waiting at its first
        # read, and the terminal has echoed it (all but Ctrl-D). The terminal
        # takes typed keys in a moment of its own: the program starts once it
        # has.
        os.write(master, typed_ahead)
        self.expect(typed_ahead.replace(CTRL_D, b"").replace(b"\r", b"\n"))
        self.watch = None
        if reader is not None:
            read_end, stdout = os.pipe()
            self.watch = PipeWatch(read_end)
            test.addCleanup(self.watch.stop)
            passing_on = subprocess.Popen(reader, stdin=read_end, stdout=slave, stderr=slave,
                                          cwd=test.workdir)
            test.addCleanup(passing_on.wait, timeout=TIMEOUT)
            os.close(read_end)
        self.process = subprocess.Popen(TARGET.program, stdin=slave if stdin is None else stdin,
                                        stdout=slave if stdout is None else stdout,
                                        stderr=slave if stderr is None else stderr,
                                        cwd=test.workdir, start_new_session=True)
        if reader is not None:
            os.close(stdout)
        os.close(slave)

    def expect(self, text: bytes, timeout: float = TIMEOUT) -> None:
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
                if self.process is not None:
                    self.process.kill()
                self.test.fail(
                    f"the screen did not show {wanted!r}; it ends {self.screen[-200:]!r}")
            self.show(chunk)

    def read_to_end(self) -> bytes:
        """The whole screen, once everything writing to the terminal (the
        program, and the reader of its output) has gone."""
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # all have gone and the terminal is closed
                break
            if not chunk:
                break
            self.show(chunk)
        return self.screen

    def show(self, chunk: bytes) -> None:
        self.screen += chunk
        self.last_shown_at = time.monotonic()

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

    def test_report_after_a_line_adds_no_line(self) -> None:
        # The list ends its line when the results file cannot be created.
        os.mkdir(os.path.join(self.workdir, FILE_NAME))
        term = Terminal(self, typed_ahead=b"00000\r" * 6)
        term.expect(summary(ZEROS)
                    + cannot_open(b"w", b"Is a directory"))
        self.assertEqual(term.close(), 1)

    def test_report_where_the_output_goes_elsewhere(self) -> None:
        # Ctrl-D at the first prompt, with standard output not the terminal:
        # piped on (`TimeCalc | tee run.log`), the prompt reaches the terminal
        # and waits there mid-line, so the report starts a line of its own; to
        # a file, nothing on the terminal waits, and no empty line is added.
        output_file = os.path.join(self.workdir, "output")
        for name, piped, screen in (("piped on", True, b"\n" + END_OF_INPUT),
                                    ("to a file", False, END_OF_INPUT)):
            with self.subTest(name):
                if piped:
                    read_end, write_end = os.pipe()
                else:
                    read_end, write_end = os.open(output_file, os.O_RDONLY | os.O_CREAT), \
                        os.open(output_file, os.O_WRONLY)
                try:
                    term = Terminal(self, typed_ahead=CTRL_D, stdout=write_end)
                    os.close(write_end)
                    term.expect(END_OF_INPUT)
                    status = term.close()
                    with os.fdopen(read_end, "rb") as output:
                        shown = output.read()
                finally:
                    if os.path.exists(output_file):
                        os.remove(output_file)
                self.assertEqual((status, term.screen, shown),
                                 (1, screen.replace(b"\n", b"\r\n"), BANNER + prompt(0)))

    def test_report_elsewhere_leaves_the_terminal_on_a_new_line(self) -> None:
        # With the report going to a file, the prompt still waits mid-line on
        # the terminal: the line is ended there, so that what comes next (the
        # shell's prompt) starts a line of its own.
        path = os.path.join(self.workdir, "errors")
        with open(path, "wb") as errors:
            term = Terminal(self, typed_ahead=CTRL_D, stderr=errors)
        screen = term.read_to_end()
        status = term.close()
        with open(path, "rb") as errors:
            report = errors.read()
        self.assertEqual((status, screen, report),
                         (1, (BANNER + prompt(0) + b"\n").replace(b"\n", b"\r\n"), END_OF_INPUT))

    def test_answer_typed_without_enter(self) -> None:
        # Typed, then Ctrl-D twice: the first hands the digits over without a
        # line end, the second ends the input. The reply starts a new line.
        term = Terminal(self, typed_ahead=b"00000\r")
        term.expect(prompt(1))
        term.type(b"00507" + CTRL_D)
        term.expect(prompt(1) + b"00507")
        term.type(CTRL_D)
        term.expect(b"00507\n0:05.07\n" + prompt(2) + b"\n" + END_OF_INPUT)
        self.assertEqual(term.close(), 1)

    def test_answer_typed_without_enter_where_the_output_goes(self) -> None:
        # Piped on to the terminal (`| tee`), the digits typed stay on the
        # screen the reply goes to, and the reply starts a line of its own. To
        # a file, the reply follows its prompt there, on the same line. The
        # first Ctrl-D hands over the digits, the second ends the input: the
        # reply comes, then the report.
        with self.subTest("piped on"):
            def piped_on() -> tuple[bytes, Terminal]:
                term = Terminal(self, reader=["cat"])
                term.expect(BANNER + prompt(0))
                term.type(b"12345" + CTRL_D)
                term.expect(b"12345")
                term.type(CTRL_D)
                screen = term.read_to_end()
                self.assertEqual(term.close(), 1)
                return screen.replace(b"\r\n", b"\n"), term

            shown = b"12345\n1:23.45\n" + prompt(1) + b"\n" + END_OF_INPUT
            screen = self.with_reader_in_time(piped_on, lambda screen: screen.endswith(shown))
            self.assertEqual(screen, BANNER + prompt(0) + shown)
        with self.subTest("to a file"):
            output_file = os.path.join(self.workdir, "output")
            with open(output_file, "wb") as output:
                term = Terminal(self, stdout=output)
            self.wait_for_file(output_file, BANNER + prompt(0))
            term.type(b"12345" + CTRL_D)
            term.expect(b"12345")
            term.type(CTRL_D)
            term.expect(END_OF_INPUT)
            self.assertEqual(term.close(), 1)
            with open(output_file, "rb") as output:
                self.assertEqual(output.read(), BANNER + prompt(0) + b"1:23.45\n" + prompt(1))

    def wait_for_file(self, path: str, content: bytes) -> None:
        def holds() -> bool:
            with open(path, "rb") as f:
                return f.read() == content
        if not wait_until(holds):
            self.fail(f"{path} never held {content!r}")

    def with_reader_in_time(self, run: Callable[[], tuple[Result, Terminal]],
                            in_order: Callable[[Result], bool]) -> Result:
        """Runs a case whose order on the screen rests on the reader of the
        program's output keeping within the program's bound (PipeWatch), and
        gives its result: the first in order, or the first for which the
        reader kept within the bound. A run out of order while the reader
        may have been kept waiting longer is run again, saying so; after five
        such runs, the case is skipped, saying why."""
        for _ in range(5):
            result, term = run()
            delays = term.watch.delays(term.last_shown_at)
            if in_order(result) or PipeWatch.in_time(delays):
                return result
            took = ("an unknown time (the watch on the pipe was kept waiting itself)"
                    if delays is None else
                    f"{delays[0] * 1000:.0f} ms to take the last text and "
                    f"{delays[1] * 1000:.0f} ms to pass it on")
            print(f"note: out of order while the reader took {took}, and the program's bound is "
                  f"{PipeWatch.START_BOUND * 1000:.0f} and {PipeWatch.PASS_ON_BOUND * 1000:.0f} "
                  "ms (a busy machine); running the case again", file=sys.stderr)
        self.skipTest("the machine kept the reader waiting beyond the program's bound in five runs")

    def test_text_typed_at_the_last_pause_without_enter(self) -> None:
        # Ctrl-D twice after text typed at "Press <Enter> to continue": the
        # line is ended before the program ends, so that the shell's prompt
        # starts a line of its own.
        term = Terminal(self, typed_ahead=b"00000\r" * 6 + b"\r")
        term.expect(finish(b"0:00.00"))
        term.type(b"abc" + CTRL_D)
        term.expect(PRESS_ENTER + b"abc")
        term.type(CTRL_D)
        term.expect(PRESS_ENTER + b"abc\n")
        self.assertEqual(term.close(), 0)
        self.assertEqual(read_results(self.workdir), results_file(ZEROS, b"0:00.00"))

    def test_report_after_output_piped_on_to_the_terminal(self) -> None:
        # `TimeCalc | cat` and `TimeCalc | tee run.log` on a terminal, and
        # readers that take their time: one starts late, one passes on each
        # block a moment after taking it. With answers typed ahead, from a
        # file, or none at all, the report comes after the text the pipe
        # carries to the same terminal, never in the middle of it.
        os.mkdir(os.path.join(self.workdir, FILE_NAME))
        short = os.path.join(self.workdir, "short.txt")
        with open(short, "wb") as f:
            f.write(b"00000\n")
        passes_on_late = ("import os, time\n"
                          "while block := os.read(0, 65536):\n"
                          "    time.sleep(0.01)\n"
                          "    os.write(1, block)\n")
        readers = {"cat": ["cat"], "tee": ["tee", os.path.join(self.workdir, "run.log")],
                   "starting late": ["sh", "-c", "sleep 0.2; exec cat"],
                   "passing on late": [sys.executable, "-c", passes_on_late]}
        report = cannot_open(b"w", b"Is a directory")
        answers = {
            # how, what it passes to piped_on, and how the screen ends
            "typed": ({"typed_ahead": b"00000\r" * 6}, summary(ZEROS) + report),
            "file": ({"stdin_path": short},
                     BANNER + entries(ZEROS[:1]) + prompt(1) + b"\n" + END_OF_INPUT),
            "none": ({"stdin_path": os.devnull}, BANNER + prompt(0) + b"\n" + END_OF_INPUT),
        }
        for reader, how, attempt in itertools.product(readers, answers, range(3)):
            with self.subTest(reader=reader, answers=how, attempt=attempt):
                given, shown = answers[how]
                screen = self.piped_on(readers[reader], lambda screen: screen.endswith(shown),
                                       **given)
                if how == "typed":  # the list, after answers shown without their replies
                    self.assertTrue(screen.endswith(shown), screen[-300:])
                else:
                    self.assertEqual(screen, shown)

    def piped_on(self, reader: list[str], in_order: Callable[[bytes], bool],
                 typed_ahead: bytes = b"", stdin_path: str = "") -> bytes:
        """Runs the program with its output piped through `reader` to a
        terminal that also shows its report; gives the screen, line ends as
        the program wrote them. `in_order` tells a screen in the right order
        (see with_reader_in_time)."""
        def run() -> tuple[bytes, Terminal]:
            stdin = open(stdin_path, "rb") if stdin_path else None
            try:
                term = Terminal(self, typed_ahead, stdin=stdin, reader=reader)
            finally:
                if stdin is not None:
                    stdin.close()
            screen = term.read_to_end()
            self.assertEqual(term.close(), 1)
            # What was typed ahead is echoed at once; the rest is the program's.
            echo = typed_ahead.replace(b"\r", b"\r\n")
            self.assertTrue(screen.startswith(echo), screen[:200])
            return screen[len(echo):].replace(b"\r\n", b"\n"), term

        return self.with_reader_in_time(run, in_order)
