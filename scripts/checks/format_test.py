#!/usr/bin/env python3
"""scripts/checks/format on a small repository of its own: which files it
checks (tracked and new C++ files, not ignored ones), that it names each
unformatted file once and the command that formats them, and that it fails,
rather than passes, when clang-format itself cannot run."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

CHECK = Path(__file__).resolve().parent / "format"
ROOT = CHECK.parents[2]
FORMATTED = "int f() { return 1; }\n"
UNFORMATTED = "int  f( ) {return 1;}\nint  g( ) {return 2;}\n"


class FormatCheckTest(unittest.TestCase):
    def setUp(self):
        self.repo = Path(tempfile.mkdtemp(prefix="format-check-"))
        self.addCleanup(shutil.rmtree, self.repo)
        (self.repo / "scripts" / "checks").mkdir(parents=True)
        shutil.copy(CHECK, self.repo / "scripts" / "checks" / "format")
        shutil.copy(ROOT / ".clang-format", self.repo / ".clang-format")
        (self.repo / ".gitignore").write_text("/build/\n")
        self.git("init", "-q")

    def git(self, *args):
        subprocess.run(["git", "-C", str(self.repo), *args], check=True,
                       env={**os.environ, "GIT_CONFIG_GLOBAL": os.devnull})

    def write(self, name, text, track=True):
        path = self.repo / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        if track:
            self.git("add", name)

    def check(self, env=None):
        return subprocess.run([str(self.repo / "scripts" / "checks" / "format")],
                              capture_output=True, text=True, env=env)

    def test_passes_when_every_file_is_formatted(self):
        self.write("a/one.cpp", FORMATTED)
        self.write("a/one.h", FORMATTED)
        run = self.check()
        self.assertEqual((run.returncode, run.stderr), (0, ""))

    def test_names_each_unformatted_file_once_and_how_to_format_them(self):
        self.write("a/formatted.cpp", FORMATTED)
        self.write("a/table.def", UNFORMATTED)
        self.write("b/header.h", UNFORMATTED)
        self.write("b/new.cpp", UNFORMATTED, track=False)       # new, not yet added
        self.write("build/generated.cpp", UNFORMATTED, track=False)  # ignored
        self.write("notes.txt", UNFORMATTED)                     # not C++
        run = self.check()
        self.assertEqual(run.returncode, 1)
        named = [line.strip() for line in run.stderr.splitlines() if line.startswith("  ")]
        self.assertEqual(sorted(named), ["a/table.def", "b/header.h", "b/new.cpp"])
        self.assertIn("format them with: clang-format -i ", run.stderr)
        for name in named:
            self.assertIn(name, run.stderr.splitlines()[-1])

    def test_fails_when_clang_format_cannot_run(self):
        self.write("a/one.cpp", FORMATTED)
        (self.repo / ".clang-format").write_text("BasedOnStyle: NoSuchStyle\n")
        run = self.check()
        self.assertEqual(run.returncode, 1)
        self.assertIn("clang-format failed", run.stderr)


if __name__ == "__main__":
    unittest.main()
