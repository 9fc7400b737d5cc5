#!/usr/bin/env python3
"""The fleet scenarios, run on the controller of tests/fleet/fleet: the role
vesmar_kiosk played by ansible-playbook over SSH onto every kiosk, and what
it left on each kiosk checked from outside, in the kiosk's own namespaces.
Run one at a time, by name, on a fleet of its own: the runner first brings the
fresh fleet to the starting state the scenario declares (starting_states.py).
This module's scenarios are here; the others' modules are imported below.

Usage: scenarios.py PLAYBOOK SCENARIO
"""

import hashlib
import json
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

from checks import check, check_equal  # noqa: E402
from harness import (APPLICATION, BUNDLE_DIR, CONTROLLER_CACHE, FLEET, KIOSKS, PACKAGE_DIR,  # noqa: E402
                     PACKAGE_NAME, PROXY_ADDRESS, PROXY_LOG, REPORT_DIR, SETUP, UNITS, UPDATER, USER,
                     Play, check_installed, check_unchanged, download_host_down, downloads_of,
                     fleet_state, group_vars, home, in_kiosk, in_kiosk_command, kiosk_address,
                     kiosk_state, log_records, manifest, package, power_cut_and_boot, manifest_paths,
                     program, proxy_clients, publish, round_trips_ms, route_cut, slow_links, SIGNING_KEY)
import report_page  # noqa: E402
from controller_limits import SCENARIOS as CONTROLLER_LIMITS_SCENARIOS  # noqa: E402
from hostile_kiosk import SCENARIOS as HOSTILE_KIOSK_SCENARIOS  # noqa: E402
from operator_document import SCENARIOS as OPERATOR_DOCUMENT_SCENARIOS  # noqa: E402
from report_scenarios import SCENARIOS as REPORT_SCENARIOS  # noqa: E402
from starting_states import (builds, bundles, establish, fetch_bundle, publish_application,  # noqa: E402
                             starts_from)

ENDPOINT_UNREACHABLE = "the download endpoint cannot be reached"
MISMATCH = {"application": "Vesmar hash uyuşmuyor", "updater": "Updater hash uyuşmuyor"}
CONTROLLER_ADDRESS = "198.18.0.1"


def check_package_in_layers():
    """The package is in every kiosk's dpkg database and /usr, never the machine's."""
    for kiosk in KIOSKS:
        shown = in_kiosk(kiosk, ["dpkg-query", "-W", "-f", "${Status}", PACKAGE_NAME], as_user=False)
        check_equal(shown.stdout, "install ok installed", f"{kiosk}: package status")
        check((FLEET / "kiosks" / kiosk / "layer/usr/bin/vesmar-setup").is_file(),
              f"{kiosk}: vesmar-setup is not in the kiosk's layer")
    machine = subprocess.run(["dpkg-query", "-W", PACKAGE_NAME], capture_output=True)
    check(machine.returncode != 0, "the package landed in the machine's own dpkg database")


def copied_packages(kiosk):
    listed = in_kiosk(kiosk, ["ls", "-1", PACKAGE_DIR], as_user=False)
    return sorted(listed.stdout.split())


# --- installs and updates ---------------------------------------------------------------

@starts_from("nothing")
def first_run_installs_every_kiosk(playbook):
    publish_application(1)
    builds["updater"] = publish(UPDATER, program("updater"))
    play = Play(playbook)
    check_equal(play.status, 0, "exit status")
    play.check_hosts(KIOSKS, changed=lambda n: n > 0)
    check_package_in_layers()
    check_installed(fleet_state(), builds["application"], builds["updater"])


@starts_from("installed", kiosks=2)
def second_run_changes_nothing(playbook):
    before = fleet_state()
    play = Play(playbook)
    check_equal(play.status, 0, "exit status")
    play.check_hosts(KIOSKS, changed=lambda n: n == 0)
    check_equal(fleet_state(), before, "the fleet after a second run")
    # Nothing has drifted: a monitor's status run passes, with no package named.
    play = Play(playbook, "--tags", "status", with_package=False)
    check_equal(play.status, 0, "exit status of --tags status")
    play.check_hosts(KIOSKS, changed=lambda n: n == 0)


@starts_from("installed", kiosks=2)
def check_mode_reports_an_outdated_fleet_and_changes_nothing(playbook):
    """Each outdated kiosk counts one change, lists what differs and, with
    --diff, shows its build before and after."""
    before = fleet_state()
    installed = builds["application"]
    publish_application(2)
    play = Play(playbook, "--check", "--diff")
    check_equal(play.status, 0, "exit status")
    play.check_hosts(KIOSKS, changed=lambda n: n == 1)
    report = play.output.split("Report what an installation would change")[1].split("TASK [")[0]
    for kiosk in KIOSKS:
        check(re.search(rf'^ok: \[{kiosk}\] => {{\n\s+"msg": \[\n\s+"', report, re.M),
              f"{kiosk}: the dry run does not list what differs")
    shown = play.output.split("Report what an installation would change")[0]
    for line in (f"-application: {installed}", f"+application: {builds['application']}"):
        check_equal(shown.count(f"\n{line}\n"), len(KIOSKS), f"diffs showing {line!r}")
    check_equal(fleet_state(), before, "the fleet after a dry run")


