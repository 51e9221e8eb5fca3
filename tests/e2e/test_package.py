"""scripts/package: it refuses what must not become a release (a package
without a key and a timestamp server unless --unsigned is asked for; a
bundle of this repository's stand-in libraries or without the application's
data; a bundle of the real libraries whose host is a development build; a
successor CA for a bundle it cannot rebuild; a signature or timestamp that
does not verify; a signed release that no previous release checks, whose
chain embeds no root, or that carries test settings; a bundle holding a
symbolic link; an installer the previous release would not start, as that
release's own check decides),
versions the installer by the host's product version, ships every PE file
without debug information, and signs each with a key held in a PKCS#11
token, each signature timestamped by a timestamp authority on the loopback
interface."""

import os
import shutil
import subprocess
import unittest
from pathlib import Path

import pefile

from harness import wine
from harness import installer as support
from harness.timestamp_authority import TimestampAuthority

PACKAGE = wine.SOURCE_DIR / "scripts" / "package"
# The build's installer engine, packed as uninstall.exe.
ENGINE = wine.BUILD_DIR / "installer_engine" / "uninstall.exe"
MARKER = b"QuorvaStandInLibrary"
# The line only a development build (against the stand-ins) carries.
EXEMPTION = b"quorva_ai.exe is not signed: installers with any valid signature are accepted."
PUBLISHER = "Quorva AI Test Publisher"
SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so"
TOKEN_KEY = "pkcs11:token=signing;object=signer;type=private"
# No signing setting of the caller's environment reaches the tests.
CLEAN_ENV = {name: "" for name in (
    "QUORVA_SIGN_CERT", "QUORVA_SIGN_KEY", "QUORVA_SIGN_PKCS11_MODULE", "QUORVA_SIGN_KEY_PASS_FILE",
    "QUORVA_SIGN_TIMESTAMP_URL", "QUORVA_SIGN_CA_FILE", "QUORVA_SIGN_TSA_CA_FILE")}


def real_looking_bundle(folder: Path, development_host=False) -> Path:
    """The built bundle with the stand-ins' marker export renamed (same
    length), as far as the checks can tell the real libraries, and the
    application's data in place. Its host loses the development build's line
    too, unless development_host."""
    bundle = folder / ("development-host" if development_host else "bundle")
    shutil.copytree(wine.BUNDLE_DIR, bundle)
    for library in bundle.glob("*.dll"):
        data = library.read_bytes()
        assert MARKER in data, library
        library.write_bytes(data.replace(MARKER, b"QuorvaRealLibrary000"))
    exe = bundle / "quorva_ai.exe"
    data = exe.read_bytes()
    assert EXEMPTION in data, "the stand-in build's host carries the development line"
    if not development_host:
        exe.write_bytes(data.replace(EXEMPTION, b"x" * len(EXEMPTION)))
    for name in ("app.so", "icudtl.dat", "flutter_assets/AssetManifest.bin"):
        (bundle / "data" / name).write_bytes(b"\x7fapplication data")
    return bundle


def version_block(path) -> tuple:
    """(file version, product version) of an executable's fixed version block."""
    fixed = pefile.PE(data=Path(path).read_bytes()).VS_FIXEDFILEINFO[0]

    def text(high, low):
        return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"

    return (text(fixed.FileVersionMS, fixed.FileVersionLS),
            text(fixed.ProductVersionMS, fixed.ProductVersionLS))


def is_pe(path: Path) -> bool:
    head = path.read_bytes()[:4096]
    offset = int.from_bytes(head[60:64], "little") if len(head) >= 64 else 0
    return head[:2] == b"MZ" and head[offset:offset + 4] == b"PE\0\0"


def debug_sections(path: Path) -> list:
    """The names of a PE file's DWARF sections."""
    headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", str(path)], check=True,
                             capture_output=True, text=True, timeout=wine.DEADLINE).stdout
    return [word for line in headers.splitlines() for word in line.split()[1:2]
            if word.startswith(".debug_")]


def package(work: Path, *args, env=None):
    """Runs scripts/package with these arguments and the build's engine, the
    installer going to work/setup.exe; returns (the completed process, that
    path)."""
    out = work / "setup.exe"
    completed = subprocess.run([str(PACKAGE), *map(str, args), "--engine", str(ENGINE),
                                "--out", str(out)],
                               capture_output=True, text=True, timeout=wine.DEADLINE * 3,
                               env=dict(os.environ, **CLEAN_ENV, **(env or {})))
    return completed, out


