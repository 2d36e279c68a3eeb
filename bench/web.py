#!/usr/bin/python3
"""Measures the web page (build/web/TimeCalc.html) in headless Chromium, in
one run: the time from opening the page from disk to its first prompt on the
page, and to its first paint with text, against a static page that holds the
same text from the start, opened in alternation, and the same in WebKit's
MiniBrowser and in Firefox ESR; the same for a repeat visit to the site (build/web/site,
served from 127.0.0.1, answered by its service worker) against the static
page served beside it, and against the static page as a site of its own kept
by the site's own service worker (the least such a visit can take); when an
answer handed over at start-up is echoed, against a hand-written page with the
same markup and a script that echoes at once, in all three engines, beside the
least page that runs the program (what carrying, compiling and running the
program costs at the least) and that page carrying the page's own script,
not run (what carrying and compiling the script costs); and what the one
file's bytes are spent on.

Each opening navigates straight from the one before it, and the openings
alternate, so the address always changes; in the other engines and for the
echo, each round takes the pages in an order of its own. A hop through about:blank would put
a served page into the back-forward cache, and the next opening of that site
would start a new renderer, a cost a page from disk does not pay. Before each
repeat visit to a site its service worker is stopped, as a browser stops an
idle one: a player coming back finds it stopped.

    bench/web.py [RUNS]        (default 25; builds the web preset first)
    bench/web.py RUNS echo     (the echo alone, Chromium slowed 4x too)

Needs Debian's chromium, chromium-driver and python3-selenium (which only
Debian's own Python imports: hence /usr/bin/python3 above), and for the other
engines webkit2gtk-driver, xvfb, firefox-esr and python3-websocket, as
tests/setup-machine.sh installs them.
"""
import base64
import functools
import hashlib
import http.server
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
from typing import Any, Union

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE = os.path.join(ROOT, "build", "web", "TimeCalc.html")
FIRST_PROMPT = "Input time for Vuzavovo Reru: "
BANNER = ("KOV! Bonus Circuit IGT Calculator by Vestrallion\n"
          "Input times in the format MSShh where M is minutes, SS is seconds and hh is hundredths\n"
          "Enter 'u' to undo\n")

# Runs before the page's own scripts: notes the moment (since the page was
# opened) at which the first prompt is in the page. Only the nodes that
# changed are looked at, the same work for both pages (the text of the whole
# page would include the program's scripts).
WATCH = """
new MutationObserver((changes, observer) => {
  const hasPrompt = (node) =>
    (node.nodeType === Node.TEXT_NODE ? node.data : node.textContent ?? "").includes(%r);
  if (changes.some((change) => change.type === "characterData"
                                 ? hasPrompt(change.target)
                                 : [...change.addedNodes].some(hasPrompt))) {
    window.firstPromptAt = performance.now();
    observer.disconnect();
  }
}).observe(document, {childList: true, subtree: true, characterData: true});
""" % FIRST_PROMPT


# Runs before the page's own scripts: starts a new run (the page would take
# up the run the tab kept from the opening before), and once the page has
# started (after every handler of DOMContentLoaded), hands over the answer
# 12345 as a player would, and notes the moment (since the page was opened)
# at which its echo, 1:23.45, is in the page.
ECHO_WATCH = """
sessionStorage.clear();
new MutationObserver((changes, observer) => {
  if (document.getElementById("transcript")?.textContent.includes("1:23.45\\n")) {
    window.echoedAt = performance.now();
    observer.disconnect();
  }
}).observe(document, {childList: true, subtree: true, characterData: true});
document.addEventListener("DOMContentLoaded", () => setTimeout(() => {
  document.getElementById("answer").value = "12345";
  document.getElementById("entry").requestSubmit();
}));
"""

# The hand-written page the echo is measured against: the page's markup and
# styles, and in place of the program a script that echoes at once.
ECHO_AT_ONCE = """
<script>
document.addEventListener("DOMContentLoaded", () => {
  const transcript = document.getElementById("transcript");
  const field = document.getElementById("answer");
  field.disabled = false;
  document.getElementById("unstarted")?.remove();
  document.getElementById("entry").addEventListener("submit", (event) => {
    event.preventDefault();
    const digits = field.value;
    field.value = "";
    const time = digits[0] + ":" + digits.slice(1, 3) + "." + digits.slice(3);
    transcript.append(digits + "\\n" + time + "\\n\\nInput time for Mount Mayhem: ");
  });
});
</script>
"""