@starts_from("outdated")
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
    for earlier, later in zip(batches, batches[1:]):
        earlier_end = max(end for _, end, client in fetches if client in map(kiosk_address, earlier))
        later_start = min(start for start, _, client in fetches if client in map(kiosk_address, later))
        check(later_start > earlier_end, f"{later} fetched before {earlier} had finished")


@starts_from("installed", kiosks=2)
def power_cut_during_the_switch_boots_into_a_whole_build(playbook):
    """A kiosk loses power in the middle of an update's switch, once the
    application's new build has its name and before the updater's has (the
    kiosk's vesmar-setup killed at the updater's rename, then every process of
    the user): it boots, with no play, into whole programs and unit files and
    runs both services; the next play finishes the switch and the update."""
    cut = KIOSKS[0]
    old_updater = builds["updater"]
    publish_application("switched when the power went")
    builds["updater"] = publish(UPDATER, program("updater switched when the power went"))
    # strace's -P matches a rename by its first path: only the staged updater's are traced.
    killed = in_kiosk(cut, ["strace", "-qq", "-P", f"/home/{USER}/.vesmar-staging/updater.tmp",
                            "-e", "trace=rename", "-e", "inject=rename:signal=KILL:when=1",
                            "/usr/bin/vesmar-setup", "install"])
    renames = [line for line in killed.stderr.splitlines() if line.startswith("rename(")]
    check("+++ killed by SIGKILL +++" in killed.stderr and len(renames) == 1
          and "/.vesmar-updater/vesmar_updater" in renames[0],
          f"{cut}: the kill did not land on the updater's rename: {killed.stderr}")
    power_cut_and_boot(cut)

    deadline = time.monotonic() + 30
    while not all(service.get("ActiveState") == "active" for service in kiosk_state(cut)["services"].values()):
        check(time.monotonic() < deadline, f"{cut}: the services after the boot: {kiosk_state(cut)}")
        time.sleep(0.2)
    state = kiosk_state(cut)
    check_equal((state["application"], state["updater"], state["units"]),
                (builds["application"], old_updater, True), f"{cut}: programs and unit files after the boot")
    # A monitor hears of the unfinished switch before any play finishes it.
    status = Play(playbook, "--tags", "status", "--limit", cut, with_package=False)
    check_equal(status.status, 2, "exit status of --tags status after the boot")
    status.check_failed_saying([cut], "switch-unfinished: ")

    play = Play(playbook)
    check_equal(play.status, 0, "exit status of the play after the boot")
    play.check_hosts(KIOSKS, changed=lambda n: n > 0)
    check_installed(fleet_state(), builds["application"], builds["updater"])


@starts_from("installed", kiosks=2)
def build_published_during_a_batch_is_no_fault_of_its_kiosks(playbook):
    """The maker publishes a newer build once the batch has installed and before
    its check after the installation: each kiosk runs what it installed and
    passes; the next run brings the newer build."""
    publish_application("installed while a newer one is published")
    installed = builds["application"]

    def publish_before_the_check(line):
        if line.startswith("TASK [vesmar_kiosk : Follow up on this kiosk]") and builds["application"] == installed:
            publish_application("published during the batch")

    play = Play(playbook, on_line=publish_before_the_check)
    check(builds["application"] != installed, "the newer build was not published during the play")
    check_equal(play.status, 0, "exit status")
    play.check_hosts(KIOSKS, changed=lambda n: n > 0)
    check_installed(fleet_state(), installed, builds["updater"])
    again = Play(playbook)
    check_equal(again.status, 0, "exit status of the next run")
    check_installed(fleet_state(), builds["application"], builds["updater"])


@starts_from("installed", kiosks=2)
def rollout_and_drift_check_work_across_slow_links(playbook):
    """Every kiosk behind a link of 300 ms round trip and 4 Mbit/s, as on
    mobile data, where each of Ansible's tasks waits out several round trips
    and the program takes seconds to arrive: the rollout installs it on every
    kiosk, and a drift check passes, then fails every kiosk once a newer build
    is published, changing nothing."""
    round_trip, rate_kbit = 300, 4000
    # Enough to take seconds at the rate, after the shell's exec where it is never read.
    padding = "\n".join(hashlib.sha256(str(line).encode()).hexdigest() for line in range(32768))
    publish_application("behind slow links", f"exec sleep 3600\n{padding}")
    with slow_links(KIOSKS, round_trip, rate_kbit):
        for kiosk in KIOSKS:
            measured = round_trips_ms(kiosk)
            # The filter's clock lets a frame go a few milliseconds early.
            check(len(measured) == 5 and min(measured) >= 0.95 * round_trip,
                  f"{kiosk}: round trips of {measured} ms, not behind the slow link")
        play = Play(playbook)
        check_equal(play.status, 0, "exit status of the rollout")
        play.check_hosts(KIOSKS, changed=lambda n: n > 0)
        check_installed(fleet_state(), builds["application"], builds["updater"])
        before = fleet_state()
        play = Play(playbook, "--tags", "status", with_package=False)
        check_equal(play.status, 0, "exit status of --tags status")
        play.check_hosts(KIOSKS, changed=lambda n: n == 0)
        check_equal(set(reported_outcomes().values()), {"unchanged"}, "reported outcomes")
        publish_application("published behind slow links")
        play = Play(playbook, "--tags", "status", with_package=False)
        check_equal(play.status, 2, "exit status of --tags status after a new build (failed hosts)")
        play.check_hosts(KIOSKS, changed=lambda n: n == 0, failed=1)
        play.check_failed_saying(KIOSKS, "application-outdated")
        check_equal(set(reported_outcomes().values()), {"drifted"}, "reported outcomes")
        check_unchanged(before, KIOSKS, "the fleet after the drift check")


