#!/usr/bin/python3 -I
"""Reads the kiosk and runs vesmar-setup as the kiosk user: the one decision
of a kiosk in one round trip. Isolated (-I, which Ansible keeps from this
line whatever the interpreter): the kiosk user's site folder and PYTHON*
variables do not steer it."""

import json
import os
import signal
import subprocess

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.vesmar_kiosk_reading import preparations, read_kiosk

DOCUMENTATION = r"""
module: vesmar_kiosk_setup
short_description: Bring a kiosk user's Vesmar installation to its wanted state with vesmar-setup
description:
  - First reads what the kiosk has of the package, its user and the bundle (returned as
    C(kiosk)), and what must be prepared as root before an installation (C(preparations)).
    With C(mode=read), or when something must be prepared first, it stops there.
  - C(state=present) runs C(vesmar-setup install --if-needed --json), with C(bundle) from that
    bundle and with the digests the controller verified, and with the start and proof windows
    a new build must pass; a new build that fails its proof is taken back on the kiosk, which
    fails with the outcome C(rolled-back). C(state=absent) runs
    C(vesmar-setup uninstall --json). C(verify=true) runs C(vesmar-setup status --json) and fails
    unless the installation is current (or still what C(installed) says it just installed) and
    both services are active.
  - In check mode, and with C(mode=status), only C(vesmar-setup status --json) runs. In check
    mode the result says what would change; with C(mode=status) a kiosk that differs from what
    it should be fails with the outcome C(drifted) and the differences' codes in its message, and
    C(mode=status) never reports a change.
  - Returns C(vesmar_kiosk_result), which the role's action of the same name, on the controller,
    sets as a fact once it has checked its shape; a failure's message is the installer's own words.
options:
  mode:
    type: str
    choices: [install, status, read]
    default: install
    description:
      - "How far to go: C(install) installs, C(status) only compares, C(read) only reads the kiosk."
      - "Where the task gives none, the role's action takes it from the run's tags: C(install) where
        the run plays the install part, else C(status) under C(--tags status), else C(read)."
  state:
    type: str
    choices: [present, absent]
    default: present
    description: What to bring about.
  verify:
    type: bool
    default: false
    description: Only check that the installation is current and running.
  installed:
    type: dict
    default: {}
    description: "With C(verify): component to the SHA-256 the installation just left; a newer published build is then no fault."
  bundle:
    type: path
    description: A bundle folder on the kiosk to install from instead of the endpoint.
  application_sha256:
    type: str
    description: The application's digest the installation must have.
  updater_sha256:
    type: str
    description: The updater's digest the installation must have.
  start_window:
    type: int
    default: 30
    description: Seconds a new build's services have to become active.
  proof_window:
    type: int
    default: 10
    description: Seconds they must then run without a restart or a failure; 0 turns the proof off.
  bundle_outdated:
    type: bool
    default: false
    description: The kiosk's copy of the bundle is not the controller's yet.
  timeout:
    type: int
    default: 900
    description: Seconds after which vesmar-setup is stopped.
  prepared:
    type: bool
    default: false
    description: The preparations are done; the kiosk is not read again.
  package:
    type: str
    default: vesmar-installer
    description: The package's name.
  package_version:
    type: str
    description: The version the kiosk must have.
  package_found:
    type: str
    description: The version root's read found installed, for a dry run's diff after the preparations.
  package_path:
    type: path
    description: The kiosk's copy of the .deb to keep; other copies are older.
  package_dir:
    type: path
    default: /var/cache/vesmar-installer
    description: Where copies of the .deb are kept.
  linger:
    type: bool
    default: true
    description: The user's manager must run without a login.
  bundle_dir:
    type: path
    description: "The bundle folder on the kiosk, to be read."
  bundle_files:
    type: dict
    default: {}
    description: File name to SHA-256 of the controller's bundle.
  busy_retries:
    type: int
    description: "Taken by the role's action, never sent to the kiosk: while C(vesmar-setup) exits 75 (another
      installation of the user runs), the module is run again this many times at most."
  busy_delay:
    type: int
    description: "Taken by the role's action, never sent to the kiosk: seconds to wait before each such run."
  root:
    type: dict
    description:
      - "Taken by the role's action, never sent to the kiosk: the arguments of the action
        vesmar_kiosk_prepare that are root's alone (with C(bundle_names), the bundle's fixed file
        names, in place of C(bundle_send)); C(package), C(package_path), C(package_dir), C(linger),
        C(bundle_dir), C(bundle_files) and C(package_version) it takes from this task's. When the
        read finds something to prepare, the same task runs that action as root, which acts on
        root's own read of the kiosk, then, with C(mode=install), this module again as the kiosk
        user with C(prepared)."
      - "Where C(root) gives no C(prepare), the run's tags decide it: root prepares where the run
        plays the package part, and otherwise only reads, and is sent no file of the bundle."
"""

