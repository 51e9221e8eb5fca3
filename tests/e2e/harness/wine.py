"""The Wine environment of the end-to-end tests (testing/wine/wine-env):
where the build is, the one deadline and how a test waits, Windows and Linux
names of a path, running and starting a Windows program, the Linux processes
of Wine programs, Wine prefixes of a test's own and a private display.

Tests wait for what they can observe (a report event, a process's end, a
file), each with one generous deadline, DEADLINE seconds, never for a fixed
time.

Output of a Windows program goes to files, never pipes: Wine, and any program
it starts, holds on to a pipe after the program has ended."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

BUNDLE_DIR = Path(os.environ.get("QUORVA_BUNDLE_DIR", "build/windows/bundle")).resolve()
BUILD_DIR = Path(os.environ.get("QUORVA_BUILD_DIR", "build/windows")).resolve()
SOURCE_DIR = Path(os.environ.get("QUORVA_SOURCE_DIR", Path(__file__).resolve().parents[3]))
WINE_SUPPORT = SOURCE_DIR / "testing" / "wine"
WINE_EXEC = WINE_SUPPORT / "wine-exec"

# How long anything a test waits for may take: generous for a loaded two-core
# machine, where each wait usually ends within a second or two.
DEADLINE = float(os.environ.get("QUORVA_E2E_DEADLINE", "120"))


def windows_path(path, prefix=None) -> str:
    """The Windows name of a Linux path: on C: for a path in (given) the
    prefix's drive_c, else through Wine's Z: drive."""
    path = Path(path).resolve()
    if prefix is not None:
        drive_c = (Path(prefix) / "drive_c").resolve()
        if path == drive_c or drive_c in path.parents:
            return "C:\\" + str(path.relative_to(drive_c)).replace("/", "\\").lstrip(".")
    return "Z:" + str(path).replace("/", "\\")


def linux_path(path, prefix=None):
    """The Linux path of a Windows path on Z: or (given the prefix) C:;
    None for any other."""
    drive, rest = path[:2].upper(), path[2:].replace("\\", "/")
    if drive == "Z:":
        return Path(rest)
    if drive == "C:" and prefix is not None:
        return Path(prefix) / "drive_c" / rest.lstrip("/")
    return None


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


def read_bytes(path) -> bytes:
    return Path(path).read_bytes() if Path(path).exists() else b""


def start(command, env=None, output=None, errors=None, **options) -> subprocess.Popen:
    """Starts a Windows program (through testing/wine/wine-exec) without
    waiting for it. Its standard output goes to the file output and its
    standard error to errors (default: with the output; no file: the null
    device)."""
    command = [str(WINE_EXEC), *map(str, command)]
    with open(output or os.devnull, "ab") as out:
        if errors is None:
            return subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT,
                                    **options)
        with open(errors, "ab") as err:
            return subprocess.Popen(command, env=env, stdout=out, stderr=err, **options)


def run(command, env=None, timeout=DEADLINE, **options) -> subprocess.CompletedProcess:
    """Runs a Windows program to its end; its exit code and output."""
    with tempfile.TemporaryDirectory(prefix="quorva-run-") as work:
        out, err = Path(work) / "stdout", Path(work) / "stderr"
        process = start(command, env=env, output=out, errors=err, **options)
        try:
            returncode = process.wait(timeout=timeout)
        finally:
            if process.poll() is None:  # past the deadline: the test fails anyway
                process.kill()
                process.wait()
        return subprocess.CompletedProcess(process.args, returncode, read_bytes(out),
                                           read_bytes(err))


def linux_processes(environment_entry: str) -> list:
    """(Linux process id, Windows program path) of the Windows programs whose
    environment holds that entry ("NAME=value"). Wine's own processes (its
    server, services and desktop, which take the environment of the program
    that made Wine start them) are not among them."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                environ = (entry / "environ").read_bytes().decode(errors="replace").split("\0")
                command = (entry / "cmdline").read_bytes().decode(errors="replace")
            except OSError:
                continue
            program = command.split("\0", 1)[0]
            if environment_entry in environ and re.match(r"[A-Za-z]:\\", program) and \
                    not program.lower().startswith("c:\\windows\\"):
                found.append((int(entry.name), program))
    return found


def copy_prefix(destination, source=None) -> Path:
    """A copy of an initialised Wine prefix (by default the environment's
    template, in which nothing runs) for a test of its own:
    testing/wine/copy-wine-prefix, which shares the large system folders
    through hard links."""
    source = source or os.environ.get("QUORVA_WINE_TEMPLATE")
    if not source or not (Path(source) / "system.reg").exists():
        raise AssertionError(f"no initialised Wine prefix in {source!r}: "
                             "source testing/wine/wine-env first")
    subprocess.run([str(WINE_SUPPORT / "copy-wine-prefix"), str(source), str(destination)],
                   check=True, timeout=DEADLINE)
    return Path(destination)


def make_wine_prefix(name, registry_values=()) -> Path:
    """A Wine prefix of the test's own, kept in the build tree: a copy of the
    environment's template (no second wineboot), with these registry values
    added. Made again when the values or the template change.

    registry_values: (key, value name, type, data) rows for `wine reg add`.
    """
    prefix = BUILD_DIR / "wine-prefixes" / name
    made = prefix / ".quorva-made"
    template = Path(os.environ.get("QUORVA_WINE_TEMPLATE", ""), "system.reg")
    wanted = json.dumps({
        "template": [str(template), template.stat().st_mtime_ns if template.exists() else None],
        "values": [list(map(str, row)) for row in registry_values]})
    if made.exists() and made.read_text() == wanted:
        return prefix
    shutil.rmtree(prefix, ignore_errors=True)
    prefix.parent.mkdir(parents=True, exist_ok=True)
    # Another test's copy may be under way: copy beside it, then rename.
    partial = Path(tempfile.mkdtemp(prefix=f"{name}.", dir=prefix.parent))
    copy_prefix(partial)
    env = dict(os.environ, WINEPREFIX=str(partial))
    for key, value_name, value_type, data in registry_values:
        done = run(["reg", "add", key, "/v", value_name, "/t", value_type, "/d", data, "/f"],
                   env=env)
        if done.returncode != 0:
            raise AssertionError(f"reg add {key} {value_name}: {done.returncode} {done.stderr!r}")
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
