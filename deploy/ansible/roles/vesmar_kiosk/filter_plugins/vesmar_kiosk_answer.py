"""vesmar_kiosk_answer: a kiosk's vesmar_kiosk_result as the fleet report may
show it, each value text, a boolean or null (module_utils/vesmar_kiosk_shared.py)."""

import sys
from pathlib import Path

# Why by path: module_utils/vesmar_kiosk_shared.py.
sys.path.append(str(Path(__file__).resolve().parents[1] / "module_utils"))
from vesmar_kiosk_shared import shown_answer  # noqa: E402  pylint: disable=wrong-import-position


class FilterModule:
    def filters(self):
        return {"vesmar_kiosk_answer": shown_answer}
