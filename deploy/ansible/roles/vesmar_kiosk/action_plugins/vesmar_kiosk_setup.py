"""Runs the module vesmar_kiosk_setup on the kiosk, as the kiosk user, and
takes its answer as data. A module's answer may set any fact on its host,
the role's own variables among them (a fact outranks a role default or an
inventory variable), and the kiosk user can rewrite what runs as that user:
so no fact of the answer is kept, and the one fact the role reads,
vesmar_kiosk_result, is set here from a shape this action checks."""

from ansible.plugins.action import ActionBase

OUTCOMES = frozenset(("installed", "unchanged", "removed", "failed", "would-change", "drifted"))
# What of the module's answer the role reads; the rest is dropped.
KEPT = ("changed", "failed", "msg", "rc", "kiosk", "preparations", "attempts")


def text_or_none(value):
    return value if isinstance(value, str) else None


def mapping(value):
    return value if isinstance(value, dict) else {}


def text_list(value):
    return [item for item in value if isinstance(item, str)] if isinstance(value, list) else []


def unreadable(why):
    return {"outcome": "failed", "reason": f"its answer could not be read: {why}", "status": None}


def kind(value):
    return {dict: "a mapping", list: "a list", str: "a text", bool: "a truth value",
            type(None): "nothing"}.get(type(value), "a number")


def shown_difference(value):
    """A dry run's --diff, its texts alone."""
    shown = mapping(value)
    return {key: shown[key] for key in ("before", "after", "before_header", "after_header")
            if isinstance(shown.get(key), str)}


def checked_result(answer):
    """outcome, reason and status, or a failure saying why the answer is unreadable."""
    if not isinstance(answer, dict):
        return unreadable(f"its result is {kind(answer)}, not a mapping")
    outcome, status = answer.get("outcome"), answer.get("status")
    if outcome not in OUTCOMES:
        return unreadable("an outcome the role does not give")
    if status is not None and not isinstance(status, dict):
        return unreadable(f"its status is {kind(status)}, not a mapping")
    return {"outcome": outcome, "reason": text_or_none(answer.get("reason")), "status": status}


class ActionModule(ActionBase):
    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        answer = self._execute_module(module_name="vesmar_kiosk_setup", module_args=self._task.args,
                                      task_vars=task_vars)
        result.update((key, answer[key]) for key in KEPT if key in answer)
        result["changed"] = answer.get("changed") is True
        if answer.get("failed"):
            result["failed"] = True
            result["msg"] = str(answer.get("msg", "vesmar_kiosk_setup failed"))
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
