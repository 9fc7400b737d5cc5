"""A kiosk's one task: runs the module vesmar_kiosk_setup on the kiosk, as the
kiosk user, and takes its answer as data. When that read finds something to
prepare as root, the same task runs root's part (the action
vesmar_kiosk_prepare, from root's own read, with the arguments of `root`),
then the installation as the kiosk user again: every task a kiosk runs costs
the controller time, however little it does. For the same reason the run's
tags do not choose among tasks but set how far this one goes
(module_utils/vesmar_kiosk_parts.py).

A module's answer may set any fact on its host, the role's own variables
among them (a fact outranks a role default or an inventory variable), and the
kiosk user can rewrite what runs as that user: so no fact of the answer is
kept, and the one fact the role reads, vesmar_kiosk_result, is set here from
a shape this action checks. The answer decides at most that root reads the
kiosk, and which of the bundle's fixed names are sent to root."""

import contextlib
import sys
import time
from pathlib import Path

from ansible.module_utils.parsing.convert_bool import boolean
from ansible.plugins.action import ActionBase
from ansible.utils.display import Display

# Why by path: module_utils/vesmar_kiosk_shared.py.
sys.path.append(str(Path(__file__).resolve().parents[1] / "module_utils"))
from vesmar_kiosk_live_connection import (  # noqa: E402  pylint: disable=wrong-import-position
    become_user, chained_action, commands_wrapped)
from vesmar_kiosk_parts import kiosk_mode, plays  # noqa: E402  pylint: disable=wrong-import-position
from vesmar_kiosk_shared import (  # noqa: E402  pylint: disable=wrong-import-position
    checked_result, mapping, text_list, unreadable)

display = Display()

# What of the module's answer the role reads; the rest is dropped.
KEPT = ("changed", "failed", "msg", "rc", "kiosk", "preparations", "attempts")
# What of root's answer is shown: its own read and what it did.
ROOT_KEPT = ("changed", "failed", "msg", "kiosk", "done")
# The kiosk user's arguments that root's part takes as they are; `root`
# holds only what is root's alone.
SHARED_WITH_ROOT = ("package", "package_path", "package_dir", "linger", "bundle_dir", "bundle_files",
                    "package_version")
# vesmar-setup's exit status when another installation of the user runs.
BUSY = 75
# A kiosk user's answer is a few KiB; what is longer is no answer, and
# reading it whole would cost the controller memory and time for nothing.
ANSWER_BYTES = 1 << 20
# The cut on the kiosk leaves room beyond ANSWER_BYTES for the become
# command's word of success, which Ansible takes out of what it returns.
CUT_BYTES = ANSWER_BYTES + 4096
# Longer than any installer message the role shows.
MESSAGE_CHARACTERS = 2000


def bounded_on_the_kiosk(command, limit):
    """The command with both of its streams cut after `limit` bytes by the
    login account, before the kiosk user's output crosses the link: a flood
    then ends on the kiosk (its writer gets SIGPIPE). head unbuffered
    (coreutils' stdbuf), or it would hold back the become command's word of
    success that Ansible waits for. The exit status becomes the cut's; the
    module's answer says how it ended."""
    cut = f"stdbuf -o0 head -c {limit}"
    return f"{{ {{ {command} 2>&3 | {cut} >&4; }} 3>&1 | {cut} >&2; }} 4>&1"


def cut_text(value):
    text = str(value)
    return text if len(text) <= MESSAGE_CHARACTERS else text[:MESSAGE_CHARACTERS] + "\u2026"


def run_tags(task_vars):
    """The run's --tags and --skip-tags: where the task gives no mode, and
    root's arguments no prepare, they decide both."""
    return task_vars.get("ansible_run_tags", ()), task_vars.get("ansible_skip_tags", ())


def shown_difference(value):
    """A dry run's --diff, its texts alone."""
    shown = mapping(value)
    return {key: shown[key] for key in ("before", "after", "before_header", "after_header")
            if isinstance(shown.get(key), str)}


