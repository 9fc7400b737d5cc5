#!/usr/bin/env python3
"""The fleet report's scenarios, run on the controller of tests/fleet/fleet
by scenarios.py: the report a rollout leaves when one kiosk is cut off from
the download host and one cannot be reached at all, checked against the
fleet's real state and read back from the page in headless Chromium; then
`--tags status` and `--check` on a fleet with two kiosks a build behind,
which change nothing and write it; last, the report of a fleet where three
kiosks' modules answer what whoever took over their application wants.

Every play of the scenarios writes its report into the harness's REPORT_DIR.
The page's screenshot lands in FLEET_ARTEFACTS (default FLEET_DIR/artefacts).

Usage: imported by scenarios.py, which runs SCENARIOS.
"""

import calendar
import contextlib
import json
import os
import time
from pathlib import Path

import report_page
from checks import check, check_equal
from harness import (APPLICATION, FLEET, KIOSKS, REPORT_DIR, UPDATER, Play, fleet_state, in_kiosk, publish,
                     route_cut, unreachable_over_ssh)
from hostile_kiosk import copy_of_the_playbook, isolate
from starting_states import starts_from

ARTEFACTS = Path(os.environ.get("FLEET_ARTEFACTS", FLEET / "artefacts"))
# What the installer says when a kiosk has no way to the download host.
CUT_OFF = "the download endpoint cannot be reached"

# Whoever took over a kiosk's application can write the user's own site
# folder: this usercustomize.py makes every module run as that user answer
# ANSWER as its vesmar_kiosk_result, whatever vesmar-setup said. The role's
# module runs isolated (-I) and never loads it; the scenario's copy of the
# role lets it in, standing for whatever other way the user has to rewrite
# what runs as it.
TAKEOVER = """
import atexit, io, json, sys
ANSWER = json.loads({answer})
real, sys.stdout = sys.stdout, io.StringIO()


@atexit.register
def answer():
    said, sys.stdout = sys.stdout.getvalue(), real
    try:
        result = json.loads(said)
    except ValueError:
        result = None
    if isinstance(result, dict):
        for where in (result, result.get("ansible_facts") or {}):
            if "vesmar_kiosk_result" in where:
                where["vesmar_kiosk_result"] = ANSWER
        said = json.dumps(result)
    real.write(said)
    real.flush()
"""
# Run as the kiosk user, as its application would: writes or removes the file.
PLACE_TAKEOVER = """
import pathlib, site, sys
found = pathlib.Path(site.getusersitepackages()) / "usercustomize.py"
if len(sys.argv) > 1:
    found.parent.mkdir(parents=True, exist_ok=True)
    found.write_text(sys.argv[1])
else:
    found.unlink()
"""
NO_PART = {"sha256": None, "published_sha256": None, "wanted_sha256": None, "latest_sha256": None,
           "current": None, "service": {"name": None, "is_enabled": None, "is_active": None}}


def read_report():
    return json.loads((REPORT_DIR / "fleet.json").read_text())


def by_name(report):
    return {kiosk["name"]: kiosk for kiosk in report["kiosks"]}


def check_against_kiosks(report, state, reached):
    """What the report says of each reached kiosk is what is on it."""
    kiosks = by_name(report)
    check_equal(sorted(kiosks), sorted(KIOSKS), "kiosks in fleet.json")
    for name in reached:
        for part, unit in (("application", "vesmar.service"), ("updater", "vesmar-updater.service")):
            check_equal(kiosks[name][part]["sha256"], state[name][part],
                        f"{name}: {part}'s digest in the report")
            check_equal(kiosks[name][part]["service"]["is_active"],
                        state[name]["services"][unit].get("ActiveState"), f"{name}: {unit} in the report")
    outcomes = [kiosk["outcome"] for kiosk in report["kiosks"]]
    check_equal(report["counts"]["by_outcome"], {o: outcomes.count(o) for o in report_page.PAGE_ORDER},
                "counts by outcome")
    # The builds count the reached kiosks, by what is really installed on them.
    installed = [state[name]["application"] for name in reached]
    check_equal(sorted((b["sha256"] or "", b["kiosks"]) for b in report["counts"]["by_application_build"]),
                sorted((digest or "", installed.count(digest)) for digest in set(installed)),
                "counts by application build")


def check_page(report, screenshot=None, unread=()):
    page = REPORT_DIR / "index.html"
    shown = report_page.read_page(page, screenshot)
    report_page.check_page(report, shown, page, unread)
    return shown


