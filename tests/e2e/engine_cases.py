"""The page and the site in the other engines players have: WebKit (Safari's
engine, as WebKitGTK's MiniBrowser, driven by its WebDriver) and Gecko
(Firefox ESR, driven over WebDriver BiDi). The dialogue table, the results
file at the review and at the end, Start again, a reload, and the site
offline under its service worker run in each. What needs Chromium's own
DevTools protocol (the manifest, a phone's screen, a page without scripts,
the worker's routes) stays with BrowserCases and SiteCases, in Chromium."""

import base64
import ctypes
import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import unittest
import warnings
from typing import Any, Optional

from browser_cases import (DIALOGUE_IN_VIEW, END_IN_VIEW, OUT_OF_VIEW, browser_table,
                           damaged_program, type_dialogue)
from site_cases import ANSWERS, TIMES, Host
from support import (BANNER, FILE_NAME, PRESS_ENTER, REVIEW_PROMPT, TARGET, TIMEOUT, ZEROS,
                     finish, prompt, results_file, review, wait_until)

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
WEBKIT_DRIVER = "/usr/bin/WebKitWebDriver"
FIREFOX = "/usr/bin/firefox-esr"
XVFB = "/usr/bin/Xvfb"
ENTER = "\ue007"  # WebDriver's Enter key


def end_with_parent() -> None:
    """In a browser's process before it starts: it is killed when the tests'
    process ends, however that ends (a test runner's time limit included)."""
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGKILL)


