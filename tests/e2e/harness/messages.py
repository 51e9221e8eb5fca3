"""Messages of the update channel as the Dart side sends them, the script
lines that send them through the stand-in, and the replies expected: one
builder for every end-to-end test."""

CHANNEL = "com.quorva.ai/update"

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


def call_hex(method: str, arguments: bytes = b"\x00") -> str:
    """A method call: the name, then the arguments item (null by default)."""
    return (encoded_string(method) + arguments).hex()


def path_arguments(path, key="path") -> bytes:
    """A one-entry map {key: path}."""
    return b"\x0d\x01" + encoded_string(key) + encoded_string(path)


def send_hex(message_hex: str, channel=CHANNEL) -> str:
    """The script line that delivers these bytes on the channel."""
    return f"send {channel} {message_hex}".rstrip()


def send(method, arguments=b"\x00") -> str:
    return send_hex(call_hex(method, arguments))


def verify(path) -> str:
    return send("verifyNativeSignature", path_arguments(path))


def launch(path) -> str:
    return send("launchInstaller", path_arguments(path))


def channel_replies(run):
    """The update channel's replies of a HostRun, in the order answered."""
    return run.replies(CHANNEL)
