"""A signed installer large enough that verifying it takes a while (about
1.4 s under Wine for 300 MB), and the probe that watches the host's window
meanwhile (tests/e2e/probe/ui_probe.cpp).

The installer is the build's test installer padded with zeros after its last
section (the signature covers that overlay, so every byte is hashed) and
signed with the fixture certificate, in a folder of the caller's."""

import re
import subprocess
from pathlib import Path

import host

CHANNEL = "com.quorva.ai/update"
FIXTURES = host.BUILD_DIR / "update_channel" / "fixtures"
PROBE = host.BUILD_DIR / "bin" / "ui_probe.exe"
SIZE = 300 * 1024 * 1024


def make(folder, name="Large.exe", size=SIZE) -> Path:
    """Writes the padded, signed installer into folder and returns its path."""
    folder = Path(folder)
    padded = folder / (name + ".unsigned")
    with open(padded, "wb") as out:
        out.write((FIXTURES / "unsigned_installer.exe").read_bytes())
        out.truncate(size)
    target = folder / name
    subprocess.run(["osslsigncode", "sign", "-certs", FIXTURES / "publisher-a-cert.pem",
                    "-key", FIXTURES / "publisher-a-key.pem", "-n", "Quorva AI test installer",
                    "-h", "sha256", "-in", padded, "-out", target],
                   check=True, capture_output=True, timeout=600)
    padded.unlink()
    return target


class StallProbe:
    """ui_probe timing the host window's answers from another process until
    stop() (or until the window is gone)."""

    def __init__(self, folder):
        self.stop_file = Path(folder) / "probe.stop"
        self.stop_file.unlink(missing_ok=True)
        self.process = subprocess.Popen(
            [str(host.WINE_EXEC), str(PROBE), "stall", host.windows_path(self.stop_file)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def stop(self, timeout=120) -> float:
        """The longest WM_NULL round trip seen, in milliseconds."""
        self.stop_file.write_text("stop\n")
        return longest_stall_ms(self.process, timeout)


def measure_verification(installer, folder, timeout=300):
    """Runs the host, has it verify |installer| while a probe watches the
    window, and closes the window from outside once the answer is in.
    Returns (longest stall in ms, the update channel's replies, HostRun)."""
    # The host only sleeps after the call; the window is closed from outside.
    script = ["sleep 1500", verify_line(installer), "sleep 600000"]
    with host.start_host(script=script) as started:
        started.wait_for_event("shown")
        probe = StallProbe(folder)
        started.wait_for_event("reply", timeout=timeout)
        stall = probe.stop()
        close_window()
        run = started.wait(timeout=120)
    replies = [e["hex"] for e in run.of("reply") if e.get("channel") == CHANNEL]
    return stall, replies, run


def longest_stall_ms(probe, timeout=300) -> float:
    stdout, stderr = probe.communicate(timeout=timeout)
    found = re.search(rb"longest_ms=([0-9.]+) samples=([0-9]+)", stdout)
    if not found:
        raise AssertionError(f"probe said {stdout!r} {stderr!r}")
    if int(found.group(2)) < 10:
        raise AssertionError(f"the probe hardly ran: {stdout!r}")
    return float(found.group(1))


def verify_line(installer) -> str:
    """The script line that sends "verifyNativeSignature" on |installer|."""
    def string(text):
        data = text.encode("utf-8")
        size = bytes([len(data)]) if len(data) < 254 else b"\xfe" + len(data).to_bytes(2, "little")
        return b"\x07" + size + data
    call = (string("verifyNativeSignature") + b"\x0d\x01" + string("path") +
            string(host.windows_path(installer)))
    return f"send {CHANNEL} {call.hex()}"


def close_window():
    """Posts WM_CLOSE to the host's window from another process."""
    subprocess.run([str(host.WINE_EXEC), str(PROBE), "close"], check=True,
                   capture_output=True, timeout=120)
