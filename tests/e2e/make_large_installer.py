#!/usr/bin/env python3
"""Makes the large signed installer of the end-to-end tests and the UI stall
benchmark.

usage: make_large_installer.py OUT PROGRAM CERT KEY [SIZE-IN-MB]

PROGRAM padded with zeros to SIZE-IN-MB (300) after its last section, signed
with CERT and KEY (osslsigncode, SHA-256). The signature covers the padding,
so verifying the file hashes every byte."""

import subprocess
import sys
from pathlib import Path


def main():
    out, program, cert, key = (Path(a) for a in sys.argv[1:5])
    size = int(sys.argv[5]) if len(sys.argv) > 5 else 300
    out.parent.mkdir(parents=True, exist_ok=True)
    padded = out.with_name(out.name + ".unsigned")
    with open(padded, "wb") as target:
        target.write(program.read_bytes())
        target.truncate(size * 1024 * 1024)
    out.unlink(missing_ok=True)
    completed = subprocess.run(
        ["osslsigncode", "sign", "-certs", str(cert), "-key", str(key),
         "-n", "Quorva AI test installer", "-h", "sha256", "-in", str(padded), "-out", str(out)],
        capture_output=True)
    padded.unlink()
    if completed.returncode != 0:
        sys.stderr.write(completed.stdout.decode(errors="replace"))
        sys.stderr.write(completed.stderr.decode(errors="replace"))
        out.unlink(missing_ok=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
