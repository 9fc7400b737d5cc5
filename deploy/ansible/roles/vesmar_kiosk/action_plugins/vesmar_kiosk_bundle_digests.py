"""Reads the SHA-256 of each file of a bundle folder on the controller (the
description is in library/vesmar_kiosk_bundle_digests.py). An action, not a
module: it runs inside the controller's worker, where a module would start an
interpreter of its own for every file."""

import hashlib
import os
import stat

from ansible.plugins.action import ActionBase


def regular_file_digest(path):
    """The file's SHA-256; an error for anything but a regular file (a link is not followed)."""
    descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    with os.fdopen(descriptor, "rb") as stream:
        if not stat.S_ISREG(os.fstat(stream.fileno()).st_mode):
            raise OSError(f"{path} is not a regular file")
        digest = hashlib.sha256()
        for block in iter(lambda: stream.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("folder", "names"))
    _requires_connection = False

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        folder = str(self._task.args.get("folder", ""))
        names = self._task.args.get("names") or []
        try:
            result["files"] = {name: regular_file_digest(os.path.join(folder, name)) for name in names}
        except OSError as failure:
            return dict(result, failed=True, msg=f"{folder} is not a whole bundle: {failure}")
        return dict(result, changed=False)
