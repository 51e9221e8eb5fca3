"""scripts/package refuses what must not become a release: a bundle of this
repository's stand-in libraries or without the application's data, and a
successor CA for a bundle it cannot rebuild. (Packaging itself, with
--allow-stand-ins, is exercised by the installer fixtures of every build.)"""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

import host

PACKAGE = host.SOURCE_DIR / "scripts" / "package"
MARKER = b"QuorvaStandInLibrary"


def real_looking_bundle(folder: Path) -> Path:
    """The built bundle with the stand-ins' marker export renamed (same
    length), as far as the check can tell the real libraries, and the
    application's data in place."""
    bundle = folder / "bundle"
    shutil.copytree(host.BUNDLE_DIR, bundle)
    for library in bundle.glob("*.dll"):
        data = library.read_bytes()
        assert MARKER in data, library
        library.write_bytes(data.replace(MARKER, b"QuorvaRealLibrary000"))
    for name in ("app.so", "icudtl.dat", "flutter_assets/AssetManifest.bin"):
        (bundle / "data" / name).write_bytes(b"\x7fapplication data")
    return bundle


class PackageRefusalTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="quorva-package-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def package(self, *args):
        out = self.work / "setup.exe"
        completed = subprocess.run([str(PACKAGE), *map(str, args), "--out", str(out)],
                                   capture_output=True, text=True, timeout=300,
                                   env=dict(os.environ, QUORVA_SIGN_CERT="", QUORVA_SIGN_KEY=""))
        return completed, out

    def test_refusals(self):
        real = real_looking_bundle(self.work)
        without_app = self.work / "without-app"
        shutil.copytree(real, without_app)
        (without_app / "data" / "app.so").unlink()
        empty_assets = self.work / "empty-assets"
        shutil.copytree(real, empty_assets)
        shutil.rmtree(empty_assets / "data" / "flutter_assets")
        (empty_assets / "data" / "flutter_assets").mkdir()
        not_pem = self.work / "ca.txt"
        not_pem.write_text("no certificate here\n")
        pem = self.work / "ca.pem"
        pem.write_text("-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n")

        # (arguments, what the message must say, what it must not)
        cases = [
            (["--bundle", host.BUNDLE_DIR],
             ["flutter_windows.dll is this repository's stand-in",
              "window_manager_plugin.dll is this repository's stand-in",
              "QUORVA_EMBEDDING_DIR", "--allow-stand-ins"], []),
            (["--bundle", without_app], ["data\\app.so is missing or empty"], ["stand-in,"]),
            (["--bundle", empty_assets], ["data\\flutter_assets is missing or empty"],
             ["stand-in,", "app.so is"]),
            (["--bundle", real, "--also-trust", pem], ["cannot be rebuilt"], []),
            (["--also-trust", not_pem], ["is not a readable PEM file"], []),
        ]
        for args, said, unsaid in cases:
            with self.subTest(args=[str(a) for a in args]):
                completed, out = self.package(*args)
                self.assertEqual(completed.returncode, 2, completed.stderr)
                for text in said:
                    self.assertIn(text, completed.stderr)
                for text in unsaid:
                    self.assertNotIn(text, completed.stderr)
                self.assertFalse(out.exists())

        # The real-looking bundle itself passes the checks.
        completed, out = self.package("--bundle", real)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual(completed.stdout.strip(), str(out))


if __name__ == "__main__":
    unittest.main()