# --- bad days ---------------------------------------------------------------------------

@starts_from("installed", kiosks=3)
def cut_kiosk_keeps_its_build_and_a_busy_one_is_waited_for(playbook):
    cut, busy = KIOSKS[2], KIOSKS[1]
    before = kiosk_state(cut)
    publish_application(3)
    # Another installation of the busy kiosk's user: the installer's own lock
    # on the home, held the same way until the role has been turned away once.
    holder = subprocess.Popen(in_kiosk_command(busy, ["flock", "-x", f"/home/{USER}", "sh", "-c",
                                                      "echo locked; exec cat"]),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        check_equal(holder.stdout.readline(), "locked\n", "the lock holder")
        retried = re.compile(rf"^BUSY - WAITING: \[{busy}\]: another installation", re.M)

        def release_when_retried(line):
            if retried.match(line) and not holder.stdin.closed:
                holder.stdin.close()
        with route_cut([cut]):
            play = Play(playbook, "-e", "vesmar_kiosk_busy_delay=2", on_line=release_when_retried)
    finally:
        if not holder.stdin.closed:
            holder.stdin.close()
        holder.wait(timeout=30)
    check_equal(play.status, 2, "exit status (failed hosts)")
    others = [kiosk for kiosk in KIOSKS if kiosk != cut]
    play.check_hosts(others, changed=lambda n: n > 0)
    play.check_hosts([cut], changed=lambda n: n == 0, failed=1)
    play.check_failed_saying([cut], ENDPOINT_UNREACHABLE)
    # The transfer's reason for each manifest, and the host.
    play.check_failed_saying([cut], "; application: manifest cannot be fetched (")
    play.check_failed_saying([cut], f") (download host: {download_host()})")
    check(retried.search(play.output) is not None, f"{busy} was not turned away while busy")
    check_installed(fleet_state(others), builds["application"], builds["updater"], others)
    check_unchanged({cut: before}, [cut], "the cut kiosk")


def download_host():
    """The host the build downloads from, as its vesmar-setup --version says."""
    shown = subprocess.run([SETUP, "--version"], capture_output=True, text=True, check=True).stdout
    return re.search(r"^download host: (\S+)$", shown, re.M).group(1)


def reported_outcomes():
    report = json.loads((REPORT_DIR / "fleet.json").read_text())
    return {kiosk["name"]: kiosk["outcome"] for kiosk in report["kiosks"]}


@starts_from("installed")
def failed_batch_stops_the_rollout(playbook):
    """The second batch stops the rollout, its first kiosk cut off from the
    download host: the report shows both finished batches, assembled from
    their entries when the rollout stopped, and again from those alone by
    --tags report, as after a rollout that was killed."""
    cut = KIOSKS[2]
    before = fleet_state()
    publish_application(4)
    with route_cut([cut]):
        play = Play(playbook, "-e", "vesmar_kiosk_serial=2", "-e", "vesmar_kiosk_max_fail_percentage=30")
    check_equal(play.status, 2, "exit status (failed hosts)")
    check_equal(play.batches(), [KIOSKS[:2], KIOSKS[2:4]], "batches run")
    check("Stopping the rollout: 1 of 2 kiosks of this batch failed" in play.output,
          "the stop is not reported")
    installed = [KIOSKS[0], KIOSKS[1], KIOSKS[3]]
    check_installed(fleet_state(installed), builds["application"], builds["updater"], installed)
    check_unchanged(before, [cut, *KIOSKS[4:]], "the cut kiosk and the kiosks after the stop")
    check(not set(KIOSKS[4:]) & set(play.recap), "kiosks after the stop are in the recap")
    outcomes = {kiosk: "installed" for kiosk in installed} | {cut: "failed"} | {k: "not-run" for k in KIOSKS[4:]}
    check_equal(reported_outcomes(), outcomes, "reported outcomes of the stopped rollout")
    (REPORT_DIR / "fleet.json").unlink()
    check_equal(Play(playbook, "--tags", "report").status, 0, "--tags report: exit status")
    check_equal(reported_outcomes(), outcomes, "reported outcomes, assembled by --tags report")


@starts_from("installed")
def batch_settings_from_group_vars_are_obeyed(playbook):
    """Batches of 4 and 25 % from group_vars, neither the role's default: one
    failed kiosk of 4 is exactly the limit and the rollout goes on; two stop it."""
    with group_vars("vesmar_kiosk_serial: 4\nvesmar_kiosk_max_fail_percentage: 25\n"):
        for cut, batches_run in ((KIOSKS[:1], [KIOSKS[:4], KIOSKS[4:]]), (KIOSKS[:2], [KIOSKS[:4]])):
            before = fleet_state()
            publish_application(f"group_vars {len(cut)}")
            with route_cut(cut):
                play = Play(playbook)
            check_equal(play.status, 2, f"{len(cut)} cut: exit status (failed hosts)")
            check_equal(play.batches(), batches_run, f"{len(cut)} cut: batches run")
            stopped = len(batches_run) < 2
            check_equal("Stopping the rollout: " in play.output, stopped, f"{len(cut)} cut: stop reported")
            play.check_failed_saying(cut, ENDPOINT_UNREACHABLE)
            installed = [kiosk for kiosk in sum(batches_run, []) if kiosk not in cut]
            check_installed(fleet_state(installed), builds["application"], builds["updater"], installed)
            check_unchanged(before, [kiosk for kiosk in KIOSKS if kiosk not in installed],
                            f"{len(cut)} cut: the cut kiosks and those after the stop")


@starts_from("installed")
def download_host_down_stops_the_rollout(playbook):
    before = fleet_state()
    publish_application(5)
    with download_host_down():
        play = Play(playbook, "-e", "vesmar_kiosk_serial=2")
    check_equal(play.status, 2, "exit status (failed hosts)")
    check_equal(play.batches(), [KIOSKS[:2]], "batches run")
    play.check_hosts(KIOSKS[:2], changed=lambda n: n == 0, failed=1)
    play.check_failed_saying(KIOSKS[:2], ENDPOINT_UNREACHABLE)
    check_unchanged(before, KIOSKS, "the fleet after the download host was down")
    # Every kiosk of the batch failed, which ends the playbook at once: the
    # role's rescue assembled the report.
    check_equal(reported_outcomes(), {kiosk: "failed" if kiosk in KIOSKS[:2] else "not-run" for kiosk in KIOSKS},
                "reported outcomes")


@starts_from("installed", kiosks=2)
def failed_lingering_fails_in_loginctls_words(playbook):
    """Lingering asked for where the kiosks have no login manager to ask:
    each kiosk fails with loginctl's own words, does not list lingering as
    done, and is left as it was."""
    before = fleet_state()
    play = Play(playbook, "-e", "vesmar_kiosk_linger=true")
    check_equal(play.status, 2, "exit status (failed hosts)")
    play.check_failed_saying(KIOSKS, f"could not prepare the kiosk as root: loginctl enable-linger {USER}: ")
    for kiosk in KIOSKS:
        failure = json.loads(play.failures(kiosk)[0])
        said = failure["msg"].split(f"loginctl enable-linger {USER}: ", 1)[1]
        check(said.strip() and "exit status" not in said, f"{kiosk}: loginctl's words: {failure['msg']}")
        check("enabled lingering" not in failure["prepared"]["done"], f"{kiosk}: done: {failure['prepared']}")
    check_unchanged(before, KIOSKS, "the fleet after lingering failed")


@starts_from("installed", kiosks=4)
def dead_service_after_a_good_install_fails_the_kiosk(playbook):
    """The application of this build, on one kiosk, runs while vesmar-setup
    installs it (so the installer finds it active and exits 0), then stops its
    own unit for good (a restarted one would be active again by chance): the
    role's check after the installation is then the only thing that can see it.
    The kiosk's own vesmar-setup is the one in its mount namespace: a fleet
    run beside this one has users of the same ids."""
    dying = KIOSKS[3]
    publish_application("dies on " + dying, f"""[ "$(hostname)" = {dying} ] || exec sleep 3600
installing() {{
  for pid in $(pgrep -u "$(id -u)" -x vesmar-setup); do
    [ "$(readlink "/proc/$pid/ns/mnt")" = "$(readlink /proc/self/ns/mnt)" ] && return 0
  done
  return 1
}}
while installing; do sleep 0.02; done
XDG_RUNTIME_DIR=/run/user/$(id -u) systemctl --user --no-block stop vesmar.service
exit 3""")
    play = Play(playbook)
    check_equal(play.status, 2, "exit status (failed hosts)")
    others = [kiosk for kiosk in KIOSKS if kiosk != dying]
    play.check_hosts(others, changed=lambda n: n > 0)
    play.check_hosts([dying], changed=lambda n: n > 0, failed=1)
    results = play.results(dying)
    first_failure = [result for _, result in results].index("fatal")
    check(any(result == "changed" and re.search(r"Install Vesmar", name)
              for name, result in results[:first_failure]),
          f"{dying}: the installation did not succeed before the failure: {results}")
    play.check_failed_saying([dying], UNITS[0])
    check_installed(fleet_state(others), builds["application"], builds["updater"], others)
    state = kiosk_state(dying)
    check_equal(state["application"], builds["application"], f"{dying}: application's digest")
    check(state["services"][UNITS[0]]["ActiveState"] != "active", f"{dying}: {UNITS[0]} is active")


def deb_version(path):
    return subprocess.run(["dpkg-deb", "-f", path, "Version"], capture_output=True, text=True,
                          check=True).stdout.strip()


def rebuilt_package():
    """The built .deb again with a newer build stamp in its version, as a rebuild
    of the same version with a new key or host would be."""
    if "rebuilt" in builds:
        return builds["rebuilt"]
    built = package["path"]
    version = deb_version(built)
    upstream = version.split("+")[0]
    newer = f"{upstream}+{time.strftime('%Y%m%dT%H%M%SZ', time.gmtime(time.time() + 60))}"
    subprocess.run(["dpkg", "--compare-versions", newer, "gt", version], check=True)
    tree = FLEET / "rebuilt/tree"
    tree.parent.mkdir()
    subprocess.run(["dpkg-deb", "-R", built, tree], check=True)
    control = tree / "DEBIAN/control"
    control.write_text(re.sub(r"^Version: .*$", f"Version: {newer}", control.read_text(), flags=re.M))
    rebuilt = FLEET / f"rebuilt/{PACKAGE_NAME}_{newer}_amd64.deb"
    subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, rebuilt], check=True,
                   stdout=subprocess.DEVNULL)
    shutil.rmtree(tree)
    builds["rebuilt"] = (str(rebuilt), newer)
    return builds["rebuilt"]


