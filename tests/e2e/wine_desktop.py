"""Holds the desktop of the tests' Wine prefix for a whole test run: ctest's
setup and cleanup of the fixture every Windows test requires.

Wine starts the desktop process as a child of the first program that needs
a window, and ends it about a second after the last program using the
desktop has gone. Started by a host, it sits in that host's kill-on-close
job and ends with it, under the feet of the next program that creates a
window (whose CreateWindowExW then fails). Started here by ui_probe, a
program in no job that keeps the desktop in use, it lasts the whole run.

  wine_desktop.py hold       returns once the desktop is held
  wine_desktop.py release    ends the holder"""

import sys
import tempfile
from pathlib import Path

from harness import probe, wine


def hold() -> int:
    with tempfile.TemporaryDirectory(prefix="quorva-desktop-") as folder:
        ready = Path(folder) / "ready"
        # The holder outlives this test, and ctest waits for its test's
        # output to close: it has none of ctest's pipes.
        holder = probe.hold_desktop(ready)
        if wine.wait_until(lambda: ready.exists() or holder.poll() is not None):
            # 3: a holder of an earlier run that was cut short has it.
            if ready.exists() or holder.returncode == 3:
                return 0
            print(f"the desktop holder ended with {holder.returncode}", file=sys.stderr)
            return 1
        print("the desktop holder did not get the desktop in time", file=sys.stderr)
        return 1


def release() -> int:
    code = probe.release_desktop()
    if code != 0:
        print("no desktop holder was running", file=sys.stderr)
    return code


if __name__ == "__main__":
    commands = {"hold": hold, "release": release}
    if len(sys.argv) != 2 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    sys.exit(commands[sys.argv[1]]())