EXAMPLES = r"""
- name: Install Vesmar for the kiosk user (or remove it, with state absent)
  vesmar_kiosk_setup:
    mode: install
    state: present
    package: vesmar-installer
    package_version: 1.0.0+20261224T101500Z
    package_path: /var/cache/vesmar-installer/vesmar-installer_1.0.0+20261224T101500Z_amd64.deb
    package_dir: /var/cache/vesmar-installer
    linger: true
    timeout: 900
    # 75: another installation of this user is running; it is waited out.
    busy_retries: 10
    busy_delay: 15
  become: true
  become_user: kiosk
  register: __vesmar_kiosk_run
  # The controller's own limit: a kiosk that never answers fails alone.
  timeout: 1500

- name: Check that the installed kiosk is current and both services run
  vesmar_kiosk_setup:
    verify: true
    installed:
      application: "{{ vesmar_kiosk_result.status.application.sha256 | default('') }}"
      updater: "{{ vesmar_kiosk_result.status.updater.sha256 | default('') }}"
    timeout: 900
  become: true
  become_user: kiosk
"""

RETURN = r"""
kiosk:
  description:
    - What the kiosk user's read found, unless C(prepared) or C(verify) skipped it.
    - "C(package_version): the installed version, or null; C(package_copies): the copies of the
      .deb in C(package_dir); C(uid), C(group), C(lingering), C(manager_running) of the kiosk
      user; with C(bundle_dir), C(bundle): C(present), C(folder_ok) and the C(outdated) file names."
  returned: when the kiosk was read
  type: dict
  sample:
    package_version: 1.0.0+20261224T101500Z
    package_copies: [/var/cache/vesmar-installer/vesmar-installer_1.0.0+20261224T101500Z_amd64.deb]
    uid: 1001
    group: kiosk
    lingering: true
    manager_running: true
    bundle: {present: true, folder_ok: true, outdated: []}
preparations:
  description: What must be done as root before vesmar-setup can install, in words; empty when nothing.
  returned: when the kiosk was read
  type: list
  elements: str
  sample: [the package, lingering]
prepared:
  description: "Root's part, when the read found something to prepare: root's own read (C(kiosk)), what it did (C(done)), and C(changed), C(failed), C(msg)."
  returned: with root, when something was prepared
  type: dict
  sample: {changed: true, done: [placed Vesmar.lin, placed linux.json], kiosk: {uid: 1001, group: kiosk, package_version: 1.0.0+20261224T101500Z}}
bundle_outdated:
  description: The names of C(bundle_files) whose copy on the kiosk differs, from C(kiosk); set by the role's action.
  returned: always
  type: list
  elements: str
  sample: [Vesmar.lin]
vesmar_kiosk_result:
  description:
    - "The outcome (C(installed), C(unchanged), C(removed), C(would-change), C(drifted),
      C(rolled-back) or C(failed)), its reason (or null) and the status C(vesmar-setup) reported (or null)."
    - Checked by the role's action and, unless the task failed, set as a fact of the same name.
  returned: when vesmar-setup ran or was to run
  type: dict
  sample:
    outcome: installed
    reason: null
    status: {application: {sha256: 5f1d0c, published_sha256: 5f1d0c}, updater: {sha256: 9a7e41, published_sha256: 9a7e41}, differences: []}
rc:
  description: The exit status of vesmar-setup (124 when it was stopped); 0 on success, null when it is not installed.
  returned: when vesmar-setup ran or was to run
  type: int
  sample: 0
msg:
  description: The failure's reason in the installer's own words, else the outcome or its reason.
  returned: when vesmar-setup ran or was to run, and on failure
  type: str
  sample: installed
"""

