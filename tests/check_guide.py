#!/usr/bin/env python3
"""Runs the command lines of the players' guide as a player types them, on
the package a player downloads: in a home folder of its own with the
download and its checksum in Downloads, on Linux with bash, and for a
Windows build in Wine's Command Prompt (cmd). Says which lines it cannot
run here, and why (those that another build's package runs are named as
such; those that no test here can run, PowerShell's and certutil, as not
run).

In the guide, a line indented by exactly four spaces is a command to type,
and nothing else is indented so.

    check_guide.py CPACK BUILD_DIR linux|web
    check_guide.py CPACK BUILD_DIR windows WINE_LOADER     (WINEPREFIX set)
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

ANSWERS = b"00000\n" * 5 + b"01234\n" + b"\n\n"
RESULTS = (b"Vuzavovo Reru\t 0:00.00\r\nMount Mayhem\t 0:00.00\r\nInferno Isle\t 0:00.00\r\n"
           b"Sunset Sands\t 0:00.00\r\nMetro Madness\t 0:00.00\r\nWicked Woods\t 0:12.34\r\n"
           b"\r\nTotal time\t0:12.34")


def commands(guide: str) -> list[str]:
    return [line[4:] for line in guide.splitlines() if re.match(r"    \S", line)]


def shell_of(command: str) -> str:
    if command.startswith("(Get-FileHash"):
        return "powershell"
    if command.startswith(('"%USERPROFILE%', "TimeCalc.exe", "cmd /c", "certutil")):
        return "cmd"
    return "bash"


class Player:
    def __init__(self, cpack: str, build_dir: str, work: str) -> None:
        self.problems: list[str] = []
        self.ran: list[str] = []
        self.not_run: list[str] = []
        self.home = os.path.join(work, "home")
        self.downloads = os.path.join(self.home, "Downloads")
        os.makedirs(self.downloads)
        subprocess.run([cpack, "-B", os.path.join(work, "cpack")], cwd=build_dir, check=True,
                       stdout=subprocess.DEVNULL)
        for path in glob.glob(os.path.join(work, "cpack", "TimeCalc-*")):
            if os.path.isfile(path):
                shutil.copy(path, self.downloads)
        # The players' archive (the web build also makes the site's, for hosts).
        self.archive = next(os.path.basename(p) for p in glob.glob(os.path.join(
            self.downloads, "TimeCalc-*")) if not p.endswith((".sha256", "-site.zip")))
        self.top = re.sub(r"\.(zip|tar\.gz)$", "", self.archive)
        with open(os.path.join(build_dir, "ReadMe.txt"), encoding="utf-8") as f:
            self.guide = f.read().replace("\r\n", "\n")

    def check(self, command: str, result: subprocess.CompletedProcess, status: int = 0,
              results_in: str = "", says: str = "") -> None:
        self.ran.append(command)
        output = result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")
        if result.returncode != status:
            self.problems.append(f"{command!r} ended with status {result.returncode}: "
                                 f"{output[-300:]}")
        if says and says not in output:
            self.problems.append(f"{command!r} did not say {says!r}: {output[-300:]}")
        if results_in:
            path = os.path.join(results_in, "YourKOVRun.txt")
            saved = open(path, "rb").read() if os.path.exists(path) else None
            if saved != RESULTS:
                self.problems.append(f"{command!r} left {path} holding {saved!r}")
            else:
                os.remove(path)

    def bash(self, script: str, cwd: str, stdin: bytes = b"") -> subprocess.CompletedProcess:
        environment = dict(os.environ, HOME=self.home)
        return subprocess.run(["bash", "-c", "set -e\n" + script], cwd=cwd, input=stdin,
                              capture_output=True, env=environment, timeout=300)

    def linux(self, lines: list[str]) -> None:
        program_dir = os.path.join(self.downloads, self.top)
        typed_first = ("cd ~/Downloads", f"tar -xzf {self.archive}", f"cd {self.top} && ./TimeCalc")
        start = [c for c in lines if c in typed_first]
        if start:
            # The three lines of "On Linux", typed one after the other in one
            # terminal, which starts in the home folder.
            script = "\n".join(start)
            self.check(script, self.bash(script, self.home, ANSWERS), results_in=program_dir)
        for command in lines:
            if command in start:
                continue
            if command == "./TimeCalc < answers.txt":
                with open(os.path.join(program_dir, "answers.txt"), "wb") as f:
                    f.write(ANSWERS)
                self.check(command, self.bash(command, program_dir), results_in=program_dir)
            elif command.startswith(("sha256sum -c ", "shasum -a 256 -c ")):
                # A Mac's shasum is Perl's, as on Linux.
                self.check(command, self.bash(command, self.downloads),
                           says=f"{self.archive}: OK")
            else:
                self.problems.append(f"no way to run {command!r} is known here")

    def windows(self, lines: list[str], loader: str) -> None:
        prefix = os.environ["WINEPREFIX"]
        # Its status is not looked at: 32-bit Wine run by QEMU on a busy
        # machine may end a process that has exited with SIGKILL.
        profile = subprocess.run([loader, "cmd", "/c", "echo %USERPROFILE%"],
                                 stdin=subprocess.DEVNULL, capture_output=True,
                                 text=True).stdout.strip()
        if not profile.startswith("C:\\"):
            raise RuntimeError(f"Wine's cmd gave no user profile folder: {profile!r}")
        # C:\users\NAME: in the prefix's drive_c.
        profile_dir = os.path.join(prefix, "drive_c", *profile.split("\\")[1:])
        games = os.path.join(profile_dir, "My Games")
        # "Extract All" into a folder named after the zip, as the guide says.
        unpacked = os.path.join(games, self.top)
        shutil.rmtree(games, ignore_errors=True)
        with zipfile.ZipFile(os.path.join(self.downloads, self.archive)) as z:
            z.extractall(unpacked)
        program_dir = os.path.join(unpacked, self.top)
        try:
            for command in lines:
                # Typed at a Command Prompt: the line goes to cmd as it stands,
                # through a batch file of that one line.
                # The batch file then writes the line's status to a file: 32-bit
                # Wine run by QEMU on a busy machine may end cmd, once it has
                # exited, with SIGKILL, and its status is then lost.
                batch = os.path.join(self.home, "typed.bat")
                status_file = os.path.join(self.home, "status")
                if os.path.exists(status_file):
                    os.remove(status_file)
                with open(batch, "w", encoding="ascii", newline="\r\n") as f:
                    f.write(f"@echo off\n{command}\n"
                            f">Z:{status_file.replace('/', chr(92))} echo %ERRORLEVEL%\n")
                cmd = [loader, "cmd", "/c", "Z:" + batch.replace("/", "\\")]
                if command.startswith('"%USERPROFILE%'):
                    # From a Command Prompt in a folder of the player's.
                    where = os.path.join(self.home, "a folder")
                    os.makedirs(where, exist_ok=True)
                    result = subprocess.run(cmd, cwd=where, input=ANSWERS, capture_output=True,
                                            timeout=300)
                    self.check(command, with_status(result, status_file), results_in=where)
                elif "answers.txt" in command:
                    with open(os.path.join(program_dir, "answers.txt"), "wb") as f:
                        f.write(ANSWERS.replace(b"\n", b"\r\n"))
                    result = subprocess.run(cmd, cwd=program_dir, stdin=subprocess.DEVNULL,
                                            capture_output=True, timeout=300)
                    self.check(command, with_status(result, status_file),
                               results_in=program_dir)
                else:
                    self.problems.append(f"no way to run {command!r} is known here")
        finally:
            shutil.rmtree(games, ignore_errors=True)


def with_status(result: subprocess.CompletedProcess,
                status_file: str) -> subprocess.CompletedProcess:
    """The result with the status that the batch file wrote, where it wrote one."""
    try:
        with open(status_file, encoding="ascii") as f:
            result.returncode = int(f.read())
    except (OSError, ValueError):
        pass
    return result


def why_not(command: str, platform: str) -> tuple[str, str]:
    """Why the command is not run with this package here: ("elsewhere", why)
    for a line that another build's package runs, ("cannot", why) for one
    that no test here can run; ("", "") when it runs here."""
    shell = shell_of(command)
    if platform == "linux" and shell != "bash":
        return "elsewhere", "for a Windows package"
    if shell == "powershell":
        return "cannot", "PowerShell's: Wine has no PowerShell"
    if command.startswith("certutil"):
        return "cannot", "Windows' certutil: Wine has none"
    if platform == "windows" and shell != "cmd":
        return "elsewhere", "for the Linux package"
    if platform == "web" and shell == "cmd":
        return "elsewhere", "for a Windows package"
    if platform == "web" and not command.startswith(("sha256sum -c ", "shasum -a 256 -c ")):
        return "elsewhere", "for the Linux package"
    return "", ""


def main() -> int:
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    cpack, build_dir, platform = sys.argv[1:4]
    with tempfile.TemporaryDirectory(prefix="timecalc-guide-") as work:
        player = Player(cpack, build_dir, work)
        lines = commands(player.guide)
        here = [c for c in lines if not why_not(c, platform)[0]]
        elsewhere = [f"{c}   ({why_not(c, platform)[1]})" for c in lines
                     if why_not(c, platform)[0] == "elsewhere"]
        player.not_run = [f"{c}   ({why_not(c, platform)[1]})" for c in lines
                          if why_not(c, platform)[0] == "cannot"]
        if platform == "windows":
            player.windows(here, sys.argv[4])
        else:
            player.linux(here)
    for command in player.ran:
        print(f"ran: {command}")
    for note in elsewhere:
        print(f"run with another package: {note}")
    for note in player.not_run:
        print(f"not run here: {note}")
    for problem in player.problems:
        print(f"FAILED: {problem}")
    if not player.ran:
        print("FAILED: no command of the guide ran")
        return 1
    return 1 if player.problems else 0


if __name__ == "__main__":
    sys.exit(main())
