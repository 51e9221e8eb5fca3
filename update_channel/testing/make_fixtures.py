#!/usr/bin/env python3
"""Makes the update channel's signed and unsigned installer fixtures.

usage: make_fixtures.py OUT_DIR TEST_INSTALLER_EXE NSIS_SCRIPT

Everything is made afresh in OUT_DIR with Debian's tools: a throwaway
code-signing certificate and key (openssl), the test installer signed with
them (osslsigncode), an unsigned copy, a copy with one byte changed after
signing, a signed copy whose name ends in ".EXE", and an NSIS installer
(makensis) signed the same way. The key never leaves the build tree.
"""

import shutil
import subprocess
import sys
from pathlib import Path

# A byte of the DOS stub's message: covered by the signature's digest, unused
# when the program runs.
TAMPERED_OFFSET = 0x60


def run(*command):
    completed = subprocess.run([str(c) for c in command], capture_output=True)
    if completed.returncode != 0:
        sys.stderr.write(completed.stdout.decode(errors="replace"))
        sys.stderr.write(completed.stderr.decode(errors="replace"))
        raise SystemExit(f"{command[0]} failed with exit code {completed.returncode}")


def sign(cert, key, source, target):
    target.unlink(missing_ok=True)
    run("osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Quorva AI test installer",
        "-h", "sha256", "-in", source, "-out", target)


def main():
    out_dir, program, nsis_script = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    out_dir.mkdir(parents=True, exist_ok=True)
    key = out_dir / "signing-key.pem"
    cert = out_dir / "signing-cert.pem"
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3650",
        "-subj", "/CN=Quorva AI Test Code Signing", "-keyout", key, "-out", cert,
        "-addext", "keyUsage=critical,digitalSignature",
        "-addext", "extendedKeyUsage=codeSigning")

    shutil.copyfile(program, out_dir / "unsigned_installer.exe")
    sign(cert, key, program, out_dir / "signed_installer.exe")
    shutil.copyfile(out_dir / "signed_installer.exe", out_dir / "signed_installer_upper.EXE")

    data = bytearray((out_dir / "signed_installer.exe").read_bytes())
    data[TAMPERED_OFFSET] ^= 0x01
    (out_dir / "tampered_installer.exe").write_bytes(bytes(data))

    nsis_unsigned = out_dir / "nsis_installer_unsigned.exe"
    run("makensis", "-V2", f"-DOUTFILE={nsis_unsigned}", nsis_script)
    sign(cert, key, nsis_unsigned, out_dir / "nsis_installer.exe")

    (out_dir / "stamp").write_text("made\n")


if __name__ == "__main__":
    main()