# Its fixed path: the kiosk user's PATH does not choose it.
SETUP = "/usr/bin/vesmar-setup"
# Exit statuses of vesmar-setup that the role tells apart.
BUSY = 75
UNAVAILABLE = 69
# The new build did not prove itself and the kiosk runs its previous one again.
ROLLED_BACK = 4
# What a kill leaves in the place of an exit status, as timeout(1) does.
TIMED_OUT = 124
# Time a stopped vesmar-setup gets to release its lock before it is killed.
GRACE_SECONDS = 10


def run(argv, seconds):
    """(exit status, stdout, stderr) of argv, stopped with its children after `seconds`."""
    with subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, start_new_session=True) as process:
        try:
            out, err = process.communicate(timeout=seconds)
            return process.returncode, out, err
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGTERM)
            try:
                out, err = process.communicate(timeout=GRACE_SECONDS)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                out, err = process.communicate()
            return TIMED_OUT, out, err


def last_object(text):
    """The JSON object vesmar-setup printed last on stdout, or None: a line
    before it (a warning, a progress word) is not part of it."""
    decoder = json.JSONDecoder()
    start = text.rfind("{")
    while start >= 0:
        try:
            parsed, end = decoder.raw_decode(text, start)
        except ValueError:
            parsed, end = None, -1
        if isinstance(parsed, dict) and not text[end:].strip():
            return parsed
        start = text.rfind("{", 0, start)
    return None


def last_line(text):
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else None


def difference_texts(status):
    return [difference.get("text", "") for difference in (status or {}).get("differences", [])]


