"""vesmar_kiosk_failed_outcome and vesmar_kiosk_failure_reason: what a
rescue notes of the task that failed (ansible_failed_result), for the fleet
report and for the kiosk's own failure."""

import sys
from pathlib import Path

# Why by path: module_utils/vesmar_kiosk_shared.py.
sys.path.append(str(Path(__file__).resolve().parents[1] / "module_utils"))
from vesmar_kiosk_shared import FAILED_OUTCOMES, mapping  # noqa: E402  pylint: disable=wrong-import-position

# Ansible's words for a task stopped by its time limit (the task's timeout).
TIMED_OUT = "failed to execute in the expected time frame"
# A task run once on the controller fails the other kiosks of its batch
# without a word of its own; the first kiosk's reason is usually there.
CONTROLLER_FAILED = "the controller could not prepare the rollout"


def failed_outcome(failed):
    """A drift that a status run found, or a new build the kiosk took back,
    as the kiosk told it; anything else that fails is failed."""
    outcome = mapping(mapping(failed).get("vesmar_kiosk_result")).get("outcome")
    return outcome if outcome in FAILED_OUTCOMES else "failed"


def failure_reason(failed, task_timeout, controller_failure=None):
    """The installer's reason when it ran, else the failed task's last line on
    stderr, else its message, else the controller's failure, else a fixed
    line; a task stopped by its time limit in the role's words, which name
    the variable that sets it."""
    failed = mapping(failed)
    message = failed.get("msg")
    if isinstance(message, str) and TIMED_OUT in message:
        return f"the kiosk's task did not end within {task_timeout} seconds (vesmar_kiosk_task_timeout)"
    stderr = [line for line in failed.get("stderr_lines") or [] if line]
    return (mapping(failed.get("vesmar_kiosk_result")).get("reason") or (stderr[-1] if stderr else None)
            or message or controller_failure or CONTROLLER_FAILED)


class FilterModule:
    def filters(self):
        return {"vesmar_kiosk_failed_outcome": failed_outcome, "vesmar_kiosk_failure_reason": failure_reason}
