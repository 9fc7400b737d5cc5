#!/usr/bin/env python3
"""The controller's forks see the main process's objects frozen, in every batch.

Plays three local hosts one at a time with the playbook's callback plugins.
A lookup, which runs in the worker forked for a host and task, reads how many
objects the garbage collector leaves alone there: frozen objects are inherited
from the main process, so none means the plugin did not run, and a collection
in a worker would visit the whole heap of the main process again.

Usage: fork_sharing.py ANSIBLE_DIR
"""

import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

LOOKUP = '''
import gc
from ansible.plugins.lookup import LookupBase


class LookupModule(LookupBase):
    def run(self, terms, variables=None, **kwargs):
        return [gc.get_freeze_count()]
'''

PLAYBOOK = '''
- hosts: all
  gather_facts: false
  serial: 1
  tasks:
    - ansible.builtin.debug:
        msg: "frozen {{ lookup('frozen_objects') }}"
'''


def main():
    ansible_dir = Path(sys.argv[1])
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        (scratch / "lookup_plugins").mkdir()
        (scratch / "lookup_plugins" / "frozen_objects.py").write_text(LOOKUP)
        (scratch / "play.yml").write_text(PLAYBOOK)
        environment = dict(os.environ, ANSIBLE_CALLBACK_PLUGINS=str(ansible_dir / "callback_plugins"),
                           ANSIBLE_STDOUT_CALLBACK="json", ANSIBLE_CONFIG=str(ansible_dir / "ansible.cfg"),
                           ANSIBLE_LOCALHOST_WARNING="false")
        run = subprocess.run(["ansible-playbook", "-i", "one,two,three,", "-e", "ansible_connection=local",
                              "-e", "ansible_python_interpreter=" + sys.executable, str(scratch / "play.yml")],
                             env=environment, capture_output=True, text=True, timeout=120, check=False)
    if run.returncode != 0:
        sys.exit(f"the play failed ({run.returncode}): {run.stdout[-2000:]}{run.stderr[-2000:]}")
    plays = json.loads(run.stdout)["plays"]
    counts = {host: int(result["msg"].split()[1])
              for play in plays for task in play["tasks"] for host, result in task["hosts"].items()}
    print(counts)
    if sorted(counts) != ["one", "three", "two"]:
        sys.exit(f"expected a worker for each of the three hosts, got {counts}")
    unfrozen = [host for host, count in counts.items() if count == 0]
    if unfrozen:
        sys.exit(f"workers found nothing frozen for {', '.join(unfrozen)}: the callback did not run")


if __name__ == "__main__":
    main()
