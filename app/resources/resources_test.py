#!/usr/bin/python3
"""Checks the resources of a built quorva_ai.exe field by field.

    resources_test.py <path to quorva_ai.exe> <version it was built with>
                      <successor CA file it was built with, or "none"> [unittest options]

The version is MAJOR.MINOR.PATCH.BUILD, as the build has it (1.0.0.3). The
successor CA file is the PEM file the build approves in advance
(QUORVA_ALSO_TRUSTED): the program carries it byte for byte as the resource
SUCCESSOR_CAS, or, for "none", carries no such resource.
"""

import functools
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree
import zlib

import pefile

EXE = None
VERSION = None  # (major, minor, patch, build)
SUCCESSOR_CAS = None  # the PEM file's bytes, or None for none

ENGLISH_US = 1033
RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 10, 14, 16, 24

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
WINDOWS_SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


@functools.lru_cache(maxsize=None)
def read_resources(path):
    return Resources(path)


class Resources:
    """The executable's resources: {(type, id, language): bytes}."""

    def __init__(self, path):
        self.pe = pefile.PE(path)
        self.entries = {}
        for kind in self.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            for name in kind.directory.entries:
                for language in name.directory.entries:
                    data = language.data.struct
                    key = (kind.id, name.id if name.name is None else str(name.name), language.id)
                    self.entries[key] = self.pe.get_data(data.OffsetToData, data.Size)

    def of_type(self, kind):
        return {k: v for k, v in self.entries.items() if k[0] == kind}


