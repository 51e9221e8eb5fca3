"""The update channel end to end: the real host answers "verifyNativeSignature"
and "launchInstaller" sent through the stand-in embedding's script, on
installers signed at build time (update_channel/testing/make_fixtures.py).

Wine's trust check differs from Windows in one known way: it does not insist
on a trusted root. The fixtures are signed with a throwaway self-signed
certificate, so they verify here, where Windows would refuse them
(CERT_E_UNTRUSTEDROOT). The digest is checked on both: the tampered copy fails
everywhere.
"""

import os
import shutil
import tempfile
import threading
import time
import unittest
from pathlib import Path

import host
import slow_installer

CHANNEL = "com.quorva.ai/update"
FIXTURES = host.BUILD_DIR / "update_channel" / "fixtures"

TRUE_REPLY = "0001"
FALSE_REPLY = "0002"
NOT_IMPLEMENTED_REPLY = ""
INVALID_PATH_REPLY = ("01" + "0713" + b"invalid_update_path".hex() + "0717" +
                      b"Update path is invalid.".hex() + "00")


def encoded_size(size: int) -> bytes:
    if size < 254:
        return bytes([size])
    if size <= 0xFFFF:
        return b"\xfe" + size.to_bytes(2, "little")
    return b"\xff" + size.to_bytes(4, "little")


def encoded_string(text) -> bytes:
    data = text.encode("utf-8") if isinstance(text, str) else text
    return b"\x07" + encoded_size(len(data)) + data


def call_hex(method: str, arguments: bytes) -> str:
    """A method call as the Dart side sends it: the name, then the arguments."""
    return (encoded_string(method) + arguments).hex()


def path_arguments(path, key="path") -> bytes:
    """A one-entry map {key: path}."""
    return b"\x0d\x01" + encoded_string(key) + encoded_string(path)


def send(method, arguments) -> str:
    return f"send {CHANNEL} {call_hex(method, arguments)}"


def verify(path) -> str:
    return send("verifyNativeSignature", path_arguments(path))


def launch(path) -> str:
    return send("launchInstaller", path_arguments(path))


def wait_for(path: Path, timeout=30.0) -> bool:
    deadline = time.monotonic() + timeout
    while not path.exists():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def channel_replies(run):
    return [e["hex"] for e in run.of("reply") if e.get("channel") == CHANNEL]


class UpdateChannelTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue((FIXTURES / "stamp").exists(),
                        f"no fixtures in {FIXTURES}: build the update_channel_fixtures target")
        self.work = Path(tempfile.mkdtemp(prefix="quorva-update-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def copy(self, fixture, name) -> Path:
        """A fixture in the test's own folder, where its markers land."""
        target = self.work / name
        shutil.copyfile(FIXTURES / fixture, target)
        return target

    def win(self, path) -> str:
        return host.windows_path(path)

    def test_replies_and_starts_for_each_fixture(self):
        signed = self.copy("signed_installer.exe", "Signed.exe")
        upper = self.copy("signed_installer_upper.EXE", "Upper.EXE")
        nsis = self.copy("nsis_installer.exe", "QuorvaSetup.exe")
        unsigned = self.copy("unsigned_installer.exe", "Unsigned.exe")
        tampered = self.copy("tampered_installer.exe", "Tampered.exe")
        nsis_unsigned = self.copy("nsis_installer_unsigned.exe", "UnsignedSetup.exe")
        non_ascii = self.copy("signed_installer.exe", "Установщик 安装.exe")
        missing = self.work / "Missing.exe"
        long_name = self.work / ("x" * 240 + ".exe")  # over 253 bytes as a Windows path

        cases = [
            # (script line, expected reply)
            (verify(self.win(signed)), TRUE_REPLY),
            (verify(self.win(upper)), TRUE_REPLY),
            (verify(self.win(nsis)), TRUE_REPLY),
            (verify(self.win(non_ascii)), TRUE_REPLY),
            (verify(self.win(unsigned)), FALSE_REPLY),
            (verify(self.win(tampered)), FALSE_REPLY),
            (verify(self.win(nsis_unsigned)), FALSE_REPLY),
            (verify(self.win(missing)), FALSE_REPLY),
            (verify(self.win(long_name)), FALSE_REPLY),
            (verify(self.win(signed) + ".txt"), FALSE_REPLY),
            (send("verifyNativeSignature", path_arguments(self.win(signed), key="Path")),
             INVALID_PATH_REPLY),
            (send("verifyNativeSignature", b"\x00"), INVALID_PATH_REPLY),
            (send("VerifyNativeSignature", path_arguments(self.win(signed))), NOT_IMPLEMENTED_REPLY),
            (launch(self.win(unsigned)), FALSE_REPLY),
            (launch(self.win(tampered)), FALSE_REPLY),
            (launch(self.win(nsis_unsigned)), FALSE_REPLY),
            (launch(self.win(missing)), FALSE_REPLY),
            (launch(self.win(signed)), TRUE_REPLY),
            (launch(self.win(upper)), TRUE_REPLY),
            (launch(self.win(nsis)), TRUE_REPLY),
            (launch(self.win(non_ascii)), TRUE_REPLY),
        ]
        # The started installers outlive the host; the pause only lets the
        # last answers come from the update worker before the window closes.
        script = [line for line, _ in cases] + ["sleep 8000", "close"]
        run = host.run_host(script=script, env={"TEST_INSTALLER_WAIT_MS": "0"}, timeout=180)

        self.assertEqual(run.exit_code, 0, run.stderr)
        self.assertEqual(channel_replies(run), [reply for _, reply in cases])
        for started in (signed, upper, nsis, non_ascii):
            self.assertTrue(wait_for(Path(f"{started}.started")), f"{started.name} did not run")
        for refused in (unsigned, tampered, nsis_unsigned):
            self.assertFalse(Path(f"{refused}.started").exists(), f"{refused.name} ran")

    def test_started_installer_outlives_the_host(self):
        # The usual update: start the installer, then quit so that it can
        # replace the program's files. The installer is started outside the
        # host's job, so the host's end does not end it.
        installer = self.copy("signed_installer.exe", "Setup.exe")
        started, finished = Path(f"{installer}.started"), Path(f"{installer}.finished")
        wait_ms = 20000  # longer than the host takes to end on a busy machine

        with host.start_host(script=[launch(self.win(installer)), "sleep 600000"],
                             env={"TEST_INSTALLER_WAIT_MS": str(wait_ms)}) as running:
            running.wait_for_event("reply")
            slow_installer.close_window()
            # The host's end, not the end of its output: under Wine the
            # installer holds on to the host's standard output and error.
            while running.process.poll() is None:
                time.sleep(0.05)
            finished_before_the_host_ended = finished.exists()
            run = running.wait()
        self.assertEqual(run.exit_code, 0, run.stderr)
        self.assertEqual(channel_replies(run), [TRUE_REPLY])
        self.assertTrue(wait_for(started), "the installer did not start")
        self.assertFalse(finished_before_the_host_ended, "raise wait_ms: this run shows nothing")
        self.assertTrue(wait_for(finished, timeout=wait_ms / 1000 + 30),
                        "the installer ended with the host")

    def test_flood_is_answered_in_order_without_growing(self):
        signed = self.copy("signed_installer.exe", "Signed.exe")
        kinds = [
            (verify(self.win(signed)), TRUE_REPLY),
            (verify(self.win(signed) + ".txt"), FALSE_REPLY),
            (send("verifyNativeSignature", b"\x00"), INVALID_PATH_REPLY),
            (send("checkForUpdates", path_arguments(self.win(signed))), NOT_IMPLEMENTED_REPLY),
        ]
        count = 10_000
        cases = [kinds[i % len(kinds)] for i in range(count)]
        # The window is closed from outside once every call is answered (the
        # answers come from the update worker, in their own time).
        script = [line for line, _ in cases] + ["sleep 600000"]

        samples = []  # (replies so far, resident kilobytes)
        result = {}
        tag = f"flood-{os.getpid()}-{time.monotonic_ns()}"
        runner = threading.Thread(target=lambda: result.update(
            run=host.run_host(script=script, env={"QUORVA_E2E_TAG": tag}, timeout=900)))
        runner.start()
        pid = None
        closed = False
        while runner.is_alive():
            if pid is None:
                pid = find_host(tag)
            if pid is not None:
                replies, resident = progress(pid)
                if resident is not None:
                    samples.append((replies, resident))
                if replies >= count and not closed:
                    time.sleep(1)  # a last memory sample after the last reply
                    slow_installer.close_window()
                    closed = True
            time.sleep(0.2)
        runner.join()

        run = result["run"]
        self.assertEqual(run.exit_code, 0, run.stderr)
        replies = channel_replies(run)
        self.assertEqual(len(replies), count)
        self.assertEqual(replies, [reply for _, reply in cases])

        # Resident memory while the first fifth of the calls is answered,
        # against while the last fifth is: anything kept per call (a
        # verification state, a result object, a copy of the path) would grow
        # it by megabytes. Measured: the host settles within the first few
        # hundred calls and then moves by under a megabyte.
        early = [kb for done, kb in samples if count // 10 <= done < count // 5]
        late = [kb for done, kb in samples if count * 4 // 5 <= done < count]
        self.assertTrue(early and late, f"too few memory samples: {samples[:5]}...")
        growth_kb = max(late) - max(early)
        print(f"\nflood: {count} calls answered in order; resident at most {max(early)} kB "
              f"over calls {count // 10}-{count // 5}, at most {max(late)} kB over calls "
              f"{count * 4 // 5}-{count} ({growth_kb:+} kB)")
        self.assertLess(growth_kb, 4096)


def find_host(tag):
    """The process id of the host started with QUORVA_E2E_TAG=tag, or None."""
    wanted = f"QUORVA_E2E_TAG={tag}".encode()
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            command = (entry / "cmdline").read_bytes()
            environ = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if b"quorva_ai.exe" in command and wanted in environ:
            return int(entry.name)
    return None


def progress(pid):
    """(replies written to the host's report so far, resident kB or None)."""
    try:
        status = Path(f"/proc/{pid}/status").read_text()
        environ = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    except OSError:
        return 0, None
    resident = next((int(line.split()[1]) for line in status.splitlines()
                     if line.startswith("VmRSS:")), None)
    replies = 0
    for item in environ:
        if item.startswith(b"STAND_IN_EMBEDDING_REPORT="):
            report = Path(item.split(b"=", 1)[1].decode()[2:].replace("\\", "/"))
            if report.exists():
                replies = report.read_bytes().count(b'"event":"reply"')
    return replies, resident


if __name__ == "__main__":
    unittest.main()
