"""The host from start to end under Wine: the window, what the engine is
created from, DPI scaling, a small screen, a failed view, and the processes
it leaves behind."""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

import pefile

from harness import host, plugins, probe, wine

FAILED_VIEW_LINE = "Failed to create view controller."


class ExecutableTest(unittest.TestCase):
    SYSTEM_LIBRARIES = {"kernel32.dll", "user32.dll", "advapi32.dll", "dwmapi.dll", "wintrust.dll",
                        "crypt32.dll", "shell32.dll", "ole32.dll", "oleaut32.dll", "version.dll",
                        "msvcrt.dll"}
    APPLICATION_LIBRARIES = {"flutter_windows.dll", *plugins.LIBRARIES}
    EMBEDDING_FUNCTIONS = {
        "FlutterDesktopEngineCreate", "FlutterDesktopEngineDestroy",
        "FlutterDesktopEngineGetMessenger", "FlutterDesktopEngineGetPluginRegistrar",
        "FlutterDesktopEngineReloadSystemFonts", "FlutterDesktopEngineSetNextFrameCallback",
        "FlutterDesktopGetDpiForMonitor", "FlutterDesktopViewControllerCreate",
        "FlutterDesktopViewControllerDestroy", "FlutterDesktopViewControllerForceRedraw",
        "FlutterDesktopViewControllerGetView",
        "FlutterDesktopViewControllerHandleTopLevelWindowProc", "FlutterDesktopViewGetHWND",
        "FlutterDesktopMessengerAddRef", "FlutterDesktopMessengerRelease",
        "FlutterDesktopMessengerIsAvailable", "FlutterDesktopMessengerLock",
        "FlutterDesktopMessengerUnlock", "FlutterDesktopMessengerSetCallback",
        "FlutterDesktopMessengerSendResponse", "FlutterDesktopMessengerSend",
        "FlutterDesktopMessengerSendWithReply"}

    def test_gui_program_for_x64_importing_only_system_and_application_libraries(self):
        exe = pefile.PE(str(wine.BUNDLE_DIR / "quorva_ai.exe"))
        self.assertEqual(exe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
        self.assertEqual(exe.OPTIONAL_HEADER.Subsystem,
                         pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
        imports = {entry.dll.decode().lower(): {i.name.decode() for i in entry.imports if i.name}
                   for entry in exe.DIRECTORY_ENTRY_IMPORT}
        # The C and C++ runtimes are linked in: no libstdc++, libgcc or
        # winpthread beside the program.
        self.assertLessEqual(set(imports) - self.APPLICATION_LIBRARIES, self.SYSTEM_LIBRARIES)
        self.assertLessEqual(self.APPLICATION_LIBRARIES, set(imports))
        # The view controller runs the engine; the host imports no start call.
        self.assertEqual(imports["flutter_windows.dll"], self.EMBEDDING_FUNCTIONS)


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One run, read by the first two tests.
        cls.run_ = host.run_host()

    def test_window_is_hidden_until_the_first_frame_and_shown_once_after(self):
        run = self.run_
        self.assertEqual(run.exit_code, 0, run.stderr)

        frame = run.first("first_frame")
        self.assertEqual(frame["title"], "Quorva AI")
        self.assertEqual(frame["class"], "FLUTTER_RUNNER_WIN32_WINDOW")
        self.assertFalse(frame["visible"])
        # The view fills the client area and has the focus before it is seen.
        self.assertTrue(frame["view_is_child"])
        self.assertTrue(frame["view_has_focus"])
        self.assertEqual(frame["view_rect"], [0, 0, *frame["client_size"]])
        # The view was created for that same client area.
        created = run.first("view_controller_create")
        self.assertEqual([created["width"], created["height"]], frame["client_size"])

        self.assertEqual([e["visible"] for e in run.of("shown")], [True])
        names = run.names()
        self.assertLess(names.index("first_frame"), names.index("shown"))

    def test_plugins_come_before_the_update_channel_and_the_engine_ends_on_close(self):
        run = self.run_
        self.assertEqual(run.exit_code, 0, run.stderr)
        names = run.names()
        registrars = [e["name"] for e in run.of("registrar")]
        self.assertEqual(registrars, plugins.NAMES)
        update = [i for i, e in enumerate(run.events)
                  if e.get("event") == "set_callback" and e.get("channel") == "com.quorva.ai/update"]
        self.assertEqual(len(update), 1)
        last_registrar = max(i for i, n in enumerate(names) if n == "registrar")
        self.assertLess(last_registrar, update[0])
        self.assertLess(update[0], names.index("first_frame"))
        # The view controller ends the engine; the host never destroys it itself.
        self.assertEqual(names.count("view_controller_destroy"), 1)
        self.assertEqual(names.count("engine_destroy"), 1)
        self.assertLess(names.index("view_controller_destroy"), names.index("engine_destroy"))

    def test_window_is_scaled_to_the_monitor_dpi(self):
        prefix = wine.make_wine_prefix("host-dpi-120", [
            (r"HKCU\Control Panel\Desktop", "LogPixels", "REG_DWORD", 120)])
        run = host.run_host(wine_prefix=prefix)
        self.assertEqual(run.exit_code, 0, run.stderr)
        self.assertEqual(run.first("dpi_query")["dpi"], 120)
        frame = run.first("first_frame")
        # 10, 10, 1280 x 720 at 120/96, truncated.
        self.assertEqual(frame["window_rect"], [12, 12, 12 + 1600, 12 + 900])
        self.assertFalse(frame["visible"])
        self.assertEqual([e["visible"] for e in run.of("shown")], [True])


class SmallScreenTest(unittest.TestCase):
    """The most common laptop panel, 1920 x 1080 at 150 % (144 DPI): the
    window scaled from 10, 10, 1280 x 720 would be 1920 x 1080 at 15, 15, its
    right edge and bottom off the screen."""

    def test_window_is_wholly_inside_the_screen(self):
        display = wine.start_display(self, "1920x1080x24")
        prefix = wine.make_wine_prefix("host-dpi-144", [
            (r"HKCU\Control Panel\Desktop", "LogPixels", "REG_DWORD", 144),
            # No window manager runs on the private display (see testing/wine/wine-env).
            (r"HKCU\Software\Wine\X11 Driver", "Managed", "REG_SZ", "N")])
        # The prefix's Wine server knows the display it started with: one
        # for this display alone, ended before the display is.
        server = dict(os.environ, WINEPREFIX=str(prefix), DISPLAY=display)
        subprocess.run(["wineserver", "-k"], env=server, capture_output=True)
        self.addCleanup(subprocess.run, ["wineserver", "-k"], env=server, capture_output=True)

        run = host.run_host(env={"DISPLAY": display}, wine_prefix=prefix)

        self.assertEqual(run.exit_code, 0, run.stderr)
        self.assertEqual(run.first("dpi_query")["dpi"], 144)
        left, top, right, bottom = run.first("first_frame")["window_rect"]
        self.assertGreaterEqual(left, 0)
        self.assertGreaterEqual(top, 0)
        self.assertLessEqual(right, 1920)
        self.assertLessEqual(bottom, 1080)
        # The width fits the screen exactly, so it is kept.
        self.assertEqual(right - left, 1920)
        self.assertEqual([e["visible"] for e in run.of("shown")], [True])


class BundleTest(unittest.TestCase):
    def check_engine_properties(self, run):
        self.assertEqual(run.exit_code, 0, run.stderr)
        engine = run.first("engine_create")
        self.assertEqual(engine["assets_path"], r"data\flutter_assets")
        self.assertEqual(engine["icu_data_path"], r"data\icudtl.dat")
        self.assertEqual(engine["aot_library_path"], r"data\app.so")
        self.assertEqual(engine["dart_entrypoint"], "")
        self.assertEqual(engine["argc"], 0)
        self.assertIsNone(engine["argv"])
        self.assertEqual(engine["settings"], [0, 0, 0])

    def test_engine_gets_the_relative_bundle_paths_and_no_arguments(self):
        self.check_engine_properties(host.run_host())

    def test_paths_stay_relative_from_another_working_directory(self):
        with tempfile.TemporaryDirectory(prefix="quorva-elsewhere-") as elsewhere:
            self.check_engine_properties(host.run_host(cwd=elsewhere))


class FailedViewTest(unittest.TestCase):
    def test_no_view_ends_the_host_with_one_and_nothing_shown(self):
        for failing in ("view_controller", "engine"):
            with self.subTest(failing=failing):
                run = host.run_host(env={"STAND_IN_EMBEDDING_FAIL": failing})
                self.assertEqual(run.exit_code, 1)
                self.assertIn(FAILED_VIEW_LINE, run.stderr.splitlines())
                names = run.names()
                for absent in ("first_frame", "shown", "registrar", "force_redraw"):
                    self.assertNotIn(absent, names)
                self.assertNotIn("com.quorva.ai/update",
                                 [e.get("channel") for e in run.of("set_callback")])


class SpawnedProcessTest(unittest.TestCase):
    """A process started from inside the host (here by the stand-in, as the
    Dart side or a plugin would) belongs to the host's job and ends with it."""

    # Far longer than any test waits: a spawned command that gets to its
    # last step was not ended with the host.
    LONG_PINGS = 120

    @staticmethod
    def marker_steps(directory, pings):
        """cmd steps: a marker at once, another one after `pings` seconds."""
        started = wine.windows_path(Path(directory) / "started")
        survived = wine.windows_path(Path(directory) / "survived")
        return (f"echo started>{started} & ping -n {pings} 127.0.0.1 >nul"
                f" & echo survived>{survived}")

    def test_marker_command_survives_when_not_in_the_job(self):
        # The control: started on its own, the command gets to its last step.
        work = wine.temporary_folder(self)
        wine.run(["cmd", "/c", self.marker_steps(work, 2)])
        self.assertTrue((work / "started").exists())
        self.assertTrue(wine.wait_for_file(work / "survived"))

    def run_spawn(self, end):
        work = wine.temporary_folder(self)
        script = [f'spawn cmd /c "{self.marker_steps(work, self.LONG_PINGS)}"']
        with host.start_host(script=script) as started:
            child = started.wait_for_event("spawn").get("pid")
            self.assertIsNotNone(child, started.events())
            self.assertTrue(wine.wait_for_file(work / "started"), "the spawned process never ran")
            host_pid = started.wait_for_event("first_frame")["pid"]
            # Seen from the Wine server once the host has ended: a process of
            # its job has been ended with it.
            outlived = probe.outlives(
                host_pid, child, started.process.kill if end == "killed" else started.close_window,
                env=started.env)
            run = started.wait()
        if end == "killed":
            self.assertLess(run.exit_code, 0, "the host was not killed")
        else:
            self.assertEqual(run.exit_code, 0, run.stderr)
        self.assertFalse(outlived, f"the spawned process outlived the host ({end})")
        self.assertFalse((work / "survived").exists(),
                         f"the spawned process got to its last step ({end})")

    def test_spawned_process_ends_when_the_window_is_closed(self):
        self.run_spawn("closed")

    def test_spawned_process_ends_when_the_host_is_killed(self):
        self.run_spawn("killed")


class EndingTest(unittest.TestCase):
    """A test ends a host from the Windows side by its process id and its
    creation time, both from the stand-in's report: Wine gives an ended
    process's id out again at once, so an id alone may name another test's
    next program."""

    def test_a_process_created_at_another_time_is_left_alone(self):
        with host.start_host(script=[]) as started:
            frame = started.wait_for_event("first_frame")
            probe.end_process(frame["pid"], frame["started"] + 1, env=started.env)
            started.close_window()
            run = started.wait()
        # Closed by its window (0), not ended (1).
        self.assertEqual(run.exit_code, 0, run.stderr)

    def test_the_process_created_at_that_time_is_ended(self):
        with host.start_host(script=[]) as started:
            frame = started.wait_for_event("first_frame")
            probe.end_process(frame["pid"], frame["started"], env=started.env)
            run = started.wait()
        self.assertEqual(run.exit_code, 1, run.stderr)


if __name__ == "__main__":
    unittest.main()
