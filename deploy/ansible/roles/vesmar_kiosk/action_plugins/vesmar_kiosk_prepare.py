"""Root's task on a kiosk: sends the bundle files the kiosk lacks, runs the
module vesmar_kiosk_prepare as root, which checks each against the
controller's digest and places it, and when root's read finds another
version of the package installed, sends the controller's .deb, which the
module places, checks and installs with apt in the same run. One transfer a
program and one module run, where a copy task costs three round trips a
file; the manifests are small enough to travel with the module's arguments."""

import base64
import os
import sys
from pathlib import Path

from ansible.module_utils.parsing.convert_bool import boolean
from ansible.plugins.action import ActionBase

# Why by path: module_utils/vesmar_kiosk_shared.py.
sys.path.append(str(Path(__file__).resolve().parents[1] / "module_utils"))
from vesmar_kiosk_live_connection import (  # noqa: E402  pylint: disable=wrong-import-position
    forget_temporary_folder, host_path, temporary_folder)
from vesmar_kiosk_shared import stream_sha256  # noqa: E402  pylint: disable=wrong-import-position

# Files up to this size go with the arguments, larger ones as a transfer.
INLINE_BYTES = 64 * 1024


def encoded(path):
    with open(path, "rb") as stream:
        return base64.b64encode(stream.read()).decode("ascii")


def digest(path):
    """A link to the operator's .deb is followed: the package is named, not found."""
    with open(path, "rb") as stream:
        return stream_sha256(stream)


class ActionModule(ActionBase):
    # The temporary folder is made only when there is something to transfer.
    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        self._task_vars = task_vars
        args = dict(self._task.args)
        # The controller's bundle folder of this run, and which of its files to
        # send: names the role chose among its fixed ones.
        source = args.pop("bundle_source", None)
        names = [name for name in args.pop("bundle_send", None) or [] if "/" not in name]
        # The controller's .deb and its version: what root installs when its
        # own read finds another.
        package_source = args.pop("package_source", None)
        package_version = args.pop("package_version", None)
        if not source or self._task.check_mode:
            names = []
        inline = {name: encoded(os.path.join(source, name)) for name in names
                  if os.path.getsize(os.path.join(source, name)) <= INLINE_BYTES}
        sent = self._transfer({name: os.path.join(source, name) for name in names if name not in inline})
        answer = self._run_module(dict(args, bundle_sent=sent, bundle_inline=inline))
        installed = answer.get("kiosk", {}).get("package_version")
        if package_source and installed != package_version and boolean(args.get("prepare", True)) and not answer.get("failed"):
            answer = self._install_package(answer, args, package_source, package_version)
        result.update(answer)
        return result

    def _run_module(self, module_args):
        answer = self._execute_module(module_name="vesmar_kiosk_prepare", module_args=module_args,
                                      task_vars=self._task_vars)
        # The module removes what was sent once it is placed, saving a round
        # trip; after a failure the folder is removed from here too.
        if temporary_folder(self) and answer.get("failed"):
            self._remove_tmp_path(temporary_folder(self), force=True)
        forget_temporary_folder(self)
        return answer

    def _install_package(self, answer, args, package_source, package_version):
        """The answer of the first run, with the package's placement and
        installation added once they are done."""
        if self._task.check_mode:
            words = f"installed {args['package']} {package_version}"
            return dict(answer, changed=True, done=[*answer.get("done", []), words])
        # Placed, checked and installed by the module in one run, from root's
        # own folder.
        sent = self._transfer({"package.deb": package_source})
        placed = self._run_module({key: args[key] for key in ("user", "package", "package_dir", "package_path")}
                                  | {"package_sent": sent["package.deb"], "package_sha256": digest(package_source)})
        done = [*answer.get("done", []), *placed.get("done", [])]
        if placed.get("failed"):
            return dict(answer, failed=True, msg=placed.get("msg"), done=done)
        return dict(answer, changed=True, done=done)

    def _transfer(self, sources):
        """Name to where its copy (from the controller's path `sources` gives
        the name) now is on the kiosk."""
        if not sources:
            return {}
        folder = self._make_tmp_path()
        sent = {name: host_path(self, folder, name) for name in sorted(sources)}
        for name, path in sent.items():
            self._transfer_file(sources[name], path)
        self._fixup_perms2([folder, *sent.values()], execute=False)
        return sent
