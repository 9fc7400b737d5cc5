"""End-to-end scenarios of an update as a switch: vesmar-setup install on a
running kiosk, cut at every instant (a kill at each of its file operations, a
closed output, a signal), on a home with files of the application's own, and
on a home too full for two builds. Same sessions as command_line.py (the real
user manager, the test endpoint over real TLS).
"""

import json
import os
import re
import subprocess
import tempfile
import time
from pathlib import Path

import command_line
import desktop
import installation
import tables
from checks import check, check_equal
from command_line import STAGING, digest, kiosk_state, run_setup

# The calls by which an update changes the file system; each one, in turn, is
# where a kill lands.
FILE_CALLS = ("rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir", "mkdir", "mkdirat",
              "symlink", "symlinkat", "link", "linkat", "chmod", "fchmod", "fchmodat", "write", "fsync",
              "fdatasync")
CALL = re.compile(r"^(\w+)\((.*)\)\s+=\s+(-?\d+)")
PROGRAMS = (".vesmar/Vesmar", ".vesmar-updater/vesmar_updater")
UNITS = ("vesmar.service", "vesmar-updater.service")


def publish_builds(s, number):
    """A new build of both programs; returns their bytes by installed path."""
    builds = {}
    for installed, base, remote, manifest in zip(
            PROGRAMS, (installation.APPLICATION, installation.UPDATER),
            (installation.APP_PROGRAM, installation.UPDATER_PROGRAM),
            (installation.APP_MANIFEST, installation.UPDATER_MANIFEST)):
        build = base + f"# build {number}\n".encode()
        Path(s.endpoint, "files", remote).write_bytes(build)
        s.put(manifest, json.dumps({"hash256": digest(build)}))
        builds[installed] = build
    return builds


def check_whole(s, old, new, what):
    """Each program whole and executable, of the old build or of the new one;
    each unit file as the installer writes it, and linked; the uninstaller whole."""
    for installed in PROGRAMS:
        path = s.path(installed)
        check(path.is_file(), f"{what}: {installed} is missing")
        check(path.read_bytes() in (old[installed], new[installed]), f"{what}: {installed} is neither build")
        check_equal(oct(path.stat().st_mode & 0o777), "0o755", f"{what}: mode of {installed}")
    units = s.path(".config/systemd/user")
    for unit, text in zip(UNITS, (installation.APPLICATION_UNIT, installation.UPDATER_UNIT)):
        check_equal((units / unit).read_text() if (units / unit).is_file() else None, text, f"{what}: {unit}")
        link = units / "default.target.wants" / unit
        check(link.is_symlink() and link.resolve() == (units / unit).resolve(), f"{what}: the link of {unit}")
    check_equal(s.path(".vesmar/uninstall_vesmar.sh").read_text(), installation.UNINSTALLER, f"{what}: the uninstaller")


def check_updated(s, builds, result, what):
    """A completed update: the new build in place, both services active on it."""
    check_equal(result.returncode, 0, f"{what}: exit status; it said {result.stderr!r}")
    for installed, build in builds.items():
        check_equal(s.path(installed).read_bytes(), build, f"{what}: {installed}")
    check(not s.path(STAGING).exists(), f"{what}: the staging folder remains")
    check_equal(s.systemctl("is-active", "vesmar.service", "vesmar-updater.service"), "active\nactive",
                f"{what}: the services")


def traced_update(s, calls, injection=None, arguments=()):
    """install under strace, following only vesmar-setup itself: its calls
    among `calls`, in order, with paths shown for descriptors."""
    with tempfile.NamedTemporaryFile("r", suffix=".trace") as log:
        command = ["strace", "-qq", "-y", "-s", "512", "-o", log.name, "-e", f"trace={','.join(calls)}"]
        if injection:
            command += ["-e", f"inject={injection}"]
        result = subprocess.run([*command, *command_line.setup_command("install", *arguments)],
                                stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=120, env=command_line.traced_environment())
        return result, log.read().splitlines()


