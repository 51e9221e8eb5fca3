#!/usr/bin/env python3
"""Makes the update channel's signed and unsigned installer fixtures.

usage: make_fixtures.py OUT_DIR TEST_INSTALLER_EXE UNVERSIONED_INSTALLER_EXE NSIS_SCRIPT

Everything is made afresh in OUT_DIR with Debian's tools (openssl,
osslsigncode, makensis). Throwaway certification authorities, as a
commercial CA arranges them:

  root          our CA company's root
  policy        a policy CA under it; policy-2 a second one
  ca-1          the issuing CA under policy that our certificates come from;
                ca-1-sibling beside it (the same policy CA and root), and
                ca-1-cousin under policy-2 (the same root only)
  lookalike-*   root, policy and ca-1 again: the very same names, other keys
  offline-root  a root that signatures do not embed (it stands for one in
                the machine's store); ca-4 and ca-4-sibling directly under it
  ca-2          another CA (an enterprise root, say) that anyone could get a
                certificate from
  ca-3          another CA company's CA that a later release will be signed
                under, approved in advance

and two cross-certificates (a CA's own subject and key, issued by another
CA): root-by-ca2 (our root, issued by CA 2) and ca-2-by-root (CA 2, issued
by our root),

and these code-signing certificates, each with its key (NAME-key.pem) and its
chain, leaf first (NAME-cert.pem, what osslsigncode embeds: up to the root,
except where said):

  publisher-a             ours, from CA 1: C=DE, ST=Berlin, L=Berlin,
                          O=Quorva AI Test, an OU, names as PrintableString;
                          its signature also carries the look-alike policy CA
                          and root, as a timestamp authority's chain sits
                          beside ours, and root-by-ca2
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
  sibling                 ours, from CA 1's sibling
  sibling-other-org       another organisation, from CA 1's sibling
  sibling-other-st        our names with another ST, from CA 1's sibling
  cousin                  ours, from the issuing CA under policy-2
  lookalike               ours, from the look-alike CA 1
  offline-host            ours, from CA 4, embedding CA 4 alone (the root is
                          found offline)
  offline-sibling         ours, from CA 4's sibling, up to the offline root
  ca2-under-our-root      our names from CA 2, embedding ca-2-by-root and our
                          root (its chain then runs through our root's key)
  other-town-ca1          our names with another L, from CA 1
  nul-org-ca1             O = "Quorva AI Test\0 (a subsidiary of Evil Corp)",
                          from CA 1 (python3-cryptography)
  real-org-ca1            O = "Quorva AI Test" as the bytes of a REAL, not
                          text, from CA 1

The test installer (version block with product version 50.0.0.0) is signed
with each (NAME_installer.exe, e.g. same-subject-ca2_installer.exe). Besides:
signed_installer.exe (publisher A), an unsigned copy, a copy with one byte
changed after signing, a signed copy whose name ends in ".EXE", an NSIS
installer signed with A, renewed_installer.exe (A2) and
other_publisher_installer.exe (another organisation from CA 1); versions
relative to the signed test host's 2.0.0.0 (version-lower, -swapped: 1.0.0.5,
whose halves swapped would pass, -equal, -higher, signed with A) and the
installer without a version block (version-none_installer.exe). The keys
never leave the build tree.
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
    "version-swapped": (1, 0, 0, 5),
    "version-equal": HOST_VERSION,
    "version-higher": (2, 0, 0, 1),
}

OUR_SUBJECT = ("/C=DE/ST=Berlin/L=Berlin/O=Quorva AI Test/OU=Desktop"
               "/CN=Quorva AI Test Code Signing")
OUR_NAMES = "/C=DE/ST=Berlin/L=Berlin/O=Quorva AI Test/CN=Quorva AI Test Code Signing"

TRUST_SERVICES = "/C=DE/O=Quorva Test Trust Services/CN="
# name: (subject, parent CA or None for a root), parents first.
CAS = {
    "root": (TRUST_SERVICES + "Quorva Test Root CA", None),
    "policy": (TRUST_SERVICES + "Quorva Test Code Signing Policy CA", "root"),
    "policy-2": (TRUST_SERVICES + "Quorva Test Code Signing Policy CA 2", "root"),
    "ca-1": (TRUST_SERVICES + "Quorva Test Code Signing CA 1", "policy"),
    "ca-1-sibling": (TRUST_SERVICES + "Quorva Test Code Signing CA 1b", "policy"),
    "ca-1-cousin": (TRUST_SERVICES + "Quorva Test Code Signing CA 1c", "policy-2"),
    "lookalike-root": (TRUST_SERVICES + "Quorva Test Root CA", None),
    "lookalike-policy": (TRUST_SERVICES + "Quorva Test Code Signing Policy CA",
                         "lookalike-root"),
    "lookalike-ca-1": (TRUST_SERVICES + "Quorva Test Code Signing CA 1", "lookalike-policy"),
    "offline-root": (TRUST_SERVICES + "Quorva Test Offline Root CA", None),
    "ca-4": (TRUST_SERVICES + "Quorva Test Code Signing CA 4", "offline-root"),
    "ca-4-sibling": (TRUST_SERVICES + "Quorva Test Code Signing CA 4b", "offline-root"),
    "ca-2": ("/C=US/O=Another Test Authority/CN=Another Test Code Signing CA", None),
    "ca-3": ("/C=DE/O=Successor Test Trust/CN=Successor Test Code Signing CA 3", None),
}

# name: (subject, issuing CA or None for self-signed, string mask)
LEAVES = {
    "publisher-a": (OUR_SUBJECT, "ca-1", "default"),
    "publisher-a2": (OUR_NAMES, "ca-1", "utf8only"),
    "publisher-a-ev": ("/C=DE/ST=Berlin/L=Berlin/O=Quorva AI Test/serialNumber=HRB 123456"
                       "/jurisdictionC=DE/jurisdictionL=Berlin/CN=Quorva AI Test Code Signing",
                       "ca-1", "utf8only"),
    "same-subject-ca2": (OUR_SUBJECT, "ca-2", "default"),
    "other-org-ca1": ("/C=DE/ST=Berlin/O=Someone Else/CN=Quorva AI Test Code Signing", "ca-1",
                      "default"),
    "other-country-ca1": ("/C=AT/ST=Berlin/O=Quorva AI Test/CN=Quorva AI Test Code Signing",
                          "ca-1", "default"),
    "self-signed": (OUR_SUBJECT, None, "default"),
    "successor-ca3": (OUR_NAMES, "ca-3", "utf8only"),
    "successor-ca3-other-org": ("/C=DE/ST=Berlin/O=Someone Else/CN=Quorva AI Test Code Signing",
                                "ca-3", "utf8only"),
    "sibling": (OUR_NAMES, "ca-1-sibling", "utf8only"),
    "sibling-other-org": ("/C=DE/ST=Berlin/O=Someone Else/CN=Quorva AI Test Code Signing",
                          "ca-1-sibling", "utf8only"),
    "sibling-other-st": ("/C=DE/ST=Hamburg/O=Quorva AI Test/CN=Quorva AI Test Code Signing",
                         "ca-1-sibling", "utf8only"),
    "cousin": (OUR_NAMES, "ca-1-cousin", "utf8only"),
    "lookalike": (OUR_SUBJECT, "lookalike-ca-1", "default"),
    "offline-host": (OUR_NAMES, "ca-4", "utf8only"),
    "offline-sibling": (OUR_NAMES, "ca-4-sibling", "utf8only"),
    "ca2-under-our-root": (OUR_NAMES, "ca-2", "utf8only"),
    "other-town-ca1": ("/C=DE/ST=Berlin/L=Potsdam/O=Quorva AI Test/CN=Quorva AI Test Code Signing",
                       "ca-1", "utf8only"),
}

# Cross-certificates: name: (the CA whose subject and key it carries, issuer).
CROSS_CERTIFICATES = {"root-by-ca2": ("root", "ca-2"), "ca-2-by-root": ("ca-2", "root")}

# Leaves whose organisation openssl cannot write: name: (the O value as
# UTF8String, the ASN.1 tag it is given instead, or None); issued by CA 1.
# (OpenSSL, and so osslsigncode, reads a REAL in a name, but no OCTET
# STRING or ENUMERATED.)
REAL = 0x09
CRAFTED_ORGANIZATIONS = {
    "nul-org-ca1": ("Quorva AI Test\x00 (a subsidiary of Evil Corp)", None),
    "real-org-ca1": ("Quorva AI Test", REAL),
}

# Chains that stop short of the root: the CAs a leaf's chain PEM ends with.
CHAIN_ENDS = {"offline-host": "ca-4"}
# Chains given as they are, above the leaf.
CHAINS = {"ca2-under-our-root": ["ca-2-by-root", "root"]}
# Certificates a signature carries beside its own chain.
EXTRA_CERTIFICATES = {"publisher-a": ["lookalike-policy", "lookalike-root", "root-by-ca2"]}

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


def make_ca(out_dir, name, subject, parent, serial):
    """A CA certificate, self-signed for a root, else issued by |parent|."""
    key, cert = out_dir / f"{name}-key.pem", out_dir / f"{name}-cert.pem"
    extensions = out_dir / "ca.ext"
    extensions.write_text(CA_EXTENSIONS)
    request = out_dir / f"{name}.csr"
    run("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-config",
        request_config(out_dir, "utf8only"), "-subj", subject, "-keyout", key, "-out", request)
    if parent is None:
        run("openssl", "x509", "-req", "-in", request, "-signkey", key, "-sha256", "-days", "3650",
            "-extfile", extensions, "-out", cert)
    else:
        run("openssl", "x509", "-req", "-in", request, "-CA", out_dir / f"{parent}-cert.pem",
            "-CAkey", out_dir / f"{parent}-key.pem", "-set_serial", str(serial), "-sha256",
            "-days", "3650", "-extfile", extensions, "-out", cert)
    return cert, key


def ca_chain(out_dir, name, end=None):
    """The PEM text of CA |name| and each CA above it, up to its root or to
    |end|."""
    text = ""
    while name is not None:
        text += (out_dir / f"{name}-cert.pem").read_text()
        if name == end:
            break
        name = CAS[name][1]
    return text


def make_leaf(out_dir, name, subject, issuer, string_mask, serial):
    """A code-signing certificate; (chain PEM, key). The chain PEM holds the
    leaf and, for an issued one, the CAs above it."""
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
        chain = leaf.read_text() + (
            "".join((out_dir / f"{ca}-cert.pem").read_text() for ca in CHAINS[name])
            if name in CHAINS else ca_chain(out_dir, issuer, CHAIN_ENDS.get(name)))
    cert = out_dir / f"{name}-cert.pem"
    cert.write_text(chain)
    return cert, key


def make_cross_certificate(out_dir, name, subject_ca, issuer, serial):
    """CA |subject_ca|'s own request (subject and key) issued by |issuer|."""
    extensions = out_dir / "ca.ext"
    run("openssl", "x509", "-req", "-in", out_dir / f"{subject_ca}.csr", "-CA",
        out_dir / f"{issuer}-cert.pem", "-CAkey", out_dir / f"{issuer}-key.pem", "-set_serial",
        str(serial), "-sha256", "-days", "3650", "-extfile", extensions, "-out",
        out_dir / f"{name}-cert.pem")