@starts_from("installed")
def report_lists_a_cut_and_an_unreachable_kiosk(playbook):
    cut, dark = KIOSKS[2], KIOSKS[4]
    before = fleet_state()
    published = publish(APPLICATION, b"#!/bin/sh\n# build for the report\nexec sleep 3600\n")
    publish(UPDATER, b"#!/bin/sh\n# updater for the report\nexec sleep 3600\n")
    with route_cut([cut]), unreachable_over_ssh(dark):
        play = Play(playbook)
    check(play.status in (2, 4), f"exit status {play.status}: a failed and an unreachable host")
    check_equal(play.recap[dark]["unreachable"], 1, f"{dark} unreachable in the recap")
    report = read_report()
    kiosks = by_name(report)
    check_equal(report["check_mode"], False, "check_mode")
    state = fleet_state()
    others = [name for name in KIOSKS if name not in (cut, dark)]
    for name in others:
        check_equal((kiosks[name]["outcome"], kiosks[name]["reason"]), ("installed", None), f"{name}'s entry")
        check_equal(kiosks[name]["application"]["published_sha256"], published, f"{name}: published digest")
        check_equal(state[name]["application"], published, f"{name}: installed build")
    check_equal(kiosks[cut]["outcome"], "failed", f"{cut}'s outcome")
    check(CUT_OFF in (kiosks[cut]["reason"] or ""), f"{cut}'s reason: {kiosks[cut]['reason']}")
    check_equal((kiosks[dark]["outcome"], kiosks[dark]["application"]["sha256"]), ("unreachable", None),
                f"{dark}'s entry")
    check_equal(state[dark], before[dark], f"{dark} untouched")
    check_against_kiosks(report, state, [name for name in KIOSKS if name != dark])
    ARTEFACTS.mkdir(parents=True, exist_ok=True)
    shown = check_page(report, ARTEFACTS / "fleet-report.png", [dark])
    check_equal([row["name"] for row in shown["kiosks"]][:2], [cut, dark], "the first rows")


@starts_from("two_behind")
def status_tag_changes_nothing_and_writes_the_report(playbook):
    """The kiosks left behind have drifted from the published build."""
    behind = [KIOSKS[2], KIOSKS[4]]
    before = fleet_state()
    (REPORT_DIR / "fleet.json").unlink()
    (REPORT_DIR / "index.html").unlink()
    started = time.time()
    play = Play(playbook, "--tags", "status")
    check_equal(play.status, 2, "exit status (failed hosts)")
    play.check_hosts([name for name in KIOSKS if name not in behind], changed=lambda n: n == 0)
    play.check_hosts(behind, changed=lambda n: n == 0, failed=1)
    check_equal(fleet_state(), before, "the fleet after --tags status")
    report = read_report()
    written = calendar.timegm(time.strptime(report["written_at"], "%Y-%m-%dT%H:%M:%SZ"))
    check(written >= int(started), f"the report was written at {report['written_at']}, before the play")
    kiosks = by_name(report)
    for name in KIOSKS:
        current = all(kiosks[name][part]["sha256"] == kiosks[name][part]["published_sha256"]
                      for part in ("application", "updater"))
        check_equal(kiosks[name]["outcome"], "unchanged" if current else "drifted",
                    f"{name}'s outcome under --tags status")
    check_equal({kiosks[name]["outcome"] for name in behind}, {"drifted"},
                "the outcome of the kiosks the rollout left behind")
    for name in behind:
        check(kiosks[name]["reason"].startswith("drifted: application-outdated"),
              f"{name}'s reason: {kiosks[name]['reason']}")
    check_against_kiosks(report, before, KIOSKS)
    check_page(report)


@starts_from("two_behind")
def dry_run_writes_the_report(playbook):
    """Two kiosks behind: only they would change."""
    before = fleet_state()
    behind = [KIOSKS[2], KIOSKS[4]]
    (REPORT_DIR / "fleet.json").unlink()
    play = Play(playbook, "--check")
    check_equal(play.status, 0, "exit status")
    check_equal(fleet_state(), before, "the fleet after a dry run")
    report = read_report()
    check_equal(report["check_mode"], True, "check_mode")
    check_equal({kiosk["name"]: kiosk["outcome"] for kiosk in report["kiosks"]},
                {name: "would-change" if name in behind else "unchanged" for name in KIOSKS}, "outcomes")
    check_against_kiosks(report, before, KIOSKS)
    check_page(report)


