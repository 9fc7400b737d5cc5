"""End-to-end table of cuts: install --from, install --if-needed, fetch and
uninstall, each traced once to find its own file operations (opens for
writing, writes, flushes, renames, removals, folders, links and modes), then
cut at each of them in turn, by SIGKILL and by an injected I/O error. After
each cut the kiosk (or the bundle) is whole, a cut reported as success is one
whose run did complete, and the next run of the same command ends as it
should. Same
sessions as command_line.py (the real user manager, the test endpoint over
real TLS).
"""

import itertools
import os
import re
import shutil
import subprocess
import tempfile

import bundles
import command_line
import desktop
import installation
import tables
from checks import check, check_equal
from command_line import STAGING, digest, run_setup
from kept_build import DRAFT, KEPT, MARKER, NOTHING_INSTALLED, UPDATE_LEFTOVERS
from switch import PROGRAMS, QUICK, cut_during_proof, installed_builds, publish_builds

CALLS = ("openat", "write", "fsync", "rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir",
         "mkdir", "mkdirat", "symlink", "symlinkat", "chmod", "fchmod", "fchmodat")
LINE = re.compile(r"^(\w+)\((.*)\)\s+=\s+(-?\d+)")
DESCRIPTOR = re.compile(r"^\d+<([^>]*)>")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
WRITING = re.compile(r"O_WRONLY|O_RDWR|O_CREAT")
UNITS = ".config/systemd/user"
UNIT_NAMES = ("vesmar.service", "vesmar-updater.service")
# How a cut lands, and how its trace shows that it did.
CUTS = {"SIGKILL": ("signal=KILL", "killed by SIGKILL"), "an I/O error": ("error=EIO", "(INJECTED)")}


def traced(arguments, calls, injection=None):
    """vesmar-setup under strace, following only its own process: its calls
    among `calls`, in order, paths shown for descriptors."""
    with tempfile.NamedTemporaryFile("r", suffix=".trace") as log:
        command = ["strace", "-qq", "-y", "-s", "512", "-o", log.name, "-e", f"trace={','.join(calls)}"]
        if injection:
            command += ["-e", f"inject={injection}"]
        result = subprocess.run([*command, *command_line.setup_command(*arguments)], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=120, env=command_line.traced_environment())
        return result, log.read().splitlines()


def touched_paths(call, arguments):
    """The paths a call acts on: its descriptor's for calls on one, its quoted
    paths otherwise (never the bytes a write carries)."""
    descriptor = DESCRIPTOR.match(arguments)
    held = [descriptor.group(1)] if descriptor else []
    return held if call in ("write", "fsync", "fchmod") else held + QUOTED.findall(arguments)


def cut_points(lines, roots):
    """(call, its invocation number, what it did) for every call of the run
    that writes or changes something under one of roots. strace counts each
    call on its own."""
    counts, points = {}, []
    for line in lines:
        match = LINE.match(line)
        if not match:
            continue
        call, arguments = match.group(1), match.group(2)
        counts[call] = counts.get(call, 0) + 1
        if call == "openat" and not WRITING.search(arguments):
            continue
        if any(path.startswith(str(root)) for path in touched_paths(call, arguments) for root in roots):
            points.append((call, counts[call], f"{call}({arguments[:140]}) = {match.group(3)}"))
    return points


def unit_texts():
    return dict(zip(UNIT_NAMES, (installation.APPLICATION_UNIT, installation.UPDATER_UNIT)))


def check_unit_files(s, what):
    units = s.path(UNITS)
    for unit, text in unit_texts().items():
        check_equal((units / unit).read_text() if (units / unit).is_file() else None, text, f"{what}: {unit}")
        link = units / "default.target.wants" / unit
        check(link.is_symlink() and link.resolve() == (units / unit).resolve(), f"{what}: the link of {unit}")


def check_whole(s, old, new, what):
    """Each program whole and executable, of the old build or the new one;
    each unit file as written and linked; the uninstaller whole."""
    for installed in PROGRAMS:
        path = s.path(installed)
        check(path.is_file() and path.read_bytes() in (old[installed], new[installed]),
              f"{what}: {installed} is neither build")
        check_equal(oct(path.stat().st_mode & 0o777), "0o755", f"{what}: mode of {installed}")
    check_unit_files(s, what)
    check_equal(s.path(".vesmar/uninstall_vesmar.sh").read_text(), installation.UNINSTALLER, f"{what}: the uninstaller")


