"""End-to-end scenarios of the command line, vesmar-setup, in the same session
as the window's (tests/e2e/session with E2E_SETUP set): the real user manager,
the test endpoint over real TLS, and for the lock the real window beside it.
"""

import bisect
import fcntl
import hashlib
import json
import os
import pty
import re
import select
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import desktop
import installation
from checks import check, check_equal

USAGE = "Usage: vesmar-setup install [--if-needed] [--json]\n"
HINT = "Try 'vesmar-setup --help' for more information."
ALREADY_RUNNING = "Başka bir kurulum zaten sürüyor"
STAGING = ".vesmar-staging"
UNITS = ("vesmar.service", "vesmar-updater.service")
PROGRESS = re.compile(r" *(\d+)%  +\d+\.\d / \d+\.\d MB  +\d+\.\d MB/s *")
# The redraw interval's bound: at most ten redraws a second.
REDRAWS_PER_SECOND = 10
NO_NETWORK = ["unshare", "--user", "--map-root-user", "--net"]
# The same, as the user itself, for runs that write into the home.
NO_NETWORK_AS_USER = ["unshare", "--user", "--map-current-user", "--net"]


# Every install and rollback of these scenarios proves its build for this
# long, unless it says otherwise; a scenario about the windows gives its own.
PROOF_WINDOW = 3


def proving_line(start=30, proof=PROOF_WINDOW):
    return f"Proving the build: both services active within {start} s, then steady for {proof} s..."


def setup_stages():
    """vesmar-setup's order of the window's status lines: both programs
    verified before the cleanup stops anything; then the proof."""
    return [installation.STAGES[i] for i in (1, 2, 3, 0, 4, 5)] + [proving_line()]


def setup_command(*arguments):
    """vesmar-setup with the arguments, the scenarios' proof window given to
    install and rollback unless they give one."""
    if arguments[:1] in (("install",), ("rollback",)) and not any(
            word.startswith("--proof-window") for word in arguments):
        arguments = (arguments[0], "--proof-window", str(PROOF_WINDOW), *arguments[1:])
    return [os.environ["VESMAR_SETUP"], *arguments]


def check_key_not_shown(*outputs):
    key = os.environ["VESMAR_SETUP_KEY"]
    check(all(key not in output for output in outputs), "the download key was printed")


RETRY_LINE = re.compile(r"retry \d+ of the (application|updater)'s (download|manifest) in [\d.]+ s(, from byte \d+)?: .+")


def without_retries(stderr):
    """The lines of standard error but those of transfers tried again."""
    return [line for line in stderr.splitlines() if not RETRY_LINE.fullmatch(line)]


def traced_environment(env=None):
    """The environment for a program run under strace: LeakSanitizer cannot
    run under ptrace, so a sanitized build is traced without it."""
    sanitizer = os.environ.get("ASAN_OPTIONS")
    if not sanitizer:
        return env
    return {**(env if env is not None else os.environ), "ASAN_OPTIONS": f"{sanitizer}:detect_leaks=0"}


def run_setup(*arguments, prefix=(), env=None):
    """vesmar-setup with standard output and standard error on pipes."""
    if prefix and prefix[0] == "strace":
        env = traced_environment(env)
    result = subprocess.run([*prefix, *setup_command(*arguments)], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=120, env=env)
    check_key_not_shown(result.stdout, result.stderr)
    return result


def run_setup_on_terminal(*arguments, timeout=120):
    """vesmar-setup with standard output on a pseudo-terminal and standard error
    on a pipe. Returns the exit status, the bytes the terminal received, the
    time each byte arrived, and standard error."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen(setup_command(*arguments), stdin=subprocess.DEVNULL,
                               stdout=terminal, stderr=subprocess.PIPE)
    os.close(terminal)
    received, starts, times = b"", [], []
    deadline = time.monotonic() + timeout
    try:
        while True:
            check(time.monotonic() < deadline, f"vesmar-setup {' '.join(arguments)} did not end in {timeout} s")
            if not select.select([controller], [], [], 0.5)[0]:
                continue
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # EIO: the last writer has closed the terminal
                break
            starts.append(len(received))
            times.append(time.monotonic())
            received += chunk
    finally:
        os.close(controller)
        if process.poll() is None:
            process.kill()
    status = process.wait(timeout=10)
    stderr = process.stderr.read().decode()
    process.stderr.close()
    arrival = [times[bisect.bisect_right(starts, offset) - 1] for offset in range(len(received))]
    check_key_not_shown(received.decode(), stderr)
    return status, received, arrival, stderr


def terminal_lines(received):
    """The lines of a terminal's output, each as the list of texts drawn on it
    in turn: a carriage return that ends no line starts a redraw."""
    text = received.decode().replace("\r\n", "\n")
    check(text.endswith("\n"), f"the output does not end with a line: {text!r}")
    return [line.split("\r") for line in text[:-1].split("\n")]


def redraw_times(received, arrival):
    return [arrival[m.start()] for m in re.finditer(rb"\r(?!\n)", received)]


def manual_section(heading):
    """The lines of one .SH section of the manual page, or of one .SS
    subsection when heading starts with .SS."""
    lines = Path(os.environ["VESMAR_SETUP_MANUAL"]).read_text().splitlines()
    section = lines[lines.index(heading) + 1:]
    ends = (".SH", ".SS") if heading.startswith(".SS") else (".SH",)
    return section[:next((i for i, line in enumerate(section) if line.startswith(ends)), len(section))]


def documented_fields(form="status"):
    """Every field path that the manual page documents for FORM --json, with
    COMPONENT spelled out."""
    section = manual_section(f'.SS "{form} \\-\\-json"')
    fields = set()
    for tag, line in zip(section, section[1:]):
        named = re.fullmatch(r"\.I?B (\S+)(?: (\S+))?", line)
        if tag in (".TP", ".TQ") and named:
            path = "".join(part for part in named.groups() if part)
            fields |= {path.replace("COMPONENT", component) for component in ("application", "updater")}
    return fields


def documented_codes():
    section = manual_section(".SH DIFFERENCE CODES")
    codes = {m.group(1).replace("\\-", "-") for tag, line in zip(section, section[1:])
             if tag in (".TP", ".TQ") and (m := re.fullmatch(r"\.B (\S+)", line))}
    return {code.replace("COMPONENT", component) if "COMPONENT" in code else code
            for code in codes for component in ("application", "updater")}


def check_differences(report):
    """Each difference an object with a documented code, its text, and the
    unit exactly for a unit's difference."""
    codes = documented_codes()
    for difference in report["differences"]:
        check(difference["code"] in codes, f"undocumented code {difference['code']!r}; the page has {sorted(codes)}")
        keys = {"code", "text", "unit"} if difference["code"].startswith("unit-") else {"code", "text"}
        check_equal(set(difference), keys, f"keys of the difference {difference['code']}")
        if "unit" in difference:
            check(difference["unit"] in UNITS and difference["text"].startswith(difference["unit"] + ":"),
                  f"unit of {difference}")