def png_header(data):
    """(width, height, bit depth, colour type) of a PNG, or None."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n") or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">IIBB", data[16:26])


def png_alpha_values(data):
    """The set of alpha values of an 8-bit RGBA PNG without interlacing."""
    width, height, _, _ = png_header(data)
    position, idat = 8, b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        if kind == b"IDAT":
            idat += data[position + 8:position + 8 + length]
        position += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    previous = bytearray(stride)
    alphas = set()
    for row in range(height):
        start = row * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride if kind else 0):
            left = line[i - 4] if i >= 4 else 0
            up, corner = previous[i], previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                estimate = left + up - corner
                best = min((abs(estimate - left), 0, left), (abs(estimate - up), 1, up),
                           (abs(estimate - corner), 2, corner))[2]
                line[i] = (line[i] + best) & 0xFF
        alphas.update(line[3::4])
        previous = line
    return alphas


class ManifestTest(unittest.TestCase):
    def setUp(self):
        self.resources = read_resources(EXE)

    def test_the_one_manifest_is_ours(self):
        manifests = self.resources.of_type(RT_MANIFEST)
        self.assertEqual(list(manifests), [(RT_MANIFEST, 1, ENGLISH_US)],
                         "exactly one manifest, id 1, U.S. English")
        root = ElementTree.fromstring(manifests[(RT_MANIFEST, 1, ENGLISH_US)])
        self.assertEqual(root.tag, ASM_V1 + "assembly")

        levels = root.findall(f"{ASM_V3}trustInfo/{ASM_V3}security/"
                              f"{ASM_V3}requestedPrivileges/{ASM_V3}requestedExecutionLevel")
        self.assertEqual([(e.get("level"), e.get("uiAccess")) for e in levels],
                         [("asInvoker", "false")])

        awareness = root.findall(f"{ASM_V3}application/{ASM_V3}windowsSettings/"
                                 f"{WINDOWS_SETTINGS_2016}dpiAwareness")
        self.assertEqual([e.text.strip() for e in awareness], ["PerMonitorV2"])
        # No older DPI setting beside it that could be read instead.
        settings = root.find(f"{ASM_V3}application/{ASM_V3}windowsSettings")
        self.assertEqual(len(list(settings)), 1)

        systems = root.findall(f"{COMPATIBILITY}compatibility/{COMPATIBILITY}application/"
                               f"{COMPATIBILITY}supportedOS")
        self.assertEqual([e.get("Id") for e in systems], [WINDOWS_10])


class IconTest(unittest.TestCase):
    EXPECTED = sorted([(256, 32)] + [(size, bits) for size in (48, 32, 16) for bits in (4, 8, 32)])

    def setUp(self):
        self.resources = read_resources(EXE)
        self.group = self.resources.entries.get((RT_GROUP_ICON, 101, ENGLISH_US))
        self.assertIsNotNone(self.group, "icon group 101 in U.S. English")
        reserved, kind, count = struct.unpack_from("<HHH", self.group)
        self.assertEqual((reserved, kind, len(self.group)), (0, 1, 6 + 14 * count))
        self.directory = [struct.unpack_from("<BBBBHHIH", self.group, 6 + 14 * i)
                          for i in range(count)]

    def image(self, icon_id):
        return self.resources.entries[(RT_ICON, icon_id, ENGLISH_US)]

    def test_group_lists_the_ten_images(self):
        listed = sorted((width or 256, bits) for width, height, _, _, _, bits, _, _
                        in self.directory)
        self.assertEqual(listed, self.EXPECTED)
        for width, height, colours, reserved, planes, bits, size, icon_id in self.directory:
            with self.subTest(width=width or 256, bits=bits):
                self.assertEqual((width, reserved, planes), (height, 0, 1))
                self.assertEqual(colours, 16 if bits == 4 else 0)
                self.assertEqual(len(self.image(icon_id)), size)
        self.assertEqual(len(self.resources.of_type(RT_ICON)), 10, "no image outside the group")

    def test_each_image_is_what_its_entry_says(self):
        for width, _, _, _, _, bits, _, icon_id in self.directory:
            data = self.image(icon_id)
            size = width or 256
            with self.subTest(size=size, bits=bits):
                if size == 256:
                    self.assertEqual(png_header(data), (256, 256, 8, 6), "256x256 RGBA PNG")
                    alphas = png_alpha_values(data)
                    self.assertTrue({0, 255} <= alphas and alphas - {0, 255},
                                    "transparent, opaque and partly covered pixels")
                    continue
                self.assertIsNone(png_header(data))
                (header_size, dib_width, dib_height, planes, dib_bits, compression, _, _, _,
                 used, _) = struct.unpack_from("<IiiHHIIiiII", data)
                self.assertEqual((header_size, dib_width, dib_height, planes, dib_bits,
                                  compression), (40, size, 2 * size, 1, bits, 0))
                entries = (used or 1 << bits) if bits <= 8 else 0
                stride = (size * bits + 31) // 32 * 4
                mask_stride = (size + 31) // 32 * 4
                self.assertEqual(len(data), 40 + 4 * entries + size * (stride + mask_stride))
                pixels = data[40 + 4 * entries:40 + 4 * entries + size * stride]
                if bits == 32:
                    alphas = set(pixels[3::4])
                    self.assertTrue({0, 255} <= alphas and alphas - {0, 255},
                                    "real alpha: transparent, opaque and partly covered pixels")
                else:
                    palette = {data[40 + 4 * i:43 + 4 * i] for i in range(entries)}
                    if bits == 4:
                        used_indices = {b >> 4 for b in pixels} | {b & 15 for b in pixels}
                    else:
                        used_indices = set(pixels)
                    # A palette made for the picture: more colours than the
                    # next smaller depth could hold, and in use.
                    self.assertGreater(len(palette), 8 if bits == 4 else 16)
                    self.assertGreater(len(used_indices), 8 if bits == 4 else 16)


class VersionTest(unittest.TestCase):
    def setUp(self):
        self.resources = read_resources(EXE)
        self.pe = self.resources.pe
        major, minor, patch, build = VERSION
        text = f"{major}.{minor}.{patch}+{build}"
        self.strings = {
            "CompanyName": "com.quorva",
            "FileDescription": "quorva_ai",
            "FileVersion": text,
            "InternalName": "quorva_ai",
            "OriginalFilename": "quorva_ai.exe",
            "ProductName": "quorva_ai",
            "ProductVersion": text,
        }
        self.numbers = (major << 16 | minor, patch << 16 | build)

    def test_one_version_block_in_english(self):
        self.assertEqual(list(self.resources.of_type(RT_VERSION)), [(RT_VERSION, 1, ENGLISH_US)])

    def test_fixed_file_info(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual(fixed.Signature, 0xFEEF04BD)
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), self.numbers)
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), self.numbers)
        self.assertEqual(fixed.FileFlags, 0)
        self.assertEqual(fixed.FileOS, 0x4, "VOS__WINDOWS32")
        self.assertEqual(fixed.FileType, 0x1, "VFT_APP")

    def test_strings_and_translation(self):
        tables, translations = [], []
        for info in self.pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                tables += info.StringTable
            elif info.Key == b"VarFileInfo":
                translations += [v.entry for v in info.Var]
        self.assertEqual([t.LangID for t in tables], [b"040904e4"])
        strings = {k.decode(): v.decode() for k, v in tables[0].entries.items()}
        copyright_text = strings.pop("LegalCopyright", "")
        self.assertTrue(copyright_text.strip(), "a legal notice")
        self.assertEqual(strings, self.strings)
        self.assertEqual(translations, [{b"Translation": "0x0409 0x04e4"}])


class SuccessorCasTest(unittest.TestCase):
    def test_carries_the_approved_cas_or_none(self):
        data = read_resources(EXE).of_type(RT_RCDATA)
        if SUCCESSOR_CAS is None:
            self.assertEqual(data, {})
        else:
            self.assertEqual(data, {(RT_RCDATA, "SUCCESSOR_CAS", ENGLISH_US): SUCCESSOR_CAS})


class LanguageTest(unittest.TestCase):
    def test_every_resource_is_english_us(self):
        resources = read_resources(EXE)
        self.assertTrue(resources.entries)
        self.assertEqual({language for _, _, language in resources.entries}, {ENGLISH_US})


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    EXE = sys.argv.pop(1)
    VERSION = tuple(int(part) for part in sys.argv.pop(1).split("."))
    successor_file = sys.argv.pop(1)
    if successor_file != "none":
        with open(successor_file, "rb") as pem:
            SUCCESSOR_CAS = pem.read()
    if len(VERSION) != 4:
        sys.exit(f"not MAJOR.MINOR.PATCH.BUILD: {'.'.join(map(str, VERSION))}")
    unittest.main()
