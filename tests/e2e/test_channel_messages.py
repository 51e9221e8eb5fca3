"""Messages on the host's channel "com.quorva.ai/update" as the Dart side sends
them: what reply bytes reach the embedding for an error, a success, a method
the host does not know and a message that is no method call, and the lines the
host writes to standard error for the latter."""

import unittest

import host

CHANNEL = "com.quorva.ai/update"


def call(method, arguments_hex="00"):
    """A method call: the name as a string item, then the arguments item."""
    name = method.encode()
    return "07" + bytes([len(name)]).hex() + name.hex() + arguments_hex


def path_map(path):
    """The arguments {"path": path}."""
    value = path.encode()
    return "0d010704" + b"path".hex() + "07" + bytes([len(value)]).hex() + value.hex()


INVALID_PATH_ERROR = (
    "01" + "0713" + b"invalid_update_path".hex() + "0717" + b"Update path is invalid.".hex() + "00")

# (what is sent, the reply expected), in the order of the script.
MESSAGES = [
    (call("launchInstaller"), INVALID_PATH_ERROR),
    (call("verifyNativeSignature", path_map("setup.msi")), "0002"),
    (call("checkForUpdates", path_map("a.exe")), ""),
    # Bytes after the arguments item are ignored.
    (call("verifyNativeSignature", path_map("a.txt")) + "ff0102", "0002"),
    ("", ""),
    ("0301000000", ""),
]

UNABLE = "Unable to construct method call from message on channel com.quorva.ai/update"
NOT_A_NAME = "Invalid method call; method name is not a string."
INVALID_READ = "Invalid read in StandardCodecByteStreamReader"


class ChannelMessagesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        script = [f"send {CHANNEL} {message}".rstrip() for message, _ in MESSAGES]
        # The calls are answered from the update channel's worker; the pause
        # lets the last answer in before the window closes (calls still
        # pending then are dropped, which test_update_worker covers).
        cls.run_ = host.run_host(script=script + ["sleep 3000", "close"])

    def test_host_ends_normally(self):
        self.assertEqual(self.run_.exit_code, 0, self.run_.stderr)

    def test_each_message_gets_its_reply_once(self):
        replies = [e["hex"] for e in self.run_.of("reply") if e["channel"] == CHANNEL]
        # A message that is no call is answered at once, a call once the
        # worker has handled it, so only the calls keep their order among
        # themselves (test_update_channel checks that order).
        self.assertCountEqual(replies, [reply for _, reply in MESSAGES])
        self.assertEqual(len(bytes.fromhex(INVALID_PATH_ERROR)), 48)
        self.assertEqual(self.run_.of("no_reply"), [])
        self.assertEqual(self.run_.of("reply_rejected"), [])

    def test_messages_that_are_no_call_are_reported(self):
        lines = [line.rstrip("\r") for line in self.run_.stderr.splitlines()]
        # The zero-byte message, then the one whose name is an integer.
        expected = [INVALID_READ, NOT_A_NAME, UNABLE, NOT_A_NAME, UNABLE]
        self.assertEqual([line for line in lines if line in expected], expected)


if __name__ == "__main__":
    unittest.main()