class PackageRefusalTest(unittest.TestCase):
    def setUp(self):
        self.work = wine.temporary_folder(self, "quorva-package-")

    def package(self, *args, env=None):
        return package(self.work, *args, env=env)

    def test_refusals(self):
        real = real_looking_bundle(self.work)
        development = real_looking_bundle(self.work, development_host=True)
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
        cert, key = support.FIXTURES / "signer.pem", support.FIXTURES / "signer.key"
        tsa = "http://127.0.0.1:9"
        release_line = "a release is signed and timestamped: pass --cert PEM"
        # The signing certificate without the CA above it.
        leaf_only = self.work / "leaf-only.pem"
        text = cert.read_text()
        end = "-----END CERTIFICATE-----\n"
        leaf_only.write_text(text[:text.index(end) + len(end)])
        no_checker = self.work / "release-without-check"
        no_checker.mkdir()
        linked = self.work / "linked"
        shutil.copytree(real, linked)
        outside = self.work / "outside.dll"
        (linked / "url_launcher_windows_plugin.dll").rename(outside)
        (linked / "url_launcher_windows_plugin.dll").symlink_to(outside)
        signed = ["--cert", cert, "--key", key, "--timestamp", tsa]

        # (arguments, what the message must say, what it must not, whether it
        # is one line)
        cases = [
            (["--bundle", real], [release_line, "missing: --cert --key --timestamp.",
                                  "For a local test package only, pass --unsigned."], [], True),
            (["--bundle", real, "--cert", cert, "--key", key],
             [release_line, "missing: --timestamp."], [], True),
            (["--bundle", real, "--key", key, "--timestamp", tsa],
             [release_line, "missing: --cert."], [], True),
            (["--bundle", real, "--cert", cert, "--key", TOKEN_KEY, "--timestamp", tsa],
             ["is held in a token (a pkcs11: URI): pass --pkcs11-module"], [TOKEN_KEY], True),
            (["--bundle", real, "--cert", cert, "--key", TOKEN_KEY + ";pin-value=1234",
              "--pkcs11-module", SOFTHSM_MODULE, "--timestamp", tsa],
             ["pass the PIN in a file with --key-pass-file"], ["1234"], True),
            (["--bundle", real, "--cert", cert, "--key", key, "--timestamp", "127.0.0.1:9"],
             ["--timestamp takes the http:// or https:// URL"], [], True),
            (["--bundle", real, "--unsigned", "--cert", cert, "--key", key],
             ["--unsigned makes an unsigned local test package: leave out --cert"], [], True),
            (["--bundle", wine.BUNDLE_DIR, "--unsigned"],
             ["flutter_windows.dll is this repository's stand-in",
              "window_manager_plugin.dll is this repository's stand-in",
              "QUORVA_EMBEDDING_DIR", "--allow-stand-ins"], ["development build"], False),
            (["--bundle", without_app, "--unsigned"], ["data\\app.so is missing or empty"],
             ["stand-in,"], False),
            (["--bundle", empty_assets, "--unsigned"], ["data\\flutter_assets is missing or empty"],
             ["stand-in,", "app.so is"], False),
            # A development host never goes out with the real libraries, stand-ins
            # allowed or not.
            (["--bundle", development, "--unsigned"],
             ["quorva_ai.exe is a development build, which accepts installers with any valid "
              "signature while it is not signed itself"], ["--allow-stand-ins"], False),
            (["--bundle", development, "--unsigned", "--allow-stand-ins"],
             ["quorva_ai.exe is a development build"], [], False),
            (["--bundle", real, "--unsigned", "--also-trust", pem], ["cannot be rebuilt"], [], False),
            (["--unsigned", "--also-trust", not_pem], ["is not a readable PEM file"], [], False),
            # A signed release is checked by the one before it, or says it
            # is the first; its signatures embed the root; it carries no
            # test settings.
            (["--bundle", real, *signed],
             ["a signed release is checked by the release before it: pass --previous"], [], True),
            (["--bundle", real, *signed, "--previous", no_checker],
             [f"{no_checker} holds none"], [], True),
            (["--bundle", real, *signed, "--previous", no_checker, "--first-release"],
             ["pass one of them"], [], True),
            (["--bundle", real, "--cert", leaf_only, "--key", key, "--timestamp", tsa,
              "--first-release"],
             ["does not lead from its signing certificate to a self-signed root"], [], True),
            (["--bundle", real, *signed, "--first-release", "--test-hooks"],
             ["--test-hooks and --define make a test build"], [], True),
            (["--bundle", real, *signed, "--first-release", "--define", "HEALTH_SECONDS=2"],
             ["--test-hooks and --define make a test build"], [], True),
            # makensis would follow the link; the checks here would not.
            (["--bundle", linked, "--unsigned"],
             ["holds symbolic links", "url_launcher_windows_plugin.dll"], [], True),
        ]
        for args, said, unsaid, one_line in cases:
            with self.subTest(args=[str(a) for a in args]):
                completed, out = self.package(*args)
                self.assertEqual(completed.returncode, 2, completed.stderr)
                for text in said:
                    self.assertIn(text, completed.stderr)
                for text in unsaid:
                    self.assertNotIn(text, completed.stderr)
                if one_line:
                    self.assertEqual(len(completed.stderr.strip().splitlines()), 1,
                                     completed.stderr)
                self.assertFalse(out.exists())

        # The real-looking bundle itself passes the checks, unsigned when asked.
        completed, out = self.package("--bundle", real, "--unsigned")
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual(completed.stdout.strip(), str(out))

    def test_signature_that_does_not_verify_is_refused(self):
        """osslsigncode verify ends with 0 when the timestamp fails; the
        package still stops at the first file and ships nothing."""
        other_ca = self.work / "other-ca.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=Another CA", "-keyout", str(self.work / "other-ca.key"),
                        "-out", str(other_ca)], check=True, capture_output=True)
        fixtures = support.FIXTURES
        with TimestampAuthority(fixtures / "tsa.pem", fixtures / "tsa.key") as tsa:
            # (the CAs checked against, the check that fails)
            for anchors, failed in (
                    (["--ca-file", fixtures / "ca.pem", "--tsa-ca-file", other_ca],
                     "Timestamp Server Signature verification: failed"),
                    (["--ca-file", other_ca, "--tsa-ca-file", fixtures / "ca.pem"],
                     "  Signature verification: failed")):
                with self.subTest(failed):
                    completed, out = self.package(
                        "--bundle", wine.BUNDLE_DIR, "--allow-stand-ins",
                        "--cert", fixtures / "signer.pem", "--key", fixtures / "signer.key",
                        "--timestamp", tsa.url, "--first-release", *anchors)
                    self.assertEqual(completed.returncode, 1, completed.stderr)
                    self.assertRegex(completed.stderr, r"scripts/package: the signature or the "
                                     r"timestamp of [\w.]+\.dll did not verify:\n")
                    self.assertIn(failed, completed.stderr)
                    self.assertFalse(out.exists())

    def test_installer_takes_the_product_version(self):
        """A host whose file version differs from its product version is
        packaged as its product version."""
        bundle = self.work / "bundle"
        shutil.copytree(wine.BUNDLE_DIR, bundle)
        exe = bundle / "quorva_ai.exe"
        pe = pefile.PE(str(exe))
        fixed = pe.VS_FIXEDFILEINFO[0]
        fixed.FileVersionMS, fixed.FileVersionLS = (9 << 16) | 8, (7 << 16) | 6
        data = pe.write()
        pe.close()
        exe.write_bytes(data)
        file_version, product_version = version_block(exe)
        self.assertEqual(file_version, "9.8.7.6")
        self.assertNotEqual(product_version, file_version)

        completed, out = self.package("--bundle", bundle, "--unsigned", "--allow-stand-ins")
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertEqual(version_block(out), (product_version, product_version))

    def test_file_name_beyond_ascii(self):
        """Packaged whatever the caller's locale: under the C locale makensis
        crashes on a file name beyond ASCII, so it runs under a UTF-8 one."""
        bundle = self.work / "bundle"
        shutil.copytree(wine.BUNDLE_DIR, bundle)
        (bundle / "data" / "Grüße 日本.txt").write_text("from the application's data\n")
        completed, out = self.package("--bundle", bundle, "--unsigned", "--allow-stand-ins",
                                      env={"LC_ALL": "C"})
        self.assertEqual(completed.returncode, 0, completed.stderr)
        self.assertTrue(out.exists())


