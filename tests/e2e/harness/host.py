"""Runs the staged quorva_ai.exe under Wine with the stand-in embedding.

The stand-in embedding is driven by environment variables:
STAND_IN_EMBEDDING_REPORT (a JSON Lines file of events), STAND_IN_EMBEDDING_SCRIPT
(commands run once the first frame is drawn), STAND_IN_EMBEDDING_FAIL and
STAND_IN_EMBEDDING_CONSUME. The Wine prefix and display come from the
environment (testing/wine/wine-env).

Windows and processes are named by the handles and ids the report gives
(first_frame's `window` and `pid`, spawn's `pid`), so that several hosts can
run side by side."""

import contextlib
import json
import os
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

from . import probe, wine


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

    def replies(self, channel):
        """The hex of each reply on that channel, in the order answered."""
        return [e["hex"] for e in self.of("reply") if e.get("channel") == channel]


def read_report(path) -> list:
    """The events of a report; a last line still being written is left out."""
    events = []
    if Path(path).exists():
        for line in Path(path).read_text(encoding="utf-8", errors="replace").splitlines():
            try:
                events.append(json.loads(line))
            except ValueError:
                pass
    return events


def run_host(args=(), script=("close",), env=None, cwd=None, timeout=wine.DEADLINE, exe=None,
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


class StartedHost:
    """A host started with start_host and still running: the test decides
    when and how it ends (let it close itself, or close or kill it from
    outside)."""

    def __init__(self, process, work, report, env=None):
        self.process = process
        self.work = Path(work)
        self.report = report
        self.env = env

    def events(self) -> list:
        """The events reported so far (a line still being written is left out)."""
        return read_report(self.report)

    def wait_for_events(self, name, count=1, timeout=wine.DEADLINE, channel=None) -> list:
        """The first `count` events of that kind (on that channel, if given),
        once they have been reported. Fails when the host ends or the
        deadline passes first."""
        def found():
            events = [e for e in self.events() if e.get("event") == name and
                      (channel is None or e.get("channel") == channel)]
            if len(events) >= count:
                return events[:count]
            if self.process.poll() is not None:
                # The host has ended: what it wrote is all there will be.
                events = [e for e in self.events() if e.get("event") == name and
                          (channel is None or e.get("channel") == channel)]
                if len(events) >= count:
                    return events[:count]
                stderr = wine.read_bytes(self.work / "stderr").decode("utf-8", "replace")
                raise AssertionError(f"the host ended (exit code {self.process.returncode}, "
                                     f"standard error {stderr!r}) with {len(events)} of "
                                     f"{count} {name!r} events: {self.events()!r}")
            return None

        events = wine.wait_until(found, timeout)
        if events is None:
            raise AssertionError(f"{count} {name!r} events not reported within {timeout} s: "
                                 f"{self.events()!r}")
        return events

    def wait_for_event(self, name, timeout=wine.DEADLINE):
        """The first event of that kind, once it has been reported."""
        return self.wait_for_events(name, 1, timeout)[0]

    def window(self) -> int:
        """The host's top-level window handle (from first_frame)."""
        return self.wait_for_event("first_frame")["window"]

    def close_window(self):
        """Posts WM_CLOSE to the host's window from another process."""
        probe.close_window(self.window(), env=self.env)

    def wait_for_exit(self, timeout=wine.DEADLINE) -> int:
        """The host process's exit code, once it has ended. (Not the end of
        its output: a process it started may still hold that.)"""
        return self.process.wait(timeout=timeout)

    def end(self):
        """Ends the host from the Windows side, once it has drawn a frame
        (whose event names its process), and waits until it has ended."""
        if self.process.poll() is None:
            frames = [e for e in self.events() if e.get("event") == "first_frame"]
            if frames:
                probe.end_process(frames[0]["pid"], frames[0]["started"], env=self.env)
            else:  # never got that far: the test fails anyway
                self.process.kill()
        self.process.wait(timeout=wine.DEADLINE)

    def wait(self, timeout=wine.DEADLINE) -> HostRun:
        """What the host reported and wrote, once it has ended."""
        self.process.wait(timeout=timeout)
        stdout, stderr = (wine.read_bytes(self.work / name) for name in ("stdout", "stderr"))
        return HostRun(self.process.returncode, stdout.decode("utf-8", "replace"),
                       stderr.decode("utf-8", "replace"), read_report(self.report))


@contextlib.contextmanager
def start_host(args=(), script=("close",), env=None, cwd=None, exe=None, bundle=None,
               wine_prefix=None):
    """Starts the host like run_host but does not wait for it; yields a
    StartedHost. On leaving, a host still running is ended. The test's work
    directory (StartedHost.work) lives until then, for files the test wants the
    host's processes to write."""
    bundle = Path(bundle or wine.BUNDLE_DIR)
    exe = Path(exe or bundle / "quorva_ai.exe")
    with tempfile.TemporaryDirectory(prefix="quorva-e2e-") as work:
        report = Path(work) / "report.jsonl"
        run_env = dict(os.environ)
        run_env["STAND_IN_EMBEDDING_REPORT"] = wine.windows_path(report)
        if script is not None:
            script_file = Path(work) / "script.txt"
            script_file.write_text("\n".join(script) + "\n", encoding="utf-8")
            run_env["STAND_IN_EMBEDDING_SCRIPT"] = wine.windows_path(script_file)
        if wine_prefix is not None:
            run_env["WINEPREFIX"] = str(wine_prefix)
        run_env.update(env or {})
        # Output to files: the processes the host starts (an installer) hold
        # on to the host's output handles after it has ended.
        process = wine.start([exe, *args], env=run_env, output=Path(work) / "stdout",
                             errors=Path(work) / "stderr", cwd=str(cwd or bundle))
        started = StartedHost(process, work, report, env=run_env)
        try:
            yield started
        finally:
            started.end()
