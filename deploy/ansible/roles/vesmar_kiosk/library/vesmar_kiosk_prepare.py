#!/usr/bin/python3
"""Root's part of a kiosk, in one round trip: root reads the kiosk for itself
and prepares it (or, with state absent, removes what the role left). Nothing
the kiosk user reported reaches it: every path is the role's own or one root
found."""

import base64
import binascii
import contextlib
import hashlib
import io
import os
import pwd
import shutil
import stat
import subprocess
import tempfile
import time
from pathlib import Path

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.vesmar_kiosk_reading import account_facts, file_digest, group_name

DOCUMENTATION = r"""
module: vesmar_kiosk_prepare
short_description: Read a kiosk as root and prepare it for the kiosk user's installation
description:
  - Reads, as root, the installed version of the package, its copies in C(package_dir), the kiosk
    user's id and group, lingering, whether the user manager runs, and which of the controller's
    bundle files the kiosk's bundle folder lacks (returned as C(kiosk)).
  - With C(state=present) it removes the copies of the package other than C(package_path), enables
    lingering when C(linger) asks for it, makes C(bundle_dir) a folder of root and the kiosk
    user's group, mode 0750, and places there each file of C(bundle_sent) or C(bundle_inline)
    whose SHA-256 is the one C(bundle_files) gives its name (owner root, that group, mode 0640,
    renamed into place). A C(package_sent) is placed at C(package_path) in the same way (owner
    root, mode 0644) and installed from there with C(apt-get) in the same run. With
    C(state=absent) it removes C(bundle_dir), and with C(remove_package) every copy of the package.
  - Root writes into, and installs from, C(package_dir) and C(bundle_dir) only when each, every
    folder above it and every link on the way is root's and writable by no one else; otherwise
    it fails, before it writes anything, naming the folder and why. Its temporary files there are
    new files of its own (created exclusively), and each file's SHA-256 is checked as it is
    written, before it is renamed into place.
  - With C(state=present) it then waits up to C(manager_timeout) seconds for the kiosk user's
    manager, and fails when it does not come.
  - "The role's action of the same name, on the controller, sends the files of C(bundle_send)
    from C(bundle_source) (small ones as C(bundle_inline), the others as C(bundle_sent)), and
    when root's read finds another version than C(package_version) installed, sends
    C(package_source) to be placed at C(package_path) and installed."
  - In check mode it only reads, and says what it would do; with C(prepare=false) it only reads.
options:
  state:
    type: str
    choices: [present, absent]
    default: present
    description: What the run brings about.
  prepare:
    type: bool
    default: true
    description: "With state present: act on the read, not only read."
  user:
    type: str
    required: true
    description: The kiosk user.
  package:
    type: str
    required: true
    description: The package's name.
  package_path:
    type: path
    description: The kiosk's copy of the .deb to keep.
  package_dir:
    type: path
    required: true
    description: Where copies of the .deb are kept.
  linger:
    type: bool
    default: false
    description: The user's manager must run without a login.
  manager_timeout:
    type: int
    default: 30
    description: Seconds to wait for the user's manager.
  bundle_dir:
    type: path
    description: The kiosk's bundle folder, when the run uses one.
  bundle_files:
    type: dict
    default: {}
    description: File name to SHA-256 of the controller's bundle.
  bundle_sent:
    type: dict
    default: {}
    description: "File name of C(bundle_files) to where its copy was sent; removed once placed. Set by the role's action."
  bundle_inline:
    type: dict
    default: {}
    description: "File name of C(bundle_files) to its content, in base64: the small ones travel with the arguments. Set by the role's action."
  package_sent:
    type: path
    description: "Where a copy of the package was sent, to be placed at C(package_path) when its SHA-256 is C(package_sha256); removed once placed. Set by the role's action."
  package_sha256:
    type: str
    description: "The SHA-256 of the controller's package. Set by the role's action."
  remove_package:
    type: bool
    default: false
    description: With state absent, the copies of the package go too.
  bundle_source:
    type: path
    description: The controller's bundle folder of this run, which the files of C(bundle_send) are sent from.
  bundle_send:
    type: list
    elements: str
    default: []
    description: "The bundle's file names to send to the kiosk; a name with a C(/) is dropped, and in check mode none is sent."
  package_source:
    type: path
    description: "The controller's .deb: sent, placed and installed with apt when root's read finds another version installed."
  package_version:
    type: str
    description: The version of C(package_source), which the kiosk must have.
"""

