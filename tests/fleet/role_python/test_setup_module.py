"""library/vesmar_kiosk_setup.py: the JSON object vesmar-setup printed last."""

import unittest

from role_files import kiosk_module

last_object = kiosk_module("vesmar_kiosk_setup").last_object

# stdout as vesmar-setup may leave it -> the object the module reads, or None.
CASES = (
    ("the object alone", '{"outcome": "installed"}\n', {"outcome": "installed"}),
    ("blank lines after it", '{"outcome": "installed"}  \n\n', {"outcome": "installed"}),
    ("a warning line before it", 'warning: the disk is almost full\n{"rc": 0}\n', {"rc": 0}),
    ("an unclosed brace on a line before it", "progress {50%\n" + '{"rc": 0}\n', {"rc": 0}),
    ("two objects: the last wins", '{"rc": 1}\n{"rc": 0}\n', {"rc": 0}),
    ("braces inside its strings", '{"error": "a } b { c", "cause": "}"}', {"error": "a } b { c", "cause": "}"}),
    ("objects inside it", '{"status": {"application": {"sha256": "ab"}}, "rc": 0}',
     {"status": {"application": {"sha256": "ab"}}, "rc": 0}),
    ("trailing text after it", '{"rc": 0}\ndone\n', None),
    ("a number after it", '{"rc": 0}\n42\n', None),
    ("an object inside a list", '[{"rc": 0}]\n', None),
    ("no object", "installed\n", None),
    ("nothing", "", None),
    ("a truncated object", 'warning\n{"status": {"application": ', None),
    ("a truncated object after a whole one", '{"rc": 1}\n{"rc": ', None),
)


class LastObject(unittest.TestCase):
    def test_reads_the_object_printed_last(self):
        for name, stdout, expected in CASES:
            with self.subTest(name):
                self.assertEqual(last_object(stdout), expected)


if __name__ == "__main__":
    unittest.main()
