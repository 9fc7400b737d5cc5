"""End-to-end scenarios of faults at the edges of a run: what the application
left in its folders, a bundle beyond a program's bounds, a chmod that fails,
a home whose folders stand in the switch's way, and the flushes of an
uninstall. Same sessions as the window's and command_line.py's (the real user
manager, the test endpoint over real TLS, Xvfb).
"""

import json
import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import bundles
import command_line
import desktop
import installation
from checks import check, check_equal
from command_line import STAGING, kiosk_state, run_setup

NO_SPACE = "no space left: the download would leave less than 8 MiB free on its file system"
TOO_LARGE = "larger than 256 MiB, the most a program may be"
CANNOT_REMOVE = "filesystem error: cannot remove all: Permission denied"
UNITS = ".config/systemd/user"
WANTS = UNITS + "/default.target.wants"


def free_bytes(s):
    facts = os.statvfs(s.home)
    return facts.f_bavail * facts.f_frsize


def application_and_services(s):
    """The running build where its folders may not be what they were: the
    application, which the switch renames in first, and both services."""
    return s.path(".vesmar/Vesmar").read_bytes(), command_line.services_state(s)


def check_refused_whole(s, result, lines, running, what, state=kiosk_state):
    """A run that failed on its cause lines with the running kiosk as it was
    (as state tells it) and nothing staged left."""
    try:
        check_equal(result.returncode, 1, f"exit status; it said {result.stderr!r}")
        check_equal(result.stderr.splitlines()[:len(lines)], lines, "standard error")
        check(desktop.SUCCESS_TEXT not in result.stdout, f"success claimed: {result.stdout!r}")
        check_equal(state(s), running, "the running build")
        check(not s.path(STAGING).exists(), "the staging folder remains")
    except AssertionError as error:
        raise AssertionError(f"{what}: {error}") from None
    print(f"ok: {what}: {lines[0]!r}, the kiosk as it was")


# folder: its mode, left with a file in it by the application
APPLICATION_FOLDERS = {".vesmar/resources": 0o555, ".vesmar/resources/fonts": 0o500, ".vesmar-updater/cache": 0o100}


def scenario_the_window_clears_read_only_folders_the_application_left(s):
    s.publish()
    first = s.open_wizard()
    check_equal(s.run_install(first), desktop.SUCCESS_TEXT, "the first run")
    installation.check_services_running(s)
    check_equal(first.close(), 0, "exit status of the first window")
    s.path(".vesmar/state.db").write_bytes(b"SQLite format 3\0")
    for folder in APPLICATION_FOLDERS:
        s.path(folder).mkdir()
        s.path(folder).joinpath("theme.css").write_text("body { }\n")
    for folder, mode in reversed(APPLICATION_FOLDERS.items()):
        s.path(folder).chmod(mode)

    second = s.open_wizard()
    check_equal(s.run_install(second), desktop.SUCCESS_TEXT, "the run beside the application's folders")
    installation.check_success_window(second)
    installation.check_installed(s)
    installation.check_services_running(s, starts=2)
    for left in (".vesmar/state.db", *APPLICATION_FOLDERS):
        check(not os.path.lexists(s.path(left)), f"{left} outlived the clean-up")
    s.screenshot(second)
    check_equal(second.close(), 0, "exit status of the second window")


def scenario_a_foreign_folder_is_refused_before_anything_stops(s):
    """A folder of another owner in the application's folder (made by the
    session as root): the window's clean-up, and an uninstall, refuse before
    anything is stopped or removed, naming what they could not remove."""
    foreign = s.path(os.environ["E2E_FOREIGN_FOLDER"])
    check(foreign.stat().st_uid != os.getuid(), f"{foreign} is the user's own")
    # The command line's update leaves what the application keeps alone.
    command_line.install_running_kiosk(s)
    running = kiosk_state(s)
    requested = len(installation.requests(s))
    wizard = s.open_wizard()
    for attempt in ("the first run", "a retry"):
        s.run_install(wizard)
        status = wizard.status()
        check(status.startswith(CANNOT_REMOVE) and str(foreign) in status,
              f"{attempt}: the red line names the folder: {status!r}")
        check_equal(wizard.statuses, [installation.STAGES[0], status], f"{attempt}: status lines")
        check_equal(wizard.status_colour(), desktop.RED, f"{attempt}: colour of the final line")
        check(wizard.start_sensitive(), f"{attempt}: Start is not clickable again")
        check_equal(kiosk_state(s), running, f"{attempt}: the kiosk")
        print(f"ok: {attempt}: {status!r}, the kiosk running as it was")
    check_equal(installation.requests(s)[requested:], [], "downloads after a refused clean-up")
    s.screenshot(wizard)
    check_equal(wizard.close(), 0, "exit status")

    result = run_setup("uninstall")
    check_equal(result.returncode, 1, f"exit status of uninstall; it said {result.stderr!r}")
    check(result.stderr.startswith(CANNOT_REMOVE) and str(foreign) in result.stderr,
          f"uninstall names the folder: {result.stderr!r}")
    check_equal(result.stdout, "", "what uninstall says it removed")
    check_equal(kiosk_state(s), running, "the kiosk after a refused uninstall")