EXAMPLES = r"""
- name: Read the kiosk as root and prepare it
  vesmar_kiosk_prepare:
    prepare: true
    user: kiosk
    package: vesmar-installer
    package_path: /var/cache/vesmar-installer/vesmar-installer_1.0.0+20261224T101500Z_amd64.deb
    package_dir: /var/cache/vesmar-installer
    linger: true
    manager_timeout: 30
    bundle_dir: /var/lib/vesmar-installer/bundle
    bundle_files: "{{ __vesmar_kiosk_controller_bundle.files }}"
    bundle_source: "{{ __vesmar_kiosk_controller_bundle.path }}"
    bundle_send: "{{ __vesmar_kiosk_run.bundle_outdated }}"
    package_source: /srv/vesmar/build/vesmar-installer_1.0.0+20261224T101500Z_amd64.deb
    package_version: 1.0.0+20261224T101500Z
  become: true
  register: __vesmar_kiosk_root

- name: Remove the kiosk's copies of the bundle and of the package
  vesmar_kiosk_prepare:
    state: absent
    user: kiosk
    package: vesmar-installer
    package_dir: /var/cache/vesmar-installer
    bundle_dir: /var/lib/vesmar-installer/bundle
    remove_package: true
  become: true
"""

RETURN = r"""
kiosk:
  description:
    - "What root read: C(package_version) (the installed version, or null), C(package_copies)
      (the copies of the .deb in C(package_dir)), C(uid), C(group), C(lingering) and
      C(manager_running) of the kiosk user; with C(bundle_dir), C(bundle_folder) (C(missing),
      C(right), C(wrong) or C(foreign)) and C(bundle_outdated), without the files it placed."
  returned: once the kiosk user was found
  type: dict
  sample:
    package_version: 1.0.0+20261224T101500Z
    package_copies: [/var/cache/vesmar-installer/vesmar-installer_1.0.0+20261224T101500Z_amd64.deb]
    uid: 1001
    group: kiosk
    lingering: true
    manager_running: true
    bundle_folder: right
    bundle_outdated: []
done:
  description: What it did, or would do in check mode, in words.
  returned: once the kiosk user was found
  type: list
  elements: str
  sample: [enabled lingering, placed Vesmar.lin, installed vesmar-installer 1.0.0+20261224T101500Z]
msg:
  description: Why the kiosk could not be read or prepared.
  returned: failure
  type: str
  sample: "could not prepare the kiosk as root: [Errno 28] No space left on device"
"""

LOGINCTL = "/usr/bin/loginctl"
APT_GET = "/usr/bin/apt-get"
# apt-get asks nothing, keeps a configuration file the kiosk changed, and
# takes an older build too: a rollback of the package is a rollout.
APT_INSTALL = [APT_GET, "install", "--yes", "--quiet", "--allow-downgrades",
               "-o", "Dpkg::Options::=--force-confdef", "-o", "Dpkg::Options::=--force-confold"]


