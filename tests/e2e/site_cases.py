"""The site (build/web/site) served by a static web server on 127.0.0.1, a
secure context, in headless Chromium: the manifest and what Chromium says of
installing it, the service worker that keeps the site for offline visits and
brings a new version, the page on a phone (its keyboard, the undo and copy
buttons, its targets and width), and the one-file page opened from disk."""

import base64
import functools
import hashlib
import http.server
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
from typing import Callable, Optional

from browser_cases import (DIALOGUE_IN_VIEW, END_IN_VIEW, OUT_OF_VIEW, POLICY_FORBIDS, Page,
                           skip_unless_the_page_can_run)
from support import (BANNER, REVIEW_PROMPT, TARGET, TIMEOUT, finish, prompt, results_file,
                     review)

TIMES = [b"0:00.01"] * 6
ANSWERS = "00001\n" * 6


def redirect(to: str) -> Callable[[http.server.BaseHTTPRequestHandler], None]:
    """An answer that sends the request on to `to`."""
    def answer(handler: http.server.BaseHTTPRequestHandler) -> None:
        handler.send_response(301)
        handler.send_header("Location", to)
        handler.send_header("Content-Length", "0")
        handler.end_headers()
    return answer


def declared_size(size: int) -> Callable[[http.server.BaseHTTPRequestHandler], None]:
    """An answer that says it is `size` bytes long, and sends a few."""
    def answer(handler: http.server.BaseHTTPRequestHandler) -> None:
        handler.send_response(200)
        handler.send_header("Content-Type", "text/html")
        handler.send_header("Content-Length", str(size))
        handler.end_headers()
        handler.wfile.write(b"<p>" * 10)
    return answer


def endless(handler: http.server.BaseHTTPRequestHandler) -> None:
    """An answer with no length that never ends (until the reader goes)."""
    handler.send_response(200)
    handler.send_header("Content-Type", "text/html")
    handler.end_headers()
    try:
        while True:
            handler.wfile.write(b"<p>" * 1000)
            time.sleep(0.01)
    except OSError:
        pass


class Host:
    """A static web server for a copy of the site, that can be stopped and
    started again on the same port, and given a new version of the site."""

    def __init__(self, site: str) -> None:
        self.root = tempfile.mkdtemp(prefix="timecalc-site-")
        self.folder = os.path.join(self.root, "timecalc")  # hosted below the root, as on a host
        shutil.copytree(site, self.folder)
        self.port = 0
        self.server: Optional[http.server.ThreadingHTTPServer] = None
        self.requests: list[str] = []  # what the server answered, for failure messages
        # The media type of each file name's ending, as hosts commonly give them.
        self.types = {".webmanifest": "application/manifest+json", ".js": "text/javascript"}
        # A host with clean addresses sends x.html on to x (index.html to
        # its folder), and serves x.html at x.
        self.clean_addresses = False
        # Answers of its own for some addresses: address -> a function that
        # answers the request handler.
        self.answers: dict[str, Callable[[http.server.BaseHTTPRequestHandler], None]] = {}
        self.start()
        self.url = f"http://127.0.0.1:{self.port}/timecalc/"

    def start(self) -> None:
        requests = self.requests
        host = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                              **self.types}

            def log_message(self, format: str, *args) -> None:  # noqa: A002 (the base's name)
                requests.append(format % args)

            def do_GET(self) -> None:  # noqa: N802 (the base's name)
                path = self.path.split("?")[0]
                if path in host.answers:
                    host.answers[path](self)
                    return
                if host.clean_addresses and path.endswith(".html"):
                    self.send_response(301)
                    clean = path[:-len("index.html")] if path.endswith("/index.html") else path[:-5]
                    self.send_header("Location", clean)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if host.clean_addresses and os.path.isfile(
                        os.path.join(host.root, path.lstrip("/") + ".html")):
                    self.path = path + ".html"
                super().do_GET()

        handler = functools.partial(Handler, directory=self.root)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), handler)
        self.port = self.server.server_port
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self) -> None:
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None

    def deploy(self, change, names=("index.html", "sw.js")) -> None:
        """A new version of the site: `change` edits the text of each file
        named, copied in that order."""
        for name in names:
            path = os.path.join(self.folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            with open(path, "w", encoding="utf-8") as f:
                f.write(change(name, text))
            # Deployed later than the first version: a browser that asks
            # whether the file changed since then hears that it did.
            later = os.path.getmtime(path) + 60
            os.utime(path, (later, later))

    def checks_for_new_version(self) -> int:
        """How often the service worker's script was asked for."""
        return sum(1 for request in self.requests if request.startswith('"GET /timecalc/sw.js'))

    def close(self) -> None:
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)


