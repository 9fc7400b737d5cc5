"""Reads the builds the endpoint publishes now, on the controller (the
description is in library/vesmar_kiosk_published.py), with the status of a
vesmar-setup: beside a pinned bundle, the report tells a fleet on its pin
from one on the latest build."""

import json
import subprocess

from ansible.plugins.action import ActionBase

# An endpoint out of reach (an offline site) must not hold the run.
SECONDS = 20


def published(setup):
    """Component to its published SHA-256, None where it is unknown."""
    try:
        shown = subprocess.run([setup, "status", "--json"], capture_output=True, text=True, timeout=SECONDS,
                               check=False)
        status = json.loads(shown.stdout)
    except (OSError, subprocess.TimeoutExpired, ValueError):
        status = {}
    status = status if isinstance(status, dict) else {}
    found = {}
    for component in ("application", "updater"):
        part = status.get(component)
        digest = part.get("published_sha256") if isinstance(part, dict) else None
        found[component] = digest if isinstance(digest, str) else None
    return found


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("setup",))
    _requires_connection = False

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        return dict(result, changed=False, builds=published(str(self._task.args.get("setup", ""))))
