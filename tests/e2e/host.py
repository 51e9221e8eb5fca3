"""Runs the staged quorva_ai.exe under Wine with the stand-in embedding.

The stand-in embedding is driven by environment variables:
STAND_IN_EMBEDDING_REPORT (a JSON Lines file of events), STAND_IN_EMBEDDING_SCRIPT
(commands run once the first frame is drawn), STAND_IN_EMBEDDING_FAIL and
STAND_IN_EMBEDDING_CONSUME. The Wine prefix and display come from the
environment (scripts/wine-env)."""

import contextlib
import json
import os
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

BUNDLE_DIR = Path(os.environ.get("QUORVA_BUNDLE_DIR", "build/windows/bundle")).resolve()
BUILD_DIR = Path(os.environ.get("QUORVA_BUILD_DIR", "build/windows")).resolve()
SOURCE_DIR = Path(os.environ.get("QUORVA_SOURCE_DIR", Path(__file__).resolve().parents[2]))
WINE_EXEC = SOURCE_DIR / "scripts" / "wine-exec"


def windows_path(path) -> str:
    """The Windows name of a Linux path, through Wine's Z: drive."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


@dataclass
class HostRun:
    exit_code: int
    stdout: str
    stderr: str
    events: list = field(default_factory=list)

    def of(self, name):
        """The events of one kind, in order."""
        return [e for e in self.events if e.get("event") == name]

    def first(self, name):
        found = self.of(name)
        if not found:
            raise AssertionError(f"no {name!r} event in {self.events!r}")
        return found[0]

    def names(self):
        return [e.get("event") for e in self.events]


def read_report(path) -> list:
    events = []
    if Path(path).exists():
        for line in Path(path).read_text(encoding="utf-8").splitlines():
            if line.strip():
                events.append(json.loads(line))
    return events


def run_host(args=(), script=("close",), env=None, cwd=None, timeout=90, exe=None,
             bundle=None, wine_prefix=None) -> HostRun:
    """Starts the host, waits for it to end and returns what it reported.

    script: the stand-in's script lines (None for no script at all); by default
    the window is closed as soon as the first frame is drawn.
    env: extra environment variables (STAND_IN_EMBEDDING_FAIL, ...).
    cwd: the working directory (default: the bundle).
    wine_prefix: another Wine prefix (for registry settings of a test's own).
    """
    with start_host(args, script, env, cwd, exe, bundle, wine_prefix) as host:
        return host.wait(timeout)


def make_wine_prefix(name, registry_values=()) -> Path:
    """A Wine prefix of the test's own, made once and kept in the build tree.

    registry_values: (key, value name, type, data) rows for `wine reg add`.
    """
    prefix = BUILD_DIR / "wine-prefixes" / name
    if not (prefix / "system.reg").exists():
        shutil.rmtree(prefix, ignore_errors=True)
        prefix.parent.mkdir(parents=True, exist_ok=True)
        env = dict(os.environ, WINEPREFIX=str(prefix))
        subprocess.run(["wine", "wineboot", "-i"], env=env, capture_output=True, timeout=300)
        for key, value_name, value_type, data in registry_values:
            subprocess.run(["wine", "reg", "add", key, "/v", value_name, "/t", value_type, "/d",
                            str(data), "/f"], env=env, capture_output=True, check=True, timeout=120)
        subprocess.run(["wineserver", "-w"], env=env, timeout=300)
    return prefix


class StartedHost:
    """A host started with start_host and still running: the test decides
    when and how it ends (let it close itself, or kill it from outside)."""

    def __init__(self, process, work, report):
        self.process = process
        self.work = Path(work)
        self.report = report

    def events(self) -> list:
        """The events reported so far (a line still being written is left out)."""
        events = []
        if self.report.exists():
            for line in self.report.read_text(encoding="utf-8", errors="replace").splitlines():
                try:
                    events.append(json.loads(line))
                except ValueError:
                    pass
        return events

    def wait_for_event(self, name, timeout=60):
        """The first event of that kind, once it has been reported."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [e for e in self.events() if e.get("event") == name]
            if found:
                return found[0]
            if self.process.poll() is not None:
                break
            time.sleep(0.1)
        raise AssertionError(f"no {name!r} event in {self.events()!r}")

    def wait(self, timeout=90) -> HostRun:
        stdout, stderr = self.process.communicate(timeout=timeout)
        return HostRun(self.process.returncode, stdout.decode("utf-8", "replace"),
                       stderr.decode("utf-8", "replace"), read_report(self.report))


@contextlib.contextmanager
def start_host(args=(), script=("close",), env=None, cwd=None, exe=None, bundle=None,
               wine_prefix=None):
    """Starts the host like run_host but does not wait for it; yields a
    StartedHost. On leaving, a host still running is killed. The test's work
    directory (StartedHost.work) lives until then, for files the test wants the
    host's processes to write."""
    bundle = Path(bundle or BUNDLE_DIR)
    exe = Path(exe or bundle / "quorva_ai.exe")
    with tempfile.TemporaryDirectory(prefix="quorva-e2e-") as work:
        report = Path(work) / "report.jsonl"
        run_env = dict(os.environ)
        run_env["STAND_IN_EMBEDDING_REPORT"] = windows_path(report)
        if script is not None:
            script_file = Path(work) / "script.txt"
            script_file.write_text("\n".join(script) + "\n", encoding="utf-8")
            run_env["STAND_IN_EMBEDDING_SCRIPT"] = windows_path(script_file)
        if wine_prefix is not None:
            run_env["WINEPREFIX"] = str(wine_prefix)
        run_env.update(env or {})
        process = subprocess.Popen([str(WINE_EXEC), str(exe), *args], cwd=str(cwd or bundle),
                                   env=run_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            yield StartedHost(process, work, report)
        finally:
            if process.poll() is None:
                process.kill()
            process.communicate()
