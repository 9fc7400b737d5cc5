"""End-to-end table of cuts of the window's run on a running kiosk: one run
traced to find the file operations of the installer's own threads (not of
the systemctl it starts), then a run cut at each of them in turn, by SIGKILL
and by an injected I/O error. After each cut every file left is whole, a cut
reported as success is one whose run did complete, an I/O error ends in the
window's red line rather than a crash, and the next run in a fresh window
installs the new build and starts it. Same sessions as scenarios.py.

strace counts the calls it injects into per thread and per call, and the
window's other threads make calls like write and openat all the time; so each
cut names its call by the path strace matches it by (-P) and by its number
among its own thread's calls on that path.
"""

import itertools
import re
import tempfile
from pathlib import Path

import command_line
import installation
import tables
from checks import check, check_equal
from cuts import CALLS, CUTS, DESCRIPTOR, QUOTED, UNITS, WRITING, check_unit_files, unit_texts
from desktop import SUCCESS_TEXT, WindowGone
from switch import PROGRAMS, installed_builds, publish_builds

# A call and its arguments, ended (= result) or cut off (= ? under SIGKILL).
TRACED = re.compile(r"^(\w+)\((.*)\)\s+=\s+(-?\d+|\?)")
# Each thread and child in a file of its own (-ff), so that no line of one is
# split by another's.
TRACER = ("strace", "-ff", "-qq", "-y", "-s", "512")
FILE_CALLS = ("write", "fsync", "fchmod")


def matched_paths(call, arguments):
    """The paths strace -P matches a call by: its descriptor's, and the first
    path it names (a rename is matched by its source only)."""
    descriptor = DESCRIPTOR.match(arguments)
    paths = [descriptor.group(1)] if descriptor else []
    quoted = [] if call in FILE_CALLS else QUOTED.findall(arguments)[:1]
    return paths + quoted


def calls(lines):
    """(call, arguments, result) of each call of a trace."""
    return [match.groups() for match in map(TRACED.match, lines) if match]


def own_threads(traces, installer):
    """The traces of the installer's threads, not of the programs it starts:
    a thread runs no execve but the one that started the installer."""
    return [lines for lines in traces
            if all(arguments.startswith(f'"{installer}"') for call, arguments, _ in calls(lines) if call == "execve")]


def window_points(traces, installer, home):
    """(call, the paths strace matches it by, its number among its thread's
    calls of that name on the first of them, what it did) for each call of
    the installer's threads that writes or changes something in the home."""
    points = []
    for lines in own_threads(traces, installer):
        counts = {}
        for call, arguments, result in calls(lines):
            paths = matched_paths(call, arguments)
            for path in paths:
                counts[call, path] = counts.get((call, path), 0) + 1
            if not paths or not paths[0].startswith(str(home)) or call == "openat" and not WRITING.search(arguments):
                continue
            points.append((call, paths, counts[call, paths[0]], f"{call}({arguments[:140]}) = {result}"))
    return points


def landed_on(traces):
    """(call, paths) of each call a cut landed on: failed by the injection,
    or cut off by the kill."""
    return [(call, matched_paths(call, arguments)) for lines in traces for line in lines
            for call, arguments, result in calls([line]) if "(INJECTED)" in line or result == "?"]


