"""Which parts of the role a run plays, from its --tags and --skip-tags
(ansible_run_tags, ansible_skip_tags). Read on the controller alone: by the
action of the kiosk's task, and by the filter vesmar_kiosk_plays for the
controller's tasks."""

# Tags that select every tagged task, the role's parts among them.
SELECTING_ALL = ("all", "tagged")


def plays(part, run_tags, skip_tags):
    """Whether the run plays the part tagged `part` (install or package)."""
    return any(tag in run_tags for tag in (*SELECTING_ALL, part)) and part not in skip_tags


def kiosk_mode(run_tags, skip_tags):
    """How far the kiosk's task goes. The kiosk gets one round trip per run
    whatever the tags, not a task per part (each costs the controller time on
    every kiosk, and would change what --tags install,package does), so the
    one task goes as far as the widest part the run plays: it installs where
    the run plays install, only compares under --tags status, and otherwise
    only reads, for root's part to prepare what the read found."""
    if plays("install", run_tags, skip_tags):
        return "install"
    return "status" if "status" in run_tags and "status" not in skip_tags else "read"
