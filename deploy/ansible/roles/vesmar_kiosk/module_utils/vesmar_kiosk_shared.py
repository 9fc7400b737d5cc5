"""What the role's modules, actions and filters share: the outcomes a kiosk
can have, a file's SHA-256, and how a kiosk's answer is read.

A kiosk's answer comes from modules run as the kiosk user, and whoever took
over the kiosk application can make them answer anything. So the fact the
role keeps is checked for its shape (checked_result), and every value the
fleet report shows is taken as text or null before it reaches fleet.json and
the page (shown_answer): a number, a list or a mapping where text is expected
is null, a text is cut to a bound and loses its control characters. An
answer whose shape cannot be read, or whose outcome is not one the role
gives, makes the kiosk failed, saying why.

Shipped to the kiosks with the modules that import it, so it imports
nothing of Ansible's. The role's actions and filters, on the controller,
import it by its path: ansible-core 2.14 puts a role's module_utils on the
path of the modules it sends to a host (ansible.module_utils.*), not on the
controller's own import path. Appended to sys.path, so it shadows nothing."""

import hashlib
import os
import stat
import unicodedata
from collections.abc import Mapping

# Every outcome of the fleet report, in the order it counts and groups them.
OUTCOMES = ("failed", "rolled-back", "unreachable", "drifted", "would-change", "not-run", "installed", "unchanged",
            "removed")
# Listed in full on the report's page, in this order; the others are counted by build.
ATTENTION = ("failed", "rolled-back", "unreachable", "drifted")
# unreachable and not-run are the controller's own and never a kiosk's to claim.
KIOSK_OUTCOMES = tuple(outcome for outcome in OUTCOMES if outcome not in ("unreachable", "not-run"))
# A kiosk that ended so failed its task; the others reached their verdict.
FAILED_OUTCOMES = ("failed", "rolled-back", "drifted")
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


def stream_sha256(stream):
    digest = hashlib.sha256()
    for block in iter(lambda: stream.read(1 << 20), b""):
        digest.update(block)
    return digest.hexdigest()


def regular_file_sha256(path):
    """The file's SHA-256; an error for anything but a regular file (a link is
    not followed, and a FIFO does not block the read)."""
    descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    with os.fdopen(descriptor, "rb") as stream:
        if not stat.S_ISREG(os.fstat(stream.fileno()).st_mode):
            raise OSError(f"{path} is not a regular file")
        return stream_sha256(stream)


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


def shown_answer(result):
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



def text_list(value):
    return [item for item in value if isinstance(item, str)] if isinstance(value, list) else []


def checked_result(answer):
    """The fact the role keeps of a module's vesmar_kiosk_result: outcome,
    reason and status as the kiosk gave them once their shape is right, or a
    failure saying why the answer is unreadable."""
    if not isinstance(answer, Mapping):
        return unreadable(f"its result is {kind(answer)}, not a mapping")
    outcome, found = answer.get("outcome"), answer.get("status")
    if outcome not in KIOSK_OUTCOMES:
        return unreadable("an outcome the role does not give")
    if found is not None and not isinstance(found, Mapping):
        return unreadable(f"its status is {kind(found)}, not a mapping")
    reason = answer.get("reason")
    return {"outcome": outcome, "reason": reason if isinstance(reason, str) else None, "status": found}