def codes_of(report):
    return [difference["code"] for difference in report["differences"]]


def field_paths(value, prefix=""):
    paths = set()
    if isinstance(value, dict):
        for key, child in value.items():
            paths |= {prefix + key} | field_paths(child, prefix + key + ".")
    return paths


def check_fields(report, documented, what):
    """The report's fields are exactly the documented ones, but for those
    inside an object that is null."""
    null_objects = {path for path in field_paths(report) if lookup(report, path) is None}
    expected = {path for path in documented
                if not any(path.startswith(parent + ".") for parent in null_objects)}
    check_equal(field_paths(report), expected, what)


def lookup(report, path):
    for key in path.split("."):
        report = report[key]
    return report


def services_state(s):
    return [(unit, s.systemctl("is-active", unit), s.main_pid(unit))
            for unit in ("vesmar.service", "vesmar-updater.service")]


def status_of(s, expected_exit, prefix=(), requests=True, env=None):
    """Runs status in both forms and checks what holds for every answer: the
    exit status in both, the JSON's fields exactly the documented ones, the
    plain form printing the same differences, only the two manifests
    requested, and nothing changed. Returns the plain output and the JSON."""
    layout, services, before = s.layout(), services_state(s), len(installation.requests(s))
    plain = run_setup("status", prefix=prefix, env=env)
    as_json = run_setup("status", "--json", prefix=prefix, env=env)
    for form, result in (("status", plain), ("status --json", as_json)):
        check_equal(result.returncode, expected_exit, f"exit status of {form}; it said {result.stdout}{result.stderr}")
    report = json.loads(as_json.stdout)
    documented = documented_fields()
    check(len(documented) > 20, f"the manual page documents too few fields: {sorted(documented)}")
    check_fields(report, documented, "JSON fields against the manual page")
    check_equal(report["schema_version"], 1, "schema version")
    check_equal(report["current"], expected_exit == 0, "current")
    check_differences(report)
    plain_lines = plain.stdout.splitlines()
    for difference in report["differences"]:
        check(difference["text"] in plain_lines, f"the plain form lacks the difference {difference['text']!r}")
    manifests = installation.manifest_requests() * 2 if requests else []
    check_equal(installation.requests(s)[before:], manifests, "files requested by status")
    check_equal(s.layout(), layout, "the install layout after status")
    check_equal(services_state(s), services, "the services after status")
    return plain.stdout, report


def check_status_not_gathered(result, expected_exit, reason, what):
    """status --json that could gather no status: its exit status, the one line
    on standard error, and on standard output one object with the documented
    top-level fields, the installation's null and the same line as its error."""
    check_equal((result.returncode, result.stderr), (expected_exit, reason + "\n"), what)
    report = json.loads(result.stdout)
    check_equal(set(report), {path for path in documented_fields() if "." not in path}, f"{what}: fields")
    check_equal(report, {"schema_version": 1, "current": False, "differences": [], "application": None,
                         "updater": None, "manager_reachable": None, "previous": None, "error": reason}, what)


def digest(data):
    return hashlib.sha256(data).hexdigest()


