#!/usr/bin/env python3
"""End-to-end tests: run the built TimeCalc as a user would.

Each case feeds bytes to standard input in a fresh working directory and then
checks standard output, standard error, the exit status and the results file
byte for byte. The suites, one topic each:

    DialogueCases, ConversationCases, ReportCases,
    ResultsFileCases                   dialogue_cases.py
    FaultCases, InheritedDescriptorCases   fault_cases.py
    TerminalCases                      terminal_cases.py
    WindowsConsoleCases, WindowsParentCases   windows_console_cases.py
    BrowserCases                       browser_cases.py
    SiteCases                          site_cases.py
    WebKitCases, FirefoxCases          engine_cases.py

and what they share is in support.py.

    e2e.py [--windows [--parent PARENT]] [unittest options] -- COMMAND [ARG...]

COMMAND starts the program (for a Windows build: a Wine loader and the .exe;
for BrowserCases and SiteCases, the web build's TimeCalc.html, opened in headless
Chromium, and beside it the site; for WebKitCases and FirefoxCases, the same
in WebKitGTK's MiniBrowser and in Firefox ESR).
--windows expects a Windows build: the console text has CR LF line ends and
the system's reasons are Windows' own or the Windows C runtime's. The suites that need a POSIX
program (signals, resource limits, descriptor flags, a pseudo-terminal) skip
themselves with it; WindowsConsoleCases (Wine's console in tmux) needs it.
--parent names the tests' Windows parent program (tests/windows/Parent.cpp),
which WindowsParentCases and some console cases start the program through.
"""

import argparse
import os
import sys
import unittest

import dialogue_cases
from browser_cases import BrowserCases  # noqa: F401
from engine_cases import FirefoxCases, WebKitCases  # noqa: F401
from dialogue_cases import (ConversationCases, DialogueCases, ReportCases,  # noqa: F401 (by name)
                            ResultsFileCases)
from fault_cases import FaultCases, InheritedDescriptorCases  # noqa: F401
from site_cases import SiteCases  # noqa: F401
from support import TARGET
from terminal_cases import TerminalCases  # noqa: F401
from windows_console_cases import WindowsConsoleCases, WindowsParentCases  # noqa: F401


def main() -> None:
    if "--" not in sys.argv:
        sys.exit(__doc__)
    split = sys.argv.index("--")
    # Cases run in directories of their own: resolve paths given relative to here.
    TARGET.program = [os.path.abspath(a) if os.path.exists(a) else a
                      for a in sys.argv[split + 1:]]
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--windows", action="store_true")
    parser.add_argument("--parent", default="")
    options, rest = parser.parse_known_args(sys.argv[1:split])
    TARGET.windows = options.windows
    TARGET.parent = os.path.abspath(options.parent) if options.parent else ""
    dialogue_cases.add_table_cases()
    program = unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2)
    result = program.result
    if result.testsRun == 0:
        sys.exit("no test ran")
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
