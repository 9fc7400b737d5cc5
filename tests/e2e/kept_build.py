"""End-to-end scenarios of the build an update keeps once it is of no use:
after an uninstall, by the script (whose text never changes) or by
vesmar-setup, nothing is left to roll back to or to go back to from a first
install; and a kept build damaged while a switch stood counts as none kept.
Same sessions as command_line.py (the real user manager, the test endpoint
over real TLS).
"""

import json
import os
import re
import shutil
import subprocess

import command_line
import tables
from checks import check, check_equal
from command_line import run_setup, services_state
from desktop import SUCCESS_TEXT
from switch import (PROGRAMS, QUICK, check_runs_placed_build, check_updated, cut_during_proof, installed_builds,
                    publish_builds, publish_program)

KEPT, DRAFT, MARKER = ".vesmar-previous", ".vesmar-previous.new", ".vesmar-switch"
# What an update keeps beside the installation, which the uninstall script
# knows nothing of.
UPDATE_LEFTOVERS = (KEPT, DRAFT, MARKER)
NOTHING_INSTALLED = "no build is installed to roll back from; nothing was changed"
NOTHING_KEPT = "no previous build is kept; nothing was changed"
BAD_APPLICATION = b"#!/bin/sh\nexit 3\n"
NOTHING_TO_GO_BACK_TO = re.compile(r"the new build did not prove itself: vesmar\.service .*; "
                                   r"no previous build is kept to go back to")


def kiosk_with_a_switch_standing(s, number):
    """A kiosk updated to build `number`, then cut during the proof of build
    number + 1: build `number` kept, the marker standing, and beside the kept
    build a draft as an update cut while keeping leaves one."""
    command_line.install_running_kiosk(s, starts=None)
    check_updated(s, publish_builds(s, number), run_setup("install", *QUICK), f"the update to build {number}")
    publish_builds(s, number + 1)
    cut_during_proof(s, 1)
    shutil.copytree(s.path(KEPT), s.path(DRAFT), copy_function=os.link)
    check_equal([s.path(name).exists() for name in UPDATE_LEFTOVERS], [True] * 3, "what the update keeps")


def left_over(s):
    return [name for name in UPDATE_LEFTOVERS if s.path(name).exists()]


