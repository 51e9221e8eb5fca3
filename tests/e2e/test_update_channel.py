"""The update channel end to end: the real host answers "verifyNativeSignature"
and "launchInstaller" sent through the stand-in embedding's script, on
installers signed at build time (update_channel/testing/make_fixtures.py).

Wine's trust check differs from Windows in one known way: it does not insist
on a trusted root. The fixtures are signed by throwaway test CAs that are in
no store, so they verify here, where Windows would refuse them
(CERT_E_UNTRUSTEDROOT). The digest is checked on both: the tampered copy fails
everywhere.

The staged host is an unsigned development build, so it accepts an installer
of any publisher. A copy of it signed with publisher A's certificate accepts
only installers of A's organisation from a CA of its own CA hierarchy (A; A2,
its renewal with a new key and re-encoded names; ours from the sibling of A's
issuing CA, or from an issuing CA under another policy CA of the same root),
also when that copy was modified after signing.
"""

import contextlib
import os
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

from harness import host, probe, wine

sys.path.insert(0, str(wine.SOURCE_DIR / "update_channel" / "testing"))
from flip_byte import flipped  # noqa: E402  the fixtures' own byte change
from harness.messages import (CHANNEL, FALSE_REPLY, INVALID_PATH_REPLY,  # noqa: E402
                             NOT_IMPLEMENTED_REPLY, TRUE_REPLY, channel_replies, launch,
                             path_arguments, send, verify)

FIXTURES = wine.BUILD_DIR / "update_channel" / "fixtures"

# ctest: COST 60

UNSIGNED_HOST_LINE = ("quorva_ai.exe is not signed: installers with any valid signature are "
                      "accepted.")


def answered(script, count, env=None, **options):
    """Runs the host on the script, closes its window once `count` calls are
    answered, and returns the HostRun and the environment it ran with."""
    with host.start_host(script=script, env=env, **options) as running:
        running.wait_for_events("reply", count=count, channel=CHANNEL)
        running.close_window()
        return running.wait(), running.env


class UpdateChannelTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue((FIXTURES / "stamp").exists(),
                        f"no fixtures in {FIXTURES}: build the update_channel_fixtures target")
        self.work = wine.temporary_folder(self, "quorva-update-")

    def copy(self, fixture, name, folder=None) -> Path:
        """A fixture in the test's own folder, where its markers land."""
        target = (folder or self.work) / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(FIXTURES / fixture, target)
        return target

    def win(self, path) -> str:
        return wine.windows_path(path)

    def test_replies_and_starts_for_each_fixture(self):
        signed = self.copy("signed_installer.exe", "Signed.exe")
        upper = self.copy("signed_installer_upper.EXE", "Upper.EXE")
        nsis = self.copy("nsis_installer.exe", "QuorvaSetup.exe")
        unsigned = self.copy("unsigned_installer.exe", "Unsigned.exe")
        tampered = self.copy("tampered_installer.exe", "Tampered.exe")
        nsis_unsigned = self.copy("nsis_installer_unsigned.exe", "UnsignedSetup.exe")
        non_ascii = self.copy("signed_installer.exe", "Установщик 安装.exe")
        missing = self.work / "Missing.exe"
        long_name = self.work / ("x" * 240 + ".exe")  # over 253 bytes as a Windows path

        cases = [
            # (script line, expected reply)
            (verify(self.win(signed)), TRUE_REPLY),
            (verify(self.win(upper)), TRUE_REPLY),
            (verify(self.win(nsis)), TRUE_REPLY),
            (verify(self.win(non_ascii)), TRUE_REPLY),
            (verify(self.win(unsigned)), FALSE_REPLY),
            (verify(self.win(tampered)), FALSE_REPLY),
            (verify(self.win(nsis_unsigned)), FALSE_REPLY),
            (verify(self.win(missing)), FALSE_REPLY),
            (verify(self.win(long_name)), FALSE_REPLY),
            (verify(self.win(signed) + ".txt"), FALSE_REPLY),
            (send("verifyNativeSignature", path_arguments(self.win(signed), key="Path")),
             INVALID_PATH_REPLY),
            (send("verifyNativeSignature", b"\x00"), INVALID_PATH_REPLY),
            (send("VerifyNativeSignature", path_arguments(self.win(signed))), NOT_IMPLEMENTED_REPLY),
            (launch(self.win(unsigned)), FALSE_REPLY),
            (launch(self.win(tampered)), FALSE_REPLY),
            (launch(self.win(nsis_unsigned)), FALSE_REPLY),
            (launch(self.win(missing)), FALSE_REPLY),
            (launch(self.win(signed)), TRUE_REPLY),
            (launch(self.win(upper)), TRUE_REPLY),
            (launch(self.win(nsis)), TRUE_REPLY),
            (launch(self.win(non_ascii)), TRUE_REPLY),
            (verify(self.win(signed).replace("\\", "/")), TRUE_REPLY),
        ]
        # The started installers outlive the host.
        run, env = answered([line for line, _ in cases], len(cases),
                            env={"TEST_INSTALLER_WAIT_MS": "0"})

        self.assertEqual(run.exit_code, 0, run.stderr)
        self.assertEqual(channel_replies(run), [reply for _, reply in cases])
        for started in (signed, upper, nsis, non_ascii):
            self.assertTrue(wine.wait_for_file(f"{started}.started"), f"{started.name} did not run")
        self.assertEqual(probe.started_programs([unsigned, tampered, nsis_unsigned], env), [])

    def test_only_local_absolute_paths_are_opened(self):
        # A signed installer that every refused form below would reach if the
        # host opened it: each would then be answered true, and started.
        touched = self.copy("signed_installer.exe", "Touched.exe")
        plain = self.win(touched)
        from_bundle = os.path.relpath(touched, wine.BUNDLE_DIR).replace("/", "\\")
        refused = [
            ("device path", "\\\\?\\" + plain),
            ("device namespace", "\\\\.\\" + plain),
            ("drive-relative", "Z:" + from_bundle),
            ("relative", from_bundle),
            ("rooted, no drive", plain[2:]),
            ("data stream", plain + ":Setup.exe"),
            ("UNC", "\\\\server\\share\\Setup.exe"),
        ]
        script = [verify(path) for _, path in refused] + [launch(path) for _, path in refused]
        run, env = answered(script, len(script), env={"TEST_INSTALLER_WAIT_MS": "0"},
                            cwd=wine.BUNDLE_DIR)

        self.assertEqual(run.exit_code, 0, run.stderr)
        replies = channel_replies(run)
        print("\nrefused paths (verifyNativeSignature, launchInstaller):")
        for index, (name, path) in enumerate(refused):
            print(f"  {name:18} {path:70} {replies[index]} {replies[len(refused) + index]}")
        self.assertEqual(replies, [FALSE_REPLY] * (2 * len(refused)))
        self.assertEqual(probe.started_programs([touched], env), [], "a refused path was started")

    def test_a_signed_host_accepts_only_its_own_publisher(self):
        # A: ours; A2: its renewal (new key, names re-encoded, no OU); B:
        # another organisation from our CA; C2: our exact subject from another
        # CA; S: ours from the sibling of our issuing CA (same policy CA and
        # root); S-B: another organisation from it; S-ST: our names with
        # another ST from it; R: ours under another policy CA of our root;
        # L: our names under a hierarchy with our CAs' names and other keys;
        # X: our exact subject, self-signed. A host modified after signing
        # still reads its publisher from its signature and accepts exactly
        # what it did.
        fixtures = {
            "A": "signed_installer.exe",
            "A2": "renewed_installer.exe",
            "B": "other_publisher_installer.exe",
            "C2": "same-subject-ca2_installer.exe",
            "S": "sibling_installer.exe",
            "S-B": "sibling-other-org_installer.exe",
            "S-ST": "sibling-other-st_installer.exe",
            "R": "cousin_installer.exe",
            "L": "lookalike_installer.exe",
            "X": "self-signed_installer.exe",
        }
        signed = {key: TRUE_REPLY if key in ("A", "A2", "S", "R") else FALSE_REPLY
                  for key in fixtures}
        expected = {
            "signed with A": signed,
            "signed, then modified": signed,
            "unsigned": {key: TRUE_REPLY for key in fixtures},
        }
        bundles = {"signed with A": self.signed_bundle(),
                   "signed, then modified": self.signed_bundle(modified=True),
                   "unsigned": wine.BUNDLE_DIR}
        # Both hosts at once, each with installers of its own.
        hosts = {}
        with contextlib.ExitStack() as stack:
            for name, bundle in bundles.items():
                folder = self.work / name.replace(" ", "-")
                installers = {key: self.copy(fixture, f"From{key}.exe", folder)
                              for key, fixture in fixtures.items()}
                script = ([verify(self.win(path)) for path in installers.values()] +
                          [launch(self.win(path)) for path in installers.values()])
                running = stack.enter_context(host.start_host(
                    script=script, bundle=bundle, env={"TEST_INSTALLER_WAIT_MS": "0"}))
                hosts[name] = (running, installers)
            runs = {}
            for name, (running, installers) in hosts.items():
                running.wait_for_events("reply", count=2 * len(installers), channel=CHANNEL)
                running.close_window()
                runs[name] = running.wait()

        measured = {}
        for name, (running, installers) in hosts.items():
            run = runs[name]
            self.assertEqual(run.exit_code, 0, run.stderr)
            replies = channel_replies(run)
            self.assertEqual(len(replies), 2 * len(installers), replies)
            accepted = [key for key in installers if expected[name][key] == TRUE_REPLY]
            refused = probe.started_programs(
                [path for key, path in installers.items() if key not in accepted], running.env)
            started = {key: (wine.wait_for_file(f"{path}.started") if key in accepted
                             else path in refused)
                       for key, path in installers.items()}
            measured[name] = {key: (replies[i], replies[len(installers) + i], started[key])
                              for i, key in enumerate(installers)}
            # The development build says once that it takes any publisher;
            # a signed host says which rule refused each refused call.
            self.assertEqual(run.stderr.count(UNSIGNED_HOST_LINE),
                             1 if name == "unsigned" else 0, run.stderr)
            self.assertNotIn("could not be read", run.stderr)
            refusals = sum(2 for key in installers if expected[name][key] == FALSE_REPLY)
            self.assertEqual(run.stderr.count("Update channel: installer refused by the "),
                             refusals, run.stderr)

        print("\nhost                   installer  verify  launch  started")
        for name, row in measured.items():
            for key, (verified, launched, started) in row.items():
                print(f"{name:22} {key:10} {verified:7} {launched:7} {started}")
        for name, row in measured.items():
            for key, (verified, launched, started) in row.items():
                with self.subTest(host=name, installer=key):
                    self.assertEqual(verified, expected[name][key])
                    self.assertEqual(launched, expected[name][key])
                    self.assertEqual(started, expected[name][key] == TRUE_REPLY)

    def signed_bundle(self, modified=False) -> Path:
        """A copy of the staged bundle whose quorva_ai.exe is signed with A
        (its chain up to the root, and the look-alike hierarchy's policy CA
        and root beside it, as a timestamp authority's chain would be);
        modified: with one byte changed after signing."""
        bundle = self.work / ("modified-bundle" if modified else "signed-bundle")
        shutil.copytree(wine.BUNDLE_DIR, bundle, ignore=shutil.ignore_patterns("quorva_ai.exe"))
        subprocess.run([shutil.which("osslsigncode") or "osslsigncode", "sign",
                        "-certs", FIXTURES / "publisher-a-cert.pem",
                        "-key", FIXTURES / "publisher-a-key.pem",
                        "-ac", FIXTURES / "publisher-a-extra.pem",
                        "-n", "Quorva AI", "-h", "sha256",
                        "-in", wine.BUNDLE_DIR / "quorva_ai.exe",
                        "-out", bundle / "quorva_ai.exe"],
                       check=True, capture_output=True, timeout=60)
        if modified:
            exe = bundle / "quorva_ai.exe"
            exe.write_bytes(flipped(exe.read_bytes()))
        return bundle

    def test_a_version_that_failed_to_start_is_not_started_again(self):
        # The installer's record names 2.0.0.0 as the version it rolled back
        # after it failed to start (in a prefix of this test's own): an
        # installer of exactly that version is refused, a newer one starts.
        prefix = wine.make_wine_prefix("failed-version", [
            (r"HKCU\Software\Quorva AI\Installer", "FailedVersion", "REG_SZ", "2.0.0.0")])
        failed = self.copy("version-equal_installer.exe", "Failed.exe")
        newer = self.copy("version-higher_installer.exe", "Newer.exe")
        run, env = answered([launch(self.win(failed)), launch(self.win(newer))], 2,
                            env={"TEST_INSTALLER_WAIT_MS": "0"}, wine_prefix=prefix)

        self.assertEqual(run.exit_code, 0, run.stderr)
        self.assertEqual(channel_replies(run), [FALSE_REPLY, TRUE_REPLY])
        self.assertIn("Update channel: installer refused by the failed-version rule: its 2.0.0.0 "
                      "did not start after it was last installed and was rolled back.",
                      run.stderr.splitlines())
        self.assertTrue(wine.wait_for_file(f"{newer}.started"), "the newer one did not run")
        self.assertEqual(probe.started_programs([failed], env), [])

    def test_started_installer_outlives_the_host(self):
        # The usual update: start the installer, then quit so that it can
        # replace the program's files. The installer is started outside the
        # host's job, so the host's end does not end it. (The same check on a
        # process inside the job, test_spine's SpawnedProcessTest, sees it
        # ended.)
        installer = self.copy("signed_installer.exe", "Setup.exe")
        started = Path(f"{installer}.started")
        # The installer runs until the test ends it.
        with host.start_host(script=[launch(self.win(installer))],
                             env={"TEST_INSTALLER_WAIT_MS": "600000"}) as running:
            self.assertEqual(running.wait_for_event("reply")["hex"], TRUE_REPLY)
            self.assertTrue(wine.wait_for_file(started), "the installer did not start")
            installer_pid = int(wine.wait_until(lambda: started.read_text().strip()))
            host_pid = running.wait_for_event("first_frame")["pid"]
            # (The installer still running afterwards is ended there.)
            survived = probe.outlives(host_pid, installer_pid, running.close_window,
                                     env=running.env)
            run = running.wait()
        self.assertEqual(run.exit_code, 0, run.stderr)
        self.assertEqual(channel_replies(run), [TRUE_REPLY])
        self.assertTrue(survived, "the installer ended with the host")