def scenario_install_on_a_terminal_shows_a_rising_progress_line(s):
    s.publish()
    # Two megabytes at one a second, in 16 KiB pieces: libcurl reports many
    # times more often than the line may be redrawn.
    application = installation.APPLICATION + b"#" * (2 * 1000 * 1000)
    Path(s.endpoint, "files", installation.APP_PROGRAM).write_bytes(application)
    s.put(installation.APP_MANIFEST, json.dumps({"hash256": digest(application)}))
    s.behave(installation.APP_PROGRAM, mode="slow", rate=1000 * 1000)
    status, received, arrival, stderr = run_setup_on_terminal("install")
    check_equal(status, 0, f"exit status; standard error said {stderr!r}")
    lines = terminal_lines(received)
    shown = [line[0] for line in lines if len(line) == 1]
    check_equal(shown, setup_stages() + [desktop.SUCCESS_TEXT], "status lines on the terminal")
    check(lines[0] == [setup_stages()[0]] and len(lines[1]) > 1,
          f"no progress line right after the application's status line: {lines[:4]}")
    redraws = lines[1][1:]
    check(all(PROGRESS.fullmatch(r) for r in redraws), f"progress lines: {redraws}")
    percents = [int(PROGRESS.fullmatch(r).group(1)) for r in redraws]
    check(len(percents) >= 5, f"too few redraws of the application's progress: {redraws}")
    check_equal(percents, sorted(percents), "percent over the redraws")
    check_equal(percents[-1], 100, "the last percent of the application")
    megabytes = f"{len(application) / 1e6:.1f}"
    check(f" {megabytes} / {megabytes} MB " in redraws[-1], f"the last redraw: {redraws[-1]!r}")
    times = redraw_times(received, arrival)[:len(redraws)]
    span = times[-1] - times[0]
    # The slack allows for this reader's own delays at either end.
    check(len(redraws) <= span * REDRAWS_PER_SECOND + 5,
          f"{len(redraws)} redraws in {span:.2f} s: more than {REDRAWS_PER_SECOND} a second")
    print(f"{len(redraws)} redraws of the application's progress in {span:.2f} s: {redraws[-1].strip()}")
    installation.check_installed(s, application)
    installation.check_services_running(s)


WRONG_COMMAND_LINES = [[], ["instal"], ["install", "--yes"], ["status", "--yaml"], ["status", "--json", "--json"],
                       ["--json", "status"], ["--help", "install"]]


# Each command's usage: its first line, and what it lists one a line.
COMMAND_USAGES = {
    "install": ("Usage: vesmar-setup install [--if-needed] [--json]",
                ["--if-needed", "--json", "--from DIR", "--application-sha256 HEX", "--updater-sha256 HEX",
                 "--start-window SECONDS", "--proof-window SECONDS", "-h, --help"]),
    "rollback": ("Usage: vesmar-setup rollback [--json] [--start-window SECONDS] [--proof-window SECONDS]",
                 ["--json", "--start-window SECONDS", "--proof-window SECONDS", "-h, --help"]),
    "status": ("Usage: vesmar-setup status [--json] [--from DIR]", ["--json", "--from DIR", "-h, --help"]),
    "fetch": ("Usage: vesmar-setup fetch DIR", ["DIR", "-h, --help"]),
    "uninstall": ("Usage: vesmar-setup uninstall [--json]", ["--json", "-h, --help"]),
}
# A command's -h wins wherever it stands, whatever else is wrong with its words.
COMMAND_HELP_LINES = [["status", "-h"], ["status", "--json", "--help"], ["install", "--if-needed", "-h"],
                      ["install", "--application-sha256", "x", "-h"], ["install", "-h", "--from"],
                      ["fetch", "--help"], ["fetch", "a", "b", "-h"], ["uninstall", "-h", "--json", "--json"],
                      ["rollback", "--proof-window", "-1", "-h"]]


def check_command_help(arguments):
    result = run_setup(*arguments)
    first, listed = COMMAND_USAGES[arguments[0]]
    lines = result.stdout.splitlines()
    check_equal((result.returncode, lines[:1], result.stderr), (0, [first], ""), " ".join(arguments))
    shown = [m.group(1) for line in lines if (m := re.fullmatch(r"  (\S.*?)  +\S.*", line))]
    check_equal(shown, listed, f"what {' '.join(arguments)} lists")


def scenario_wrong_command_lines_exit_2_and_install_prints_plain_lines(s):
    for arguments in WRONG_COMMAND_LINES + [["-x"], ["install", "--if-needed", "now"], ["uninstall", "--yes"],
                                            ["status", "-h", "--yaml"]]:
        result = run_setup(*arguments)
        lines = result.stderr.splitlines()
        check(result.returncode == 2 and result.stdout == "" and len(lines) == 2
              and lines[0].startswith("vesmar-setup: ") and lines[1] == HINT,
              f"vesmar-setup {' '.join(arguments)}: exit {result.returncode}, {result.stdout!r}, {result.stderr!r}")
    for form in ("--help", "-h"):
        result = run_setup(form)
        check_equal((result.returncode, result.stdout[:len(USAGE)], result.stderr), (0, USAGE, ""), form)
    for arguments in COMMAND_HELP_LINES:
        check_command_help(arguments)
    result = run_setup("--version")
    version = re.fullmatch(r"vesmar-setup (\d+\.\d+\.\d+) \(build (\S+)\)\ndownload host: (\S+)\n", result.stdout)
    check(result.returncode == 0 and version and result.stderr == "", f"--version: {result}")
    # The session's /etc/hosts names the download host of this build beside localhost.
    check(version.group(3).split(":")[0] in Path("/etc/hosts").read_text().split(),
          f"download host of --version: {version.group(3)}")
    check_equal(s.layout(), {}, "the install layout after wrong command lines")
    check_equal(installation.requests(s), [], "requests after wrong command lines")

    s.publish()
    result = run_setup("install")
    check_equal(result.returncode, 0, f"exit status; standard error said {result.stderr!r}")
    expected = "".join(line + "\n" for line in setup_stages() + [desktop.SUCCESS_TEXT])
    check_equal(result.stdout, expected, "standard output, with no progress lines")
    installation.check_installed(s)
    installation.check_services_running(s)
    check(not s.path(STAGING).exists(), "the staging folder remains after a successful install")