@starts_from("one_service_stopped", kiosks=4)
def status_tag_fails_drifted_kiosks_and_changes_nothing(playbook):
    """Read-only, with no package named: the kiosk whose service stopped has
    drifted, and alone fails, naming the difference; then,
    with a new build published and a rebuilt package given, every kiosk has."""
    before = fleet_state()
    copied = {kiosk: copied_packages(kiosk) for kiosk in KIOSKS}
    dead = KIOSKS[3]
    play = Play(playbook, "--tags", "status", with_package=False)
    check_equal(play.status, 2, "exit status (failed hosts)")
    play.check_hosts([kiosk for kiosk in KIOSKS if kiosk != dead], changed=lambda n: n == 0)
    play.check_hosts([dead], changed=lambda n: n == 0, failed=1)
    play.check_failed_saying([dead], "unit-not-active")
    check_equal(reported_outcomes(), {kiosk: "drifted" if kiosk == dead else "unchanged" for kiosk in KIOSKS},
                "reported outcomes")
    publish_application(6)
    rebuilt, _ = rebuilt_package()
    play = Play(playbook, "--tags", "status", "-e", f"vesmar_kiosk_package={rebuilt}")
    check_equal(play.status, 2, "exit status (failed hosts)")
    play.check_hosts(KIOSKS, changed=lambda n: n == 0, failed=1)
    play.check_failed_saying(KIOSKS, "application-outdated")
    check_equal(set(reported_outcomes().values()), {"drifted"}, "reported outcomes")
    check_unchanged(before, KIOSKS, "the fleet after --tags status")
    check_equal({kiosk: copied_packages(kiosk) for kiosk in KIOSKS}, copied, "copied packages")


