"""What the fleet scenarios share, on the controller of tests/fleet/fleet:
ansible-playbook runs and their output read back, each kiosk's state read
from outside in the kiosk's own namespaces, and the faults of an operator's
bad day (a cut route, the download host down, a kiosk unreachable over SSH),
each undone when its block ends.
"""

import base64
import contextlib
import hashlib
import json
import os
import re
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

from checks import check, check_equal

FLEET = Path(os.environ["FLEET_DIR"])
KIOSKS = os.environ["FLEET_KIOSKS"].split()
USER = os.environ["FLEET_USER"]
FILES = Path(os.environ["FLEET_FILES"])
ACCESS_LOG = Path(os.environ["FLEET_ACCESS_LOG"])
DOWNLOAD_ADDRESS = os.environ["FLEET_DOWNLOAD_ADDRESS"]
DOWNLOAD_CONFIG = os.environ["FLEET_DOWNLOAD_CONFIG"]
PROXY_ADDRESS = os.environ["FLEET_PROXY_ADDRESS"]
PROXY_LOG = Path(os.environ["FLEET_PROXY_LOG"])
SETUP = os.environ["FLEET_SETUP"]
INVENTORY = Path(os.environ["FLEET_INVENTORY"])
# The controller's side of the role: where it keeps bundles and writes the report.
CONTROLLER_CACHE = FLEET / "controller-cache"
REPORT_DIR = FLEET / "report"

APPLICATION = ("Vesmar/Vesmar.lin", "Vesmar/linux.json")
UPDATER = ("Updater/updater.lin", "Updater/updater.json")
UNITS = ("vesmar.service", "vesmar-updater.service")
PACKAGE_NAME = "vesmar-installer"
PACKAGE_DIR = "/var/cache/vesmar-installer"
BUNDLE_DIR = "/var/lib/vesmar-installer/bundle"
PLAY_TIMEOUT = 300
WAIT_SECONDS = 10

RECAP = re.compile(r"^(\S+)\s+: ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)", re.M)
HOST_RESULT = re.compile(r"^(ok|changed|fatal|skipping|failed): \[(\S+?)\]", re.M)
TASK_HEADER = re.compile(r"^(?:TASK|RUNNING HANDLER) \[(.*)\] \**$", re.M)

# The package the plays install; a scenario that rebuilds it moves it on.
package = {"path": os.environ["FLEET_PACKAGE"]}


def kiosk_address(kiosk):
    return (FLEET / "kiosks" / kiosk / "address").read_text().strip()


def program(build, body="exec sleep 3600"):
    """A stand-in program; one build differs from another by its comment."""
    return f"#!/bin/sh\n# build {build}\n{body}\n".encode()


def manifest(digest):
    return f'{{"hash256": "{digest}"}}\n'


# The test run's maker key, which the package's programs verify; None when
# they were built without keys and the download host serves no signatures.
SIGNING_KEY = os.environ.get("VESMAR_TEST_SIGNING_KEY") or None


def signature(path):
    """The maker's signature of the file, as a maker makes it with OpenSSL."""
    raw = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", SIGNING_KEY, "-in", str(path)],
                         check=True, capture_output=True).stdout
    return base64.b64encode(raw) + b"\n"


def publish(component, content):
    """Puts a program, its manifest and the manifest's signature on the
    download host; returns its digest."""
    program_path, manifest_path = component
    digest = hashlib.sha256(content).hexdigest()
    (FILES / "update/Linux" / program_path).write_bytes(content)
    published_manifest = FILES / "update/Linux" / manifest_path
    published_manifest.write_text(manifest(digest))
    if SIGNING_KEY:
        published_manifest.with_name(published_manifest.name + ".sig").write_bytes(signature(published_manifest))
    return digest


def manifest_paths():
    """What the controller asks of the download host for a status: each
    manifest, and its signature when the build verifies them."""
    paths = [f"update/Linux/{component[1]}" for component in (APPLICATION, UPDATER)]
    return {*paths, *(f"{path}.sig" for path in paths if SIGNING_KEY)}