class WindowRow:
    """A window's run on a kiosk where the window installed the build before."""

    def __init__(self, s):
        self.s, self.number = s, 1
        check_equal(self.run_window(), SUCCESS_TEXT, "the first run")
        self.current = installed_builds(s)
        self.layout = set(s.layout())

    def running(self):
        return {unit: self.s.main_pid(unit) for unit in unit_texts()}

    def run_window(self, prefix=None):
        """One run in a window of its own: its final line, or None if the
        window was gone before it had one."""
        wizard = self.s.open_wizard(command_line.traced_environment(), prefix)
        try:
            final = self.s.run_install(wizard)
        except WindowGone:
            return None
        check_equal(wizard.close(), 0, "the exit status of the window")
        return final

    def traced_run(self, options):
        """The window's run, of a build newly published, under strace with
        options: its final line and the trace of each thread and child."""
        self.number += 1
        self.new = publish_builds(self.s, self.number)
        self.before = self.running()
        with tempfile.TemporaryDirectory() as folder:
            final = self.run_window([*TRACER, "-o", f"{folder}/trace", *options])
            return final, [path.read_text().splitlines() for path in sorted(Path(folder).iterdir())]

    def check_cut(self, final, injection, what):
        if final == SUCCESS_TEXT:
            self.check_new_build(f"{what}, reported as success", self.before)
            return
        if injection.startswith("error"):
            check(final is not None, f"{what}: the window was gone, not showing its red line")
        self.check_each_whole(what)

    def check_each_whole(self, what):
        """What the window's clean slate and its order allow at any instant:
        each program whole and executable, of the old build or the new; no
        unit file without its program, no link without its unit file; the
        uninstaller whole."""
        units = self.s.path(UNITS)
        for (unit, text), installed in zip(unit_texts().items(), PROGRAMS):
            program, unit_file, link = self.s.path(installed), units / unit, units / "default.target.wants" / unit
            if program.exists():
                check(program.read_bytes() in (self.current[installed], self.new[installed]),
                      f"{what}: {installed} is neither build")
                check_equal(oct(program.stat().st_mode & 0o777), "0o755", f"{what}: mode of {installed}")
            if unit_file.exists():
                check_equal(unit_file.read_text(), text, f"{what}: {unit}")
                check(program.is_file(), f"{what}: {unit} without its program")
            if link.is_symlink():
                check(unit_file.is_file(), f"{what}: the link of {unit} without its unit file")
        uninstaller = self.s.path(".vesmar/uninstall_vesmar.sh")
        if uninstaller.exists():
            check_equal(uninstaller.read_text(), installation.UNINSTALLER, f"{what}: the uninstaller")

    def check_next_run(self):
        before = self.running()
        check_equal(self.run_window(), SUCCESS_TEXT, "the final line")
        self.check_new_build("the next run", before)

    def check_new_build(self, what, before):
        """The new build in place as the window installs it, and running
        anew: its services' processes are not the ones of before."""
        check_equal(installed_builds(self.s), self.new, f"{what}: the build in place")
        check_unit_files(self.s, what)
        check_equal(set(self.s.layout()), self.layout, f"{what}: what the install holds")
        for unit, earlier in before.items():
            installation.wait_until(
                lambda: self.s.systemctl("is-active", unit) == "active" and self.s.main_pid(unit) not in (0, earlier),
                20, f"{what}: {unit} to run anew")
        self.current = self.new


def scenario_a_window_run_cut_anywhere_leaves_a_whole_kiosk(s):
    tables.quick_start(s)
    s.publish()
    row = WindowRow(s)
    final, traces = row.traced_run(["-e", f"trace={','.join(CALLS)},execve"])
    check_equal(final, SUCCESS_TEXT, "the traced run")
    row.check_new_build("the traced run", row.before)
    points = window_points(traces, s.installer, s.home)
    check(len(points) >= 20, f"too few file operations traced: {points}")
    print(f"{len(points)} file operations in the window's run")
    for (call, paths, nth, what), (cut, (injection, landed)) in tables.this_part(
            itertools.product(points, CUTS.items())):
        name = f"{cut} at {what}"
        final, trace = row.traced_run(["-P", paths[0], "-e", f"trace={call}",
                                       "-e", f"inject={call}:{injection}:when={nth}"])
        check(any(landed in line for lines in trace for line in lines) and landed_on(trace) == [(call, paths)],
              f"{name} did not land there alone: {landed_on(trace)}")
        try:
            row.check_cut(final, injection, "after the cut")
            row.check_next_run()
        except AssertionError as error:
            raise AssertionError(f"{name}: {error}") from None
        print(f"ok: {name}: {final or 'the window was gone'}")


SCENARIOS = {name[len("scenario_"):]: f for name, f in globals().items() if name.startswith("scenario_")}
