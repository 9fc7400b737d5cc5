"""Writes the fleet report's two files on the controller (described in
library/vesmar_kiosk_report.py). An action, not a module: it runs inside the
controller's own worker, where a module would start an interpreter of its
own for every batch."""

import json
import os
import tempfile

from ansible.plugins.action import ActionBase


def write_whole(path, text):
    descriptor, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".report.")
    try:
        with os.fdopen(descriptor, "w", encoding="utf-8") as stream:
            stream.write(text)
            stream.flush()
            os.fsync(stream.fileno())
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("folder", "report", "page"))
    _requires_connection = False

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        args = self._task.args
        missing = sorted(name for name in self._VALID_ARGS if name not in args)
        if missing:
            return dict(result, failed=True, msg=f"missing arguments: {', '.join(missing)}")
        folder = os.path.expanduser(str(args["folder"]))
        try:
            os.makedirs(folder, mode=0o755, exist_ok=True)
            report = json.dumps(args["report"], indent=2, sort_keys=True, separators=(",", ": "),
                                ensure_ascii=False)
            write_whole(os.path.join(folder, "fleet.json"), report + "\n")
            write_whole(os.path.join(folder, "index.html"), str(args["page"]))
        except OSError as failure:
            return dict(result, failed=True, msg=f"{failure.filename or folder}: {failure.strerror}")
        return dict(result, changed=False)
