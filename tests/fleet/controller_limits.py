#!/usr/bin/env python3
"""The controller's own limits, run on the controller of tests/fleet/fleet
by scenarios.py: a run
that names no package stops before any kiosk is touched; a kiosk that never
answers and one that answers busy for ever each fail alone within the task's
time limit while the other kiosks, the next batch and the report go on; a
kiosk whose answer is tens of MiB is refused without its answer being read.

Usage: imported by scenarios.py, which runs SCENARIOS.
"""

import contextlib
import json
import os
import subprocess
import time

from checks import check, check_equal
from harness import (APPLICATION, FLEET, KIOSKS, PACKAGE_DIR, REPORT_DIR, UPDATER, USER, Play, check_installed,
                     check_unchanged, fleet_state, home, in_kiosk, in_kiosk_command, log_records, program,
                     publish)
from hostile_kiosk import copy_of_the_playbook, isolate, user_site
from starting_states import starts_from

TASK_TIMEOUT = 20
TIMED_OUT = f"the kiosk's task did not end within {TASK_TIMEOUT} seconds (vesmar_kiosk_task_timeout)"
# A vesmar-setup that never ends, bound over the kiosk's own for a while.
HUNG_SETUP = FLEET / "hung-vesmar-setup"
HUNG_PIDS = ".vesmar-hung-pids"
FLOOD_BYTES = 40 << 20
# Loaded by the kiosk user's Python when the module runs without -I: the
# module's answer becomes a failure whose message is FLOOD_BYTES long.
FLOOD = f"""
import atexit, io, json, sys
real, sys.stdout = sys.stdout, io.StringIO()


@atexit.register
def flood():
    said, sys.stdout = sys.stdout.getvalue(), real
    try:
        answer = json.loads(said)
    except ValueError:
        answer = None
    if isinstance(answer, dict) and "invocation" in answer:
        said = json.dumps({{"failed": True, "msg": "x" * {FLOOD_BYTES}}})
    real.write(said)
    real.flush()
"""
# What the report and the play's output may take, whatever a kiosk answers.
REPORT_BYTES = 1 << 20


def copied_packages(kiosk):
    return in_kiosk(kiosk, ["ls", "-1", PACKAGE_DIR], as_user=False).stdout.split()


def reported():
    return {kiosk["name"]: kiosk for kiosk in json.loads((REPORT_DIR / "fleet.json").read_text())["kiosks"]}


@starts_from("installed", kiosks=2)
def run_naming_no_package_stops_before_any_kiosk(playbook):
    """A newer build is published and a kiosk's copy of the package would go:
    a run with no package named touches neither."""
    publish(APPLICATION, program("published while no package is named"))
    before = fleet_state()
    copies = {kiosk: copied_packages(kiosk) for kiosk in KIOSKS}
    started = time.time()
    play = Play(playbook, with_package=False)
    check(play.status not in (0, None), f"a run with no package named exited with {play.status}")
    check("vesmar_kiosk_package: name one .deb, or a folder of them, as a file on the controller" in play.output,
          "the run does not say that it needs a package")
    check_equal([(kiosk, task) for kiosk in KIOSKS for task, _ in play.results(kiosk) if "Install Vesmar" in task],
                [], "the kiosk task run")
    check_unchanged(before, KIOSKS, "the fleet after a run with no package")
    check_equal({kiosk: copied_packages(kiosk) for kiosk in KIOSKS}, copies, "the kiosks' copies of the package")
    check_equal(log_records(started), [], "requests to the download host")


@contextlib.contextmanager
def vesmar_setup_never_ends(kiosk):
    """The kiosk's vesmar-setup sleeps for good, as one stopped by whoever
    runs as the kiosk user would; undone, and every sleeper ended, after the block."""
    HUNG_SETUP.write_text(f'#!/bin/sh\necho $$ >>"$HOME/{HUNG_PIDS}"\nexec sleep 600\n')
    HUNG_SETUP.chmod(0o755)
    bound = in_kiosk(kiosk, ["mount", "--bind", str(HUNG_SETUP), "/usr/bin/vesmar-setup"], as_user=False)
    check_equal(bound.returncode, 0, f"{kiosk}: the hung vesmar-setup; {bound.stderr}")
    try:
        yield
    finally:
        in_kiosk(kiosk, ["umount", "/usr/bin/vesmar-setup"], as_user=False)
        pids = home(kiosk) / HUNG_PIDS
        for pid in pids.read_text().split() if pids.exists() else []:
            in_kiosk(kiosk, ["kill", "-KILL", pid])
        pids.unlink(missing_ok=True)


