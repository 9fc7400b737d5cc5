"""What a kiosk has of what the role brings, read as the kiosk user: every
file read here is readable by that user, so one round trip reads the kiosk
and runs vesmar-setup."""

import grp
import hashlib
import os
import pwd
import stat
import subprocess
from pathlib import Path


def installed_version(package):
    shown = subprocess.run(["/usr/bin/dpkg-query", "--show", "--showformat=${db:Status-Status} ${Version}", package],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=False)
    state, _, version = shown.stdout.partition(" ")
    return version if shown.returncode == 0 and state == "installed" else None


def file_digest(path):
    digest = hashlib.sha256()
    try:
        with open(path, "rb") as stream:
            for block in iter(lambda: stream.read(1 << 20), b""):
                digest.update(block)
    except OSError:
        return None
    return digest.hexdigest()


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
    """The installed version of the package, its copies in package_dir, the
    user's id, group, lingering and running manager, and the bundle folder's
    state when one is given."""
    account = pwd.getpwuid(os.getuid())
    copies = sorted(str(path) for path in Path(package_dir).glob(f"{package}_*.deb"))
    facts = {
        "package_version": installed_version(package),
        "package_copies": copies,
        "uid": account.pw_uid,
        "group": grp.getgrgid(account.pw_gid).gr_name,
        "lingering": Path("/var/lib/systemd/linger", account.pw_name).exists(),
        "manager_running": Path(f"/run/user/{account.pw_uid}/systemd/private").is_socket(),
    }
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
