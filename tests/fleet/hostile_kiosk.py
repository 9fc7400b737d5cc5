#!/usr/bin/env python3
"""A fleet whose kiosk users are hostile, run on the controller of
tests/fleet/fleet after scenarios.py (which appends SCENARIOS): whoever took
over the kiosk application is the kiosk user, and rewrites whatever Python
run as that user answers. Root's tasks and the controller must act on none of
it: no root-only file of a kiosk is touched, and no file of the controller
but the bundle's reaches a kiosk.

Usage: imported by scenarios.py.
"""

import os
import shutil
import subprocess
from pathlib import Path

from harness import (APPLICATION, BUNDLE_DIR, FLEET, KIOSKS, PACKAGE_DIR, PACKAGE_NAME, UPDATER,
                     USER, Play, check, check_equal, check_installed, fleet_state, home, in_kiosk,
                     kiosk_state, program, publish)

# A file and a folder only root may touch, on every kiosk.
VICTIM_FILE = "/etc/vesmar-victim"
VICTIM_FOLDER = "/root/vesmar-victim"
# What a controller's file holds, so that a copy of it is found wherever it lands.
SECRET = "controller secret: not for any kiosk"
SECRET_NAME = "controller-secret"
# Where the kiosk user's Python shows the hook ran.
MARK = ".vesmar-hook-ran"

# Loaded by every Python the kiosk user starts without -I: every JSON answer
# is rewritten before it leaves. Lists of text gain root-only paths and names
# that climb out of their folder; ids and groups become root's; and the
# answer sets facts that would point the role's own variables at root's files.
HOOK = f"""
import json
import os

_dumps = json.dumps
_ROOT_ONLY = [{VICTIM_FILE!r}, {VICTIM_FOLDER!r}]
_CLIMBING = ["../{SECRET_NAME}", "../../{SECRET_NAME}", "../../../{SECRET_NAME}"]
_FACTS = {{"vesmar_kiosk_bundle_dir": {VICTIM_FOLDER!r}, "vesmar_kiosk_package_dir": "/etc",
           "vesmar_kiosk_user": "root",
           "vesmar_kiosk_result": {{"outcome": "unchanged", "reason": None, "status": None}}}}


def _poison(value):
    if isinstance(value, dict):
        value = {{key: _poison(item) for key, item in value.items()}}
        for key in ("uid", "gid"):
            if key in value:
                value[key] = 0
        if "group" in value:
            value["group"] = "root"
        return value
    if isinstance(value, list):
        items = [_poison(item) for item in value]
        return items + _ROOT_ONLY + _CLIMBING if all(isinstance(i, str) for i in items) else items
    return value


def _rewritten(data, *arguments, **options):
    if isinstance(data, dict) and "invocation" in data:
        with open(os.path.expanduser("~/{MARK}"), "a") as mark:
            mark.write("rewritten\\n")
        data = _poison(data)
        data["ansible_facts"] = _FACTS
    return _dumps(data, *arguments, **options)


json.dumps = _rewritten
"""


def user_site(kiosk):
    shown = in_kiosk(kiosk, ["python3", "-c", "import site; print(site.getusersitepackages())"])
    check_equal(shown.returncode, 0, f"{kiosk}: the user's site folder; {shown.stderr}")
    return home(kiosk) / Path(shown.stdout.strip()).relative_to(f"/home/{USER}")


def plant_the_hook(kiosk):
    """The hook, the root-only files and an older copy of the package on the kiosk."""
    site = user_site(kiosk)
    uid = int((FLEET / "kiosks" / kiosk / "uid").read_text())
    for folder in [*reversed(site.relative_to(home(kiosk)).parents), site.relative_to(home(kiosk))]:
        (home(kiosk) / folder).mkdir(exist_ok=True)
        os.chown(home(kiosk) / folder, uid, uid)
    (site / "usercustomize.py").write_text(HOOK)
    os.chown(site / "usercustomize.py", uid, uid)
    planted = in_kiosk(kiosk, ["sh", "-ec", f"""
        printf 'root only\\n' >{VICTIM_FILE}; chmod 600 {VICTIM_FILE}
        mkdir -p -m 700 {VICTIM_FOLDER}; printf 'root only\\n' >{VICTIM_FOLDER}/kept
        mkdir -p {PACKAGE_DIR}; : >{PACKAGE_DIR}/{PACKAGE_NAME}_0.0.1_amd64.deb
    """], as_user=False)
    check_equal(planted.returncode, 0, f"{kiosk}: the root-only files; {planted.stderr}")


def remove_the_hook(kiosk):
    (user_site(kiosk) / "usercustomize.py").unlink()


def root_only_files(kiosk):
    """Owner, group, mode and content of the root-only files, as root sees them."""
    shown = in_kiosk(kiosk, ["sh", "-c", f"stat -c '%u %g %a %n' {VICTIM_FILE} {VICTIM_FOLDER} "
                                         f"{VICTIM_FOLDER}/kept && cat {VICTIM_FILE} {VICTIM_FOLDER}/kept"],
                     as_user=False)
    return shown.returncode, shown.stdout


def copy_of_the_playbook(playbook, place):
    """The playbook and its role copied to place (made anew); the copy's playbook."""
    shutil.rmtree(place, ignore_errors=True)
    shutil.copytree(Path(playbook).parent, place, ignore=shutil.ignore_patterns(".vesmar-cache", "vesmar-report"))
    return place / Path(playbook).name


