#!/usr/bin/env python3
"""Benchmark: the longest time the host's window takes to answer while the
update channel verifies a signed 300 MB installer.

A probe in another Wine process sends WM_NULL to the window every 5 ms and
records the longest round trip. The installer is the one the build makes
(build/windows/tests/e2e/large_installer/Large.exe). Run by hand from the
repository root, after building the windows preset, with the Wine environment
sourced:

    source testing/wine/wine-env && python3 tests/e2e/ui_stall_benchmark.py [rounds]

Prints one line per round and the largest figure. Nothing is asserted here;
test_update_worker fails only on a gross regression."""

import sys
import tempfile

from harness import large_installer


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    installer = large_installer.large_installer()
    print(f"verifying the {installer.stat().st_size // (1024 * 1024)} MB installer {installer}")
    with tempfile.TemporaryDirectory(prefix="quorva-stall-") as folder:
        figures = []
        for index in range(rounds):
            stall, replies, run = large_installer.measure_verification(installer, folder)
            figures.append(stall)
            print(f"round {index + 1}: longest WM_NULL round trip {stall:.1f} ms "
                  f"(replies {replies}, exit code {run.exit_code})")
        print(f"ui_stall_300mb_verify: longest {max(figures):.1f} ms over {rounds} rounds")


if __name__ == "__main__":
    main()