class PreviousReleaseTest(unittest.TestCase):
    """--previous: the installer is kept only when the release before would
    start it, as that release's own previous-release-check.exe (kept beside
    its installer, signed as it was released) decides; and the new release's
    own check, written beside the new installer, must start it too."""

    def test_the_previous_release_decides_with_its_own_check(self):
        work = wine.temporary_folder(self, "quorva-package-")
        fixtures = support.FIXTURES
        trust_fixtures = wine.BUILD_DIR / "update_channel" / "fixtures"
        built_check = wine.BUILD_DIR / "bin" / "previous-release-check.exe"

        def release_folder(name, signer, version=None):
            """A previous release's folder whose check is this build's,
            versioned |version| and signed by |signer| (certificate, key)."""
            folder = work / name
            folder.mkdir()
            check = folder / "previous-release-check.exe"
            pe = pefile.PE(str(built_check))
            if version is not None:
                fixed = pe.VS_FIXEDFILEINFO[0]
                fixed.ProductVersionMS = (version[0] << 16) | version[1]
                fixed.ProductVersionLS = (version[2] << 16) | version[3]
            unsigned = work / f"{name}-unsigned.exe"
            unsigned.write_bytes(pe.write())
            pe.close()
            subprocess.run(["osslsigncode", "sign", "-certs", str(signer[0]), "-key",
                            str(signer[1]), "-h", "sha256", "-in", str(unsigned), "-out",
                            str(check)], check=True, capture_output=True, timeout=wine.DEADLINE)
            return folder

        ours = (fixtures / "signer.pem", fixtures / "signer.key")
        with TimestampAuthority(fixtures / "tsa.pem", fixtures / "tsa.key") as tsa:
            signing = ["--bundle", wine.BUNDLE_DIR, "--allow-stand-ins", "--cert", ours[0],
                       "--key", ours[1], "--timestamp", tsa.url, "--ca-file",
                       fixtures / "ca.pem", "--tsa-ca-file", fixtures / "ca.pem"]
            # The first release writes its own check beside its installer.
            first = work / "first"
            first.mkdir()
            completed, out = package(first, *signing, "--first-release")
            self.assertEqual(completed.returncode, 0, completed.stderr)
            self.assertTrue((first / "previous-release-check.exe").is_file())

            # (previous release, the rule its check refuses by, or None)
            cases = [
                (first, None),
                # A release signed under another CA, and one of a later
                # version: rules the new build's own check would not apply.
                (release_folder("another-ca", (trust_fixtures / "publisher-a-cert.pem",
                                               trust_fixtures / "publisher-a-key.pem")), "CA"),
                (release_folder("later", ours, (99, 0, 0, 0)), "version"),
            ]
            for previous, rule in cases:
                with self.subTest(previous=previous.name):
                    folder = work / "next" / previous.name
                    folder.mkdir(parents=True)
                    completed, out = package(folder, *signing, "--previous", previous)
                    if rule is None:
                        self.assertEqual(completed.returncode, 0, completed.stderr)
                        self.assertTrue(out.exists())
                        self.assertTrue((folder / "previous-release-check.exe").is_file())
                        continue
                    self.assertEqual(completed.returncode, 2, completed.stderr)
                    self.assertIn(f"the previous release {previous} would not start this "
                                  "installer:", completed.stderr)
                    self.assertIn(f"refused by the {rule} rule:", completed.stderr)
                    self.assertFalse(out.exists())
                    self.assertFalse((folder / "previous-release-check.exe").exists())


