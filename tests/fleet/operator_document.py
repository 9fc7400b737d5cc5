"""The operator's document, run: every ```sh block of docs/operator.md, in
order and as written, with bash in the folder the document names
(deploy/ansible of a scratch copy of the source tree, the fleet's .deb in
../../build), against the simulated fleet. HOME is a scratch folder; the
inventory the document has the reader write is written as it says, with the
fleet's kiosks in place of its example hosts. Each block must exit 0, and
the fleet must be installed and current afterwards, so that a command the
document shows and the role no longer takes fails the suite. Imported by
scenarios.py, which runs SCENARIOS.
"""

import json
import os
import re
import shutil
import subprocess
from pathlib import Path

from checks import check, check_equal
from harness import (APPLICATION, FILES, FLEET, INVENTORY, KIOSKS, SETUP, UPDATER, check_installed, fleet_state,
                     package, program, publish)
from hostile_kiosk import copy_of_the_playbook
from starting_states import starts_from

BLOCK = re.compile(r"^```(\w*)\n(.*?)^```$", re.M | re.S)
# The block that writes the inventory: a heredoc into an .ini file.
INVENTORY_HEREDOC = re.compile(r"^(cat >(\S+\.ini) <<'(\w+)'\n)(.*?\n)(\3)$", re.M | re.S)
PLACEHOLDERS = re.compile(r"\.\.\.|…|<[A-Za-z][A-Za-z0-9 _-]*>")
BLOCK_TIMEOUT = 600
# What the harness's plays pass with -e, in the inventory instead, since the
# document's commands are run as written.
FLEET_SETTINGS = "vesmar_kiosk_linger=false\n"


def shell_blocks(document):
    blocks = [(kind, text) for kind, text in BLOCK.findall(document.read_text())]
    check(blocks, f"{document} has no code blocks")
    return [text for kind, text in blocks if kind == "sh"]


def with_the_fleets_kiosks(block):
    """The inventory block, its example hosts replaced by the fleet's kiosks."""
    found = INVENTORY_HEREDOC.search(block)
    head, _, _, body, end = found.groups()
    check("[vesmar_kiosks]" in body.splitlines(), f"the inventory has no group vesmar_kiosks: {body}")
    kiosks = INVENTORY.read_text()
    return block[:found.start()] + head + kiosks + f"\n[vesmar_kiosks:vars]\n{FLEET_SETTINGS}" + end + \
        block[found.end():]


def scratch_tree(playbook):
    """deploy/ansible copied, and the build folder beside it holding what
    docs/packager.md leaves there: the .debs and vesmar-setup."""
    top = FLEET / "operator"
    shutil.rmtree(top, ignore_errors=True)
    copied = copy_of_the_playbook(playbook, top / "source" / "deploy" / "ansible")
    build = top / "source" / "build"
    build.mkdir()
    built = Path(package["path"])
    for deb in sorted(built.glob("*.deb")) if built.is_dir() else [built]:
        shutil.copy(deb, build)
    (build / "vesmar-setup").symlink_to(SETUP)
    home = top / "home"
    home.mkdir()
    return copied.parent, home


def environment(home):
    """The fleet's controller settings but its inventory and configuration
    file: the document's -i names the inventory, and Ansible reads the copy's
    ansible.cfg from the folder it runs in, as the document says."""
    env = {key: value for key, value in os.environ.items()
           if key not in ("ANSIBLE_CONFIG", "ANSIBLE_INVENTORY")}
    return {**env, "HOME": str(home), "ANSIBLE_NOCOLOR": "1"}


def published_digest(component):
    manifest = FILES / "update/Linux" / component[1]
    return json.loads(manifest.read_text())["hash256"]


@starts_from("installed", kiosks=2)
def operator_document_runs_as_written(playbook):
    document = Path(playbook).resolve().parents[2] / "docs" / "operator.md"
    blocks = shell_blocks(document)
    inventory_blocks = [index for index, block in enumerate(blocks) if INVENTORY_HEREDOC.search(block)]
    check_equal(len(inventory_blocks), 1, "blocks that write the inventory")
    check(any("ansible-playbook" in block for block in blocks), "no block runs the playbook")
    for block in blocks:
        check(PLACEHOLDERS.search(block) is None, f"a placeholder in a command:\n{block}")
    folder, home = scratch_tree(playbook)
    env = environment(home)
    # A new build, so that the document's first rollout is an update.
    application = publish(APPLICATION, program("the operator's document"))
    for index, block in enumerate(blocks):
        run = with_the_fleets_kiosks(block) if index == inventory_blocks[0] else block
        print(f"--- docs/operator.md, block {index + 1} of {len(blocks)}:\n{run}", flush=True)
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", run], cwd=folder, env=env,
                              stdin=subprocess.DEVNULL, timeout=BLOCK_TIMEOUT, check=False)
        check_equal(done.returncode, 0, f"exit status of block {index + 1}:\n{block}")
    check_installed(fleet_state(), application, published_digest(UPDATER))
    # The report where the document says it is, with every kiosk current.
    report = json.loads((folder / "vesmar-report" / "fleet.json").read_text())
    check_equal({kiosk["name"]: kiosk["application"]["sha256"] for kiosk in report["kiosks"]},
                {kiosk: application for kiosk in KIOSKS}, "the report's application builds")


SCENARIOS = [operator_document_runs_as_written]