def der(tag, content):
    """One DER element."""
    length = len(content)
    if length < 0x80:
        return bytes([tag, length]) + content
    size = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size + content


def make_crafted_leaf(out_dir, name, organization, tag, serial):
    """A code-signing certificate from CA 1 whose O openssl cannot write;
    (chain PEM, key) as make_leaf gives them. With |tag|, the O value's
    UTF8String tag is replaced by it (the same length), and the certificate
    signed again."""
    import datetime

    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.hazmat.primitives.asymmetric import padding
    from cryptography.x509.name import _ASN1Type
    from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

    ca_cert = x509.load_pem_x509_certificate((out_dir / "ca-1-cert.pem").read_bytes())
    ca_key = serialization.load_pem_private_key((out_dir / "ca-1-key.pem").read_bytes(), None)
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    o = x509.NameAttribute(NameOID.ORGANIZATION_NAME, organization, _ASN1Type.UTF8String)
    subject = x509.Name([
        x509.NameAttribute(NameOID.COUNTRY_NAME, "DE"),
        x509.NameAttribute(NameOID.STATE_OR_PROVINCE_NAME, "Berlin"),
        x509.NameAttribute(NameOID.LOCALITY_NAME, "Berlin"), o,
        x509.NameAttribute(NameOID.COMMON_NAME, "Quorva AI Test Code Signing")])
    now = datetime.datetime.now(datetime.timezone.utc)
    leaf = (x509.CertificateBuilder().subject_name(subject).issuer_name(ca_cert.subject)
            .public_key(key.public_key()).serial_number(serial)
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=3650))
            .add_extension(x509.KeyUsage(True, False, False, False, False, False, False, False,
                                         False), critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CODE_SIGNING]),
                           critical=False)
            .sign(ca_key, hashes.SHA256()))
    leaf_der = leaf.public_bytes(serialization.Encoding.DER)
    if tag is not None:
        value = organization.encode()
        utf8 = bytes.fromhex("060355040a") + der(0x0C, value)
        tbs = leaf.tbs_certificate_bytes
        assert tbs.count(utf8) == 1
        tbs = tbs.replace(utf8, utf8[:5] + bytes([tag]) + utf8[6:])
        sha256_with_rsa = bytes.fromhex("300d06092a864886f70d01010b0500")
        signature = ca_key.sign(tbs, padding.PKCS1v15(), hashes.SHA256())
        leaf_der = der(0x30, tbs + sha256_with_rsa + der(0x03, b"\x00" + signature))
    leaf_pem = x509.load_der_x509_certificate(leaf_der).public_bytes(serialization.Encoding.PEM)
    key_path, cert = out_dir / f"{name}-key.pem", out_dir / f"{name}-cert.pem"
    key_path.write_bytes(key.private_bytes(serialization.Encoding.PEM,
                                           serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
    cert.write_text(leaf_pem.decode() + ca_chain(out_dir, "ca-1"))
    return cert, key_path


def sign(cert, key, source, target):
    target.unlink(missing_ok=True)
    name = cert.name[:-len("-cert.pem")]
    extra = []
    if name in EXTRA_CERTIFICATES:
        extra_pem = cert.with_name(f"{name}-extra.pem")
        extra_pem.write_text("".join((cert.parent / f"{ca}-cert.pem").read_text()
                                     for ca in EXTRA_CERTIFICATES[name]))
        extra = ["-ac", extra_pem]
    run("osslsigncode", "sign", "-certs", cert, "-key", key, *extra, "-n",
        "Quorva AI test installer", "-h", "sha256", "-in", source, "-out", target)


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
    for serial, (name, (subject, parent)) in enumerate(CAS.items(), 10):
        make_ca(out_dir, name, subject, parent, serial)
    for serial, (name, (subject_ca, issuer)) in enumerate(CROSS_CERTIFICATES.items(), 50):
        make_cross_certificate(out_dir, name, subject_ca, issuer, serial)
    signers = {name: make_leaf(out_dir, name, subject, issuer, mask, serial)
               for serial, (name, (subject, issuer, mask)) in enumerate(LEAVES.items(), 100)}
    for serial, (name, (organization, tag)) in enumerate(CRAFTED_ORGANIZATIONS.items(), 200):
        signers[name] = make_crafted_leaf(out_dir, name, organization, tag, serial)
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
