"""The running window's class icon is the application icon, group 101 of the
executable."""

import struct
import unittest

import pefile

from harness import host, wine

RT_ICON, RT_GROUP_ICON = 3, 14
APP_ICON = 101
CLASS_ICON_CHANNEL = "stand_in/window_manager_plugin/class_icon"


def group_images(exe_path, group_id):
    """{(size, bits per pixel): image bytes} of one icon group."""
    exe = pefile.PE(str(exe_path))
    entries = {}
    for kind in exe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                entries[(kind.id, name.id)] = exe.get_data(data.OffsetToData, data.Size)
    group = entries[(RT_GROUP_ICON, group_id)]
    count = struct.unpack_from("<H", group, 4)[0]
    images = {}
    for i in range(count):
        width, _, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        images[(width or 256, bits)] = entries[(RT_ICON, icon_id)]
    return images


def top_down_bgra(image, size):
    """The colour rows of a 32-bit icon image, top row first."""
    stride = size * 4
    rows = [image[40 + r * stride:40 + (r + 1) * stride] for r in range(size)]
    return b"".join(reversed(rows))


class ClassIconTest(unittest.TestCase):
    def test_class_icon_is_group_101(self):
        run = host.run_host(script=[f"send {CLASS_ICON_CHANNEL}", "close"])
        self.assertEqual(run.exit_code, 0, run.stderr)
        reported = run.first("class_icon")
        self.assertTrue(reported["found"], "the window class has an icon")
        size = reported["width"]
        self.assertEqual((reported["height"], reported["bits_per_pixel"]), (size, 32))
        self.assertIn(size, (16, 32, 48))

        expected = top_down_bgra(group_images(wine.BUNDLE_DIR / "quorva_ai.exe", APP_ICON)
                                 [(size, 32)], size)
        self.assertEqual(bytes.fromhex(reported["pixels"]), expected,
                         "the class icon's pixels are the group's 32-bit image of that size")


if __name__ == "__main__":
    unittest.main()
