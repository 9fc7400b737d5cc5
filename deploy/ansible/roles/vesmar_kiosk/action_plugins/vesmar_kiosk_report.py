"""Keeps the fleet report on the controller (described in
library/vesmar_kiosk_report.py): adds a batch's kiosks to it, one small file
each, so that a batch costs the same whatever the fleet's size and a rollout
stopped or killed half-way leaves on disk every kiosk it finished; and, once
a play, assembles fleet.json and its page from those files. One action for
both, so that a batch runs one task for its report: each task costs the
controller time for every kiosk of the batch. An action, not a module: it
runs inside the controller's own worker, where a module would start an
interpreter of its own."""

import json
import os
import secrets
import sys
import tempfile
import time
from pathlib import Path
from urllib.parse import quote

from ansible.plugins.action import ActionBase
from ansible.utils.unsafe_proxy import wrap_var

# Why by path: module_utils/vesmar_kiosk_shared.py.
sys.path.append(str(Path(__file__).resolve().parents[1] / "module_utils"))
from vesmar_kiosk_shared import ATTENTION, OUTCOMES  # noqa: E402  pylint: disable=wrong-import-position

PAGE_TEMPLATE = "fleet-report.html.j2"
# The fact that ties a play's batches to one run of the report.
RUN_FACT = "__vesmar_kiosk_report_run"
TIME_FORMAT = "%Y-%m-%dT%H:%M:%SZ"


def write_whole(path, text, synced=True):
    """Renamed over the old file, so that a reader never sees half of one.
    A kiosk's entry is not synced: a batch writes a hundred, and the next run
    reads the kiosk again."""
    descriptor, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".", suffix=".tmp")
    try:
        with os.fdopen(descriptor, "w", encoding="utf-8") as stream:
            stream.write(text)
            if synced:
                stream.flush()
                os.fsync(stream.fileno())
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def read_json(path):
    with open(path, encoding="utf-8") as stream:
        return json.load(stream)


def entry_path(entries, name):
    """A kiosk's file: its inventory name, quoted so that any name is one file name."""
    return os.path.join(entries, "kiosks", quote(name, safe="") + ".json")


def entry_of(entries, name, run):
    """The kiosk's entry of this run, or None: a kiosk only an earlier run
    reached was not played in this one."""
    try:
        found = read_json(entry_path(entries, name))
    except FileNotFoundError:
        return None
    return found if found.get("run") == run else None


def add_entries(entries, run, added, run_facts):
    """Writes the kiosks' files, first starting a run when there is none;
    returns the run."""
    os.makedirs(os.path.join(entries, "kiosks"), mode=0o755, exist_ok=True)
    if not run:
        run = time.strftime("%Y%m%dT%H%M%SZ", time.gmtime()) + "-" + secrets.token_hex(4)
        # The last run started is the report's.
        write_whole(os.path.join(entries, "run.json"), json.dumps({"run": run, **run_facts}))
    written_at = time.strftime(TIME_FORMAT, time.gmtime())
    for entry in added:
        kiosk = entry["kiosk"]
        path = entry_path(entries, kiosk["name"])
        # A kiosk that dropped out is named by every later batch: it keeps the
        # time its own batch had it.
        if kiosk["outcome"] == "unreachable" and entry_of(entries, kiosk["name"], run):
            continue
        record = {"run": run, "status_known": bool(entry["status_known"]), "kiosk": {**kiosk, "time": written_at}}
        write_whole(path, json.dumps(record, ensure_ascii=False), synced=False)
    return run


def part_not_run(name, builds):
    return {"sha256": None, "published_sha256": None, "wanted_sha256": (builds.get("wanted") or {}).get(name),
            "latest_sha256": (builds.get("latest") or {}).get(name), "current": None,
            "service": {"name": None, "is_enabled": None, "is_active": None}}


def not_run(name, builds):
    return {"name": name, "outcome": "not-run", "reason": None, "time": None,
            "application": part_not_run("application", builds), "updater": part_not_run("updater", builds),
            "differences": []}