# name: (how the endpoint breaks, the text on standard error, status lines shown)
FAILURE_ROWS = {
    "application missing": (lambda s: s.behave(installation.APP_PROGRAM, mode="not_found"),
                            "Vesmar hash uyuşmuyor", 2),
    "application cut mid-file": (lambda s: s.behave(installation.APP_PROGRAM, mode="close_after", bytes=10),
                                 "Vesmar indirilemedi", 1),
    "manifest without the key": (lambda s: s.put(installation.APP_MANIFEST, '{"sha256": "x"}'),
                                 "Vesmar hash uyuşmuyor", 2),
    "updater missing": (lambda s: s.behave(installation.UPDATER_PROGRAM, mode="not_found"),
                        "Updater hash uyuşmuyor", 3),
}


def scenario_install_from_a_broken_endpoint_places_nothing(s):
    for name, (break_endpoint, text, shown) in FAILURE_ROWS.items():
        s.repair()
        break_endpoint(s)
        result = run_setup("install")
        try:
            check_equal(result.returncode, 1, "exit status")
            check_equal(without_retries(result.stderr)[:1], [text], "first line of standard error")
            check_equal(result.stdout.splitlines(), setup_stages()[:shown], "status lines")
            # Verified first: a failure before the swap places nothing, even the verified application.
            check_equal(s.layout(), {}, "the install layout")
            check_nothing_executable_staged(s)
        except AssertionError as error:
            raise AssertionError(f"{name}: {error}") from None
        print(f"ok: {name} ends on '{text}'")
    s.repair()
    check_equal(run_setup("install").returncode, 0, "exit status with the endpoint fixed")
    installation.check_installed(s)
    check(not s.path(STAGING).exists(), "the staged files of the failed runs remain")

    # Without a home there is nothing to install into, nor to look at.
    layout, requests = s.layout(), installation.requests(s)
    without_home = {name: value for name, value in os.environ.items() if name != "HOME"}
    for arguments in (["install"], ["install", "--if-needed"], ["status"], ["uninstall"]):
        result = run_setup(*arguments, env=without_home)
        check_equal((result.returncode, result.stdout, result.stderr),
                    (1, "", "HOME ortam değişkeni geçerli değil\n"), f"{' '.join(arguments)} without HOME")
    check_status_not_gathered(run_setup("status", "--json", env=without_home), 1,
                              "HOME ortam değişkeni geçerli değil", "status --json without HOME")
    check_equal(s.layout(), layout, "the install layout after the runs without HOME")
    check_equal(installation.requests(s), requests, "requests without HOME")


def layout_but_download(s):
    """The install layout, leaving out the bytes of a download in progress."""
    return {path: entry[:2] if path.endswith(".tmp") else entry for path, entry in s.layout().items()}


def scenario_install_is_refused_while_the_window_runs(s):
    s.publish()
    # The window's run takes about eight seconds over the application.
    s.behave(installation.APP_PROGRAM, mode="slow", rate=20)
    wizard = s.open_wizard()
    wizard.click_start()
    wizard.wait_for_status(installation.STAGES[1])
    # The status line comes first; the download has begun once its file is there.
    installation.wait_until(lambda: s.path(".vesmar/Vesmar.tmp").exists(), 20, "the window's download to begin")
    layout, requests = layout_but_download(s), installation.requests(s)
    result = run_setup("install")
    check_equal(result.returncode, 75, "exit status while the window's run holds the lock")
    check_equal((result.stdout, result.stderr), ("", ALREADY_RUNNING + "\n"), "output")
    check_equal(layout_but_download(s), layout, "the install layout after the refused run")
    check_equal(installation.requests(s), requests, "requests of the refused run")
    check_equal(wizard.wait_for_final(timeout=60), desktop.SUCCESS_TEXT, "the window's run")
    installation.check_installed(s)
    installation.check_services_running(s)
    s.screenshot(wizard)

    # The lock goes with the run, not with the window.
    s.repair()
    check_equal(run_setup("install").returncode, 0, "exit status once the window's run has ended")
    installation.check_services_running(s, starts=2)
    check_equal(wizard.close(), 0, "exit status of the window")


