#!/usr/bin/env python3
"""The fleet scenarios, run on the controller of tests/fleet/fleet: the role
vesmar_kiosk played by ansible-playbook over SSH onto every kiosk, and what
it left on each kiosk checked from outside, in the kiosk's own namespaces.

Usage: scenarios.py PLAYBOOK
"""

import hashlib
import os
import re
import subprocess
import sys
import threading
import time
from pathlib import Path

FLEET = Path(os.environ["FLEET_DIR"])
KIOSKS = os.environ["FLEET_KIOSKS"].split()
USER = os.environ["FLEET_USER"]
FILES = Path(os.environ["FLEET_FILES"])
ACCESS_LOG = Path(os.environ["FLEET_ACCESS_LOG"])
DOWNLOAD_ADDRESS = os.environ["FLEET_DOWNLOAD_ADDRESS"]

APPLICATION = ("Vesmar/Vesmar.lin", "Vesmar/linux.json")
UPDATER = ("Updater/updater.lin", "Updater/updater.json")
UNITS = ("vesmar.service", "vesmar-updater.service")
DOWNLOAD_FAILED = "Vesmar indirilemedi"
PLAY_TIMEOUT = 300
# The digests published last, as the scenarios publish new builds.
builds = {}

RECAP = re.compile(r"^(\S+)\s+: ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)", re.M)
HOST_RESULT = re.compile(r"^(?:ok|changed|fatal|skipping): \[(\S+?)\]", re.M)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def check_equal(actual, expected, what):
    check(actual == expected, f"{what}: expected {expected!r}, got {actual!r}")


def program(build):
    """A stand-in program that waits: one build differs from another by its comment."""
    return f"#!/bin/sh\n# build {build}\nexec sleep 3600\n".encode()


def publish(component, content):
    """Puts a program and its manifest on the download host; returns its digest."""
    program_path, manifest_path = component
    digest = hashlib.sha256(content).hexdigest()
    (FILES / "update/Linux" / program_path).write_bytes(content)
    (FILES / "update/Linux" / manifest_path).write_text(f'{{"hash256": "{digest}"}}\n')
    return digest


class Play:
    """One run of ansible-playbook: its exit status, output and recap."""

    def __init__(self, playbook, *arguments, on_line=None):
        command = ["ansible-playbook", playbook,
                   "-e", f"vesmar_kiosk_package={os.environ['FLEET_PACKAGE']}",
                   # The test starts each user manager itself, in place of lingering.
                   "-e", "vesmar_kiosk_linger=false",
                   # The fleet report goes to the run's scratch folder, not the source tree.
                   "-e", f"vesmar_kiosk_report_dir={FLEET / 'report'}", *arguments]
        started = time.monotonic()
        lines = []
        with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              env={**os.environ, "ANSIBLE_NOCOLOR": "1"}) as process:
            timer = threading.Timer(PLAY_TIMEOUT, process.kill)
            timer.start()
            try:
                for line in process.stdout:
                    print(line, end="", flush=True)
                    lines.append(line)
                    if on_line:
                        on_line(line)
            finally:
                timer.cancel()
        self.seconds = time.monotonic() - started
        self.status = process.returncode
        self.output = "".join(lines)
        print(f"--- ansible-playbook {' '.join(arguments)}: exit {self.status} in {self.seconds:.1f} s")
        self.recap = {host: {"ok": int(ok), "changed": int(changed), "unreachable": int(unreachable),
                             "failed": int(failed)}
                      for host, ok, changed, unreachable, failed in RECAP.findall(self.output)}

    def batches(self):
        """The hosts with results under each PLAY header, in order."""
        parts = re.split(r"^PLAY \[.*$", self.output.split("PLAY RECAP")[0], flags=re.M)[1:]
        return [sorted(set(HOST_RESULT.findall(part)), key=KIOSKS.index) for part in parts]

    def check_hosts(self, hosts, changed, failed=0):
        for host in hosts:
            check(host in self.recap, f"{host} is not in the recap")
            counts = self.recap[host]
            check_equal(counts["failed"] + counts["unreachable"], failed, f"{host}: failed tasks")
            check(changed(counts["changed"]), f"{host}: changed={counts['changed']}")

    def fatal_message(self, host):
        match = re.search(rf"^fatal: \[{host}\]: FAILED! => (.*)$", self.output, re.M)
        return match.group(1) if match else None