def assembled(entries, kiosks):
    """fleet.json's content, every kiosk of the group in the inventory's order,
    from the last run's entries, those of kiosks no longer in the group left
    out, and the names of the kiosks whose status was read; None before any run."""
    try:
        run = read_json(os.path.join(entries, "run.json"))
    except FileNotFoundError:
        return None, set()
    by_outcome = {outcome: 0 for outcome in OUTCOMES}
    by_build = {}
    listed = []
    read = set()
    for name in kiosks:
        entry = entry_of(entries, name, run["run"])
        kiosk = entry["kiosk"] if entry else not_run(name, run["builds"])
        listed.append(kiosk)
        by_outcome[kiosk["outcome"]] = by_outcome.get(kiosk["outcome"], 0) + 1
        if entry and entry["status_known"]:
            read.add(name)
            build = kiosk["application"]["sha256"]
            by_build[build] = by_build.get(build, 0) + 1
    return {"schema_version": 1, "written_at": time.strftime(TIME_FORMAT, time.gmtime()),
            "check_mode": run["check_mode"], "kiosks": listed,
            "counts": {"kiosks": len(kiosks), "by_outcome": by_outcome,
                       "by_application_build": [{"sha256": build, "kiosks": count}
                                                for build, count in by_build.items()]}}, read


def page_view(report, read):
    """What the page shows: the report, the kiosks that need someone, and
    the others' names by outcome and application build (installed, wanted
    and latest), largest first. A kiosk whose status was not read (`read`
    names those that were) is marked so: its builds are unknown, not none."""
    kiosks = [{**kiosk, "read": kiosk["name"] in read} for kiosk in report["kiosks"]]
    rank = {outcome: place for place, outcome in enumerate(ATTENTION)}
    attention = sorted((kiosk for kiosk in kiosks if kiosk["outcome"] not in OUTCOMES
                        or kiosk["outcome"] in ATTENTION), key=lambda kiosk: rank.get(kiosk["outcome"], len(rank)))
    grouped = {}
    for kiosk in kiosks:
        if kiosk["outcome"] in OUTCOMES and kiosk["outcome"] not in ATTENTION:
            part = kiosk["application"]
            key = (kiosk["outcome"], kiosk["read"], part["sha256"], part["wanted_sha256"], part["latest_sha256"])
            grouped.setdefault(key, []).append(kiosk["name"])
    others = sorted(grouped.items(), key=lambda group: (OUTCOMES.index(group[0][0]), -len(group[1])))
    return {"report": report, "outcomes": OUTCOMES, "attention": attention,
            "others": [{"outcome": outcome, "read": was_read, "sha256": build, "wanted_sha256": wanted,
                        "latest_sha256": latest, "names": names}
                       for (outcome, was_read, build, wanted, latest), names in others]}


class ActionModule(ActionBase):
    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(("folder", "entries", "run", "check_mode", "builds", "assemble", "kiosks"))
    _requires_connection = False

    def page(self, report, read):
        with open(self._find_needle("templates", PAGE_TEMPLATE), encoding="utf-8") as stream:
            template = stream.read()
        # Every text in the report is a kiosk's or the controller's data:
        # marked unsafe, none is ever evaluated as a template.
        templar = self._templar.copy_with_new_env(available_variables=wrap_var(page_view(report, read)))
        return templar.do_template(template, preserve_trailing_newlines=True, escape_backslashes=False)

    def assemble(self, folder, kiosks):
        report, read = assembled(os.path.join(folder, "entries"), kiosks)
        if report is None:
            return
        text = json.dumps(report, indent=2, sort_keys=True, separators=(",", ": "), ensure_ascii=False)
        page = self.page(report, read)
        write_whole(os.path.join(folder, "fleet.json"), text + "\n")
        write_whole(os.path.join(folder, "index.html"), page)

    def run(self, tmp=None, task_vars=None):
        result = super().run(tmp, task_vars)
        args = self._task.args
        if "folder" not in args:
            return dict(result, failed=True, msg="missing argument: folder")
        folder = os.path.expanduser(str(args["folder"]))
        run = str(args.get("run") or "")
        try:
            if args.get("entries"):
                run = add_entries(os.path.join(folder, "entries"), run, args["entries"],
                                  {"check_mode": bool(args.get("check_mode")), "builds": args.get("builds") or {}})
            if args.get("assemble"):
                self.assemble(folder, [str(name) for name in args.get("kiosks") or []])
        except OSError as failure:
            return dict(result, failed=True, msg=f"{failure.filename or folder}: {failure.strerror}")
        except (ValueError, KeyError, TypeError, AttributeError) as failure:
            return dict(result, failed=True, msg=f"{folder}/entries: an entry cannot be read: {failure!r}")
        return dict(result, changed=False, ansible_facts={RUN_FACT: run} if run else {})
