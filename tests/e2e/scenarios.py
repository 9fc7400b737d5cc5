#!/usr/bin/env python3
"""End-to-end scenarios of the shipped installer, run as the test user inside
tests/e2e/session: a real window clicked through the X server, a real systemd
user manager, the test endpoint over real TLS.

Usage: scenarios.py --installer BIN --endpoint-tool PY --artefacts DIR SCENARIO
"""

import argparse
import hashlib
import json
import os
import random
import signal
import stat
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

import assistive  # noqa: E402
import bundles  # noqa: E402
import causes  # noqa: E402
import command_line  # noqa: E402
import cuts  # noqa: E402
import edges  # noqa: E402
import kept_build  # noqa: E402
import signatures  # noqa: E402
import slow_links  # noqa: E402
import switch  # noqa: E402
import window_cuts  # noqa: E402
from checks import check, check_equal  # noqa: E402
from desktop import RED, SUCCESS_TEXT, Wizard  # noqa: E402
from installation import (APP_MANIFEST, APP_PROGRAM, APPLICATION, SIGNING_KEY, STAGES, UPDATER,  # noqa: E402
                          UPDATER_MANIFEST, UPDATER_PROGRAM, check_installed, check_services_running,
                          check_success_window, manifest_requests, requests, wait_until)


class Session:
    def __init__(self, args):
        self.installer = args.installer
        self.endpoint_tool = args.endpoint_tool
        self.artefacts = Path(args.artefacts)
        self.home = Path(os.environ["HOME"])
        self.endpoint = Path(os.environ["VESMAR_TEST_ENDPOINT_ROOT"])
        self.scenario = args.scenario
        self.manager = os.environ.get("VESMAR_SESSION_MANAGER", "real")
        self.behaviours = {}
        self.wizards = []

    # The endpoint.
    def publish(self):
        with tempfile.TemporaryDirectory() as folder:
            app, updater = Path(folder, "app"), Path(folder, "updater")
            app.write_bytes(APPLICATION)
            updater.write_bytes(UPDATER)
            subprocess.run([sys.executable, self.endpoint_tool, "publish", "--root", str(self.endpoint),
                            "--app", str(app), "--updater", str(updater)], check=True)

    def signature(self, data, key=None):
        """The signature of data as the maker (or the holder of key) serves it."""
        with tempfile.NamedTemporaryFile() as file:
            file.write(data)
            file.flush()
            return subprocess.run([sys.executable, self.endpoint_tool, "sign", "--key", key or SIGNING_KEY,
                                   file.name], check=True, capture_output=True).stdout

    def put(self, remote, text):
        Path(self.endpoint, "files", remote).write_text(text)

    def behave(self, remote, **behaviour):
        self.behaviours[remote] = behaviour
        Path(self.endpoint, "behaviour.json").write_text(json.dumps(self.behaviours))

    def repair(self):
        self.behaviours = {}
        Path(self.endpoint, "behaviour.json").write_text("{}")
        self.publish()

    # The window.
    def open_wizard(self, env=None, prefix=None):
        wizard = Wizard(self.installer, os.environ.copy() if env is None else env, prefix=prefix)
        self.wizards.append(wizard)
        return wizard

    def run_install(self, wizard):
        wizard.click_start()
        return wizard.wait_for_final()

    def screenshot(self, wizard, suffix=""):
        wizard.screenshot(self.artefacts / f"{self.scenario}{suffix}.png")

    def close_all(self):
        for wizard in self.wizards:
            wizard.kill()

    # The user manager.
    def systemctl(self, *args):
        return subprocess.run(["systemctl", "--user", *args], capture_output=True, text=True).stdout.strip()

    def main_pid(self, unit):
        return int(self.systemctl("show", "-p", "MainPID", "--value", unit) or 0)

    def record(self, name):
        path = self.home / name
        return path.read_text().splitlines() if path.exists() else []

    def last_start(self, name):
        """How the program was started the last time: the lines after its last start."""
        lines = self.record(name)
        starts = [i for i, line in enumerate(lines) if line.startswith("start")]
        return lines[starts[-1] + 1:] if starts else []

    def starts(self, name):
        return len([line for line in self.record(name) if line.startswith("start")])

    # The install layout.
    def path(self, relative):
        return self.home / relative

    def layout(self):
        """Every installed entry with its kind, mode and bytes or link target."""
        entries = {}
        for top in (".vesmar", ".vesmar-updater", ".config/systemd/user"):
            root = self.path(top)
            for path in [root, *sorted(root.rglob("*"))] if root.exists() else []:
                info = path.lstat()
                key = str(path.relative_to(self.home))
                if stat.S_ISLNK(info.st_mode):
                    entries[key] = ("link", os.readlink(path))
                elif stat.S_ISDIR(info.st_mode):
                    entries[key] = ("folder", oct(info.st_mode & 0o7777))
                else:
                    entries[key] = ("file", oct(info.st_mode & 0o7777), path.read_bytes())
        return entries


