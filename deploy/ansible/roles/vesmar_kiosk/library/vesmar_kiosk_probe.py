#!/usr/bin/python3
"""Reads, as root and in one round trip, what a kiosk has of what the role brings."""

import grp
import hashlib
import os
import pwd
import stat
import subprocess
from pathlib import Path

from ansible.module_utils.basic import AnsibleModule

DOCUMENTATION = r"""
module: vesmar_kiosk_probe
short_description: Read what a kiosk has of the Vesmar package, its user and the controller's bundle
description:
  - Changes nothing. Returns the installed version of the package, the copies of it kept in
    C(package_dir), the kiosk user's id, group, lingering and running manager, and which files of
    the bundle folder differ from the digests given in C(bundle_files).
options:
  user: {type: str, required: true, description: The kiosk user.}
  package: {type: str, required: true, description: The package's name.}
  package_dir: {type: path, required: true, description: Where copies of the .deb are kept.}
  bundle_dir: {type: path, description: The bundle folder on the kiosk.}
  bundle_files: {type: dict, default: {}, description: File name to SHA-256 of the controller's bundle.}
"""


def installed_version(package):
    shown = subprocess.run(["dpkg-query", "--show", "--showformat=${db:Status-Status} ${Version}", package],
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


def main():
    module = AnsibleModule(
        argument_spec={
            "user": {"type": "str", "required": True},
            "package": {"type": "str", "required": True},
            "package_dir": {"type": "path", "required": True},
            "bundle_dir": {"type": "path"},
            "bundle_files": {"type": "dict", "default": {}},
        },
        supports_check_mode=True,
    )
    params = module.params
    try:
        account = pwd.getpwnam(params["user"])
    except KeyError:
        module.fail_json(msg=f"the kiosk user {params['user']} does not exist")
    runtime = Path(f"/run/user/{account.pw_uid}")
    copies = sorted(str(path) for path in Path(params["package_dir"]).glob(f"{params['package']}_*.deb"))
    facts = {
        "package_version": installed_version(params["package"]),
        "package_copies": copies,
        "uid": account.pw_uid,
        "group": grp.getgrgid(account.pw_gid).gr_name,
        "lingering": Path("/var/lib/systemd/linger", params["user"]).exists(),
        "manager_running": (runtime / "systemd/private").is_socket(),
    }
    if params["bundle_dir"]:
        facts["bundle"] = bundle_facts(params["bundle_dir"], params["bundle_files"], account.pw_gid)
    module.exit_json(changed=False, **facts)


if __name__ == "__main__":
    main()