def account_name(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return str(uid)


def unsafe_folder(folder, resolved=False):
    """Why someone other than root could change what is in the folder (it, a
    folder above it, or a link on the way not root's, or writable by a
    group or everyone), or None. The part that does not exist yet root
    makes; what a link on the way leads to is checked in the same way."""
    if not os.path.isabs(folder):
        return f"{folder} is not an absolute path"
    linked = False
    for part in [*reversed(Path(folder).parents), Path(folder)]:
        try:
            shown = os.lstat(part)
        except FileNotFoundError:
            break
        if stat.S_ISLNK(shown.st_mode) and shown.st_uid == 0:
            linked = True
        elif stat.S_ISLNK(shown.st_mode):
            return f"{part} is a link of {account_name(shown.st_uid)}"
        elif not stat.S_ISDIR(shown.st_mode):
            return f"{part} is not a folder"
        elif shown.st_uid != 0:
            return f"{part} belongs to {account_name(shown.st_uid)}, not root"
        elif shown.st_mode & stat.S_IWOTH:
            return f"{part} is writable by everyone"
        elif shown.st_mode & stat.S_IWGRP:
            return f"{part} is writable by its group {group_name(shown.st_gid)}"
    if linked and not resolved:
        return unsafe_folder(os.path.realpath(folder), resolved=True)
    return None


def folder_state(folder, gid):
    """missing, right (a folder root:GID 0750), wrong (a folder otherwise), or
    foreign (a link or a file in its place)."""
    try:
        shown = os.lstat(folder)
    except FileNotFoundError:
        return "missing"
    if not stat.S_ISDIR(shown.st_mode):
        return "foreign"
    right = shown.st_uid == 0 and shown.st_gid == gid and stat.S_IMODE(shown.st_mode) == 0o750
    return "right" if right else "wrong"


class Kiosk:
    def __init__(self, module):
        self.module = module
        self.params = module.params
        try:
            self.account = pwd.getpwnam(self.params["user"])
        except KeyError:
            module.fail_json(msg=f"{self.params['user']}: no such user on this kiosk")
        # What it did, in words for the operator; what the run itself needs
        # to know of it is kept apart, never read back from those words.
        self.done = []
        self.placed = []
        self.lingering_enabled = False

    def read(self):
        params = self.params
        facts = account_facts(self.account, params["package"], params["package_dir"])
        if params["bundle_dir"]:
            facts["bundle_folder"] = folder_state(params["bundle_dir"], self.account.pw_gid)
            facts["bundle_outdated"] = sorted(
                name for name, digest in params["bundle_files"].items()
                if file_digest(os.path.join(params["bundle_dir"], name)) != digest)
        return facts

    def act(self, words, action):
        """Listed as done once it is."""
        if not self.module.check_mode:
            action()
        self.done.append(words)

    def check_folders(self):
        """Every folder root writes into or installs from is root's alone, or
        the kiosk fails before root writes anything."""
        params = self.params
        folders = {"vesmar_kiosk_bundle_dir": params["bundle_dir"]}
        if params["state"] == "present" or params["remove_package"]:
            folders["vesmar_kiosk_package_dir"] = params["package_dir"]
        for variable, folder in folders.items():
            why = folder and unsafe_folder(folder)
            if why:
                self.module.fail_json(
                    msg=f"{folder} ({variable}) is not root's alone: {why}; root neither writes there nor "
                        "installs from there. Give the folder and each one above it to root, writable by "
                        f"root only, or set {variable} to such a folder.")

    def present(self, facts):
        params = self.params
        for copy in facts["package_copies"]:
            if copy != params["package_path"]:
                self.act(f"removed {copy}", lambda copy=copy: os.unlink(copy))
        if params["linger"] and not facts["lingering"]:
            self.act("enabled lingering", self.enable_linger)
            self.lingering_enabled = True
        if params["bundle_dir"]:
            self.prepare_bundle_folder(facts["bundle_folder"])
            arrived = set(params["bundle_sent"]) | set(params["bundle_inline"])
            for name in sorted(arrived & set(facts["bundle_outdated"])):
                self.act(f"placed {name}", lambda name=name: self.place(name))
                self.placed.append(name)
        if params["package_sent"]:
            self.act(f"placed {params['package_path']}", self.place_package)
            self.act(f"installed {params['package']} from {params['package_path']}", self.install_package)

    def enable_linger(self):
        ran = subprocess.run([LOGINCTL, "enable-linger", self.account.pw_name], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=False)
        if ran.returncode != 0:
            raise Failure(f"loginctl enable-linger {self.account.pw_name}: "
                          f"{ran.stderr.strip() or f'exited with {ran.returncode}'}")

    def prepare_bundle_folder(self, state):
        folder = self.params["bundle_dir"]
        if state == "foreign":
            self.module.fail_json(msg=f"{folder} is not a folder; remove it, or set vesmar_kiosk_bundle_dir")
        if state == "missing":
            self.act(f"made {folder}", lambda: os.makedirs(folder, mode=0o750))
        if state != "right":
            self.act(f"gave {folder} to root and group {group_name(self.account.pw_gid)}, mode 0750",
                     lambda: self.own_folder(folder))

    def arrived(self, name):
        """A stream of the copy of `name` that came from the controller, once
        it is known to be what the controller's bundle holds under that name."""
        expected = self.params["bundle_files"][name]
        if name in self.params["bundle_inline"]:
            try:
                content = base64.b64decode(self.params["bundle_inline"][name], validate=True)
            except (binascii.Error, TypeError):
                content = None
            if content is None or hashlib.sha256(content).hexdigest() != expected:
                raise OSError(f"the copy of {name} sent with the arguments is not the controller's")
            return io.BytesIO(content)
        sent = self.params["bundle_sent"][name]
        if file_digest(sent) != expected:
            raise OSError(f"the copy of {name} sent to {sent} is not the controller's")
        return open(sent, "rb")

    def place(self, name):
        replace_with(os.path.join(self.params["bundle_dir"], name), self.arrived(name), self.account.pw_gid, 0o640,
                     self.params["bundle_files"][name])

    def place_package(self):
        """The controller's package at package_path, in root's own folder:
        what apt then installs is what was checked, and no one else can
        change it between the two."""
        os.makedirs(self.params["package_dir"], mode=0o755, exist_ok=True)
        replace_with(self.params["package_path"], open(self.params["package_sent"], "rb"), 0, 0o644,
                     self.params["package_sha256"])

    def install_package(self):
        ran = subprocess.run([*APT_INSTALL, self.params["package_path"]], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, check=False,
                             env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
        if ran.returncode != 0:
            said = [line for line in (ran.stderr or ran.stdout).splitlines() if line.strip()]
            raise Failure(f"apt-get could not install {self.params['package_path']}: "
                          f"{said[-1] if said else f'exited with {ran.returncode}'}")

    def remove_sent(self):
        sent = list(self.params["bundle_sent"].values())
        sent += [self.params["package_sent"]] if self.params["package_sent"] else []
        for path in sent:
            with contextlib.suppress(FileNotFoundError):
                os.unlink(path)
        for folder in {os.path.dirname(path) for path in sent}:
            with contextlib.suppress(OSError):
                os.rmdir(folder)

    def own_folder(self, folder):
        descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
        try:
            os.fchown(descriptor, 0, self.account.pw_gid)
            os.fchmod(descriptor, 0o750)
        finally:
            os.close(descriptor)

    def wait_for_manager(self, facts):
        """Until the user manager listens; a dry run that would enable
        lingering has no manager to wait for."""
        if facts["manager_running"] or (self.module.check_mode and self.lingering_enabled):
            return
        socket = Path(f"/run/user/{self.account.pw_uid}/systemd/private")
        deadline = time.monotonic() + self.params["manager_timeout"]
        while not socket.is_socket():
            if time.monotonic() >= deadline:
                self.module.fail_json(
                    msg=f"The user manager of {self.account.pw_name} is not running: log the user in, "
                        "or set vesmar_kiosk_linger.", kiosk=facts, done=self.done)
            time.sleep(0.2)

    def absent(self, facts):
        params = self.params
        folder = params["bundle_dir"]
        if folder and facts["bundle_folder"] != "missing":
            self.act(f"removed {folder}", lambda: remove_tree(folder))
        if params["remove_package"]:
            for copy in facts["package_copies"]:
                self.act(f"removed {copy}", lambda copy=copy: os.unlink(copy))


class Failure(Exception):
    """A step that failed, in its own words."""


def replace_with(target, source, gid, mode, sha256=None):
    """The source stream's bytes, owned by root and GID, written beside the
    target and renamed over it: the target is the old file or the new one.
    The temporary file is root's new file (mkstemp's O_EXCL), never one
    found there; with sha256, the bytes written are checked before the rename."""
    descriptor, temporary = tempfile.mkstemp(dir=os.path.dirname(target), prefix=f".{os.path.basename(target)}.",
                                             suffix=".new")
    try:
        with os.fdopen(descriptor, "wb") as written, source:
            digest = hashlib.sha256()
            for block in iter(lambda: source.read(1 << 20), b""):
                digest.update(block)
                written.write(block)
            if sha256 is not None and digest.hexdigest() != sha256:
                raise Failure(f"the copy of {os.path.basename(target)} sent to the kiosk is not the controller's")
            os.fchown(written.fileno(), 0, gid)
            os.fchmod(written.fileno(), mode)
            written.flush()
            os.fsync(written.fileno())
        os.replace(temporary, target)
    except BaseException:
        source.close()
        with contextlib.suppress(FileNotFoundError):
            os.unlink(temporary)
        raise


def remove_tree(path):
    """A link in the folder's place goes, not what it points to."""
    if os.path.islink(path) or not os.path.isdir(path):
        os.unlink(path)
    else:
        shutil.rmtree(path)


def main():
    module = AnsibleModule(
        argument_spec={
            "state": {"type": "str", "choices": ["present", "absent"], "default": "present"},
            "prepare": {"type": "bool", "default": True},
            "user": {"type": "str", "required": True},
            "package": {"type": "str", "required": True},
            "package_path": {"type": "path"},
            "package_dir": {"type": "path", "required": True},
            "linger": {"type": "bool", "default": False},
            "manager_timeout": {"type": "int", "default": 30},
            "bundle_dir": {"type": "path"},
            "bundle_files": {"type": "dict", "default": {}},
            "bundle_sent": {"type": "dict", "default": {}},
            "bundle_inline": {"type": "dict", "default": {}},
            "package_sent": {"type": "path"},
            "package_sha256": {"type": "str"},
            "remove_package": {"type": "bool", "default": False},
        },
        supports_check_mode=True,
    )
    kiosk = Kiosk(module)
    facts = kiosk.read()
    try:
        if module.params["state"] == "absent" or module.params["prepare"]:
            kiosk.check_folders()
        if module.params["state"] == "absent":
            kiosk.absent(facts)
        else:
            if module.params["prepare"]:
                kiosk.present(facts)
            kiosk.wait_for_manager(facts)
    except (OSError, Failure) as failure:
        module.fail_json(msg=f"could not prepare the kiosk as root: {failure}", kiosk=facts, done=kiosk.done)
    finally:
        kiosk.remove_sent()
    if not module.check_mode and "bundle_outdated" in facts:
        facts["bundle_outdated"] = sorted(set(facts["bundle_outdated"]) - set(kiosk.placed))
    module.exit_json(changed=bool(kiosk.done), kiosk=facts, done=kiosk.done)


if __name__ == "__main__":
    main()
