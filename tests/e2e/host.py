"""Runs the staged quorva_ai.exe under Wine with the stand-in embedding.

The stand-in embedding is driven by environment variables:
STAND_IN_EMBEDDING_REPORT (a JSON Lines file of events), STAND_IN_EMBEDDING_SCRIPT
(commands run once the first frame is drawn), STAND_IN_EMBEDDING_FAIL and
STAND_IN_EMBEDDING_CONSUME. The Wine prefix and display come from the
environment (scripts/wine-env).

Tests wait for what they can observe (a report event, a process's end, a
file), each with one generous deadline, DEADLINE seconds, never for a fixed
time. Windows and processes are named by the handles and ids the report gives
(first_frame's `window` and `pid`, spawn's `pid`), so that several hosts can
run side by side."""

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
PROBE = BUILD_DIR / "bin" / "ui_probe.exe"

# How long anything a test waits for may take: generous for a loaded two-core
# machine, where each wait usually ends within a second or two.
DEADLINE = float(os.environ.get("QUORVA_E2E_DEADLINE", "120"))


def windows_path(path) -> str:
    """The Windows name of a Linux path, through Wine's Z: drive."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def wait_until(condition, timeout=DEADLINE, step=0.05):
    """The first true value of condition(), polled until the deadline; None
    when it never came."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(step)


def wait_for_file(path, timeout=DEADLINE) -> bool:
    """True once the file exists; False when the deadline passed first."""
    return bool(wait_until(Path(path).exists, timeout))


def temporary_folder(test, prefix="quorva-e2e-") -> Path:
    """A new folder that lives until the test (or the test class, when given
    a class from setUpClass) has ended."""
    folder = Path(tempfile.mkdtemp(prefix=prefix))
    cleanup = test.addClassCleanup if isinstance(test, type) else test.addCleanup
    cleanup(shutil.rmtree, folder, ignore_errors=True)
    return folder


def run_windows_program(command, env=None, timeout=DEADLINE, **options):
    """Runs a program under Wine and returns once it has ended, with its
    output (a CompletedProcess). The output goes through files: Wine holds on
    to a pipe for a while after the program has ended."""
    with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
        process = subprocess.Popen([str(WINE_EXEC), *[str(c) for c in command]], env=env,
                                   stdout=stdout, stderr=stderr, **options)
        try:
            returncode = process.wait(timeout=timeout)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        stdout.seek(0)
        stderr.seek(0)
        return subprocess.CompletedProcess(process.args, returncode, stdout.read(),
                                           stderr.read())


def probe(*args, env=None, timeout=DEADLINE) -> subprocess.CompletedProcess:
    """Runs tests/e2e/probe/ui_probe.exe under Wine (same prefix as the host
    unless env says otherwise).

    Right after another program of the prefix was killed, Wine was seen to
    end the probe at once with exit code 1 and no output, which the probe
    itself never does (its usage error says so on standard error). Its
    questions can be asked again, so such a run is made once more."""
    done = run_windows_program([PROBE, *args], env=env, timeout=timeout + 30)
    if done.returncode == 1 and not done.stdout and not done.stderr:
        done = run_windows_program([PROBE, *args], env=env, timeout=timeout + 30)
    return done


def close_window(window, env=None):
    """Posts WM_CLOSE to the window with that handle (first_frame's `window`).
    A window that is already gone is no error."""
    done = probe("close", window, env=env)
    if done.returncode not in (0, 4):
        raise AssertionError(f"ui_probe close {window}: {done.returncode} {done.stderr!r}")


def wait_for_windows_process_exit(pid, timeout=DEADLINE, env=None) -> bool:
    """True once the Windows process with that id (a spawn event's `pid`)
    has ended; False when it still runs at the deadline."""
    done = probe("wait-exit", pid, int(timeout * 1000), env=env, timeout=timeout)
    if done.returncode not in (0, 3):
        raise AssertionError(f"ui_probe wait-exit {pid}: {done.returncode} {done.stderr!r}")
    return done.returncode == 0


def outlives(first_pid, pid, end_first, timeout=DEADLINE, env=None) -> bool:
    """Ends the Windows process first_pid by calling end_first() (a close or
    a kill), waits for it to end, then says whether pid still runs; a pid
    that does is ended. A process in first_pid's kill-on-close job has been
    ended by then (the Wine server ends the job's members as it ends its
    last owner), so "still runs" means it is outside the job.

    The probe holds both processes from before end_first() is called, while
    both run: an id the Wine server gives out again once they have ended
    never names another program here."""
    with tempfile.TemporaryDirectory(prefix="quorva-outlives-") as work:
        ready = Path(work) / "ready"
        with open(Path(work) / "stdout", "wb") as stdout, \
                open(Path(work) / "stderr", "wb") as stderr:
            checker = subprocess.Popen(
                [str(WINE_EXEC), str(PROBE), "outlives", str(first_pid), str(pid),
                 str(int(timeout * 1000)), windows_path(ready)],
                env=env, stdout=stdout, stderr=stderr)
        try:
            if wait_until(lambda: ready.exists() or checker.poll() is not None) and \
                    ready.exists():
                end_first()
            returncode = checker.wait(timeout=timeout + 30)
        finally:
            if checker.poll() is None:
                checker.kill()
                checker.wait()
        output = read_bytes(Path(work) / "stdout") + read_bytes(Path(work) / "stderr")
    if returncode not in (0, 5):
        raise AssertionError(f"ui_probe outlives {first_pid} {pid}: {returncode} {output!r}")
    return returncode == 0


def processes_in(folder, env=None) -> dict:
    """{Windows process id: program path} of the running processes whose
    program lies in folder."""
    done = probe("processes", windows_path(folder), env=env)
    if done.returncode != 0:
        raise AssertionError(f"ui_probe processes: {done.returncode} {done.stderr!r}")
    found = {}
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        pid, _, path = line.strip().partition(" ")
        found[int(pid)] = path
    return found