def scenario_status_reports_each_difference_and_changes_nothing(s):
    s.publish()
    application, updater = digest(installation.APPLICATION), digest(installation.UPDATER)
    _, report = status_of(s, 1)
    check_equal(report["application"]["present"], False, "application present before installing")
    check_equal(report["application"]["sha256"], None, "digest of the absent application")
    check_equal(report["application"]["published_sha256"], application, "published digest")
    check_equal(report["updater"]["unit"]["present"], False, "updater unit present before installing")
    check_equal(codes_of(report)[:1], ["application-missing"], "the first difference before installing")

    check_equal(run_setup("install").returncode, 0, "exit status of install")
    installation.check_services_running(s)
    plain, report = status_of(s, 0)
    check_equal(report["differences"], [], "differences of a fresh installation")
    check(plain.splitlines()[-1].startswith("Current"), f"the plain form's last line: {plain}")
    for name, sha256 in (("application", application), ("updater", updater)):
        component = report[name]
        check_equal((component["sha256"], component["published_sha256"], component["manifest_http_status"],
                     component["executable"], component["current"]), (sha256, sha256, 200, True, True), name)
        unit = component["unit"]
        check_equal((unit["as_written"], unit["linked"], unit["is_enabled"], unit["is_active"]),
                    (True, True, "enabled", "active"), unit["name"])

    build_2 = installation.APPLICATION + b"# build 2\n"
    Path(s.endpoint, "files", installation.APP_PROGRAM).write_bytes(build_2)
    s.put(installation.APP_MANIFEST, json.dumps({"hash256": digest(build_2)}))
    _, report = status_of(s, 1)
    check_equal([(d["code"], d["text"]) for d in report["differences"]],
                [("application-outdated", "application: not current (SHA-256 differs from the published one)")],
                "differences once a new application build is published")
    check_equal((report["application"]["current"], report["updater"]["current"]), (False, True), "current")

    s.repair()
    status_of(s, 0)
    s.systemctl("stop", "vesmar-updater.service")
    _, report = status_of(s, 1)
    check_equal(report["differences"], [{"code": "unit-not-active",
                                         "text": "vesmar-updater.service: not active (is-active: inactive)",
                                         "unit": "vesmar-updater.service"}],
                "differences with the updater stopped")
    s.systemctl("start", "vesmar-updater.service")

    # name: (how the endpoint breaks, run without a network, the component whose manifest fails, why)
    unavailable = {
        "endpoint unreachable": (None, True, "application", "no response"),
        "manifest not found": (lambda: s.behave(installation.APP_MANIFEST, mode="not_found"), False,
                               "application", "HTTP 404"),
        "manifest cut before its body": (lambda: s.behave(installation.UPDATER_MANIFEST, mode="close_after", bytes=0),
                                         False, "updater", "no hash256 value in it"),
    }
    for name, (break_endpoint, offline, failing, why) in unavailable.items():
        s.repair()
        if break_endpoint:
            break_endpoint()
        _, report = status_of(s, 69, prefix=NO_NETWORK if offline else (), requests=not offline)
        difference = {"code": f"{failing}-manifest-unavailable", "text": f"{failing}: manifest cannot be fetched ({why})"}
        check(difference in report["differences"], f"{name}: {difference!r} not in {report['differences']}")
        check_equal(report[failing]["published_sha256"], None, f"{name}: published digest")
        print(f"ok: {name}: exit status 69, '{difference['text']}'")

    # Nothing to compare with: both forms say so in one line, the JSON form
    # in its one object too, and neither looks at the endpoint.
    s.repair()
    layout, before = s.layout(), len(installation.requests(s))
    with tempfile.TemporaryDirectory() as empty:
        for folder in (Path(empty), Path(empty, "missing")):
            reason = f"{folder}: not a bundle (no valid bundle.json in it)"
            plain = run_setup("status", "--from", str(folder))
            check_equal((plain.returncode, plain.stdout, plain.stderr), (69, "", reason + "\n"),
                        f"status --from {folder}")
            check_status_not_gathered(run_setup("status", "--json", "--from", str(folder)), 69, reason,
                                      f"status --json --from {folder}")
    check_equal(installation.requests(s)[before:], [], "requests of status --from a folder that is no bundle")
    check_equal(s.layout(), layout, "the install layout after status --from a folder that is no bundle")



def staged_entries(s):
    folder = s.path(STAGING)
    return sorted(folder.rglob("*")) if folder.exists() else []


def check_nothing_executable_staged(s):
    executable = [str(p) for p in staged_entries(s) if p.is_file() and p.stat().st_mode & 0o111]
    check_equal(executable, [], "executable files in the staging folder")


def kiosk_state(s):
    """What a running kiosk is: both programs, both unit files and their links
    (bytes, modes, targets), and both services with their main process ids."""
    return s.layout(), services_state(s)


def install_running_kiosk(s, starts=1):
    s.publish()
    result = run_setup("install")
    check_equal(result.returncode, 0, f"exit status of the first install; it said {result.stderr!r}")
    check_equal(result.stdout.splitlines(), setup_stages() + [desktop.SUCCESS_TEXT], "status lines of install")
    installation.check_installed(s)
    installation.check_services_running(s, starts)
    check(not s.path(STAGING).exists(), "the staging folder remains after a successful install")


def publish_build(s, number, padding=0):
    """A new application build, so that an install has something to change."""
    build = installation.APPLICATION + f"# build {number}\n".encode() + b"#" * padding
    Path(s.endpoint, "files", installation.APP_PROGRAM).write_bytes(build)
    s.put(installation.APP_MANIFEST, json.dumps({"hash256": digest(build)}))
    return build


# name: (how the endpoint breaks, run without a network, the text on standard error)
KEPT_ROWS = {
    "endpoint down": (None, True, "Vesmar indirilemedi"),
    "updater missing": (lambda s: s.behave(installation.UPDATER_PROGRAM, mode="not_found"), False,
                        "Updater hash uyuşmuyor"),
    "application manifest missing": (lambda s: s.behave(installation.APP_MANIFEST, mode="not_found"), False,
                                     "Vesmar hash uyuşmuyor"),
}


def scenario_a_failed_update_keeps_the_kiosk_running(s):
    install_running_kiosk(s)
    running = kiosk_state(s)
    for number, (name, (break_endpoint, offline, text)) in enumerate(KEPT_ROWS.items(), start=2):
        s.repair()
        publish_build(s, number)
        if break_endpoint:
            break_endpoint(s)
        result = run_setup("install", prefix=NO_NETWORK_AS_USER if offline else ())
        try:
            check_equal(result.returncode, 1, f"exit status; it said {result.stderr!r}")
            check_equal(result.stderr.splitlines()[:1], [text], "first line of standard error")
            check(installation.STAGES[0] not in result.stdout, f"the cleanup ran: {result.stdout!r}")
            check_equal(kiosk_state(s), running, "programs, unit files, links and services")
            check_nothing_executable_staged(s)
        except AssertionError as error:
            raise AssertionError(f"{name}: {error}") from None
        print(f"ok: {name}: exit 1, '{text}', the kiosk runs on with the same main processes")

    s.repair()
    build = publish_build(s, "final")
    result = run_setup("install")
    check_equal(result.returncode, 0, f"exit status with the endpoint back; it said {result.stderr!r}")
    installation.check_installed(s, build)
    installation.check_services_running(s, starts=2)
    check(not s.path(STAGING).exists(), "staged files remain after the update")


