"""The console failing under the program, and descriptors as odd parents
hand them over."""

import itertools
import os
import re
import resource
import shutil
import signal as signal_module
import subprocess
import tempfile
import time
from typing import Callable

from support import (BANNER, Conversation, FILE_NAME, INVALID, PosixTest, REVIEW_PROMPT, SIX_ZEROS,
                     TARGET, TIMEOUT, ZEROS, cannot_open, entries, finish, prompt, read_results,
                     read_until, results_file, review, wait_until, whole_conversation,
                     write_file)


class FaultCases(PosixTest):
    """The console failing under the program: each ends with a report and status 1."""

    def run_with(self, stdin=None, stdout=None, stdin_bytes: bytes = b"",
                 close_stdin: bool = False, close_stdout: bool = False,
                 preexec_fn=None, command=None) -> tuple[int, bytes]:
        command = command or TARGET.program
        if close_stdin or close_stdout:
            closing = ("<&- " if close_stdin else "") + (">&-" if close_stdout else "")
            command = ["sh", "-c", f'exec "$0" "$@" {closing}', *TARGET.program]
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

    def test_a_descriptor_that_cannot_be_used(self) -> None:
        # The first that fails is named in the report. With standard output
        # closed, the results file would be given its place: console text
        # never ends up there.
        def directory() -> int:
            descriptor = os.open(self.workdir, os.O_RDONLY)
            self.addCleanup(os.close, descriptor)
            return descriptor

        def full_device() -> int:
            descriptor = os.open("/dev/full", os.O_WRONLY)
            self.addCleanup(os.close, descriptor)
            return descriptor

        def pipe_without_a_reader() -> int:
            read_end, write_end = os.pipe()
            os.close(read_end)
            self.addCleanup(os.close, write_end)
            return write_end

        def answers() -> int:
            return self.answers_file(SIX_ZEROS + b"\n\n").fileno()

        output_error = b"TimeCalc: Cannot write to standard output "
        input_error = b"TimeCalc: Cannot read standard input "
        cases = [
            # name, standard input, standard output (None: a pipe the test
            # reads; "closed": closed), the report, what the test's pipe shows
            ("output to a full device", answers, full_device,
             output_error + b"(No space left on device)\n", None),
            ("output closed", answers, "closed", output_error + b"(Bad file descriptor)\n", None),
            ("output closed and input unreadable", directory, "closed",
             output_error + b"(Bad file descriptor)\n", None),
            ("output pipe without a reader", answers, pipe_without_a_reader,
             output_error + b"(Broken pipe)\n", None),
            ("input closed", "closed", None, input_error + b"(Bad file descriptor)\n",
             BANNER + prompt(0)),
            ("input unreadable", directory, None, input_error + b"(Is a directory)\n",
             BANNER + prompt(0)),
        ]
        for name, stdin, stdout, report, shown in cases:
            with self.subTest(name):
                status, stderr = self.run_with(
                    stdin=None if stdin == "closed" else stdin(),
                    stdout=(subprocess.DEVNULL if stdout == "closed" else
                            None if stdout is None else stdout()),
                    close_stdin=stdin == "closed", close_stdout=stdout == "closed")
                self.assertEqual((status, stderr, self.stdout, read_results(self.workdir)),
                                 (1, report, shown, None))

    # A file-size limit (ulimit -f) is left at its default signal action
    # here: Python ignores SIGXFSZ itself, and subprocess restores the default
    # in the child. The program must report the failed write, not be killed.
    @staticmethod
    def limit_file_size(limit: int) -> Callable[[], None]:
        return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    def output_file_limited_to(self, limit: int, stdin: bytes = SIX_ZEROS + b"\n\n",
                               preexec_fn=None) -> tuple[int, bytes, bytes]:
        """Runs with standard output a file that may grow to `limit` bytes;
        gives the status, the report and what reached the file."""
        path = os.path.join(self.workdir, "output")
        limit_size = self.limit_file_size(limit)

        def prepare() -> None:
            limit_size()
            if preexec_fn:
                preexec_fn()
        with open(path, "wb") as output:
            status, stderr = self.run_with(stdin=self.answers_file(stdin), stdout=output,
                                           preexec_fn=prepare)
        with open(path, "rb") as output:
            return status, stderr, output.read()

    def test_output_file_reaching_its_size_limit(self) -> None:
        # Every answer is waiting in a file, so after the banner the program
        # never waits; its output leaves before the review touches the
        # results file, and that is where the limit is met. Within the
        # banner, one byte short of it (a write that gets one byte out and
        # then fails), and further on.
        for limit in (len(BANNER) - 1, len(BANNER) + 1, len(BANNER) + 100):
            with self.subTest(limit=limit):
                status, stderr, shown = self.output_file_limited_to(limit)
                self.assertEqual((status, stderr), (
                    1, b"TimeCalc: Cannot write to standard output (File too large)\n"))
                self.assertEqual(shown, (BANNER + entries(ZEROS) + b"\n")[:limit])
                self.assertIsNone(read_results(self.workdir))

    def test_earlier_results_file_kept_until_the_whole_list_is_shown(self) -> None:
        # The output stops taking text right after the review's empty line,
        # or within the list: the earlier file must survive untouched.
        shown_in_full = BANNER + entries(ZEROS) + review(ZEROS)[:-len(REVIEW_PROMPT)]
        for limit in (len(BANNER + entries(ZEROS) + b"\n"),
                      len(BANNER + entries(ZEROS) + b"\n") + 20, len(shown_in_full) - 1):
            with self.subTest(limit=limit):
                write_file(self.workdir, b"OLD RUN\r\n")
                status, stderr, shown = self.output_file_limited_to(limit)
                self.assertEqual((status, stderr, shown, read_results(self.workdir)), (
                    1, b"TimeCalc: Cannot write to standard output (File too large)\n",
                    shown_in_full[:limit], b"OLD RUN\r\n"))

    def test_small_stack(self) -> None:
        # Under a 128 KiB stack limit a whole dialogue runs, and so does a
        # failure with its report.
        limit = 128 * 1024

        def small_stack() -> None:
            resource.setrlimit(resource.RLIMIT_STACK, (limit, limit))

        status, stderr, shown = self.output_file_limited_to(1 << 20, preexec_fn=small_stack)
        self.assertEqual((status, stderr, shown, read_results(self.workdir)), (
            0, b"", BANNER + entries(ZEROS) + review(ZEROS) + finish(b"0:00.00"),
            results_file(ZEROS, b"0:00.00")))
        os.remove(os.path.join(self.workdir, FILE_NAME))
        os.mkdir(os.path.join(self.workdir, FILE_NAME))
        status, stderr, shown = self.output_file_limited_to(1 << 20, preexec_fn=small_stack)
        self.assertEqual((status, stderr), (
            1, cannot_open(b"w", b"Is a directory")))

    def test_memory_running_out(self) -> None:
        # A data-size limit (`ulimit -d`, a tight container) that leaves the
        # C runtime enough to start but not the program enough for its
        # buffers, or for its results file: a one-line report in plain words
        # and status 1 (not the C++ runtime's abort), or a whole dialogue.
        with open(TARGET.program[-1], "rb") as program:
            if b"__asan_init" in program.read():
                self.skipTest("a sanitizer's runtime needs more memory than these limits")
        whole = BANNER + entries(ZEROS) + review(ZEROS) + finish(b"0:00.00")
        for kib in (224, 256, 320, 400, 480):
            with self.subTest(limit=f"{kib} KiB"):
                def limited(limit: int = kib * 1024) -> None:
                    resource.setrlimit(resource.RLIMIT_DATA, (limit, limit))
                status, stderr, shown = self.output_file_limited_to(1 << 20, preexec_fn=limited)
                self.assertIn(status, (0, 1), stderr)
                self.assertTrue(whole.startswith(shown), shown)
                if status == 0:
                    self.assertEqual((stderr, shown), (b"", whole))
                else:
                    self.assertRegex(stderr, rb"\ATimeCalc: [A-Z][^\n]*\n\Z")
                    self.assertNotIn(b"std::", stderr)
                if kib == 224:
                    self.assertEqual((status, stderr),
                                     (1, b"TimeCalc: Not enough memory to go on\n"))

    def test_a_save_that_fails_keeps_the_older_file(self) -> None:
        # The whole file or nothing: when the new text cannot be written, or
        # the name is something that is no file to replace, the older file
        # (or the FIFO, the device) stays as it was, nothing waits, and no
        # new file is left behind. The list is on the screen above the report.
        fifo = os.path.join(self.workdir, FILE_NAME)
        cases = [
            ("file-size limit", lambda: write_file(self.workdir, b"OLD RUN\r\n"),
             self.limit_file_size(100), b"File too large"),
            ("no room for even a byte", lambda: write_file(self.workdir, b"OLD RUN\r\n"),
             self.limit_file_size(0), b"File too large"),
            ("a FIFO of that name", lambda: os.mkfifo(fifo), None, b"not a regular file"),
            ("a link to a device", lambda: os.symlink("/dev/full", fifo), None,
             b"not a regular file"),
        ]
        for name, prepare, limit, reason in cases:
            with self.subTest(name):
                prepare()
                before = sorted(os.listdir(self.workdir))
                kept = read_results(self.workdir)
                status, stderr = self.run_with(stdin_bytes=SIX_ZEROS + b"\n\n", preexec_fn=limit)
                self.assertEqual((status, stderr), (
                    1, cannot_open(b"w", reason)))
                self.assertEqual(self.stdout,
                                 BANNER + entries(ZEROS) + review(ZEROS)[:-len(REVIEW_PROMPT)])
                self.assertEqual((sorted(os.listdir(self.workdir)), read_results(self.workdir)),
                                 (before, kept))
                os.remove(fifo)

    def saved_under_strace(self, fault: str, player: bool = False) -> tuple[int, bytes]:
        """Runs a whole dialogue under strace, with `fault` made (strace's -e
        inject=...); gives the status and the report. With `player`, the
        program runs as a player who is not root."""
        command = ["strace", "-qq", "-f", "-o", "/dev/null", "-e", "inject=" + fault]
        if "ASAN_OPTIONS" in os.environ:
            # LeakSanitizer cannot look for leaks in a traced program: it
            # would end it at its exit.
            options = os.environ["ASAN_OPTIONS"] + ":detect_leaks=0"
            command = ["env", "ASAN_OPTIONS=" + options, *command]
        program = TARGET.program
        if player:
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", *command]
            program = self.players_copy(program)
        status, stderr = self.run_with(stdin_bytes=SIX_ZEROS + b"\n\n", preexec_fn=None,
                                       command=[*command, *program])
        return status, stderr

    def players_copy(self, program: list[str]) -> list[str]:
        """The program copied where a player who is not root can run it: the
        build may lie in a folder only root enters (a checkout in a folder of
        mktemp's)."""
        folder = tempfile.mkdtemp(prefix="timecalc-player-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        os.chmod(folder, 0o755)
        copy = os.path.join(folder, os.path.basename(program[-1]))
        shutil.copy2(program[-1], copy)
        return [*program[:-1], copy]

    def test_a_save_in_place_that_fails_puts_the_older_file_back(self) -> None:
        # The file has another name, so it is written in place. Whatever
        # step of that fails (the write, the cut to the new length, the
        # flush to the disk), the older text is put back, byte for byte, and
        # its copy beside the name goes. Also for a player who is not root,
        # saving another user's file in a folder shared by all.
        if not shutil.which("strace"):
            self.skipTest("needs strace, to make the system's calls fail")
        older = b"OLD RUN, longer than the new one: " + b"x" * 300 + b"\r\n"
        shown = BANNER + entries(ZEROS) + review(ZEROS)[:-len(REVIEW_PROMPT)]
        # The copy of the older text is flushed first (fsync 1); the file
        # itself is written with pwrite, cut with ftruncate and flushed.
        faults = {
            "the write": "pwrite64:error=EIO:when=1",
            "the cut": "ftruncate:error=EIO:when=1",
            "the flush": "fsync:error=EIO:when=2",
        }
        for (name, fault), player in itertools.product(faults.items(), (False, True)):
            with self.subTest(name, player=player):
                self.clear_folder()
                write_file(self.workdir, older)
                path = os.path.join(self.workdir, FILE_NAME)
                os.link(path, os.path.join(self.workdir, "other"))
                if player:
                    os.chmod(self.workdir, 0o1777)
                    os.chown(path, 64999, 64999)
                    os.chmod(path, 0o666)
                status, stderr = self.saved_under_strace(fault, player=player)
                self.assertEqual((status, stderr), (1, cannot_open(b"w", b"Input/output error")))
                self.assertEqual(self.stdout, shown)
                self.assertEqual(read_results(self.workdir), older)
                self.assertEqual(sorted(os.listdir(self.workdir)), [FILE_NAME, "other"])

    def test_a_save_in_place_that_cannot_put_the_older_file_back_says_where_it_is(self) -> None:
        if not shutil.which("strace"):
            self.skipTest("needs strace, to make the system's calls fail")
        older = b"OLD RUN\r\n"
        write_file(self.workdir, older)
        os.link(os.path.join(self.workdir, FILE_NAME), os.path.join(self.workdir, "other"))
        status, stderr = self.saved_under_strace("pwrite64:error=EIO")
        self.assertEqual(status, 1)
        self.assertRegex(stderr, rb"\A" + re.escape(cannot_open(b"w", b"Input/output error; the "
                                                                b"older file is kept as ."
                                                                + FILE_NAME.encode() + b".")[:-2])
                         + rb"[0-9]+-0\.bak\)\n\Z")
        kept = stderr[stderr.rindex(b" ") + 1:-2].decode()
        with open(os.path.join(self.workdir, kept), "rb") as copy:
            self.assertEqual(copy.read(), older)

    def test_a_file_made_through_a_link_to_no_file_goes_when_the_save_fails(self) -> None:
        # The link leads into a folder that exists, to a file that does not:
        # the save makes that file, and removes it again when the text
        # cannot be written, whichever step fails. The link stays.
        if not shutil.which("strace"):
            self.skipTest("needs strace, to make the system's calls fail")
        os.mkdir(os.path.join(self.workdir, "runs"))
        os.symlink(os.path.join("runs", "latest.txt"), os.path.join(self.workdir, FILE_NAME))
        faults = {
            "the write": ("pwrite64:error=EIO:when=1", b"Input/output error"),
            "the flush": ("fsync:error=EIO:when=1", b"Input/output error"),
            "a full disk": ("pwrite64:error=ENOSPC:when=1", b"No space left on device"),
        }
        for name, (fault, why) in faults.items():
            with self.subTest(name):
                status, stderr = self.saved_under_strace(fault)
                self.assertEqual((status, stderr), (1, cannot_open(b"w", why)))
                self.assertEqual(os.listdir(os.path.join(self.workdir, "runs")), [])
                self.assertTrue(os.path.islink(os.path.join(self.workdir, FILE_NAME)))
        with self.subTest("a file-size limit of 0"):
            status, stderr = self.run_with(stdin_bytes=SIX_ZEROS + b"\n\n",
                                           preexec_fn=self.limit_file_size(0))
            self.assertEqual((status, stderr), (1, cannot_open(b"w", b"File too large")))
            self.assertEqual(os.listdir(os.path.join(self.workdir, "runs")), [])

    def clear_folder(self) -> None:
        os.chmod(self.workdir, 0o755)
        for leftover in os.listdir(self.workdir):
            os.remove(os.path.join(self.workdir, leftover))

    def test_a_signal_during_a_save_waits_for_it(self) -> None:
        # Ctrl-C, a request to end, or the terminal hanging up (its window
        # closed), while the review's save is under way: the program ends as
        # the signal ends it, once the file is whole, the older one or the
        # new one, and nothing else is left in the folder; it asks nothing
        # more. strace stops the program at its first flush to the disk, the
        # signal is sent, and the program goes on.
        if not shutil.which("strace"):
            self.skipTest("needs strace, to hold the save while the signal arrives")
        older = b"OLD RUN\r\n"
        saves = {
            "a new file": (lambda: None, []),
            "an older file, replaced whole": (lambda: write_file(self.workdir, older), []),
            "an older file with another name, written in place": (
                lambda: (write_file(self.workdir, older),
                         os.link(os.path.join(self.workdir, FILE_NAME),
                                 os.path.join(self.workdir, "other"))), ["other"]),
        }
        signals = (signal_module.SIGINT, signal_module.SIGTERM, signal_module.SIGHUP)
        for (name, (prepare, others)), signal in itertools.product(saves.items(), signals):
            with self.subTest(name, signal=signal.name):
                for leftover in os.listdir(self.workdir):
                    os.remove(os.path.join(self.workdir, leftover))
                prepare()
                log = self.workdir + ".trace"
                if os.path.exists(log):
                    os.remove(log)
                self.addCleanup(lambda path=log: os.path.exists(path) and os.remove(path))
                tracer = subprocess.Popen(
                    ["strace", "-qq", "-o", log, "-e", "trace=fsync",
                     "-e", "inject=fsync:signal=SIGSTOP:when=1", *TARGET.program],
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    cwd=self.workdir)
                self.addCleanup(tracer.kill)
                tracer.stdin.write(SIX_ZEROS + b"\n\n")
                tracer.stdin.flush()

                def stopped_program() -> int:
                    # strace says so once the program has stopped.
                    if not os.path.exists(log):
                        return 0
                    with open(log, "rb") as trace:
                        if b"--- stopped by SIGSTOP ---" not in trace.read():
                            return 0
                    with open(f"/proc/{tracer.pid}/task/{tracer.pid}/children") as listed:
                        return int(listed.read().split()[0])
                program = wait_until(stopped_program)
                os.kill(program, signal)
                os.kill(program, signal_module.SIGCONT)
                shown, stderr = tracer.communicate(timeout=TIMEOUT)
                with open(log, "rb") as trace:
                    self.assertIn(f"+++ killed by {signal.name} +++".encode(), trace.read())
                self.assertEqual((shown, stderr), (
                    BANNER + entries(ZEROS) + review(ZEROS)[:-len(REVIEW_PROMPT)], b""))
                self.assertEqual(sorted(os.listdir(self.workdir)), sorted([FILE_NAME, *others]))
                self.assertIn(read_results(self.workdir), (older, results_file(ZEROS)))

    def test_output_reader_gone_before_the_review(self) -> None:
        # The reader of standard output goes away once it has seen a course
        # prompt; then the remaining answers arrive at once. The review that
        # would replace the earlier results file is never seen, so the file
        # must stay as it was.
        for seen in (0, 5):
            with self.subTest(reader_gone_after_prompt=seen):
                write_file(self.workdir, b"OLD RUN\r\n")
                process = subprocess.Popen(TARGET.program, stdin=subprocess.PIPE,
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
        process = subprocess.Popen(TARGET.program, stdin=answers, stdout=write_end,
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