@starts_from("one_service_stopped", kiosks=4)
def rebuilt_package_in_the_build_folder_reaches_every_kiosk(playbook):
    """Both builds in one folder, as a build tree holds them after a rebuild:
    a pattern naming both is refused before any kiosk is touched; the folder
    rolls out the newer, and the run says so."""
    rebuilt, version = rebuilt_package()
    folder = FLEET / "build-tree"
    folder.mkdir()
    for built in (package["path"], rebuilt):
        shutil.copy(built, folder)
    before = fleet_state()
    refused = Play(playbook, "-e", f"vesmar_kiosk_package={folder}/*.deb", with_package=False)
    check(refused.status != 0, "a pattern naming two .debs was taken")
    for built in (package["path"], rebuilt):
        check(Path(built).name in refused.output, f"the refusal does not name {Path(built).name}")
    check_unchanged(before, KIOSKS, "the fleet after the refused pattern")
    package["path"] = str(folder)
    play = Play(playbook)
    check_equal(play.status, 0, "exit status")
    check(f"Rolling out {PACKAGE_NAME} {version}: {Path(rebuilt).name}, the newest of 2 in {folder}" in play.output,
          "the run does not say which build it took")
    play.check_hosts(KIOSKS, changed=lambda n: n > 0)
    state = fleet_state()
    for kiosk in KIOSKS:
        check_equal(state[kiosk]["package"], version, f"{kiosk}: package version")
        # The older copy is gone, so a kiosk's cache holds what it runs.
        check_equal(copied_packages(kiosk), [Path(rebuilt).name], f"{kiosk}: copied packages")
    # The kiosk whose service stopped is brought back as well.
    check_installed(state, builds["application"], builds["updater"])


# --- removal and the proxy --------------------------------------------------------------

