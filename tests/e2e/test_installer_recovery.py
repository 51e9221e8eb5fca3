"""The installer never leaves a broken installation: a next version that
cannot start is rolled back (one message, a record), a slow but good start
is kept; a file or folder in use, a folder that is not ours or a staging
folder that cannot be written stops the update before anything changed; one
installer runs at a time; an installer killed at any step leaves the install
folder holding one whole version (or, between a swap's two renames, none and
the version to keep beside it), which the next installer run puts right; the
Start-menu entry follows install, update, repair and uninstall, and an
uninstall with a file in use removes nothing.

All in one Wine prefix of this test's own, with version N installed at the
start of every test (the test installers of make_installer_fixtures.py:
current N, next N+1, and two N+1 that do not start: one whose quorva_ai.exe
imports a library that does not exist, one whose quorva_ai.exe shows no
window). What a complete version is: the files of a clean
install of it, compared byte for byte.
"""
# ctest: COST 300

import re
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import host, probe, wine
from harness import installer as support

SIBLINGS = ["Quorva AI"]


class InstalledVersionCase:
    """Version N installed in a Wine prefix of the class's own at the start
    of every test; the test classes below each have one, so that they run
    side by side."""

    @classmethod
    def setUpClass(cls):
        for name in ("setup-current.exe", "setup-next.exe", "setup-broken.exe"):
            if not (support.FIXTURES / name).exists():
                raise AssertionError(f"no {support.FIXTURES / name}: build the "
                                     "e2e_installer_fixtures target")
        cls.versions = support.versions()
        cls.prefix = support.Prefix(cls.__name__)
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
        self.env = {"STAND_IN_EMBEDDING_REPORT": wine.windows_path(self.report),
                    "STAND_IN_EMBEDDING_SCRIPT": wine.windows_path(self.work / "script.txt"),
                    "QUORVA_INSTALLER_LOG": wine.windows_path(self.log)}
        self.addCleanup(self.prefix.end_hosts, self.report)
        self.start_row()

    def start_row(self):
        """Version N installed and nothing else: no program of the prefix
        running (a host, an installer, a file holder), no folder beside the
        install folder, no record. Every row of a table starts here, checked,
        so that a row that failed leaves nothing for the next one to meet."""
        self.prefix.end_running_programs()
        if self.installed_version() != "current" or self.prefix.siblings() != SIBLINGS:
            self.assertEqual(self.prefix.run_installer("setup-current.exe", "/S"), 0)
        self.prefix.delete_recorded_result()
        self.assertEqual(self.installed_version(), "current")
        self.assertEqual(self.prefix.siblings(), SIBLINGS)
        self.assertEqual(self.prefix.recorded_result(), {})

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
            "STAND_IN_EMBEDDING_REPORT": wine.windows_path(report),
            "STAND_IN_EMBEDDING_SCRIPT": wine.windows_path(self.work / "close.txt")})
        self.assertEqual(started.wait(timeout=wine.DEADLINE), 0)
        self.assertIn("shown", support.events(report))

    def start_installer(self, installer, *args, env=None):
        return self.prefix.start(support.FIXTURES / installer, *args, env=env or self.env)

    def assert_recorded(self, code, reason, version="next"):
        record = self.prefix.recorded_result()
        self.assertEqual(record.get("ExitCode"), hex(code), record)
        self.assertEqual(record.get("Version"), self.versions[version], record)
        self.assertRegex(record.get("Reason", ""), reason)
        self.assertRegex(record.get("Time", ""), r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")


    def pause_at(self, step, installer="setup-next.exe", *args):
        """Starts an installer that stops at step; returns it once there."""
        pauses = Path(tempfile.mkdtemp(prefix=f"{step}-", dir=self.work))
        env = dict(self.env, QUORVA_INSTALLER_PAUSE_AT=step,
                   QUORVA_INSTALLER_PAUSE_DIR=wine.windows_path(pauses))
        running = self.start_installer(installer, *args, env=env)
        self.assertTrue(wine.wait_until(lambda: running.poll() is not None or
                                           (pauses / f"{step}.reached").exists()))
        self.assertIsNone(running.poll(), f"the installer ended before {step}")
        running.go = pauses / f"{step}.go"
        return running

    def kill(self, running):
        self.prefix.kill_installer(running)
        # A version the installer started keeps running; it is ended so that
        # the next installer run need not wait for it.
        self.prefix.end_hosts(self.report)


class NewVersionTest(InstalledVersionCase, unittest.TestCase):
    """What a run that gets through leaves: the new version kept only when it
    starts."""

    def test_health_of_the_new_version(self):
        # installer: (environment, exit code, the line that says why, the
        # message a person sees, the version then installed)
        rolled_back = (r"did not start\. The previous version \(" +
                       self.versions["current"].replace(".", r"\.") +
                       r"\) is back in place and was started\.")
        cases = {
            # exits at once: a library it imports does not exist
            "exits at once": (
                "setup-broken.exe", {}, 13,
                rf"Quorva AI {self.versions['next']} ended \(.*\) before showing its window",
                rolled_back, "current"),
            # runs, but shows no window (this installer waits 2 s)
            "no window": (
                "setup-no-window.exe", {}, 13,
                rf"Quorva AI {self.versions['next']} showed no window within 2 s",
                rolled_back, "current"),
            # a probe started before it ends it 2 s after its window showed,
            # with an access violation's code (the version put back is left)
            "crashes 2 s after its window": (
                "setup-next.exe", {}, 13,
                rf"Quorva AI {self.versions['next']} ended \(.*\) within 10 s of showing its "
                "window", rolled_back, "current"),
            # shows its window after 40 s: a slow start, kept
            "slow start": (
                "setup-next.exe", {"STAND_IN_EMBEDDING_START_DELAY_MS": "40000"}, 0,
                rf"Quorva AI {self.versions['next']} is installed\.", None, "next"),
        }
        for row, (installer, extra, expected_code, why, message, version) in cases.items():
            with self.subTest(row):
                self.start_row()
                report = self.work / f"{row}.jsonl"
                log = self.work / f"{row}.log"
                env = dict(self.env, STAND_IN_EMBEDDING_REPORT=wine.windows_path(report),
                           QUORVA_INSTALLER_LOG=wine.windows_path(log), **extra)
                self.addCleanup(self.prefix.end_hosts, report)
                crashing = None
                if row == "crashes 2 s after its window":
                    crashing = self.prefix.start(
                        probe.PROBE, "crash-when-shown",
                        self.prefix.windows_path(self.prefix.installed_exe), 2000, 3221225477,
                        int(wine.DEADLINE * 1000), output=self.work / "crash.out")
                running = self.start_installer(installer, env=env)
                if message:
                    # One message, then the run ends: no page of details waits.
                    self.assertRegex(self.prefix.answer_message_box("Quorva AI Setup"), message)
                self.assertEqual(running.wait(timeout=wine.DEADLINE), expected_code,
                                 support.installer_log(log))
                if crashing:
                    self.assertEqual(crashing.wait(timeout=wine.DEADLINE), 0,
                                     (self.work / "crash.out").read_text(errors="replace"))
                self.assertRegex(support.installer_log(log), why)
                self.assert_installed(version)
                self.assert_recorded(expected_code, message or why)
                if expected_code == 13:
                    # Not offered again until a run succeeds.
                    self.assertEqual(self.prefix.recorded_result().get("FailedVersion"),
                                     self.versions["next"])
                # The version left in place runs from the install folder, with
                # it as its working folder (also after a rollback; so did one
                # that crashed after its window).
                self.assertTrue(wine.wait_until(lambda: "shown" in support.events(report)),
                                support.events(report))
                self.assertEqual([command for _, command in self.prefix.processes(report)],
                                 [self.prefix.windows_folder + r"\quorva_ai.exe"])
                engines = [e for e in host.read_report(report) if e["event"] == "engine_create"]
                self.assertEqual({e["working_folder"] for e in engines},
                                 {self.prefix.windows_folder})
                self.prefix.end_hosts(report)
                if version == "next":
                    self.assertEqual(self.prefix.recorded_result().get("SeenStarting"),
                                     self.versions["next"])
                    self.assertEqual(self.prefix.run_installer("setup-current.exe", "/S"), 0)

class StartMenuEntryTest(InstalledVersionCase, unittest.TestCase):
    """The Start-menu entry and the uninstall entry through install, update,
    repair and uninstall."""

    def test_start_menu_entry_and_uninstall(self):
        shortcut = self.prefix.shortcut
        windows_shortcut = self.prefix.windows_path(shortcut)
        # The first install made it; it starts the installed version in its
        # install folder.
        self.assertTrue(shortcut.exists())
        report = self.work / "shortcut.jsonl"
        self.addCleanup(self.prefix.end_hosts, report)
        started = self.prefix.start("start", windows_shortcut, env={
            "STAND_IN_EMBEDDING_REPORT": wine.windows_path(report)})
        self.assertEqual(started.wait(timeout=wine.DEADLINE), 0)
        self.assertTrue(wine.wait_until(lambda: "shown" in support.events(report)))
        # (start.exe's desktop shell shares the environment)
        self.assertIn(self.prefix.windows_folder + r"\quorva_ai.exe",
                      [command for _, command in self.prefix.processes(report)])
        engines = [e for e in host.read_report(report) if e["event"] == "engine_create"]
        self.assertEqual(engines[0]["working_folder"], self.prefix.windows_folder)
        self.prefix.end_hosts(report)

        # An update leaves it as the user left it (here: removed); a repair
        # makes it again.
        shortcut.unlink()
        self.assertEqual(self.prefix.run_installer("setup-next.exe", "/S"), 0)
        self.assertFalse(shortcut.exists())
        self.assertEqual(self.prefix.run_installer("setup-next.exe", "/S"), 0)
        self.assertTrue(shortcut.exists())
        entry = self.prefix.uninstall_entry()
        self.assertEqual(entry.get("DisplayName"), "Quorva AI")
        # The organisation of the certificate the test installers are signed with.
        self.assertEqual(entry.get("Publisher"), "Quorva AI Test Publisher")
        self.assertEqual(entry.get("DisplayIcon"), self.prefix.windows_folder + r"\quorva_ai.exe,0")
        self.assertGreater(int(entry.get("EstimatedSize", "0"), 16), 0)

        # The quiet uninstall command, started as a person may start it,
        # from the install folder: it moves out of that folder before
        # renaming it, and ends with the run's own exit code.
        quiet = entry.get("QuietUninstallString")
        self.assertEqual(quiet, rf'"{self.prefix.windows_folder}\uninstall.exe" uninstall --silent')

        def uninstall(expected_code, *test_arguments):
            self.log.unlink(missing_ok=True)
            started = self.prefix.start("start", "/d", self.prefix.windows_folder, "/wait",
                                        rf"{self.prefix.windows_folder}\uninstall.exe",
                                        "uninstall", "--silent", *test_arguments, env=self.env)
            self.assertEqual(started.wait(timeout=wine.DEADLINE), expected_code,
                             support.installer_log(self.log))

        # While a file is in use, nothing is removed.
        ready = self.work / "held"
        holder = self.prefix.start(support.FILE_HOLDER,
                                   rf"{self.prefix.windows_folder}\data\icudtl.dat",
                                   wine.windows_path(ready))
        self.addCleanup(self.prefix.end, support.FILE_HOLDER)
        self.assertTrue(wine.wait_until(ready.exists))
        # (It waits as long as the test installers for the holder to let go,
        # not a release's minute.)
        uninstall(11, "--test-holder-seconds=6")
        # (The uninstaller records its own version: all test installers
        # carry the engine of this build, version N.)
        self.assert_recorded(11, r"^Quorva AI could not be removed: .*\\data\\icudtl\.dat is in "
                                 r"use by another program \(error 32\)\. Nothing was removed\.$",
                             version="current")
        self.assert_installed("next")
        self.assertTrue(shortcut.exists())

        # Let go, everything of the application goes: its folders, its entry,
        # its shortcut and the installer's records.
        self.prefix.end(support.FILE_HOLDER)
        holder.wait(timeout=wine.DEADLINE)
        uninstall(0)
        self.assertEqual(self.prefix.siblings(), [], support.installer_log(self.log))
        self.assertEqual(self.prefix.uninstall_entry(), {})
        self.assertFalse(shortcut.exists())
        self.assertEqual(self.prefix.recorded_result(), {})


class RefusedRunTest(InstalledVersionCase, unittest.TestCase):
    """Runs refused before anything changed."""

    def test_refused_before_anything_changes(self):
        holders = []

        def hold(*how_and_path):
            def prepare():
                ready = self.work / f"held{len(holders)}"
                holder = self.prefix.start(support.FILE_HOLDER, *how_and_path,
                                           wine.windows_path(ready))
                holders.append(holder)
                self.addCleanup(self.prefix.end, support.FILE_HOLDER)
                self.assertTrue(wine.wait_until(lambda: ready.exists() or holder.poll()),
                                "the file holder did not start")
                self.assertIsNone(holder.poll(), "the file holder could not hold")
                return []
            return prepare

        def let_go():
            self.prefix.end(support.FILE_HOLDER)
            for holder in holders:
                holder.wait(timeout=wine.DEADLINE)

        foreign = self.prefix.root / "drive_c" / "Mine"

        def other_folder():
            foreign.mkdir()
            (foreign / "notes.txt").write_text("the user's own\n")
            return [r"/D=C:\Mine"]

        small = self.work / "small"

        def small_disk():
            # A 4 MB file system (root may mount one; the new version needs more)
            small.mkdir()
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", str(small)],
                              capture_output=True).returncode != 0:
                self.skipTest("no 4 MB file system can be mounted here")
            self.addCleanup(subprocess.run, ["umount", "-l", str(small)])
            return [rf"/D={wine.windows_path(small)}\QuorvaAI"]

        staging = self.prefix.programs / "Quorva AI.staging"

        def unwritable_staging():
            staging.write_text("")
            self.addCleanup(staging.unlink, missing_ok=True)
            return []

        installed = self.prefix.windows_folder
        in_use = "is in use by another program (error 32). The installed version is unchanged."
        # (what to do first, exit code, the line that says why). The test
        # installers wait 3 s for a holder to let go.
        cases = {
            "file shared for reading": (hold(rf"{installed}\flutter_windows.dll"), 11,
                                        rf"{installed}\flutter_windows.dll {in_use}"),
            # passes a check that allows every sharing; Windows then refuses
            # the folder rename
            "file sharing everything": (
                hold("--share-all", rf"{installed}\url_launcher_windows_plugin.dll"), 11,
                rf"{installed}\url_launcher_windows_plugin.dll {in_use}"),
            "open folder": (hold("--folder", rf"{installed}\data"), 11,
                            rf"{installed}\data {in_use}"),
            "working folder inside": (hold("--working-folder", rf"{installed}\data"), 11,
                                      rf"{installed}\data {in_use}"),
            "other folder": (other_folder, 15, r"C:\Mine is not empty and holds no Quorva AI: "
                                               "choose another folder."),
            "not enough free space": (
                small_disk, 12, f"There is not enough free space for Quorva AI "
                                f"{self.versions['next']} in {wine.windows_path(small)}: "),
            "staging cannot be written": (
                unwritable_staging, 12,
                f"Quorva AI {self.versions['next']} could not be written completely; "
                "the installed version is unchanged."),
        }
        for name, (prepare, expected_code, line) in cases.items():
            with self.subTest(name):
                self.start_row()
                self.log.unlink(missing_ok=True)
                args = prepare()
                code = self.prefix.run_installer("setup-next.exe", "/S", *args, env=self.env)
                let_go()
                self.assertEqual(code, expected_code, support.installer_log(self.log))
                self.assertIn(line, support.installer_log(self.log))
                self.assert_recorded(expected_code, re.escape(line))
                if name != "staging cannot be written":
                    self.assert_installed("current")
                else:
                    self.assert_installed("current", SIBLINGS + ["Quorva AI.staging"])
        self.assertEqual([p.name for p in foreign.iterdir()], ["notes.txt"])
        self.assertEqual(list(small.iterdir()) if small.is_mount() else [], [])

        # A normal run onto the staging folder that cannot be written says so
        # in a message of its own (no NSIS dialog) and records it.
        self.prefix.delete_recorded_result()
        self.log.unlink(missing_ok=True)
        running = self.start_installer("setup-next.exe")
        self.assertIn("could not be written completely",
                      self.prefix.answer_message_box("Quorva AI Setup"))
        self.assertEqual(running.wait(timeout=wine.DEADLINE), 12, support.installer_log(self.log))
        self.assert_recorded(12, "could not be written completely")
        self.assert_installed("current", SIBLINGS + ["Quorva AI.staging"])
        staging.unlink()

        # Let go, the installed version still starts.
        self.assert_starts(self.work / "after.jsonl")

        # A normal run names what holds the tree (as far as the Restart
        # Manager, here the recorder, knows) and offers to retry; once the
        # holder has let go, the update goes through.
        asked = self.work / "restart-manager.log"
        hold(rf"{installed}\data\icudtl.dat")()
        running = self.start_installer("setup-next.exe", env=dict(
            self.env, **self.prefix.restart_manager_recorder("Holder Test App", asked)))
        self.assertRegex(self.prefix.answer_message_box("Quorva AI Setup", 4, lambda _: let_go()),
                         rf"^{re.escape(installed)}\\data\\icudtl\.dat is in use by "
                         r"Holder Test App \(process 4242\) \(error 32\)\.\s+"
                         r"Close it, then choose Retry\.$")
        self.assertFalse(any(holder.poll() is None for holder in holders))
        self.assertIn(rf"{installed}\data\icudtl.dat", support.installer_log(asked).splitlines())
        self.assertEqual(running.wait(timeout=wine.DEADLINE), 0,
                         support.installer_log(self.log))
        self.prefix.end_hosts(self.report)
        self.assert_installed("next")