def started_programs(programs, env=None) -> list:
    """Those of the programs (test installers, which write <program>.started
    at once) that ran or run. Call it once whatever could start them has
    ended: a program started before that either runs now or has written its
    marker, so no wait is needed to say that the others never ran."""
    programs = [Path(p) for p in programs]
    running = set()
    for folder in {p.parent for p in programs}:
        running.update(path.lower() for path in processes_in(folder, env).values())
    return [p for p in programs
            if windows_path(p).lower() in running or Path(f"{p}.started").exists()]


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


def read_bytes(path) -> bytes:
    return Path(path).read_bytes() if Path(path).exists() else b""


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


def run_host(args=(), script=("close",), env=None, cwd=None, timeout=DEADLINE, exe=None,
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
    """A Wine prefix of the test's own, kept in the build tree: a copy of the
    initialised prefix of scripts/wine-env (no second wineboot), with these
    registry values added.

    registry_values: (key, value name, type, data) rows for `wine reg add`.
    """
    prefix = BUILD_DIR / "wine-prefixes" / name
    made = prefix / ".quorva-made"
    wanted = json.dumps([list(map(str, row)) for row in registry_values])
    if made.exists() and made.read_text() == wanted:
        return prefix
    template = Path(os.environ["WINEPREFIX"])
    if not (template / "system.reg").exists():
        raise AssertionError(f"no initialised Wine prefix in {template}: source scripts/wine-env")
    shutil.rmtree(prefix, ignore_errors=True)
    prefix.parent.mkdir(parents=True, exist_ok=True)
    # Another test's copy may be under way: copy beside it, then rename.
    partial = Path(tempfile.mkdtemp(prefix=f"{name}.", dir=prefix.parent))
    subprocess.run(["cp", "-a", "--reflink=auto", f"{template}/.", str(partial)], check=True,
                   timeout=DEADLINE)
    env = dict(os.environ, WINEPREFIX=str(partial))
    for key, value_name, value_type, data in registry_values:
        subprocess.run(["wine", "reg", "add", key, "/v", value_name, "/t", value_type, "/d",
                        str(data), "/f"], env=env, capture_output=True, check=True,
                       timeout=DEADLINE)
    # The registry reaches the files when the prefix's server ends.
    subprocess.run(["wineserver", "-w"], env=env, timeout=DEADLINE)
    (partial / ".quorva-made").write_text(wanted)
    try:
        partial.rename(prefix)
    except OSError:  # made by another test meanwhile
        shutil.rmtree(partial, ignore_errors=True)
    return prefix


def start_display(test, screen) -> str:
    """A private Xvfb with one screen of that size ("1920x1080x24"), for a
    prefix of the test's own (make_wine_prefix); ended when the test (or the
    test class, when given a class) has ended. Returns its DISPLAY."""
    read_end, write_end = os.pipe()
    # -displayfd: Xvfb picks a free display number and writes it once it is ready.
    process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen,
                                "-nolisten", "tcp"], pass_fds=(write_end,),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    cleanup = test.addClassCleanup if isinstance(test, type) else test.addCleanup

    def stop():
        process.kill()
        process.wait()
    cleanup(stop)
    with os.fdopen(read_end) as numbers:
        number = numbers.readline().strip()
    if not number:
        raise AssertionError(f"Xvfb with a {screen} screen did not start")
    return f":{number}"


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

    def wait_for_events(self, name, count=1, timeout=DEADLINE, channel=None) -> list:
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
                stderr = read_bytes(self.work / "stderr").decode("utf-8", "replace")
                raise AssertionError(f"the host ended (exit code {self.process.returncode}, "
                                     f"standard error {stderr!r}) with {len(events)} of "
                                     f"{count} {name!r} events: {self.events()!r}")
            return None

        events = wait_until(found, timeout)
        if events is None:
            raise AssertionError(f"{count} {name!r} events not reported within {timeout} s: "
                                 f"{self.events()!r}")
        return events

    def wait_for_event(self, name, timeout=DEADLINE):
        """The first event of that kind, once it has been reported."""
        return self.wait_for_events(name, 1, timeout)[0]

    def window(self) -> int:
        """The host's top-level window handle (from first_frame)."""
        return self.wait_for_event("first_frame")["window"]

    def close_window(self):
        """Posts WM_CLOSE to the host's window from another process."""
        close_window(self.window(), env=self.env)

    def wait_for_exit(self, timeout=DEADLINE) -> int:
        """The host process's exit code, once it has ended. (Not the end of
        its output: a process it started may still hold that.)"""
        return self.process.wait(timeout=timeout)

    def wait(self, timeout=DEADLINE) -> HostRun:
        """What the host reported and wrote, once it has ended."""
        self.process.wait(timeout=timeout)
        if self.process.stdout is not None:
            # Started with pipes (not by start_host): read them to their end,
            # which comes only when every process sharing them has let go.
            stdout, stderr = self.process.communicate(timeout=timeout)
        else:
            stdout, stderr = (read_bytes(self.work / name) for name in ("stdout", "stderr"))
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
        # Output to files, not pipes: Wine and the processes the host starts
        # (an installer) hold on to the host's output handles after it has
        # ended, and a pipe would only end with the last of them.
        with open(Path(work) / "stdout", "wb") as stdout, \
                open(Path(work) / "stderr", "wb") as stderr:
            process = subprocess.Popen([str(WINE_EXEC), str(exe), *args],
                                       cwd=str(cwd or bundle), env=run_env, stdout=stdout,
                                       stderr=stderr)
        try:
            yield StartedHost(process, work, report, env=run_env)
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()