class SiteCases(unittest.TestCase):
    maxDiff = None
    site = ""

    @classmethod
    def setUpClass(cls) -> None:
        skip_unless_the_page_can_run()
        cls.site = os.path.join(os.path.dirname(TARGET.program[0]), "site")
        if not os.path.exists(os.path.join(cls.site, "index.html")):
            raise unittest.SkipTest(f"{cls.site} has no index.html: build the web preset")

    def setUp(self) -> None:
        self.host = Host(self.site)
        self.addCleanup(self.host.close)

    def open_page(self, mobile: bool = False) -> Page:
        page = Page(mobile=mobile)
        self.addCleanup(page.close)
        return page

    def visit_on_a_phone(self) -> Page:
        """The site on a phone's screen, which lets it use the clipboard."""
        page = self.open_page(mobile=True)
        page.driver.execute_cdp_cmd("Browser.grantPermissions", {
            "origin": self.host.url.rstrip("/").rsplit("/", 1)[0],
            "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        self.visit(page)
        return page

    def visit(self, page: Page) -> None:
        page.driver.get(self.host.url)
        page.expect(self, BANNER + prompt(0))

    def controlled(self, page: Page) -> bool:
        """Visits again until the service worker controls the page."""
        for _ in range(5):
            page.driver.execute_async_script(
                "navigator.serviceWorker.ready.then(() => arguments[0]())")
            if page.driver.execute_script("return navigator.serviceWorker.controller !== null"):
                return True
            self.visit(page)
        return False

    def whole_dialogue(self, page: Page) -> None:
        page.paste(ANSWERS)
        page.expect(self, review(TIMES))
        page.paste("\n")
        page.expect(self, finish(b"0:00.06"))

    def test_manifest_and_installable(self) -> None:
        page = self.open_page()
        self.visit(page)
        self.assertTrue(self.controlled(page), "no service worker took the page")
        manifest = page.driver.execute_cdp_cmd("Page.getAppManifest", {})
        self.assertEqual(manifest["errors"], [])
        self.assertEqual(manifest["url"], self.host.url + "manifest.webmanifest")
        self.assertIn('"name": "TimeCalc"', manifest["data"])
        installability = page.driver.execute_cdp_cmd("Page.getInstallabilityErrors", {})
        self.assertEqual(installability["installabilityErrors"], [])
        self.assertEqual(page.errors(), [])

    def test_offline_after_the_first_visit(self) -> None:
        page = self.open_page()
        self.visit(page)
        self.assertTrue(self.controlled(page), "no service worker took the page")
        self.host.stop()
        self.visit(page)  # no server: the service worker answers
        self.whole_dialogue(page)
        self.assertEqual(page.download(), results_file(TIMES, b"0:00.06"))
        self.assertEqual(page.errors(), [], "the offline visit logged errors")
        self.assertFalse(page.element("offline").is_displayed())
        self.assertEqual(page.driver.execute_script(
            "return document.querySelector('link[rel=\"apple-touch-icon\"]').href"),
            self.host.url + "apple-touch-icon.png")
        for name in ("icon-192.png", "icon-512.png", "apple-touch-icon.png",
                     "manifest.webmanifest"):
            kept = page.driver.execute_async_script(
                "caches.match(arguments[0]).then((r) => r ? r.blob() : null)"
                ".then((b) => arguments[1](b ? b.size : -1))", self.host.url + name)
            self.assertEqual(kept, os.path.getsize(os.path.join(self.site, name)),
                             f"{name} is not kept for offline visits")

    def test_a_site_that_cannot_be_kept_says_so(self) -> None:
        """One file missing on the host: no worker can keep the site, and the
        page says that it needs a connection each time."""
        os.remove(os.path.join(self.host.folder, "apple-touch-icon.png"))
        page = self.open_page()
        self.visit(page)
        self.assertTrue(page.wait_for(lambda: page.element("offline").is_displayed(), "notice"),
                        "nothing says the site is not kept")
        self.assertEqual(page.driver.execute_script(
            "return navigator.serviceWorker.controller"), None)

    def test_a_repeat_visit_from_the_cache_without_the_worker(self) -> None:
        """Where the browser routes requests itself, a repeat visit is served
        from the kept files without waiting for the worker to start; an
        address those routes do not match still opens offline through it."""
        page = self.open_page()
        self.visit(page)
        self.assertTrue(self.controlled(page), "no service worker took the page")
        page.driver.execute_cdp_cmd("ServiceWorker.enable", {})
        page.driver.execute_cdp_cmd("ServiceWorker.stopAllWorkers", {})  # as after a break
        self.host.stop()
        self.visit(page)
        served = page.driver.execute_script(
            "const entry = performance.getEntriesByType('navigation')[0];"
            "return [entry.workerMatchedSourceType ?? null, entry.workerStart];")
        self.assertEqual(served, ["cache", 0])
        page.driver.get(self.host.url + "?source=home-screen")
        page.expect(self, BANNER + prompt(0))
        self.assertEqual(page.errors(), [])

    def test_other_addresses_are_the_hosts(self) -> None:
        """The worker keeps to the site's own files: a page beside the site,
        below its folder, or none at all, is the host's to answer, online and
        offline."""
        from selenium.common.exceptions import WebDriverException  # Debian's python3-selenium

        pages = {"other.html": "timecalc/other.html", "blog/post.html": "timecalc/blog/post.html",
                 "../beside.html": "beside.html"}
        for path in pages.values():
            os.makedirs(os.path.dirname(os.path.join(self.host.root, path)), exist_ok=True)
            with open(os.path.join(self.host.root, path), "w", encoding="utf-8") as f:
                f.write(f"<!DOCTYPE html><title>{path}</title><p>not TimeCalc")
        page = self.open_page()
        self.visit(page)
        self.assertTrue(self.controlled(page), "no service worker took the page")
        for address, path in pages.items():
            page.driver.get(self.host.url + address)
            self.assertEqual(page.driver.title, path)
        page.driver.get(self.host.url + "missing.html")
        self.assertFalse(self.shows_timecalc(page), "the worker answered an address of nothing")
        self.host.stop()
        for address in (*pages, "missing.html"):
            with self.subTest(offline=address):
                try:
                    page.driver.get(self.host.url + address)
                except WebDriverException:
                    pass  # the browser's own page for a failed visit
                self.assertFalse(self.shows_timecalc(page), "the worker answered for the host")
        page.driver.get(self.host.url + "?source=home-screen")
        page.expect(self, BANNER + prompt(0))

    @staticmethod
    def shows_timecalc(page: Page) -> bool:
        return bool(page.driver.find_elements("id", "transcript"))

    def second_version(self, old_cache: str):
        """A change that makes the site's second version: a new heading in
        its page, and a worker that keeps that page (in the cache
        "timecalc-second-version", and its copy's folder)."""
        old_cache = old_cache.split(" ")[0]  # the version, less the folder
        with open(os.path.join(self.host.folder, "index.html"), encoding="utf-8") as f:
            first_page = f.read()
        second_page = first_page.replace("<h1>TimeCalc</h1>", "<h1>TimeCalc, second version</h1>")

        def digest(text: str) -> str:
            return hashlib.sha256(text.encode()).hexdigest()

        def change(name: str, text: str) -> str:
            if name == "index.html":
                return second_page
            return (text.replace(old_cache, "timecalc-second-version")
                    .replace(digest(first_page), digest(second_page)))
        return change

    def heading_after_visits(self, page: Page, wanted: str, visits: int) -> str:
        """Visits the site up to `visits` times, until its heading is
        `wanted`; the last heading seen."""
        heading = ""
        for _ in range(visits):
            checks = self.host.checks_for_new_version()
            self.visit(page)
            # The visit asks for the worker's script again (Chromium does it
            # a moment after the page has loaded), and installs what changed,
            # before the next visit.
            page.wait_for(lambda: self.host.checks_for_new_version() > checks, "a check")
            page.driver.execute_async_script("""
                const done = arguments[0];
                const settled = (tries) => navigator.serviceWorker.getRegistration().then((r) =>
                    r && (r.installing || r.waiting) && tries > 0
                        ? setTimeout(() => settled(tries - 1), 100) : done());
                setTimeout(() => settled(50), 100);""")
            heading = page.element("transcript").find_element(
                "xpath", "preceding-sibling::h1").text
            if heading == wanted:
                break
        return heading

    def test_a_new_version_replaces_the_old(self) -> None:
        page = self.open_page()
        self.visit(page)
        self.assertTrue(self.controlled(page), "no service worker took the page")
        old_caches = page.driver.execute_async_script(
            "caches.keys().then(arguments[0])")
        self.assertEqual(len(old_caches), 1)
        self.host.deploy(self.second_version(old_caches[0]))
        heading = self.heading_after_visits(page, "TimeCalc, second version", 4)  # "a visit or two"
        self.assertEqual(heading, "TimeCalc, second version",
                         "the server answered:\n" + "\n".join(self.host.requests))
        self.assertEqual(page.driver.execute_async_script("caches.keys().then(arguments[0])"),
                         ["timecalc-second-version " + self.host.url],
                         "the old version's cache is kept")

    def test_a_new_version_says_so_and_leaves_the_run_alone(self) -> None:
        # A new version deployed while a player is mid-run: the page says
        # that it is ready, for a reload once the run is over, and the run
        # goes on in the version it started in.
        page = self.open_page()
        self.visit(page)
        self.assertTrue(self.controlled(page), "no service worker took the page")
        old_caches = page.driver.execute_async_script("caches.keys().then(arguments[0])")
        page.answer(b"00001")
        page.expect(self, prompt(1))
        self.assertFalse(page.element("update").is_displayed())
        self.host.deploy(self.second_version(old_caches[0]))
        page.driver.get(self.host.url)  # the run, taken up again; the worker checks
        page.expect(self, prompt(1))
        self.assertTrue(page.wait_for(lambda: page.element("update").is_displayed(),
                                      "the new version said"))
        page.answer(b"00002")
        page.expect(self, prompt(2))
        self.assertEqual(page.element("transcript").find_element(
            "xpath", "preceding-sibling::h1").text, "TimeCalc")

    def test_a_new_version_keeps_another_copy_of_the_old(self) -> None:
        # Two copies of one version on one origin: a new version of one of
        # them leaves the other's cache, and the other works offline.
        other = os.path.join(self.host.root, "other")
        shutil.copytree(self.host.folder, other)
        other_url = self.host.url.replace("/timecalc/", "/other/")
        page = self.open_page()
        for url in (other_url, self.host.url):
            page.driver.get(url)
            page.expect(self, BANNER + prompt(0))
            self.assertTrue(self.controlled(page), f"no service worker took {url}")
        old_caches = page.driver.execute_async_script("caches.keys().then(arguments[0])")
        self.assertEqual(len(old_caches), 2)
        self.host.deploy(self.second_version(old_caches[0]))
        self.assertEqual(self.heading_after_visits(page, "TimeCalc, second version", 4),
                         "TimeCalc, second version")
        self.host.stop()
        page.driver.get(other_url)
        page.expect(self, BANNER + prompt(0))
        self.assertIn("timecalc-second-version " + self.host.url, page.driver.execute_async_script(
            "caches.keys().then(arguments[0])"))

    def test_a_new_worker_copied_before_its_page_keeps_no_old_page(self) -> None:
        """A deployment copied file by file: the new worker arrives while the
        host still has the old page. It must not keep that page as its own;
        once the new page is there too, the new version runs."""
        page = self.open_page()
        self.visit(page)
        self.assertTrue(self.controlled(page), "no service worker took the page")
        old_caches = page.driver.execute_async_script("caches.keys().then(arguments[0])")
        change = self.second_version(old_caches[0])
        self.host.deploy(change, names=("sw.js",))
        self.assertEqual(self.heading_after_visits(page, "TimeCalc, second version", 2),
                         "TimeCalc")
        self.assertEqual(page.driver.execute_async_script("caches.keys().then(arguments[0])"),
                         old_caches, "a worker kept another version's page")
        self.host.deploy(change, names=("index.html",))
        heading = self.heading_after_visits(page, "TimeCalc, second version", 4)
        self.assertEqual(heading, "TimeCalc, second version",
                         "the server answered:\n" + "\n".join(self.host.requests))

    def test_on_a_phone(self) -> None:
        page = self.visit_on_a_phone()
        self.assertEqual(page.element("answer").get_attribute("inputmode"), "numeric")
        # Undo, tapped at a course and at the review, is u typed.
        page.answer(b"12345")
        page.expect(self, prompt(1))
        page.element("undo").click()
        page.expect(self, prompt(1) + b"u\n" + prompt(0))
        page.paste(ANSWERS)
        page.expect(self, review(TIMES))
        page.element("undo").click()
        page.expect(self, REVIEW_PROMPT + b"u\n" + prompt(5))
        page.answer(b"00001")
        page.expect(self, review(TIMES))
        # Copy while the review waits: the clipboard holds the six lines.
        page.element("copy").click()
        self.assertTrue(page.wait_for(lambda: "Copied" in page.element("status").text, "copied"))
        copied = page.driver.execute_async_script(
            "navigator.clipboard.readText().then(arguments[0], (e) => arguments[0]('' + e))")
        self.assertEqual(copied.encode(), results_file(TIMES))
        sizes = page.driver.execute_script("""
            return [...document.querySelectorAll('button, #answer, #results')]
                .filter((e) => e.offsetParent !== null)
                .map((e) => [e.id || e.textContent, e.getBoundingClientRect().height]);""")
        self.assertGreater(len(sizes), 3)
        for name, height in sizes:
            self.assertGreaterEqual(height, 44, f"{name} is too small to tap")
        widths = page.driver.execute_script(
            "return [document.documentElement.scrollWidth, window.innerWidth]")
        self.assertLessEqual(widths[0], widths[1], "wider than the screen")
        picture = base64.b64decode(page.driver.get_screenshot_as_base64())
        destination = os.environ.get("TIMECALC_PHONE_SCREENSHOT")
        if destination:
            with open(destination, "wb") as f:
                f.write(picture)

    def test_the_results_stay_in_view_above_the_keyboard(self) -> None:
        # On a phone at the review, the keyboard takes the lower half of the
        # screen and the browser keeps the focused field in view above it:
        # Download and Copy are to be seen there too, without scrolling.
        page = self.visit_on_a_phone()
        page.paste("x\n" * 8 + ANSWERS)  # a transcript longer than its box
        page.expect(self, review(TIMES))
        self.assertTrue(page.wait_for(lambda: page.element("copy").is_displayed(), "copy"))
        # The transcript shows its end: the review and its question.
        at_end = """
            const transcript = document.getElementById('transcript');
            return transcript.scrollHeight > transcript.clientHeight &&
                transcript.scrollTop + transcript.clientHeight >= transcript.scrollHeight - 2;"""
        self.assertTrue(page.wait_for(lambda: page.driver.execute_script(at_end), "the end"),
                        "the review is out of the transcript's view")
        for keyboard in (300, 420):  # a phone's keyboard, and one with a bar of suggestions
            with self.subTest(keyboard=keyboard):
                page.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": 390, "height": 844 - keyboard, "deviceScaleFactor": 3,
                    "mobile": True})
                out_of_view = page.driver.execute_script("""
                    window.scrollTo(0, 0);
                    document.getElementById('answer').scrollIntoView({block: 'nearest'});
                    return ['answer', 'results', 'copy'].filter((id) => {
                        const box = document.getElementById(id).getBoundingClientRect();
                        // (within a pixel: layout places boxes at fractions of one)
                        return box.top < -1 || box.bottom > window.innerHeight + 1;
                    });""")
                self.assertEqual(out_of_view, [], "hidden under the keyboard")
        # At the end, Start again and what it keeps come into view.
        page.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True})
        page.paste("\n\n")
        self.assertTrue(page.wait_for(lambda: page.element("restart").is_displayed(), "end"))
        in_view = """
            const box = document.getElementById('again').getBoundingClientRect();
            return box.top >= 0 && box.bottom <= window.innerHeight;"""
        self.assertTrue(page.wait_for(lambda: page.driver.execute_script(in_view), "in view"),
                        "Start again is below the fold at the end")

    def test_a_phone_player_never_scrolls(self) -> None:
        # At every stage, on a phone upright, turned, and with its keyboard
        # up (a screen 500 px high), the question, the label, the field,
        # Enter and Undo are in view together, without the player scrolling.
        page = self.visit_on_a_phone()
        screens = [("upright", 390, 844), ("turned", 844, 390), ("keyboard up", 390, 500)]
        shots = os.environ.get("TIMECALC_SCREENSHOTS")

        def in_view(stage: str, ids: list[str]) -> None:
            for name, width, height in screens:
                with self.subTest(stage=stage, screen=name):
                    page.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                        "width": width, "height": height, "deviceScaleFactor": 3,
                        "mobile": True})
                    page.wait_for(lambda: page.driver.execute_script(OUT_OF_VIEW, ids) == [],
                                  "in view")
                    self.assertEqual(page.driver.execute_script(OUT_OF_VIEW, ids), [])
                    if shots:
                        page.driver.save_screenshot(
                            os.path.join(shots, f"chromium-{stage}-{name}.png"))
            page.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True})

        in_view("first course", DIALOGUE_IN_VIEW)
        page.answer(b"12345")
        page.answer(b"1234")
        page.expect(self, b"INVALID ENTRY\n" + prompt(1))
        self.assertIn("seconds up to 59", page.element("hint").text)
        self.assertIn("or u to undo", page.element("hint").text)
        in_view("invalid entry", DIALOGUE_IN_VIEW + ["hint"])
        page.answer(b"00001")
        self.assertFalse(page.element("hint").is_displayed(), "the hint outstays its answer")
        page.paste("00001\n" * 4)
        page.expect(self, REVIEW_PROMPT)
        in_view("review", DIALOGUE_IN_VIEW + ["results"])
        page.answer(b"")
        page.expect(self, b"Press <Enter> to continue\n")
        in_view("total", DIALOGUE_IN_VIEW + ["results"])
        page.answer(b"")
        self.assertTrue(page.wait_for(lambda: page.element("restart").is_displayed(), "end"))
        self.assertEqual(page.element("answer-label").text, "The run is over")
        in_view("end", END_IN_VIEW)

    def test_a_host_whose_policy_forbids_webassembly(self) -> None:
        # The host's own Content-Security-Policy header forbids compiling
        # WebAssembly: the page says, in the player's words, that it cannot
        # run on this host, and its field is off, so no answer is typed into
        # it; it offers no new run.
        index = os.path.join(self.host.folder, "index.html")

        def strict(handler: http.server.BaseHTTPRequestHandler) -> None:
            with open(index, "rb") as f:
                body = f.read()
            handler.send_response(200)
            handler.send_header("Content-Type", "text/html")
            handler.send_header("Content-Security-Policy", "script-src 'unsafe-inline'")
            handler.send_header("Content-Length", str(len(body)))
            handler.end_headers()
            handler.wfile.write(body)

        self.host.answers.update({"/timecalc/": strict, "/timecalc/index.html": strict})
        page = self.open_page()
        page.driver.get(self.host.url)
        self.assertTrue(page.wait_for(lambda: page.element("stopped").is_displayed(), "stopped"),
                        "a page that cannot run looks alive")
        self.assertRegex(page.text(), POLICY_FORBIDS)
        self.assertFalse(page.element("answer").is_enabled())
        self.assertFalse(page.element("restart").is_displayed(), "a new run that cannot start")

    def test_a_run_survives_a_visit_to_the_guide(self) -> None:
        # The guide sits under the field: a player who reads it mid-run and
        # comes back, by its link or by Back, finds the run as it was.
        page = self.open_page(mobile=True)
        self.visit(page)
        page.answer(b"00001")
        page.answer(b"00002")
        page.expect(self, prompt(2))
        before = page.text()
        for way in ("its link", "Back"):
            with self.subTest(way):
                page.driver.find_element("link text", "The players' guide").click()
                self.assertTrue(page.wait_for(
                    lambda: page.driver.current_url == self.host.url + "guide.html", "guide"))
                if way == "Back":
                    page.driver.back()
                else:
                    page.driver.find_element("link text", "Back to TimeCalc").click()
                page.expect(self, prompt(2))
                self.assertEqual(page.text(), before)
                # The field has the focus, and with it the phone's keyboard.
                self.assertTrue(page.wait_for(lambda: page.driver.execute_script(
                    "return document.activeElement.id") == "answer", "the field's focus"),
                    page.driver.execute_script("return document.activeElement.outerHTML"))
        page.answer(b"00003")
        page.expect(self, prompt(3))

    def test_the_guide_goes_back_to_the_page_it_was_opened_from(self) -> None:
        # "Back to TimeCalc" is the browser's Back where the guide was
        # opened from the page: no new history entry, the same page.
        page = self.open_page(mobile=True)
        self.visit(page)
        page.answer(b"00001")
        page.expect(self, prompt(1))
        entries = page.driver.execute_script("return history.length")
        page.driver.find_element("link text", "The players' guide").click()
        self.assertTrue(page.wait_for(
            lambda: page.driver.current_url == self.host.url + "guide.html", "guide"))
        page.driver.find_element("link text", "Back to TimeCalc").click()
        page.expect(self, prompt(1))
        self.assertEqual(page.driver.current_url, self.host.url)
        self.assertEqual(page.driver.execute_script("return history.length"), entries + 1,
                         "the way back was a new history entry")
        # Opened by its address, the guide has no page to go back to: its
        # link opens the page.
        page.driver.get(self.host.url + "guide.html")
        page.driver.find_element("link text", "Back to TimeCalc").click()
        page.expect(self, prompt(1))
        self.assertEqual(page.driver.current_url, self.host.url)

    def test_a_finished_run_never_comes_back(self) -> None:
        # A page that the browser kept in its back/forward cache, mid-run,
        # is shown again after the run ended in a page opened since: it
        # starts a new run rather than go on with the old one.
        page = self.open_page(mobile=True)
        page.before_page_scripts(
            "window.addEventListener('pageshow', (e) => { window.restored = e.persisted; });")
        self.visit(page)
        page.paste("00001\n00002\n00003\n")
        page.expect(self, prompt(3))
        page.driver.find_element("link text", "The players' guide").click()
        self.assertTrue(page.wait_for(
            lambda: page.driver.current_url == self.host.url + "guide.html", "guide"))
        page.driver.get(self.host.url)  # a new entry, as a bookmark or the address bar
        page.expect(self, prompt(3))
        page.paste("00004\n00005\n00006\n\n")
        page.expect(self, finish(b"0:00.21"))
        page.answer(b"")
        self.assertTrue(page.wait_for(lambda: page.element("restart").is_displayed(), "end"))
        finished = results_file([b"0:00.01", b"0:00.02", b"0:00.03", b"0:00.04", b"0:00.05",
                                 b"0:00.06"], b"0:00.21")
        page.driver.back()
        page.driver.back()
        self.assertTrue(page.wait_for(lambda: page.driver.execute_script(
            "return document.readyState === 'complete' && window.restored !== undefined"),
            "the page shown"))
        if not page.driver.execute_script("return window.restored"):
            self.skipTest("Chromium did not keep the page in its back/forward cache here")
        page.expect(self, BANNER + prompt(0))
        self.assertEqual(page.text(), BANNER + prompt(0), "the old run came back")
        page.paste("00007\n" * 6)
        page.expect(self, review([b"0:00.07"] * 6))
        self.assertEqual(page.driver.execute_script(
            "return localStorage.getItem(arguments[0])", "TimeCalc/YourKOVRun.txt").encode(
            "latin-1"), results_file([b"0:00.07"] * 6))
        self.assertNotEqual(finished, results_file([b"0:00.07"] * 6))

    def test_a_run_stays_with_its_copy_of_the_site(self) -> None:
        # Two copies of the site on one origin: a run started in one is not
        # taken up in the other, in the same tab.
        other = os.path.join(self.host.root, "other")
        shutil.copytree(self.host.folder, other)
        other_url = self.host.url.replace("/timecalc/", "/other/")
        page = self.open_page()
        self.visit(page)
        page.answer(b"00001")
        page.expect(self, prompt(1))
        page.driver.get(other_url)
        page.expect(self, BANNER + prompt(0))
        self.assertEqual(page.text(), BANNER + prompt(0), "another copy's run came here")
        self.assertFalse(page.element("resumed").is_displayed())
        page.driver.get(self.host.url)
        page.expect(self, prompt(1))
        self.assertTrue(page.element("resumed").is_displayed())

    def test_the_guide_is_a_page_of_the_site(self) -> None:
        # A phone player downloads no archive: the guide is linked from the
        # page, reads on a phone's screen, and opens offline too.
        page = self.open_page(mobile=True)
        self.visit(page)
        self.assertTrue(self.controlled(page), "no service worker took the page")
        for visit in ("online", "offline"):
            with self.subTest(visit):
                if visit == "offline":
                    self.host.stop()
                self.visit(page)
                page.driver.find_element("link text", "The players' guide").click()
                self.assertTrue(page.wait_for(
                    lambda: page.driver.current_url == self.host.url + "guide.html", "guide"))
                said = page.driver.find_element("tag name", "main").text
                self.assertRegex(said, r"^TimeCalc [\d.]+: the players' guide\n")
                self.assertIn("iPhone and iPad: open Safari", said)
                # Its reader is at the site: playing in the browser comes
                # first, no address is to be asked for, and a phone's way to
                # stop is there.
                headings = page.driver.find_elements("tag name", "h2")
                self.assertEqual(headings[0].text, "In a browser")
                self.assertNotIn("ask the person", said)
                self.assertIn("close the tab or leave the page", said)
                self.assertIn("This guide also comes with every download", said)
                self.assertEqual(page.driver.execute_script(
                    "return [document.documentElement.scrollWidth <= window.innerWidth,"
                    " document.getElementById('in-a-browser').textContent]"),
                    [True, "In a browser"])
                # A phone's first screen opens with playing: the list of the
                # sections comes after the first one, folded; then how to
                # type, the review and stopping, and the file; the downloads
                # after those.
                opening = page.driver.execute_script("""
                    const first = document.getElementById('in-a-browser');
                    const list = document.querySelector('nav details');
                    return [first.getBoundingClientRect().top < window.innerHeight / 2,
                            !!(first.compareDocumentPosition(list) &
                               Node.DOCUMENT_POSITION_FOLLOWING), list.open];""")
                self.assertEqual(opening, [True, True, False])
                self.assertEqual([h.text for h in headings[:5]],
                                 ["In a browser", "What to type", "The review, and stopping",
                                  "The results file", "Which download"])
                self.assertIn("the address of this guide without its last part", said)
                page.driver.find_element("link text", "Back to TimeCalc").click()
                page.expect(self, BANNER + prompt(0))
                self.assertEqual(page.errors(), [])

    def test_a_host_with_clean_addresses(self) -> None:
        # The host sends guide.html on to /guide (and index.html to its
        # folder): the worker keeps what it answered there, not the
        # redirect, which browsers refuse to load a page from; the guide
        # opens online and offline, by either address, and so does the page.
        self.host.clean_addresses = True
        page = self.open_page()
        self.visit(page)
        self.assertTrue(self.controlled(page), "no service worker took the page")
        for visit in ("online", "offline"):
            if visit == "offline":
                # Only the worker answers: not the browser's own cache either.
                page.driver.execute_cdp_cmd("Network.clearBrowserCache", {})
                self.host.stop()
            for guide in ("guide.html", "guide"):
                with self.subTest(visit=visit, guide=guide):
                    page.driver.get(self.host.url + guide)
                    self.assertTrue(page.wait_for(lambda: page.driver.find_elements(
                        "id", "in-a-browser"), "the guide"), page.driver.page_source[:300])
                    page.driver.find_element("link text", "Back to TimeCalc").click()
                    page.expect(self, BANNER + prompt(0))
                    self.assertEqual(page.errors(), [])
            for address in ("", "index.html", "index"):
                with self.subTest(visit=visit, page=address):
                    page.driver.get(self.host.url + address)
                    page.expect(self, BANNER + prompt(0))
                    self.assertEqual(page.errors(), [])

    def test_two_copies_on_one_host_keep_their_own(self) -> None:
        # Two copies of the site on one origin, in two folders, of two
        # versions: each worker deletes only its own older caches, so both
        # work offline.
        page = self.open_page()
        self.visit(page)
        self.assertTrue(self.controlled(page), "no service worker took the page")
        first = page.driver.execute_async_script("caches.keys().then(arguments[0])")
        self.assertEqual(len(first), 1)
        self.assertTrue(first[0].endswith(" " + self.host.url), first[0])
        # Another app on the origin, with a cache of its own.
        page.driver.execute_async_script(
            "caches.open('another-app').then((c) => c.put('/another/x', new Response('x')))"
            ".then(() => arguments[0]())")
        other = os.path.join(self.host.root, "other")
        shutil.copytree(self.host.folder, other)
        with open(os.path.join(other, "sw.js"), encoding="utf-8") as f:
            worker = f.read()
        other_cache = "timecalc-other-copy"
        with open(os.path.join(other, "sw.js"), "w", encoding="utf-8") as f:
            f.write(worker.replace(first[0].split(" ")[0], other_cache))
        other_url = self.host.url.replace("/timecalc/", "/other/")
        for _ in range(5):
            page.driver.get(other_url)
            page.expect(self, BANNER + prompt(0))
            page.driver.execute_async_script(
                "navigator.serviceWorker.ready.then(() => arguments[0]())")
            if page.driver.execute_script("return navigator.serviceWorker.controller !== null"):
                break
        other_url_cache = other_cache + " " + other_url
        self.assertEqual(sorted(page.driver.execute_async_script(
            "caches.keys().then(arguments[0])")),
            sorted([first[0], other_url_cache, "another-app"]))
        self.host.stop()
        for url in (self.host.url, other_url):
            with self.subTest(url):
                page.driver.get(url)
                page.expect(self, BANNER + prompt(0))

    def test_the_published_copy_can_be_checked(self) -> None:
        # The command docs/browser.md gives whoever publishes the site: every
        # file of the worker's version, and the worker served as JavaScript.
        script = os.path.join(os.path.dirname(__file__), "..", "..", "package", "check-site.sh")

        def check() -> tuple[int, str]:
            done = subprocess.run([script, self.host.url], capture_output=True, text=True,
                                  timeout=TIMEOUT)
            return done.returncode, done.stdout

        status, said = check()
        self.assertEqual(status, 0, said)
        self.assertRegex(said,
                         r"^version timecalc-[0-9a-f]{16}\nsw.js: served as text/javascript\n")
        # Every file of the folder but the worker itself, and the folder's address.
        checked = sorted(line.split(": ")[0] for line in said.splitlines() if line.endswith(": OK"))
        served = ["./", *(n for n in os.listdir(self.site) if n != "sw.js")]
        self.assertEqual(checked, sorted(served), said)
        faults = [
            ("a file of another version", lambda: self.host.deploy(
                lambda name, text: text + "<!-- 2 -->", names=["guide.html"]),
             "guide.html: ANOTHER VERSION"),
            ("a file missing", lambda: os.remove(os.path.join(self.host.folder, "icon-512.png")),
             "icon-512.png: MISSING"),
            ("the worker served as text", lambda: self.host.types.update({".js": "text/plain"}),
             'sw.js: served as "text/plain", not as JavaScript'),
            ("the page served as text", lambda: self.host.types.update({".html": "text/plain"}),
             'index.html: served as "text/plain", not as its own type'),
            ("the worker behind a redirect",
             lambda: self.host.answers.update({"/timecalc/sw.js": redirect("/timecalc/x/sw.js")}),
             "sw.js: REDIRECTED to "),
            ("a file far too large", lambda: self.host.answers.update(
                {"/timecalc/guide.html": declared_size(10**9)}), "guide.html: CANNOT FETCH IT"),
            ("a file that never ends", lambda: self.host.answers.update(
                {"/timecalc/guide.html": endless}), "guide.html: CANNOT FETCH IT"),
        ]
        for name, fault, report in faults:
            with self.subTest(name):
                self.host.close()
                self.host = Host(self.site)
                self.addCleanup(self.host.close)
                fault()
                self.host.stop()
                self.host.start()
                status, said = check()
                self.assertEqual(status, 1, said)
                self.assertIn(report, said)
        # A host with clean addresses: the redirects are said, and the site
        # works (its worker keeps what the redirects lead to).
        self.host.close()
        self.host = Host(self.site)
        self.addCleanup(self.host.close)
        self.host.clean_addresses = True
        status, said = check()
        self.assertEqual(status, 0, said)
        self.assertIn("index.html: redirected to " + self.host.url + "\n", said)

    def test_without_scripts_says_what_is_needed(self) -> None:
        """The page from disk asks for its web address; the site, whose
        address the visitor is at, for scripts to be turned on. Either way,
        nothing looks usable."""
        page = self.open_page()
        page.driver.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": True})
        for address, wanted, unwanted in (
                ("file://" + os.path.abspath(TARGET.program[0]), "web address", "JavaScript"),
                (self.host.url, "with JavaScript on for this site", "web address")):
            with self.subTest(address):
                page.driver.get(address)
                said = page.driver.find_element("tag name", "main").text
                self.assertIn("Safari or Chrome", said)
                self.assertIn(wanted, said)
                self.assertNotIn(unwanted, said)
                enabled = [page.element(n).is_enabled() for n in ("answer", "enter", "undo")]
                self.assertEqual(enabled, [False, False, False],
                                 "controls that do nothing look usable")
                self.assertFalse(page.element("transcript").is_displayed(),
                                 "a question that nothing answers is shown")

    def test_the_one_file_from_disk_shows_no_error(self) -> None:
        page = self.open_page()
        page.driver.get("file://" + os.path.abspath(TARGET.program[0]))
        page.expect(self, BANNER + prompt(0))
        self.whole_dialogue(page)
        self.assertEqual(page.driver.execute_script(
            "return navigator.serviceWorker ? navigator.serviceWorker.controller : null"), None)
        self.assertEqual(page.errors(), [])
