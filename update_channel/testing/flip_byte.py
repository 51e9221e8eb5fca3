#!/usr/bin/env python3
"""Copies a signed program with one byte of its DOS stub changed: a byte the
signature's digest covers and that nothing reads when the program runs.

usage: flip_byte.py SOURCE TARGET
"""

import sys
from pathlib import Path

# A byte of the DOS stub's message.
OFFSET = 0x60


def flipped(data: bytes) -> bytes:
    changed = bytearray(data)
    changed[OFFSET] ^= 0x01
    return bytes(changed)


if __name__ == "__main__":
    Path(sys.argv[2]).write_bytes(flipped(Path(sys.argv[1]).read_bytes()))
