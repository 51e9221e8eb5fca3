"""The four plugin libraries: imported by the executable, registered in order
through the engine's registrars before the update channel and the first frame,
each connected to the engine's messenger; and the start refused when one of
them is missing."""

import shutil
import tempfile
import unittest
from pathlib import Path

import pefile

from harness import host, wine

# (plugin name, library, registration function, the stand-in's ping channel),
# in the order of registration.
PLUGINS = [
    ("FlutterSecureStorageWindowsPlugin", "flutter_secure_storage_windows_plugin.dll",
     "FlutterSecureStorageWindowsPluginRegisterWithRegistrar",
     "stand_in/flutter_secure_storage_windows_plugin"),
    ("ScreenRetrieverWindowsPluginCApi", "screen_retriever_windows_plugin.dll",
     "ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar",
     "stand_in/screen_retriever_windows_plugin"),
    ("UrlLauncherWindows", "url_launcher_windows_plugin.dll",
     "UrlLauncherWindowsRegisterWithRegistrar", "stand_in/url_launcher_windows_plugin"),
    ("WindowManagerPlugin", "window_manager_plugin.dll",
     "WindowManagerPluginRegisterWithRegistrar", "stand_in/window_manager_plugin"),
]
NAMES = [name for name, _, _, _ in PLUGINS]
UPDATE_CHANNEL = "com.quorva.ai/update"


def name_reply(name):
    """The stand-in's answer: a success envelope holding its name."""
    return (bytes([0x00, 0x07, len(name)]) + name.encode()).hex()


class RegistrationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        pings = [f"send {channel} 00" for _, _, _, channel in PLUGINS]
        cls.run_ = host.run_host(script=pings + ["close"])

    def test_runs_and_ends_normally(self):
        self.assertEqual(self.run_.exit_code, 0, self.run_.stderr)

    def test_each_plugin_is_registered_once_right_after_its_registrar_in_order(self):
        plugin_events = [(e["event"], e["name"]) for e in self.run_.events
                         if e["event"] in ("registrar", "plugin_registered")]
        expected = [(kind, name) for name in NAMES for kind in ("registrar", "plugin_registered")]
        self.assertEqual(plugin_events, expected)

    def test_all_before_the_update_channel_and_the_first_frame(self):
        events = self.run_.events
        last = max(i for i, e in enumerate(events)
                   if e["event"] in ("registrar", "plugin_registered"))
        update = [i for i, e in enumerate(events)
                  if e["event"] == "set_callback" and e["channel"] == UPDATE_CHANNEL]
        frame = self.run_.names().index("first_frame")
        self.assertEqual(len(update), 1)
        self.assertLess(last, update[0])
        self.assertLess(last, frame)

    def test_each_plugin_answers_on_its_channel(self):
        replies = {e["channel"]: e["hex"] for e in self.run_.of("reply")}
        for name, _, _, channel in PLUGINS:
            with self.subTest(name=name):
                self.assertEqual(replies.get(channel), name_reply(name))
        self.assertEqual(self.run_.of("no_reply"), [])


class NoViewTest(unittest.TestCase):
    def test_no_plugin_is_registered_without_a_view(self):
        run = host.run_host(env={"STAND_IN_EMBEDDING_FAIL": "view_controller"})
        self.assertEqual(run.exit_code, 1, run.stderr)
        self.assertEqual(run.of("registrar"), [])
        self.assertEqual(run.of("plugin_registered"), [])


class ImportTest(unittest.TestCase):
    def test_executable_imports_each_registration_function_from_its_library(self):
        exe = pefile.PE(str(wine.BUNDLE_DIR / "quorva_ai.exe"))
        imports = {entry.dll.decode().lower(): [i.name.decode() for i in entry.imports if i.name]
                   for entry in exe.DIRECTORY_ENTRY_IMPORT}
        for _, library, function, _ in PLUGINS:
            with self.subTest(library=library):
                self.assertEqual(imports.get(library), [function])


class MissingLibraryTest(unittest.TestCase):
    def test_bundle_without_one_plugin_library_does_not_start(self):
        for _, library, _, _ in PLUGINS:
            with self.subTest(library=library), \
                    tempfile.TemporaryDirectory(prefix="quorva-bundle-") as work:
                bundle = Path(work) / "bundle"
                shutil.copytree(wine.BUNDLE_DIR, bundle)
                (bundle / library).unlink()
                run = host.run_host(bundle=bundle, env={"WINEDEBUG": "err+module"})
                # The loader refuses the program before its entry point: the
                # embedding is never used, so there is no report at all.
                self.assertEqual(run.exit_code, 53, run.stderr)
                self.assertEqual(run.events, [])
                self.assertIn(f"{library} (which is needed by", run.stderr)


if __name__ == "__main__":
    unittest.main()