class Play:
    """One run of ansible-playbook: its exit status, output and recap."""

    def __init__(self, playbook, *arguments, on_line=None, with_package=True):
        command = ["ansible-playbook", playbook,
                   *(["-e", f"vesmar_kiosk_package={package['path']}"] if with_package else []),
                   # The test starts each user manager itself, in place of lingering.
                   "-e", "vesmar_kiosk_linger=false",
                   "-e", f"vesmar_kiosk_controller_cache={CONTROLLER_CACHE}",
                   "-e", f"vesmar_kiosk_report_dir={REPORT_DIR}", *arguments]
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
        """The kiosks with results under each PLAY header, in order; a play that only
        skipped on a kiosk or worked on the controller for it is no batch."""
        parts = re.split(r"^PLAY \[.*$", self.output.split("PLAY RECAP")[0], flags=re.M)[1:]
        batches = [{host for result, host in HOST_RESULT.findall(part)
                    if result != "skipping" and host in KIOSKS} for part in parts]
        return [sorted(batch, key=KIOSKS.index) for batch in batches if batch]

    def results(self, host):
        """(task name, result) of each task that reported on the host, in order."""
        found = []
        parts = TASK_HEADER.split(self.output.split("PLAY RECAP")[0])
        for name, body in zip(parts[1::2], parts[2::2]):
            found += [(name, result) for result, reported in HOST_RESULT.findall(body) if reported == host]
        return found

    def check_hosts(self, hosts, changed, failed=0):
        for host in hosts:
            check(host in self.recap, f"{host} is not in the recap")
            counts = self.recap[host]
            check_equal(counts["failed"] + counts["unreachable"], failed, f"{host}: failed tasks")
            check(changed(counts["changed"]), f"{host}: changed={counts['changed']}")

    def failures(self, host):
        """Every failed task's result on the host (a rescued one and the final one), as text
        with its escapes undone, so that the installer's own words read as they were written."""
        found = []
        for result in re.findall(rf"^fatal: \[{host}\]: FAILED! => (.*)$", self.output, re.M):
            try:
                result = json.dumps(json.loads(result), ensure_ascii=False)
            except ValueError:
                pass
            found.append(result)
        return found

    def check_failed_saying(self, hosts, reason):
        for host in hosts:
            messages = self.failures(host)
            check(any(reason in message for message in messages),
                  f"{host}: no failure says {reason!r}: {messages}")


def in_kiosk_command(kiosk, argv, as_user=True):
    """argv in the kiosk's namespaces, as its user with its runtime folder, or as root."""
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


def home(kiosk):
    return FLEET / "kiosks" / kiosk / "home" / USER


def file_digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest() if path.is_file() else None


def package_version(kiosk):
    shown = in_kiosk(kiosk, ["dpkg-query", "-W", "-f", "${Version}", PACKAGE_NAME], as_user=False)
    return shown.stdout if shown.returncode == 0 else None


def kiosk_state(kiosk):
    """What is installed on the kiosk, read from outside, and its services."""
    services = {}
    for unit in UNITS:
        shown = in_kiosk(kiosk, ["systemctl", "--user", "show", "-p", "ActiveState,MainPID", unit])
        services[unit] = dict(line.split("=", 1) for line in shown.stdout.split())
    return {
        "application": file_digest(home(kiosk) / ".vesmar/Vesmar"),
        "updater": file_digest(home(kiosk) / ".vesmar-updater/vesmar_updater"),
        "units": all((home(kiosk) / ".config/systemd/user" / unit).is_file() for unit in UNITS),
        "services": services,
        "package": package_version(kiosk),
    }


def fleet_state(kiosks=KIOSKS):
    return {kiosk: kiosk_state(kiosk) for kiosk in kiosks}


def check_installed(state, application, updater, kiosks=KIOSKS):
    for kiosk in kiosks:
        check_equal(state[kiosk]["application"], application, f"{kiosk}: application's digest")
        check_equal(state[kiosk]["updater"], updater, f"{kiosk}: updater's digest")
        check(state[kiosk]["units"], f"{kiosk}: unit files missing")
        for unit, service in state[kiosk]["services"].items():
            check_equal(service.get("ActiveState"), "active", f"{kiosk}: {unit}")


def check_unchanged(before, kiosks, what):
    """The same files and the same running services: main pids included."""
    check_equal(fleet_state(kiosks), {kiosk: before[kiosk] for kiosk in kiosks}, what)


def log_records(since):
    """(start, end, status, client, file) of each request the download host logged after `since`."""
    records = []
    for line in ACCESS_LOG.read_text().splitlines():
        end, seconds, status, _, client, path = line.split()
        if float(end) >= since:
            records.append((float(end) - float(seconds), float(end), status, client, path))
    return records


def downloads_of(remote, since):
    """(start, end, client) of each fetch of a remote path logged after `since`."""
    return [(start, end, client) for start, end, status, client, path in log_records(since)
            if path == f"update/Linux/{remote}" and status == "200"]


def proxy_clients(offset):
    """The clients the proxy logged a connection from after byte `offset` of its log."""
    with PROXY_LOG.open("rb") as log:
        log.seek(offset)
        text = log.read().decode(errors="replace")
    return set(re.findall(r"Connect \(file descriptor \d+\): (\S+)$", text, re.M))


# --- faults, each undone when its block ends -------------------------------------------