@starts_from("installed", kiosks=2)
def absent_removes_every_installation(playbook):
    kept = deb_version(package["path"])
    play = Play(playbook, "-e", "vesmar_kiosk_state=absent")
    check_equal(play.status, 0, "exit status")
    play.check_hosts(KIOSKS, changed=lambda n: n > 0)
    for kiosk in KIOSKS:
        left = sorted(str(path.relative_to(home(kiosk))) for path in home(kiosk).rglob("*")
                      if "vesmar" in path.name.lower())
        check_equal(left, [], f"{kiosk}: what is left of the installation")
        for unit in UNITS:
            shown = in_kiosk(kiosk, ["systemctl", "--user", "show", "-p", "LoadState", unit])
            check_equal(shown.stdout.strip(), "LoadState=not-found", f"{kiosk}: {unit}")
    check_equal({kiosk: kiosk_state(kiosk)["package"] for kiosk in KIOSKS},
                {kiosk: kept for kiosk in KIOSKS}, "the package, kept by default")
    again = Play(playbook, "-e", "vesmar_kiosk_state=absent")
    check_equal(again.status, 0, "second removal: exit status")
    again.check_hosts(KIOSKS, changed=lambda n: n == 0)


@starts_from("published", kiosks=2)
def fleet_behind_a_proxy_installs_through_it(playbook):
    """No kiosk has a route to the download host; each reaches the proxy."""
    started = time.time()
    offset = PROXY_LOG.stat().st_size
    with route_cut(KIOSKS):
        play = Play(playbook, "-e", f"vesmar_kiosk_https_proxy=http://{PROXY_ADDRESS}")
    check_equal(play.status, 0, "exit status")
    play.check_hosts(KIOSKS, changed=lambda n: n > 0)
    check_installed(fleet_state(), builds["application"], builds["updater"])
    seen = proxy_clients(offset)
    check(seen >= {kiosk_address(kiosk) for kiosk in KIOSKS}, f"the proxy saw only {sorted(seen)}")
    clients = {client for _, _, _, client, _ in log_records(started)}
    check_equal(clients, {PROXY_ADDRESS.split(":")[0]}, "clients of the download host")


# --- bundles ----------------------------------------------------------------------------

@starts_from("installed", kiosks=4)
def air_gapped_fleet_installs_one_bundle_whatever_is_published_meanwhile(playbook):
    """The controller fetches once; every batch installs that bundle though the
    maker publishes a new build once the first batch is done."""
    publish_application(7)
    rolled_out = builds["application"]
    second_batch = KIOSKS[2]

    def publish_after_the_first_batch(line):
        if builds["application"] == rolled_out and re.match(rf"^\w+: \[{second_batch}\]", line):
            publish_application(8)
    started = time.time()
    with route_cut(KIOSKS):
        play = Play(playbook, "-e", "vesmar_kiosk_source=controller", "-e", "vesmar_kiosk_serial=2",
                    on_line=publish_after_the_first_batch)
    check_equal(play.status, 0, "exit status")
    check_equal(play.batches(), [KIOSKS[i:i + 2] for i in range(0, len(KIOSKS), 2)], "batches")
    check(builds["application"] != rolled_out, "no new build was published during the rollout")
    check_installed(fleet_state(), rolled_out, builds["updater"])
    requests = log_records(started)
    check_equal(len(requests), 2 + len(manifest_paths()), f"requests to the download host: {requests}")
    check_equal({client for _, _, _, client, _ in requests}, {CONTROLLER_ADDRESS}, "their clients")
    # The controller has no vesmar-setup of its own: it fetched with the package's.
    check(shutil.which("vesmar-setup") is None, "the controller has a vesmar-setup on its PATH")
    check(list((CONTROLLER_CACHE / "packages").glob(f"{PACKAGE_NAME}_*/usr/bin/vesmar-setup")),
          "the package's vesmar-setup was not unpacked into the controller's cache")


def tamper(kiosk, component, how):
    """Changes the kiosk's copy of the bundle: one byte of a program, or a
    program and its manifest both replaced by another pair that agrees, with
    or without the bundle's metadata rewritten to match."""
    program_name, manifest_name = {"application": ("Vesmar.lin", "linux.json"),
                                   "updater": ("updater.lin", "updater.json")}[component]
    script = r"""
import hashlib, json, pathlib, sys
folder, program_name, manifest_name, how, replacement, new_manifest, component = sys.argv[1:]
[path] = pathlib.Path(folder).rglob(program_name)
if how == "byte":
    data = bytearray(path.read_bytes())
    data[len(data) // 2] ^= 0x01
    path.write_bytes(bytes(data))
else:
    path.write_bytes(replacement.encode())
    (path.parent / manifest_name).write_text(new_manifest)
if how == "pair and metadata":
    metadata_path = path.parent / "bundle.json"
    metadata = json.loads(metadata_path.read_text())
    metadata[component].update(sha256=hashlib.sha256(replacement.encode()).hexdigest(),
                               size=len(replacement.encode()))
    metadata_path.write_text(json.dumps(metadata))
"""
    replacement = f"#!/bin/sh\n# not the maker's {component}\nexec sleep 3600\n"
    new_manifest = manifest(hashlib.sha256(replacement.encode()).hexdigest())
    done = in_kiosk(kiosk, ["python3", "-c", script, BUNDLE_DIR, program_name, manifest_name, how,
                            replacement, new_manifest, component], as_user=False)
    check_equal(done.returncode, 0, f"{kiosk}: tampering: {done.stderr}")