def in_kiosk_command(kiosk, argv, as_user=True):
    """argv in the kiosk's namespaces, as its user with its runtime folder."""
    pid = (FLEET / "kiosks" / kiosk / "pid").read_text().strip()
    uid = (FLEET / "kiosks" / kiosk / "uid").read_text().strip()
    prefix = ["nsenter", f"--target={pid}", "--mount", "--uts", "--net"]
    if as_user:
        prefix += ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--init-groups",
                   "env", "-i", f"HOME=/home/{USER}", f"XDG_RUNTIME_DIR=/run/user/{uid}",
                   "PATH=/usr/bin:/bin"]
    return prefix + argv


def in_kiosk(kiosk, argv, as_user=True):
    return subprocess.run(in_kiosk_command(kiosk, argv, as_user), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=30)


def file_digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() else None


def kiosk_state(kiosk):
    """What is installed on the kiosk, read from outside, and its services."""
    home = FLEET / "kiosks" / kiosk / "home" / USER
    services = {}
    for unit in UNITS:
        shown = in_kiosk(kiosk, ["systemctl", "--user", "show", "-p", "ActiveState,MainPID", unit])
        services[unit] = dict(line.split("=", 1) for line in shown.stdout.split())
    return {
        "application": file_digest(home / ".vesmar/Vesmar"),
        "updater": file_digest(home / ".vesmar-updater/vesmar_updater"),
        "units": all((home / ".config/systemd/user" / unit).is_file() for unit in UNITS),
        "services": services,
    }


def fleet_state():
    return {kiosk: kiosk_state(kiosk) for kiosk in KIOSKS}


def check_installed(state, application, updater, kiosks=KIOSKS):
    for kiosk in kiosks:
        check_equal(state[kiosk]["application"], application, f"{kiosk}: application's digest")
        check_equal(state[kiosk]["updater"], updater, f"{kiosk}: updater's digest")
        check(state[kiosk]["units"], f"{kiosk}: unit files missing")
        for unit, service in state[kiosk]["services"].items():
            check_equal(service.get("ActiveState"), "active", f"{kiosk}: {unit}")


def check_package_in_layers():
    """The package is in every kiosk's dpkg database and /usr, never the machine's."""
    for kiosk in KIOSKS:
        shown = in_kiosk(kiosk, ["dpkg-query", "-W", "-f", "${Status}", "vesmar-installer"],
                         as_user=False)
        check_equal(shown.stdout, "install ok installed", f"{kiosk}: package status")
        check((FLEET / "kiosks" / kiosk / "layer/usr/bin/vesmar-setup").is_file(),
              f"{kiosk}: vesmar-setup is not in the kiosk's layer")
    machine = subprocess.run(["dpkg-query", "-W", "vesmar-installer"], capture_output=True)
    check(machine.returncode != 0, "the package landed in the machine's own dpkg database")


def downloads_of(remote, since):
    """(start, end, client) of each fetch of a remote path logged after `since`."""
    fetches = []
    for line in ACCESS_LOG.read_text().splitlines():
        end, seconds, status, _, client, path = line.split()
        if path == f"update/Linux/{remote}" and status == "200" and float(end) >= since:
            fetches.append((float(end) - float(seconds), float(end), client))
    return fetches


# --- the scenarios, in order: each starts from where the one before left the fleet ---

def first_run_installs_every_kiosk(playbook):
    builds["application"] = publish(APPLICATION, program(1))
    builds["updater"] = publish(UPDATER, program("updater"))
    play = Play(playbook)
    check_equal(play.status, 0, "exit status")
    play.check_hosts(KIOSKS, changed=lambda n: n > 0)
    check_package_in_layers()
    check_installed(fleet_state(), builds["application"], builds["updater"])


def second_run_changes_nothing(playbook):
    before = fleet_state()
    play = Play(playbook)
    check_equal(play.status, 0, "exit status")
    play.check_hosts(KIOSKS, changed=lambda n: n == 0)
    check_equal(fleet_state(), before, "the fleet after a second run")


def check_mode_reports_an_outdated_fleet_and_changes_nothing(playbook):
    before = fleet_state()
    builds["application"] = publish(APPLICATION, program(2))
    play = Play(playbook, "--check")
    check_equal(play.status, 0, "exit status")
    play.check_hosts(KIOSKS, changed=lambda n: n > 0)
    report = play.output.split("Report what an installation would change")[1].split("TASK [")[0]
    for kiosk in KIOSKS:
        check(re.search(rf'^changed: \[{kiosk}\] => {{\n\s+"msg": \[\n\s+"', report, re.M),
              f"{kiosk}: the dry run does not list what differs")
    check_equal(fleet_state(), before, "the fleet after a dry run")


