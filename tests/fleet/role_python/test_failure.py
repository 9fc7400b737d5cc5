"""filter_plugins/vesmar_kiosk_failure.py: a failed task's outcome and words."""

import unittest

from role_files import filters

FILTERS = filters("vesmar_kiosk_failure")
failed_outcome = FILTERS["vesmar_kiosk_failed_outcome"]
failure_reason = FILTERS["vesmar_kiosk_failure_reason"]

TIMED_OUT_MSG = "The vesmar_kiosk_setup action failed to execute in the expected time frame (1500) and was terminated"
TIMED_OUT_WORDS = "the kiosk's task did not end within 1500 seconds (vesmar_kiosk_task_timeout)"
UNREACHABLE = "the download endpoint cannot be reached"

# ansible_failed_result and the controller's failure -> the kiosk's reason.
REASONS = (
    ("the installer's reason first",
     {"msg": "vesmar-setup exited with 69", "stderr_lines": ["curl: (7)"],
      "vesmar_kiosk_result": {"outcome": "failed", "reason": UNREACHABLE}}, "earlier", UNREACHABLE),
    ("without one, the last line on stderr that is not empty",
     {"msg": "non-zero return code", "stderr_lines": ["reading", "dpkg-deb: error: not a Debian archive", ""],
      "vesmar_kiosk_result": {"outcome": "failed", "reason": None}}, None,
     "dpkg-deb: error: not a Debian archive"),
    ("an empty reason is none", {"msg": "m", "stderr_lines": ["the last line"],
                                 "vesmar_kiosk_result": {"reason": ""}}, None, "the last line"),
    ("without stderr, the task's message", {"msg": "no package named", "stderr_lines": ["", ""]},
     "the bundle is not signed", "no package named"),
    ("without a message, the controller's failure", {"msg": "", "changed": False}, "the bundle is not signed",
     "the bundle is not signed"),
    ("without anything, the role's line", {}, None, "the controller could not prepare the rollout"),
    ("not a mapping", "unexpected", None, "the controller could not prepare the rollout"),
    ("a time limit, whatever the installer said",
     {"msg": TIMED_OUT_MSG, "vesmar_kiosk_result": {"reason": UNREACHABLE}, "stderr_lines": ["x"]}, None,
     TIMED_OUT_WORDS),
)

# ansible_failed_result -> the outcome the rescue notes.
OUTCOMES = (
    ("drifted, as the kiosk told it", {"vesmar_kiosk_result": {"outcome": "drifted"}}, "drifted"),
    ("rolled back, as the kiosk told it", {"vesmar_kiosk_result": {"outcome": "rolled-back"}}, "rolled-back"),
    ("failed, as the kiosk told it", {"vesmar_kiosk_result": {"outcome": "failed"}}, "failed"),
    ("an outcome that is no failure", {"vesmar_kiosk_result": {"outcome": "installed"}}, "failed"),
    ("an outcome the controller keeps for itself", {"vesmar_kiosk_result": {"outcome": "unreachable"}}, "failed"),
    ("no outcome", {"vesmar_kiosk_result": {"reason": "x"}}, "failed"),
    ("no result of the kiosk's", {"msg": "the controller failed"}, "failed"),
    ("a result that is no mapping", {"vesmar_kiosk_result": "drifted"}, "failed"),
)


class FailureReason(unittest.TestCase):
    def test_says_the_failure_in_the_words_that_know_most(self):
        for name, failed, controller_failure, expected in REASONS:
            with self.subTest(name):
                self.assertEqual(failure_reason(failed, 1500, controller_failure), expected)


class FailedOutcome(unittest.TestCase):
    def test_tells_a_verdict_apart_from_a_failure(self):
        for name, failed, expected in OUTCOMES:
            with self.subTest(name):
                self.assertEqual(failed_outcome(failed), expected)


if __name__ == "__main__":
    unittest.main()