class FloodTest(unittest.TestCase):
    def test_flood_is_answered_in_order_without_growing(self):
        work = wine.temporary_folder(self, "quorva-flood-")
        signed = work / "Signed.exe"
        shutil.copyfile(FIXTURES / "signed_installer.exe", signed)
        win = wine.windows_path(signed)
        kinds = [
            (verify(win), TRUE_REPLY),
            (verify(win + ".txt"), FALSE_REPLY),
            (send("verifyNativeSignature", b"\x00"), INVALID_PATH_REPLY),
            (send("checkForUpdates", path_arguments(win)), NOT_IMPLEMENTED_REPLY),
        ]
        count = 10_000
        cases = [kinds[i % len(kinds)] for i in range(count)]
        # The window is closed from outside once every call is answered (the
        # answers come from the update worker, in their own time).
        script = [line for line, _ in cases]

        samples = []  # (replies so far, resident kilobytes)
        tag = f"flood-{os.getpid()}-{time.monotonic_ns()}"
        with host.start_host(script=script, env={"QUORVA_E2E_TAG": tag}) as running:
            pid = wine.wait_until(lambda: find_host(tag))
            self.assertIsNotNone(pid, "the host's process was not found")
            window = running.window()
            deadline = time.monotonic() + 600
            while running.process.poll() is None and time.monotonic() < deadline:
                replies, resident = progress(pid)
                if resident is not None:
                    samples.append((replies, resident))
                if replies >= count:
                    break  # the last sample, taken after the last reply
                time.sleep(0.2)
            probe.close_window(window, env=running.env)
            run = running.wait()

        self.assertEqual(run.exit_code, 0, run.stderr)
        replies = channel_replies(run)
        self.assertEqual(len(replies), count)
        self.assertEqual(replies, [reply for _, reply in cases])

        # Resident memory while the first fifth of the calls is answered,
        # against while the last fifth is: anything kept per call (a
        # verification state, a result object, a copy of the path) would grow
        # it by megabytes. Measured: the host settles within the first few
        # hundred calls and then moves by under a megabyte.
        early = [kb for done, kb in samples if count // 10 <= done < count // 5]
        late = [kb for done, kb in samples if count * 4 // 5 <= done <= count]
        self.assertTrue(early and late, f"too few memory samples: {samples[:5]}...")
        growth_kb = max(late) - max(early)
        print(f"\nflood: {count} calls answered in order; resident at most {max(early)} kB "
              f"over calls {count // 10}-{count // 5}, at most {max(late)} kB over calls "
              f"{count * 4 // 5}-{count} ({growth_kb:+} kB)")
        self.assertLess(growth_kb, 4096)


def find_host(tag):
    """The process id of the host started with QUORVA_E2E_TAG=tag, or None."""
    wanted = f"QUORVA_E2E_TAG={tag}".encode()
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            command = (entry / "cmdline").read_bytes()
            environ = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        if b"quorva_ai.exe" in command and wanted in environ:
            return int(entry.name)
    return None


def progress(pid):
    """(replies written to the host's report so far, resident kB or None)."""
    try:
        status = Path(f"/proc/{pid}/status").read_text()
        environ = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
    except OSError:
        return 0, None
    resident = next((int(line.split()[1]) for line in status.splitlines()
                     if line.startswith("VmRSS:")), None)
    replies = 0
    for item in environ:
        if item.startswith(b"STAND_IN_EMBEDDING_REPORT="):
            report = Path(item.split(b"=", 1)[1].decode()[2:].replace("\\", "/"))
            if report.exists():
                replies = report.read_bytes().count(b'"event":"reply"')
    return replies, resident


if __name__ == "__main__":
    unittest.main()
