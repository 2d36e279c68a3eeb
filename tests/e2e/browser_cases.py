"""The web page (TimeCalc.html) in headless Chromium, opened from disk and
typed at as a player would: the transcript against the console's text, the
downloaded results file, storage, a paste, a failure, and no request made to
any other place."""

import base64
import functools
import http.server
import itertools
import json
import os
import shutil
import tempfile
import threading
import unittest
from typing import Callable, Optional

import dialogue_cases
from support import (BANNER, Case, FILE_NAME, INVALID, PRESS_ENTER, REVIEW_PROMPT, TARGET, TIMEOUT,
                     ZEROS, cannot_open, entries, finish, prompt, results_file, review, summary,
                     wait_until)

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WAIT_POINTS = [prompt(i) for i in range(6)] + [REVIEW_PROMPT, PRESS_ENTER]
# axe-core, the accessibility checker, as tests/setup-machine.sh installs it
# from tests/web/package-lock.json.
AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web", "node_modules",
                   "axe-core", "axe.min.js")
WCAG_A_AA = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22a", "wcag22aa"]


def damaged_program(page: str) -> str:
    """The page with 200 characters in the middle of the program's bytes
    (as base64) turned to zeros, as a bad copy would leave them."""
    start = page.index("<!--", page.index('<template id="program"')) + len("<!--")
    middle = (start + page.index("-->", start)) // 2
    return page[:middle] + "A" * 200 + page[middle + 200:]


# What of `arguments[0]` (element ids, or their list joined by commas), and
# of the transcript's last line, is out of the visual viewport (the screen
# less the on-screen keyboard) or hidden: a list of what is out, and where;
# empty when all is in view. The transcript's last line must also be in the
# transcript's own view.
OUT_OF_VIEW = """
const screen = window.visualViewport;
const top = screen ? screen.offsetTop : 0;
const bottom = top + (screen ? screen.height : window.innerHeight);
const out = [];
const check = (name, box, within) => {
  if (box.height === 0 || box.top < within.top - 1 || box.bottom > within.bottom + 1) {
    out.push(`${name} at ${Math.round(box.top)} to ${Math.round(box.bottom)}, ` +
             `the view ${Math.round(within.top)} to ${Math.round(within.bottom)}`);
  }
};
const transcript = document.getElementById('transcript');
const walker = document.createTreeWalker(transcript, NodeFilter.SHOW_TEXT);
let last = null;
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  if (node.data.trim()) { last = node; }
}
const end = last.data.trimEnd().length;
const range = document.createRange();
range.setStart(last, end - 1);
range.setEnd(last, end);
check("the transcript's last line", range.getBoundingClientRect(), {top, bottom});
check("the transcript's last line", range.getBoundingClientRect(),
      transcript.getBoundingClientRect());
const ids = typeof arguments[0] === 'string' ? arguments[0].split(',') : arguments[0];
for (const id of ids) {
  const element = document.getElementById(id);
  if (element.hidden) { out.push(id + ' hidden'); continue; }
  check(id, element.getBoundingClientRect(), {top, bottom});
}
return out;"""

# What the page says where the host's policy forbids the program.
POLICY_FORBIDS = (rb"\ATimeCalc cannot run on this host: the host's security policy does not let "
                  rb"this page run the program TimeCalc is made of\. .+\n"
                  rb"\(What the browser said: .+\)\n\Z")

# What must be in view at each stage, by element id.
DIALOGUE_IN_VIEW = ["answer-label", "answer", "enter", "undo"]
END_IN_VIEW = ["answer-label", "over", "restart"]


def waits(stdout: bytes, answers: list[bytes]) -> Optional[tuple[list[bytes], bytes]]:
    """What the page shows while it waits for each answer, and at the end:
    the console's text with each answer shown after the prompt it answers,
    as a terminal echoes what is typed. None when the program would wait for
    more answers (or fewer) than are given."""
    shown = b""
    rest = stdout
    waiting = []
    for answer in answers:
        ends = [rest.find(p) + len(p) for p in WAIT_POINTS if rest.find(p) >= 0]
        if not ends:
            return None
        end = min(ends)
        shown += rest[:end]
        waiting.append(shown)
        shown += answer + b"\n"
        rest = rest[end:]
    if any(p in rest for p in WAIT_POINTS):
        return None
    return waiting, shown + rest


def transcript(stdout: bytes, answers: list[bytes]) -> Optional[bytes]:
    """The whole transcript of a dialogue (see waits)."""
    outcome = waits(stdout, answers)
    return outcome[1] if outcome else None


def typeable(line: bytes) -> bool:
    """A line a player can type into the answer field as it stands."""
    try:
        text = line.decode()
    except UnicodeDecodeError:
        return False
    return len(line) <= 200 and all(c.isprintable() for c in text)


def type_dialogue(test: unittest.TestCase, text: Callable[[], bytes],
                  answer: Callable[[bytes], None], stdout: bytes, answers: list[bytes]) -> bytes:
    """Types each answer once its prompt is on the page (`text` reads the
    transcript, `answer` types a line), as a person does; gives the whole
    transcript expected, once the page shows it."""
    waiting, shown = waits(stdout, answers)
    for before, line in zip(waiting, answers):
        if not wait_until(lambda: text() == before, TIMEOUT):
            test.fail(f"waited for {before[-120:]!r}; the page shows {text()[-200:]!r}")
        answer(line)
    if not wait_until(lambda: text().endswith(shown), TIMEOUT):
        test.fail(f"the transcript did not end with {shown[-120:]!r}; it ends {text()[-200:]!r}")
    return shown


