"""Makes the installers the installer tests run, once per build (a CMake
custom command runs this when the bundle, the next version, the installer
script or scripts/package change).

  make_installer_fixtures.py BUNDLE NEXT_EXE NO_WINDOW_EXE ENGINE OUT_DIR

OUT_DIR receives:
  ca.pem, signer.pem (the signing certificate followed by its CA), signer.key
      a throwaway test CA and a code-signing certificate it issued
  tsa.pem, tsa.key    a timestamping certificate the test CA issued
  setup-current.exe   the bundle as built (version N)
  setup-next.exe      the bundle with NEXT_EXE (version N+1) as quorva_ai.exe
  setup-broken.exe    as setup-next.exe, but its quorva_ai.exe imports a
                      library that no folder has, so it cannot start
  setup-no-window.exe as setup-next.exe, but its quorva_ai.exe is
                      NO_WINDOW_EXE, which runs without showing a window; this
                      installer waits 2 s for a window instead of 30
  versions.txt        "current N" and "next N+1"
Every installer is a test build (scripts/package --test-hooks with ENGINE,
the engine's test build, stand-ins allowed) and it and every PE file in it are signed by signer.pem and
timestamped by tsa.pem, through a timestamp authority on the loopback
interface that runs while they are made.
"""

import shutil
import subprocess
from concurrent.futures import ThreadPoolExecutor
import sys
import tempfile
from pathlib import Path

import pefile

from harness.timestamp_authority import TimestampAuthority, make_tsa_certificate

SOURCE_DIR = Path(__file__).resolve().parents[2]
PACKAGE = SOURCE_DIR / "scripts" / "package"
# A missing library makes the loader refuse the program before it runs.
BROKEN_IMPORT = (b"window_manager_plugin.dll", b"window_manager_plugim.dll")


def run(*command):
    completed = subprocess.run([str(c) for c in command], capture_output=True, text=True)
    if completed.returncode != 0:
        raise SystemExit(f"{command[0]} failed ({completed.returncode}):\n"
                         f"{completed.stdout}{completed.stderr}")


def product_version(path) -> str:
    """The version scripts/package gives an installer of this quorva_ai.exe."""
    fixed = pefile.PE(data=Path(path).read_bytes()).VS_FIXEDFILEINFO[0]
    return (f"{fixed.ProductVersionMS >> 16}.{fixed.ProductVersionMS & 0xFFFF}."
            f"{fixed.ProductVersionLS >> 16}.{fixed.ProductVersionLS & 0xFFFF}")


def make_certificates(out: Path, work: Path):
    """A CA and a code-signing certificate issued by it, with an organisation
    and a country as a publisher's certificate has them."""
    ca_key, ca = work / "ca.key", out / "ca.pem"
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30",
        "-subj", "/C=CH/O=Quorva Test CA/CN=Quorva Test CA", "-keyout", ca_key, "-out", ca,
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    key, request, leaf = out / "signer.key", work / "signer.csr", work / "signer.pem"
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-sha256", "-keyout", key,
        "-out", request, "-subj", "/C=CH/O=Quorva AI Test Publisher/CN=Quorva AI Test Publisher")
    extensions = work / "signer.ext"
    extensions.write_text("basicConstraints=critical,CA:FALSE\n"
                          "keyUsage=critical,digitalSignature\n"
                          "extendedKeyUsage=codeSigning\n")
    run("openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key,
        "-CAserial", work / "ca.srl", "-CAcreateserial", "-days", "30", "-sha256",
        "-extfile", extensions, "-out", leaf)
    (out / "signer.pem").write_bytes(leaf.read_bytes() + ca.read_bytes())
    make_tsa_certificate(ca, ca_key, out / "tsa.pem", out / "tsa.key", work)


def break_import(exe: Path):
    """Renames one imported library in the import table (same length)."""
    pe = pefile.PE(str(exe))
    old, new = BROKEN_IMPORT
    data = bytearray(exe.read_bytes())
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        if entry.dll.lower() == old:
            offset = pe.get_offset_from_rva(entry.struct.Name)
            assert data[offset:offset + len(old)] == entry.dll
            data[offset:offset + len(new)] = new
            break
    else:
        raise SystemExit(f"{exe} does not import {old!r}")
    pe.close()
    exe.write_bytes(bytes(data))


def package(bundle: Path, engine: Path, out: Path, certs: Path, timestamps: TimestampAuthority,
            window_seconds=None):
    # A file in use is given up on after 6 s instead of 60 (a holder of 3 s
    # is waited for), another installer run after 10 s instead of 300.
    waits = "--test-holder-seconds=6 --test-lock-seconds=10"
    if window_seconds:
        waits += f" --test-window-seconds={window_seconds}"
    run(PACKAGE, "--bundle", bundle, "--engine", engine, "--out", out,
        "--cert", certs / "signer.pem", "--key", certs / "signer.key",
        "--timestamp", timestamps.url, "--ca-file", certs / "ca.pem",
        "--tsa-ca-file", certs / "ca.pem", "--allow-stand-ins", "--test-hooks",
        "--first-release", "--define", f"ENGINE_TEST_ARGUMENTS={waits}")


def main(bundle, next_exe, no_window_exe, engine, out):
    bundle, next_exe, engine, out = Path(bundle), Path(next_exe), Path(engine), Path(out)
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    with tempfile.TemporaryDirectory(prefix="quorva-installer-fixtures-") as work:
        work = Path(work)
        make_certificates(out, work)
        # Each installer from a bundle folder of its own: (bundle, installer,
        # how long it gives the new version to show its window).
        installers = [(bundle, "setup-current.exe", None)]
        for name, program, window_seconds in [
                ("next", next_exe, None), ("broken", next_exe, None),
                ("no-window", no_window_exe, 2)]:
            variant = work / name
            shutil.copytree(bundle, variant)
            shutil.copyfile(program, variant / "quorva_ai.exe")
            if name == "broken":
                break_import(variant / "quorva_ai.exe")
            installers.append((variant, f"setup-{name}.exe", window_seconds))
        # Two at a time: signing and compressing keep a core busy each, and
        # this is often the build's last step.
        with TimestampAuthority(out / "tsa.pem", out / "tsa.key") as timestamps, \
                ThreadPoolExecutor(max_workers=2) as pool:
            for made in [pool.submit(package, folder, engine, out / installer, out, timestamps,
                                     window_seconds)
                         for folder, installer, window_seconds in installers]:
                made.result()
    (out / "versions.txt").write_text(
        f"current {product_version(bundle / 'quorva_ai.exe')}\n"
        f"next {product_version(next_exe)}\n")


if __name__ == "__main__":
    main(*sys.argv[1:])
