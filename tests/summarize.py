#!/usr/bin/env python3
"""Says what one test preset ran and what it did not, from ctest's JUnit file.

    summarize.py PRESET JUNIT_FILE

Prints one line for the preset, then one line for each test or end-to-end
case that did not run, with its reason. Exit status: 0 when every test ran
and passed, 3 when all that ran passed but something did not run, 1 on a
failure or when there is nothing to read.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

# unittest's verbose line for a skipped case
# (the reason in single quotes, or in double quotes when it holds one)
SKIPPED_CASE = re.compile(
    r"^ *(\w+) \((?:\w+\.)?(\w+)\.\w+\)((?: \[.*?\]| \(.*?\))?) \.\.\. "
    r"skipped (?:'(.*)'|\"(.*)\")$", re.M)
# a check's line for a part of it that it could not do here (check_guide.py)
PART_NOT_RUN = re.compile(r"^not run here: (.*)$", re.M)
CASES_RAN = re.compile(r"^Ran (\d+) tests? in", re.M)
# GoogleTest's line for a skipped case, and its reason on the next line
GTEST_SKIPPED = re.compile(r": Skipped\n(.+)$", re.M)
# the same inside a whole unit-test program's output: the reason, then the case
GTEST_SKIPPED_CASE = re.compile(r": Skipped\n(.+)\n\[  SKIPPED \] (\S+)", re.M)


def whole_program(name: str) -> bool:
    """A unit-test program run as one test: a shard of a Windows build's, or
    the contract suite on the page's platform under Node.js."""
    return re.fullmatch(r"unit\.\d+", name) is not None or name.startswith("contract.")


def describe(passed: list[tuple[str, str]]) -> list[str]:
    """The passed tests in groups: unit tests, end-to-end suites, checks."""
    unit = 0
    e2e: list[str] = []
    fuzz: list[str] = []
    checks: list[str] = []
    tidy = 0
    for name, output in passed:
        if whole_program(name):
            found = re.search(r"\[  PASSED  \] (\d+) tests?", output)
            unit += int(found.group(1)) if found else 1
        elif name.startswith("e2e."):
            ran = CASES_RAN.search(output)
            e2e.append(f"{name[4:]} ({ran.group(1) if ran else '?'})")
        elif name.startswith("fuzz."):
            fuzz.append(name[5:])
        elif name.startswith(("pe.", "elf.")):
            checks.append(f"headers of {name.split('.', 1)[1]}")
        elif name.startswith("tidy."):  # clang-tidy, a file at a time
            tidy += 1
        elif name in ("wine.start", "wine.stop"):
            continue  # the Wine session, not a test of the program
        elif re.fullmatch(r"(\w+/)?[A-Z]\w*\.[A-Z]\w*(/\w+)?(<[\w:() ]+>)?( +#.*)?", name):
            # a unit test
            unit += 1
        else:
            checks.append(name)
    groups = []
    if unit:
        groups.append(f"{unit} unit tests")
    if e2e:
        groups.append("end-to-end cases " + ", ".join(e2e))
    if fuzz:
        groups.append("fuzz targets " + ", ".join(fuzz))
    if tidy:
        checks.append(f"tidy ({tidy} files)")
    return groups + checks


def main() -> int:
    preset, junit = sys.argv[1:3]
    try:
        cases = ElementTree.parse(junit).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError) as error:
        print(f"{preset}: no test results ({error})")
        return 1
    passed, failed, not_run = [], [], []
    for case in cases:
        name = case.get("name", "?")
        output = case.findtext("system-out") or ""
        status = case.get("status")
        if status == "run":
            passed.append((name, output))
            for test, suite, part, quoted, double_quoted in SKIPPED_CASE.findall(output):
                not_run.append(f"{suite}.{test}{part}: {quoted or double_quoted}")
            for part in PART_NOT_RUN.findall(output):
                not_run.append(f"{name}: {part}")
            if whole_program(name):
                for reason, test in GTEST_SKIPPED_CASE.findall(output):
                    not_run.append(f"{test}: {reason}")
        elif status == "fail":
            failed.append(name)
        else:
            skipped = case.find("skipped")
            reason = skipped.get("message") if skipped is not None else None
            lines = [line for line in output.splitlines() if line.strip()]
            # A GoogleTest case's own reason, on the line after its "Skipped".
            said = GTEST_SKIPPED.search(output)
            if said:
                reason = said.group(1)
            not_run.append(f"{name}: {reason or (lines[-1] if lines else status)}")
    line = f"{preset}: passed: {'; '.join(describe(passed)) or 'nothing'}"
    if failed:
        line += f"; FAILED: {', '.join(failed)}"
    print(line)
    for item in not_run:
        print(f"{preset}: did not run: {item}")
    if failed or not passed:
        return 1
    return 3 if not_run else 0


if __name__ == "__main__":
    sys.exit(main())