def set_route_to_download_host(kiosks, cut):
    """An unreachable route fails at once, where a dropped packet would time out."""
    for kiosk in kiosks:
        subprocess.run(["ip", "-n", kiosk, "route", "add" if cut else "del", "unreachable",
                        f"{DOWNLOAD_ADDRESS}/32"], check=True)


@contextlib.contextmanager
def route_cut(kiosks):
    """The kiosks have no route to the download host; the proxy they still reach."""
    set_route_to_download_host(kiosks, cut=True)
    try:
        yield
    finally:
        set_route_to_download_host(kiosks, cut=False)


def download_host_answers():
    try:
        with socket.create_connection((DOWNLOAD_ADDRESS, 443), timeout=1):
            return True
    except OSError:
        return False


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while not condition():
        check(time.monotonic() < deadline, f"{what} within {WAIT_SECONDS} s")
        time.sleep(0.05)


@contextlib.contextmanager
def download_host_down():
    """The whole download host stopped (connections refused), started again afterwards."""
    pid_file = Path(DOWNLOAD_CONFIG).parent / "nginx.pid"
    os.kill(int(pid_file.read_text()), signal.SIGTERM)
    wait_until(lambda: not pid_file.exists() and not download_host_answers(), "the download host stops")
    try:
        yield
    finally:
        # It outlives this process; the fleet's cleanup stops it by its pid file.
        subprocess.Popen(["nsenter", "--net=/run/netns/download", "nginx", "-c", DOWNLOAD_CONFIG],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, start_new_session=True)
        wait_until(download_host_answers, "the download host starts again")


@contextlib.contextmanager
def unreachable_over_ssh(kiosk):
    """The kiosk's link to the bridge down: the controller gets "No route to host"."""
    link = f"vk{KIOSKS.index(kiosk) + 1}"
    subprocess.run(["ip", "link", "set", link, "down"], check=True)
    try:
        yield
    finally:
        subprocess.run(["ip", "link", "set", link, "up"], check=True)


def power_cut_and_boot(kiosk):
    """Every process of the kiosk's user ends at once, as a power cut ends
    them (no unit is stopped, nothing is told); then the user manager starts
    again on what the disk holds, with an empty runtime folder as after a
    boot, and starts what is enabled."""
    dir = FLEET / "kiosks" / kiosk
    groups = (dir / "cgroups").read_text().split()

    def processes():
        return [pid for group in groups for procs in (Path(group) / "user").rglob("cgroup.procs")
                for pid in procs.read_text().split()]
    for pid in processes():
        with contextlib.suppress(ProcessLookupError):
            os.kill(int(pid), signal.SIGKILL)
    wait_until(lambda: not processes(), f"{kiosk}: the user's processes end")
    uid = (dir / "uid").read_text().strip()
    in_kiosk(kiosk, ["find", f"/run/user/{uid}", "-mindepth", "1", "-delete"], as_user=False)
    started = in_kiosk(kiosk, [str(Path(__file__).parent / "user_manager"), str(dir), USER, uid, *groups],
                       as_user=False)
    check_equal(started.returncode, 0, f"{kiosk}: the user manager after the boot; {started.stderr}")


@contextlib.contextmanager
def group_vars(text):
    """A group_vars file for the inventory's group, beside the inventory."""
    folder = INVENTORY.parent / "group_vars"
    folder.mkdir(exist_ok=True)
    path = folder / "vesmar_kiosks.yml"
    path.write_text(text)
    try:
        yield
    finally:
        path.unlink()


# --- slow links -------------------------------------------------------------------------

def round_trips_ms(kiosk, count=5):
    """Milliseconds of each of COUNT round trips to the kiosk (tests/fleet/round_trips)."""
    measured = subprocess.run([str(Path(__file__).parent / "round_trips"), kiosk_address(kiosk), str(count), "0.1"],
                              stdout=subprocess.PIPE, text=True, check=True, timeout=30 + count * 10)
    return [float(line) for line in measured.stdout.split()]


@contextlib.contextmanager
def slow_links(kiosks, round_trip_ms, rate_kbit):
    """Each kiosk's link with the round trip and the rate of a mobile or a
    busy shop's link, for the controller and the download host alike."""
    script = str(Path(__file__).parent / "slow_link")
    slowed = []
    try:
        for kiosk in kiosks:
            subprocess.run([script, "on", kiosk.removeprefix("kiosk"), str(round_trip_ms), str(rate_kbit)],
                           check=True, timeout=30)
            slowed.append(kiosk)
        yield
    finally:
        for kiosk in slowed:
            subprocess.run([script, "off", kiosk.removeprefix("kiosk")], check=True, timeout=30)
