"""Sends the bundle files the kiosk lacks, then runs the module
vesmar_kiosk_prepare as root, which checks each against the controller's
digest and places it: one transfer a file and one module run, where a copy
task costs three round trips a file."""

import os

from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):
    # The temporary folder is made only when there is something to send.
    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        args = dict(self._task.args)
        # The controller's bundle folder of this run, and which of its files to
        # send: names the role chose among its fixed ones.
        source = args.pop("bundle_source", None)
        names = [name for name in args.pop("bundle_send", None) or [] if "/" not in name]
        sent = {}
        if source and names and not self._task.check_mode:
            folder = self._make_tmp_path()
            for name in sorted(names):
                sent[name] = self._connection._shell.join_path(folder, name)
                self._transfer_file(os.path.join(source, name), sent[name])
            self._fixup_perms2([folder, *sent.values()], execute=False)
        answer = self._execute_module(module_name="vesmar_kiosk_prepare",
                                      module_args=dict(args, bundle_sent=sent), task_vars=task_vars)
        # The module removes what was sent once it is placed, saving a round
        # trip; after a failure the folder is removed from here too.
        if sent and answer.get("failed"):
            self._remove_tmp_path(self._connection._shell.tmpdir, force=True)
        self._connection._shell.tmpdir = None
        result.update(answer)
        return result