def scenario_the_window_installs_and_starts_both_programs(s):
    wizard = s.open_wizard()
    s.publish()
    wizard.click_start()
    # A second click during the run must not start a second one.
    wizard.wait_for_status(STAGES[1])
    wizard.click_start(keep_statuses=True)
    check_equal(wizard.wait_for_final(), SUCCESS_TEXT, "final line")
    check_success_window(wizard)
    check_installed(s)
    check_services_running(s)

    killed = s.main_pid("vesmar.service")
    os.kill(killed, signal.SIGKILL)
    wait_until(lambda: s.main_pid("vesmar.service") not in (0, killed)
               and s.systemctl("is-active", "vesmar.service") == "active", 20,
               "the manager to restart the application")
    wait_until(lambda: s.starts("application.record") == 2, 10, "the restarted application to record its start")
    s.screenshot(wizard)
    check_equal(wizard.close(), 0, "exit status after closing the window")


def scenario_the_window_reinstalls_and_restarts_the_services(s):
    s.publish()
    first = s.open_wizard()
    check_equal(s.run_install(first), SUCCESS_TEXT, "first run")
    check_services_running(s)
    check_equal(first.close(), 0, "exit status of the first installer")
    before = s.layout()
    old_pids = [s.main_pid("vesmar.service"), s.main_pid("vesmar-updater.service")]

    second = s.open_wizard()
    check_equal(s.run_install(second), SUCCESS_TEXT, "second run")
    check_success_window(second)
    check_equal(s.layout(), before, "install layout after reinstalling")
    for pid in old_pids:
        check(not Path(f"/proc/{pid}").exists(), f"the old service process {pid} is still running")
    check_services_running(s, starts=2)
    check(s.main_pid("vesmar.service") not in old_pids, "the application was not started anew")
    s.screenshot(second)
    check_equal(second.close(), 0, "exit status of the second installer")