class Kiosk:
    def __init__(self, module):
        self.module = module
        self.params = module.params
        self.dry = module.check_mode or self.params["mode"] == "status"
        # What the read found, returned with every result.
        self.found = {}

    def read(self):
        """Reads the kiosk; ends the run when that is all it is to do."""
        params = self.params
        facts = read_kiosk(params["package"], params["package_dir"], params["bundle_dir"],
                           params["bundle_files"])
        needed = []
        if params["state"] == "present":
            needed = preparations(facts, params)
        self.found = {"kiosk": facts, "preparations": needed}
        if params["mode"] == "read" or (needed and params["mode"] == "install"):
            self.module.exit_json(changed=False, **self.found)

    def source_arguments(self):
        if not self.params["bundle"]:
            return []
        arguments = ["--from", self.params["bundle"]]
        for component in ("application", "updater"):
            digest = self.params[f"{component}_sha256"]
            if digest:
                arguments += [f"--{component}-sha256", digest]
        return arguments

    def proof_arguments(self):
        return ["--start-window", str(self.params["start_window"]),
                "--proof-window", str(self.params["proof_window"])]

    def setup(self, *arguments):
        """vesmar-setup's exit status, its JSON object and its stderr; None when it is not installed."""
        argv = [SETUP, *arguments]
        try:
            status, out, err = run(argv, self.params["timeout"])
        except FileNotFoundError:
            return None
        if status == TIMED_OUT:
            self.fail(f"{' '.join(argv[:2])} did not finish within {self.params['timeout']} seconds",
                      status, None)
        return status, last_object(out), err

    def finish(self, outcome, changed, reason, status):
        result = {"outcome": outcome, "reason": reason, "status": status}
        self.module.exit_json(changed=changed and self.params["mode"] != "status", rc=0,
                              msg=reason or outcome, vesmar_kiosk_result=result, **self.found)

    def fail(self, reason, rc, status, outcome="failed"):
        result = {"outcome": outcome, "reason": reason, "status": status}
        self.module.fail_json(msg=reason, rc=rc, vesmar_kiosk_result=result, **self.found)

    def failure_reason(self, rc, document, err):
        """The installer's own words: the red line and the transfer's cause, else
        its last line. An endpoint out of reach is told with the host and why
        each manifest could not be fetched, where the installer names no cause."""
        document = document or {}
        words = [document.get(key) for key in ("error", "cause") if document.get(key)]
        if words and rc == UNAVAILABLE and not document.get("cause"):
            words += self.manifest_problems(document.get("status"))
        if words:
            return self.with_host("; ".join(words)) if rc == UNAVAILABLE else "; ".join(words)
        return last_line(err) or f"{SETUP} exited with {rc}"

    @staticmethod
    def manifest_problems(status):
        return [difference.get("text", "") for difference in (status or {}).get("differences", [])
                if difference.get("code", "").endswith("-manifest-unavailable")]

    def with_host(self, reason):
        """The reason and the download host vesmar-setup was built for (its --version says which)."""
        try:
            status, out, _ = run([SETUP, "--version"], GRACE_SECONDS)
        except OSError:
            return reason
        host = next((line.split(":", 1)[1].strip() for line in out.splitlines() if line.startswith("download host:")),
                    None)
        return f"{reason} (download host: {host})" if status == 0 and host and host not in reason else reason

    def status(self):
        ran = self.setup("status", "--json", *self.source_arguments()[:2])
        if ran is None:
            return None
        rc, document, err = ran
        # An object with an error holds no status: no HOME, or no bundle to compare with.
        if document is None or document.get("error") or rc not in (0, 1, UNAVAILABLE):
            self.fail(self.failure_reason(rc, document, err), rc, None)
        return rc, document, err

    def present(self):
        if self.dry:
            return self.present_dry_run()
        ran = self.setup("install", "--if-needed", "--json", *self.proof_arguments(),
                         *self.source_arguments())
        if ran is None:
            self.fail(f"{SETUP} is not installed", None, None)
        rc, document, err = ran
        status = (document or {}).get("status")
        if rc != 0:
            self.fail(self.failure_reason(rc, document, err), rc, status,
                      "rolled-back" if rc == ROLLED_BACK else "failed")
        outcome = (document or {}).get("outcome", "installed")
        self.finish(outcome, outcome == "installed", None, status)

    def would_change(self, reason, status, drift=None):
        """A dry run says what would change (and, with --diff, shows it); a
        status run fails the kiosk as drifted (with `drift`, the differences
        by code, where there are any), so that a monitor hears it."""
        if self.module.check_mode or self.params["mode"] != "status":
            if self.module._diff:
                self.found["diff"] = self.difference(status)
            self.finish("would-change", True, reason, status)
        result = {"outcome": "drifted", "reason": f"drifted: {drift or reason}", "status": status}
        self.module.fail_json(msg=result["reason"], rc=1, vesmar_kiosk_result=result, **self.found)

    def present_dry_run(self):
        if self.params["bundle_outdated"]:
            self.would_change("the controller's bundle would be copied and installed", None)
        ran = self.status()
        if ran is None:
            self.would_change("the package would be installed, then Vesmar", None)
        rc, document, err = ran
        if rc == UNAVAILABLE:
            self.fail(self.unavailable_reason(document, err), rc, document)
        if rc == 0:
            self.finish("unchanged", False, None, document)
        drift = "; ".join(f"{difference.get('code', '')}: {difference.get('text', '')}"
                          for difference in document.get("differences", []))
        self.would_change("; ".join(difference_texts(document)), document, drift)

    def difference(self, status):
        """Before and after, a line each for both builds, both units and the
        package, as far as they are known."""
        before, after = [], []
        for component in ("application", "updater"):
            part = (status or {}).get(component) or {}
            unit = part.get("unit") or {}
            if status:
                before.append(f"{component}: {part.get('sha256') or 'none'}")
                before.append(f"{unit.get('name')}: {unit.get('is_enabled')}, {unit.get('is_active')}")
            if status and self.params["state"] == "present":
                after.append(f"{component}: {part.get('published_sha256') or 'none'}")
                after.append(f"{unit.get('name')}: enabled, active")
        found = self.params["package_found"] or self.found.get("kiosk", {}).get("package_version")
        wanted = self.params["package_version"]
        if wanted and self.params["state"] == "present":
            before.append(f"package: {found or 'none'}")
            after.append(f"package: {wanted}")
        return {"before_header": "installed", "after_header": "wanted",
                "before": "".join(f"{line}\n" for line in before), "after": "".join(f"{line}\n" for line in after)}

    def unavailable_reason(self, document, err):
        problems = self.manifest_problems(document)
        if problems:
            return self.with_host("the download endpoint cannot be reached: " + "; ".join(problems))
        return last_line(err) or self.with_host("the download endpoint cannot be reached")

    def verify(self):
        ran = self.status()
        if ran is None:
            self.fail(f"{SETUP} is not installed", None, None)
        rc, document, _ = ran
        texts = [difference.get("text", "") for difference in document.get("differences", [])
                 if not self.says_nothing_of_the_kiosk(difference, document)]
        if texts or rc not in (0, 1, UNAVAILABLE):
            self.fail("after the installation: " + "; ".join(texts or [f"status exited with {rc}"]),
                      rc, document)
        self.finish("installed", False, None, document)

    def says_nothing_of_the_kiosk(self, difference, document):
        """The endpoint going away after the installation, or publishing a newer
        build since, while the kiosk still runs the program it just installed."""
        code = difference.get("code", "")
        if code.endswith("-manifest-unavailable"):
            return True
        component = code[:-len("-outdated")] if code.endswith("-outdated") else None
        installed = self.params["installed"].get(component)
        return bool(installed) and document.get(component, {}).get("sha256") == installed

    def absent(self):
        if self.dry:
            return self.absent_dry_run()
        ran = self.setup("uninstall", "--json")
        if ran is None:
            self.finish("unchanged", False, None, None)
        rc, document, err = ran
        if rc != 0:
            self.fail(self.failure_reason(rc, document, err), rc, None)
        removed = (document or {}).get("removed", [])
        self.finish("removed" if removed else "unchanged", bool(removed),
                    ("removed " + ", ".join(removed)) if removed else None, None)

    def absent_dry_run(self):
        ran = self.status()
        if ran is None:
            self.finish("unchanged", False, None, None)
        _, document, _ = ran
        going = []
        for component in ("application", "updater"):
            part = document.get(component, {})
            unit = part.get("unit", {})
            going += [part.get("path")] if part.get("present") else []
            going += [unit.get("path")] if unit.get("present") else []
            going += [unit.get("link")] if unit.get("linked") else []
        if going:
            self.would_change("would remove " + ", ".join(going), document)
        self.finish("unchanged", False, None, document)