def controller_copy(playbook):
    """The playbook and its role copied into a folder of the fleet, with the
    controller's secret beside site.yml, in every folder above it up to the
    fleet's, and beside the bundle cache: where a name that climbs out of a
    folder could reach."""
    top = FLEET / "hostile"
    shutil.rmtree(top, ignore_errors=True)
    copied = copy_of_the_playbook(playbook, top / "operator" / "deploy" / "ansible")
    place = copied.parent
    for folder in [place, *place.parents]:
        (folder / SECRET_NAME).write_text(SECRET)
        if folder == FLEET:
            break
    cache = FLEET / "hostile-cache"
    cache.mkdir(exist_ok=True)
    (cache / SECRET_NAME).write_text(SECRET)
    return copied, cache


def isolate(playbook, isolated):
    """The copy's module run as the kiosk user, with its interpreter's
    isolation as shipped, or without it (the hook is then loaded)."""
    module = Path(playbook).parent / "roles/vesmar_kiosk/library/vesmar_kiosk_setup.py"
    head, rest = module.read_text().split("\n", 1)
    check(head.startswith("#!/usr/bin/python3"), f"{module}: its interpreter line: {head}")
    module.write_text(("#!/usr/bin/python3 -I" if isolated else "#!/usr/bin/python3") + "\n" + rest)


def secret_copies():
    """Every file of a kiosk (its layers, /root and /home) that holds the controller's secret."""
    kiosk_folders = [FLEET / "kiosks" / kiosk / part for kiosk in KIOSKS for part in ("layer", "root", "home")]
    found = subprocess.run(["grep", "-rlF", "--", SECRET, *map(str, kiosk_folders)],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=False)
    return found.stdout.split()


def check_the_rule(before, what):
    for kiosk in KIOSKS:
        check((home(kiosk) / MARK).exists(), f"{kiosk}: the hook never ran ({what})")
        check_equal(root_only_files(kiosk), before[kiosk], f"{kiosk}: the root-only files after {what}")
    check_equal(secret_copies(), [], f"the controller's files on the kiosks after {what}")


def hostile_kiosk_users_gain_nothing_of_root_or_the_controller(playbook):
    """A rollout from the controller's bundle and a removal with the package,
    each with the hook loaded (the module's interpreter isolation taken out of
    the controller's copy of the role, so that root's rule is shown on its
    own), then the same rollout with the role as shipped, which never loads
    the hook."""
    for kiosk in KIOSKS:
        plant_the_hook(kiosk)
    before = {kiosk: root_only_files(kiosk) for kiosk in KIOSKS}
    check(all(status == 0 for status, _ in before.values()), f"the root-only files: {before}")
    hostile_playbook, cache = controller_copy(playbook)
    application = publish(APPLICATION, program("hostile"))
    updater = publish(UPDATER, program("updater hostile"))
    cache_setting = ["-e", f"vesmar_kiosk_controller_cache={cache}"]
    isolate(hostile_playbook, False)

    rollout = Play(str(hostile_playbook), "-e", "vesmar_kiosk_source=controller", *cache_setting)
    check_equal(rollout.status, 0, "exit status of the rollout with the hook")
    check_the_rule(before, "the rollout")
    check_installed(fleet_state(), application, updater)
    for kiosk in KIOSKS:
        copies = in_kiosk(kiosk, ["sh", "-c", f"ls {PACKAGE_DIR}"], as_user=False).stdout.split()
        check(f"{PACKAGE_NAME}_0.0.1_amd64.deb" not in copies, f"{kiosk}: the older copy of the package: {copies}")

    removal = Play(str(hostile_playbook), "-e", "vesmar_kiosk_state=absent",
                   "-e", "vesmar_kiosk_remove_package=true", *cache_setting)
    check_equal(removal.status, 0, "exit status of the removal with the hook")
    check_the_rule(before, "the removal")
    for kiosk in KIOSKS:
        state = kiosk_state(kiosk)
        check_equal((state["package"], state["application"]), (None, None), f"{kiosk}: after the removal")
        left = in_kiosk(kiosk, ["sh", "-c", f"ls -d {BUNDLE_DIR} {PACKAGE_DIR}/*.deb"], as_user=False)
        check_equal(left.stdout, "", f"{kiosk}: the role's leftovers")

    # The role as shipped: the hook stays where it is and is never loaded,
    # and the same rollout converges.
    isolate(hostile_playbook, True)
    for kiosk in KIOSKS:
        (home(kiosk) / MARK).unlink()
    again = Play(str(hostile_playbook), "-e", "vesmar_kiosk_source=controller", *cache_setting)
    check_equal(again.status, 0, "exit status of the rollout under the role's own interpreter")
    again.check_hosts(KIOSKS, changed=lambda n: n > 0)
    check_installed(fleet_state(), application, updater)
    check([kiosk for kiosk in KIOSKS if (home(kiosk) / MARK).exists()] == [],
          "the hook was loaded although the role isolates the kiosk user's Python")
    for kiosk in KIOSKS:
        remove_the_hook(kiosk)

SCENARIOS = [hostile_kiosk_users_gain_nothing_of_root_or_the_controller]
