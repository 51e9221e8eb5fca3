"""Command-line arguments reach the Dart entrypoint as UTF-8, in order."""

import unittest

from harness import host


class CommandLineTest(unittest.TestCase):
    def test_arguments_reach_the_engine_in_order_as_utf8(self):
        cases = {
            "plain, quoted and non-ASCII": ["a", "b c", "d", "\u00e4pfel", "\U0001F600"],
            "empty and quote-bearing arguments keep their places":
                ["", "say \"hi\"", "C:\\dir with space\\", "z"],
        }
        for name, arguments in cases.items():
            with self.subTest(name):
                run = host.run_host(arguments)
                self.assertEqual(run.exit_code, 0, run.stderr)
                engine = run.first("engine_create")
                self.assertEqual(engine["argc"], len(arguments))
                self.assertEqual(engine["argv"], arguments)


if __name__ == "__main__":
    unittest.main()
