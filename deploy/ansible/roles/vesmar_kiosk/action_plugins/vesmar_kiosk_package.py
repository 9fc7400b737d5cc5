"""Chooses the one .deb a run rolls out, on the controller (the description
is in library/vesmar_kiosk_package.py): a file, or the newest of a folder's.
A value that names several files is refused rather than cut to its first,
which after a rebuild is the older build. For a bundle it also unpacks the
package's own vesmar-setup, so the controller fetches with the very build
(host and key) it rolls out."""

import glob
import os
import shutil
import subprocess
import tempfile
from functools import cmp_to_key

from ansible.plugins.action import ActionBase


class Refused(Exception):
    pass


def control_fields(path):
    """(name, version) from the .deb's control file."""
    shown = subprocess.run(["dpkg-deb", "--show", "--showformat=${Package} ${Version}", path],
                           capture_output=True, text=True, check=False)
    fields = shown.stdout.split()
    if shown.returncode != 0 or len(fields) != 2:
        raise Refused(f"{path}: {shown.stderr.strip() or 'not a .deb'}")
    return fields[0], fields[1]


def dpkg_order(left, right):
    """dpkg's ordering of two versions, as a comparison."""
    if left == right:
        return 0
    newer = subprocess.run(["dpkg", "--compare-versions", left, "gt", right], check=False).returncode == 0
    return 1 if newer else -1


def several(names):
    return ", ".join(sorted(names)) or "nothing"


def chosen(value):
    """(path, name, version, how it was chosen)."""
    if not isinstance(value, str) or not value.strip():
        raise Refused("name one .deb, or a folder of them, as a file on the controller")
    if "\n" in value.strip() or glob.has_magic(value):
        found = several(glob.glob(value) or value.split())
        raise Refused(f"{value.strip()!r} is a pattern or several names (found: {found}); "
                      "name one .deb, or their folder, and the newest is taken")
    if os.path.isdir(value):
        return newest_in(value)
    if not os.path.isfile(value):
        raise Refused(f"{value}: no such file or folder")
    return (os.path.abspath(value), *control_fields(value), "as named")


def newest_in(folder):
    paths = sorted(glob.glob(os.path.join(glob.escape(folder), "*.deb")))
    if not paths:
        raise Refused(f"{folder}: no .deb in this folder")
    read = {path: control_fields(path) for path in paths}
    names = {name for name, _ in read.values()}
    if len(names) > 1:
        raise Refused(f"{folder} holds .debs of several packages ({several(names)}); name one .deb")
    path = max(paths, key=cmp_to_key(lambda a, b: dpkg_order(read[a][1], read[b][1])))
    return (os.path.abspath(path), *read[path], f"the newest of {len(paths)} in {folder}")


SETUP = "usr/bin/vesmar-setup"


def unpacked_setup(path, name, version, cache):
    """The package's vesmar-setup, unpacked once into the cache: into a draft
    renamed into place, so a killed run leaves a whole folder or none."""
    folder = os.path.join(cache, "packages", f"{name}_{version}")
    if not os.path.isdir(folder):
        os.makedirs(os.path.dirname(folder), exist_ok=True)
        draft = tempfile.mkdtemp(prefix=".draft-", dir=os.path.dirname(folder))
        try:
            unpacked = subprocess.run(["dpkg-deb", "--extract", path, draft], capture_output=True, text=True,
                                      check=False)
            if unpacked.returncode != 0:
                raise Refused(f"{path}: cannot be unpacked: {unpacked.stderr.strip()}")
            try:
                os.rename(draft, folder)
            except OSError:
                # Another run unpacked the same build meanwhile.
                if not os.path.isdir(folder):
                    raise
        finally:
            shutil.rmtree(draft, ignore_errors=True)
    setup = os.path.join(folder, SETUP)
    if not os.access(setup, os.X_OK):
        raise Refused(f"{path} holds no /{SETUP} to fetch the bundle with")
    return setup


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("package", "unpack_into"))
    _requires_connection = False

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        cache = self._task.args.get("unpack_into")
        try:
            path, name, version, how = chosen(self._task.args.get("package"))
            if cache:
                result["setup"] = unpacked_setup(path, name, version, cache)
        except (Refused, OSError) as refusal:
            return dict(result, failed=True, msg=f"vesmar_kiosk_package: {refusal}")
        return dict(result, changed=False, path=path, name=name, version=version,
                    msg=f"Rolling out {name} {version}: {os.path.basename(path)}, {how}")
