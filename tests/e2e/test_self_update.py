"""A full self-update under Wine: the installed application starts the signed
installer of its next version through "launchInstaller" and quits; the
installer waits for it, replaces its files and starts the new version.

Both installers are made by scripts/package from the staged bundle: the
current version as built, and the next one with next_version/quorva_ai.exe
(the same program, one build number higher) in place of quorva_ai.exe. The
executables and both installers are signed with one throwaway certificate
made here; Wine does not insist on a trusted root (see test_update_channel).

Everything runs in a Wine prefix of the test's own, where the per-user
install folder and its registry key are cleared first.

The installer passes its environment on to the application it starts, so the
new host reads the same stand-in script file as the old one: once the old
host has answered, the test swaps that file for one that only closes the
window after a few seconds, or the new host would start the installer again.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import pefile

import host
from test_update_channel import TRUE_REPLY, channel_replies, launch

NEXT_EXE = host.BUILD_DIR / "next_version" / "quorva_ai.exe"
PACKAGE = host.SOURCE_DIR / "scripts" / "package"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvaAI"
PUBLISHER = "Quorva AI Test Publisher"
# Generous for a busy two-core machine; each step takes seconds when idle.
STEP_TIMEOUT = 180


def file_version(path) -> str:
    """MAJOR.MINOR.PATCH.BUILD of an executable's version block."""
    # From a copy in memory: pefile would map the file, and a file mapped
    # while the installer rewrites it ends this process with SIGBUS.
    fixed = pefile.PE(data=Path(path).read_bytes()).VS_FIXEDFILEINFO[0]
    return (f"{fixed.FileVersionMS >> 16}.{fixed.FileVersionMS & 0xFFFF}."
            f"{fixed.FileVersionLS >> 16}.{fixed.FileVersionLS & 0xFFFF}")


def run(command, **options):
    completed = subprocess.run([str(c) for c in command], capture_output=True, text=True,
                               timeout=STEP_TIMEOUT, **options)
    if completed.returncode != 0:
        raise AssertionError(f"{command[0]} failed ({completed.returncode}):\n"
                             f"{completed.stdout}{completed.stderr}")
    return completed.stdout


