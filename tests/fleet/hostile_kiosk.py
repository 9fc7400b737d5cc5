#!/usr/bin/env python3
"""A fleet whose kiosk users are hostile, run on the controller of
tests/fleet/fleet by scenarios.py: whoever took
over the kiosk application is the kiosk user, and rewrites whatever Python
run as that user answers. Root's tasks and the controller must act on none of
it: no root-only file of a kiosk is touched, and no file of the controller
but the bundle's reaches a kiosk.

Then root's folders on a way the kiosk user can change: refused, nothing
of the kiosk user's installed.

Usage: imported by scenarios.py, which runs SCENARIOS.
"""

import contextlib
import os
import shutil
import subprocess
from pathlib import Path

from checks import check, check_equal
from harness import (APPLICATION, BUNDLE_DIR, FLEET, INVENTORY, KIOSKS, PACKAGE_DIR, PACKAGE_NAME, UPDATER,
                     USER, Play, check_installed, fleet_state, home, in_kiosk, kiosk_state, package,
                     package_version, program, publish)
from starting_states import starts_from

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


@starts_from("installed", kiosks=2)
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


# What the kiosk user's own .deb would leave, were root to install it.
PLANTED_MARK = "/root/vesmar-planted-package-ran"
# kiosk: (role variable, the folder, how its way is laid out as root, what the refusal says)
FOLDERS_NOT_ROOTS_ALONE = {
    "kiosk1": ("vesmar_kiosk_package_dir", f"/home/{USER}/vesmar-debs",
                f"install -d -o {USER} -g {USER} /home/{USER}/vesmar-debs",
                f"/home/{USER} belongs to {USER}, not root"),
    "kiosk2": ("vesmar_kiosk_package_dir", "/var/cache/vesmar-shared/debs",
                "install -d -m 1777 /var/cache/vesmar-shared; install -d /var/cache/vesmar-shared/debs",
                "/var/cache/vesmar-shared is writable by everyone"),
    "kiosk3": ("vesmar_kiosk_package_dir", "/var/cache/vesmar-linked",
                f"install -d {PACKAGE_DIR}; ln -s {PACKAGE_DIR} /var/cache/vesmar-linked; "
                f"chown -h {USER}:{USER} /var/cache/vesmar-linked",
                f"/var/cache/vesmar-linked is a link of {USER}"),
    "kiosk4": ("vesmar_kiosk_bundle_dir", "/var/lib/vesmar-kiosk/bundle",
                f"install -d -m 770 -g {USER} /var/lib/vesmar-kiosk",
                f"/var/lib/vesmar-kiosk is writable by its group {USER}"),
}
HOSTILE_FOLDERS = ("/var/cache/vesmar-shared", "/var/cache/vesmar-linked", "/var/lib/vesmar-kiosk",
                   f"/home/{USER}/vesmar-debs")


def planted_package(place):
    """A .deb of the package's name whose maintainer script, run as root, marks it."""
    tree = place / "tree"
    (tree / "DEBIAN").mkdir(parents=True)
    (tree / "DEBIAN/control").write_text(f"Package: {PACKAGE_NAME}\nVersion: 9.9.9\nArchitecture: all\n"
                                         "Maintainer: whoever took over the kiosk\nDescription: not the maker's\n")
    (tree / "DEBIAN/postinst").write_text(f"#!/bin/sh\nid >{PLANTED_MARK}\n")
    (tree / "DEBIAN/postinst").chmod(0o755)
    built = place / "planted.deb"
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", str(tree), str(built)], check=True,
                   stdout=subprocess.DEVNULL)
    return built


def package_names():
    """The .deb names root would keep in a package folder: the run's package, or each of its folder."""
    given = Path(package["path"])
    return sorted(path.name for path in given.glob("*.deb")) if given.is_dir() else [given.name]


def folder_listing(kiosk, folder):
    shown = in_kiosk(kiosk, ["sh", "-c", f"ls -la --time-style=+ {folder}/"], as_user=False)
    return shown.returncode, shown.stdout