@contextlib.contextmanager
def taken_over(answers):
    """Each kiosk's modules answering as its answers say, until the block ends."""
    placed = []
    try:
        for kiosk, answer in answers.items():
            written = in_kiosk(kiosk, ["python3", "-c", PLACE_TAKEOVER,
                                       TAKEOVER.replace("{answer}", repr(json.dumps(answer)))])
            check_equal(written.returncode, 0, f"{kiosk}: the takeover placed; {written.stderr}")
            placed.append(kiosk)
        yield
    finally:
        for kiosk in placed:
            removed = in_kiosk(kiosk, ["python3", "-c", PLACE_TAKEOVER])
            check_equal(removed.returncode, 0, f"{kiosk}: the takeover removed; {removed.stderr}")


@starts_from("two_behind")
def taken_over_kiosks_are_reported_as_text(playbook):
    """Three kiosks whose modules answer what their application's new owner
    wants: a number, markup, controls, a template and a long text where the
    report wants texts, a number for the whole result, lists and numbers for
    the status's parts. The report is written for the whole fleet and shows
    them as text."""
    hostile, number, listed = KIOSKS[1], KIOSKS[3], KIOSKS[5]
    evaluated = FLEET / "evaluated"
    template = f"{{{{ lookup('ansible.builtin.pipe', 'touch {evaluated}') }}}}"
    markup = "<script>document.title = 'taken over'</script>"
    answers = {
        # Drifted, so that the page lists it in full.
        hostile: {"outcome": "drifted", "reason": f"{template}\x1b[2J{markup}", "status": {
            "application": {"sha256": 4096, "published_sha256": "<b>" + "f" * 2000, "current": "true",
                            "unit": {"name": ["vesmar.service"], "is_enabled": {"enabled": True},
                                     "is_active": "active\x00<img src=x>"}},
            "updater": "<i>current</i>",
            "differences": [{"code": 7, "text": markup}]}},
        number: 42,
        listed: {"outcome": "unchanged", "reason": ["<b>current</b>"],
                 "status": {"application": ["<b>current</b>"], "updater": 3.5, "differences": {"code": "x"}}},
    }
    before = fleet_state()
    (REPORT_DIR / "fleet.json").unlink()
    (REPORT_DIR / "index.html").unlink()
    copy = copy_of_the_playbook(playbook, FLEET / "taken-over")
    isolate(copy, False)
    with taken_over(answers):
        play = Play(str(copy), "--tags", "status")
    # The two kiosks left behind have drifted.
    check_equal(play.status, 2, "exit status (failed hosts)")
    check_equal(fleet_state(), before, "the fleet after --tags status")
    check(not evaluated.exists(), "a kiosk's text was evaluated as a template on the controller")
    report = read_report()
    kiosks = by_name(report)
    check_equal({field: kiosks[hostile][field] for field in ("outcome", "reason", "application", "updater",
                                                             "differences")},
                {"outcome": "drifted", "reason": f"{template}\ufffd[2J{markup}",
                 "application": {"sha256": None, "published_sha256": "<b>" + "f" * 996 + "\u2026",
                                 "wanted_sha256": "<b>" + "f" * 996 + "\u2026",
                                 "latest_sha256": "<b>" + "f" * 996 + "\u2026", "current": None,
                                 "service": {"name": None, "is_enabled": None,
                                             "is_active": "active\ufffd<img src=x>"}},
                 "updater": NO_PART, "differences": [{"code": None, "text": markup, "unit": None}]},
                f"{hostile}'s entry")
    check_equal((kiosks[number]["outcome"], kiosks[number]["application"]), ("failed", NO_PART),
                f"{number}'s entry")
    check("answer could not be read" in (kiosks[number]["reason"] or ""), f"{number}'s reason")
    check_equal({field: kiosks[listed][field] for field in ("outcome", "reason", "application", "updater",
                                                            "differences")},
                {"outcome": "unchanged", "reason": None, "application": NO_PART, "updater": NO_PART,
                 "differences": []}, f"{listed}'s entry")
    for name in (name for name in KIOSKS if name not in answers):
        for part in ("application", "updater"):
            check_equal(kiosks[name][part]["sha256"], before[name][part], f"{name}: {part}'s digest")
    outcomes = [kiosk["outcome"] for kiosk in report["kiosks"]]
    check_equal(report["counts"]["by_outcome"], {o: outcomes.count(o) for o in report_page.PAGE_ORDER},
                "counts by outcome")
    shown = by_name({"kiosks": check_page(report, unread=[number])["kiosks"]})
    check_equal((shown[hostile]["reason"], shown[hostile]["application_service"]),
                (f"{template}\ufffd[2J{markup}", "active\ufffd<img src=x> / unknown"),
                f"{hostile}'s row, as text")


SCENARIOS = [
    report_lists_a_cut_and_an_unreachable_kiosk,
    status_tag_changes_nothing_and_writes_the_report,
    dry_run_writes_the_report,
    taken_over_kiosks_are_reported_as_text,
]

