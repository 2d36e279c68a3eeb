"""A Windows build on Wine's own console, in a terminal of its own inside
tmux, typed at key by key."""

import dataclasses
import itertools
import os
import shlex
import shutil
import subprocess
import termios
import time
from typing import Optional

from support import (ACCESS_DENIED, BANNER, END_OF_INPUT, FILE_NAME, INVALID, PRESS_ENTER,
                     REVIEW_PROMPT, SIX_ZEROS, STATUS_LOST, TARGET, TIMEOUT, ZEROS, ProgramTest,
                     cannot_open, emulated_32_bit_windows, entries, finish, prompt, read_results,
                     results_file, review, status_lost, summary, wait_until)
from support import console as console_text


def loader_of_target() -> list[str]:
    """The Wine loader that runs the program under test."""
    return TARGET.program[:-1]


def windows_path(path: str) -> str:
    """A path of this machine as Wine's programs name it: drive Z: is the
    root of the file system."""
    return "Z:" + path.replace("/", "\\")


def parent_status(path: str, status: int) -> int:
    """The program's status as the tests' Windows parent wrote it to `path`;
    `status`, the one its own process ended with, where it wrote none. 32-bit
    Wine run by QEMU on a busy machine may end a process that has exited,
    the parent among them, with SIGKILL: that status is then the wrong one."""
    try:
        with open(path, encoding="ascii") as f:
            return int(f.read())
    except (OSError, ValueError):
        return status


def run_parent(test: ProgramTest, arguments: list[str], **how) -> tuple[int, bytes, bytes]:
    """Runs the program through the tests' Windows parent with these
    arguments before the program's path; its status, output and errors."""
    status_file = os.path.join(test.workdir, "parent-status")
    if os.path.exists(status_file):
        os.remove(status_file)
    result = subprocess.run([*loader_of_target(), TARGET.parent, *arguments,
                             windows_path(TARGET.program[-1])],
                            env={**os.environ, "TIMECALC_PARENT_STATUS": windows_path(status_file)},
                            capture_output=True, cwd=test.workdir, timeout=TIMEOUT, **how)
    status = parent_status(status_file, result.returncode)
    if status_lost(status):
        test.skipTest(STATUS_LOST)
    return status, result.stdout, result.stderr