def check_installed_build(s, build, result, what):
    check_equal(result.returncode, 0, f"{what}: exit status; it said {result.stderr!r}")
    check_equal(installed_builds(s), build, f"{what}: the build in place")
    check(not s.path(STAGING).exists(), f"{what}: the staging folder remains")
    check_equal(s.systemctl("is-active", "vesmar.service", "vesmar-updater.service"), "active\nactive",
                f"{what}: the services")


class InstallRow:
    """An update of a running kiosk, the new build taken from `source`."""

    def __init__(self, s, source):
        self.s, self.source = s, source
        command_line.install_running_kiosk(s)
        # An update first, so that the traced run finds a build kept, as every
        # cut run after it does: their calls are counted alike.
        self.number = 2
        check_installed_build(s, publish_builds(s, self.number), run_setup("install"), "the first update")
        self.current = installed_builds(s)

    def prepare(self):
        self.number += 1
        self.new = publish_builds(self.s, self.number)
        # The proof as short as it goes: each cut is two runs, each proved.
        proof = ["--proof-window", "1"]
        if self.source == "bundle":
            self.bundle = self.s.path(f"bundles/build-{self.number}")
            fetched = bundles.fetch(self.s, self.bundle)
            check_equal(fetched.returncode, 0, f"fetch of build {self.number}; it said {fetched.stderr!r}")
            return ["install", *proof, "--from", str(self.bundle)]
        return ["install", *proof, "--if-needed"]

    roots = property(lambda self: [self.s.home])

    def check_cut(self, result, what):
        if result.returncode == 0 or desktop.SUCCESS_TEXT in result.stdout:
            check_installed_build(self.s, self.new, result, f"{what}, reported as success")
        check_whole(self.s, self.current, self.new, what)

    def check_next(self, result, what):
        check_installed_build(self.s, self.new, result, what)
        self.current = self.new
        if self.source == "bundle":
            shutil.rmtree(self.bundle)


class FetchRow:
    """A bundle replaced by one of a newer build."""

    def __init__(self, s):
        self.s, self.number = s, 1
        s.publish()
        self.folder = bundles.bundle_path(s, "site")
        check_equal(bundles.fetch(s, self.folder).returncode, 0, "the first fetch")
        self.current = bundles.published(s)

    def prepare(self):
        self.number += 1
        publish_builds(self.s, self.number)
        self.new = bundles.published(self.s)
        return ["fetch", str(self.folder)]

    roots = property(lambda self: [self.folder.parent])

    def check_cut(self, result, what):
        recorded = bundles.metadata(self.folder)["application"]["sha256"]
        # A cut of what follows the bundle's rename (the old bundle's removal) may
        # still report success: the bundle is then the new one.
        fetched = result.returncode == 0 or recorded == digest(self.new["Vesmar.lin"])
        bundles.check_bundle(self.folder, self.new if fetched else self.current)

    def check_next(self, result, what):
        check_equal(result.returncode, 0, f"{what}: exit status; it said {result.stderr!r}")
        bundles.check_bundle(self.folder, self.new)
        check_equal(bundles.drafts(self.folder), [], f"{what}: drafts left")
        self.current = self.new