class WebKit:
    """MiniBrowser through Debian's WebKitWebDriver and python3-selenium, on
    a screen of its own (Xvfb) where there is none."""

    tools = (MINIBROWSER, WEBKIT_DRIVER, XVFB)
    # A page opened from disk cannot read the blob: address of its own
    # download link here; the file is read from the page's storage instead.
    reads_downloads = False

    def __init__(self) -> None:
        from selenium import webdriver
        from selenium.webdriver.webkitgtk.options import Options

        self.screen = None
        if not os.environ.get("DISPLAY"):
            read_end, write_end = os.pipe()
            self.screen = subprocess.Popen(
                [XVFB, "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=end_with_parent)
            os.close(write_end)
            with os.fdopen(read_end) as said:
                number = said.readline().strip()  # once the screen is ready
            if not number:
                raise AssertionError("Xvfb did not start")
            os.environ["DISPLAY"] = ":" + number
        options = Options()
        options.binary_location = MINIBROWSER
        options.add_argument("--automation")
        with warnings.catch_warnings():  # Debian's selenium warns of its own ways
            warnings.simplefilter("ignore", DeprecationWarning)
            self.driver = webdriver.WebKitGTK(executable_path=WEBKIT_DRIVER, options=options)
        size = self.driver.get_window_size()
        self.first_size = (size["width"], size["height"])

    def navigate(self, url: str) -> None:
        self.driver.get(url)

    def run(self, script: str, *arguments) -> Any:
        return self.driver.execute_script(script, *arguments)

    def run_async(self, script: str, *arguments) -> Any:
        """`script` calls `done` with the result."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];" + script, *arguments)

    def type(self, text: str) -> None:
        self.driver.find_element("id", "answer").send_keys(text)

    def resize(self, width: Optional[int], height: Optional[int]) -> None:
        """The window this size (WebKitGTK emulates no phone: a narrow window
        serves), or its first size for None."""
        if width is None:
            width, height = self.first_size
        self.driver.set_window_size(width, height)

    def screenshot(self, path: str) -> None:
        self.driver.save_screenshot(path)

    def back(self) -> None:
        """The browser's Back, once the page before is shown. (A script's
        history.back() would leave the driver waiting for a load that a page
        from the back/forward cache never makes.)"""
        self.driver.back()

    def close(self) -> None:
        self.driver.quit()
        if self.screen:
            self.screen.terminate()
            self.screen.wait(TIMEOUT)
            # The screen is gone: a browser started after this one makes its own.
            del os.environ["DISPLAY"]


class Firefox:
    """Firefox ESR, headless, over WebDriver BiDi (its own remote agent, no
    geckodriver), with Debian's python3-websocket as the client."""

    tools = (FIREFOX,)
    reads_downloads = True  # the blob behind the link (see below)

    def __init__(self) -> None:
        import websocket  # Debian's python3-websocket

        self.profile = tempfile.mkdtemp(prefix="timecalc-firefox-")
        with open(os.path.join(self.profile, "user.js"), "w", encoding="utf-8") as f:
            for name, value in (("browser.shell.checkDefaultBrowser", False),
                                ("datareporting.policy.dataSubmissionEnabled", False),
                                ("app.update.disabledForTesting", True),
                                ("browser.aboutwelcome.enabled", False),
                                ("network.captive-portal-service.enabled", False)):
                f.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        self.process = subprocess.Popen(
            [FIREFOX, "--headless", "--no-remote", "--profile", self.profile,
             "--remote-debugging-port=0"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            preexec_fn=end_with_parent)
        address = self._listening_address()
        # No Origin header: the remote agent refuses connections from web pages.
        self.socket = websocket.create_connection(address + "/session", timeout=TIMEOUT,
                                                  suppress_origin=True)
        self.last_id = 0
        self.command("session.new", {"capabilities": {}})
        self.context = self.command("browsingContext.getTree", {})["contexts"][0]["context"]
        # A page opened from disk cannot fetch the blob: address of its own
        # download link: each page keeps the blobs it makes addresses for,
        # to be read back by address.
        self.command("script.addPreloadScript", {"functionDeclaration": """() => {
            const blobs = new Map();
            const make = URL.createObjectURL;
            URL.createObjectURL = (blob) => {
                const address = make.call(URL, blob);
                blobs.set(address, blob);
                return address;
            };
            window.timecalcBlobOf = (address) => blobs.get(address) || null;
        }"""})

    def _listening_address(self) -> str:
        """Reads Firefox's standard error until it says where BiDi listens."""
        said = b""
        deadline = TIMEOUT
        while True:
            ready, _, _ = select.select([self.process.stderr], [], [], deadline)
            line = self.process.stderr.readline() if ready else b""
            if not line:
                self.close()
                raise AssertionError(f"Firefox did not start its remote agent: {said[-500:]!r}")
            said += line
            marker = b"WebDriver BiDi listening on "
            if marker in line:
                return line.split(marker, 1)[1].strip().decode()

    def command(self, method: str, params: dict) -> dict:
        self.last_id += 1
        self.socket.send(json.dumps({"id": self.last_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") != self.last_id:
                continue  # an event
            if message.get("type") == "error" or "error" in message:
                raise AssertionError(f"{method}: {message.get('error')}: {message.get('message')}")
            return message["result"]

    def navigate(self, url: str) -> None:
        self.command("browsingContext.navigate",
                     {"context": self.context, "url": url, "wait": "complete"})

    def run(self, script: str, *arguments) -> Any:
        return self._call(f"function() {{ {script} }}", arguments)

    def run_async(self, script: str, *arguments) -> Any:
        return self._call("function() { const args = [...arguments]; return new Promise("
                          f"(done) => (function() {{ {script} }})(...args)); }}", arguments)

    def _call(self, function: str, arguments) -> Any:
        result = self.command("script.callFunction", {
            "functionDeclaration": function, "awaitPromise": True,
            "arguments": [self._value(a) for a in arguments],
            "target": {"context": self.context}, "resultOwnership": "none"})
        if result["type"] == "exception":
            raise AssertionError(f"the script failed: {result['exceptionDetails']['text']}")
        return self._python(result["result"])

    @staticmethod
    def _value(value) -> dict:
        if value is None:
            return {"type": "null"}
        if isinstance(value, bool):
            return {"type": "boolean", "value": value}
        if isinstance(value, (int, float)):
            return {"type": "number", "value": value}
        return {"type": "string", "value": str(value)}

    @classmethod
    def _python(cls, remote: dict) -> Any:
        if remote["type"] in ("null", "undefined"):
            return None
        if remote["type"] == "array":
            return [cls._python(item) for item in remote.get("value", [])]
        return remote.get("value")

    def resize(self, width: Optional[int], height: Optional[int]) -> None:
        """The page's viewport this size, or the window's own for None."""
        viewport = None if width is None else {"width": width, "height": height}
        self.command("browsingContext.setViewport", {"context": self.context,
                                                     "viewport": viewport})

    def screenshot(self, path: str) -> None:
        shot = self.command("browsingContext.captureScreenshot", {"context": self.context})
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    def back(self) -> None:
        """The browser's Back."""
        self.command("browsingContext.traverseHistory", {"context": self.context, "delta": -1})

    def type(self, text: str) -> None:
        self.run("document.getElementById('answer').focus()")
        keys = []
        for key in text:
            keys += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        self.command("input.performActions", {"context": self.context, "actions": [
            {"type": "key", "id": "keyboard", "actions": keys}]})

    def close(self) -> None:
        if getattr(self, "socket", None):
            self.socket.close()
        self.process.terminate()
        try:
            self.process.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(TIMEOUT)
        self.process.stderr.close()
        shutil.rmtree(self.profile, ignore_errors=True)


class EngineCases(unittest.TestCase):
    """The cases every engine runs; a subclass names its engine."""

    maxDiff = None
    engine: Any = None
    browser: Any = None

    @classmethod
    def setUpClass(cls) -> None:
        if cls.engine is None:
            raise unittest.SkipTest("the cases shared by the engines")
        if not TARGET.program or not TARGET.program[0].endswith(".html"):
            raise unittest.SkipTest("needs the web build's TimeCalc.html")
        for tool in cls.engine.tools:
            if not os.path.exists(tool):
                raise unittest.SkipTest(f"{tool} is missing: tests/run-all installs it")
        cls.page_url = "file://" + os.path.abspath(TARGET.program[0])
        cls.browser = cls.engine()

    @classmethod
    def tearDownClass(cls) -> None:
        if cls.browser:
            cls.browser.close()

    def open(self, url: Optional[str] = None, keep_storage: bool = False) -> None:
        url = url or self.page_url
        if not keep_storage:
            self.browser.navigate(url)
            self.browser.run("localStorage.clear(); sessionStorage.clear()")
        self.browser.navigate(url)

    def text(self) -> bytes:
        return self.browser.run(
            "return document.getElementById('transcript').textContent").encode()

    def shown(self, element_id: str) -> bool:
        return self.browser.run(
            "const e = document.getElementById(arguments[0]);"
            "return !!e && !e.hidden && e.getClientRects().length > 0", element_id)

    def expect(self, text: bytes) -> None:
        if not wait_until(lambda: self.text().endswith(text), TIMEOUT):
            self.fail(f"the transcript did not end with {text[-120:]!r}; "
                      f"it ends {self.text()[-200:]!r}")

    def answer(self, line: bytes) -> None:
        self.browser.type(line.decode() + ENTER)

    def results(self) -> Optional[bytes]:
        """The results file on offer (None: none is offered): the download
        link's bytes where the engine reads them, otherwise the page's
        stored copy, which the link is made from."""
        if not self.shown("results"):
            return None
        if self.browser.reads_downloads:
            text = self.browser.run_async(
                "const blob = timecalcBlobOf(document.getElementById('results').href);"
                "if (!blob) { done(null); return; }"
                "blob.arrayBuffer().then((b) => done(btoa(String.fromCharCode("
                "...new Uint8Array(b)))), (e) => done(null));")
            if text is None:
                self.fail("the download link leads to no file the page made")
            return base64.b64decode(text)
        stored = self.browser.run("return localStorage.getItem(arguments[0])",
                                  "TimeCalc/" + FILE_NAME)
        return None if stored is None else stored.encode("latin-1")

    def test_dialogues_show_the_console_text(self) -> None:
        table = browser_table()
        self.assertGreater(len(table), 5, "the console's table gave no cases for the page")
        for case, answers in table:
            with self.subTest(case.name):
                self.open()
                shown = type_dialogue(self, self.text, self.answer, case.stdout, answers)
                self.assertEqual(self.text(), shown)
                self.assertEqual(self.results(), case.file)
                self.assertTrue(self.shown("restart"))
                self.assertFalse(self.shown("stopped"))

    def test_results_file_at_the_review_the_end_start_again_and_reload(self) -> None:
        self.open()
        self.expect(BANNER + prompt(0))
        self.assertEqual(self.results(), None)
        times = ZEROS[:5] + [b"1:23.45"]
        for line in [b"00000"] * 5 + [b"12345"]:
            self.answer(line)
        self.expect(review(times))
        self.assertEqual(self.results(), results_file(times))
        self.answer(b"")
        self.expect(b"\n" + finish(b"1:23.45"))
        self.assertEqual(self.results(), results_file(times, b"1:23.45"))
        self.answer(b"")
        self.assertTrue(wait_until(lambda: self.shown("restart"), TIMEOUT), "no Start again")
        # Start again asks for six new times; the file stays on offer.
        self.browser.run("document.getElementById('restart').click()")
        self.expect(BANNER + prompt(0))
        self.assertEqual(self.text(), BANNER + prompt(0))
        self.assertEqual(self.results(), results_file(times, b"1:23.45"))
        # A reload keeps the file too, until the next review.
        self.open(keep_storage=True)
        self.expect(BANNER + prompt(0))
        self.assertTrue(wait_until(lambda: self.results() is not None, TIMEOUT))
        self.assertEqual(self.results(), results_file(times, b"1:23.45"))
        for line in [b"00001"] * 6:
            self.answer(line)
        self.expect(review([b"0:00.01"] * 6))
        self.assertEqual(self.results(), results_file([b"0:00.01"] * 6))

    def test_a_start_that_fails_says_so(self) -> None:
        """A page that cannot start says so, with its field off, and an
        answer typed into it is not lost without a word: a host whose policy
        forbids compiling WebAssembly (where the engine enforces it), a copy
        cut off inside the program's bytes or with those bytes damaged
        (#stopped), a copy cut off
        inside its scripts (#unstarted, shown by the styles alone)."""
        with open(TARGET.program[0], encoding="utf-8") as f:
            whole = f.read()
        folder = tempfile.mkdtemp(prefix="timecalc-broken-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        csp = '<meta http-equiv="Content-Security-Policy" content="script-src \'unsafe-inline\'">'
        copies = [
            ("a policy that forbids WebAssembly", whole.replace("<head>", "<head>" + csp, 1),
             "stopped"),
            ("cut off inside the program", whole[:whole.rindex("<!--") + 20000], "stopped"),
            ("the program's bytes damaged", damaged_program(whole), "stopped"),
            ("cut off inside its scripts", whole[:whole.index("<script>") + 3000], "unstarted"),
        ]
        visible = ("const e = document.getElementById(arguments[0]);"
                   "return !!e && !e.hidden && e.getClientRects().length > 0 &&"
                   " getComputedStyle(e).visibility === 'visible'")
        for number, (cause, text, notice) in enumerate(copies):
            with self.subTest(cause):
                path = os.path.join(folder, f"TimeCalc-{number}.html")
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                self.browser.navigate("file://" + path)
                if notice == "stopped" and not self.browser.run(visible, notice):
                    try:
                        self.answer(b"12345")
                    except Exception:  # the field went off meanwhile (the engine's own error)
                        pass
                # Stopped, or (an engine that lets the policy pass) answered.
                self.assertTrue(wait_until(lambda: self.browser.run(visible, notice)
                                           or b"1:23.45\n" in self.text(), TIMEOUT),
                                "the answer vanished, and the page says nothing")
                if self.browser.run(visible, notice):
                    self.assertTrue(self.browser.run(
                        "return document.getElementById('answer').disabled"))

    def test_the_site_offline_under_its_worker(self) -> None:
        site = os.path.join(os.path.dirname(TARGET.program[0]), "site")
        if not os.path.exists(os.path.join(site, "index.html")):
            self.skipTest(f"{site} has no index.html: build the web preset")
        host = Host(site)
        self.addCleanup(host.close)
        # A browser of its own, as at a player's first visit.
        self.browser = self.engine()
        self.addCleanup(self.browser.close)
        self.browser.navigate(host.url)
        self.expect(BANNER + prompt(0))

        def controlled() -> bool:
            """Visits again once the worker is active, until it takes the page."""
            if self.browser.run("return navigator.serviceWorker.controller !== null"):
                return True
            # Not while it installs: WebKit may never finish an install whose
            # page went away.
            if self.browser.run_async(
                    "navigator.serviceWorker.getRegistration().then((r) => done(!!r &&"
                    " !!r.active && r.active.state === 'activated'), () => done(false))"):
                self.open(host.url, keep_storage=True)
                self.expect(BANNER + prompt(0))
            return False

        self.assertTrue(wait_until(controlled, TIMEOUT, interval=0.2),
                        "no service worker took the page")
        host.stop()
        self.open(host.url, keep_storage=True)  # no server: the worker answers
        self.expect(BANNER + prompt(0))
        for line in ANSWERS.splitlines():
            self.answer(line.encode())
        self.expect(review(TIMES))
        self.answer(b"")
        self.expect(finish(b"0:00.06"))
        self.assertEqual(self.results(), results_file(TIMES, b"0:00.06"))

    def test_a_player_on_a_small_screen_never_scrolls(self) -> None:
        """At every stage, on a screen of a phone's size, upright, turned and
        with a keyboard's height less (500 px high), the question, the
        label, the field, Enter and Undo are in view together, without the
        player scrolling; at the end, that the run is over, and Start
        again."""
        self.open()
        self.expect(BANNER + prompt(0))
        self.addCleanup(self.browser.resize, None, None)
        shots = os.environ.get("TIMECALC_SCREENSHOTS")
        engine = type(self.browser).__name__.lower()

        def in_view(stage: str, ids: list[str]) -> None:
            for name, width, height in (("upright", 390, 844), ("turned", 844, 390),
                                        ("keyboard up", 390, 500)):
                with self.subTest(stage=stage, screen=name):
                    self.browser.resize(width, height)
                    wait_until(lambda: self.browser.run(OUT_OF_VIEW, ",".join(ids)) == [],
                               TIMEOUT)
                    self.assertEqual(self.browser.run(OUT_OF_VIEW, ",".join(ids)), [])
                    if shots:
                        self.browser.screenshot(os.path.join(shots, f"{engine}-{stage}-{name}.png"))
            self.browser.resize(390, 844)

        in_view("first course", DIALOGUE_IN_VIEW)
        self.answer(b"12345")
        self.answer(b"1234")
        self.expect(b"INVALID ENTRY\n" + prompt(1))
        in_view("invalid entry", DIALOGUE_IN_VIEW + ["hint"])
        for line in [b"00001"] * 5:
            self.answer(line)
        self.expect(REVIEW_PROMPT)
        in_view("review", DIALOGUE_IN_VIEW)
        self.answer(b"")
        self.expect(PRESS_ENTER)
        in_view("total", DIALOGUE_IN_VIEW)
        self.answer(b"")
        self.assertTrue(wait_until(lambda: self.shown("restart"), TIMEOUT), "no end")
        in_view("end", END_IN_VIEW)

    def test_a_kept_run_is_the_tabs_and_the_copys_own(self) -> None:
        """The run a tab keeps, on a site: reloaded at its review, it offers
        its own file, though another tab saved one since; it stays with its
        copy of the site; and once it has ended in a page opened since, the
        page the back/forward cache shows again starts a new run."""
        site = os.path.join(os.path.dirname(TARGET.program[0]), "site")
        if not os.path.exists(os.path.join(site, "index.html")):
            self.skipTest(f"{site} has no index.html: build the web preset")
        host = Host(site)
        self.addCleanup(host.close)
        shutil.copytree(host.folder, os.path.join(host.root, "other"))
        other_url = host.url.replace("/timecalc/", "/other/")
        holds = ("const e = document.getElementById('holds');"
                 "return e.hidden ? null : e.textContent === e.dataset[arguments[0]]")

        self.open(host.url)
        self.expect(BANNER + prompt(0))
        for line in ANSWERS.splitlines():
            self.answer(line.encode())
        self.expect(review(TIMES))
        self.browser.run("localStorage.setItem(arguments[0], 'ANOTHER TAB\\r\\n')",
                         "TimeCalc/" + FILE_NAME)
        self.open(host.url, keep_storage=True)
        self.expect(review(TIMES))
        self.assertTrue(wait_until(lambda: self.browser.run(holds, "times"), TIMEOUT),
                        "the file line does not say that the file holds this run's times")
        if self.browser.reads_downloads:  # else results() reads the storage
            self.assertEqual(self.results(), results_file(TIMES))
        self.assertEqual(self.browser.run("return localStorage.getItem(arguments[0])",
                                          "TimeCalc/" + FILE_NAME), "ANOTHER TAB\r\n",
                         "the review was saved a second time")

        self.browser.navigate(other_url)
        self.expect(BANNER + prompt(0))
        self.assertEqual(self.text(), BANNER + prompt(0), "another copy's run came here")

        self.open(host.url)
        self.expect(BANNER + prompt(0))
        for line in [b"00001", b"00002", b"00003"]:
            self.answer(line)
        self.expect(prompt(3))
        self.browser.run("window.addEventListener('pageshow', (e) => {"
                         " window.restored = e.persisted; })")
        self.browser.navigate(host.url + "guide.html")
        self.browser.navigate(host.url)  # a new entry, as from a bookmark
        self.expect(prompt(3))
        for line in [b"00004", b"00005", b"00006", b"", b""]:
            self.answer(line)
        self.assertTrue(wait_until(lambda: self.shown("restart"), TIMEOUT), "no end")

        def shown(url: str) -> bool:
            try:
                return self.browser.run("return document.readyState === 'complete' &&"
                                        " location.href") == url
            except Exception:  # the page went away as it was asked
                return False

        for url in (host.url + "guide.html", host.url):
            self.browser.back()
            self.assertTrue(wait_until(lambda: shown(url), TIMEOUT), f"Back did not show {url}")
        restored = self.browser.run("return window.restored === true")
        if not restored:
            self.skipTest("the engine did not keep the page in its back/forward cache")
        self.expect(BANNER + prompt(0))
        self.assertEqual(self.text(), BANNER + prompt(0), "the finished run came back")


class WebKitCases(EngineCases):
    engine = WebKit


class FirefoxCases(EngineCases):
    engine = Firefox