def kill_points(s, lines):
    """(call, its invocation number, what it did) for every call of the update
    that changes something in the home. strace counts each call on its own."""
    counts, points = {}, []
    for index, line in enumerate(lines):
        match = CALL.match(line)
        if not match:
            continue
        call = match.group(1)
        counts[call] = counts.get(call, 0) + 1
        if str(s.home) in match.group(2):
            points.append((call, counts[call], f"{call}({match.group(2)[:160]}) = {match.group(3)}", index))
    return points


# How each fault lands: the process killed at the call, or the call failing
# as a failing disk makes it fail.
FAULTS = {"kill": "signal=KILL", "eio": "error=EIO"}
# Windows short enough for a table of runs; the bad build's never come.
QUICK = ("--start-window", "2", "--proof-window", "1")
SWITCHING_BACK = "Switching back to the previous build..."
PROVING = "Proving the build"


def check_fault_landed(s, trace, fault, what):
    """The fault hit a call on the home, as the one it was counted for did:
    calls are counted over all of their kind, the terminal's writes too."""
    if fault == "kill":
        check(any("killed by SIGKILL" in line for line in trace), f"the kill at {what} did not land")
        hit = [line for line in trace if re.match(r"\w+\(", line)]
    else:
        hit = [line for line in trace if "(INJECTED)" in line]
    check(hit and str(s.home) in hit[-1], f"the fault meant for {what} landed on {hit[-1:]}")


def status_exit(s):
    return run_setup("status").returncode


def fault_points(s, fault, part):
    """Every file operation of an update of a running kiosk (part "update"), or
    of its switch back from a build that does not prove itself (part "back"),
    cut by the fault in turn; then the next install --if-needed."""
    tables.quick_start(s)
    command_line.install_running_kiosk(s)
    good_number = 1
    current = publish_builds(s, good_number)
    check_updated(s, current, run_setup("install", *QUICK), "the first update")
    bad = b"#!/bin/sh\nexit 3\n"

    def publish_next(number):
        builds = publish_builds(s, number)
        if part == "back":
            builds[PROGRAMS[0]] = bad + f"# build {number}\n".encode()
            publish_program(s, PROGRAMS[0], builds[PROGRAMS[0]])
        return builds

    new = publish_next(2)
    result, lines = traced_update(s, FILE_CALLS, arguments=QUICK)
    if part == "update":
        check_updated(s, new, result, "the traced update")
        points = kill_points(s, lines)
    else:
        check_equal(result.returncode, 4, f"the traced update of a bad build; it said {result.stderr!r}")
        back = next(i for i, line in enumerate(lines) if SWITCHING_BACK in line)
        points = [point for point in kill_points(s, lines) if point[3] > back]
        publish_builds(s, good_number)
    marker_removed = max(point[3] for point in kill_points(s, lines)
                         if point[0] in ("unlink", "unlinkat") and ".vesmar-switch" in point[2])
    check(len(points) >= 10, f"too few file operations traced: {points}")
    print(f"{len(points)} file operations in the {'update' if part == 'update' else 'switch back'}")
    # The proof, cut too: a kill while it watches.
    rows = list(points)
    if fault == "kill":
        rows.append(("proof", 2 if part == "back" else 1, "the proof", None))
    current = installed_builds(s)

    for number, (call, nth, what, line) in tables.this_part(enumerate(rows, start=3)):
        new = publish_next(number)
        try:
            if call == "proof":
                cut_during_proof(s, nth)
            else:
                _, trace = traced_update(s, (call,), f"{call}:{FAULTS[fault]}:when={nth}", arguments=QUICK)
                check_fault_landed(s, trace, fault, what)
            check_whole(s, current, new, "after the fault")
            # Only once the marker is gone has a run finished the switch.
            done = line is not None and line > marker_removed and part == "update"
            status = status_exit(s)
            check((status == 0) == done, f"status says {status} with the switch {'done' if done else 'standing'}")
            if call == "proof":
                _, report = command_line.status_of(s, 1)
                check("build-unproven" in command_line.codes_of(report), f"the cut proof: {report['differences']}")
            if part == "back":
                publish_builds(s, good_number)
            result = run_setup("install", "--if-needed", *QUICK)
            if part == "update":
                check_equal(result.returncode, 0, f"the next install --if-needed; it said {result.stderr!r}")
                check_runs_placed_build(s, new, "after the next install --if-needed")
            else:
                check(result.returncode in (0, 4), f"the next install --if-needed: {result.returncode} {result.stderr!r}")
                check_runs_placed_build(s, current, "after the next install --if-needed")
            check_equal(status_exit(s), 0, "status after the next install")
        except AssertionError as error:
            raise AssertionError(f"{fault} at {what}: {error}") from None
        print(f"ok: {fault} at {what}")
        current = installed_builds(s)


