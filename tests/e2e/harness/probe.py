"""ui_probe.exe (tests/e2e/probe/ui_probe.cpp), run beside the host under the
same Wine prefix (or the one env names): it acts on the windows and processes
a report names, ends programs from the Windows side and holds the desktop.

A program is ended here by TerminateProcess and waited for on its process
handle, so that whatever runs next starts only once the Wine server has seen
the end."""

import os
import subprocess
import tempfile
from pathlib import Path

from . import wine

PROBE = wine.BUILD_DIR / "bin" / "ui_probe.exe"


def probe(*args, env=None, timeout=wine.DEADLINE) -> subprocess.CompletedProcess:
    """Runs ui_probe with these arguments to its end."""
    return wine.run([PROBE, *args], env=env, timeout=timeout + 30)


def checked(*args, codes=(0,), env=None, timeout=wine.DEADLINE) -> subprocess.CompletedProcess:
    done = probe(*args, env=env, timeout=timeout)
    if done.returncode not in codes:
        raise AssertionError(f"ui_probe {' '.join(map(str, args))}: {done.returncode} "
                             f"{done.stdout!r} {done.stderr!r}")
    return done


def close_window(window, env=None):
    """Posts WM_CLOSE to the window with that handle (first_frame's `window`).
    A window that is already gone is no error."""
    checked("close", window, codes=(0, 4), env=env)


def end_process(pid, started, env=None):
    """Ends the Windows process with that id and creation time (FILETIME
    ticks) and returns once the Wine server has seen it end. One that has
    ended already is no error; the creation time keeps a later process that
    got the id again from being ended in its place."""
    checked("end", pid, started, env=env)


def end_programs(path, env=None) -> list:
    """Ends every process running the program at path (a Windows path), or
    any program in the folder at path, and returns once the Wine server has
    seen each end; the ids and programs ended."""
    done = checked("end-programs", path, env=env)
    return done.stdout.decode("utf-8", "replace").split()


def wait_until_gone(path, timeout=wine.DEADLINE, env=None):
    """Returns once no process runs the program at path (or a program in
    the folder at path) for the Wine server: after a kill from Linux, whose
    end the server learns of only as it notices the process gone."""
    checked("wait-gone", path, int(timeout * 1000), env=env, timeout=timeout)


def outlives(first_pid, pid, end_first, timeout=wine.DEADLINE, env=None) -> bool:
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
        output = Path(work) / "output"
        checker = wine.start([PROBE, "outlives", first_pid, pid, int(timeout * 1000),
                              wine.windows_path(ready)], env=env, output=output)
        try:
            if wine.wait_until(lambda: ready.exists() or checker.poll() is not None) and \
                    ready.exists():
                end_first()
            returncode = checker.wait(timeout=timeout + 30)
        finally:
            if checker.poll() is None:  # past the deadline: the test fails anyway
                checker.kill()
                checker.wait()
        said = wine.read_bytes(output)
    if returncode not in (0, 5):
        raise AssertionError(f"ui_probe outlives {first_pid} {pid}: {returncode} {said!r}")
    return returncode == 0


def processes_in(folder, env=None) -> dict:
    """{Windows process id: program path} of the running processes whose
    program lies in folder."""
    done = checked("processes", wine.windows_path(folder), env=env)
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
            if wine.windows_path(p).lower() in running or Path(f"{p}.started").exists()]


def answer_message_box(caption, button, go, output, env=None, cwd=None):
    """Starts a probe that waits for a message box titled caption, writes
    its text to output and presses the button (1 OK, 2 Cancel, 4 Retry)
    once the file go exists; returns it running."""
    return wine.start([PROBE, "answer", caption, button, wine.windows_path(go)], env=env,
                      output=output, cwd=cwd)


def hold_desktop(ready, env=None, log=None) -> subprocess.Popen:
    """Starts the desktop holder of the Wine server of env's prefix: Wine
    starts the desktop process for it, outside every job, and it lasts
    until release_desktop. It writes ready once it holds the desktop, and
    ends at once with 3 when another holder has it.

    In a session of its own, with no pipes of the caller's: it outlives
    whoever started it. Its standard error goes to the file log (when
    given), and with it that of the prefix's Wine server when the holder is
    the prefix's first program."""
    with open(log, "ab") if log else open(os.devnull, "wb") as errors:
        return subprocess.Popen([str(wine.WINE_EXEC), str(PROBE), "hold-desktop",
                                 wine.windows_path(ready)], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=errors, start_new_session=True)


def release_desktop(env=None) -> int:
    """Ends the desktop holder of that Wine server; 1 when none ran."""
    return probe("release-desktop", env=env).returncode