class ActionModule(ActionBase):
    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        # One round trip whatever the tags: it goes as far as the widest part played.
        args = {"mode": kiosk_mode(*run_tags(task_vars)), **self._task.args}
        root = args.pop("root", None)
        # Under --tags install root only reads: the kiosk installs what it has.
        root = root and {"prepare": plays("package", *run_tags(task_vars)), **root}
        self._busy = (int(args.pop("busy_retries", 0)), int(args.pop("busy_delay", 0)))
        read = self._kiosk_user_answer(args, task_vars)
        if not root or not read.get("preparations") or read.get("failed") or args.get("state") == "absent":
            return {**result, **read}
        prepared = self._as_root(args, root, read, task_vars)
        # A dry run counts a kiosk's change once, in its installation.
        changed = bool(prepared.get("changed")) and not self._task.check_mode
        if prepared.get("failed") or args.get("mode") != "install":
            return {**result, **read, "prepared": prepared, "changed": changed,
                    **({"failed": True, "msg": prepared.get("msg")} if prepared.get("failed") else {})}
        installed = self._kiosk_user_answer(self._installation_args(args, prepared), task_vars)
        return {**result, **installed, "preparations": read["preparations"], "prepared": prepared,
                "changed": installed["changed"] or changed}

    def _installation_args(self, args, prepared):
        """The kiosk user's installation once root has prepared the kiosk."""
        kiosk = mapping(prepared.get("kiosk"))
        kept = ("state", "bundle", "application_sha256", "updater_sha256", "timeout", "start_window", "proof_window",
                "package_version")
        return {key: args[key] for key in kept if key in args} | {
            "prepared": True,
            # A dry run has not sent the bundle it would install.
            "bundle_outdated": bool(self._task.check_mode and kiosk.get("bundle_outdated")),
            **({"package_found": kiosk["package_version"]} if isinstance(kiosk.get("package_version"), str) else {}),
        }

    def _as_root(self, args, root, read, task_vars):
        """Root's part, run by the action vesmar_kiosk_prepare as root; the
        kiosk user's read names at most which fixed bundle files to send."""
        # A root that only reads is sent nothing to place.
        names = root.get("bundle_names", []) if boolean(root["prepare"]) else []
        sent = [name for name in names if name in read["bundle_outdated"]]
        prepare = chained_action(self, "vesmar_kiosk_prepare", {
            **{key: args[key] for key in SHARED_WITH_ROOT if key in args},
            **{key: value for key, value in root.items() if key != "bundle_names"},
            "bundle_send": sent})
        with become_user(self, "root"):
            answer = prepare.run(task_vars=task_vars)
        return {key: answer[key] for key in ROOT_KEPT if key in answer}

    def _kiosk_user_answer(self, args, task_vars):
        """The module's answer; while another installation of the user runs,
        asked again after the busy delay, as often as the busy retries allow.
        Waited here, within the one task, so that the task's time limit
        bounds the waits too."""
        retries, delay = self._busy
        answer = self._checked_answer(args, task_vars)
        for left in range(retries, 0, -1):
            if answer.get("rc") != BUSY:
                break
            display.display(f"BUSY - WAITING: [{task_vars.get('inventory_hostname')}]: another installation of "
                            f"the kiosk user is running; asking again in {delay} s ({left} tries left)")
            time.sleep(delay)
            answer = self._checked_answer(args, task_vars)
        return answer

    @contextlib.contextmanager
    def _answers_bounded(self):
        """Every command of the kiosk user's module cut to CUT_BYTES on the
        kiosk, and an answer longer than ANSWER_BYTES dropped here, before
        Ansible parses, keeps or prints any of it."""
        def bounded(run, command, *arguments, **options):
            rc, out, err = run(bounded_on_the_kiosk(command, CUT_BYTES), *arguments, **options)
            too_long = len(out) > ANSWER_BYTES
            self._answer_too_long = self._answer_too_long or too_long
            return rc, b"" if too_long else out, err[:ANSWER_BYTES]

        self._answer_too_long = False
        with commands_wrapped(self._connection, bounded):
            yield

    def _checked_answer(self, args, task_vars):
        result = {}
        with self._answers_bounded():
            answer = self._execute_module(module_name="vesmar_kiosk_setup", module_args=args, task_vars=task_vars)
        if self._answer_too_long:
            return {"changed": False, "failed": True,
                    "msg": f"its answer was longer than {ANSWER_BYTES} bytes and was dropped unread",
                    "vesmar_kiosk_result": unreadable(f"it was longer than {ANSWER_BYTES} bytes"),
                    "bundle_outdated": []}
        result.update((key, answer[key]) for key in KEPT if key in answer)
        result["changed"] = answer.get("changed") is True
        if isinstance(result.get("msg"), str):
            result["msg"] = cut_text(result["msg"])
        if answer.get("failed"):
            result["failed"] = True
            result["msg"] = cut_text(answer.get("msg", "vesmar_kiosk_setup failed"))
        if shown_difference(answer.get("diff")):
            result["diff"] = shown_difference(answer.get("diff"))
        if not isinstance(result.get("preparations", []), list):
            result["preparations"] = ["an answer that could not be read"]
        # Which bundle files the kiosk user's read found to differ: it decides
        # at most which of the bundle's fixed names are sent to root.
        result["bundle_outdated"] = text_list(mapping(mapping(answer.get("kiosk")).get("bundle")).get("outdated"))
        if "vesmar_kiosk_result" in answer:
            checked = checked_result(answer["vesmar_kiosk_result"])
            result["vesmar_kiosk_result"] = checked
            if not result.get("failed"):
                result["ansible_facts"] = {"vesmar_kiosk_result": checked}
        return result