class UninstallRow:
    """An uninstall of a running kiosk updated twice, the second update cut
    during its proof: a build kept, its draft beside it, the marker standing."""

    def __init__(self, s):
        self.s, self.starts, self.number = s, 0, 0

    def prepare(self):
        self.starts += 1
        command_line.install_running_kiosk(self.s, starts=self.starts)
        self.number += 2
        check_installed_build(self.s, publish_builds(self.s, self.number), run_setup("install", *QUICK),
                              "the update")
        publish_builds(self.s, self.number + 1)
        cut_during_proof(self.s, 1)
        # Each update started both programs once more; the uninstall is traced
        # only once they run, so that every run stops the same processes.
        self.starts += 2
        installation.check_services_running(self.s, self.starts)
        shutil.copytree(self.s.path(KEPT), self.s.path(DRAFT), copy_function=os.link)
        self.build = installed_builds(self.s)
        self.kept = {path.name: path.read_bytes() for path in self.s.path(KEPT).iterdir()}
        return ["uninstall"]

    roots = property(lambda self: [self.s.home])

    def check_cut(self, result, what):
        """What is left is what an uninstall removes last first: no link
        without its unit file, no unit file without its program, nothing an
        update kept touched while the application is there, and each thing
        left whole. With neither program left, nothing can be rolled back to."""
        if result.returncode == 0:
            self.check_next(result, f"{what}, reported as success")
        if self.s.path(PROGRAMS[0]).exists():
            kept = {path.name: path.read_bytes() for path in self.s.path(KEPT).iterdir()}
            check_equal(kept, self.kept, f"{what}: the kept build beside the application")
            check(self.s.path(MARKER).exists(), f"{what}: the marker went before the application")
        elif not self.s.path(PROGRAMS[1]).exists():
            rollback = run_setup("rollback")
            check_equal((rollback.returncode, rollback.stdout, rollback.stderr), (1, "", NOTHING_INSTALLED + "\n"),
                        f"{what}: rollback with neither program")
            for unit in UNIT_NAMES:
                check(self.s.systemctl("is-active", unit) != "active", f"{what}: rollback started {unit}")
        units = self.s.path(UNITS)
        for (unit, text), installed in zip(unit_texts().items(), PROGRAMS):
            link, unit_file, program = units / "default.target.wants" / unit, units / unit, self.s.path(installed)
            if os.path.lexists(link):
                check(unit_file.is_file(), f"{what}: the link of {unit} without its unit file")
            if unit_file.exists():
                check_equal(unit_file.read_text(), text, f"{what}: {unit}")
                check(program.is_file(), f"{what}: {unit} without its program")
            if program.exists():
                check_equal(program.read_bytes(), self.build[installed], f"{what}: {installed}")

    def check_next(self, result, what):
        check_equal(result.returncode, 0, f"{what}: exit status; it said {result.stderr!r}")
        left = {key: entry for key, entry in self.s.layout().items() if entry[0] != "folder"}
        check_equal(left, {}, f"{what}: the install layout")
        for folder in (".vesmar", ".vesmar-updater", STAGING, *UPDATE_LEFTOVERS):
            check(not self.s.path(folder).exists(), f"{what}: {folder} remains")
        for unit in UNIT_NAMES:
            check_equal(self.s.systemctl("is-active", unit), "inactive", f"{what}: state of {unit}")


def run_table(s, row):
    """Traces one run of the row's command, then cuts each of its file
    operations in turn, each way."""
    arguments = row.prepare()
    result, lines = traced(arguments, CALLS)
    row.check_next(result, "the traced run")
    points = cut_points(lines, row.roots)
    check(len(points) >= 5, f"too few file operations traced: {points}")
    print(f"{len(points)} file operations in {' '.join(arguments[:2])}")
    for (call, nth, what), (cut, (injection, landed)) in tables.this_part(itertools.product(points, CUTS.items())):
        arguments = row.prepare()
        result, trace = traced(arguments, (call,), f"{call}:{injection}:when={nth}")
        name = f"{cut} at {what}"
        check(any(landed in line for line in trace), f"{name} did not land: {result}")
        try:
            row.check_cut(result, "after the cut")
            row.check_next(run_setup(*arguments), "the next run")
        except AssertionError as error:
            raise AssertionError(f"{name}: {error}") from None
        print(f"ok: {name}")


def scenario_an_install_from_a_bundle_cut_anywhere_leaves_a_whole_kiosk(s):
    tables.quick_start(s)
    run_table(s, InstallRow(s, "bundle"))


def scenario_an_install_if_needed_cut_anywhere_leaves_a_whole_kiosk(s):
    tables.quick_start(s)
    run_table(s, InstallRow(s, "endpoint"))


def scenario_a_fetch_cut_anywhere_leaves_a_whole_bundle(s):
    run_table(s, FetchRow(s))


def scenario_an_uninstall_cut_anywhere_leaves_nothing_half_removed(s):
    tables.quick_start(s)
    run_table(s, UninstallRow(s))


SCENARIOS = {name[len("scenario_"):]: f for name, f in globals().items() if name.startswith("scenario_")}