def scenario_an_update_killed_mid_download_leaves_the_kiosk_running(s):
    install_running_kiosk(s)
    running = kiosk_state(s)
    # Two megabytes at a hundred kilobytes a second: the kill lands mid-transfer.
    publish_build(s, 2, padding=2 * 1000 * 1000)
    s.behave(installation.APP_PROGRAM, mode="slow", rate=100 * 1000)
    process = subprocess.Popen(setup_command("install"), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        staged = s.path(STAGING) / "Vesmar.tmp"
        installation.wait_until(lambda: staged.exists() and staged.stat().st_size > 0, 30, "the download to begin")
    finally:
        process.send_signal(signal.SIGKILL)
        process.wait(timeout=10)
    check(staged.stat().st_size < 2 * 1000 * 1000, "the download had ended before the kill")
    check_equal(kiosk_state(s), running, "programs, unit files, links and services after the kill")
    check_nothing_executable_staged(s)
    print(f"killed with {staged.stat().st_size} bytes staged; the kiosk runs on")

    s.behave(installation.APP_PROGRAM, mode="normal")
    build = publish_build(s, 3)
    result = run_setup("install")
    check_equal(result.returncode, 0, f"exit status of the next install; it said {result.stderr!r}")
    installation.check_installed(s, build)
    check(not s.path(STAGING).exists(), "the next install left the killed run's staged files")


def without_session_environment():
    return {name: value for name, value in os.environ.items()
            if name not in ("XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS")}


def scenario_install_reaches_the_user_manager_without_session_variables(s):
    env = without_session_environment()
    # Without the fallback, this environment reaches no user manager at all.
    plain = subprocess.run(["systemctl", "--user", "is-system-running"], env=env, capture_output=True, text=True)
    check(plain.stdout.strip() in ("", "offline"), f"systemctl reached a manager: {plain.stdout!r}")
    s.publish()
    result = run_setup("install", env=env)
    check_equal(result.returncode, 0, f"exit status; it said {result.stderr!r}")
    check_equal(result.stdout.splitlines()[-1:], [desktop.SUCCESS_TEXT], "last line")
    installation.check_installed(s)
    installation.check_services_running(s)
    _, report = status_of(s, 0, env=env)
    check_equal(report["manager_reachable"], True, "manager_reachable without the session's variables")


def scenario_install_exits_3_when_a_service_does_not_run(s):
    s.publish()
    # A user manager that cannot be reached: one difference of its own, and
    # an install that places the files but does not claim the services run.
    with tempfile.TemporaryDirectory() as empty_runtime:
        env = dict(without_session_environment(), XDG_RUNTIME_DIR=empty_runtime)
        _, report = status_of(s, 1, env=env)
        check_equal(report["manager_reachable"], False, "manager_reachable")
        check_equal([c for c in codes_of(report) if c in ("unit-not-enabled", "unit-not-active", "manager-unreachable")],
                    ["manager-unreachable"], "differences without a manager")
        result = run_setup("install", env=env)
        check_equal(result.returncode, 3, f"exit status without a manager; it said {result.stderr!r}")
        check(desktop.SUCCESS_TEXT not in result.stdout, f"success claimed: {result.stdout!r}")
        # Nothing can be proved without a manager: the switch stands for a run that can.
        check_equal(result.stderr.splitlines()[-2:],
                    ["vesmar.service, vesmar-updater.service: not active, the user manager cannot be reached",
                     "the switch is unfinished; the next vesmar-setup install finishes it"],
                    "the lines naming the units and the switch")
        installation.check_installed(s)
    _, report = status_of(s, 1)
    check_equal(codes_of(report), ["unit-not-active", "unit-not-active", "build-unproven"],
                "differences once the manager answers")

    # A published application that exits at once: its unit never stays
    # active. Without a proof, it stays in place and the run says so.
    failing = b"#!/bin/sh\nexit 3\n"
    Path(s.endpoint, "files", installation.APP_PROGRAM).write_bytes(failing)
    s.put(installation.APP_MANIFEST, json.dumps({"hash256": digest(failing)}))
    result = run_setup("install", "--proof-window", "0")
    check_equal(result.returncode, 3, f"exit status; it said {result.stderr!r}")
    check(desktop.SUCCESS_TEXT not in result.stdout, f"success claimed: {result.stdout!r}")
    last = result.stderr.splitlines()[-1]
    check(last.startswith("vesmar.service: not active (is-active: ") and "vesmar-updater" not in last,
          f"the line naming the unit: {last!r}")
    check_equal(s.path(".vesmar/Vesmar").read_bytes(), failing, "the application is in place")
    check_equal(s.systemctl("is-active", "vesmar-updater.service"), "active", "the updater")
    print(f"exit 3: {last}")


def expected_removals(s):
    units = s.path(".config/systemd/user")
    return {str(p) for p in (units / "vesmar.service", units / "vesmar-updater.service",
                             units / "default.target.wants/vesmar.service",
                             units / "default.target.wants/vesmar-updater.service",
                             s.path(".vesmar"), s.path(".vesmar-updater"), s.path(STAGING))}


def check_removed(s, pids):
    left = {key: entry for key, entry in s.layout().items() if entry[0] != "folder"}
    check_equal(left, {}, "the install layout after uninstall")
    check(not s.path(".vesmar").exists() and not s.path(STAGING).exists(), "install folders remain")
    for unit in UNITS:
        check_equal(s.systemctl("is-active", unit), "inactive", f"state of {unit}")
        check_equal(s.systemctl("show", "-p", "LoadState", "--value", unit), "not-found", f"{unit} still loaded")
    for pid in pids:
        check(not Path(f"/proc/{pid}").exists(), f"the service process {pid} still runs")


def scenario_uninstall_removes_the_kiosk_and_refuses_while_busy(s):
    install_running_kiosk(s)
    running = kiosk_state(s)
    # A run that was cut off left staged files: they go too.
    s.path(STAGING).mkdir()
    s.path(STAGING).joinpath("updater.tmp").write_bytes(b"cut")

    descriptor = os.open(s.home, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX)
        for arguments in (["uninstall"], ["uninstall", "--json"]):
            busy = run_setup(*arguments)
            check_equal((busy.returncode, busy.stderr), (75, ALREADY_RUNNING + "\n"), f"{arguments} while busy")
        check_equal(json.loads(busy.stdout), {"schema_version": 1, "outcome": "failed", "removed": [],
                                              "error": ALREADY_RUNNING}, "uninstall --json while busy")
        check_equal(kiosk_state(s), running, "the kiosk after a busy uninstall")
    finally:
        os.close(descriptor)

    pids = [pid for _, _, pid in running[1]]
    result = run_setup("uninstall")
    check_equal((result.returncode, result.stderr), (0, ""), "uninstall")
    check_equal(set(result.stdout.splitlines()), expected_removals(s), "the removed paths it lists")
    check_removed(s, pids)
    again = run_setup("uninstall")
    check_equal((again.returncode, again.stdout, again.stderr), (0, "", ""), "a second uninstall")
    as_json = run_setup("uninstall", "--json")
    check_equal(as_json.returncode, 0, "a second uninstall --json")
    report = json.loads(as_json.stdout)
    check_equal(set(report), documented_fields("uninstall"), "uninstall --json fields against the manual page")
    check_equal(report, {"schema_version": 1, "outcome": "unchanged", "removed": [], "error": None},
                "uninstall --json with nothing installed")

    install_running_kiosk(s, starts=2)
    pids = [pid for _, _, pid in services_state(s)]
    report = json.loads(run_setup("uninstall", "--json").stdout)
    check_equal((report["outcome"], set(report["removed"])), ("removed", expected_removals(s) - {str(s.path(STAGING))}),
                "uninstall --json of an installation")
    check_removed(s, pids)


def unit_drop_in(s, unit):
    return s.path(f".config/systemd/user/{unit}.d/refuse-stop.conf")


def check_uninstall_refused(s, env, line, what):
    """Both forms of an uninstall whose services could not be stopped: exit 1,
    the line naming the cause, nothing removed."""
    layout = s.layout()
    plain = run_setup("uninstall", env=env)
    check_equal((plain.returncode, plain.stdout, plain.stderr), (1, "", line + "\n"), f"uninstall {what}")
    as_json = run_setup("uninstall", "--json", env=env)
    check_equal((as_json.returncode, as_json.stderr), (1, line + "\n"), f"uninstall --json {what}")
    check_equal(json.loads(as_json.stdout), {"schema_version": 1, "outcome": "failed", "removed": [],
                                             "error": line}, f"uninstall --json {what}")
    check_equal(s.layout(), layout, f"the install layout after uninstall {what}")
    print(f"ok: {what}: exit 1, '{line}', nothing removed")


def scenario_uninstall_keeps_services_it_cannot_stop_and_finishes_later(s):
    install_running_kiosk(s)
    running = kiosk_state(s)
    # No user manager to stop the services: they would run on from removed files.
    with tempfile.TemporaryDirectory() as empty_runtime:
        env = dict(without_session_environment(), XDG_RUNTIME_DIR=empty_runtime)
        check_uninstall_refused(s, env, "vesmar.service, vesmar-updater.service: not stopped, "
                                "the user manager cannot be reached", "without a user manager")
    check_equal(kiosk_state(s), running, "the kiosk after an uninstall without a user manager")

    # A unit that will not stop.
    drop_in = unit_drop_in(s, "vesmar-updater.service")
    drop_in.parent.mkdir()
    drop_in.write_text("[Unit]\nRefuseManualStop=yes\n")
    s.systemctl("daemon-reload")
    updater_pid = s.main_pid("vesmar-updater.service")
    check_uninstall_refused(s, None, "vesmar-updater.service: not stopped (is-active: active)",
                            "with a unit that will not stop")
    check_equal((s.systemctl("is-active", "vesmar-updater.service"), s.main_pid("vesmar-updater.service")),
                ("active", updater_pid), "the updater that refused to stop")
    drop_in.unlink()
    drop_in.parent.rmdir()
    s.systemctl("daemon-reload")

    # A removal that fails part-way (an I/O error at the updater), in each
    # form: what went before it is listed.
    units = s.path(".config/systemd/user")
    gone_first = {str(p) for p in (units / "default.target.wants/vesmar.service",
                                   units / "default.target.wants/vesmar-updater.service",
                                   units / "vesmar.service", units / "vesmar-updater.service", s.path(".vesmar"))}
    for starts, arguments in ((2, ["uninstall"]), (3, ["uninstall", "--json"])):
        install_running_kiosk(s, starts=starts)
        result = run_setup(*arguments, prefix=["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=unlink,unlinkat",
                                               "-P", str(s.path(".vesmar-updater/vesmar_updater")),
                                               "-e", "inject=unlink,unlinkat:error=EIO"])
        check_equal(result.returncode, 1, f"exit status of {' '.join(arguments)} failing part-way")
        lines = result.stderr.splitlines()
        check(len(lines) == 1 and "Input/output error" in lines[0] and ".vesmar-updater" in lines[0],
              f"standard error of {' '.join(arguments)} failing part-way: {result.stderr!r}")
        if "--json" in arguments:
            report = json.loads(result.stdout)
            check_equal((report["outcome"], report["error"]), ("failed", lines[0]), "uninstall --json failing part-way")
            listed = report["removed"]
        else:
            listed = result.stdout.splitlines()
        check_equal(set(listed), gone_first, f"what {' '.join(arguments)} failing part-way lists")
        check(s.path(".vesmar-updater/vesmar_updater").is_file(), "the updater's folder went after all")
        for unit in UNITS:
            check_equal(s.systemctl("is-active", unit), "inactive", f"state of {unit} after the failed removal")
        print(f"ok: {' '.join(arguments)} failing part-way lists {len(listed)} paths: {lines[0]}")

    # The next one finishes the removal, the build an earlier update kept with
    # it; with nothing left, no manager is needed.
    result = run_setup("uninstall")
    check_equal((result.returncode, result.stdout, result.stderr),
                (0, f"{s.path('.vesmar-updater')}\n{s.path('.vesmar-previous')}\n", ""),
                "the uninstall after the part-way failure")
    check_removed(s, [])
    with tempfile.TemporaryDirectory() as empty_runtime:
        env = dict(without_session_environment(), XDG_RUNTIME_DIR=empty_runtime)
        again = run_setup("uninstall", env=env)
        check_equal((again.returncode, again.stdout, again.stderr), (0, "", ""),
                    "uninstall of nothing without a user manager")


def install_json(s, *options, prefix=()):
    """install --json with options: the exit status, the one object on
    standard output, and standard error, which carries the status lines."""
    result = run_setup("install", "--json", *options, prefix=prefix)
    report = json.loads(result.stdout)
    check_equal(set(report), documented_fields("install"), "install --json fields against the manual page")
    check_equal(report["schema_version"], 1, "schema version")
    if report["status"] is not None:
        check_fields(report["status"], documented_fields("status"), "the status inside install --json")
        check_differences(report["status"])
    return result.returncode, report, result.stderr


def scenario_install_if_needed_installs_only_a_newer_build(s):
    install_running_kiosk(s)
    running, before = kiosk_state(s), len(installation.requests(s))
    result = run_setup("install", "--if-needed")
    check_equal((result.returncode, result.stdout, result.stderr), (0, "", ""), "install --if-needed when current")
    status, report, _ = install_json(s, "--if-needed")
    check_equal((status, report["outcome"], report["error"], report["status"]["current"]),
                (0, "unchanged", None, True), "install --if-needed --json when current")
    check_equal(kiosk_state(s), running, "the kiosk after install --if-needed on a current home")
    manifests = installation.manifest_requests()
    # Each form compares once; the JSON form's status is that comparison's.
    check_equal(installation.requests(s)[before:], manifests * 2, "files requested when current")

    # name: (how the endpoint breaks, run without a network, the line on standard error)
    unavailable = {
        "endpoint down": (None, True, "the download endpoint cannot be reached"),
        "manifest not found": (lambda: s.behave(installation.APP_MANIFEST, mode="not_found"), False,
                               "application: manifest cannot be fetched (HTTP 404)"),
    }
    for name, (break_endpoint, offline, line) in unavailable.items():
        s.repair()
        publish_build(s, 2)
        if break_endpoint:
            break_endpoint()
        prefix = NO_NETWORK_AS_USER if offline else ()
        result = run_setup("install", "--if-needed", prefix=prefix)
        check_equal((result.returncode, result.stdout, result.stderr), (69, "", line + "\n"), name)
        status, report, _ = install_json(s, "--if-needed", prefix=prefix)
        check_equal((status, report["outcome"], report["error"]), (69, "failed", line), f"{name}, --json")
        check_equal(kiosk_state(s), running, f"the kiosk after {name}")

    s.repair()
    s.behave(installation.UPDATER_PROGRAM, mode="not_found")
    build = publish_build(s, 3)
    status, report, stderr = install_json(s, "--if-needed")
    check_equal((status, report["outcome"], report["error"], report["cause"]),
                (1, "failed", "Updater hash uyuşmuyor", "HTTP 404"), "a failed install --json")
    check_equal(report["status"]["application"]["sha256"], digest(installation.APPLICATION), "the kept application")
    check_equal(kiosk_state(s), running, "the kiosk after a failed install --json")

    s.behave(installation.UPDATER_PROGRAM, mode="normal")
    status, report, stderr = install_json(s, "--if-needed")
    check_equal((status, report["outcome"], report["error"], report["cause"]), (0, "installed", None, None),
                "install --if-needed --json of a new build")
    check_equal(stderr.splitlines()[-1], desktop.SUCCESS_TEXT, "the last status line, on standard error")
    check(all(line in stderr.splitlines() for line in setup_stages()), f"status lines on standard error: {stderr!r}")
    check_equal((report["status"]["current"], report["status"]["application"]["sha256"]), (True, digest(build)),
                "the status at the end")
    installation.check_installed(s, build)
    installation.check_services_running(s, starts=2)


SCENARIOS = {name[len("scenario_"):]: f for name, f in globals().items() if name.startswith("scenario_")}