def wine_processes(name):
    """(process id, command line, environment) of each process whose command
    line names `name`."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                command = (entry / "cmdline").read_bytes().decode(errors="replace")
                environ = (entry / "environ").read_bytes().decode(errors="replace").split("\0")
            except OSError:
                continue
            if name in command:
                found.append((int(entry.name), command, environ))
    return found


def events_of(started_host, name):
    return [e for e in started_host.events() if e.get("event") == name]


def wait_until(condition, timeout=STEP_TIMEOUT, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return None


class SelfUpdateTest(unittest.TestCase):
    def setUp(self):
        for tool in ("makensis", "osslsigncode", "openssl"):
            self.assertIsNotNone(shutil.which(tool), f"{tool} is missing: run scripts/install-deps")
        self.assertTrue((host.BUNDLE_DIR / "quorva_ai.exe").exists(),
                        f"no bundle in {host.BUNDLE_DIR}: build the quorva_bundle target")
        self.assertTrue(NEXT_EXE.exists(), f"no {NEXT_EXE}: build quorva_ai_next_version")
        self.work = Path(tempfile.mkdtemp(prefix="quorva-self-update-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

        self.prefix = host.make_wine_prefix("self-update")
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix))
        # Whatever the test leaves running in its prefix ends with it.
        self.addCleanup(self.end_prefix)
        # A first install, not an update of an earlier run's.
        subprocess.run(["wine", "reg", "delete", UNINSTALL_KEY, "/f"], env=self.env,
                       capture_output=True, timeout=STEP_TIMEOUT)
        for folder in (self.prefix / "drive_c" / "users").glob("*/AppData/Local/Programs/Quorva AI"):
            shutil.rmtree(folder)

    def end_prefix(self):
        try:
            subprocess.run(["wineserver", "-w"], env=self.env, timeout=30)
        except subprocess.TimeoutExpired:
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=30)

    def make_certificate(self):
        self.key, self.cert = self.work / "key.pem", self.work / "cert.pem"
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30",
             "-subj", f"/CN={PUBLISHER}", "-keyout", self.key, "-out", self.cert,
             "-addext", "keyUsage=critical,digitalSignature",
             "-addext", "extendedKeyUsage=codeSigning"])

    def package(self, bundle, name) -> Path:
        out = self.work / name
        printed = run([PACKAGE, "--bundle", bundle, "--out", out],
                      env=dict(os.environ, QUORVA_SIGN_CERT=str(self.cert),
                               QUORVA_SIGN_KEY=str(self.key)))
        self.assertEqual(printed.strip(), str(out))
        return out

    def assert_signed_by_publisher(self, path):
        output = run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", path])
        self.assertIn(f"CN={PUBLISHER}", output, path)

    def installed(self):
        """(version, Windows folder, Linux folder) from the uninstall key, or None."""
        completed = subprocess.run(["wine", "reg", "query", UNINSTALL_KEY], env=self.env,
                                   capture_output=True, text=True, timeout=STEP_TIMEOUT)
        values = dict(re.findall(r"^\s+(\w+)\s+REG_SZ\s+(.*?)\s*$", completed.stdout, re.M))
        if "DisplayVersion" not in values:
            return None
        folder = values["InstallLocation"]
        self.assertRegex(folder, r"^C:\\users\\[^\\]+\\AppData\\Local\\Programs\\Quorva AI$",
                         "the user's own programs folder")
        linux = self.prefix / "drive_c" / Path(*folder.split("\\")[1:])
        return values["DisplayVersion"], folder, linux

    def test_installed_version_updates_itself(self):
        current_version = file_version(host.BUNDLE_DIR / "quorva_ai.exe")
        next_version = file_version(NEXT_EXE)
        self.assertNotEqual(current_version, next_version)

        self.make_certificate()
        next_bundle = self.work / "next-bundle"
        shutil.copytree(host.BUNDLE_DIR, next_bundle)
        shutil.copyfile(NEXT_EXE, next_bundle / "quorva_ai.exe")
        current_setup = self.package(host.BUNDLE_DIR, f"QuorvaAI-Setup-{current_version}.exe")
        next_setup = self.package(next_bundle, f"QuorvaAI-Setup-{next_version}.exe")
        for setup, version in ((current_setup, current_version), (next_setup, next_version)):
            self.assert_signed_by_publisher(setup)
            self.assertEqual(file_version(setup), version, "the installer's own version block")

        # The current version, installed silently (and so not started).
        install_started = time.monotonic()
        run([host.WINE_EXEC, current_setup, "/S"], env=self.env)
        install_seconds = time.monotonic() - install_started
        version, windows_folder, folder = self.installed()
        self.assertEqual(version, current_version)
        installed_exe = folder / "quorva_ai.exe"
        self.assertEqual(file_version(installed_exe), current_version)
        self.assert_signed_by_publisher(installed_exe)
        self.assertTrue((folder / "data" / "flutter_assets").is_dir())

        # The installed host asks for the update and quits a little later.
        report = self.work / "report.jsonl"
        script = self.work / "script.txt"
        script.write_text("\n".join([launch(host.windows_path(next_setup)), "sleep 5000",
                                     "close"]) + "\n", encoding="utf-8")
        env = dict(self.env, STAND_IN_EMBEDDING_REPORT=host.windows_path(report),
                   STAND_IN_EMBEDDING_SCRIPT=host.windows_path(script))
        # Output to files: the installer and the new host would hold a pipe
        # open long after the old host is gone.
        with open(self.work / "host.out", "wb") as output:
            old_host = subprocess.Popen([str(host.WINE_EXEC), str(installed_exe)], cwd=folder,
                                        env=env, stdout=output, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: old_host.poll() is None and old_host.kill())
        host_started = time.monotonic()
        running = host.StartedHost(old_host, self.work, report)

        running.wait_for_event("reply", timeout=STEP_TIMEOUT)
        replied = time.monotonic()
        # From here on the script is the new host's: close the window after a
        # while (time for the test to find the new host's process).
        swap = self.work / "script.next"
        swap.write_text("sleep 5000\nclose\n", encoding="utf-8")
        os.replace(swap, script)
        self.assertEqual(channel_replies(host.HostRun(0, "", "", running.events())), [TRUE_REPLY])
        installers = [pid for pid, command, _ in wine_processes(next_setup.name)
                      if self.work.name in command]
        self.assertTrue(installers, "the installer is not running after the reply")

        # The installer waits: the old version stays in place while it runs.
        # (Read first: a version read before the host is seen running was read
        # while it ran.)
        while True:
            try:
                version = file_version(installed_exe)
            except Exception as error:  # a file part-written by the installer
                version = f"unreadable: {error!r}"
            if old_host.poll() is not None:
                break
            self.assertEqual(version, current_version, "replaced under the running host")
            time.sleep(0.2)
        old_host_ended = time.monotonic()
        self.assertEqual(old_host.returncode, 0)

        # The installer's end and the new host's first frame, each timed as
        # it is seen.
        seen = {}

        def note_progress():
            if "installer" not in seen and not any(Path(f"/proc/{pid}").exists()
                                                   for pid in installers):
                seen["installer"] = time.monotonic()
            if "first_frame" not in seen and len(events_of(running, "first_frame")) == 2:
                seen["first_frame"] = time.monotonic()
            return len(seen) == 2

        wait_until(note_progress)
        self.assertIn("installer", seen, "the installer did not finish")
        self.assertIn("first_frame", seen, f"the new version showed no frame: {running.events()}")
        # That was the installed program, started by the installer.
        new_hosts = [command.rstrip("\0") for _, command, environ in wine_processes("quorva_ai")
                     if f"STAND_IN_EMBEDDING_REPORT={host.windows_path(report)}" in environ]
        self.assertEqual(new_hosts, [windows_folder + "\\quorva_ai.exe"])
        self.assertEqual(events_of(running, "first_frame")[1]["title"], "Quorva AI")
        self.assertEqual(self.installed(), (next_version, windows_folder, folder),
                         "installed over the old version")
        self.assertEqual(file_version(installed_exe), next_version)
        self.assert_signed_by_publisher(installed_exe)

        # The new host closes itself; nothing starts a third.
        self.assertTrue(wait_until(lambda: len(events_of(running, "engine_destroy")) == 2),
                        "the new version did not close")
        time.sleep(2)
        self.assertEqual(len(events_of(running, "engine_create")), 2, running.events())
        self.assertEqual(len(events_of(running, "reply")), 1, "the new version asked for no update")

        # The uninstaller removes what was installed and nothing else.
        (folder / "notes.txt").write_text("the user's own\n")
        run([host.WINE_EXEC, folder / "uninstall.exe", "/S"], env=self.env)
        # (It runs from a copy of itself and returns at once.)
        self.assertTrue(wait_until(lambda: [p.name for p in folder.iterdir()] == ["notes.txt"]),
                        sorted(str(p.relative_to(folder)) for p in folder.rglob("*")))
        self.assertIsNone(self.installed())

        print(f"\nself-update {current_version} -> {next_version}: "
              f"silent install of {current_version} {install_seconds:.1f} s; "
              f"launchInstaller answered {replied - host_started:.1f} s after the host started; "
              f"old host ended {old_host_ended - replied:.1f} s later (its script waits 5 s); "
              f"installer done {seen['installer'] - old_host_ended:.1f} s after that; "
              f"{next_version}'s first frame {seen['first_frame'] - old_host_ended:.1f} s after the "
              f"old host ended")


if __name__ == "__main__":
    unittest.main()