def new_build_rolls_out_in_batches(playbook):
    started = time.time()
    play = Play(playbook, "-e", "vesmar_kiosk_serial=2")
    check_equal(play.status, 0, "exit status")
    batches = [KIOSKS[i:i + 2] for i in range(0, len(KIOSKS), 2)]
    check_equal(play.batches(), batches, "batches in the output")
    play.check_hosts(KIOSKS, changed=lambda n: n > 0)
    check_installed(fleet_state(), builds["application"], builds["updater"])
    # On the download host too: a batch fetches only once the one before has finished.
    fetches = downloads_of(APPLICATION[0], started)
    address = {kiosk: f"198.18.0.{10 + KIOSKS.index(kiosk) + 1}" for kiosk in KIOSKS}
    for earlier, later in zip(batches, batches[1:]):
        earlier_end = max(end for _, end, client in fetches if client in {address[k] for k in earlier})
        later_start = min(start for start, _, client in fetches if client in {address[k] for k in later})
        check(later_start > earlier_end, f"{later} fetched before {earlier} had finished")


def cut_kiosk_fails_alone_and_a_busy_one_is_waited_for(playbook):
    cut, busy = KIOSKS[2], KIOSKS[1]
    builds["application"] = publish(APPLICATION, program(3))
    # An unreachable route fails at once, where a dropped packet would time out.
    subprocess.run(["ip", "-n", cut, "route", "add", "unreachable", f"{DOWNLOAD_ADDRESS}/32"], check=True)
    # Another installation of the busy kiosk's user: the installer's own lock
    # on the home, held the same way until the role has been turned away once.
    holder = subprocess.Popen(in_kiosk_command(busy, ["flock", "-x", f"/home/{USER}", "sh", "-c",
                                                      "echo locked; exec cat"]),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        check_equal(holder.stdout.readline(), "locked\n", "the lock holder")
        retried = re.compile(rf"^FAILED - RETRYING: \[{busy}\]: .*Install Vesmar", re.M)

        def release_when_retried(line):
            if retried.match(line) and not holder.stdin.closed:
                holder.stdin.close()
        play = Play(playbook, "-e", "vesmar_kiosk_busy_delay=2", on_line=release_when_retried)
    finally:
        if not holder.stdin.closed:
            holder.stdin.close()
        holder.wait(timeout=30)
    check_equal(play.status, 2, "exit status (failed hosts)")
    others = [kiosk for kiosk in KIOSKS if kiosk != cut]
    play.check_hosts(others, changed=lambda n: n > 0)
    play.check_hosts([cut], changed=lambda n: n == 0, failed=1)
    message = play.fatal_message(cut)
    check(message is not None and DOWNLOAD_FAILED in message, f"{cut}'s failure: {message}")
    check(retried.search(play.output) is not None, f"{busy} was not turned away while busy")
    check_installed(fleet_state(), builds["application"], builds["updater"], others)


def failed_batch_stops_the_rollout(playbook):
    cut = KIOSKS[2]
    before = fleet_state()
    builds["application"] = publish(APPLICATION, program(4))
    play = Play(playbook, "-e", "vesmar_kiosk_serial=3", "-e", "vesmar_kiosk_max_fail_percentage=30")
    check_equal(play.status, 2, "exit status (failed hosts)")
    check_equal(play.batches(), [KIOSKS[:3]], "batches run")
    check("Stopping the rollout: 1 of 3 kiosks of this batch failed" in play.output,
          "the stop is not reported")
    check_installed(fleet_state(), builds["application"], builds["updater"], KIOSKS[:2])
    untouched = KIOSKS[3:]
    check_equal({k: kiosk_state(k) for k in untouched}, {k: before[k] for k in untouched},
                "kiosks after the stop")
    check(not set(untouched) & set(play.recap), "kiosks after the stop are in the recap")


SCENARIOS = [
    first_run_installs_every_kiosk,
    second_run_changes_nothing,
    check_mode_reports_an_outdated_fleet_and_changes_nothing,
    new_build_rolls_out_in_batches,
    cut_kiosk_fails_alone_and_a_busy_one_is_waited_for,
    failed_batch_stops_the_rollout,
]


def main():
    playbook = sys.argv[1]
    check(len(KIOSKS) == 6, "the scenarios are written for 6 kiosks")
    for scenario in SCENARIOS:
        print(f"=== {scenario.__name__}", flush=True)
        started = time.monotonic()
        scenario(playbook)
        print(f"=== {scenario.__name__}: passed in {time.monotonic() - started:.1f} s", flush=True)
    print(f"{len(SCENARIOS)} fleet scenarios passed")


if __name__ == "__main__":
    main()
