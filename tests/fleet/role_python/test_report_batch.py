"""filter_plugins/vesmar_kiosk_report_batch.py: which batch assembles the report."""

import unittest

from role_files import filters

report_assembles = filters("vesmar_kiosk_report_batch")["vesmar_kiosk_report_assembles"]

KIOSKS = ["k1", "k2", "k3", "k4"]


def outcomes(**by_kiosk):
    """hostvars where each named kiosk has that outcome; None leaves its result out."""
    return {name: {} if outcome is None else {"vesmar_kiosk_result": {"outcome": outcome, "reason": None}}
            for name, outcome in by_kiosk.items()}


# In the block's rescue: the batch and its kiosks' outcomes -> assembles.
IN_RESCUE = (
    ("every kiosk failed", ["k1", "k2"], outcomes(k1="failed", k2="failed", k3="installed"), True),
    ("failed, drifted and rolled back", ["k1", "k2", "k3"],
     outcomes(k1="failed", k2="drifted", k3="rolled-back"), True),
    ("one kiosk installed", ["k1", "k2"], outcomes(k1="failed", k2="installed"), False),
    ("one kiosk would change", ["k1", "k2"], outcomes(k1="drifted", k2="would-change"), False),
    ("one kiosk without a result yet", ["k1", "k2"], outcomes(k1="failed", k2=None), False),
    ("one result that is no mapping", ["k1", "k2"], {"k1": outcomes(k1="failed")["k1"],
                                                     "k2": {"vesmar_kiosk_result": "failed"}}, False),
)

# After the block: the batch and the play's kiosks still in it -> assembles.
AFTER_BLOCK = (
    ("the batch holding the last kiosk", ["k3", "k4"], KIOSKS, True),
    ("an earlier batch", ["k1", "k2"], KIOSKS, False),
    ("the last kiosk dropped out of its batch", ["k3"], ["k1", "k2", "k3"], True),
    ("an earlier kiosk dropped out", ["k3", "k4"], ["k2", "k3", "k4"], True),
    ("an earlier batch, an earlier kiosk dropped out", ["k2"], ["k2", "k3", "k4"], False),
)


class ReportAssembles(unittest.TestCase):
    def test_in_the_rescue_when_every_kiosk_of_the_batch_is_failing(self):
        for name, batch, hostvars, expected in IN_RESCUE:
            with self.subTest(name):
                self.assertIs(report_assembles(batch, hostvars, KIOSKS, batch, True), expected)

    def test_after_the_block_in_the_batch_of_the_last_kiosk(self):
        every_kiosk_failed = outcomes(k1="failed", k2="failed", k3="failed", k4="failed")
        for name, batch, play_hosts, expected in AFTER_BLOCK:
            with self.subTest(name):
                self.assertIs(report_assembles(batch, every_kiosk_failed, KIOSKS, play_hosts), expected)


if __name__ == "__main__":
    unittest.main()