class WindowsConsole:
    """The program on Wine's console, in a terminal of its own inside tmux,
    read back as the screen shows it."""

    started = itertools.count()

    def __init__(self, test: ProgramTest, command_prompt: Optional[str] = None,
                 parent: Optional[list[str]] = None):
        """Started directly, the program is alone on its console, as after a
        double-click in Explorer. `command_prompt` starts it from Wine's
        command prompt instead (cmd /c), which shares the console: the
        command line, with {program} for the program ("{program} > NUL").
        `parent` starts it through the tests' Windows parent, with these
        arguments before the program's path."""
        self.test = test
        # A server of its own for each console: the number is never reused
        # (an id() is, once the console before is gone, while its server
        # stays until the test's end).
        self.tmux = ["tmux", "-L", f"timecalc-{os.getpid()}-{next(WindowsConsole.started)}",
                     "-f", os.devnull]
        environment = [f"{name}={value}" for name, value in os.environ.items()
                       if name.startswith("WINE")]
        self.status_file = ""
        self.console_ready = False
        program = TARGET.program
        if command_prompt is not None:
            program = [*loader_of_target(), "cmd", "/c",
                       *command_prompt.replace("{program}", windows_path(program[-1])).split()]
        elif parent is not None:
            program = [*loader_of_target(), TARGET.parent, *parent, windows_path(program[-1])]
            self.status_file = os.path.join(test.workdir, "parent-status")
            if os.path.exists(self.status_file):
                os.remove(self.status_file)
            environment.append(f"TIMECALC_PARENT_STATUS={windows_path(self.status_file)}")
        # Ctrl-Z goes to the program, not to the terminal as "suspend".
        command = "stty susp undef; exec " + shlex.join(["env", "-u", "DISPLAY", *environment,
                                                         *program])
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

    def expect(self, text: bytes, timeout: float = TIMEOUT) -> None:
        """Waits until the screen ends with `text`."""
        wanted = self.shown(text).rstrip()
        if not wait_until(lambda: self.screen().endswith(wanted), timeout, interval=0.05):
            self.test.fail(f"the screen did not show {wanted[-300:]!r}; "
                           f"it ends {self.screen()[-300:]!r}")

    def wait_for_console(self) -> None:
        """Waits until Wine's console has taken the terminal over (its echo
        off, Enter no longer made a line feed): keys pressed before then are
        the terminal's, not the console's, and the terminal would echo them
        and turn Enter into Ctrl-J. The program's text on the screen does not
        tell: on a busy machine it can come first."""
        if self.console_ready:
            return
        descriptor = os.open(self.pane("#{pane_tty}"), os.O_RDONLY | os.O_NOCTTY)

        def taken_over() -> bool:
            modes = termios.tcgetattr(descriptor)
            return not modes[0] & termios.ICRNL and not modes[3] & termios.ECHO

        try:
            if not wait_until(taken_over, TIMEOUT, interval=0.05):
                self.test.fail("Wine's console never took the terminal over")
        finally:
            os.close(descriptor)
        self.console_ready = True

    def type(self, keys: bytes) -> None:
        """Types the keys one at a time, then Enter."""
        self.wait_for_console()
        for key in keys.decode():
            subprocess.run([*self.tmux, "send-keys", "-t", "console", "-l", key], check=True)
        subprocess.run([*self.tmux, "send-keys", "-t", "console", "Enter"], check=True)

    def press(self, *keys: str) -> None:
        """Presses keys by their tmux names: C-z, Enter."""
        self.wait_for_console()
        subprocess.run([*self.tmux, "send-keys", "-t", "console", *keys], check=True)

    def running(self) -> bool:
        return self.pane("#{pane_dead}") != "1"

    def status(self, timeout: float = TIMEOUT) -> int:
        """The exit status, once the program has ended. tmux may see the
        terminal close before it has collected the status, and on a busy
        machine it may leave the ended program uncollected for a long time:
        its status is then read from the kernel's record of it."""
        status = wait_until(self.ended_status, timeout, interval=0.05)
        if status is None:
            self.test.fail(f"the program did not end; the screen ends {self.screen()[-300:]!r}")
        return status.value

    @dataclasses.dataclass
    class Ended:
        value: int

    def ended_status(self) -> Optional["WindowsConsole.Ended"]:
        """The exit status once the program has ended, else None."""
        ended = self.pane("#{pane_dead}:#{pane_dead_status}:#{pane_dead_signal}:#{pane_pid}")
        dead, status, signal, pid = ended.split(":")
        if dead == "1" and self.status_file:
            return WindowsConsole.Ended(parent_status(self.status_file, int(status or -1)))
        if dead == "1" and status:
            return WindowsConsole.Ended(int(status))
        if dead == "1" and signal:
            self.killed(int(signal))
        uncollected = self.uncollected_status(pid)
        return None if uncollected is None else WindowsConsole.Ended(uncollected)

    def uncollected_status(self, pid: str) -> Optional[int]:
        """The exit status of the pane's program when it has ended but tmux
        has not collected it (a zombie): field 52 of /proc/PID/stat. Wine
        ends a process's first thread before the others, and that thread is
        a zombie with status 0 while the rest still run: the program has
        ended only once it is the one thread left (field 20)."""
        try:
            with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as f:
                fields = f.read().rpartition(")")[2].split()
        except OSError:
            return None
        if len(fields) < 50:
            return None
        state, threads, exit_code = fields[0], int(fields[17]), int(fields[49])
        if state != "Z" or threads != 1:
            return None
        if exit_code & 0x7F:
            self.killed(exit_code & 0x7F)
        return exit_code >> 8

    def killed(self, signal_number: int) -> None:
        """The program ended by a signal: a failure, but where its status was
        lost under Wine (support.STATUS_LOST): the case, or the part of it,
        then says so and is skipped."""
        if status_lost(-signal_number):
            self.test.skipTest(STATUS_LOST)
        self.test.fail(f"the program was killed by signal {signal_number}")


