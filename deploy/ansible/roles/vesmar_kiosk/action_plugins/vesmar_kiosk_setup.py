"""Runs the module vesmar_kiosk_setup on the kiosk, as the kiosk user, and
takes its answer as data. A module's answer may set any fact on its host,
the role's own variables among them (a fact outranks a role default or an
inventory variable), and the kiosk user can rewrite what runs as that user:
so no fact of the answer is kept, and the one fact the role reads,
vesmar_kiosk_result, is set here from a shape this action checks."""

from ansible.plugins.action import ActionBase

OUTCOMES = frozenset(("installed", "unchanged", "removed", "failed", "would-change"))
# What of the module's answer the role reads; the rest is dropped.
KEPT = ("changed", "failed", "msg", "rc", "kiosk", "preparations", "attempts")


def text_or_none(value):
    return value if isinstance(value, str) else None


def mapping(value):
    return value if isinstance(value, dict) else {}


def text_list(value):
    return [item for item in value if isinstance(item, str)] if isinstance(value, list) else []


def checked_result(answer):
    """outcome, reason and status, or a failure saying the answer was unreadable."""
    if not isinstance(answer, dict):
        return {"outcome": "failed", "reason": "the kiosk's answer could not be read", "status": None}
    outcome = answer.get("outcome")
    status = answer.get("status")
    return {
        "outcome": outcome if outcome in OUTCOMES else "failed",
        "reason": text_or_none(answer.get("reason"))
        or (None if outcome in OUTCOMES else f"the kiosk answered an unknown outcome: {str(outcome)[:80]}"),
        "status": status if isinstance(status, dict) else None,
    }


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
