#!/usr/bin/env python3
"""Makes the update channel's signed and unsigned installer fixtures.

usage: make_fixtures.py OUT_DIR TEST_INSTALLER_EXE NSIS_SCRIPT

Everything is made afresh in OUT_DIR with Debian's tools: three throwaway
self-signed code-signing certificates with their keys (openssl),

  publisher-a   our publisher ("Quorva AI Test")
  publisher-a2  its renewal: a new key, the same subject name
  publisher-b   another publisher: another organisation, the same common name

the test installer signed with A (osslsigncode), an unsigned copy, a copy with
one byte changed after signing, a signed copy whose name ends in ".EXE", an
NSIS installer (makensis) signed with A, and the test installer signed with A2
(renewed_installer.exe) and with B (other_publisher_installer.exe). The
end-to-end tests sign a copy of the host with A (publisher-a-cert.pem,
publisher-a-key.pem). The keys never leave the build tree.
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


PUBLISHERS = {
    "publisher-a": "/C=DE/O=Quorva AI Test/CN=Quorva AI Test Code Signing",
    "publisher-a2": "/C=DE/O=Quorva AI Test/CN=Quorva AI Test Code Signing",
    "publisher-b": "/C=DE/O=Someone Else/CN=Quorva AI Test Code Signing",
}


def make_certificate(out_dir, name, subject):
    """A new key and a self-signed code-signing certificate; (cert, key)."""
    key = out_dir / f"{name}-key.pem"
    cert = out_dir / f"{name}-cert.pem"
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3650",
        "-subj", subject, "-keyout", key, "-out", cert,
        "-addext", "keyUsage=critical,digitalSignature",
        "-addext", "extendedKeyUsage=codeSigning")
    return cert, key


def sign(cert, key, source, target):
    target.unlink(missing_ok=True)
    run("osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Quorva AI test installer",
        "-h", "sha256", "-in", source, "-out", target)


def main():
    out_dir, program, nsis_script = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    out_dir.mkdir(parents=True, exist_ok=True)
    signers = {name: make_certificate(out_dir, name, subject)
               for name, subject in PUBLISHERS.items()}
    cert, key = signers["publisher-a"]

    shutil.copyfile(program, out_dir / "unsigned_installer.exe")
    sign(cert, key, program, out_dir / "signed_installer.exe")
    shutil.copyfile(out_dir / "signed_installer.exe", out_dir / "signed_installer_upper.EXE")

    data = bytearray((out_dir / "signed_installer.exe").read_bytes())
    data[TAMPERED_OFFSET] ^= 0x01
    (out_dir / "tampered_installer.exe").write_bytes(bytes(data))

    nsis_unsigned = out_dir / "nsis_installer_unsigned.exe"
    run("makensis", "-V2", f"-DOUTFILE={nsis_unsigned}", nsis_script)
    sign(cert, key, nsis_unsigned, out_dir / "nsis_installer.exe")

    sign(*signers["publisher-a2"], program, out_dir / "renewed_installer.exe")
    sign(*signers["publisher-b"], program, out_dir / "other_publisher_installer.exe")

    (out_dir / "stamp").write_text("made\n")


if __name__ == "__main__":
    main()