def uninstall_by_script(s):
    subprocess.run(["bash", str(s.path(".vesmar/uninstall_vesmar.sh"))], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    return set()


def uninstall_by_command(s):
    result = run_setup("uninstall")
    check_equal((result.returncode, result.stderr), (0, ""), "vesmar-setup uninstall")
    return set(result.stdout.splitlines())


# name: (the uninstalls in turn, whether what the update kept is still there)
UNINSTALLS = {
    "the uninstall script": ((uninstall_by_script,), True),
    "vesmar-setup uninstall": ((uninstall_by_command,), False),
    "the script, then vesmar-setup uninstall": ((uninstall_by_script, uninstall_by_command), False),
}


def check_rollback_refused(s, what):
    """Both forms of rollback: exit 1 on one line, nothing placed, nothing started."""
    layout = s.layout()
    plain = run_setup("rollback")
    check_equal((plain.returncode, plain.stdout, plain.stderr), (1, "", NOTHING_INSTALLED + "\n"),
                f"{what}: rollback")
    as_json = run_setup("rollback", "--json")
    report = json.loads(as_json.stdout)
    check_equal((as_json.returncode, as_json.stderr, report["outcome"], report["error"]),
                (1, NOTHING_INSTALLED + "\n", "failed", NOTHING_INSTALLED), f"{what}: rollback --json")
    check_equal(s.layout(), layout, f"{what}: the install layout after the refused rollback")
    check_equal([state for _, state, _ in services_state(s)], ["inactive", "inactive"],
                f"{what}: the services after the refused rollback")
    check(not any(s.path(program).exists() for program in PROGRAMS), f"{what}: a program was placed")


def scenario_rollback_after_an_uninstall_is_refused_and_starts_nothing(s):
    tables.quick_start(s)
    for number, (name, (uninstalls, kept_left)) in enumerate(UNINSTALLS.items(), start=1):
        try:
            kiosk_with_a_switch_standing(s, 2 * number)
            listed = set()
            for uninstall in uninstalls:
                listed |= uninstall(s)
            check_equal(left_over(s), list(UPDATE_LEFTOVERS) if kept_left else [], "what the update kept, left")
            if uninstalls[-1] is uninstall_by_command:
                check({str(s.path(entry)) for entry in UPDATE_LEFTOVERS} <= listed,
                      f"what the update kept is not among the removed paths: {sorted(listed)}")
            check_rollback_refused(s, "after the uninstall")
            # The next row starts from an empty home.
            uninstall_by_command(s)
            check_equal(left_over(s), [], "what the update kept, after the last uninstall")
        except AssertionError as error:
            raise AssertionError(f"{name}: {error}") from None
        print(f"ok: after {name}, rollback is refused and nothing runs")


def install_bad_first_build(s, what):
    """A first install whose application exits at once: exit 3 on a line
    saying that nothing is kept to go back to, the bad build left in place."""
    s.publish()
    publish_builds(s, 99)
    publish_program(s, PROGRAMS[0], BAD_APPLICATION)
    result = run_setup("install", *QUICK)
    line = result.stderr.splitlines()[-1:]
    check_equal(result.returncode, 3, f"{what}: the exit status; it said {result.stderr!r}")
    check(line and NOTHING_TO_GO_BACK_TO.fullmatch(line[0]), f"{what}: the last line {line}")
    check_equal(s.path(PROGRAMS[0]).read_bytes(), BAD_APPLICATION, f"{what}: the application in place")
    check_equal(left_over(s), [], f"{what}: what the update kept, left")


def scenario_an_install_after_the_uninstall_script_starts_as_a_first_install(s):
    tables.quick_start(s)
    install_bad_first_build(s, "a first install on a fresh home")
    uninstall_by_command(s)

    # vesmar-setup install: no build to go back to, no switch to finish.
    kiosk_with_a_switch_standing(s, 2)
    uninstall_by_script(s)
    install_bad_first_build(s, "a first install after the uninstall script")
    uninstall_by_command(s)
    print("ok: a failing first install after the script exits 3 as on a fresh home")

    # The window: its clean slate takes what the update kept.
    kiosk_with_a_switch_standing(s, 4)
    uninstall_by_script(s)
    s.publish()
    wizard = s.open_wizard()
    check_equal(s.run_install(wizard), SUCCESS_TEXT, "the window's run after the uninstall script")
    check_equal(wizard.close(), 0, "the exit status of the window")
    check_equal(left_over(s), [], "what the update kept, after the window's run")
    running = command_line.kiosk_state(s)
    result = run_setup("rollback")
    check_equal((result.returncode, result.stderr), (1, NOTHING_KEPT + "\n"), "rollback after the window's run")
    check_equal(command_line.kiosk_state(s), running, "the kiosk after the refused rollback")
    print("ok: the window's run after the script leaves nothing kept")


def remove_file(path):
    path.unlink()


def change_file(path):
    # Replaced under its name: a kept file shares its inode with nothing else.
    path.unlink()
    path.write_bytes(b"#!/bin/bash\necho changed\n")
    path.chmod(0o755)


# name: (the kept file, what happens to it)
DAMAGES = {
    "a kept file removed": ("uninstall_vesmar.sh", remove_file),
    "a kept file changed": ("Vesmar", change_file),
}


def scenario_a_damaged_kept_build_gives_way_to_the_next_good_build(s):
    tables.quick_start(s)
    command_line.install_running_kiosk(s)
    for row, (name, (kept_name, damage)) in enumerate(DAMAGES.items()):
        number = 1 + 3 * row
        try:
            check_updated(s, publish_builds(s, number), run_setup("install", *QUICK), "the good build")
            publish_builds(s, number + 1)
            publish_program(s, PROGRAMS[0], BAD_APPLICATION + f"# build {number + 1}\n".encode())
            cut_during_proof(s, 1, before_kill=lambda: damage(s.path(KEPT) / kept_name))
            bad = installed_builds(s)
            good = publish_builds(s, number + 2)

            # The bad build stays, as with nothing kept; the switch is over.
            result = run_setup("install", "--if-needed", *QUICK)
            line = result.stderr.splitlines()[-1:]
            check_equal(result.returncode, 3, f"the first install --if-needed; it said {result.stderr!r}")
            check(line and NOTHING_TO_GO_BACK_TO.fullmatch(line[0]), f"the first install's last line: {line}")
            check_equal(installed_builds(s), bad, "the build in place after the first install --if-needed")
            check(not s.path(MARKER).exists(), "the marker stands after the first install --if-needed")

            check_updated(s, good, run_setup("install", "--if-needed", *QUICK), "the next install --if-needed")
            check_runs_placed_build(s, good, "the good build")
            check_equal(command_line.status_of(s, 0)[1]["previous"]["application_sha256"],
                        command_line.digest(bad[PROGRAMS[0]]), "the kept build after the good one")
        except AssertionError as error:
            raise AssertionError(f"{name}: {error}") from None
        print(f"ok: {name}: the next good build runs")


SCENARIOS = {name[len("scenario_"):]: f for name, f in globals().items() if name.startswith("scenario_")}
