"""module_utils/vesmar_kiosk_parts.py and the filter vesmar_kiosk_plays: which
parts of the role a run plays, and how far the kiosk's task goes."""

import unittest

from role_files import controller_util, filters

parts = controller_util("vesmar_kiosk_parts")
vesmar_kiosk_plays = filters("vesmar_kiosk_plays")["vesmar_kiosk_plays"]

# --tags, --skip-tags -> plays install, plays package, the kiosk task's mode.
RUNS = (
    (["all"], [], True, True, "install"),
    (["tagged"], [], True, True, "install"),
    (["install"], [], True, False, "install"),
    (["package"], [], False, True, "read"),
    (["install", "package"], [], True, True, "install"),
    (["status"], [], False, False, "status"),
    (["status", "package"], [], False, True, "status"),
    (["status", "install"], [], True, False, "install"),
    (["report"], [], False, False, "read"),
    (["all"], ["install"], False, True, "read"),
    (["all"], ["package"], True, False, "install"),
    (["all"], ["install", "package"], False, False, "read"),
    (["all"], ["status"], True, True, "install"),
    (["status"], ["status"], False, False, "read"),
    (["install", "status"], ["install"], False, False, "status"),
)


class Parts(unittest.TestCase):
    def test_each_part_is_played_as_the_tags_select_it(self):
        for run_tags, skip_tags, install, package, _ in RUNS:
            with self.subTest(run_tags=run_tags, skip_tags=skip_tags):
                self.assertEqual((parts.plays("install", run_tags, skip_tags),
                                  parts.plays("package", run_tags, skip_tags)), (install, package))
                self.assertEqual((vesmar_kiosk_plays(run_tags, "install", skip_tags),
                                  vesmar_kiosk_plays(run_tags, "package", skip_tags)), (install, package))

    def test_the_kiosk_task_goes_as_far_as_the_widest_part_played(self):
        for run_tags, skip_tags, _, _, mode in RUNS:
            with self.subTest(run_tags=run_tags, skip_tags=skip_tags):
                self.assertEqual(parts.kiosk_mode(run_tags, skip_tags), mode)


if __name__ == "__main__":
    unittest.main()
