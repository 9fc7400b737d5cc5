"""A kiosk's vesmar_kiosk_result, as the fleet report may show it.

The result comes from modules run as the kiosk user, and whoever took over
the kiosk application can make them answer anything. So every value is taken
as text or null before it reaches fleet.json and the page: a number, a list
or a mapping where text is expected is null, a text is cut to a bound and
loses its control characters. An answer whose shape cannot be read, or whose
outcome is not one the role gives, makes the kiosk failed, saying why."""

import unicodedata
from collections.abc import Mapping

# What the role's tasks and modules set; unreachable and not-run are the
# controller's own and never a kiosk's to claim.
KIOSK_OUTCOMES = ("failed", "rolled-back", "drifted", "would-change", "installed", "unchanged", "removed")
# Longer than any digest, unit name or installer message.
TEXT_LIMIT = 1000
CUT_MARK = "\u2026"
# vesmar-setup lists a few per component; more are not a status.
DIFFERENCES_LIMIT = 32
UNREADABLE = "its answer could not be read: "
# Categories whose characters would not show as themselves: controls,
# formatting marks (such as those reversing the text's direction) and halves
# of a surrogate pair, which cannot even be written as UTF-8.
HIDDEN_CATEGORIES = ("Cc", "Cf", "Cs")


def kind(value):
    """What a value is, in the reason's words."""
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "a boolean"
    if isinstance(value, (int, float)):
        return "a number"
    if isinstance(value, str):
        return "a text"
    if isinstance(value, Mapping):
        return "a mapping"
    if isinstance(value, (list, tuple)):
        return "a list"
    return f"a {type(value).__name__}"


def shown_character(character):
    if unicodedata.category(character) not in HIDDEN_CATEGORIES:
        return character
    return " " if character.isspace() else "\ufffd"


def text(value):
    """A text as one line of bounded length; anything else, or an empty text, is None."""
    if not isinstance(value, str) or value == "":
        return None
    if len(value) > TEXT_LIMIT:
        value = value[:TEXT_LIMIT - len(CUT_MARK)] + CUT_MARK
    return "".join(shown_character(character) for character in value)


def flag(value):
    return value if isinstance(value, bool) else None


def mapping(value):
    return value if isinstance(value, Mapping) else {}


def component(value):
    part = mapping(value)
    unit = mapping(part.get("unit"))
    return {
        "sha256": text(part.get("sha256")),
        "published_sha256": text(part.get("published_sha256")),
        "current": flag(part.get("current")),
        "unit": {name: text(unit.get(name)) for name in ("name", "is_enabled", "is_active")},
    }


def difference(value):
    found = mapping(value)
    return {name: text(found.get(name)) for name in ("code", "text", "unit")}


def status(value):
    differences = value.get("differences")
    differences = differences if isinstance(differences, list) else []
    return {
        "application": component(value.get("application")),
        "updater": component(value.get("updater")),
        "differences": [difference(found) for found in differences[:DIFFERENCES_LIMIT]],
    }


def unreadable(why):
    return {"outcome": "failed", "reason": text(UNREADABLE + why), "status": None}


def vesmar_kiosk_answer(result):
    """{outcome, reason, status} of a kiosk, each value text, a boolean or
    None; status is None when the kiosk gave none."""
    if not isinstance(result, Mapping):
        return unreadable(f"vesmar_kiosk_result is {kind(result)}, not a mapping")
    found = result.get("status")
    # A rescue's template renders a missing status as an empty text.
    if found is not None and found != "" and not isinstance(found, Mapping):
        return unreadable(f"its status is {kind(found)}, not a mapping")
    known = status(found) if isinstance(found, Mapping) else None
    outcome = result.get("outcome")
    if outcome not in KIOSK_OUTCOMES:
        said = f"'{text(outcome) or ''}'" if isinstance(outcome, str) else kind(outcome)
        return dict(unreadable(f"its outcome {said} is not one of the role's"), status=known)
    return {"outcome": outcome, "reason": text(result.get("reason")), "status": known}


class FilterModule:
    def filters(self):
        return {"vesmar_kiosk_answer": vesmar_kiosk_answer}
