"""The plugin libraries the tests expect (harness.plugins): imported by the
executable, registered in order through the engine's registrars before the
update channel and the first frame, each connected to the engine's messenger;
and the start refused when one of them is missing."""

import shutil
import tempfile
import unittest
from pathlib import Path

import pefile

from harness import host, plugins, wine

UPDATE_CHANNEL = "com.quorva.ai/update"


def name_reply(name):
    """The stand-in's answer: a success envelope holding its name."""
    return (bytes([0x00, 0x07, len(name)]) + name.encode()).hex()


class RegistrationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        pings = [f"send {plugin.channel} 00" for plugin in plugins.PLUGINS]
        cls.run_ = host.run_host(script=pings + ["close"])

    def test_runs_and_ends_normally(self):
        self.assertEqual(self.run_.exit_code, 0, self.run_.stderr)

    def test_each_plugin_is_registered_once_right_after_its_registrar_in_order(self):
        plugin_events = [(e["event"], e["name"]) for e in self.run_.events
                         if e["event"] in ("registrar", "plugin_registered")]
        expected = [(kind, name) for name in plugins.NAMES
                    for kind in ("registrar", "plugin_registered")]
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
        for plugin in plugins.PLUGINS:
            with self.subTest(name=plugin.name):
                self.assertEqual(replies.get(plugin.channel), name_reply(plugin.name))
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
        for plugin in plugins.PLUGINS:
            with self.subTest(library=plugin.library):
                self.assertEqual(imports.get(plugin.library), [plugin.function])


class MissingLibraryTest(unittest.TestCase):
    def test_bundle_without_one_plugin_library_does_not_start(self):
        for library in plugins.LIBRARIES:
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