class TokenSignedPackageTest(unittest.TestCase):
    """A package signed with a key held in a (software) PKCS#11 token, as a
    release is: every PE file it installs, its uninstaller and the installer
    carry a signature of the test publisher that verifies against the test
    CA, with a timestamp that verifies against it too; none of the installed
    files keeps the build's debug information."""

    def setUp(self):
        self.work = wine.temporary_folder(self, "quorva-package-")
        tokens = self.work / "tokens"
        tokens.mkdir()
        config = self.work / "softhsm2.conf"
        config.write_text(f"directories.tokendir = {tokens}\nobjectstore.backend = file\n")
        self.token_env = {"SOFTHSM2_CONF": str(config)}
        for command in (
                ["softhsm2-util", "--init-token", "--free", "--label", "signing",
                 "--pin", "1234", "--so-pin", "5678"],
                ["softhsm2-util", "--import", str(support.FIXTURES / "signer.key"),
                 "--token", "signing", "--label", "signer", "--id", "01", "--pin", "1234"]):
            subprocess.run(command, check=True, capture_output=True, timeout=wine.DEADLINE,
                           env=dict(os.environ, **self.token_env))
        self.pin = self.work / "pin.txt"
        self.pin.write_text("1234")

    def verify(self, path: Path) -> str:
        completed = subprocess.run(
            ["osslsigncode", "verify", "-CAfile", str(support.FIXTURES / "ca.pem"),
             "-TSA-CAfile", str(support.FIXTURES / "ca.pem"), "-in", str(path)],
            capture_output=True, text=True, timeout=wine.DEADLINE)
        return completed.stdout + completed.stderr

    def test_every_shipped_pe_file_is_signed_and_timestamped(self):
        fixtures = support.FIXTURES
        with TimestampAuthority(fixtures / "tsa.pem", fixtures / "tsa.key") as tsa:
            completed, installer = package(
                self.work, "--bundle", wine.BUNDLE_DIR, "--allow-stand-ins", "--cert", fixtures / "signer.pem", "--key", TOKEN_KEY,
                "--pkcs11-module", SOFTHSM_MODULE, "--key-pass-file", self.pin,
                "--timestamp", tsa.url, "--ca-file", fixtures / "ca.pem",
                "--tsa-ca-file", fixtures / "ca.pem", "--first-release", env=self.token_env)
            timestamps = tsa.requests
        self.assertEqual(completed.returncode, 0, completed.stderr)
        bundle_pe_files = sorted(p.relative_to(wine.BUNDLE_DIR).as_posix()
                                 for p in wine.BUNDLE_DIR.rglob("*") if p.is_file() and is_pe(p))
        self.assertIn("quorva_ai.exe", bundle_pe_files)
        self.assertIn("flutter_windows.dll", bundle_pe_files)
        # One timestamp for each of them, the engine (uninstall.exe), the
        # installer and the release's check. The script calls no NSIS plug-in.
        self.assertEqual(timestamps, len(bundle_pe_files) + 3)

        # Every PE file inside the installer (no plug-in: it unpacks none at
        # run time) and the check beside it are signed and timestamped.
        unpacked = self.work / "unpacked"
        subprocess.run(["7z", "x", "-y", f"-o{unpacked}", str(installer)], check=True,
                       capture_output=True, timeout=wine.DEADLINE)
        inside = sorted(p for p in unpacked.rglob("*") if p.is_file() and is_pe(p))
        self.assertEqual(sorted(p.name for p in inside),
                         sorted([Path(name).name for name in bundle_pe_files] + ["uninstall.exe"]))
        for path in inside + [installer.parent / "previous-release-check.exe"]:
            with self.subTest(path.relative_to(self.work).as_posix()):
                report = self.verify(path)
                self.assertIn("\nSignature verification: ok\n", report)
                self.assertIn("\nTimestamp Server Signature verification: ok\n", report)

        prefix = support.Prefix("package-signed")
        self.addCleanup(prefix.close)
        self.assertEqual(prefix.run_installer(installer, "/S"), 0)
        installed_pe_files = sorted(p.relative_to(prefix.folder).as_posix()
                                    for p in prefix.folder.rglob("*") if p.is_file() and is_pe(p))
        self.assertEqual(installed_pe_files, sorted(bundle_pe_files + ["uninstall.exe"]))

        # The build's files carry DWARF; what is installed does not.
        self.assertTrue(debug_sections(wine.BUNDLE_DIR / "quorva_ai.exe"))
        for name in installed_pe_files:
            with self.subTest(name):
                self.assertEqual(debug_sections(prefix.folder / name), [])

        for path in [installer] + [prefix.folder / name for name in installed_pe_files]:
            with self.subTest(path.name):
                report = self.verify(path)
                self.assertIn("\nSignature verification: ok\n", report)
                self.assertIn("\nTimestamp Server Signature verification: ok\n", report)
                self.assertNotIn("failed", report)
                self.assertIn(f"Subject: /C=CH/O={PUBLISHER}/CN={PUBLISHER}", report)
                self.assertIn("Issuer : /C=CH/O=Quorva Test CA/CN=Quorva Test CA", report)
                self.assertIn("Subject: /C=CH/O=Quorva Test TSA/CN=Quorva Test TSA", report)


if __name__ == "__main__":
    unittest.main()