TAMPERING = [("application", "byte"), ("updater", "byte"), ("application", "pair"),
             ("updater", "pair"), ("application", "pair and metadata"),
             ("updater", "pair and metadata")]


@starts_from("outdated")
def tampered_bundle_is_refused_by_every_kiosk(playbook):
    before = fleet_state()
    with route_cut(KIOSKS):
        copied = Play(playbook, "--tags", "package", "-e", "vesmar_kiosk_source=controller")
        check_equal(copied.status, 0, "--tags package: exit status")
        check_unchanged(before, KIOSKS, "the fleet after --tags package")
        uid_of_user = {kiosk: (FLEET / "kiosks" / kiosk / "uid").read_text().strip() for kiosk in KIOSKS}
        for kiosk, (component, how) in zip(KIOSKS, TAMPERING):
            shown = in_kiosk(kiosk, ["stat", "-c", "%U:%g %a", BUNDLE_DIR], as_user=False)
            check_equal(shown.stdout.strip(), f"root:{uid_of_user[kiosk]} 750", f"{kiosk}: bundle folder")
            tamper(kiosk, component, how)
        play = Play(playbook, "--tags", "install", "-e", "vesmar_kiosk_source=controller")
    check_equal(play.status, 2, "--tags install: exit status (failed hosts)")
    for kiosk, (component, how) in zip(KIOSKS, TAMPERING):
        check(play.recap.get(kiosk, {}).get("failed") == 1, f"{kiosk} ({component} {how}) did not fail")
        play.check_failed_saying([kiosk], MISMATCH[component])
    check_unchanged(before, KIOSKS, "the fleet after the tampered bundle")


def replace_on_the_controller(folder, component):
    """What someone with the controller's bundle folder can do: a program of
    their own, with a manifest and bundle.json that agree with it, so that
    every digest the controller checks matches."""
    program_name, manifest_name = {"application": ("Vesmar.lin", "linux.json"),
                                   "updater": ("updater.lin", "updater.json")}[component]
    replacement = program(f"not the maker's {component}")
    digest = hashlib.sha256(replacement).hexdigest()
    (folder / program_name).write_bytes(replacement)
    (folder / manifest_name).write_text(manifest(digest))
    metadata = json.loads((folder / "bundle.json").read_text())
    metadata[component].update(sha256=digest, size=len(replacement))
    (folder / "bundle.json").write_text(json.dumps(metadata))


@starts_from("installed", kiosks=2)
def bundle_replaced_on_the_controller_is_refused_by_every_kiosk(playbook):
    """The kiosks verify the maker's signature of what the controller sends,
    so a bundle made over on the controller reaches no kiosk's home."""
    if not SIGNING_KEY:
        print("skipped: the package was built without signing keys")
        return
    fetch_bundle("replaced")
    folder = bundles.pop("replaced")[0]
    replace_on_the_controller(folder, "application")
    before = fleet_state()
    with route_cut(KIOSKS), group_vars(f"vesmar_kiosk_bundle: {folder}\n"):
        play = Play(playbook)
    check_equal(play.status, 2, "exit status (failed hosts)")
    for kiosk in KIOSKS:
        check(play.recap.get(kiosk, {}).get("failed") == 1, f"{kiosk} did not fail")
    play.check_failed_saying(KIOSKS, MISMATCH["application"])
    play.check_failed_saying(KIOSKS, "application signature: does not verify")
    check_unchanged(before, KIOSKS, "the fleet after the replaced bundle")
    report = json.loads((REPORT_DIR / "fleet.json").read_text())
    for kiosk in report["kiosks"]:
        check_equal(kiosk["outcome"], "failed", f"{kiosk['name']}: outcome in the report")
        check("application signature: does not verify" in (kiosk["reason"] or ""),
              f"{kiosk['name']}: the report's reason: {kiosk['reason']!r}")


@starts_from("previous_bundle", kiosks=2)
def rollback_to_the_previous_bundle_is_pinned_in_group_vars(playbook):
    """The pin is the inventory's, so the plain run after it keeps the fleet
    there, and the report shows each kiosk on the build wanted, behind the
    latest."""
    folder, application, updater = bundles["previous"]
    latest = builds["application"]
    check(latest != application, "the previous bundle holds the latest build")
    started = time.time()
    with route_cut(KIOSKS), group_vars(f"vesmar_kiosk_bundle: {folder}\n"):
        play = Play(playbook)
        check_equal(play.status, 0, "exit status")
        play.check_hosts(KIOSKS, changed=lambda n: n > 0)
        check_installed(fleet_state(), application, updater)
        again = Play(playbook)
        check_equal(again.status, 0, "the later plain run: exit status")
        again.check_hosts(KIOSKS, changed=lambda n: n == 0)
    check_installed(fleet_state(), application, updater)
    for run in (play, again):
        check(f"Pinned to the bundle {folder}: application {application[:12]}" in run.output
              and f"latest published: application {latest[:12]}" in run.output,
              "the play does not say that a pin is in force")
    shown = report_page.read_page(REPORT_DIR / "index.html")
    check_equal({(group["application"], group["wanted"], group["latest"]) for group in shown["others"]},
                {(application, application, latest)}, "the page's builds of the pinned fleet")
    # Only the controller asks, and only what is published now, for the report.
    asked = {(client, path) for _, _, _, client, path in log_records(started)}
    check_equal(asked, {(CONTROLLER_ADDRESS, path) for path in manifest_paths()}, "requests to the download host")
    report = json.loads((REPORT_DIR / "fleet.json").read_text())
    for kiosk in report["kiosks"]:
        shown = {key: kiosk["application"][key] for key in ("sha256", "wanted_sha256", "latest_sha256")}
        check_equal(shown, {"sha256": application, "wanted_sha256": application, "latest_sha256": latest},
                    f"{kiosk['name']}: the application's builds in the report")
    builds["application"], builds["updater"] = application, updater


