"""The dialogue over pipes and files: a table of whole sessions fed at once,
and conversations answered one prompt at a time."""

import os
import shutil
import subprocess
import tempfile

from support import (ACCESS_DENIED, BANNER, Case, Conversation, END_OF_INPUT, FILE_NAME, INVALID,
                     PRESS_ENTER, PosixTest, ProgramTest, REVIEW_PROMPT, SIX_ZEROS, STATUS_LOST,
                     TARGET, TIMEOUT, ZEROS, cannot_open, console, entries, finish, prompt,
                     read_results, reason, results_file, review, status_lost, whole_conversation,
                     write_file)


# A whole session spelled out once, byte for byte, so that the helpers in support.py
# are themselves checked against the literal text.
LITERAL_SESSION = Case(
    name="literal_session",
    stdin=b"u\n12345\n00507\nU\n01000\n05999\n\n",
    stdout=(b"KOV! Bonus Circuit IGT Calculator by Vestrallion\n"
            b"Input times in the format MSShh where M is minutes, SS is seconds and hh is hundredths\n"  # noqa: E501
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
        # Answers saved by a Windows editor: Notepad's "UTF-8 with BOM" and
        # "Unicode" (UTF-16 LE, also what PowerShell 5's > writes), and UTF-16
        # BE; the mark at the start is no part of the first answer.
        *[Case(f"answers_saved_as_{name}", data, BANNER + entries(times) + review(times)
               + finish(total), file=results_file(times, total))
          for name, data in (
              ("utf8_with_bom", b"\xef\xbb\xbf" + (typed + b"\n\n").replace(b"\n", b"\r\n")),
              ("utf16le", "\ufeff".encode("utf-16-le")
               + (typed + b"\n\n").replace(b"\n", b"\r\n").decode().encode("utf-16-le")),
              ("utf16be", "\ufeff".encode("utf-16-be")
               + (typed + b"\n\n").decode().encode("utf-16-be")))],
        Case("a_byte_order_mark_after_the_start_is_part_of_the_answer",
             b"12345\n\xef\xbb\xbf" + typed[6:12] + typed[6:] + b"\n\n",
             BANNER + entries(times[:1]) + prompt(1) + INVALID + prompt(1) + b"0:05.07\n"
             + b"".join(prompt(i) + times[i] + b"\n" for i in range(2, 6)) + review(times)
             + finish(total), file=results_file(times, total)),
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
             b" 12345\n12345 \n1234\n123456\n+1234\n16000\n\xff2345\n\x1a\n\n"
             + SIX_ZEROS + b"\n\n",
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
        # The list is on the screen above the report, to be copied by hand.
        Case("results_file_that_cannot_be_created", SIX_ZEROS + b"\n\n",
             BANNER + entries(ZEROS) + review(ZEROS)[:-len(REVIEW_PROMPT)],
             stderr=cannot_open(b"w", reason("Is a directory", ACCESS_DENIED)),
             status=1, prepare=lambda d: os.mkdir(os.path.join(d, FILE_NAME))),
    ]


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

    def test_two_runs_in_one_folder_leave_one_whole_file(self) -> None:
        # One run waits at its review while another runs to its end; then the
        # first is confirmed. The file is the first run's, whole: its list
        # and its total, nothing of the other run's.
        first, second = Conversation(self), Conversation(self)
        first.answer(b"00001\n" * 6)
        first.expect(review([b"0:00.01"] * 6))
        second.answer(b"00002\n" * 6 + b"\n")
        second.expect(finish(b"0:00.12"))
        self.assertEqual(read_results(self.workdir), results_file([b"0:00.02"] * 6, b"0:00.12"))
        second.answer(b"\n")
        self.assertEqual(second.finish(), (0, b""))
        first.answer(b"\n\n")
        first.expect(finish(b"0:00.06"))
        self.assertEqual(first.finish(), (0, b""))
        self.assertEqual(read_results(self.workdir), results_file([b"0:00.01"] * 6, b"0:00.06"))

    def test_results_file_removed_while_the_review_waits(self) -> None:
        # The total is saved with the list, whatever became of the file.
        talk = Conversation(self)
        talk.answer(SIX_ZEROS)
        talk.expect(review(ZEROS))
        os.remove(os.path.join(self.workdir, FILE_NAME))
        talk.answer(b"\n\n")
        self.assertEqual(talk.finish(), (0, b""))
        self.assertEqual(read_results(self.workdir), results_file(ZEROS, b"0:00.00"))

    def test_results_file_that_cannot_be_saved_at_the_end(self) -> None:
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
        self.assertEqual(stderr,
                         console(cannot_open(b"a", reason("Is a directory", ACCESS_DENIED))))
        self.assertEqual(talk.output, console(BANNER + entries(ZEROS) + review(ZEROS)
                                              + b"\nTotal time\t0:00.00\n"))

    def test_a_name_that_leads_elsewhere_is_never_replaced_by_a_file(self) -> None:
        # A symbolic link of that name (under Wine too, which does not mark
        # a Unix link as one) stays a link, and the file it leads to gets the
        # run: in this folder, on another file system, or made where it
        # leads to no file. A file beside it whose name differs only in case
        # (one that Windows would take for it) is left alone.
        here = os.path.join(self.workdir, FILE_NAME)
        elsewhere = tempfile.mkdtemp(dir="/dev/shm") if os.path.isdir("/dev/shm") else None
        if elsewhere:
            self.addCleanup(shutil.rmtree, elsewhere)
        cases = [
            ("a link to a file here", os.path.join("runs", "latest.txt"), b"OLD RUN\r\n"),
            ("a link to a file that is not there yet", os.path.join("runs", "new.txt"), None),
        ]
        if elsewhere and os.stat(elsewhere).st_dev != os.stat(self.workdir).st_dev:
            cases.append(("a link to another file system", os.path.join(elsewhere, "run.txt"),
                          b"OLD RUN\r\n"))
        os.mkdir(os.path.join(self.workdir, "runs"))
        for name, target, older in cases:
            with self.subTest(name):
                full = os.path.join(self.workdir, target)
                if older is not None:
                    with open(full, "wb") as f:
                        f.write(older)
                os.symlink(target, here)
                result = self.run_program(SIX_ZEROS)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertTrue(os.path.islink(here))
                self.assertEqual(os.readlink(here), target)
                with open(full, "rb") as saved:
                    self.assertEqual(saved.read(), results_file(ZEROS, b"0:00.00"))
                self.assertEqual(sorted(os.listdir(os.path.dirname(full))),
                                 [os.path.basename(full)])
                os.remove(here)
                os.remove(full)
        with self.subTest("a name that differs only in case"):
            other = os.path.join(self.workdir, FILE_NAME.lower())
            write_file(self.workdir, b"OLD RUN\r\n")
            with open(other, "wb") as f:
                f.write(b"another run\r\n")
            result = self.run_program(SIX_ZEROS)
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            self.assertEqual(read_results(self.workdir), results_file(ZEROS, b"0:00.00"))
            with open(other, "rb") as kept:
                self.assertEqual(kept.read(), b"another run\r\n")
            self.assertEqual(sorted(os.listdir(self.workdir)),
                             sorted([FILE_NAME, FILE_NAME.lower(), "runs"]))


class ReportCases(ProgramTest):
    def test_output_redirected_into_the_results_file(self) -> None:
        # `TimeCalc < answers > YourKOVRun.txt` (or `2>`): the program will
        # not write its results over what the shell's redirect captured. It
        # stops at the review, saying why, and the file keeps the dialogue.
        path = os.path.join(self.workdir, FILE_NAME)
        shown = BANNER + entries(ZEROS) + review(ZEROS)[:-len(REVIEW_PROMPT)]
        report = cannot_open(b"w", b"the program's output goes to this file")
        for redirected in ("stdout", "stderr"):
            with self.subTest(redirected), open(path, "wb") as into_file:
                streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE,
                           redirected: into_file}
                result = subprocess.run(TARGET.program, stdin=self.answers_file(SIX_ZEROS),
                                        cwd=self.workdir, timeout=TIMEOUT, **streams)
            if status_lost(result.returncode):
                self.skipTest(STATUS_LOST)
            self.assertEqual(result.returncode, 1)
            self.assertEqual((read_results(self.workdir), result.stdout, result.stderr),
                             (console(shown), None, console(report)) if redirected == "stdout"
                             else (console(report), console(shown), None))

    def test_report_in_the_same_file_as_the_output(self) -> None:
        # `TimeCalc < short.txt > log.txt 2>&1`, and `2>&1 | tee`: the report
        # starts a line of its own after the prompt waiting mid-line. To a
        # file of its own it is the bare line.
        shown = BANNER + entries(ZEROS[:1]) + prompt(1)
        log = os.path.join(self.workdir, "log.txt")
        for name in ("same file", "same pipe", "another file"):
            with self.subTest(name):
                with open(log, "wb") as output:
                    if name == "same file":
                        where = {"stdout": output, "stderr": subprocess.STDOUT}
                    elif name == "same pipe":
                        where = {"stdout": subprocess.PIPE, "stderr": subprocess.STDOUT}
                    else:
                        where = {"stdout": output, "stderr": subprocess.PIPE}
                    result = subprocess.run(TARGET.program, stdin=self.answers_file(b"00000\n"),
                                            cwd=self.workdir, timeout=TIMEOUT, **where)
                with open(log, "rb") as output:
                    written = output.read() + (result.stdout or b"")
                if name == "another file":
                    self.assertEqual((written, result.stderr),
                                     (console(shown), console(END_OF_INPUT)))
                else:
                    self.assertEqual(written, console(shown + b"\n" + END_OF_INPUT))
                self.assertEqual(result.returncode, 1)


def add_table_cases() -> None:
    """One test of DialogueCases for each case of the table; called once the
    target is known, since the expected texts depend on it."""
    for case in cases():
        setattr(DialogueCases, "test_" + case.name, lambda self, c=case: self.check(c))


class ResultsFileCases(PosixTest):
    """Where a POSIX shell puts the results file."""

    def test_a_link_of_that_name_stays_a_link(self) -> None:
        os.mkdir(os.path.join(self.workdir, "runs"))
        target = os.path.join(self.workdir, "runs", "latest.txt")
        write_file(os.path.join(self.workdir, "runs"), b"OLD RUN\r\n")
        os.rename(os.path.join(self.workdir, "runs", FILE_NAME), target)
        os.symlink(os.path.join("runs", "latest.txt"), os.path.join(self.workdir, FILE_NAME))
        result = self.run_program(SIX_ZEROS)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertTrue(os.path.islink(os.path.join(self.workdir, FILE_NAME)))
        with open(target, "rb") as saved:
            self.assertEqual(saved.read(), results_file(ZEROS, b"0:00.00"))
        self.assertEqual(sorted(os.listdir(os.path.join(self.workdir, "runs"))), ["latest.txt"])