class KilledRunTest(InstalledVersionCase, unittest.TestCase):
    """Runs killed at any step, and the next run that puts things right."""

    def test_installer_killed_at_each_step(self):
        # step: (an earlier run killed first, what the install folder then
        # holds, the folders there, what the next run says)
        put_back = "putting back the version before it"
        cases = {
            "staging": (None, "current", ["Quorva AI", "Quorva AI.staging"], None),
            "swap": (None, None, ["Quorva AI.previous", "Quorva AI.staging"], put_back),
            "swapped": (None, "next", ["Quorva AI", "Quorva AI.previous"], put_back),
            "health": (None, "next", ["Quorva AI", "Quorva AI.previous"], put_back),
            # seen starting: kept, even though the previous version is still there
            "started": (None, "next", ["Quorva AI", "Quorva AI.previous"],
                        "The last update was seen starting: removing the version before it."),
            # the next run, putting the version before back, killed between
            # its two renames
            "restore": ("swapped", None, ["Quorva AI.previous", "Quorva AI.removing"], put_back),
        }
        for step, (earlier, holds, siblings, said) in cases.items():
            with self.subTest(step=step):
                self.start_row()
                if earlier:
                    self.kill(self.pause_at(earlier))
                self.kill(self.pause_at(step))

                self.assertEqual(self.prefix.siblings(), siblings)
                if holds is None:
                    self.assertFalse(self.prefix.folder.exists())
                    self.assertEqual(support.digests(self.prefix.programs / "Quorva AI.previous"),
                                     self.complete["current"])
                else:
                    self.assertEqual(self.installed_version(), holds)
                    self.assert_starts(self.work / f"started-{step}.jsonl")

                # The next run puts the leftovers right and installs.
                self.log.unlink(missing_ok=True)
                self.assertEqual(self.prefix.run_installer("setup-next.exe", "/S", env=self.env),
                                 0, support.installer_log(self.log))
                if said:
                    self.assertIn(said, support.installer_log(self.log))
                if said != put_back:
                    self.assertNotIn(put_back, support.installer_log(self.log))
                self.assert_installed("next")
                self.assertEqual(self.prefix.run_installer("setup-current.exe", "/S"), 0)
                self.assert_installed("current")