class WindowsConsoleCases(ProgramTest):
    def setUp(self) -> None:
        if not TARGET.windows or shutil.which("tmux") is None:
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

    def test_failure_report_stays_on_a_console_of_its_own(self) -> None:
        # The results file cannot be saved (a folder has its name). Alone on
        # its console, as after a double-click, the program keeps the report
        # on the screen until an Enter pressed after it is shown, even with
        # Enter pressed twice after the last time, before the report was out;
        # from a command prompt it ends at once.
        os.mkdir(os.path.join(self.workdir, FILE_NAME))
        report = cannot_open(b"w", ACCESS_DENIED.encode())
        cases = [
            # name, how the program is started, the keys after the last prompt
            ("alone", None, ["0", "0", "0", "0", "0", "Enter"]),
            ("alone, Enter typed ahead", None, ["0", "0", "0", "0", "0", "Enter", "Enter"]),
            ("from a command prompt", "{program}", ["0", "0", "0", "0", "0", "Enter"]),
        ]
        for name, command_prompt, keys in cases:
            with self.subTest(name):
                alone = command_prompt is None
                console = WindowsConsole(self, command_prompt=command_prompt)
                console.expect(BANNER + prompt(0))
                for course in range(5):
                    console.type(b"00000")
                    console.expect(b"00000\n0:00.00\n" + prompt(course + 1))
                console.press(*keys)
                shown = summary(ZEROS) + report + (PRESS_ENTER if alone else b"")
                console.expect(shown)
                if alone:
                    time.sleep(1)
                    self.assertTrue(console.running(), "ended without waiting for Enter")
                    console.press("Enter")
                self.assertEqual(console.status(), 1)
                self.assertTrue(console.screen().endswith(console.shown(shown).rstrip()),
                                console.screen()[-300:])

    def test_ctrl_z_then_enter_ends_the_input(self) -> None:
        # On the console, a line that begins with Ctrl-Z is the end of the
        # input: at a course prompt, the dialogue cannot go on. The console
        # shows ^Z and ends the line itself, so the report follows at once,
        # with no empty line; where the output goes elsewhere too. Alone on
        # its console, the program still waits for Enter before its window
        # would close: the console can be read again.
        report = END_OF_INPUT.rstrip(b"\n").decode()
        ways = {
            "alone": {},
            "from a command prompt": {"command_prompt": "{program}"},
            "output to NUL": {"command_prompt": "echo ready& {program} > NUL"},
            "output through a pipe": {"parent": ["console", "pipe", "console"]},
        }
        for way, how in ways.items():
            with self.subTest(way):
                console = WindowsConsole(self, **how)
                if way == "output to NUL":  # nothing on the screen says it waits
                    console.expect(b"ready")
                else:
                    console.expect(BANNER + prompt(0))
                console.press("C-z", "Enter")
                if way == "alone":
                    console.expect(END_OF_INPUT + PRESS_ENTER)
                else:
                    console.status()
                # Through a pipe, the prompt may reach the screen after the
                # console began its line for the answer, and the two overlap:
                # the report still starts on the line right after ^Z.
                lines = console.screen().split("\n")
                ended = [i for i, line in enumerate(lines) if "^Z" in line]
                self.assertTrue(ended, console.screen())
                self.assertTrue(lines[ended[-1] + 1].startswith(report), console.screen())
                if way == "alone":
                    time.sleep(1)
                    self.assertTrue(console.running(), "ended without waiting for Enter")
                    console.press("Enter")
                self.assertEqual(console.status(), 1)
                self.assertIsNone(read_results(self.workdir))

    def test_ctrl_c_ends_the_program_as_windows_ends_it(self) -> None:
        # Ctrl-C on the console ends the program at once, with Windows' own
        # status for it (STATUS_CONTROL_C_EXIT, of which the POSIX status
        # keeps the low byte), at a course prompt and at the review; nothing
        # more is shown, and a saved file is whole.
        if emulated_32_bit_windows():
            self.skipTest("32-bit Wine under QEMU starts the program's Ctrl-C handler too late to "
                          "tell Ctrl-C from the end of the input (the 64-bit build runs this case)")
        control_c_exit = 0xC000013A & 0xFF
        for answers in (b"", SIX_ZEROS):
            with self.subTest(answers=len(answers) // 6):
                console = WindowsConsole(self)
                shown = BANNER + prompt(0)
                console.expect(shown)
                for i, answer in enumerate(answers.split(b"\n")[:-1]):
                    console.type(answer)
                    # The console shows the answer as it is typed.
                    shown += answer + b"\n" + ZEROS[i] + b"\n" + (
                        prompt(i + 1) if i < 5 else b"\n" + summary(ZEROS) + REVIEW_PROMPT)
                    console.expect(shown)
                console.press("C-c")
                self.assertEqual(console.status(), control_c_exit)
                self.assertTrue(console.screen().endswith(console.shown(shown).rstrip()),
                                console.screen())
                self.assertEqual(read_results(self.workdir),
                                 results_file(ZEROS) if answers else None)

    def test_report_on_the_console_with_the_output_elsewhere(self) -> None:
        # Answers from a file, output to NUL or to a file: nothing on the
        # console waits mid-line, so the report starts the screen; the NUL
        # device is no console.
        with open(os.path.join(self.workdir, "answers"), "wb") as f:
            f.write(b"00000\n")
        for output in ("NUL", "output.txt"):
            with self.subTest(output=output):
                console = WindowsConsole(self, command_prompt="{program} < answers > " + output)
                self.assertEqual(console.status(), 1)
                self.assertEqual(console.screen(), console.shown(END_OF_INPUT).rstrip())
        with open(os.path.join(self.workdir, "output.txt"), "rb") as f:
            self.assertEqual(f.read(), console_text(BANNER + entries(ZEROS[:1]) + prompt(1)))


class WindowsParentCases(ProgramTest):
    """The program started by a Windows parent, with standard handles that
    only a Windows parent hands over."""

    def setUp(self) -> None:
        if not TARGET.windows or not TARGET.parent:
            self.skipTest("needs a Windows build and the tests' Windows parent (--parent)")
        super().setUp()

    def test_one_handle_for_output_and_errors(self) -> None:
        # As a parent that asks for stderr=STDOUT: the very handle of a file
        # or a pipe is both. The report starts a line of its own there.
        expected = console_text(BANNER + entries(ZEROS[:1]) + prompt(1) + b"\n" + END_OF_INPUT)
        for output in ("file:output.txt", "pipe"):
            with self.subTest(output=output):
                status, shown, _ = run_parent(self, ["console", output, "output"],
                                              stdin=self.answers_file(b"00000\n"))
                if output != "pipe":
                    with open(os.path.join(self.workdir, "output.txt"), "rb") as f:
                        shown = f.read()
                self.assertEqual((status, shown), (1, expected))

    def test_output_through_a_pipe_that_takes_a_few_bytes_at_a_time(self) -> None:
        # A pipe in non-blocking mode that holds a few bytes: most writes
        # take part of what they are given, or nothing. Every byte arrives
        # once, in order, each line feed as CR LF.
        status, shown, errors = run_parent(self, ["console", "slow-pipe", "console"],
                                           stdin=self.answers_file(SIX_ZEROS + b"\n\n"))
        self.assertEqual((status, errors), (0, b""))
        self.assertEqual(shown, console_text(BANNER + entries(ZEROS) + review(ZEROS)
                                             + finish(b"0:00.00")))

    def test_output_through_a_pipe_that_takes_nothing(self) -> None:
        # A pipe in non-blocking mode whose reader never reads: once it is
        # full, no write takes anything. The program waits for it a minute,
        # then reports the failed write and ends, as on POSIX.
        status, shown, errors = run_parent(self, ["console", "stuck-pipe", "console"],
                                           stdin=self.answers_file(SIX_ZEROS + b"\n\n"))
        self.assertEqual(status, 1)
        self.assertRegex(errors, rb"\ATimeCalc: Cannot write to standard output \([^)]+\)\r\n\Z")

    def test_input_that_cannot_be_read(self) -> None:
        # A file open for writing only: the read fails, and the report gives
        # Windows' own reason for it, in Wine's words.
        self.assertEqual(run_parent(self, ["write-only:input.txt", "console", "console"],
                                    stdin=subprocess.DEVNULL), (
            1, console_text(BANNER + prompt(0)),
            console_text(f"TimeCalc: Cannot read standard input ({ACCESS_DENIED})\n".encode())))
