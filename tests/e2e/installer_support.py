"""Support for the installer tests: the test installers made at build time
(make_installer_fixtures.py), a Wine prefix of the test's own copied from the
initialised one, and what the tests look at in it (the install folder and the
folders beside it, the uninstall entry, the processes running there).

Installers are started with their output going to a file: a program the
installer starts inherits its standard handles, and a pipe would be held
open long after the installer has ended."""

import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

import host

FIXTURES = host.BUILD_DIR / "e2e-installers"
FILE_HOLDER = host.BUILD_DIR / "bin" / "file_holder.exe"
UI_PROBE = host.BUILD_DIR / "bin" / "ui_probe.exe"
RESTART_MANAGER_RECORDER = host.BUILD_DIR / "restart_manager_recorder" / "rstrtmgr.dll"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvaAI"
# Where every installer and uninstaller run records its result.
RESULT_KEY = r"HKCU\Software\Quorva AI\Installer"
# The one deadline and poll of the end-to-end tests.
DEADLINE = host.DEADLINE
wait_until = host.wait_until


def versions() -> dict:
    """{"current": N, "next": N+1} of the test installers."""
    return dict(line.split() for line in (FIXTURES / "versions.txt").read_text().splitlines())


def copy_prefix(destination: Path):
    """A copy of the initialised Wine prefix of the environment
    (scripts/copy-wine-prefix: the system folder hard-linked)."""
    if not os.environ.get("WINEPREFIX"):
        raise AssertionError("no WINEPREFIX: source scripts/wine-env first")
    subprocess.run([str(host.SOURCE_DIR / "scripts" / "copy-wine-prefix"),
                    os.environ["WINEPREFIX"], str(destination)], check=True, timeout=DEADLINE)


def digests(folder: Path) -> dict:
    """{relative name: SHA-256} of every file under folder."""
    return {str(path.relative_to(folder)): hashlib.sha256(path.read_bytes()).hexdigest()
            for path in sorted(folder.rglob("*")) if path.is_file()}