def cut_during_proof(s, nth, before_kill=lambda: None):
    """install killed once its nth proof has begun: the first is the new
    build's, the second the kept build's after a switch back. before_kill
    runs while that proof watches."""
    process = subprocess.Popen(command_line.setup_command("install", *QUICK), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    seen = 0
    try:
        for line in process.stdout:
            seen += line.startswith(PROVING)
            if seen == nth:
                before_kill()
                break
    finally:
        process.kill()
        process.stdout.close()
        process.wait(timeout=30)
    check_equal(seen, nth, "proofs begun before the kill")


def scenario_an_update_killed_anywhere_leaves_a_whole_build(s):
    fault_points(s, "kill", "update")


def scenario_an_update_failed_by_the_disk_anywhere_leaves_a_whole_build(s):
    fault_points(s, "eio", "update")


def scenario_a_switch_back_killed_anywhere_leaves_a_whole_build(s):
    fault_points(s, "kill", "back")


def scenario_a_switch_back_failed_by_the_disk_anywhere_leaves_a_whole_build(s):
    fault_points(s, "eio", "back")


def scenario_an_update_outlives_a_closed_output_and_holds_signals(s):
    command_line.install_running_kiosk(s)
    lines = len(command_line.setup_stages()) + 1
    for count in range(1, lines + 1):
        builds = publish_builds(s, count)
        # The reader goes away after `count` lines, as `| head -n COUNT` does.
        process = subprocess.Popen(command_line.setup_command("install"), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        read = [process.stdout.readline() for _ in range(count)]
        process.stdout.close()
        stderr = process.stderr.read()
        process.stderr.close()
        result = subprocess.CompletedProcess(process.args, process.wait(timeout=120), "", stderr)
        check_equal(read[-1].rstrip("\n"), (command_line.setup_stages() + [desktop.SUCCESS_TEXT])[count - 1],
                    f"line {count} before the reader went away")
        check_updated(s, builds, result, f"install | head -n {count}")
        print(f"ok: install | head -n {count}: exit 0 on the new build")

    # A signal during the switch waits until the installation is whole and the
    # services restarted; then it ends the run, before the success line. The
    # switch begins with the marker's rename; the kept build's come before it.
    builds = publish_builds(s, lines + 1)
    result, trace = traced_update(s, ("rename",))
    check_updated(s, builds, result, "the traced update")
    first = 1 + [line for line in trace if CALL.match(line)].index(
        next(line for line in trace if "vesmar-switch" in line))
    old = builds
    for number, name in enumerate(("TERM", "HUP", "INT"), start=lines + 2):
        builds = publish_builds(s, number)
        result, trace = traced_update(s, ("rename",), f"rename:signal={name}:when={first}")
        check(any(f"killed by SIG{name}" in line for line in trace), f"SIG{name} did not end the run: {result}")
        check(desktop.SUCCESS_TEXT not in result.stdout, f"SIG{name}: success claimed: {result.stdout!r}")
        check_whole(s, old, builds, f"SIG{name} during the switch")
        for installed, build in builds.items():
            check_equal(s.path(installed).read_bytes(), build, f"SIG{name}: {installed}")
        check_equal(s.systemctl("is-active", "vesmar.service", "vesmar-updater.service"), "active\nactive",
                    f"SIG{name}: the services")
        # It took effect before the proof: the next run proves the build.
        _, report = command_line.status_of(s, 1)
        check_equal(command_line.codes_of(report), ["build-unproven"], f"SIG{name}: the differences")
        check_updated(s, builds, run_setup("install", "--if-needed"), f"SIG{name}: the next install --if-needed")
        print(f"ok: SIG{name} at the switch's first rename took effect once the new build ran")
        old = builds


def free_bytes(s):
    facts = os.statvfs(s.home)
    return facts.f_bavail * facts.f_frsize


def scenario_an_update_without_room_for_two_builds_is_refused(s):
    command_line.install_running_kiosk(s)
    # The application keeps unpacked resources of its own, read-only.
    resources = s.path(".vesmar/resources")
    resources.mkdir()
    resources.joinpath("theme.css").write_text("body { }\n")
    resources.chmod(0o555)
    builds = publish_builds(s, 2)
    check_updated(s, builds, run_setup("install"), "an update beside the application's read-only folder")
    check_equal((oct(resources.stat().st_mode & 0o777), resources.joinpath("theme.css").read_text()),
                ("0o555", "body { }\n"), "the application's own folder")
    resources.chmod(0o755)

    # Room for the running build, not for a second one beside it.
    size = 10 * 1000 * 1000
    command_line.publish_build(s, 3, padding=size)
    result = run_setup("install")
    check_equal(result.returncode, 0, f"the large build; it said {result.stderr!r}")
    filler = s.path("filler")
    filler.write_bytes(b"\0" * (free_bytes(s) - 14 * 1000 * 1000))
    command_line.publish_build(s, 4, padding=size)
    running, free = kiosk_state(s), free_bytes(s)
    # name: how the endpoint sends the program
    for name, behaviour in (("with its length", {"mode": "normal"}), ("without a length", {"mode": "no_length"})):
        s.behave(installation.APP_PROGRAM, **behaviour)
        result = run_setup("install")
        try:
            check_equal(result.returncode, 1, f"exit status; it said {result.stderr!r}")
            check_equal(result.stderr.splitlines()[:2],
                        ["Vesmar indirilemedi",
                         "no space left: the download would leave less than 8 MiB free on its file system"],
                        "standard error")
            check_equal(kiosk_state(s), running, "programs, unit files, links and services")
            check(not s.path(STAGING).exists(), "the staging folder remains")
            check_equal(free_bytes(s), free, "free space after the refused update")
        except AssertionError as error:
            raise AssertionError(f"{name}: {error}") from None
        print(f"ok: {name}: refused for want of space, the kiosk as it was")

    # Far beyond any program: refused on its announced length alone.
    s.behave(installation.APP_PROGRAM, mode="repeat", bytes=300 * 1024 * 1024, announce=True)
    result = run_setup("install")
    check_equal((result.returncode, result.stderr.splitlines()[:2]),
                (1, ["Vesmar indirilemedi", "larger than 256 MiB, the most a program may be"]),
                f"an oversized program; it said {result.stderr!r}")
    check_equal(kiosk_state(s), running, "the kiosk after an oversized program")

    filler.unlink()
    s.behave(installation.APP_PROGRAM, mode="normal")
    result = run_setup("install")
    check_equal(result.returncode, 0, f"the update once there is room; it said {result.stderr!r}")




# --- The proof: a build that does not run is taken back by itself.

# Short windows for builds that fail: the start window waited out, the proof
# window watched.
TRIAL = ("--start-window", "6", "--proof-window", "3")
PROGRAM_OF = dict(zip(UNITS, PROGRAMS))
# name: (the unit whose program is bad, the program's bytes)
BAD_BUILDS = {
    "application exits at once": ("vesmar.service", b"#!/bin/sh\nexit 3\n"),
    "application exits after a second": ("vesmar.service", b"#!/bin/sh\nsleep 1\nexit 1\n"),
    "application keeps failing to start": ("vesmar.service", b"\x7fELF\x02\x01\x01" + b"\0" * 57),
    "updater exits at once": ("vesmar-updater.service", b"#!/bin/sh\nexit 3\n"),
    "updater exits after a second": ("vesmar-updater.service", b"#!/bin/sh\nsleep 1\nexit 1\n"),
    "updater keeps failing to start": ("vesmar-updater.service", b"\x7fELF\x02\x01\x01" + b"\0" * 57),
}


def publish_program(s, installed, build):
    remote, manifest = {PROGRAMS[0]: (installation.APP_PROGRAM, installation.APP_MANIFEST),
                        PROGRAMS[1]: (installation.UPDATER_PROGRAM, installation.UPDATER_MANIFEST)}[installed]
    Path(s.endpoint, "files", remote).write_bytes(build)
    s.put(manifest, json.dumps({"hash256": digest(build)}))


def installed_builds(s):
    return {installed: s.path(installed).read_bytes() for installed in PROGRAMS}


def rolled_back_line(unit, start=6, proof=3):
    what = rf"(exited \d+ times? in ({proof}|{start}) s|did not become active in {start} s)"
    return re.compile(rf"the new build did not prove itself: {re.escape(unit)} {what}; the previous build runs again")


def steady(s):
    """Each service's main process and restart count: what stays the same
    while it runs steadily."""
    return {unit: (s.systemctl("is-active", unit), s.main_pid(unit),
                   s.systemctl("show", "-p", "NRestarts", "--value", unit)) for unit in UNITS}


def check_previous(report, builds, what):
    check_equal(report["previous"] and (report["previous"]["application_sha256"], report["previous"]["updater_sha256"]),
                (digest(builds[PROGRAMS[0]]), digest(builds[PROGRAMS[1]])), f"{what}: the kept build")


def start_and_placement(s, unit):
    """When the unit's main process started, at the latest, and when its
    program got its place, on the boot clock, which /proc counts a process's
    start in. /proc cuts a start down to its clock tick, so a process started
    within the tick of its program's placement may read as before it: the
    start is taken at the tick's end."""
    pid = s.main_pid(unit)
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    started = (int(fields[19]) + 1) / os.sysconf("SC_CLK_TCK")
    boot_offset = time.time() - time.clock_gettime(time.CLOCK_BOOTTIME)
    placed = s.path(PROGRAM_OF[unit]).stat().st_ctime - boot_offset
    return pid, started, placed


def check_runs_placed_build(s, builds, what):
    for installed, build in builds.items():
        check_equal(s.path(installed).read_bytes(), build, f"{what}: {installed}")
    for unit in UNITS:
        pid, started, placed = start_and_placement(s, unit)
        check(s.systemctl("is-active", unit) == "active" and pid != 0 and started > placed,
              f"{what}: {unit} does not run a process started after its program was placed "
              f"(process {pid} started at {started:.2f} s, the program placed at {placed:.2f} s, "
              f"{s.path(PROGRAM_OF[unit]).stat().st_nlink} links)")


def scenario_a_bad_build_rolls_back_by_itself(s):
    command_line.install_running_kiosk(s)
    good = publish_builds(s, 1)
    check_updated(s, good, run_setup("install"), "the first update")
    first = installed_builds(s)
    _, report = command_line.status_of(s, 0)
    check_previous(report, {p: installation.APPLICATION if p == PROGRAMS[0] else installation.UPDATER
                            for p in PROGRAMS}, "after the first update")

    previous_row = None
    for number, (name, (unit, program)) in enumerate(BAD_BUILDS.items(), start=2):
        if previous_row:
            check_equal(steady(s), previous_row, f"the services after '{name}' was rolled back")
        publish_builds(s, number)
        publish_program(s, PROGRAM_OF[unit], program + f"# build {number}\n".encode())
        status, report, stderr = command_line.install_json(s, *TRIAL)
        try:
            check_equal((status, report["outcome"]), (4, "rolled-back"), f"exit status and outcome; it said {stderr!r}")
            line = stderr.splitlines()[-1]
            check(rolled_back_line(unit).fullmatch(line), f"the line on standard error: {line!r}")
            check_equal(report["error"], line, "the JSON's error")
            check_runs_placed_build(s, first, "after the rollback")
            # Both programs of the build went back, not only the bad one.
            _, status = command_line.status_of(s, 1)
            check_equal(command_line.codes_of(status), ["application-outdated", "updater-outdated"],
                        "the differences after the rollback")
            check_previous(status, first, "after the rollback")
            check(not s.path(STAGING).exists(), "the staging folder remains")
        except AssertionError as error:
            raise AssertionError(f"{name}: {error}") from None
        previous_row = steady(s)
        print(f"ok: {name}: exit 4, {line}")
    check_equal(steady(s), previous_row, "the services after the last rollback")

    # The kept build does not run either: nothing else is switched.
    number = len(BAD_BUILDS) + 2
    publish_builds(s, number)
    bad = b"#!/bin/sh\nexit 3\n"
    publish_program(s, PROGRAMS[0], bad + f"# build {number}\n".encode())
    result = run_setup("install", "--proof-window", "0")
    check_equal(result.returncode, 3, f"the bad build without a proof; it said {result.stderr!r}")
    publish_program(s, PROGRAMS[0], bad + f"# build {number + 1}\n".encode())
    kept_bad = installed_builds(s)
    result = run_setup("install", *TRIAL)
    line = result.stderr.splitlines()[-1]
    check_equal(result.returncode, 3, f"both builds bad; it said {result.stderr!r}")
    check(re.fullmatch(r"the new build did not prove itself: vesmar\.service .*; the previous build did not prove "
                       r"itself either: vesmar\.service .*; both failed", line), f"the line: {line!r}")
    check_equal(installed_builds(s), kept_bad, "the builds in place when both failed")
    _, report = command_line.status_of(s, 1)
    check(not {"switch-unfinished", "build-unproven"} & set(command_line.codes_of(report)), "the switch stands")
    print(f"ok: both failed: exit 3, {line}")

    # A good build published afterwards: installed, and what it replaced kept.
    good = publish_builds(s, number + 2)
    check_updated(s, good, run_setup("install", "--if-needed"), "the good build afterwards")
    check_runs_placed_build(s, good, "the good build")
    check_previous(command_line.status_of(s, 0)[1], kept_bad, "after the good build")


# The updater checks for an update and exits; its unit starts it again an
# hour later. The restart returns once the application's 4 s wait is over:
# an updater that ends after a second has ended before the start window's
# first look, one that ends after 5 s ends in the proof window.
# name: (the updater's program, whether its build proves itself)
UPDATER_ENDINGS = {
    "updater exits 0 after a second": (b"#!/bin/sh\nsleep 1\nexit 0\n", True),
    "updater exits 1 after a second": (b"#!/bin/sh\nsleep 1\nexit 1\n", False),
    # systemd's Result says "success" for a SIGTERM all the same.
    "updater ends by its own SIGTERM after a second": (b"#!/bin/sh\nsleep 1\nkill -TERM $$\n", False),
    "updater exits 0 after 5 s": (b"#!/bin/sh\nsleep 5\nexit 0\n", True),
    "updater exits 1 after 5 s": (b"#!/bin/sh\nsleep 5\nexit 1\n", False),
    "updater exits 0 at once": (b"#!/bin/sh\nexit 0\n", True),
}
UPDATER_UNIT = UNITS[1]


def updater_ending(s):
    """The updater's last main process and how it ended, as systemd tells."""
    shown = s.systemctl("show", "-p", "ExecMainPID,SubState,Result,ExecMainCode,ExecMainStatus", UPDATER_UNIT)
    return dict(line.split("=", 1) for line in shown.splitlines())


def check_updater_exited_0_since(s, pid_before, what):
    """A main process of the updater started after `pid_before` ran and called
    exit(0), and waits for its next start."""
    ending = updater_ending(s)
    check(ending["ExecMainPID"] not in ("0", str(pid_before)), f"{what}: the updater ran no new process: {ending}")
    check_equal({k: v for k, v in ending.items() if k != "ExecMainPID"},
                {"SubState": "auto-restart", "Result": "success", "ExecMainCode": "1", "ExecMainStatus": "0"},
                f"{what}: how the updater ended")


def scenario_an_updater_exiting_0_proves_its_build_and_a_crash_does_not(s):
    command_line.install_running_kiosk(s)
    for number, (name, (program, proves)) in enumerate(UPDATER_ENDINGS.items(), start=2):
        before, updater_before = installed_builds(s), updater_ending(s)["ExecMainPID"]
        builds = publish_builds(s, number)
        builds[PROGRAMS[1]] = program + f"# build {number}\n".encode()
        publish_program(s, PROGRAMS[1], builds[PROGRAMS[1]])
        status, report, stderr = command_line.install_json(s, *TRIAL)
        try:
            if proves:
                check_equal((status, report["outcome"], report["error"]), (0, "installed", None),
                            f"exit status, outcome and error; it said {stderr!r}")
                check_equal(installed_builds(s), builds, "the builds in place")
                check_previous(report["status"], before, "the kept build")
                # Between two checks the updater is no drift, and nothing is
                # installed again for it.
                check_equal(command_line.codes_of(command_line.status_of(s, 0)[1]), [], "the differences")
                again, answer, said = command_line.install_json(s, "--if-needed", *TRIAL)
                check_equal((again, answer["outcome"]), (0, "unchanged"),
                            f"install --if-needed between two checks; it said {said!r}")
            else:
                check_equal((status, report["outcome"]), (4, "rolled-back"),
                            f"exit status and outcome; it said {stderr!r}")
                line = stderr.splitlines()[-1]
                check(re.fullmatch(r"the new build did not prove itself: vesmar-updater\.service exited 1 time "
                                   r"in [36] s; the previous build runs again", line),
                      f"the line on standard error: {line!r}")
                check_equal(installed_builds(s), before, "the builds in place after the rollback")
            check_equal(s.systemctl("is-active", UNITS[0]), "active", "the application")
            # Either way the build in place is one whose updater exits 0,
            # started anew after this run's switch.
            check_updater_exited_0_since(s, updater_before, "after the run")
            check(not s.path(STAGING).exists() and not s.path(".vesmar-switch").exists(),
                  "the staging folder or the marker remains")
        except AssertionError as error:
            raise AssertionError(f"{name}: {error}") from None
        print(f"ok: {name}: exit {status}, {report['outcome']}, {report['error']}")


def scenario_rollback_switches_back_only_to_an_intact_kept_build(s):
    command_line.install_running_kiosk(s)
    running = kiosk_state(s)
    for arguments in (["rollback"], ["rollback", "--proof-window", "0"]):
        result = run_setup(*arguments)
        check_equal((result.returncode, result.stdout, result.stderr),
                    (1, "", "no previous build is kept; nothing was changed\n"), " ".join(arguments))
        check_equal(kiosk_state(s), running, f"the kiosk after {' '.join(arguments)} without a kept build")
    _, report = command_line.status_of(s, 0)
    check_equal(report["previous"], None, "the kept build of a first installation")

    first = installed_builds(s)
    check_updated(s, publish_builds(s, 2), run_setup("install"), "the update")
    # With no network: all it needs is in the home.
    result = run_setup("rollback", prefix=command_line.NO_NETWORK_AS_USER)
    check_equal((result.returncode, result.stdout.splitlines()[-1:], result.stderr),
                (0, ["The previous build runs again and proved itself."], ""), "rollback")
    check_runs_placed_build(s, first, "after the rollback")
    _, report = command_line.status_of(s, 1)
    check_equal(command_line.codes_of(report), ["application-outdated", "updater-outdated"],
                "the differences after the rollback")
    check_previous(report, first, "after the rollback")

    # A kept build that is not what was recorded is not switched to.
    kept = s.path(".vesmar-previous/vesmar_updater")
    kept.unlink()
    kept.write_bytes(installation.UPDATER + b"# changed\n")
    kept.chmod(0o755)
    running = kiosk_state(s)
    result = command_line.run_setup("rollback", "--json")
    report = json.loads(result.stdout)
    check_equal(set(report), command_line.documented_fields("rollback"), "rollback --json fields against the manual")
    check_equal((result.returncode, report["outcome"]), (1, "failed"), f"a changed kept build; {result.stderr!r}")
    check(report["error"].startswith("the previous build does not match the digests recorded when it ran (")
          and str(kept) in report["error"], f"the error: {report['error']!r}")
    check_equal(kiosk_state(s), running, "the kiosk after a refused rollback")
    check(not s.path(STAGING).exists() and not s.path(".vesmar-switch").exists(), "the refused rollback left files")


SCENARIOS = {name[len("scenario_"):]: f for name, f in globals().items() if name.startswith("scenario_")}