@contextlib.contextmanager
def host_vars(settings):
    """A host_vars file for each kiosk of settings (kiosk: text), beside the inventory."""
    folder = INVENTORY.parent / "host_vars"
    folder.mkdir(exist_ok=True)
    for kiosk, text in settings.items():
        (folder / f"{kiosk}.yml").write_text(text)
    try:
        yield
    finally:
        for kiosk in settings:
            (folder / f"{kiosk}.yml").unlink()


@starts_from("installed")
def folders_the_kiosk_user_could_change_are_refused(playbook):
    """Four kiosks, each with a package or bundle folder on a way the kiosk
    user can change (a folder of its own with its own .deb in it under root's
    name, a world-writable parent, a link of its own, a parent its group may
    write), and the package gone, so that root has it to install: each fails
    alone before root writes anything, naming the folder and why; nothing of
    the kiosk user's is installed and root's files stay as they are. The two
    other kiosks converge, and so does the fleet once the folders are the role's."""
    planted = planted_package(FLEET / "planted")
    for kiosk, (_, folder, layout, _) in FOLDERS_NOT_ROOTS_ALONE.items():
        made = in_kiosk(kiosk, ["sh", "-ec", layout], as_user=False)
        check_equal(made.returncode, 0, f"{kiosk}: laying out {folder}; {made.stderr}")
    attacker = KIOSKS[0]
    uid = int((FLEET / "kiosks" / attacker / "uid").read_text())
    for name in package_names():
        copy = home(attacker) / "vesmar-debs" / name
        shutil.copy(planted, copy)
        os.chown(copy, uid, uid)
    for kiosk in KIOSKS:
        purged = in_kiosk(kiosk, ["dpkg", "--purge", PACKAGE_NAME], as_user=False)
        check_equal(purged.returncode, 0, f"{kiosk}: the package purged; {purged.stderr}")
    before = {kiosk: (root_only_files(kiosk), folder_listing(kiosk, folder))
              for kiosk, (_, folder, _, _) in FOLDERS_NOT_ROOTS_ALONE.items()}
    settings = {kiosk: f"{variable}: {folder}\n" for kiosk, (variable, folder, _, _) in FOLDERS_NOT_ROOTS_ALONE.items()}
    with host_vars(settings):
        play = Play(playbook, "-e", "vesmar_kiosk_source=controller", "-e", "vesmar_kiosk_max_fail_percentage=100")
    check_equal(play.status, 2, "exit status (failed hosts)")
    for kiosk, (variable, folder, _, why) in FOLDERS_NOT_ROOTS_ALONE.items():
        check_equal(play.recap[kiosk]["failed"], 1, f"{kiosk}: failed tasks")
        play.check_failed_saying([kiosk], f"{folder} ({variable}) is not root's alone: {why}")
        check_equal((root_only_files(kiosk), folder_listing(kiosk, folder)), before[kiosk],
                    f"{kiosk}: root's files and {folder} after the refusal")
        check_equal(package_version(kiosk), None, f"{kiosk}: the package after the refusal")
        ran = in_kiosk(kiosk, ["test", "-e", PLANTED_MARK], as_user=False)
        check(ran.returncode != 0, f"{kiosk}: the kiosk user's package ran as root")
    converged = [kiosk for kiosk in KIOSKS if kiosk not in FOLDERS_NOT_ROOTS_ALONE]
    play.check_hosts(converged, changed=lambda n: n > 0)
    check(all(package_version(kiosk) for kiosk in converged), "the package on the kiosks of the role's folders")

    for kiosk in FOLDERS_NOT_ROOTS_ALONE:
        removed = in_kiosk(kiosk, ["rm", "-rf", *HOSTILE_FOLDERS], as_user=False)
        check_equal(removed.returncode, 0, f"{kiosk}: the folders removed; {removed.stderr}")
    again = Play(playbook)
    check_equal(again.status, 0, "exit status with the role's own folders")
    check(all(package_version(kiosk) for kiosk in KIOSKS), "the package on every kiosk")


SCENARIOS = [hostile_kiosk_users_gain_nothing_of_root_or_the_controller,
             folders_the_kiosk_user_could_change_are_refused]