class Prefix:
    """A Wine prefix of one test class, with the per-user install folder."""

    def __init__(self, name):
        self.work = Path(tempfile.mkdtemp(prefix=f"quorva-{name}-"))
        self.root = self.work / "prefix"
        copy_prefix(self.root)
        # Wine's menu builder would mirror the Start-menu entry into the
        # Linux desktop's menus, outside the prefix.
        overrides = ";".join(filter(None, [os.environ.get("WINEDLLOVERRIDES"),
                                           "winemenubuilder.exe=d"]))
        self.env = dict(os.environ, WINEPREFIX=str(self.root), WINEDLLOVERRIDES=overrides)
        users = self.root / "drive_c" / "users"
        user = next(p.name for p in users.iterdir() if p.name != "Public")
        self.programs = users / user / "AppData" / "Local" / "Programs"
        self.folder = self.programs / "Quorva AI"
        self.windows_folder = rf"C:\users\{user}\AppData\Local\Programs\Quorva AI"
        self.installed_exe = self.folder / "quorva_ai.exe"
        self.shortcut = (users / user / "AppData" / "Roaming" / "Microsoft" / "Windows" /
                         "Start Menu" / "Programs" / "Quorva AI.lnk")

    def close(self):
        try:
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=30)
        finally:
            shutil.rmtree(self.work, ignore_errors=True)

    def siblings(self) -> list:
        """Names of the install folder and the folders beside it."""
        return sorted(p.name for p in self.programs.iterdir()) if self.programs.exists() else []

    def restart_manager_recorder(self, holder: str, log: Path) -> dict:
        """Puts the Restart Manager recorder in place of Wine's (which knows
        no process) and returns the environment under which a program uses
        it: it records the names it is asked about in log and says that
        holder (process 4242) holds them."""
        system_copy = self.root / "drive_c" / "windows" / "system32" / "rstrtmgr.dll"
        system_copy.unlink()  # a link to the initialised prefix's copy
        shutil.copyfile(RESTART_MANAGER_RECORDER, system_copy)
        return {"WINEDLLOVERRIDES": self.env["WINEDLLOVERRIDES"] + ";rstrtmgr=n",
                "QUORVA_RESTART_MANAGER_HOLDER": holder,
                "QUORVA_RESTART_MANAGER_LOG": host.windows_path(log)}

    def registry_values(self, key) -> dict:
        """{name: value as reg prints it} of a registry key ({} when absent).
        A query that ended with 1 and said nothing, not even that the key is
        missing, never got going (as run_installer says); it is made once
        more."""
        for _ in range(2):
            completed = subprocess.run(["wine", "reg", "query", key], env=self.env,
                                       capture_output=True, text=True, timeout=DEADLINE)
            if completed.returncode == 0 or completed.stdout or completed.stderr:
                break
            print(f"reg query {key} ended with {completed.returncode} and said nothing; "
                  "asking again", file=sys.stderr)
        return dict(re.findall(r"^\s+(\w+)\s+REG_\w+\s+(.*?)\s*$", completed.stdout, re.M))

    def uninstall_entry(self) -> dict:
        return self.registry_values(UNINSTALL_KEY)

    def recorded_result(self) -> dict:
        """The result the last installer or uninstaller run recorded."""
        return self.registry_values(RESULT_KEY)

    def answer_message_box(self, caption, button=1, before_pressing=None) -> str:
        """Waits for a message box titled caption, calls before_pressing
        (when given) with its text, presses the button (1 OK, 2 Cancel,
        4 Retry) and returns the text."""
        output, go = self.work / "answer.out", self.work / "answer.go"
        output.unlink(missing_ok=True)
        go.unlink(missing_ok=True)
        probe = self.start(UI_PROBE, "answer", caption, button, host.windows_path(go),
                           output=output)
        shown = wait_until(lambda: probe.poll() is not None or
                           output.read_text(errors="replace").strip())
        text = output.read_text(errors="replace").strip()
        if before_pressing and shown and probe.poll() is None:
            before_pressing(text)
        go.touch()
        code = probe.wait(timeout=DEADLINE)
        if code != 0:
            raise AssertionError(f"no message box {caption!r} answered ({code}): {text}")
        return text

    def start(self, program, *args, env=None, output=None) -> subprocess.Popen:
        """Starts a Windows program in this prefix; its output goes to a file."""
        output = output or self.work / f"{Path(program).stem}.out"
        with open(output, "ab") as out:
            return subprocess.Popen([str(host.WINE_EXEC), str(program), *map(str, args)],
                                    env=dict(self.env, **(env or {})), stdout=out,
                                    stderr=subprocess.STDOUT, cwd=str(self.work))

    def run_installer(self, installer, *args, env=None) -> int:
        """Runs an installer (a path, or a name in FIXTURES) to its end;
        returns its exit code.

        With a details log asked for (QUORVA_INSTALLER_LOG), every run writes
        to it before it changes anything. A run that ended with exit code 1
        and wrote nothing never got going: Wine was seen to end a program it
        starts that way, as it does the probe (host.probe). Such a run is made
        once more, and says so."""
        log = (env or {}).get("QUORVA_INSTALLER_LOG")
        log = Path(log[2:].replace("\\", "/")) if log and log.startswith("Z:") else None
        started = log.stat().st_mtime_ns if log and log.exists() else None
        code = self.start(FIXTURES / installer, *args, env=env).wait(timeout=DEADLINE)
        untouched = log is not None and (
            log.stat().st_mtime_ns == started if log.exists() else started is None)
        if code == 1 and untouched:
            print(f"{installer} ended with 1 before writing anything; running it again",
                  file=sys.stderr)
            code = self.start(FIXTURES / installer, *args, env=env).wait(timeout=DEADLINE)
        return code

    def processes(self, report: Path) -> list:
        """(Linux process id, command line) of the Windows processes that
        write to this stand-in report. Wine's own processes (its server,
        services and desktop) are not among them, though they have the
        environment of the program that made Wine start them."""
        marker = f"STAND_IN_EMBEDDING_REPORT={host.windows_path(report)}"
        found = []
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    environ = (entry / "environ").read_bytes().decode(errors="replace").split("\0")
                    command = (entry / "cmdline").read_bytes().decode(errors="replace")
                except OSError:
                    continue
                if marker in environ and re.match(r"[A-Za-z]:\\", command) and \
                        not command.lower().startswith("c:\\windows\\"):
                    found.append((int(entry.name), command.rstrip("\0")))
        return found

    def end_hosts(self, report: Path):
        """Kills the hosts writing to this report and waits until they are gone."""
        for pid, _ in self.processes(report):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if wait_until(lambda: not self.processes(report)) is None:
            raise AssertionError(f"hosts still running: {self.processes(report)}")


def events(report: Path) -> list:
    """The names of the events reported so far (a line still being written
    is left out)."""
    return [event.get("event") for event in host.read_report(report)]


def installer_log(path: Path) -> str:
    """The details a test installer wrote (UTF-16 lines)."""
    return path.read_bytes().decode("utf-16-le") if path.exists() else ""