def browser_table() -> list[tuple[Case, list[bytes]]]:
    """The console's dialogue cases that a player can type in a page: every
    answer printable text, and one answer for each wait. (The page never ends
    its input, so the cases of an ending input are the console's alone.)"""
    table = []
    for case in dialogue_cases.cases():
        if case.status != 0 or case.prepare or not case.stdin.endswith(b"\n"):
            continue
        answers = case.stdin[:-1].split(b"\n")
        if waits(case.stdout, answers) is not None and all(typeable(a) for a in answers):
            table.append((case, answers))
    return table


class Page:
    """The page in one headless Chromium for the whole suite; with `mobile`,
    as a phone shows it (390 x 844 CSS pixels, touch)."""

    def __init__(self, mobile: bool = False) -> None:
        from selenium import webdriver  # Debian's python3-selenium
        from selenium.webdriver.chrome.service import Service

        self.profile = tempfile.mkdtemp(prefix="timecalc-chromium-")
        self.downloads = tempfile.mkdtemp(prefix="timecalc-downloads-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                         "--no-first-run", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync",
                         "--window-size=900,1000", f"--user-data-dir={self.profile}"):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(options=options,
                                       service=Service(CHROMEDRIVER))
        self.driver.execute_cdp_cmd("Page.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": self.downloads})
        if mobile:
            self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True})
            self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled",
                                        {"enabled": True, "maxTouchPoints": 5})
        self.url = "file://" + os.path.abspath(TARGET.program[0])
        self.scripts: list[str] = []

    def close(self) -> None:
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)
        shutil.rmtree(self.downloads, ignore_errors=True)

    def before_page_scripts(self, source: str) -> None:
        """Runs `source` in every page opened from now on, before the page's own."""
        self.scripts.append(self.driver.execute_cdp_cmd(
            "Page.addScriptToEvaluateOnNewDocument", {"source": source})["identifier"])

    def open(self, keep_storage: bool = False) -> None:
        if not keep_storage:
            self.driver.get(self.url)
            self.driver.execute_script("localStorage.clear(); sessionStorage.clear()")
        self.driver.get_log("browser")  # only what the page opened next logs counts
        self.driver.get(self.url)

    def reset(self) -> None:
        for identifier in self.scripts:
            self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                        {"identifier": identifier})
        self.scripts.clear()

    def element(self, element_id: str):
        return self.driver.find_element("id", element_id)

    def text(self) -> bytes:
        return self.driver.execute_script(
            "return document.getElementById('transcript').textContent").encode()

    @staticmethod
    def wait_for(test, what: str, timeout: float = TIMEOUT):
        """`test`'s value once it is true (`what` names it for the reader), or
        its last value when the time is up."""
        return wait_until(test, timeout)

    def expect(self, case: unittest.TestCase, text: bytes, timeout: float = TIMEOUT) -> None:
        """Waits until the transcript ends with `text`."""
        if not self.wait_for(lambda: self.text().endswith(text), "text", timeout):
            case.fail(f"the transcript did not end with {text[-120:]!r}; "
                      f"it ends {self.text()[-200:]!r}")

    def answer(self, line: bytes) -> None:
        from selenium.webdriver.common.keys import Keys

        field = self.element("answer")
        field.send_keys(line.decode() + Keys.ENTER)

    def paste(self, text: str) -> None:
        self.driver.execute_script("""
            const data = new DataTransfer();
            data.setData('text/plain', arguments[0]);
            document.getElementById('answer').dispatchEvent(
                new ClipboardEvent('paste', {clipboardData: data, bubbles: true,
                                             cancelable: true}));""", text)

    def download(self) -> Optional[bytes]:
        """The results file as the download link gives it, or None when no
        link is shown."""
        link = self.element("results")
        if not link.is_displayed():
            return None
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))
        link.click()
        # Chromium downloads into a file of another name, then renames it.
        if not self.wait_for(lambda: os.listdir(self.downloads) == [FILE_NAME], "download"):
            raise AssertionError(f"no download; the folder holds {os.listdir(self.downloads)}")
        with open(os.path.join(self.downloads, FILE_NAME), "rb") as f:
            return f.read()

    def errors(self) -> list[str]:
        return [entry["message"] for entry in self.driver.get_log("browser")
                if entry["level"] in ("SEVERE", "WARNING")]


def skip_unless_the_page_can_run() -> None:
    """Skips the suite, saying why, where there is no page or no browser."""
    if not TARGET.program or not TARGET.program[0].endswith(".html"):
        raise unittest.SkipTest("needs the web build's TimeCalc.html")
    for tool in (CHROMIUM, CHROMEDRIVER):
        if not os.path.exists(tool):
            raise unittest.SkipTest(f"{tool} is missing: tests/run-all installs it")


