"""What a kiosk has of what the role brings: read as the kiosk user (every
file read here is readable by that user, so one round trip reads the kiosk
and runs vesmar-setup), and again by root for what root acts on."""

import glob
import grp
import os
import pwd
import stat
import subprocess
from pathlib import Path

from ansible.module_utils.vesmar_kiosk_shared import regular_file_sha256


def installed_version(package):
    shown = subprocess.run(["/usr/bin/dpkg-query", "--show", "--showformat=${db:Status-Status} ${Version}", package],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=False)
    state, _, version = shown.stdout.partition(" ")
    return version if shown.returncode == 0 and state == "installed" else None


def file_digest(path):
    """The file's SHA-256, or None for anything but a regular file of its own
    (a link is not followed)."""
    try:
        return regular_file_sha256(path)
    except OSError:
        return None


def group_name(gid):
    try:
        return grp.getgrgid(gid).gr_name
    except KeyError:
        return str(gid)


def account_facts(account, package, package_dir):
    """The installed version of the package, its copies in package_dir, and
    the account's id, group, lingering and running manager."""
    folder, name = glob.escape(package_dir), glob.escape(package)
    return {
        "package_version": installed_version(package),
        "package_copies": sorted(glob.glob(os.path.join(folder, f"{name}_*.deb"))),
        "uid": account.pw_uid,
        "group": group_name(account.pw_gid),
        "lingering": Path("/var/lib/systemd/linger", account.pw_name).exists(),
        "manager_running": Path(f"/run/user/{account.pw_uid}/systemd/private").is_socket(),
    }


def bundle_facts(folder, expected, gid):
    """Whether the folder is root:GROUP 0750 and which of the expected files differ."""
    try:
        shown = os.lstat(folder)
    except FileNotFoundError:
        return {"present": False, "folder_ok": False, "outdated": sorted(expected)}
    folder_ok = (stat.S_ISDIR(shown.st_mode) and shown.st_uid == 0 and shown.st_gid == gid
                 and stat.S_IMODE(shown.st_mode) == 0o750)
    outdated = [name for name, digest in sorted(expected.items())
                if file_digest(Path(folder) / name) != digest]
    return {"present": True, "folder_ok": folder_ok, "outdated": outdated}


def read_kiosk(package, package_dir, bundle_dir, bundle_files):
    """The invoking user's account_facts, and the bundle folder's state when
    one is given."""
    account = pwd.getpwuid(os.getuid())
    facts = account_facts(account, package, package_dir)
    if bundle_dir:
        facts["bundle"] = bundle_facts(bundle_dir, bundle_files, account.pw_gid)
    return facts


def preparations(facts, wanted):
    """What must be done as root before vesmar-setup can install, in words.
    wanted: the module's package_version, package_path, linger and bundle (the
    folder installed from, when one is)."""
    needed = []
    if facts["package_version"] != wanted["package_version"]:
        needed.append("the package")
    if set(facts["package_copies"]) - {wanted["package_path"]}:
        needed.append("older copies of the package")
    if wanted["linger"] and not facts["lingering"]:
        needed.append("lingering")
    if not facts["manager_running"]:
        needed.append("the user manager")
    if wanted["bundle"] and (facts["bundle"]["outdated"] or not facts["bundle"]["folder_ok"]):
        needed.append("the bundle")
    return needed
