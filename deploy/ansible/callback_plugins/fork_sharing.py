"""Keeps the controller's forks sharing the main process's memory.

Ansible forks a worker per kiosk and task. A worker shares the main
process's pages until it writes to them, and a full garbage collection in
a worker writes to every object the main process holds: each such worker
then copies the whole heap, which grows with the kiosks of the batches
before. In one of twelve batches measured at 400 kiosks in batches of 100,
the forks did that, and their memory rose by a third.

At each batch's start this collects the main process's garbage and freezes
what is left, so that no worker's collection visits it. Only the objects of
the batch under way are left for a worker to visit. The next batch's start
releases them: what died meanwhile is collected then.
"""

import gc

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "fork_sharing"

    # Each batch of a play with serial starts the play again.
    def v2_playbook_on_play_start(self, play):
        gc.unfreeze()
        gc.collect()
        gc.freeze()