class BrowserCases(unittest.TestCase):
    maxDiff = None
    page: Optional[Page] = None

    @classmethod
    def setUpClass(cls) -> None:
        skip_unless_the_page_can_run()
        cls.page = Page()

    @classmethod
    def tearDownClass(cls) -> None:
        if cls.page:
            cls.page.close()

    def setUp(self) -> None:
        self.page.reset()
        self.page.open()

    def test_dialogues_show_the_console_text(self) -> None:
        table = browser_table()
        self.assertGreater(len(table), 5, "the console's table gave no cases for the page")
        for case, answers in table:
            with self.subTest(case.name):
                self.page.open()
                shown = type_dialogue(self, self.page.text, self.page.answer, case.stdout,
                                      answers)
                self.assertEqual(self.page.text(), shown)
                self.assertEqual(self.page.download(), case.file)
                self.assertTrue(self.page.element("restart").is_displayed())
                self.assertFalse(self.page.element("stopped").is_displayed())

    def test_results_file_while_waiting_after_reload_and_start_again(self) -> None:
        page = self.page
        self.assertEqual(page.download(), None)  # no review yet, no file
        times = ZEROS[:5] + [b"1:23.45"]
        page.paste("00000\n" * 5 + "12345\n")
        page.expect(self, review(times))
        self.assertEqual(page.download(), results_file(times))
        page.answer(b"")
        page.expect(self, b"\n" + finish(b"1:23.45"))
        self.assertEqual(page.download(), results_file(times, b"1:23.45"))
        page.answer(b"")
        self.assertTrue(page.wait_for(lambda: page.element("restart").is_displayed(), "end"))
        # The file stays with the page, as in a folder, until the next review.
        page.open(keep_storage=True)
        page.expect(self, BANNER + prompt(0))
        self.assertFalse(page.element("again").is_displayed())
        self.assertEqual(page.download(), results_file(times, b"1:23.45"))
        page.paste("00001\n" * 6)
        page.expect(self, review([b"0:00.01"] * 6))
        self.assertEqual(page.download(), results_file([b"0:00.01"] * 6))
        page.paste("u\n")
        page.expect(self, prompt(5))
        page.paste("00002\n\n\n")
        self.assertTrue(page.wait_for(lambda: page.element("restart").is_displayed(), "end"))
        # Beside Start again, and only there, a notice says what it does.
        self.assertTrue(page.element("again").is_displayed())
        times = [b"0:00.01"] * 5 + [b"0:00.02"]
        self.assertEqual(page.download(), results_file(times, b"0:00.07"))
        page.element("restart").click()
        page.expect(self, BANNER + prompt(0))
        self.assertFalse(page.element("again").is_displayed())
        self.assertEqual(page.text(), BANNER + prompt(0))
        self.assertEqual(page.driver.switch_to.active_element.get_attribute("id"), "answer")
        self.assertEqual(page.download(), results_file(times, b"0:00.07"))

    def test_paste_of_several_lines(self) -> None:
        page = self.page
        page.expect(self, BANNER + prompt(0))
        page.element("answer").send_keys("12")
        # The first pasted line completes what was typed; an unfinished last
        # line waits in the field for Enter.
        page.paste("345\r\n1:23.45\n u\nu\n00507\n00")
        page.expect(self, b"12345\n1:23.45\n" + prompt(1) + b"1:23.45\n" + INVALID + prompt(1)
                    + b" u\n" + INVALID + prompt(1) + b"u\n" + prompt(0) + b"00507\n0:05.07\n"
                    + prompt(1))
        self.assertEqual(page.element("answer").get_attribute("value"), "00")
        page.answer(b"100")
        page.expect(self, prompt(1) + b"00100\n0:01.00\n" + prompt(2))

    def test_any_text_is_an_answer(self) -> None:
        page = self.page
        page.expect(self, BANNER + prompt(0))
        for line in ("1 2345", "ä", "🙂", "12:34", "U"):
            page.answer(line.encode())
            page.expect(self, prompt(0) + line.encode() + b"\n" + INVALID + prompt(0))

    def test_storage_refused(self) -> None:
        page = self.page
        page.before_page_scripts("""
            Object.defineProperty(window, 'localStorage', {get() {
                throw new DOMException('The operation is insecure.', 'SecurityError'); }});""")
        page.driver.get(page.url)
        page.expect(self, BANNER + prompt(0))
        self.assertTrue(page.element("storage").is_displayed())
        page.paste("00010\n" * 6)
        page.expect(self, review([b"0:00.10"] * 6))
        page.paste("\n")
        page.expect(self, finish(b"0:00.60"))
        self.assertEqual(page.download(), results_file([b"0:00.10"] * 6, b"0:00.60"))
        # One notice of where the file lives: not "lives in this browser".
        self.assertEqual([page.element(n).is_displayed() for n in ("storage", "kept")],
                         [True, False])

    def test_copy_and_share_refused_say_so_in_plain_words(self) -> None:
        page = self.page
        page.before_page_scripts("""
            const refuse = () => Promise.reject(new DOMException(
                "Failed to execute 'writeText' on 'Clipboard': Write permission denied.",
                'NotAllowedError'));
            Object.defineProperty(navigator, 'clipboard', {get: () => ({writeText: refuse})});
            navigator.canShare = () => true;
            navigator.share = refuse;""")
        page.open()
        page.expect(self, BANNER + prompt(0))
        page.paste("00010\n" * 6)
        page.expect(self, review([b"0:00.10"] * 6))
        for button, verb in (("copy", "copy the text"), ("share", "share the file")):
            page.element(button).click()
            expected = (f"This browser did not let the page {verb}. "
                        f"Download {FILE_NAME} instead.")
            self.assertTrue(page.wait_for(
                lambda: page.element("status").text == expected, "the status"),
                f"the status says {page.element('status').text!r}")

    def test_the_page_describes_itself(self) -> None:
        description = self.page.driver.execute_script(
            "return document.querySelector('meta[name=description]').content")
        self.assertIn("TimeCalc", description)
        self.assertIn(FILE_NAME, description)
        # The program's own words speak of IGT: the page says what it is.
        self.assertIn("in-game times (IGT", self.page.element("intro").text)

    def test_enter_pressed_twice_at_the_pause_keeps_the_results(self) -> None:
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys

        page = self.page
        page.expect(self, BANNER + prompt(0))
        page.paste("00000\n" * 6 + "\n")
        page.expect(self, finish(b"0:00.00"))
        shown = page.text()
        # At the last question, there is nothing left to undo.
        self.assertFalse(page.element("undo").is_enabled())
        # One press ends the dialogue; more presses, at once and well after,
        # reach nothing: Start again takes a press of its own.
        ActionChains(page.driver).send_keys(Keys.ENTER).pause(0.05).send_keys(Keys.ENTER).perform()
        self.assertTrue(page.wait_for(lambda: page.element("restart").is_displayed(), "end"))
        ActionChains(page.driver).pause(1.5).send_keys(Keys.ENTER).send_keys(Keys.ENTER).perform()
        page.wait_for(lambda: False, "a moment", timeout=0.5)
        self.assertEqual(page.text(), shown + b"\n", "the results were wiped off the screen")
        self.assertEqual(page.driver.switch_to.active_element.get_attribute("id"), "transcript")
        self.assertEqual([page.element(name).is_enabled() for name in ("answer", "enter", "undo")],
                         [False, False, False], "controls of the dialogue left usable")
        self.assertTrue(page.element("restart").is_displayed())

    def test_the_field_says_what_it_takes_and_undo_is_off_where_it_can_do_nothing(self) -> None:
        """As the program says which answer it waits for, the field's label
        says what to type, Undo is off where u undoes nothing (the first
        course, the last pause), and the line beside the file says whether
        it holds the total yet."""
        page = self.page
        undo = page.element("undo")

        def label() -> str:
            return page.element("answer-label").text

        page.expect(self, BANNER + prompt(0))
        self.assertFalse(undo.is_enabled(), "Undo at the first course")
        self.assertIn("(12345 is 1:23.45)", label())
        page.answer(b"00001")
        page.expect(self, prompt(1))
        self.assertTrue(page.wait_for(undo.is_enabled, "Undo"), "no Undo at the second course")
        self.assertIn("u to undo the course before", label())
        undo.click()
        page.expect(self, prompt(1) + b"u\n" + prompt(0))
        self.assertTrue(page.wait_for(lambda: not undo.is_enabled(), "no Undo"),
                        "Undo back at the first course")
        page.paste("00001\n" * 6)
        page.expect(self, review([b"0:00.01"] * 6))
        self.assertTrue(undo.is_enabled(), "no Undo at the review")
        self.assertIn("Enter alone to confirm the six times", label())
        holds = page.element("holds")
        self.assertEqual(holds.text, "It holds the six times; the total is added once you "
                                     "confirm them.")
        page.answer(b"")
        page.expect(self, finish(b"0:00.06"))
        self.assertEqual(label(), "Your answer: Enter to finish")
        self.assertEqual(holds.text, "It holds the six times and their total.")
        page.answer(b"")
        self.assertTrue(page.wait_for(lambda: page.element("restart").is_displayed(), "end"))
        page.open(keep_storage=True)
        page.expect(self, BANNER + prompt(0))
        self.assertTrue(page.wait_for(lambda: page.element("holds").is_displayed(), "the line"))
        self.assertEqual(page.element("holds").text,
                         "It is the one from the last run saved in this browser.")

    def test_a_long_paste_works_through(self) -> None:
        page = self.page
        page.expect(self, BANNER + prompt(0))
        page.paste("x\n" * 10000 + "12345\n")
        # A generous limit, to fail rather than hang: the time is the
        # benchmark's business.
        page.expect(self, b"12345\n1:23.45\n" + prompt(1), timeout=TIMEOUT)
        self.assertEqual(page.text().count(INVALID), 10000)

    def test_new_text_arrives_as_nodes_of_its_own(self) -> None:
        page = self.page
        page.expect(self, BANNER + prompt(0))
        page.answer(b"12345")
        page.expect(self, prompt(1))
        texts = page.driver.execute_script(
            "return [...document.getElementById('transcript').childNodes].map(n => n.data)")
        self.assertGreater(len(texts), 2)
        self.assertEqual([t.encode() for t in texts[-2:]], [b"12345\n", b"1:23.45\n" + prompt(1)])
        self.assertEqual(page.element("storage").get_attribute("role"), "status")

    def test_an_answer_shows_in_the_order_it_was_typed(self) -> None:
        """A pasted right-to-left override stays in the transcript's text but
        does not turn the echo of 12345 into 54321 on the screen."""
        page = self.page
        page.expect(self, BANNER + prompt(0))
        page.paste("\u202e12345\n")
        page.expect(self, prompt(0) + "\u202e12345\n".encode() + INVALID + prompt(0))
        lefts = page.driver.execute_script("""
            const walker = document.createTreeWalker(
                document.getElementById('transcript'), NodeFilter.SHOW_TEXT);
            let node;
            while ((node = walker.nextNode()) && !node.data.includes('12345')) {}
            const first = node.data.indexOf('12345');
            return [first, first + 4].map((at) => {
                const range = document.createRange();
                range.setStart(node, at);
                range.setEnd(node, at + 1);
                return range.getBoundingClientRect().left;
            });""")
        self.assertLess(lefts[0], lefts[1], "the 1 shows right of the 5")

    def stored(self) -> Optional[bytes]:
        text = self.page.driver.execute_script(
            "return localStorage.getItem(arguments[0])", "TimeCalc/" + FILE_NAME)
        return None if text is None else text.encode("latin-1")

    def assert_offered(self, expected: Optional[bytes], message: Optional[str] = None) -> None:
        """The file on offer, once the page has read its storage, is
        `expected` (None: no file is offered)."""
        page = self.page
        if expected is None:
            # Nothing to wait for: a moment for a file that should not come.
            page.wait_for(lambda: page.element("results").is_displayed(), "a file", timeout=1)
        else:
            page.wait_for(lambda: page.download() == expected, "the file")
        self.assertEqual(page.download(), expected, message)

    def test_another_tab_does_not_write_an_old_file_back(self) -> None:
        page = self.page
        first = [b"0:00.01"] * 6
        page.paste("00001\n" * 6 + "\n")
        page.expect(self, finish(b"0:00.06"))
        tab_a = page.driver.current_window_handle
        page.driver.switch_to.new_window("tab")
        tab_b = page.driver.current_window_handle
        page.driver.get(page.url)  # tab B, with the first run's file
        page.expect(self, BANNER + prompt(0))
        self.assert_offered(results_file(first, b"0:00.06"))
        self.assertEqual(page.element("status").text, "")
        page.driver.switch_to.window(tab_a)
        page.paste("\n")
        page.element("restart").click()
        second = [b"0:00.02"] * 6
        page.paste("00002\n" * 6 + "\n")
        page.expect(self, finish(b"0:00.12"))
        self.assertEqual(self.stored(), results_file(second, b"0:00.12"))
        page.driver.switch_to.window(tab_b)
        page.answer(b"12345")
        page.expect(self, prompt(1))
        self.assertEqual(self.stored(), results_file(second, b"0:00.12"),
                         "another tab's answer wrote its old file back")
        self.assertEqual(page.download(), results_file(second, b"0:00.12"),
                         "the other tab still offers the old file")
        self.assertEqual(page.element("status").text,
                         "The YourKOVRun.txt on offer is the one TimeCalc saved in another tab.")
        # Once this tab has saved its own run, the line says nothing of
        # another tab's.
        page.paste("00000\n" * 5)
        page.expect(self, review([b"1:23.45"] + ZEROS[:5]))
        self.assertTrue(page.wait_for(lambda: page.element("status").text == "", "status"),
                        page.element("status").text)
        own = results_file([b"1:23.45"] + ZEROS[:5])
        self.assertEqual(self.stored(), own)
        page.driver.close()
        page.driver.switch_to.window(tab_a)
        # Tab A's run, at its last pause, is taken up again; the saves it
        # made are not made again, so the stored file stays tab B's, and
        # tab A offers its own run's.
        page.open(keep_storage=True)
        page.expect(self, finish(b"0:00.12"))
        self.assert_offered(results_file(second, b"0:00.12"))
        self.assertEqual(self.stored(), own)

    def test_each_tab_keeps_offering_its_own_run(self) -> None:
        """Tab A waits at its review while tab B runs to its total; then A
        confirms. The stored file is A's, the last saved, but B still
        offers B's run."""
        page = self.page
        first = [b"0:00.01"] * 6
        page.paste("00001\n" * 6)
        page.expect(self, review(first))
        tab_a = page.driver.current_window_handle
        page.driver.switch_to.new_window("tab")
        tab_b = page.driver.current_window_handle
        page.driver.get(page.url)
        page.expect(self, BANNER + prompt(0))
        second = [b"0:00.02"] * 6
        page.paste("00002\n" * 6 + "\n")
        page.expect(self, finish(b"0:00.12"))
        page.driver.switch_to.window(tab_a)
        page.paste("\n")
        page.expect(self, finish(b"0:00.06"))
        self.assertEqual(self.stored(), results_file(first, b"0:00.06"))
        page.driver.switch_to.window(tab_b)
        page.wait_for(lambda: False, "a moment for another tab's change", timeout=1)
        self.assertEqual(page.download(), results_file(second, b"0:00.12"),
                         "another tab's file took this tab's run off the page")
        page.driver.close()
        page.driver.switch_to.window(tab_a)

    def test_storage_that_refuses_writes_keeps_the_last_review_on_offer(self) -> None:
        page = self.page
        page.driver.execute_script("localStorage.setItem(arguments[0], 'OLD RUN\\r\\n')",
                                   "TimeCalc/" + FILE_NAME)
        page.before_page_scripts("""
            Storage.prototype.setItem = function () {
                throw new DOMException('The quota has been exceeded.', 'QuotaExceededError'); };""")
        page.open(keep_storage=True)
        page.expect(self, BANNER + prompt(0))
        self.assert_offered(b"OLD RUN\r\n")
        times = [b"0:00.03"] * 6
        page.paste("00003\n" * 6 + "\n")
        page.expect(self, finish(b"0:00.18"))
        self.assertTrue(page.element("storage").is_displayed())
        self.assertEqual(page.download(), results_file(times, b"0:00.18"))
        page.paste("\n")
        self.assertTrue(page.wait_for(lambda: page.element("restart").is_displayed(), "end"))
        page.element("restart").click()
        page.expect(self, BANNER + prompt(0))
        self.assert_offered(results_file(times, b"0:00.18"),
                            "Start again brought the older file back")
        page.open(keep_storage=True)
        page.expect(self, BANNER + prompt(0))
        self.assert_offered(None, "a reload brought the older file back")

    def test_stored_values_that_are_not_its_file(self) -> None:
        page = self.page
        for value, offered in (("", None), ("\u0101bc", None),
                               ("x" * 300000, b"x" * 300000)):
            with self.subTest(length=len(value)):
                # A new run each time, with this value stored.
                page.driver.execute_script("sessionStorage.clear();"
                                           "localStorage.setItem(arguments[0], arguments[1])",
                                           "TimeCalc/" + FILE_NAME, value)
                page.open(keep_storage=True)
                page.expect(self, BANNER + prompt(0))
                page.answer(b"12345")
                page.expect(self, prompt(1))
                self.assert_offered(offered)
                self.assertFalse(page.element("storage").is_displayed(),
                                 "storage said to be refused")

    def test_a_run_in_progress_survives_a_reload(self) -> None:
        """A reload, as a phone that dropped the tab gives, takes the run up
        where it was: its answers go to the program again, and the page says
        so. Its saves are not made again: another tab's file, saved since,
        stays stored, and this run's own file stays on offer. A run that
        ended is not taken up."""
        page = self.page
        page.paste("00001\n00002\nu\n00003\n")
        page.expect(self, prompt(2))
        before = page.text()
        self.assertFalse(page.element("resumed").is_displayed())
        page.open(keep_storage=True)
        page.expect(self, prompt(2))
        self.assertEqual(page.text(), before)
        self.assertTrue(page.element("resumed").is_displayed())
        page.paste("00004\n" * 4)
        times = [b"0:00.01", b"0:00.03"] + [b"0:00.04"] * 4
        page.expect(self, review(times))
        self.assertEqual(self.stored(), results_file(times))
        page.driver.execute_script("localStorage.setItem(arguments[0], 'ANOTHER TAB\\r\\n')",
                                   "TimeCalc/" + FILE_NAME)
        page.open(keep_storage=True)
        page.expect(self, review(times))
        self.assert_offered(results_file(times), "the run's own file is not on offer")
        self.assertEqual(page.element("holds").text,
                         page.element("holds").get_attribute("data-times"))
        self.assertEqual(self.stored(), b"ANOTHER TAB\r\n", "the review was saved a second time")
        page.answer(b"")
        page.expect(self, finish(b"0:00.20"))
        self.assertEqual(self.stored(), results_file(times, b"0:00.20"))
        page.answer(b"")
        self.assertTrue(page.wait_for(lambda: page.element("restart").is_displayed(), "end"))
        self.assertFalse(page.element("resumed").is_displayed(), "a run that is over, back")
        page.open(keep_storage=True)
        page.expect(self, BANNER + prompt(0))
        self.assertEqual(page.text(), BANNER + prompt(0))
        self.assertFalse(page.element("resumed").is_displayed())
        # The next run is kept from its first answer.
        page.answer(b"00005")
        page.expect(self, prompt(1))
        before = page.text()
        page.open(keep_storage=True)
        page.expect(self, prompt(1))
        self.assertEqual(page.text(), before)
        self.assertTrue(page.element("resumed").is_displayed())

    def test_a_page_cut_off_inside_its_scripts_says_so(self) -> None:
        """A copy of the page cut off inside its scripts (an interrupted
        download) runs nothing: the page says so, and its field stays off."""
        page = self.page
        with open(TARGET.program[0], encoding="utf-8") as f:
            whole = f.read()
        folder = tempfile.mkdtemp(prefix="timecalc-cut-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        script = whole.index("<script>")
        own = whole.index("(()=>", script)  # the page's own, after what runs the program
        self.assertLess(own, whole.index("</script>", script))
        for cause, text in (("in what runs the program", whole[:script + 300]),
                            ("in the page's own script", whole[:own + 300])):
            with self.subTest(cause):
                path = os.path.join(folder, "TimeCalc.html")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                page.driver.get("file://" + path)
                notice = page.element("unstarted")
                self.assertTrue(page.wait_for(notice.is_displayed, "the notice"),
                                "a page that runs nothing says nothing")
                self.assertTrue(notice.text.startswith("TimeCalc has not started"), notice.text)
                self.assertFalse(page.element("answer").is_enabled())
        # The whole page's script takes the notice away as it starts.
        page.open()
        self.assertTrue(page.wait_for(lambda: page.element("answer").is_enabled(), "a start"))
        self.assertEqual(page.driver.find_elements("id", "unstarted"), [])

    def test_a_start_that_fails_says_so(self) -> None:
        """Whatever keeps the program from starting, the page says so in
        place of its question, and its field is off: a host whose policy
        forbids compiling WebAssembly, a page cut off inside the program's
        bytes or with those bytes damaged, a browser without WebAssembly."""
        page = self.page
        with open(TARGET.program[0], encoding="utf-8") as f:
            whole = f.read()
        folder = tempfile.mkdtemp(prefix="timecalc-broken-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        csp = '<meta http-equiv="Content-Security-Policy" content="script-src \'unsafe-inline\'">'
        copies = {
            "a policy that forbids WebAssembly": whole.replace("<head>", "<head>" + csp, 1),
            "cut off inside the program": whole[:(whole.rindex("<!--") + whole.rindex("-->")) // 2],
            "the program's bytes damaged": damaged_program(whole),
            "no WebAssembly": whole,
        }
        self.assertIn("<head>", whole)
        for cause, text in copies.items():
            with self.subTest(cause):
                path = os.path.join(folder, "TimeCalc.html")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                page.reset()
                if cause == "no WebAssembly":
                    page.before_page_scripts("delete window.WebAssembly;")
                page.driver.get("file://" + path)
                self.assertTrue(page.wait_for(lambda: page.element("stopped").is_displayed(),
                                              "stopped"), "a page that cannot run looks alive")
                self.assertFalse(page.element("answer").is_enabled())
                if cause == "a policy that forbids WebAssembly":
                    # In the player's words, the browser's below; no new run
                    # is offered, which could not start either.
                    self.assertRegex(page.text(), POLICY_FORBIDS)
                    self.assertFalse(page.element("restart").is_displayed())
                    continue
                self.assertRegex(page.text(), rb"\ATimeCalc could not run in this browser: .+\n\Z")
                self.assertTrue(page.element("restart").is_displayed())
        page.reset()

    def test_the_opening_shows_before_the_program_runs_and_stays(self) -> None:
        """The page comes with the program's opening text. Once the program
        runs, the text already shown stays as it is: it is neither removed
        nor handed to a screen reader a second time."""
        page = self.page
        page.expect(self, prompt(0))
        page.answer(b"12345")
        page.expect(self, prompt(1))
        first_node = page.driver.execute_script(
            "return document.getElementById('transcript').firstChild.data")
        self.assertEqual(first_node.encode(), BANNER + prompt(0))
        # A copy that ends before the program's script: the page shows the
        # opening all the same.
        with open(TARGET.program[0], encoding="utf-8") as f:
            whole = f.read()
        folder = tempfile.mkdtemp(prefix="timecalc-opening-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        path = os.path.join(folder, "TimeCalc.html")
        with open(path, "w", encoding="utf-8") as f:
            f.write(whole[:whole.index("<script>")])
        page.driver.get("file://" + path)
        self.assertEqual(page.text(), BANNER + prompt(0))

    def test_the_program_replaces_an_opening_that_differs_from_its_own(self) -> None:
        """Whatever text the page came with, the transcript ends up as the
        program showed it."""
        page = self.page
        shown = (BANNER + prompt(0)).decode()
        for name, opening in (("a letter changed", shown.replace("Vestrallion", "Vestrallian")),
                              ("more text", shown + "1"),
                              ("less text", shown[:20]),
                              ("no text", ""),
                              ("another text", "Something else\n")):
            with self.subTest(name):
                page.reset()
                # The page's text replaced before its scripts read it.
                replace_text = """
                    new MutationObserver((changes, observer) => {
                      const transcript = document.getElementById('transcript');
                      if (transcript && document.querySelector('#transcript + *')) {
                        transcript.textContent = %s;
                        observer.disconnect();
                      }
                    }).observe(document, {childList: true, subtree: true});"""
                page.before_page_scripts(replace_text % json.dumps(opening))
                page.driver.execute_script("sessionStorage.clear()")  # a new run each time
                page.driver.get(page.url)
                page.expect(self, BANNER + prompt(0))
                self.assertEqual(page.text(), BANNER + prompt(0))
                page.answer(b"12345")
                page.expect(self, b"12345\n1:23.45\n" + prompt(1))
                self.assertEqual(page.text(), BANNER + prompt(0) + b"12345\n1:23.45\n" + prompt(1))

    def test_failure_report(self) -> None:
        page = self.page
        # A results file that cannot be saved: the page refuses it, with its
        # reason.
        page.before_page_scripts("""
            document.addEventListener('DOMContentLoaded', () => {
                const real = window.timecalcProgram;
                window.timecalcProgram = (bytes, steps) =>
                    real(bytes, Object.assign(steps, {save: () => 'Is a directory'}));
            });""")
        page.driver.get(page.url)
        page.expect(self, BANNER + prompt(0))
        page.paste("00000\n" * 6)
        report = cannot_open(b"w", b"Is a directory")
        page.expect(self, summary(ZEROS) + report)
        self.assertEqual(page.text(), transcript(BANNER + entries(ZEROS) + b"\n" + summary(ZEROS),
                                                 [b"00000"] * 6) + report)
        marked = page.driver.execute_script(
            "return [...document.querySelectorAll('#transcript .error')].map(e => e.textContent)")
        self.assertEqual(marked, [report.decode()])
        self.assertTrue(page.wait_for(lambda: page.element("stopped").is_displayed(), "stopped"))
        self.assertTrue(page.element("restart").is_displayed())
        self.assertEqual(page.download(), None)

    def test_a_program_that_stops_mid_run_says_so(self) -> None:
        """A failure the program cannot go on from (memory running out, which
        no answer reaches: staged here as the trap it would be, at the third
        answer) ends the run in #stopped, saying so; the run is not taken up
        again, and Start again runs a new program, not the broken one."""
        page = self.page
        page.before_page_scripts("""
            document.addEventListener('DOMContentLoaded', () => {
                const real = window.timecalcProgram;
                let made = 0;
                window.timecalcProgram = (bytes, steps) => {
                    const program = real(bytes, steps);
                    // The first program breaks down at its third answer, and
                    // stays broken.
                    const breaks = ++made === 1;
                    let answers = 0;
                    const answer = program.answer;
                    program.answer = (line) => {
                        if (breaks && ++answers >= 3) {
                            throw new WebAssembly.RuntimeError('unreachable');
                        }
                        answer(line);
                    };
                    return program;
                };
            });""")
        page.driver.execute_script("sessionStorage.clear()")
        page.driver.get(page.url)
        page.expect(self, BANNER + prompt(0))
        page.paste("00000\n" * 3)
        report = b"TimeCalc could not run in this browser: RuntimeError: unreachable\n"
        page.expect(self, report)
        self.assertEqual(page.text(), transcript(BANNER + entries(ZEROS[:2]) + prompt(2),
                                                 [b"00000"] * 3) + report)
        self.assertTrue(page.wait_for(lambda: page.element("stopped").is_displayed(), "stopped"))
        self.assertFalse(page.element("answer").is_enabled())
        page.driver.refresh()
        page.expect(self, BANNER + prompt(0))
        self.assertEqual(page.text(), BANNER + prompt(0), "the stopped run came back")
        page.driver.execute_script("sessionStorage.clear()")
        page.driver.get(page.url)
        page.expect(self, BANNER + prompt(0))
        page.paste("00000\n" * 3)
        page.expect(self, report)
        page.element("restart").click()
        page.expect(self, BANNER + prompt(0))
        page.paste("00000\n" * 6 + "\n")
        page.expect(self, finish(b"0:00.00"))
        self.assertEqual(page.download(), results_file(ZEROS, b"0:00.00"))

    def test_loads_and_sends_nothing(self) -> None:
        page = self.page
        page.expect(self, BANNER + prompt(0))
        page.paste("00000\n" * 6 + "\n")
        page.expect(self, finish(b"0:00.00"))
        self.assertEqual(page.driver.execute_script(
            "return performance.getEntriesByType('resource').map(e => e.name)"), [])
        self.assertEqual(page.errors(), [])

    def test_served_by_a_static_host(self) -> None:
        # The same file from a web server that only hands out files.
        handler = functools.partial(http.server.SimpleHTTPRequestHandler,
                                    directory=os.path.dirname(os.path.abspath(TARGET.program[0])))
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        page = self.page
        page.driver.get(f"http://127.0.0.1:{server.server_port}/"
                        + os.path.basename(TARGET.program[0]))
        page.expect(self, BANNER + prompt(0))
        self.assertEqual(page.driver.switch_to.active_element.get_attribute("id"), "answer")
        page.answer(b"12345")
        page.expect(self, b"12345\n1:23.45\n" + prompt(1))
        self.assertEqual(page.driver.switch_to.active_element.get_attribute("id"), "answer")
        page.paste("00000\n" * 5 + "\n")
        times = [b"1:23.45"] + ZEROS[1:]
        page.expect(self, finish(b"1:23.45"))
        self.assertEqual(page.download(), results_file(times, b"1:23.45"))
        self.assertEqual(page.driver.execute_script(
            "return performance.getEntriesByType('resource').map(e => e.name)"), [])
        self.assertEqual(page.errors(), [])

    def test_no_accessibility_violation_at_any_point_of_the_dialogue(self) -> None:
        # axe-core's WCAG 2.2 A and AA rules, at the first prompt, mid-dialogue,
        # the review, the final pause and after the end; in light and dark, on
        # a phone's width and a desktop's. Emulating them needs Chromium's
        # DevTools protocol: this check is Chromium's only.
        if not os.path.exists(AXE):
            self.skipTest(f"axe-core is not installed ({AXE}): run tests/setup-machine.sh")
        with open(AXE, encoding="utf-8") as f:
            axe = f.read()
        driver = self.page.driver
        self.addCleanup(driver.execute_cdp_cmd, "Emulation.clearDeviceMetricsOverride", {})
        self.addCleanup(driver.execute_cdp_cmd, "Emulation.setEmulatedMedia", {"features": []})
        points = [
            ("the first prompt", None, BANNER + prompt(0)),
            ("mid-dialogue", ["12345", "7000"], INVALID + prompt(1)),
            ("the review", ["00507", "05999", "20000", "00001", "95999"], REVIEW_PROMPT),
            ("the final pause", [""], PRESS_ENTER),
            ("after the end", [""], None),
        ]
        for point, answers, shown in points:
            for line in answers or []:
                self.page.answer(line.encode())
            if shown is not None:
                self.page.expect(self, shown)
            else:
                self.assertTrue(self.page.wait_for(
                    lambda: self.page.element("restart").is_displayed(), "the end"))
            for scheme, (width, height, mobile) in itertools.product(
                    ("light", "dark"), ((390, 844, True), (1280, 900, False))):
                with self.subTest(point=point, scheme=scheme, width=width):
                    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                        "features": [{"name": "prefers-color-scheme", "value": scheme}]})
                    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                        "width": width, "height": height, "deviceScaleFactor": 1,
                        "mobile": mobile})
                    if not driver.execute_script("return typeof axe !== 'undefined'"):
                        driver.execute_script(axe)
                    found = driver.execute_async_script("""
                        const done = arguments[arguments.length - 1];
                        axe.run(document, {runOnly: {type: 'tag', values: arguments[0]}}).then(
                            (result) => done(result.violations.map((rule) =>
                                `${rule.id} (${rule.impact}): ` +
                                rule.nodes.map((node) => node.target.join(' ')).join(', '))),
                            (failure) => done(['axe did not run: ' + failure]));""", WCAG_A_AA)
                    self.assertEqual(found, [])

    def test_screenshot_mid_dialogue(self) -> None:
        """A picture of the page for people to look at (TIMECALC_SCREENSHOT
        names the file); checked only for being a picture."""
        page = self.page
        for line in (b"12345", b"7000", b"00507", b"05999", b"20000", b"00001", b"95999"):
            page.answer(line)
        page.expect(self, review([b"1:23.45", b"0:05.07", b"0:59.99", b"2:00.00", b"0:00.01",
                                  b"9:59.99"]))
        picture = base64.b64decode(page.driver.get_screenshot_as_base64())
        self.assertTrue(picture.startswith(b"\x89PNG"))
        destination = os.environ.get("TIMECALC_SCREENSHOT")
        if destination:
            with open(destination, "wb") as f:
                f.write(picture)