def edit_bundle(folder, field, size):
    """The bundle's program of that field as long as bundle.json says: a
    sparse file, so that it takes no room of its own."""
    meta = bundles.metadata(folder)
    meta[field]["size"] = size
    Path(folder, "bundle.json").write_text(json.dumps(meta))
    os.truncate(Path(folder, meta[field]["file"]), size)


def scenario_install_refuses_a_bundle_beyond_space_or_size(s):
    command_line.install_running_kiosk(s)
    size = 10 * 1000 * 1000
    command_line.publish_build(s, 3, padding=size)
    check_equal(run_setup("install").returncode, 0, "the large build")
    command_line.publish_build(s, 4, padding=size)
    folder = bundles.bundle_path(s, "large")
    fetched = bundles.fetch(s, folder)
    check_equal(fetched.returncode, 0, f"fetch; it said {fetched.stderr!r}")
    # Room for the bundle's application, not for the reserve beside it.
    filler = s.path("filler")
    filler.write_bytes(b"\0" * (free_bytes(s) - 14 * 1000 * 1000))
    running, free = kiosk_state(s), free_bytes(s)
    result = run_setup("install", "--from", str(folder))
    check_refused_whole(s, result, ["Vesmar indirilemedi", NO_SPACE], running, "a bundle beyond the free space")
    check_equal(free_bytes(s), free, "free space after the refused install")

    # Far beyond any program; refused on its recorded size, whatever the disk holds.
    filler.unlink()
    shutil.rmtree(folder)
    build = command_line.publish_build(s, 5)
    for field, lines in (("application", ["Vesmar indirilemedi", TOO_LARGE]),
                         ("updater", ["Updater hash uyuşmuyor", TOO_LARGE])):
        beyond = bundles.bundle_path(s, field)
        fetched = bundles.fetch(s, beyond)
        check_equal(fetched.returncode, 0, f"fetch of the {field}'s bundle; it said {fetched.stderr!r}")
        edit_bundle(beyond, field, 300 * 1024 * 1024)
        result = run_setup("install", "--from", str(beyond))
        check_refused_whole(s, result, lines, running, f"the {field} beyond the size limit")
        shutil.rmtree(beyond)

    fetched = bundles.fetch(s, folder)
    check_equal(fetched.returncode, 0, f"fetch of an intact bundle; it said {fetched.stderr!r}")
    result = run_setup("install", "--from", str(folder))
    check_equal(result.returncode, 0, f"install --from an intact bundle; it said {result.stderr!r}")
    check_equal(s.path(".vesmar/Vesmar").read_bytes(), build, "the bundle's build")


def traced(arguments, calls, injection, path=None, program=None):
    """A program under strace, its calls among `calls` failed as injection says
    (only those on path, when given)."""
    command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={calls}", "-e", f"inject={injection}"]
    if path is not None:
        command += ["-P", str(path)]
    return [*command, *([program, *arguments] if program else command_line.setup_command(*arguments))]


def cannot_make_executable(path):
    return f"filesystem error: cannot make executable: Input/output error [{path}]"


def scenario_a_failed_chmod_installs_nothing_that_cannot_run(s):
    command_line.install_running_kiosk(s)
    for number, (when, staged) in enumerate(((1, "Vesmar.tmp"), (2, "updater.tmp")), start=2):
        command_line.publish_build(s, number)
        running = kiosk_state(s)
        result = subprocess.run(traced(["install"], "chmod,fchmodat", f"chmod,fchmodat:error=EIO:when={when}"),
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120,
                                env=command_line.traced_environment())
        check_refused_whole(s, result, [cannot_make_executable(s.path(STAGING) / staged)], running,
                            f"chmod number {when} failing")
        result = run_setup("install")
        check_equal(result.returncode, 0, f"the next install; it said {result.stderr!r}")

    # The window: the application is never renamed in unless it can run.
    s.repair()
    temporary = s.path(".vesmar/Vesmar.tmp")
    with tempfile.TemporaryDirectory() as folder:
        wrapper = Path(folder, "installer")
        # -D: the tracer runs aside, so the window's process is the installer itself.
        command = traced([], "chmod,fchmodat", "chmod,fchmodat:error=EIO", temporary, s.installer)
        wrapper.write_text("#!/bin/sh\nexec " + " ".join([command[0], "-D", *command[1:]]) + ' "$@"\n')
        wrapper.chmod(0o755)
        wizard = desktop.Wizard(str(wrapper), command_line.traced_environment(os.environ.copy()))
        s.wizards.append(wizard)
        s.run_install(wizard)
    check_equal(wizard.status(), cannot_make_executable(temporary), "the red line")
    check_equal(wizard.status_colour(), desktop.RED, "colour of the final line")
    check(not s.path(".vesmar/Vesmar").exists(), "a program that cannot run was renamed in")
    s.screenshot(wizard)
    check_equal(wizard.close(), 0, "exit status of the traced window")
    retry = s.open_wizard()
    check_equal(s.run_install(retry), desktop.SUCCESS_TEXT, "a retry without the fault")
    installation.check_installed(s)
    check_equal(retry.close(), 0, "exit status")


