#!/usr/bin/env python3
"""Makes the update channel's signed and unsigned installer fixtures.

usage: make_fixtures.py OUT_DIR TEST_INSTALLER_EXE UNVERSIONED_INSTALLER_EXE NSIS_SCRIPT

Everything is made afresh in OUT_DIR with Debian's tools (openssl,
osslsigncode, makensis). Three throwaway certification authorities:

  ca-1   the CA our publisher's certificates come from
  ca-2   another CA (an enterprise root, say) that anyone could get a
         certificate from
  ca-3   the CA a later release will be signed under, approved in advance

and these code-signing certificates, each with its key (NAME-key.pem) and its
chain, leaf first (NAME-cert.pem, what osslsigncode embeds):

  publisher-a             ours, from CA 1: C=DE, O=Quorva AI Test, an OU,
                          names as PrintableString
  publisher-a2            its renewal from CA 1: a new key, the names as
                          UTF8String, no OU
  publisher-a-ev          ours from CA 1 with serialNumber and jurisdiction
                          fields, as an extended validation certificate has
  same-subject-ca2        publisher A's very subject, from CA 2
  other-org-ca1           another organisation, from CA 1
  other-country-ca1       our organisation name in another country, from CA 1
  self-signed             publisher A's very subject, self-signed
  successor-ca3           our organisation, from CA 3
  successor-ca3-other-org another organisation, from CA 3

The test installer (version block with product version 50.0.0.0) is signed
with each (NAME_installer.exe, e.g. same-subject-ca2_installer.exe). Besides:
signed_installer.exe (publisher A), an unsigned copy, a copy with one byte
changed after signing, a signed copy whose name ends in ".EXE", an NSIS
installer signed with A, renewed_installer.exe (A2) and
other_publisher_installer.exe (another organisation from CA 1); versions
relative to the signed test host's 2.0.0.0 (version-lower, -equal, -higher,
signed with A) and the installer without a version block
(version-none_installer.exe). The keys never leave the build tree.
"""

import shutil
import struct
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written beside the sources
from flip_byte import flipped  # noqa: E402

# The product version of the signed test host (update_channel_trust_test).
HOST_VERSION = (2, 0, 0, 0)
VERSIONS = {
    "version-lower": (1, 99, 0, 0),
    "version-equal": HOST_VERSION,
    "version-higher": (2, 0, 0, 1),
}

OUR_SUBJECT = "/C=DE/O=Quorva AI Test/OU=Desktop/CN=Quorva AI Test Code Signing"

CAS = {
    "ca-1": "/C=DE/O=Quorva Test Trust Services/CN=Quorva Test Code Signing CA 1",
    "ca-2": "/C=US/O=Another Test Authority/CN=Another Test Code Signing CA",
    "ca-3": "/C=DE/O=Quorva Test Trust Services/CN=Quorva Test Code Signing CA 3",
}

# name: (subject, issuing CA or None for self-signed, string mask)
LEAVES = {
    "publisher-a": (OUR_SUBJECT, "ca-1", "default"),
    "publisher-a2": ("/C=DE/O=Quorva AI Test/CN=Quorva AI Test Code Signing", "ca-1", "utf8only"),
    "publisher-a-ev": ("/C=DE/O=Quorva AI Test/serialNumber=HRB 123456"
                       "/jurisdictionC=DE/jurisdictionL=Berlin/CN=Quorva AI Test Code Signing",
                       "ca-1", "utf8only"),
    "same-subject-ca2": (OUR_SUBJECT, "ca-2", "default"),
    "other-org-ca1": ("/C=DE/O=Someone Else/CN=Quorva AI Test Code Signing", "ca-1", "default"),
    "other-country-ca1": ("/C=AT/O=Quorva AI Test/CN=Quorva AI Test Code Signing", "ca-1",
                          "default"),
    "self-signed": (OUR_SUBJECT, None, "default"),
    "successor-ca3": ("/C=DE/O=Quorva AI Test/CN=Quorva AI Test Code Signing", "ca-3",
                      "utf8only"),
    "successor-ca3-other-org": ("/C=DE/O=Someone Else/CN=Quorva AI Test Code Signing", "ca-3",
                                "utf8only"),
}

LEAF_EXTENSIONS = "keyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"
CA_EXTENSIONS = ("basicConstraints=critical,CA:TRUE\n"
                 "keyUsage=critical,keyCertSign,cRLSign\n")


def run(*command):
    completed = subprocess.run([str(c) for c in command], capture_output=True)
    if completed.returncode != 0:
        sys.stderr.write(completed.stdout.decode(errors="replace"))
        sys.stderr.write(completed.stderr.decode(errors="replace"))
        raise SystemExit(f"{command[0]} failed with exit code {completed.returncode}")