@starts_from("installed", kiosks=3)
def bad_build_is_taken_back_by_the_canary_and_stops_the_rollout(playbook):
    """A build that verifies but exits a second after it starts, rolled out one
    kiosk first with no failure allowed: the canary proves it, takes it back by
    itself and runs its previous build again; the rollout stops after that one
    kiosk, the others untouched. The maker's next good build converges the fleet."""
    canary, others = KIOSKS[0], KIOSKS[1:]
    before = fleet_state()
    good = builds["application"]
    publish_application("exits after a second", "sleep 1\nexit 3")
    with group_vars('vesmar_kiosk_serial: [1, 2]\nvesmar_kiosk_max_fail_percentage: 0\n'):
        play = Play(playbook)
    check_equal(play.status, 2, "exit status (failed hosts)")
    # A batch whose every kiosk failed ends the play in Ansible itself.
    check_equal(play.batches(), [[canary]], "batches run")
    play.check_failed_saying([canary], "the previous build runs again")
    state = kiosk_state(canary)
    check_equal(state["application"], good, f"{canary}: application's digest")
    for unit, service in state["services"].items():
        check_equal(service.get("ActiveState"), "active", f"{canary}: {unit}")
    # Running steadily on the previous build: the same main process a while later.
    time.sleep(3)
    check_equal(kiosk_state(canary)["services"], state["services"], f"{canary}: services a while later")
    check_unchanged(before, others, "the kiosks after the canary")
    check_equal(reported_outcomes(), {canary: "rolled-back"} | {k: "not-run" for k in others},
                "reported outcomes")
    publish_application("after the bad one")
    play = Play(playbook)
    check_equal(play.status, 0, "exit status once a good build is published")
    check_installed(fleet_state(), builds["application"], builds["updater"])


SCENARIOS = [
    first_run_installs_every_kiosk,
    second_run_changes_nothing,
    check_mode_reports_an_outdated_fleet_and_changes_nothing,
    new_build_rolls_out_in_batches,
    rollout_and_drift_check_work_across_slow_links,
    power_cut_during_the_switch_boots_into_a_whole_build,
    build_published_during_a_batch_is_no_fault_of_its_kiosks,
    cut_kiosk_keeps_its_build_and_a_busy_one_is_waited_for,
    failed_batch_stops_the_rollout,
    batch_settings_from_group_vars_are_obeyed,
    download_host_down_stops_the_rollout,
    failed_lingering_fails_in_loginctls_words,
    dead_service_after_a_good_install_fails_the_kiosk,
    status_tag_fails_drifted_kiosks_and_changes_nothing,
    rebuilt_package_in_the_build_folder_reaches_every_kiosk,
    absent_removes_every_installation,
    fleet_behind_a_proxy_installs_through_it,
    air_gapped_fleet_installs_one_bundle_whatever_is_published_meanwhile,
    tampered_bundle_is_refused_by_every_kiosk,
    bundle_replaced_on_the_controller_is_refused_by_every_kiosk,
    rollback_to_the_previous_bundle_is_pinned_in_group_vars,
    bad_build_is_taken_back_by_the_canary_and_stops_the_rollout,
]
EVERY_SCENARIO = {scenario.__name__: scenario
                  for scenario in (*SCENARIOS, *HOSTILE_KIOSK_SCENARIOS, *CONTROLLER_LIMITS_SCENARIOS,
                                   *REPORT_SCENARIOS, *OPERATOR_DOCUMENT_SCENARIOS)}


def main():
    playbook, name = sys.argv[1:]
    check(name in EVERY_SCENARIO, f"no fleet scenario {name!r}; there are {', '.join(EVERY_SCENARIO)}")
    scenario = EVERY_SCENARIO[name]
    check_equal(len(KIOSKS), scenario.kiosks, f"{name}: kiosks of the fleet")
    print(f"=== {name}: making the starting state {scenario.starting_state!r}", flush=True)
    started = time.monotonic()
    try:
        establish(scenario, playbook)
    except AssertionError as error:
        raise AssertionError(f"the starting state {scenario.starting_state!r} was not made: {error}") from None
    print(f"=== {name}: starting state made in {time.monotonic() - started:.1f} s", flush=True)
    started = time.monotonic()
    scenario(playbook)
    print(f"=== {name}: passed in {time.monotonic() - started:.1f} s", flush=True)


if __name__ == "__main__":
    main()
