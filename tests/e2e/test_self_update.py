"""A full self-update under Wine: the installed application (version N)
starts the signed installer of its next version (N+1) through
"launchInstaller" and is closed; the installer waits for it, stages N+1
beside it, swaps it in, starts it, sees its window and removes N. Then the
uninstaller removes the install folder and the folders beside it.

The installers are the test installers made at build time
(make_installer_fixtures.py): both, and the quorva_ai.exe in them, signed by
a test publisher whose CA is in no store (Wine does not insist on a trusted
root). Everything runs in a Wine prefix of the test's own.

The installer passes its environment on to the application it starts, so the
new host reads the same stand-in script file as the old one: once the old
host has answered, the test empties that file, or the new host would start
the installer again.
"""

import shutil
import subprocess
import time
import unittest
from pathlib import Path

import pefile

from harness import host, probe, wine
from harness import installer as support
from harness.messages import TRUE_REPLY, channel_replies, launch

PUBLISHER = "Quorva AI Test Publisher"


def file_version(path) -> str:
    """MAJOR.MINOR.PATCH.BUILD of an executable's version block."""
    fixed = pefile.PE(data=Path(path).read_bytes()).VS_FIXEDFILEINFO[0]
    return (f"{fixed.FileVersionMS >> 16}.{fixed.FileVersionMS & 0xFFFF}."
            f"{fixed.FileVersionLS >> 16}.{fixed.FileVersionLS & 0xFFFF}")


class SelfUpdateTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue((support.FIXTURES / "setup-next.exe").exists(),
                        f"no installers in {support.FIXTURES}: build e2e_installer_fixtures")
        self.prefix = support.Prefix("self-update")
        self.addCleanup(self.prefix.close)
        self.work = self.prefix.work

    def assert_signed_by_publisher(self, path):
        completed = subprocess.run(
            ["osslsigncode", "verify", "-CAfile", support.FIXTURES / "ca.pem", "-in", path],
            capture_output=True, text=True, timeout=wine.DEADLINE)
        self.assertEqual(completed.returncode, 0, completed.stdout + completed.stderr)
        self.assertIn(f"CN={PUBLISHER}", completed.stdout, path)

    def test_installed_version_updates_itself(self):
        versions = support.versions()
        self.assertGreater([int(n) for n in versions["next"].split(".")],
                           [int(n) for n in versions["current"].split(".")])
        current_setup = support.FIXTURES / "setup-current.exe"
        next_setup = support.FIXTURES / "setup-next.exe"
        for setup, version in ((current_setup, versions["current"]),
                               (next_setup, versions["next"])):
            self.assert_signed_by_publisher(setup)
            self.assertEqual(file_version(setup), version, "the installer's own version block")

        # Version N, installed silently (and so not started).
        install_started = time.monotonic()
        self.assertEqual(self.prefix.run_installer("setup-current.exe", "/S"), 0)
        install_seconds = time.monotonic() - install_started
        entry = self.prefix.uninstall_entry()
        self.assertEqual(entry.get("DisplayVersion"), versions["current"], entry)
        self.assertEqual(entry.get("InstallLocation"), self.prefix.windows_folder)
        self.assertRegex(self.prefix.windows_folder,
                         r"^C:\\users\\[^\\]+\\AppData\\Local\\Programs\\Quorva AI$")
        installed_exe = self.prefix.installed_exe
        self.assertEqual(file_version(installed_exe), versions["current"])
        self.assert_signed_by_publisher(installed_exe)
        # Every file of the bundle is installed (the installer's manifest lists
        # files: the stand-in bundle's empty flutter_assets folder is not).
        bundle_files = {str(p.relative_to(wine.BUNDLE_DIR)) for p in wine.BUNDLE_DIR.rglob("*")
                        if p.is_file()}
        self.assertLessEqual(bundle_files, set(support.digests(self.prefix.folder)))
        installed_n = support.digests(self.prefix.folder)

        # The installed host asks for the update.
        report = self.work / "report.jsonl"
        script = self.work / "script.txt"
        script.write_text(launch(wine.windows_path(next_setup)) + "\n", encoding="utf-8")
        old_host = self.prefix.start(installed_exe, env={
            "STAND_IN_EMBEDDING_REPORT": wine.windows_path(report),
            "STAND_IN_EMBEDDING_SCRIPT": wine.windows_path(script)})
        self.addCleanup(self.prefix.end_hosts, report)
        host_started = time.monotonic()
        self.assertTrue(wine.wait_until(lambda: "reply" in support.events(report)),
                        support.events(report))
        replied = time.monotonic()
        self.assertEqual(channel_replies(host.HostRun(0, "", "", host.read_report(report))),
                         [TRUE_REPLY])
        # From here on the script is the new host's: it stays open.
        script.write_text("", encoding="utf-8")

        def installers():
            return [pid for pid, command in self.prefix.processes(report)
                    if next_setup.name in command]

        self.assertTrue(installers(), "the installer is not running after the reply")
        # It waits for the host to exit, touching nothing meanwhile.
        self.assertEqual(support.digests(self.prefix.folder), installed_n)

        closer = self.prefix.start(probe.PROBE, "close")
        self.assertEqual(closer.wait(timeout=wine.DEADLINE), 0)
        self.assertEqual(old_host.wait(timeout=wine.DEADLINE), 0)
        old_host_ended = time.monotonic()

        # The installer's end and the new host's window, each timed as seen.
        seen = {}

        def note_progress():
            if "installer" not in seen and not installers():
                seen["installer"] = time.monotonic()
            if "shown" not in seen and support.events(report).count("shown") == 2:
                seen["shown"] = time.monotonic()
            return len(seen) == 2

        wine.wait_until(note_progress)
        self.assertIn("shown", seen, f"the new version showed no window: {support.events(report)}")
        self.assertIn("installer", seen, "the installer did not finish")
        # That is the installed program, started by the installer, which
        # removed the previous version once it saw the window.
        self.assertEqual([command for _, command in self.prefix.processes(report)],
                         [self.prefix.windows_folder + r"\quorva_ai.exe"])
        self.assertEqual(self.prefix.siblings(), ["Quorva AI"])
        entry = self.prefix.uninstall_entry()
        self.assertEqual(entry.get("DisplayVersion"), versions["next"], entry)
        self.assertEqual(entry.get("InstallLocation"), self.prefix.windows_folder)
        self.assertEqual(file_version(installed_exe), versions["next"])
        self.assert_signed_by_publisher(installed_exe)
        # The run's result is recorded where support looks, with the version
        # seen starting.
        record = self.prefix.recorded_result()
        self.assertEqual((record.get("Version"), record.get("ExitCode"), record.get("Run"),
                          record.get("SeenStarting")),
                         (versions["next"], "0x0", "install", versions["next"]), record)

        # The new host asked for nothing; closed, it starts nothing else.
        closer = self.prefix.start(probe.PROBE, "close")
        self.assertEqual(closer.wait(timeout=wine.DEADLINE), 0)
        self.assertTrue(wine.wait_until(lambda: not self.prefix.processes(report)),
                        self.prefix.processes(report))
        events = support.events(report)
        self.assertEqual(events.count("engine_create"), 2, events)
        self.assertEqual(events.count("reply"), 1, events)

        # The uninstaller removes the install folder and the installer's
        # folders beside it, and nothing else.
        # Leftovers as a run cut short leaves them: a partly staged tree and
        # a whole previous version (a previous tree holding no Quorva AI is
        # refused, 15, as not the installer's).
        (self.prefix.programs / "Quorva AI.staging" / "data").mkdir(parents=True)
        shutil.copytree(self.prefix.folder, self.prefix.programs / "Quorva AI.previous")
        other = self.prefix.programs / "Other App" / "notes.txt"
        other.parent.mkdir()
        other.write_text("the user's own\n")
        # (The quiet uninstall command; it ends with the run's own exit code.)
        self.assertEqual(self.prefix.run_installer(self.prefix.folder / "uninstall.exe",
                                                   "uninstall", "--silent"), 0)
        self.assertEqual(self.prefix.siblings(), ["Other App"])
        self.assertEqual(other.read_text(), "the user's own\n")
        self.assertEqual(self.prefix.uninstall_entry(), {})

        print(f"\nself-update {versions['current']} -> {versions['next']}: "
              f"silent install {install_seconds:.1f} s; launchInstaller answered "
              f"{replied - host_started:.1f} s after the host started; old host closed "
              f"{old_host_ended - replied:.1f} s later; installer done "
              f"{seen['installer'] - old_host_ended:.1f} s and the new window shown "
              f"{seen['shown'] - old_host_ended:.1f} s after the old host ended")


if __name__ == "__main__":
    unittest.main()