def main():
    module = AnsibleModule(
        argument_spec={
            "mode": {"type": "str", "choices": ["install", "status", "read"], "default": "install"},
            "state": {"type": "str", "choices": ["present", "absent"], "default": "present"},
            "verify": {"type": "bool", "default": False},
            "installed": {"type": "dict", "default": {}},
            "bundle": {"type": "path"},
            "application_sha256": {"type": "str"},
            "updater_sha256": {"type": "str"},
            "bundle_outdated": {"type": "bool", "default": False},
            "timeout": {"type": "int", "default": 900},
            "start_window": {"type": "int", "default": 30},
            "proof_window": {"type": "int", "default": 10},
            "prepared": {"type": "bool", "default": False},
            "package": {"type": "str", "default": "vesmar-installer"},
            "package_version": {"type": "str"},
            "package_found": {"type": "str"},
            "package_path": {"type": "path"},
            "package_dir": {"type": "path", "default": "/var/cache/vesmar-installer"},
            "linger": {"type": "bool", "default": True},
            "bundle_dir": {"type": "path"},
            "bundle_files": {"type": "dict", "default": {}},
        },
        supports_check_mode=True,
    )
    kiosk = Kiosk(module)
    if module.params["verify"]:
        kiosk.verify()
        return
    if not module.params["prepared"]:
        kiosk.read()
    if module.params["state"] == "absent":
        kiosk.absent()
    else:
        kiosk.present()


if __name__ == "__main__":
    main()
