"""vesmar_kiosk_report_assembles: whether this batch's report task
(tasks/report.yml) assembles fleet.json and its page, or only adds the
batch's kiosks to the report."""

import sys
from pathlib import Path

# Why by path: module_utils/vesmar_kiosk_shared.py.
sys.path.append(str(Path(__file__).resolve().parents[1] / "module_utils"))
from vesmar_kiosk_shared import FAILED_OUTCOMES, mapping  # noqa: E402  pylint: disable=wrong-import-position


def outcome_of(host_vars):
    return mapping(mapping(host_vars).get("vesmar_kiosk_result")).get("outcome")


def report_assembles(batch, hostvars, play_hosts_all, play_hosts, in_rescue=False):
    """In the block's rescue: when every kiosk of the batch is failing, since
    Ansible then ends the whole playbook. After the block, or where no part
    of the role ran (as under --tags report): in the batch that holds the
    play's last kiosk, reached, or dropped out in it."""
    if in_rescue:
        return all(outcome_of(hostvars[host]) in FAILED_OUTCOMES for host in batch)
    last = play_hosts_all[-1]
    return last in batch or last not in play_hosts


class FilterModule:
    def filters(self):
        return {"vesmar_kiosk_report_assembles": report_assembles}
