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
import subprocess
import sys
import tempfile
from pathlib import Path

from . import host, probe, wine

FIXTURES = wine.BUILD_DIR / "e2e-installers"
FILE_HOLDER = wine.BUILD_DIR / "bin" / "file_holder.exe"
RESTART_MANAGER_RECORDER = wine.BUILD_DIR / "restart_manager_recorder" / "rstrtmgr.dll"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvaAI"
# Where every installer and uninstaller run records its result.
RESULT_KEY = r"HKCU\Software\Quorva AI\Installer"


def versions() -> dict:
    """{"current": N, "next": N+1} of the test installers."""
    return dict(line.split() for line in (FIXTURES / "versions.txt").read_text().splitlines())


def digests(folder: Path) -> dict:
    """{relative name: SHA-256} of every file under folder."""
    return {str(path.relative_to(folder)): hashlib.sha256(path.read_bytes()).hexdigest()
            for path in sorted(folder.rglob("*")) if path.is_file()}


class Prefix:
    """A Wine prefix of one test class, with the per-user install folder."""

    def __init__(self, name):
        self.work = Path(tempfile.mkdtemp(prefix=f"quorva-{name}-"))
        self.root = wine.copy_prefix(self.work / "prefix")
        # Wine's menu builder would mirror the Start-menu entry into the
        # Linux desktop's menus, outside the prefix.
        overrides = ";".join(filter(None, [os.environ.get("WINEDLLOVERRIDES"),
                                           "winemenubuilder.exe=d"]))
        self.env = dict(os.environ, WINEPREFIX=str(self.root), WINEDLLOVERRIDES=overrides)
        users = self.root / "drive_c" / "users"
        user = next(p.name for p in users.iterdir() if p.name != "Public")
        self.windows_folder = rf"C:\users\{user}\AppData\Local\Programs\Quorva AI"
        # Where an installer unpacks and runs its engine.
        self.windows_temp = rf"C:\users\{user}\Temp"
        self.folder = wine.linux_path(self.windows_folder, self.root)
        self.programs = self.folder.parent
        self.installed_exe = self.folder / "quorva_ai.exe"
        self.shortcut = (users / user / "AppData" / "Roaming" / "Microsoft" / "Windows" /
                         "Start Menu" / "Programs" / "Quorva AI.lnk")
        # The prefix has a Wine server of its own, whose desktop process Wine
        # would start for the first program needing it. Started by a host,
        # it would sit in that host's kill-on-close job and go with it, under
        # the next program's feet: a holder in no job keeps it.
        # Being the prefix's first program, the holder starts its Wine
        # server, which writes what it says of its clients (one it cut off,
        # say) where the holder writes: shown when the prefix is closed.
        ready = self.work / "desktop.ready"
        self.server_log = self.work / "wine-server.log"
        self.desktop_holder = probe.hold_desktop(ready, env=self.env, log=self.server_log)
        if not wine.wait_until(lambda: ready.exists() or self.desktop_holder.poll() is not None) \
                or not ready.exists():
            code = self.desktop_holder.poll()
            self.close()
            raise AssertionError(f"the desktop holder of {self.root} ended with {code}")

    def close(self):
        try:
            probe.release_desktop(env=self.env)
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=30)
            self.desktop_holder.wait(timeout=30)
            said = self.server_log.read_text(errors="replace")
            if said:
                print(f"The desktop holder and the Wine server of {self.root} said:\n{said}",
                      file=sys.stderr)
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
                "QUORVA_RESTART_MANAGER_LOG": wine.windows_path(log)}

    def registry_values(self, key) -> dict:
        """{name: value as reg prints it} of a registry key ({} when absent).
        Only reg's own line for a missing key reads as absent; any other
        failure, and a query that said nothing, fails with what reg said:
        a query that did not get through is never read as an empty record."""
        done = wine.run(["reg", "query", key], env=self.env)
        said = done.stdout.decode("utf-8", "replace")
        if done.returncode == 1 and said.strip() == "reg: Unable to find the specified registry key":
            return {}
        if done.returncode != 0 or not said.strip():
            raise AssertionError(f"reg query {key} ended with {done.returncode}: "
                                 f"{said!r} {done.stderr!r}")
        return dict(re.findall(r"^\s+(\w+)\s+REG_\w+\s+(.*?)\s*$", said, re.M))

    def uninstall_entry(self) -> dict:
        return self.registry_values(UNINSTALL_KEY)

    def recorded_result(self) -> dict:
        """The result the last installer or uninstaller run recorded."""
        return self.registry_values(RESULT_KEY)

    def delete_recorded_result(self):
        """Deletes the installers' record (no error when there is none)."""
        done = wine.run(["reg", "delete", RESULT_KEY, "/f"], env=self.env)
        if done.returncode != 0 and self.recorded_result():
            raise AssertionError(f"reg delete {RESULT_KEY}: {done.returncode} {done.stdout!r} "
                                 f"{done.stderr!r}")

    def answer_message_box(self, caption, button=1, before_pressing=None) -> str:
        """Waits for a message box titled caption, calls before_pressing
        (when given) with its text, presses the button (1 OK, 2 Cancel,
        4 Retry) and returns the text."""
        output, go = self.work / "answer.out", self.work / "answer.go"
        output.unlink(missing_ok=True)
        go.unlink(missing_ok=True)
        answering = probe.answer_message_box(caption, button, go, output, env=self.env,
                                             cwd=str(self.work))
        shown = wine.wait_until(lambda: answering.poll() is not None or
                                output.read_text(errors="replace").strip())
        text = output.read_text(errors="replace").strip()
        if before_pressing and shown and answering.poll() is None:
            before_pressing(text)
        go.touch()
        code = answering.wait(timeout=wine.DEADLINE)
        if code != 0:
            raise AssertionError(f"no message box {caption!r} answered ({code}): {text}")
        return text

    def start(self, program, *args, env=None, output=None) -> subprocess.Popen:
        """Starts a Windows program in this prefix; its output goes to a file."""
        return wine.start([program, *args], env=dict(self.env, **(env or {})),
                          output=output or self.work / f"{Path(program).stem}.out",
                          cwd=str(self.work))

    def run_installer(self, installer, *args, env=None) -> int:
        """Runs an installer (a path, or a name in FIXTURES) to its end;
        returns its exit code."""
        return self.start(FIXTURES / installer, *args, env=env).wait(timeout=wine.DEADLINE)

    def kill_installer(self, running):
        """Kills a running installer as a power cut would end it, with no
        chance to clean up: its engine, which it runs from the temporary
        folder, from the Windows side (TerminateProcess), then the installer
        itself from Linux (SIGKILL); returns once the Wine server has seen
        both end."""
        self.end(self.windows_temp)
        running.kill()
        running.wait(timeout=wine.DEADLINE)
        probe.wait_until_gone(wine.windows_path(FIXTURES), env=self.env)

    def running_programs(self) -> set:
        """The Windows programs running in this prefix, apart from Wine's own
        and the probe (the desktop holder, a message box's answer)."""
        return {program for _, program in wine.linux_processes(f"WINEPREFIX={self.root}")
                if program.lower() != wine.windows_path(probe.PROBE).lower()}

    def end_running_programs(self):
        """Ends every program running_programs names, installers first (so
        that they start nothing more), and checks that none runs then."""
        installers = wine.windows_path(FIXTURES).lower() + "\\"
        for program in sorted(p for p in self.running_programs() if p.lower().startswith(installers)):
            self.end(program)
        for program in sorted(self.running_programs()):
            self.end(program)
        if self.running_programs():
            raise AssertionError(f"still running in {self.root}: {self.running_programs()}")

    def end(self, program):
        """Ends every process of this prefix running program (a Linux path,
        or a Windows path in the prefix) and waits until they have ended."""
        path = program if isinstance(program, str) else wine.windows_path(program)
        probe.end_programs(path, env=self.env)

    def windows_path(self, path) -> str:
        """The Windows name of a path in this prefix (C:) or outside it (Z:)."""
        return wine.windows_path(path, self.root)

    def processes(self, report: Path) -> list:
        """(Linux process id, program) of the Windows processes that write
        to this stand-in report."""
        return wine.linux_processes(f"STAND_IN_EMBEDDING_REPORT={wine.windows_path(report)}")

    def end_hosts(self, report: Path):
        """Ends the hosts writing to this report (every process of their
        programs) from the Windows side and waits until they are gone."""
        for program in {program for _, program in self.processes(report)}:
            self.end(program)
        if wine.wait_until(lambda: not self.processes(report)) is None:
            raise AssertionError(f"hosts still running: {self.processes(report)}")


def events(report: Path) -> list:
    """The names of the events reported so far (a line still being written
    is left out)."""
    return [event.get("event") for event in host.read_report(report)]


def installer_log(path: Path) -> str:
    """The details a test installer wrote (UTF-16 lines)."""
    return path.read_bytes().decode("utf-16-le") if path.exists() else ""