def file_in_place_of(s, relative):
    """The folder moved aside and a file at its name; returns how to undo it."""
    folder, aside = s.path(relative), s.path(relative + ".aside")
    folder.rename(aside)
    folder.write_text("not a folder\n")
    return lambda: (folder.unlink(), aside.rename(folder))


def read_only(s, relative):
    s.path(relative).chmod(0o555)
    return lambda: s.path(relative).chmod(0o755)


# name: (how the home is broken, the path the line names, its cause)
SWITCH_BLOCKERS = {
    "the unit folder a file": (lambda s: file_in_place_of(s, UNITS), UNITS,
                               "cannot create directories: Not a directory"),
    "the wants folder a file": (lambda s: file_in_place_of(s, WANTS), WANTS,
                                "cannot create directories: Not a directory"),
    "the updater's folder a file": (lambda s: file_in_place_of(s, ".vesmar-updater"), ".vesmar-updater",
                                    "cannot create directories: Not a directory"),
    "the unit folder read-only": (lambda s: read_only(s, UNITS), UNITS, "cannot write in: Permission denied"),
}


def scenario_an_update_blocked_by_the_home_is_refused_whole(s):
    command_line.install_running_kiosk(s)
    for number, (name, (block, named, cause)) in enumerate(SWITCH_BLOCKERS.items(), start=2):
        command_line.publish_build(s, number)
        running = application_and_services(s)
        undo = block(s)
        check_refused_whole(s, run_setup("install"), [f"filesystem error: {cause} [{s.path(named)}]"],
                            running, name, application_and_services)
        undo()
        result = run_setup("install")
        check_equal(result.returncode, 0, f"{name}: the install once mended; it said {result.stderr!r}")

    # A HOME written with a trailing slash and doubled ones is the same home.
    build = command_line.publish_build(s, len(SWITCH_BLOCKERS) + 2)
    env = dict(os.environ, HOME=str(s.home).replace("/home/", "//home/./") + "/")
    result = run_setup("install", env=env)
    check_equal(result.returncode, 0, f"install with HOME {env['HOME']}; it said {result.stderr!r}")
    check_equal(s.path(".vesmar/Vesmar").read_bytes(), build, "the build installed")


REMOVAL = re.compile(r'^\d+\s+(?:unlinkat\((?:AT_FDCWD|\d+<[^>]*>), |unlink\(|rmdir\()"([^"]+)".*\)\s+=\s+0$')
FLUSH = re.compile(r"^\d+\s+fsync\(\d+<([^>]*)>\)\s+=\s+0")


def scenario_uninstall_flushes_each_folder_after_its_removals(s):
    command_line.install_running_kiosk(s)
    with tempfile.NamedTemporaryFile("r", suffix=".trace") as log:
        result = subprocess.run(["strace", "-f", "-qq", "-y", "-o", log.name, "-e", "trace=unlink,unlinkat,rmdir,fsync",
                                 os.environ["VESMAR_SETUP"], "uninstall"], stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=120, env=command_line.traced_environment())
        lines = log.read().splitlines()
    check_equal(result.returncode, 0, f"uninstall; it said {result.stderr!r}")
    removed_in, flushed_after = {}, {}
    for index, line in enumerate(lines):
        removal, flush = REMOVAL.match(line), FLUSH.match(line)
        if removal:
            removed_in[str(Path(removal.group(1)).parent)] = index
        elif flush:
            flushed_after.setdefault(flush.group(1), []).append(index)
    # The user manager's disable takes the links, and with them an emptied
    # wants folder, itself; what the uninstall removed is in these two.
    check_equal(set(removed_in), {str(s.path(UNITS)), str(s.home), str(s.path(".vesmar")),
                                  str(s.path(".vesmar-updater"))}, "folders removed from")
    for folder in (s.path(UNITS), s.home):
        last = removed_in[str(folder)]
        check(any(index > last for index in flushed_after.get(str(folder), [])),
              f"{folder} was not flushed after its last removal, {lines[last]!r}: {lines[last:]}")
    print("ok: the unit folder and the home flushed after their removals")


SCENARIOS = {name[len("scenario_"):]: f for name, f in globals().items() if name.startswith("scenario_")}
