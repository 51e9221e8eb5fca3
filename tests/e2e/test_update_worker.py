"""The update channel's worker end to end: the window keeps answering while a
large installer is verified, calls are answered in arrival order behind a
slow one, and closing the window with calls pending ends the host at once
without starting anything.

The slow call is a verification of the signed 300 MB installer the build
makes (tests/e2e/make_large_installer.py); under Wine it takes about 1.4 s,
more on a busy machine."""

import shutil
import time
import unittest

from harness import host, probe, wine
from harness import large_installer
from harness.messages import (CHANNEL, FALSE_REPLY, INVALID_PATH_REPLY, TRUE_REPLY,
                             channel_replies, launch, send, verify)

# ctest: COST 60

class UpdateWorkerTest(unittest.TestCase):
    def setUp(self):
        self.work = wine.temporary_folder(self, "quorva-worker-")
        self.large = large_installer.large_installer()
        self.small = self.work / "Small.exe"
        shutil.copyfile(large_installer.FIXTURES / "signed_installer.exe", self.small)

    def win(self, path):
        return wine.windows_path(path)

    def test_window_answers_while_a_large_installer_is_verified(self):
        stall, replies, run = large_installer.measure_verification(self.large, self.work)
        print(f"\nlongest WM_NULL round trip while verifying 300 MB: {stall:.1f} ms")
        self.assertEqual(run.exit_code, 0, run.stderr)
        self.assertEqual(replies, [TRUE_REPLY])
        # The ping sent after the call is answered first: the UI thread went
        # on while the worker verified. On the UI thread, the verification
        # would have been answered inside the call, before the ping was read.
        # (How long the window stalls is the benchmark's figure,
        # tests/e2e/ui_stall_benchmark.py, not a pass mark.)
        self.assertEqual(large_installer.answered_channels(run),
                         [large_installer.PING_CHANNEL, CHANNEL])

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
        with host.start_host(script=[line for line, _ in cases]) as running:
            running.wait_for_events("reply", count=len(cases), channel=CHANNEL)
            running.close_window()
            run = running.wait()
        self.assertEqual(run.exit_code, 0, run.stderr)
        self.assertEqual(channel_replies(run), [reply for _, reply in cases])
        self.assertEqual(run.of("no_reply"), [])
        self.assertEqual(run.of("reply_rejected"), [])

    def test_closing_with_calls_pending_ends_at_once_and_starts_nothing(self):
        large_copy = large_installer.link_or_copy(self.large, self.work / "LargeSetup.exe")
        # Verifications of 300 MB, about a minute of work, and behind them
        # two starts. The window is closed once the first answer is in, so
        # the worker is busy with the second; a few more may be answered
        # before the close arrives. Everything after it is dropped and
        # neither start is reached.
        verifications = 40
        queued = ([verify(self.win(self.large))] * verifications +
                  [launch(self.win(large_copy)), launch(self.win(self.small))])
        with host.start_host(script=queued, env={"TEST_INSTALLER_WAIT_MS": "0"}) as running:
            running.wait_for_events("reply", channel=CHANNEL)
            running.close_window()
            closed_at = time.monotonic()
            # Far less than the queued work would take; the figure is printed.
            run = running.wait(timeout=30)
            ended_after = time.monotonic() - closed_at
            env = running.env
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
        # The host has ended, so nothing can start an installer any more.
        self.assertEqual(probe.started_programs([large_copy, self.small], env), [],
                         "started after the close")


if __name__ == "__main__":
    unittest.main()
