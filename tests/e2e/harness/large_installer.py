"""The large signed installer (made once per build by
tests/e2e/make_large_installer.py; verifying it takes about 1.4 s under Wine)
and the probe that watches the host's window meanwhile
(tests/e2e/probe/ui_probe.cpp)."""

import re
import shutil
import threading
from pathlib import Path

from . import host, probe, wine
from .messages import channel_replies, verify

# A plugin's stand-in answers on this channel at once, on the UI thread.
PING_CHANNEL = "stand_in/url_launcher_windows_plugin"

FIXTURES = wine.BUILD_DIR / "update_channel" / "fixtures"
LARGE_INSTALLER = wine.BUILD_DIR / "tests" / "e2e" / "large_installer" / "Large.exe"


def large_installer() -> Path:
    if not LARGE_INSTALLER.exists():
        raise AssertionError(f"no {LARGE_INSTALLER}: build the e2e_large_installer target")
    return LARGE_INSTALLER


def link_or_copy(source, target) -> Path:
    """target as a second name of source (no 300 MB copy), or a copy where
    the two are on different file systems."""
    target = Path(target)
    try:
        target.hardlink_to(source)
    except OSError:
        shutil.copyfile(source, target)
    return target


class StallProbe:
    """ui_probe timing the window's answers from another process until stop()
    (or until the window is gone). It writes `ready` after its first answer."""

    def __init__(self, window, folder, env=None):
        self.stop_file = Path(folder) / "probe.stop"
        self.ready = Path(folder) / "probe.ready"
        self.stop_file.unlink(missing_ok=True)
        self.ready.unlink(missing_ok=True)
        self.finished = {}
        self.thread = threading.Thread(target=lambda: self.finished.update(done=probe.probe(
            "stall", window, wine.windows_path(self.stop_file), wine.windows_path(self.ready),
            env=env)))
        self.thread.start()

    def stop(self, timeout=wine.DEADLINE) -> float:
        """The longest WM_NULL round trip seen, in milliseconds."""
        self.stop_file.write_text("stop\n")
        self.thread.join(timeout)
        return longest_stall_ms(self.finished.get("done"))


def measure_verification(installer, folder, timeout=wine.DEADLINE):
    """Runs the host, has it verify |installer| while a probe watches the
    window, pings a plugin's channel right after the call, and closes the
    window from outside once both are answered. Returns (longest stall in ms,
    the update channel's replies, HostRun); HostRun's reply events say
    whether the ping was answered before the verification."""
    ready = Path(folder) / "probe.ready"
    # The call is sent once the probe is timing the window.
    script = [f"await {wine.windows_path(ready)}", verify(wine.windows_path(installer)),
              f"send {PING_CHANNEL} 00"]
    with host.start_host(script=script) as started:
        probe = StallProbe(started.window(), folder, env=started.env)
        started.wait_for_events("reply", count=2, timeout=timeout)
        stall = probe.stop()
        started.close_window()
        run = started.wait()
    return stall, channel_replies(run), run


def answered_channels(run) -> list:
    """The channels of the reply events, in the order they were answered."""
    return [reply["channel"] for reply in run.of("reply")]


def longest_stall_ms(done) -> float:
    if done is None:
        raise AssertionError("the probe did not end")
    found = re.search(rb"longest_ms=([0-9.]+) samples=([0-9]+)", done.stdout)
    if not found:
        raise AssertionError(f"probe said {done.stdout!r} {done.stderr!r}")
    if int(found.group(2)) < 10:
        raise AssertionError(f"the probe hardly ran: {done.stdout!r}")
    return float(found.group(1))
