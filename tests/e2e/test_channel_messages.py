"""Messages on the host's channel "com.quorva.ai/update" as the Dart side sends
them: what reply bytes reach the embedding for an error, a success, a method
the host does not know and a message that is no method call, and the lines the
host writes to standard error for the latter."""

import unittest

from harness import host
from harness.messages import CHANNEL, INVALID_PATH_REPLY, call_hex, path_arguments, send_hex


# (what is sent, the reply expected), in the order of the script.
MESSAGES = [
    (call_hex("launchInstaller"), INVALID_PATH_REPLY),
    (call_hex("verifyNativeSignature", path_arguments("setup.msi")), "0002"),
    (call_hex("checkForUpdates", path_arguments("a.exe")), ""),
    # Bytes after the arguments item are ignored.
    (call_hex("verifyNativeSignature", path_arguments("a.txt")) + "ff0102", "0002"),
    ("", ""),
    ("0301000000", ""),
]

UNABLE = "Unable to construct method call from message on channel com.quorva.ai/update"
NOT_A_NAME = "Invalid method call; method name is not a string."
INVALID_READ = "Invalid read in StandardCodecByteStreamReader"


class ChannelMessagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        script = [send_hex(message) for message, _ in MESSAGES]
        # The calls are answered from the update channel's worker: the window
        # is closed once every message has its answer.
        with host.start_host(script=script) as running:
            running.wait_for_events("reply", count=len(MESSAGES), channel=CHANNEL)
            running.close_window()
            cls.run_ = running.wait()

    def test_host_ends_normally(self):
        self.assertEqual(self.run_.exit_code, 0, self.run_.stderr)

    def test_each_message_gets_its_reply_once(self):
        replies = [e["hex"] for e in self.run_.of("reply") if e["channel"] == CHANNEL]
        # A message that is no call is answered at once, a call once the
        # worker has handled it, so only the calls keep their order among
        # themselves (test_update_channel checks that order).
        self.assertCountEqual(replies, [reply for _, reply in MESSAGES])
        self.assertEqual(self.run_.of("no_reply"), [])
        self.assertEqual(self.run_.of("reply_rejected"), [])

    def test_messages_that_are_no_call_are_reported(self):
        lines = [line.rstrip("\r") for line in self.run_.stderr.splitlines()]
        # The zero-byte message, then the one whose name is an integer.
        expected = [INVALID_READ, NOT_A_NAME, UNABLE, NOT_A_NAME, UNABLE]
        self.assertEqual([line for line in lines if line in expected], expected)


if __name__ == "__main__":
    unittest.main()