@contextlib.contextmanager
def installation_running(kiosk):
    """Another installation of the kiosk user holds its lock until the block ends."""
    holder = subprocess.Popen(in_kiosk_command(kiosk, ["flock", "-x", f"/home/{USER}", "sh", "-c",
                                                       "echo locked; exec cat"]),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        check_equal(holder.stdout.readline(), "locked\n", f"{kiosk}: the lock holder")
        yield
    finally:
        holder.stdin.close()
        holder.wait(timeout=30)


@starts_from("installed")
def silent_and_busy_kiosks_fail_alone_within_the_limit(playbook):
    """In batches of three, the first batch's first kiosk never answers and
    the second batch's first answers busy for longer than the task may take:
    each fails with the limit's reason, its batch's other kiosks install, the
    second batch starts, and the report lists all six. A status run with the
    silent kiosk still silent ends in the same way and writes the report."""
    silent, busy = KIOSKS[0], KIOSKS[3]
    application = publish(APPLICATION, program("past a silent and a busy kiosk"))
    updater = publish(UPDATER, program("updater past a silent and a busy kiosk"))
    limits = ["-e", f"vesmar_kiosk_task_timeout={TASK_TIMEOUT}", "-e", "vesmar_kiosk_busy_delay=2",
              "-e", "vesmar_kiosk_busy_retries=100"]
    with vesmar_setup_never_ends(silent):
        with installation_running(busy):
            play = Play(playbook, "-e", "vesmar_kiosk_serial=3", *limits)
        check_equal(play.status, 2, "exit status (failed hosts)")
        check_equal(play.batches(), [KIOSKS[:3], KIOSKS[3:]], "batches run")
        others = [kiosk for kiosk in KIOSKS if kiosk not in (silent, busy)]
        play.check_hosts(others, changed=lambda n: n > 0)
        play.check_hosts([silent, busy], changed=lambda n: n == 0, failed=1)
        play.check_failed_saying([silent, busy], TIMED_OUT)
        check("BUSY - WAITING: [" + busy + "]" in play.output, f"{busy} was not told busy")
        check_installed(fleet_state(others), application, updater, others)
        kiosks = reported()
        check_equal({name: kiosk["outcome"] for name, kiosk in kiosks.items()},
                    {kiosk: "failed" if kiosk in (silent, busy) else "installed" for kiosk in KIOSKS},
                    "reported outcomes")
        check_equal({kiosks[silent]["reason"], kiosks[busy]["reason"]}, {TIMED_OUT}, "the reported reasons")

        (REPORT_DIR / "fleet.json").unlink()
        status = Play(playbook, "--tags", "status", *limits, with_package=False)
        check_equal(status.status, 2, "--tags status: exit status (failed hosts)")
        check("Kiosks go " not in status.output, "a status run tells of batches and a failure limit")
        status.check_failed_saying([silent], TIMED_OUT)
        check_equal(reported()[silent]["reason"], TIMED_OUT, "the silent kiosk's reason under --tags status")
    again = Play(playbook)
    check_equal(again.status, 0, "exit status once both kiosks answer")
    check_installed(fleet_state(), application, updater)


@starts_from("installed", kiosks=2)
def flooding_answer_is_refused_unread(playbook):
    """One kiosk's module answers a failure of FLOOD_BYTES (the module's
    isolation taken out of a copy of the role, so that the kiosk user's
    Python loads FLOOD): that kiosk fails saying its answer was too long, the
    others install, and neither the play's output nor the report holds it."""
    flooding = KIOSKS[1]
    application = publish(APPLICATION, program("past a flooding kiosk"))
    updater = publish(UPDATER, program("updater past a flooding kiosk"))
    copy = copy_of_the_playbook(playbook, FLEET / "flooded")
    isolate(copy, False)
    hook = user_site(flooding) / "usercustomize.py"
    hook.parent.mkdir(parents=True, exist_ok=True)
    hook.write_text(FLOOD)
    uid = int((FLEET / "kiosks" / flooding / "uid").read_text())
    os.chown(hook, uid, uid)
    try:
        play = Play(str(copy))
    finally:
        hook.unlink()
    check_equal(play.status, 2, "exit status (failed hosts)")
    others = [kiosk for kiosk in KIOSKS if kiosk != flooding]
    play.check_hosts(others, changed=lambda n: n > 0)
    play.check_failed_saying([flooding], "its answer was longer than 1048576 bytes and was dropped unread")
    check_installed(fleet_state(others), application, updater, others)
    check(len(play.output) < REPORT_BYTES, f"the play's output is {len(play.output)} characters")
    for name in ("fleet.json", "index.html"):
        size = (REPORT_DIR / name).stat().st_size
        check(size < REPORT_BYTES, f"{name} is {size} bytes")
    check_equal(reported()[flooding]["outcome"], "failed", f"{flooding}'s reported outcome")
    again = Play(playbook)
    check_equal(again.status, 0, "exit status once the kiosk answers as the role's module does")
    check_installed(fleet_state(), application, updater)


SCENARIOS = [
    run_naming_no_package_stops_before_any_kiosk,
    silent_and_busy_kiosks_fail_alone_within_the_limit,
    flooding_answer_is_refused_unread,
]