def hand_written(path: str, directory: str) -> str:
    """The page at `path` with its scripts and program replaced by
    ECHO_AT_ONCE."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"<script>.*?</script>", "", text, flags=re.S)
    text = re.sub(r'<template id="program"[^>]*>.*?</template>', lambda _: ECHO_AT_ONCE, text,
                  flags=re.S)
    copy = os.path.join(directory, "hand-written.html")
    with open(copy, "w", encoding="utf-8") as f:
        f.write(text)
    return copy


def least_page(path: str, directory: str, own_script_unrun: bool = False) -> str:
    """The least page that runs the program: the hand-written page with, in
    place of its script, the page's own way of running the program
    (timecalcProgram, the first line of the page's script), the program's
    bytes, and a driver of a dozen lines that shows what the program shows.
    What the program itself costs: to carry it, compile it and run it.
    With `own_script_unrun`, the page's own script comes too, as a function
    that nothing calls: what its bytes and compiling cost, without running
    it."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    script = re.search(r"<script>(.*?)</script>", text, flags=re.S).group(1)
    runs_program, own_script = script.split("\n", 1)
    if not runs_program.startswith("function timecalcProgram("):
        raise RuntimeError(f"{path}: its script does not start with timecalcProgram")
    if own_script_unrun:
        # The script is one arrow function, called at once: kept in its
        # parentheses, where an engine may compile it ahead as a function
        # about to be called, and not called.
        if not own_script.startswith("(()=>{") or not own_script.endswith("})();"):
            raise RuntimeError(f"{path}: the page's own script is not one function called at once")
        runs_program += "\n" + own_script[:-len("();")] + ";"
    program = re.search(r'<template id="program">.*?</template>', text, flags=re.S).group(0)
    least = re.sub(r"<script>.*?</script>", "", text, flags=re.S)
    least = least.replace(program, "<script>" + runs_program + LEAST_DRIVER + "</script>"
                          + program)
    copy = os.path.join(directory, "least-unrun.html" if own_script_unrun else "least.html")
    with open(copy, "w", encoding="utf-8") as f:
        f.write(least)
    return copy


# The least page's driver: the program's text to the transcript, the field's
# lines to the program.
LEAST_DRIVER = """
document.addEventListener("DOMContentLoaded", () => {
  const transcript = document.getElementById("transcript");
  const field = document.getElementById("answer");
  field.disabled = false;
  document.getElementById("unstarted").remove();
  const decoder = new TextDecoder();
  const program = timecalcProgram(Uint8Array.fromBase64(
    document.getElementById("program").content.firstChild.data), {
    show: (bytes) => transcript.append(decoder.decode(bytes)), save: () => "",
    awaiting: () => {}, end: () => {}});
  document.getElementById("entry").addEventListener("submit", (event) => {
    event.preventDefault();
    transcript.append(field.value + "\\n");
    program.answer(new TextEncoder().encode(field.value));
    field.value = "";
  });
  transcript.textContent = "";
  program.start();
});
"""


def echo_times(runs: int, page: str, work: str) -> list[str]:
    """When an answer handed over at start-up is echoed: the page against the
    hand-written one, both from disk, in turn, in Chromium, WebKit
    (MiniBrowser) and Firefox ESR, with the least page that runs the program
    in the same rounds, and the same page carrying the page's own
    script, not run; a line for each."""
    page_copy = watched_copy(page, work, ECHO_WATCH)
    hand_copy = watched_copy(hand_written(page, work), work, ECHO_WATCH)
    least_copy = watched_copy(least_page(page, work), work, ECHO_WATCH)
    unrun_copy = watched_copy(least_page(page, work, own_script_unrun=True), work, ECHO_WATCH)
    lines = []
    for name, engine in engines(chromium_too=True):
        medians = alternated(engine, [page_copy, hand_copy, least_copy, unrun_copy], "echoedAt",
                             runs, work)
        if isinstance(medians, str):
            lines.append(f"{name}: not measured, {medians}")
            continue
        page_median, hand_median, least_median, unrun_median = medians

        def against_hand(median: float) -> str:
            return (f"{median:.1f} ms, {median - hand_median:+.1f} ms, "
                    f"{median / hand_median:.2f}x")
        lines.append(f"{name}: answer echoed {page_median:.1f} ms; the hand-written page "
                     f"{hand_median:.1f} ms; {page_median - hand_median:+.1f} ms, ratio "
                     f"{page_median / hand_median:.2f}x; the least page that runs the program "
                     f"{against_hand(least_median)}; the same with the page's own script, "
                     f"not run, {against_hand(unrun_median)}")
    return lines


# Headless Chromium with its CPU slowed down (DevTools' throttling), as
# engines() names it.
SLOWED = "slowed"


def engines(chromium_too: bool) -> list[tuple[str, Any]]:
    """The engines to measure in, by name: None is headless Chromium, SLOWED
    the same with its CPU slowed 4x; the others are driven as the browser
    tests drive them (tests/e2e/engine_cases.py)."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    from engine_cases import Firefox, WebKit

    chromiums = [("Chromium", None), ("Chromium, CPU slowed 4x as on a mid-range phone", SLOWED)]
    return (chromiums if chromium_too else []) + [
        ("WebKit (MiniBrowser)", WebKit), ("Firefox ESR", Firefox)]


def alternated(engine: Any, pages: list[str], moment: str, runs: int,
               work: str) -> Union[list[float], str]:
    """Opens the `pages` from disk in turn, `runs` times each, in
    `engine` (None: headless Chromium), after one unmeasured opening (the
    engine's own start-up), and gives the medians of the moment each page
    notes as window[moment], in ms, in the order of `pages`; or why it could
    not."""
    from support import wait_until

    slowed = engine == SLOWED
    if slowed:
        engine = None
    if engine is not None:
        missing = [tool for tool in engine.tools if not os.path.exists(tool)]
        if missing:
            return f"{missing[0]} is missing"
    browser = engine() if engine else None
    driver = None if browser else chromium(os.path.join(work, f"profile-{moment}-{slowed}"))
    if slowed:
        driver.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": 4})
    run = browser.run if browser else driver.execute_script
    try:
        def noted(path: str) -> float:
            if browser:
                browser.navigate("file://" + path)
            else:
                driver.get("file://" + path)
            at = wait_until(lambda: run(f"return window.{moment}"), 30)
            if not at:
                raise RuntimeError(f"{path}: no {moment} on the page")
            return at

        noted(pages[0])
        times: list[list[float]] = [[] for _ in pages]
        # An engine can be quicker or slower with a page for what the page
        # before it left behind: each round takes the pages in an order of
        # its own (the same orders in every run of the benchmark), so that
        # each page follows each of the others about as often.
        shuffles = random.Random(len(pages))
        order = list(range(len(pages)))
        for _ in range(runs):
            shuffles.shuffle(order)
            for index in order:
                times[index].append(noted(pages[index]))
    finally:
        if browser:
            browser.close()
        else:
            driver.quit()
    return [statistics.median(noted_times) for noted_times in times]


def chromium(profile: str):
    """Headless Chromium, as the browser tests start it."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     f"--user-data-dir={profile}"):
        options.add_argument(argument)
    return webdriver.Chrome(options=options, service=Service("/usr/bin/chromedriver"))


def static_html(after_text: str = "") -> str:
    """A page that holds the program's first text from the start."""
    return ("<!doctype html><html lang=en><meta charset=utf-8><title>TimeCalc</title>"
            f"<pre>{BANNER}\n{FIRST_PROMPT}</pre>{after_text}</html>")


def static_page(directory: str) -> str:
    path = os.path.join(directory, "static.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write(static_html())
    return path


def kept_static_site(site: str, directory: str) -> None:
    """The static page as a site of its own, kept and served by the site's own
    service worker (under a cache name of its own, which neither deletes):
    the least a visit to such a site can take."""
    shutil.copytree(site, directory, ignore=shutil.ignore_patterns("index.html"))
    page = static_html("<script>navigator.serviceWorker.register('sw.js')</script>")
    with open(os.path.join(directory, "index.html"), "w", encoding="utf-8") as f:
        f.write(page)
    with open(os.path.join(site, "index.html"), "rb") as f:
        site_page = f.read()
    worker = os.path.join(directory, "sw.js")
    with open(worker, encoding="utf-8") as f:
        text = f.read()
    # The worker keeps only the files it knows: it is told the static page's.
    with open(worker, "w", encoding="utf-8") as f:
        f.write(text.replace('"timecalc-', '"static-').replace(
            hashlib.sha256(site_page).hexdigest(), hashlib.sha256(page.encode()).hexdigest()))


def page_time(driver, script: str, what: str) -> float:
    """The time that `script` gives from the page just opened, once it gives
    one (asked up to 500 times); `what` names it for a failure."""
    for _ in range(500):
        at = driver.execute_script(script)
        if at is not None:
            return at
    raise RuntimeError(f"{driver.current_url}: no {what}")


def open_time(driver, path: str) -> float:
    """From opening `path` (a file, or an address) to its first prompt, in ms."""
    driver.get(path if path.startswith("http") else "file://" + path)
    return page_time(driver, "return window.firstPromptAt", "prompt on the page")


def first_paint(driver) -> float:
    """When the page just opened was first painted with text
    (first-contentful-paint), in ms since it was opened."""
    return page_time(driver, "const e = performance.getEntriesByName('first-contentful-paint')[0];"
                             "return e ? e.startTime : null", "paint with text")


def watched_copy(path: str, directory: str, watch: str = WATCH) -> str:
    """A copy of the page at `path` in `directory` whose first script is
    `watch`, for engines that run no script of the tests' before the page's
    own: the same bytes added to both pages."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    head = text.index(">", text.index("<meta charset")) + 1
    name = ("watched-" if watch == WATCH else "echo-watched-") + os.path.basename(path)
    copy = os.path.join(directory, name)
    with open(copy, "w", encoding="utf-8") as f:
        f.write(text[:head] + "<script>" + watch + "</script>" + text[head:])
    return copy


def other_engines(runs: int, static: str, work: str) -> list[str]:
    """The first prompt on the page against the static page, both from disk,
    in WebKit (MiniBrowser) and Firefox ESR, driven as the browser tests drive
    them (tests/e2e/engine_cases.py); a line for each."""
    page_copy, static_copy = watched_copy(PAGE, work), watched_copy(static, work)
    lines = []
    for name, engine in engines(chromium_too=False):
        medians = alternated(engine, [page_copy, static_copy], "firstPromptAt", runs, work)
        if isinstance(medians, str):
            lines.append(f"{name}: not measured, {medians}")
            continue
        page_median, static_median = medians
        lines.append(f"{name}: first prompt on the page {page_median:.1f} ms; the static page "
                     f"{static_median:.1f} ms; ratio {page_median / static_median:.2f}x")
    return lines


def spent_on(page: bytes) -> list[tuple[str, int]]:
    """The page's bytes by what they are."""
    text = page.decode()
    wasm = re.search(r'<template id="program"><!--([A-Za-z0-9+/=]+)-->', text)
    wasm_base64 = len(wasm.group(1)) if wasm else 0
    wasm_bytes = len(base64.b64decode(wasm.group(1))) if wasm else 0
    scripts = sum(len(s) for s in re.findall(r"<script[^>]*>(.*?)</script>", text, re.S))
    styles = sum(len(s) for s in re.findall(r"<style>(.*?)</style>", text, re.S))
    markup = len(page) - scripts - styles - wasm_base64
    return [("the program (WebAssembly, as base64, in a comment)", wasm_base64),
            ("  decoded, the program itself (bytes of WebAssembly)", wasm_bytes),
            ("the scripts around it (what runs the program, and the page's own)", scripts),
            ("styles", styles), ("the page's markup", markup)]


def print_echoes(runs: int, echoes: list[str]) -> None:
    print(f"an answer handed over at start-up, echoed, against a hand-written page with the "
          f"same markup that echoes at once ({runs} openings each from disk, in turn, each "
          "round in an order of its own; targets: Chromium 1.15x, idle and slowed; WebKit 5 ms "
          "over; Firefox 1.25x):")
    for line in echoes:
        print("  " + line)


def main() -> None:
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 25
    subprocess.run(["cmake", "--preset", "web"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "web"], cwd=ROOT, check=True,
                   stdout=subprocess.DEVNULL)
    if sys.argv[2:] == ["echo"]:
        with tempfile.TemporaryDirectory(prefix="timecalc-bench-") as work:
            print_echoes(runs, echo_times(runs, PAGE, work))
        return
    with tempfile.TemporaryDirectory(prefix="timecalc-bench-") as work:
        driver = chromium(f"{work}/profile")
        # The site and the static page, from a static web server.
        served = os.path.join(work, "served")
        built_site = os.path.join(os.path.dirname(PAGE), "site")
        shutil.copytree(built_site, os.path.join(served, "site"))

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args) -> None:
                pass

        handler = functools.partial(Quiet, directory=served)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        address = f"http://127.0.0.1:{server.server_port}/"
        try:
            driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": WATCH})
            static = static_page(work)
            shutil.copy(static, served)
            kept_static_site(built_site, os.path.join(served, "kept-static"))
            page_times, static_times, site_times, served_static_times = [], [], [], []
            kept_static_times, page_paints, static_paints = [], [], []
            open_time(driver, PAGE)  # once, unmeasured: the browser's own start-up
            for _ in range(runs):
                page_times.append(open_time(driver, PAGE))
                page_paints.append(first_paint(driver))
                static_times.append(open_time(driver, static))
                static_paints.append(first_paint(driver))
            for site in ("kept-static/", "site/"):
                for _ in range(3):  # the first visits: the service worker keeps the site
                    open_time(driver, address + site)
                driver.execute_async_script(
                    "navigator.serviceWorker.ready.then(() => arguments[0]())")
            driver.execute_cdp_cmd("ServiceWorker.enable", {})

            def repeat_visit(site: str) -> float:
                driver.execute_cdp_cmd("ServiceWorker.stopAllWorkers", {})
                return open_time(driver, address + site)

            for _ in range(runs):
                site_times.append(repeat_visit("site/"))
                served_static_times.append(open_time(driver, address + "static.html"))
                kept_static_times.append(repeat_visit("kept-static/"))
            open_time(driver, address + "kept-static/")
            kept_controlled = driver.execute_script("return !!navigator.serviceWorker.controller")
            open_time(driver, address + "site/")
            controlled = driver.execute_script("return !!navigator.serviceWorker.controller")
        finally:
            driver.quit()
            server.shutdown()
            server.server_close()
        engines = other_engines(runs, static, work)
        echoes = echo_times(runs, PAGE, work)
    with open(PAGE, "rb") as f:
        page = f.read()
    page_median, static_median = statistics.median(page_times), statistics.median(static_times)
    print(f"TimeCalc web page in headless Chromium, {runs} openings each, in alternation")
    print(f"first prompt on the page: {page_median:.1f} ms; the same text as a static page: "
          f"{static_median:.1f} ms; ratio {page_median / static_median:.2f}x (target 1.25x)")
    page_paint, static_paint = statistics.median(page_paints), statistics.median(static_paints)
    print(f"first paint with text (first-contentful-paint): {page_paint:.1f} ms; the static page: "
          f"{static_paint:.1f} ms; ratio {page_paint / static_paint:.2f}x")
    site_median = statistics.median(site_times)
    served_median = statistics.median(served_static_times)
    answered = "answered by its service worker" if controlled else "NOT by a service worker"
    print(f"repeat visit to the site ({answered}): "
          f"{site_median:.1f} ms; the static page from the same server: {served_median:.1f} ms; "
          f"ratio {site_median / served_median:.2f}x; against the one file from disk: "
          f"{site_median / page_median:.2f}x (target: no slower, 1x)")
    kept_median = statistics.median(kept_static_times)
    kept = "" if kept_controlled else " (NOT answered by its service worker)"
    print(f"the static page as a site kept by a service worker{kept}: {kept_median:.1f} ms; "
          f"against the one file from disk: {kept_median / page_median:.2f}x")
    print(f"in the other engines, {runs} openings each from disk, in turn, each round in an "
          "order of its own, each page with a script of the benchmark's first:")
    for line in engines:
        print("  " + line)
    print_echoes(runs, echoes)
    print(f"size of TimeCalc.html: {len(page)} bytes = {len(page) / 1024:.1f} KiB "
          "(target 48 KiB)")
    for what, size in spent_on(page):
        print(f"  {size:>7} bytes  {what}")


if __name__ == "__main__":
    main()