def scenario_the_uninstall_script_stops_and_removes_the_programs(s):
    s.publish()
    wizard = s.open_wizard()
    check_equal(s.run_install(wizard), SUCCESS_TEXT, "install")
    check_services_running(s)
    s.screenshot(wizard)
    check_equal(wizard.close(), 0, "exit status")

    subprocess.run(["bash", str(s.path(".vesmar/uninstall_vesmar.sh"))], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for unit in ("vesmar.service", "vesmar-updater.service"):
        check_equal(s.systemctl("is-active", unit), "inactive", f"state of {unit}")
        check_equal(s.systemctl("is-enabled", unit), "disabled", f"enablement of {unit}")
        check(not os.path.lexists(s.path(f".config/systemd/user/default.target.wants/{unit}")),
              f"wants-link of {unit} remains")
        check(s.path(f".config/systemd/user/{unit}").is_file(), f"unit file {unit} was removed")
    check(not s.path(".vesmar").exists() and not s.path(".vesmar-updater").exists(), "install folders remain")


# name: (how the endpoint breaks, the red line, whether the application verified)
APPLICATION_ROWS = {
    "transfer cut before any byte": (lambda s: s.behave(APP_PROGRAM, mode="close_after", bytes=0),
                                     "Vesmar indirilemedi"),
    "transfer cut mid-file": (lambda s: s.behave(APP_PROGRAM, mode="close_after", bytes=10), "Vesmar indirilemedi"),
    "error page": (lambda s: s.behave(APP_PROGRAM, mode="not_found"), "Vesmar hash uyuşmuyor"),
    "manifest unreachable": (lambda s: s.behave(APP_MANIFEST, mode="close_after", bytes=0),
                             "Vesmar hash uyuşmuyor"),
    "manifest empty": (lambda s: s.put(APP_MANIFEST, ""), "Vesmar hash uyuşmuyor"),
    "manifest without the key": (lambda s: s.put(APP_MANIFEST, '{"sha256": "x"}'), "Vesmar hash uyuşmuyor"),
    "upper-case digest": (lambda s: s.put(APP_MANIFEST, Path(s.endpoint, "files", APP_MANIFEST).read_text().upper()),
                          "Vesmar hash uyuşmuyor"),
}

UPDATER_ROWS = {
    "transfer cut mid-file": (lambda s: s.behave(UPDATER_PROGRAM, mode="close_after", bytes=10),
                              "Updater hash uyuşmuyor"),
    "error page": (lambda s: s.behave(UPDATER_PROGRAM, mode="not_found"), "Updater hash uyuşmuyor"),
    "manifest unreachable": (lambda s: s.behave(UPDATER_MANIFEST, mode="close_after", bytes=0),
                             "Updater hash uyuşmuyor"),
    "manifest empty": (lambda s: s.put(UPDATER_MANIFEST, ""), "Updater hash uyuşmuyor"),
    "manifest without the key": (lambda s: s.put(UPDATER_MANIFEST, '{"version": "2"}'), "Updater hash uyuşmuyor"),
}


def check_failure(s, wizard, red_line, application_verified):
    check_equal(wizard.status(), red_line, "red line")
    check_equal(wizard.status_colour(), RED, "colour of the final line")
    check(wizard.start_sensitive(), "Start is not clickable again after a failure")
    application = s.path(".vesmar/Vesmar")
    check_equal(application.exists(), application_verified, "application under its final name")
    if application_verified:
        check_equal(application.read_bytes(), APPLICATION, "bytes of the placed application")
    check(not s.path(".vesmar-updater/vesmar_updater").exists(), "an unverified updater was placed")


def run_failure_rows(s, rows, application_verified):
    wizard = s.open_wizard()
    for name, (break_endpoint, red_line) in rows.items():
        s.repair()
        break_endpoint(s)
        final = s.run_install(wizard)
        try:
            check_failure(s, wizard, red_line, application_verified)
        except AssertionError as error:
            raise AssertionError(f"{name}: {error}") from None
        print(f"ok: {name} ends on '{final}'")
    s.screenshot(wizard)
    s.repair()
    check_equal(s.run_install(wizard), SUCCESS_TEXT, "retry with the endpoint fixed")
    check_installed(s)
    check_equal(wizard.close(), 0, "exit status")


def scenario_the_window_ends_red_on_a_broken_application_download(s):
    run_failure_rows(s, APPLICATION_ROWS, False)


def scenario_the_window_ends_red_on_a_broken_updater_download(s):
    run_failure_rows(s, UPDATER_ROWS, True)


def scenario_an_untrusted_certificate_is_refused(s):
    s.publish()
    wizard = s.open_wizard()
    s.run_install(wizard)
    check_failure(s, wizard, "Vesmar indirilemedi", False)
    check_equal(Path(s.endpoint, "requests.log").exists(), False, "requests reached the untrusted server")
    s.screenshot(wizard)
    check_equal(wizard.close(), 0, "exit status")


def scenario_a_stalled_download_gives_up_and_ends_red(s):
    s.publish()
    s.behave(APP_PROGRAM, mode="stall_after", bytes=10)
    wizard = s.open_wizard()
    started = time.monotonic()
    wizard.click_start()
    wizard.wait_for_final(timeout=120)
    print(f"the stalled transfer ended after {time.monotonic() - started:.0f} s")
    check_failure(s, wizard, "Vesmar indirilemedi", False)
    s.screenshot(wizard)
    s.repair()
    check_equal(s.run_install(wizard), SUCCESS_TEXT, "retry with the endpoint fixed")
    check_equal(wizard.close(), 0, "exit status")


def scenario_the_window_without_home_downloads_nothing(s):
    s.publish()
    env = {k: v for k, v in os.environ.items() if k != "HOME"}
    wizard = s.open_wizard(env)
    s.run_install(wizard)
    check_equal(wizard.statuses, ["HOME ortam değişkeni geçerli değil"], "status lines")
    check_failure(s, wizard, "HOME ortam değişkeni geçerli değil", False)
    check_equal(Path(s.endpoint, "requests.log").exists(), False, "downloads without a home")
    s.screenshot(wizard)
    check_equal(wizard.close(), 0, "exit status")


def scenario_a_worker_thread_that_cannot_start_ends_red(s):
    s.publish()
    wizard = s.open_wizard()
    # With its process limit at one, the installer cannot start another thread.
    pid = str(wizard.process.pid)
    soft = subprocess.run(["prlimit", "--pid", pid, "--nproc", "--raw", "--noheadings", "--output=SOFT"],
                          capture_output=True, text=True, check=True).stdout.strip()
    subprocess.run(["prlimit", "--pid", pid, "--nproc=1:"], check=True)
    s.run_install(wizard)
    check_equal(wizard.statuses, ["Kurulum başlatılamadı"], "status lines")
    check_equal(wizard.status_colour(), RED, "colour of the final line")
    check(wizard.start_sensitive(), "Start is not clickable again")
    check_equal(Path(s.endpoint, "requests.log").exists(), False, "a download without a worker")
    s.screenshot(wizard)
    subprocess.run(["prlimit", "--pid", pid, f"--nproc={soft}:"], check=True)
    check_equal(s.run_install(wizard), SUCCESS_TEXT, "retry once a thread can be started")
    check_equal(wizard.close(), 0, "exit status")


def scenario_closing_the_window_mid_download_places_nothing(s):
    s.publish()
    padding = b"#" * (2 * 1024 * 1024)
    Path(s.endpoint, "files", APP_PROGRAM).write_bytes(APPLICATION + padding)
    s.behave(APP_PROGRAM, mode="slow", rate=100_000)
    wizard = s.open_wizard()
    wizard.click_start()
    wizard.wait_for_status("Vesmar indiriliyor...")
    wait_until(lambda: (wizard.fraction() or 0) > 0, 20, "the bar to move")
    s.screenshot(wizard)
    started = time.monotonic()
    check_equal(wizard.close(timeout=10), 0, "exit status when closed during a download")
    print(f"closed {time.monotonic() - started:.2f} s after the close request")
    check(not s.path(".vesmar/Vesmar").exists(), "a program was placed after the window closed")


def close_when(s, when, what):
    """Starts a run, waits for when(wizard, requests before the run), closes the
    window: the process ends with 0."""
    earlier = len(requests(s))
    wizard = s.open_wizard()
    wizard.click_start()
    when(wizard, earlier)
    check_equal(wizard.close(timeout=10), 0, f"exit status when closed {what}")


def scenario_closing_the_window_at_any_moment_exits_cleanly(s):
    s.publish()
    seed = int(os.environ.get("E2E_SEED") or time.time_ns() % 1_000_000)
    rng = random.Random(seed)
    runs = int(os.environ.get("E2E_CLOSE_RUNS", "30"))
    print(f"closing {runs} windows at random moments in the first 0.5 s after Start (seed {seed})")
    for run in range(runs):
        delay = rng.uniform(0, 0.5)
        close_when(s, lambda wizard, earlier: time.sleep(delay), f"{delay:.3f} s after Start (run {run + 1})")

    # Once during each later stage: each transfer held open by a slow endpoint,
    # and the services stage, whose first start waits out the unit's 4 s.
    slow = dict(mode="slow", rate=20)
    def updater_fetched(wizard, earlier):
        wait_until(lambda: UPDATER_PROGRAM in requests(s)[earlier:], 30, "the updater's transfer to end")

    stages = [
        (APP_MANIFEST, lambda w, _: w.wait_for_status(STAGES[2]), "fetching the manifest"),
        (UPDATER_PROGRAM, lambda w, _: w.wait_for_status(STAGES[3]), "fetching the updater"),
        (UPDATER_MANIFEST, updater_fetched, "fetching the updater's manifest"),
        (None, lambda w, _: w.wait_for_status(STAGES[4]), "starting the services"),
    ]
    for remote, when, what in stages:
        s.repair()
        if remote is not None:
            s.behave(remote, **slow)
        close_when(s, when, f"while {what}")
        print(f"ok: closed while {what}")

    # Whatever a close left behind, the next run's cleanup handles.
    s.repair()
    wizard = s.open_wizard()
    check_equal(s.run_install(wizard), SUCCESS_TEXT, "a run after the closed ones")
    check_installed(s)
    check_services_running(s, starts=None)
    check_equal(wizard.close(), 0, "exit status")


def scenario_a_second_window_is_refused_while_the_first_installs(s):
    s.publish()
    # About four seconds for the application, so that the second click lands mid-run.
    s.behave(APP_PROGRAM, mode="slow", rate=max(1, len(APPLICATION) // 4))
    first, second = s.open_wizard(), s.open_wizard()
    second.move(510, 0)
    first.click_start()
    first.wait_for_status(STAGES[1])
    time.sleep(0.5)
    second.click_start()
    check_equal(second.wait_for_final(), "Başka bir kurulum zaten sürüyor", "the second window's line")
    check_equal(second.statuses, ["Başka bir kurulum zaten sürüyor"], "status lines of the second window")
    check_equal(second.status_colour(), RED, "colour of the second window's line")
    check(second.start_sensitive(), "Start of the second window is not clickable again")
    s.screenshot(second, "-second")
    check_equal(first.wait_for_final(timeout=60), SUCCESS_TEXT, "the first window's line")
    # Each file once: the second run asked for nothing. (A slow answer is logged
    # when its sender is done, so the order in the log is not the clients'.)
    check_equal(sorted(requests(s)), sorted([APP_PROGRAM, UPDATER_PROGRAM, *manifest_requests()]),
                "requests of both runs")
    check_installed(s)
    check_services_running(s)

    # A run killed mid-download does not keep the lock.
    second.click_start()
    second.wait_for_status(STAGES[1])
    second.kill()
    third = s.open_wizard()
    s.repair()
    check_equal(s.run_install(third), SUCCESS_TEXT, "a run after the killed one")
    check_installed(s)
    check_equal(first.close(), 0, "exit status of the first window")
    check_equal(third.close(), 0, "exit status of the third window")


def describe_layout(s):
    """A few lines on what was installed where inside the throwaway home."""
    entries = [
        (".vesmar/Vesmar", "the application"),
        (".vesmar/uninstall_vesmar.sh", "the uninstaller"),
        (".vesmar-updater/vesmar_updater", "the updater"),
        (".config/systemd/user/vesmar.service", "user unit of the application"),
        (".config/systemd/user/vesmar-updater.service", "user unit of the updater"),
        (".config/systemd/user/default.target.wants/vesmar.service", "starts the application at login"),
        (".config/systemd/user/default.target.wants/vesmar-updater.service", "starts the updater at login"),
    ]
    print(f"Installed in the throwaway home {s.home}:")
    for relative, what in entries:
        path = s.path(relative)
        if os.path.islink(path):
            shown = "link to " + os.readlink(path).replace(str(s.home), "~")
        elif path.exists():
            shown = f"mode {oct(path.stat().st_mode & 0o777)[2:]}, {path.stat().st_size} bytes"
        else:
            shown = "missing"
        print(f"  {what}: ~/{relative} ({shown})")


def scenario_demo(s):
    s.publish()
    # A bigger application, served at a walking pace, so the bar is seen to move.
    Path(s.endpoint, "files", APP_PROGRAM).write_bytes(APPLICATION + b"#" * (1024 * 1024))
    Path(s.endpoint, "files", APP_MANIFEST).write_text(
        json.dumps({"hash256": hashlib.sha256(APPLICATION + b"#" * (1024 * 1024)).hexdigest()}))
    s.behave(APP_PROGRAM, mode="slow", rate=400_000)
    if SIGNING_KEY:
        # As the maker publishes a release: each manifest's signature beside it.
        for manifest in (APP_MANIFEST, UPDATER_MANIFEST):
            path = Path(s.endpoint, "files", manifest)
            Path(f"{path}.sig").write_bytes(s.signature(path.read_bytes()))
        print("Both manifests are signed with the demo's fresh maker key; the installer verifies them.")
    wizard = s.open_wizard()
    if os.environ.get("VESMAR_DEMO_INTERACTIVE") == "1":
        print("The installer's window is open on your display: press 'Kurulumu Başlat'.")
        wizard.statuses.clear()
        final = wizard.wait_for_final(timeout=900)
    else:
        print("Pressing 'Kurulumu Başlat' on the virtual display.")
        final = s.run_install(wizard)
    for line in wizard.statuses:
        print(f"  window: {line}")
    shot = s.artefacts / "demo.png"
    wizard.screenshot(shot)
    if s.manager == "real":
        state = s.systemctl("is-active", "vesmar.service", "vesmar-updater.service").split()
        print(f"User manager: vesmar.service {state[0]}, vesmar-updater.service {state[1]}")
    else:
        print("User manager: none could be started here (that needs root); the recording "
              "stand-in for systemctl was asked:")
        for line in Path(os.environ["FAKE_SYSTEMCTL_LOG"]).read_text().splitlines():
            print(f"  systemctl {line}")
    describe_layout(s)
    wizard.close()
    check_equal(final, SUCCESS_TEXT, "final line")


SCENARIOS = {name[len("scenario_"):]: f for name, f in globals().items() if name.startswith("scenario_")}
SCENARIOS.update(assistive.SCENARIOS)
SCENARIOS.update(command_line.SCENARIOS)
SCENARIOS.update(bundles.SCENARIOS)
SCENARIOS.update(causes.SCENARIOS)
SCENARIOS.update(switch.SCENARIOS)
SCENARIOS.update(edges.SCENARIOS)
SCENARIOS.update(kept_build.SCENARIOS)
SCENARIOS.update(cuts.SCENARIOS)
SCENARIOS.update(signatures.SCENARIOS)
SCENARIOS.update(slow_links.SCENARIOS)
SCENARIOS.update(window_cuts.SCENARIOS)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--installer", required=True)
    parser.add_argument("--endpoint-tool", required=True)
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    session = Session(args)
    try:
        SCENARIOS[args.scenario](session)
    except AssertionError as error:
        print(f"FAILED: {args.scenario}: {error}", file=sys.stderr)
        for wizard in session.wizards:
            try:
                session.screenshot(wizard, "-failed")
            except Exception:  # the window may be gone; the report above is what matters
                pass
        return 1
    finally:
        session.close_all()
    print(f"passed: {args.scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
