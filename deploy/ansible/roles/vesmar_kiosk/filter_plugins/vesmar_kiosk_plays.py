"""vesmar_kiosk_plays: whether the run plays a part of the role (install or
package), from its tags, for the controller's tasks; the kiosk's task reads
the same rule in its action (module_utils/vesmar_kiosk_parts.py)."""

import sys
from pathlib import Path

# Why by path: module_utils/vesmar_kiosk_shared.py.
sys.path.append(str(Path(__file__).resolve().parents[1] / "module_utils"))
from vesmar_kiosk_parts import plays  # noqa: E402  pylint: disable=wrong-import-position


def run_plays(run_tags, part, skip_tags):
    return plays(part, run_tags, skip_tags)


class FilterModule:
    def filters(self):
        return {"vesmar_kiosk_plays": run_plays}
