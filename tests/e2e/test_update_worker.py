"""The update channel's worker end to end: the window keeps answering while a
large installer is verified, calls are answered in arrival order behind a
slow one, and closing the window with calls pending ends the host at once
without starting anything.

The slow call is a verification of a signed 300 MB installer, made once for
the module (tests/e2e/slow_installer.py); under Wine it takes about 1.4 s,
more on a busy machine."""

import shutil
import tempfile
import time
import unittest
from pathlib import Path

import host
import slow_installer
from test_update_channel import (FALSE_REPLY, INVALID_PATH_REPLY, TRUE_REPLY, channel_replies,
                                 launch, send, verify)

# A gross regression only: the UI thread doing the file work again stalls the
# window for seconds. The figure itself is the benchmark's
# (tests/e2e/ui_stall_benchmark.py); the goal is one frame.
GROSS_STALL_MS = 250


class UpdateWorkerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = Path(tempfile.mkdtemp(prefix="quorva-worker-"))
        cls.large = slow_installer.make(cls.folder)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="quorva-worker-", dir=self.folder))
        self.small = self.work / "Small.exe"
        shutil.copyfile(slow_installer.FIXTURES / "signed_installer.exe", self.small)

    def win(self, path):
        return host.windows_path(path)

    def test_window_answers_while_a_large_installer_is_verified(self):
        stall, replies, run = slow_installer.measure_verification(self.large, self.work)
        print(f"\nlongest WM_NULL round trip while verifying 300 MB: {stall:.1f} ms")
        self.assertEqual(run.exit_code, 0, run.stderr)
        self.assertEqual(replies, [TRUE_REPLY])
        self.assertLess(stall, GROSS_STALL_MS)

    def test_calls_queued_behind_a_slow_one_are_answered_after_it_in_order(self):
        cases = [
            (verify(self.win(self.large)), TRUE_REPLY),
            (verify(self.win(self.small)), TRUE_REPLY),
            (verify(self.win(self.small) + ".txt"), FALSE_REPLY),
            (send("verifyNativeSignature", b"\x00"), INVALID_PATH_REPLY),
            (launch(self.win(self.work / "Missing.exe")), FALSE_REPLY),
            (verify(self.win(self.large)), TRUE_REPLY),
            (verify(self.win(self.small)), TRUE_REPLY),
        ]
        with host.start_host(script=[line for line, _ in cases] + ["sleep 600000"]) as running:
            deadline = time.monotonic() + 300
            while (len([e for e in running.events() if e.get("event") == "reply"]) < len(cases)
                   and time.monotonic() < deadline and running.process.poll() is None):
                time.sleep(0.2)
            slow_installer.close_window()
            run = running.wait(timeout=120)
        self.assertEqual(run.exit_code, 0, run.stderr)
        self.assertEqual(channel_replies(run), [reply for _, reply in cases])
        self.assertEqual(run.of("no_reply"), [])
        self.assertEqual(run.of("reply_rejected"), [])

    def test_closing_with_calls_pending_ends_at_once_and_starts_nothing(self):
        large_copy = self.work / "LargeSetup.exe"
        shutil.copyfile(self.large, large_copy)
        started_markers = [Path(f"{large_copy}.started"), Path(f"{self.small}.started")]
        # Verifications of 300 MB, more than a minute of work, and behind them
        # two starts. The close reaches the host within seconds, so a few of
        # the first verifications may be answered before it; everything after
        # it is dropped and neither start is reached.
        verifications = 40
        queued = ([verify(self.win(self.large))] * verifications +
                  [launch(self.win(large_copy)), launch(self.win(self.small))])
        with host.start_host(script=queued + ["sleep 600000"],
                             env={"TEST_INSTALLER_WAIT_MS": "0"}) as running:
            running.wait_for_event("shown")
            time.sleep(1.0)  # the first verification is under way
            slow_installer.close_window()
            closed_at = time.monotonic()
            # Far less than the queued work would take; the figure is printed.
            run = running.wait(timeout=30)
            ended_after = time.monotonic() - closed_at
        replies = channel_replies(run)
        dropped = len(queued) - len(replies)
        print(f"\nhost ended {ended_after * 1000:.0f} ms after the close was posted "
              f"({len(replies)} calls answered before it, {dropped} pending)")
        self.assertEqual(run.exit_code, 0, run.stderr)
        self.assertLess(len(replies), verifications)
        self.assertEqual(replies, [TRUE_REPLY] * len(replies))
        self.assertEqual(len(run.of("no_reply")), dropped)
        self.assertEqual(run.of("reply_rejected"), [])
        self.assertIn(f"Update channel closed with {dropped} call(s) unanswered; "
                      "they are dropped.", run.stderr.splitlines())
        time.sleep(3)
        for marker in started_markers:
            self.assertFalse(marker.exists(), f"{marker.name}: started after the close")

if __name__ == "__main__":
    unittest.main()