def request_config(out_dir, string_mask):
    """An openssl request configuration with the given name string mask:
    "default" writes ASCII names as PrintableString, "utf8only" as UTF8String."""
    config = out_dir / f"request-{string_mask}.cnf"
    config.write_text("[req]\ndistinguished_name = dn\nstring_mask = "
                      f"{string_mask}\nprompt = no\n[dn]\n")
    return config


def make_ca(out_dir, name, subject):
    key, cert = out_dir / f"{name}-key.pem", out_dir / f"{name}-cert.pem"
    extensions = out_dir / "ca.ext"
    extensions.write_text(CA_EXTENSIONS)
    request = out_dir / f"{name}.csr"
    run("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-config",
        request_config(out_dir, "utf8only"), "-subj", subject, "-keyout", key, "-out", request)
    run("openssl", "x509", "-req", "-in", request, "-signkey", key, "-sha256", "-days", "3650",
        "-extfile", extensions, "-out", cert)
    return cert, key


def make_leaf(out_dir, name, subject, issuer, string_mask, serial):
    """A code-signing certificate; (chain PEM, key). The chain PEM holds the
    leaf and, for an issued one, its CA."""
    key, leaf = out_dir / f"{name}-key.pem", out_dir / f"{name}-leaf.pem"
    extensions = out_dir / "leaf.ext"
    extensions.write_text(LEAF_EXTENSIONS)
    request = out_dir / f"{name}.csr"
    run("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-config",
        request_config(out_dir, string_mask), "-subj", subject, "-keyout", key, "-out", request)
    if issuer is None:
        run("openssl", "x509", "-req", "-in", request, "-signkey", key, "-sha256",
            "-days", "3650", "-extfile", extensions, "-out", leaf)
        chain = leaf.read_text()
    else:
        ca_cert, ca_key = out_dir / f"{issuer}-cert.pem", out_dir / f"{issuer}-key.pem"
        run("openssl", "x509", "-req", "-in", request, "-CA", ca_cert, "-CAkey", ca_key,
            "-set_serial", str(serial), "-sha256", "-days", "3650", "-extfile", extensions,
            "-out", leaf)
        chain = leaf.read_text() + ca_cert.read_text()
    cert = out_dir / f"{name}-cert.pem"
    cert.write_text(chain)
    return cert, key


def sign(cert, key, source, target):
    target.unlink(missing_ok=True)
    run("osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Quorva AI test installer",
        "-h", "sha256", "-in", source, "-out", target)


def with_product_version(program, version):
    """The program's bytes with the product version of its version block
    (VS_FIXEDFILEINFO) replaced."""
    data = bytearray(program.read_bytes())
    fixed = data.find(struct.pack("<I", 0xFEEF04BD))
    if fixed < 0:
        raise SystemExit(f"{program} has no version block")
    major, minor, patch, build = version
    struct.pack_into("<II", data, fixed + 16, (major << 16) | minor, (patch << 16) | build)
    return bytes(data)


def main():
    out_dir = Path(sys.argv[1])
    program, unversioned, nsis_script = Path(sys.argv[2]), Path(sys.argv[3]), Path(sys.argv[4])
    out_dir.mkdir(parents=True, exist_ok=True)
    for name, subject in CAS.items():
        make_ca(out_dir, name, subject)
    signers = {name: make_leaf(out_dir, name, subject, issuer, mask, serial)
               for serial, (name, (subject, issuer, mask)) in enumerate(LEAVES.items(), 100)}
    cert, key = signers["publisher-a"]

    for name, signer in signers.items():
        sign(*signer, program, out_dir / f"{name}_installer.exe")
    shutil.copyfile(out_dir / "publisher-a_installer.exe", out_dir / "signed_installer.exe")
    shutil.copyfile(out_dir / "publisher-a2_installer.exe", out_dir / "renewed_installer.exe")
    shutil.copyfile(out_dir / "other-org-ca1_installer.exe",
                    out_dir / "other_publisher_installer.exe")

    shutil.copyfile(program, out_dir / "unsigned_installer.exe")
    shutil.copyfile(out_dir / "signed_installer.exe", out_dir / "signed_installer_upper.EXE")
    (out_dir / "tampered_installer.exe").write_bytes(
        flipped((out_dir / "signed_installer.exe").read_bytes()))

    for name, version in VERSIONS.items():
        unsigned = out_dir / f"{name}_unsigned.exe"
        unsigned.write_bytes(with_product_version(program, version))
        sign(cert, key, unsigned, out_dir / f"{name}_installer.exe")
    sign(cert, key, unversioned, out_dir / "version-none_installer.exe")

    nsis_unsigned = out_dir / "nsis_installer_unsigned.exe"
    run("makensis", "-V2", f"-DOUTFILE={nsis_unsigned}", nsis_script)
    sign(cert, key, nsis_unsigned, out_dir / "nsis_installer.exe")

    (out_dir / "stamp").write_text("made\n")


if __name__ == "__main__":
    main()