class WaitingRunTest(InstalledVersionCase, unittest.TestCase):
    """Runs that wait: for a program holding a tree at a rename, for another
    run."""

    def test_holders_at_every_rename(self):
        """Every rename waits for holders as long as the first (the test
        installers: 6 s). A program with its working folder in a tree the
        rename moves, there for 3 s at a pause point between two renames, is
        waited for and the run goes through; one that stays past the wait
        ends the run with 11 and the installed version back in place. No run
        ends without an install folder."""
        folder = self.prefix.windows_folder
        staged, previous, removing = (folder + suffix
                                      for suffix in (".staging", ".previous", ".removing"))
        # (a run killed first at, the pause point of the silent run, the
        # trees held there, for how long (None: until that run has ended),
        # its exit code, the version then installed)
        cases = {
            "staged, 3 s at swap": (None, "swap", [staged], 3, 0, "next"),
            "staged and previous, 3 s at swap": (None, "swap", [staged, previous], 3, 0, "next"),
            # the next run putting back the version before an update killed
            # after its swap, held between the two renames of that
            "previous, 3 s at restore": ("swapped", "restore", [previous], 3, 0, "next"),
            "previous and removed, 3 s at restore": (
                "swapped", "restore", [previous, removing], 3, 0, "next"),
            "staged, past the wait at swap": (None, "swap", [staged], None, 11, "current"),
        }
        for row, (earlier, step, trees, seconds, expected_code, version) in cases.items():
            with self.subTest(row):
                self.start_row()
                if earlier:
                    self.kill(self.pause_at(earlier))
                self.log.unlink(missing_ok=True)
                running = self.pause_at(step, "setup-next.exe", "/S")
                holders = []
                for number, tree in enumerate(trees):
                    ready = self.work / f"{step}-{number}.held"
                    ready.unlink(missing_ok=True)
                    timing = ["--seconds", str(seconds)] if seconds else []
                    holders.append(self.prefix.start(support.FILE_HOLDER, *timing,
                                                     "--working-folder", tree,
                                                     wine.windows_path(ready)))
                    self.assertTrue(wine.wait_until(lambda: ready.exists() or
                                                    holders[-1].poll() is not None))
                    self.assertTrue(ready.exists(), f"{tree} could not be held")
                running.go.touch()
                self.assertEqual(running.wait(timeout=wine.DEADLINE), expected_code,
                                 support.installer_log(self.log))
                self.prefix.end(support.FILE_HOLDER)
                for holder in holders:
                    holder.wait(timeout=wine.DEADLINE)
                self.assertIn("Quorva AI", self.prefix.siblings())
                self.assertEqual(self.installed_version(), version)
                self.assert_recorded(expected_code, ".")

    def test_one_installer_at_a_time(self):
        logs = {name: self.work / f"{name}.log" for name in ("first", "second", "third")}

        def start(name, installer):
            return self.start_installer(installer, "/S", env=dict(
                self.env, QUORVA_INSTALLER_LOG=wine.windows_path(logs[name])))

        def waiting(name):
            return lambda: "Waiting for another installer of Quorva AI to finish" in \
                support.installer_log(logs[name])

        # The first stops between the two renames of its swap, where the
        # only copy of the installed version is Quorva AI.previous.
        first = self.pause_at("swap", "setup-next.exe", "/S")
        during_swap = ["Quorva AI.lock", "Quorva AI.previous", "Quorva AI.staging"]
        self.assertEqual(self.prefix.siblings(), during_swap)
        # A second waits for it, touches nothing, and gives up (the test
        # installers wait 10 s) with a code of its own.
        second = start("second", "setup-current.exe")
        self.assertTrue(wine.wait_until(waiting("second")))
        self.assertEqual(second.wait(timeout=wine.DEADLINE), 16,
                         support.installer_log(logs["second"]))
        self.assertEqual(self.prefix.siblings(), during_swap)
        self.assertEqual(support.digests(self.prefix.programs / "Quorva AI.previous"),
                         self.complete["current"])
        # A third waits, and goes on once the first has finished.
        third = start("third", "setup-current.exe")
        self.assertTrue(wine.wait_until(waiting("third")))
        first.go.touch()
        self.assertEqual(first.wait(timeout=wine.DEADLINE), 0)
        self.assertEqual(third.wait(timeout=wine.DEADLINE), 0,
                         support.installer_log(logs["third"]))
        self.assertNotIn("putting back", support.installer_log(logs["third"]))
        # Exactly one complete version and its entry; the lock is gone with
        # the last run.
        self.assert_installed("current")


if __name__ == "__main__":
    unittest.main()
