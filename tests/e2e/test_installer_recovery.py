"""The installer never leaves a broken installation: a next version that
cannot start is rolled back; a file in use, a folder that is not ours or a
staging folder that cannot be written stops the update before anything
changed; and an installer killed at any step leaves the install folder
holding one whole version (or, between the swap's two renames, none and the
previous version beside it), which the next installer run puts right.

All in one Wine prefix of this test's own, with version N installed at the
start of every test (the test installers of make_installer_fixtures.py:
current N, next N+1, and two N+1 that do not start: one whose quorva_ai.exe
imports a library that does not exist, one whose quorva_ai.exe shows no
window). What a complete version is: the files of a clean
install of it, compared byte for byte.
"""

import os
import signal
import unittest

import host
import installer_support as support

SIBLINGS = ["Quorva AI"]


class InstallerRecoveryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for name in ("setup-current.exe", "setup-next.exe", "setup-broken.exe"):
            if not (support.FIXTURES / name).exists():
                raise AssertionError(f"no {support.FIXTURES / name}: build the "
                                     "e2e_installer_fixtures target")
        cls.versions = support.versions()
        cls.prefix = support.Prefix("installer-recovery")
        # What each version's install folder holds, from clean installs.
        cls.complete = {}
        for version in ("next", "current"):
            code = cls.prefix.run_installer(f"setup-{version}.exe", "/S")
            assert code == 0, f"silent install of {version}: exit code {code}"
            cls.complete[version] = support.digests(cls.prefix.folder)
        assert cls.complete["current"] != cls.complete["next"]

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()

    def setUp(self):
        self.work = self.prefix.work / self.id().rsplit(".", 1)[-1]
        self.work.mkdir()
        self.report = self.work / "report.jsonl"
        self.log = self.work / "installer.log"
        (self.work / "script.txt").write_text("", encoding="utf-8")
        # Hosts started here stay open until the test ends them.
        self.env = {"STAND_IN_EMBEDDING_REPORT": host.windows_path(self.report),
                    "STAND_IN_EMBEDDING_SCRIPT": host.windows_path(self.work / "script.txt"),
                    "QUORVA_INSTALLER_LOG": host.windows_path(self.log)}
        self.addCleanup(self.prefix.end_hosts, self.report)
        if support.digests(self.prefix.folder) != self.complete["current"]:
            self.assertEqual(self.prefix.run_installer("setup-current.exe", "/S"), 0)

    def installed_version(self):
        """Which complete version the install folder holds, or what it holds."""
        found = support.digests(self.prefix.folder) if self.prefix.folder.exists() else None
        for version, files in self.complete.items():
            if found == files:
                return version
        return found

    def assert_installed(self, version, siblings=SIBLINGS):
        self.assertEqual(self.installed_version(), version)
        self.assertEqual(self.prefix.siblings(), siblings)
        entry = self.prefix.uninstall_entry()
        self.assertEqual(entry.get("DisplayVersion"), self.versions[version], entry)
        self.assertEqual(entry.get("InstallLocation"), self.prefix.windows_folder)

    def assert_starts(self, report):
        """The installed program starts, shows its window and closes."""
        (self.work / "close.txt").write_text("close\n", encoding="utf-8")
        started = self.prefix.start(self.prefix.installed_exe, env={
            "STAND_IN_EMBEDDING_REPORT": host.windows_path(report),
            "STAND_IN_EMBEDDING_SCRIPT": host.windows_path(self.work / "close.txt")})
        self.assertEqual(started.wait(timeout=support.DEADLINE), 0)
        self.assertIn("shown", support.events(report))

    def test_next_version_that_does_not_start_is_rolled_back(self):
        # installer: the line that says why
        cases = {
            # exits at once: a library it imports does not exist
            "setup-broken.exe": rf"Quorva AI {self.versions['next']} ended \(exit code -?\d+\) "
                                "before showing its window",
            # runs, but shows no window (this installer waits 2 s)
            "setup-no-window.exe": rf"Quorva AI {self.versions['next']} showed no window "
                                   "within 2 s",
        }
        for installer, why in cases.items():
            with self.subTest(installer=installer):
                report = self.work / f"{installer}.jsonl"
                log = self.work / f"{installer}.log"
                env = dict(self.env, STAND_IN_EMBEDDING_REPORT=host.windows_path(report),
                           QUORVA_INSTALLER_LOG=host.windows_path(log))
                self.addCleanup(self.prefix.end_hosts, report)
                code = self.prefix.run_installer(installer, env=env)
                self.assertEqual(code, 5, support.installer_log(log))
                self.assertRegex(support.installer_log(log), why)
                self.assertIn("the previous version is back in place", support.installer_log(log))
                self.assert_installed("current")
                # The installer ended the new version and started version N
                # again, from the install folder.
                self.assertTrue(support.wait_until(lambda: "shown" in support.events(report)),
                                support.events(report))
                self.assertEqual([command for _, command in self.prefix.processes(report)],
                                 [self.prefix.windows_folder + r"\quorva_ai.exe"])
                self.prefix.end_hosts(report)

    def test_refused_before_anything_changes(self):
        holder = None

        def hold_a_file():
            nonlocal holder
            ready = self.work / "held"
            holder = self.prefix.start(support.FILE_HOLDER,
                                       rf"{self.prefix.windows_folder}\flutter_windows.dll",
                                       host.windows_path(ready))
            self.addCleanup(lambda: holder.poll() is None and holder.kill())
            self.assertTrue(support.wait_until(ready.exists), "the file holder did not start")
            return []

        foreign = self.prefix.root / "drive_c" / "Mine"

        def other_folder():
            foreign.mkdir()
            (foreign / "notes.txt").write_text("the user's own\n")
            return [r"/D=C:\Mine"]

        def unwritable_staging():
            (self.prefix.programs / "Quorva AI.staging").write_text("")
            self.addCleanup((self.prefix.programs / "Quorva AI.staging").unlink)
            return []

        # (what to do first, exit code, the line that says why)
        cases = {
            # (the test installers give up after 3 s of retries)
            "file in use": (hold_a_file, 3,
                            rf"{self.prefix.windows_folder}\flutter_windows.dll is in use by "
                            "another program (error 32). The installed version is unchanged."),
            "other folder": (other_folder, 7, r"C:\Mine is not empty and holds no Quorva AI: "
                                              "choose another folder."),
            "staging cannot be written": (
                unwritable_staging, 4,
                f"Quorva AI {self.versions['next']} could not be written completely; "
                "the installed version is unchanged."),
        }
        for name, (prepare, expected_code, line) in cases.items():
            with self.subTest(name):
                self.log.unlink(missing_ok=True)
                args = prepare()
                code = self.prefix.run_installer("setup-next.exe", "/S", *args, env=self.env)
                self.assertEqual(code, expected_code, support.installer_log(self.log))
                self.assertIn(line, support.installer_log(self.log))
                if name != "staging cannot be written":
                    self.assert_installed("current")
                else:
                    self.assert_installed("current", SIBLINGS + ["Quorva AI.staging"])
        self.assertEqual([p.name for p in foreign.iterdir()], ["notes.txt"])

        # Once the file is let go, the installed version still starts.
        holder.kill()
        holder.wait(timeout=support.DEADLINE)
        self.assert_starts(self.work / "after.jsonl")

    def test_installer_killed_at_each_step(self):
        # step: (what the install folder then holds, the folders there)
        cases = {
            "staging": ("current", ["Quorva AI", "Quorva AI.staging"]),
            "swap": (None, ["Quorva AI.previous", "Quorva AI.staging"]),
            "swapped": ("next", ["Quorva AI", "Quorva AI.previous"]),
            "health": ("next", ["Quorva AI", "Quorva AI.previous"]),
        }
        for step, (holds, siblings) in cases.items():
            with self.subTest(step=step):
                pauses = self.work / step
                pauses.mkdir()
                env = dict(self.env, QUORVA_INSTALLER_PAUSE_AT=step,
                           QUORVA_INSTALLER_PAUSE_DIR=host.windows_path(pauses))
                installer = self.prefix.start(support.FIXTURES / "setup-next.exe", env=env)
                self.assertTrue(support.wait_until(lambda: installer.poll() is not None or
                                                   (pauses / f"{step}.reached").exists()))
                self.assertIsNone(installer.poll(), f"the installer ended before {step}")
                os.kill(installer.pid, signal.SIGKILL)
                installer.wait(timeout=support.DEADLINE)
                # A version the installer started keeps running; it is ended
                # so that the next installer run need not wait for it.
                self.prefix.end_hosts(self.report)

                self.assertEqual(self.prefix.siblings(), siblings)
                if holds is None:
                    self.assertFalse(self.prefix.folder.exists())
                    self.assertEqual(support.digests(self.prefix.programs / "Quorva AI.previous"),
                                     self.complete["current"])
                else:
                    self.assertEqual(self.installed_version(), holds)
                    self.assert_starts(pauses / "started.jsonl")

                # The next run puts the leftovers right and installs.
                self.log.unlink(missing_ok=True)
                self.assertEqual(self.prefix.run_installer("setup-next.exe", "/S", env=self.env),
                                 0, support.installer_log(self.log))
                if step != "staging":
                    self.assertIn("putting back the version before it",
                                  support.installer_log(self.log))
                self.assert_installed("next")
                self.assertEqual(self.prefix.run_installer("setup-current.exe", "/S"), 0)
                self.assert_installed("current")


if __name__ == "__main__":
    unittest.main()
