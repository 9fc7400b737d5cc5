"""Reads the SHA-256 of each file of a bundle folder on the controller (the
description is in library/vesmar_kiosk_bundle_digests.py). An action, not a
module: it runs inside the controller's worker, where a module would start an
interpreter of its own for every file."""

import os
import sys
from pathlib import Path

from ansible.plugins.action import ActionBase

# Why by path: module_utils/vesmar_kiosk_shared.py.
sys.path.append(str(Path(__file__).resolve().parents[1] / "module_utils"))
from vesmar_kiosk_shared import regular_file_sha256  # noqa: E402  pylint: disable=wrong-import-position


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("folder", "names"))
    _requires_connection = False

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        folder = str(self._task.args.get("folder", ""))
        names = self._task.args.get("names") or []
        try:
            result["files"] = {name: regular_file_sha256(os.path.join(folder, name)) for name in names}
        except OSError as failure:
            return dict(result, failed=True, msg=f"{folder} is not a whole bundle: {failure}")
        return dict(result, changed=False)
