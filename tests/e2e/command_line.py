"""End-to-end scenarios of the command line, vesmar-setup, in the same session
as the window's (tests/e2e/session with E2E_SETUP set): the real user manager,
the test endpoint over real TLS, and for the lock the real window beside it.
"""

import bisect
import hashlib
import json
import os
import pty
import re
import select
import subprocess
import time
from pathlib import Path

# scenarios.py is the program that runs these; its helpers, and its idea of
# a correct installation, are shared from there.
import __main__ as scenarios

USAGE = "Usage: vesmar-setup install\n"
ALREADY_RUNNING = "Başka bir kurulum zaten sürüyor"
PROGRESS = re.compile(r" *(\d+)%  +\d+\.\d / \d+\.\d MB  +\d+\.\d MB/s *")
# The redraw interval's bound: at most ten redraws a second.
REDRAWS_PER_SECOND = 10
NO_NETWORK = ["unshare", "--user", "--map-root-user", "--net"]


def check(condition, message):
    scenarios.check(condition, message)


def check_equal(actual, expected, what):
    scenarios.check_equal(actual, expected, what)


def check_key_not_shown(*outputs):
    key = os.environ["VESMAR_SETUP_KEY"]
    check(all(key not in output for output in outputs), "the download key was printed")


def run_setup(*arguments, prefix=(), env=None):
    """vesmar-setup with standard output and standard error on pipes."""
    result = subprocess.run([*prefix, os.environ["VESMAR_SETUP"], *arguments], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=120, env=env)
    check_key_not_shown(result.stdout, result.stderr)
    return result


def run_setup_on_terminal(*arguments, timeout=120):
    """vesmar-setup with standard output on a pseudo-terminal and standard error
    on a pipe. Returns the exit status, the bytes the terminal received, the
    time each byte arrived, and standard error."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen([os.environ["VESMAR_SETUP"], *arguments], stdin=subprocess.DEVNULL,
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


def documented_fields():
    """Every field path that the manual page's JSON OUTPUT section documents,
    with COMPONENT spelled out."""
    lines = Path(os.environ["VESMAR_SETUP_MANUAL"]).read_text().splitlines()
    section = lines[lines.index(".SH JSON OUTPUT") + 1:]
    section = section[:next(i for i, line in enumerate(section) if line.startswith(".SH"))]
    fields = set()
    for tag, line in zip(section, section[1:]):
        named = re.fullmatch(r"\.I?B (\S+)(?: (\S+))?", line)
        if tag in (".TP", ".TQ") and named:
            path = "".join(part for part in named.groups() if part)
            fields |= {path.replace("COMPONENT", component) for component in ("application", "updater")}
    return fields


def field_paths(value, prefix=""):
    paths = set()
    if isinstance(value, dict):
        for key, child in value.items():
            paths |= {prefix + key} | field_paths(child, prefix + key + ".")
    return paths


def services_state(s):
    return [(unit, s.systemctl("is-active", unit), s.main_pid(unit))
            for unit in ("vesmar.service", "vesmar-updater.service")]


def status_of(s, expected_exit, prefix=(), requests=True):
    """Runs status in both forms and checks what holds for every answer: the
    exit status in both, the JSON's fields exactly the documented ones, the
    plain form printing the same differences, only the two manifests
    requested, and nothing changed. Returns the plain output and the JSON."""
    layout, services, before = s.layout(), services_state(s), len(scenarios.requests(s))
    plain = run_setup("status", prefix=prefix)
    as_json = run_setup("status", "--json", prefix=prefix)
    for form, result in (("status", plain), ("status --json", as_json)):
        check_equal(result.returncode, expected_exit, f"exit status of {form}; it said {result.stdout}{result.stderr}")
    report = json.loads(as_json.stdout)
    documented = documented_fields()
    check(len(documented) > 20, f"the manual page documents too few fields: {sorted(documented)}")
    check_equal(field_paths(report), documented, "JSON fields against the manual page")
    check_equal(report["current"], expected_exit == 0, "current")
    plain_lines = plain.stdout.splitlines()
    for difference in report["differences"]:
        check(difference in plain_lines, f"the plain form lacks the difference {difference!r}")
    manifests = [scenarios.APP_MANIFEST, scenarios.UPDATER_MANIFEST] * 2 if requests else []
    check_equal(scenarios.requests(s)[before:], manifests, "files requested by status")
    check_equal(s.layout(), layout, "the install layout after status")
    check_equal(services_state(s), services, "the services after status")
    return plain.stdout, report


def digest(data):
    return hashlib.sha256(data).hexdigest()


def scenario_cli_install_terminal(s):
    s.publish()
    # Two megabytes at one a second, in 16 KiB pieces: libcurl reports many
    # times more often than the line may be redrawn.
    application = scenarios.APPLICATION + b"#" * (2 * 1000 * 1000)
    Path(s.endpoint, "files", scenarios.APP_PROGRAM).write_bytes(application)
    s.put(scenarios.APP_MANIFEST, json.dumps({"hash256": digest(application)}))
    s.behave(scenarios.APP_PROGRAM, mode="slow", rate=1000 * 1000)
    status, received, arrival, stderr = run_setup_on_terminal("install")
    check_equal(status, 0, f"exit status; standard error said {stderr!r}")
    lines = terminal_lines(received)
    shown = [line[0] for line in lines if len(line) == 1]
    check_equal(shown, scenarios.STAGES + [scenarios.SUCCESS_TEXT], "status lines on the terminal")
    check(lines[1] == [scenarios.STAGES[1]] and len(lines[2]) > 1,
          f"no progress line right after the application's status line: {lines[:4]}")
    redraws = lines[2][1:]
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
    scenarios.check_installed(s, application)
    scenarios.check_services_running(s)


WRONG_COMMAND_LINES = [[], ["instal"], ["install", "--yes"], ["status", "--yaml"], ["status", "--json", "--json"],
                       ["--json", "status"], ["--help", "install"]]


def scenario_cli_install_pipe(s):
    for arguments in WRONG_COMMAND_LINES:
        result = run_setup(*arguments)
        check_equal((result.returncode, result.stdout, result.stderr[:len(USAGE)]), (2, "", USAGE),
                    f"vesmar-setup {' '.join(arguments)}")
    result = run_setup("--help")
    check_equal((result.returncode, result.stdout[:len(USAGE)], result.stderr), (0, USAGE, ""), "--help")
    check_equal(s.layout(), {}, "the install layout after wrong command lines")
    check_equal(scenarios.requests(s), [], "requests after wrong command lines")

    s.publish()
    result = run_setup("install")
    check_equal(result.returncode, 0, f"exit status; standard error said {result.stderr!r}")
    expected = "".join(line + "\n" for line in scenarios.STAGES + [scenarios.SUCCESS_TEXT])
    check_equal(result.stdout, expected, "standard output, with no progress lines")
    scenarios.check_installed(s)
    scenarios.check_services_running(s)


# name: (how the endpoint breaks, the text on standard error (the red line's text,
# then the cause of a failed transfer; {remaining}: the bytes of the application
# that a cut left unsent), status lines shown, application placed)
FAILURE_ROWS = {
    "application missing": (lambda s: s.behave(scenarios.APP_PROGRAM, mode="not_found"),
                            "Vesmar hash uyuşmuyor\nHTTP 404", 3, False),
    "application cut mid-file": (lambda s: s.behave(scenarios.APP_PROGRAM, mode="close_after", bytes=10),
                                 "Vesmar indirilemedi\ntransfer closed with {remaining} bytes remaining to read",
                                 2, False),
    "manifest without the key": (lambda s: s.put(scenarios.APP_MANIFEST, '{"sha256": "x"}'),
                                 "Vesmar hash uyuşmuyor", 3, False),
    "updater missing": (lambda s: s.behave(scenarios.UPDATER_PROGRAM, mode="not_found"),
                        "Updater hash uyuşmuyor\nHTTP 404", 4, True),
}


def scenario_cli_install_failures(s):
    for name, (break_endpoint, text, shown, application_placed) in FAILURE_ROWS.items():
        s.repair()
        break_endpoint(s)
        result = run_setup("install")
        try:
            check_equal(result.returncode, 1, "exit status")
            remaining = len(scenarios.APPLICATION) - 10
            check_equal(result.stderr, text.format(remaining=remaining) + "\n", "standard error")
            check_equal(result.stdout.splitlines(), scenarios.STAGES[:shown], "status lines")
            check_equal(s.path(".vesmar/Vesmar").exists(), application_placed, "application under its final name")
            check(not s.path(".vesmar-updater/vesmar_updater").exists(), "an unverified updater was placed")
        except AssertionError as error:
            raise AssertionError(f"{name}: {error}") from None
        print(f"ok: {name} ends on '{text}'")
    s.repair()
    check_equal(run_setup("install").returncode, 0, "exit status with the endpoint fixed")
    scenarios.check_installed(s)

    # Without a home there is nothing to install into, nor to look at.
    layout, requests = s.layout(), scenarios.requests(s)
    without_home = {name: value for name, value in os.environ.items() if name != "HOME"}
    for arguments in (["install"], ["status"], ["status", "--json"]):
        result = run_setup(*arguments, env=without_home)
        check_equal((result.returncode, result.stdout, result.stderr),
                    (1, "", "HOME ortam değişkeni geçerli değil\n"), f"{' '.join(arguments)} without HOME")
    check_equal(s.layout(), layout, "the install layout after the runs without HOME")
    check_equal(scenarios.requests(s), requests, "requests without HOME")


def layout_but_download(s):
    """The install layout, leaving out the bytes of a download in progress."""
    return {path: entry[:2] if path.endswith(".tmp") else entry for path, entry in s.layout().items()}


def scenario_cli_install_locked(s):
    s.publish()
    # The window's run takes about eight seconds over the application.
    s.behave(scenarios.APP_PROGRAM, mode="slow", rate=20)
    wizard = s.open_wizard()
    wizard.click_start()
    wizard.wait_for_status(scenarios.STAGES[1])
    # The status line comes first; the download has begun once its file is there.
    scenarios.wait_until(lambda: s.path(".vesmar/Vesmar.tmp").exists(), 20, "the window's download to begin")
    layout, requests = layout_but_download(s), scenarios.requests(s)
    result = run_setup("install")
    check_equal(result.returncode, 75, "exit status while the window's run holds the lock")
    check_equal((result.stdout, result.stderr), ("", ALREADY_RUNNING + "\n"), "output")
    check_equal(layout_but_download(s), layout, "the install layout after the refused run")
    check_equal(scenarios.requests(s), requests, "requests of the refused run")
    check_equal(wizard.wait_for_final(timeout=60), scenarios.SUCCESS_TEXT, "the window's run")
    scenarios.check_installed(s)
    scenarios.check_services_running(s)
    s.screenshot(wizard)

    # The lock goes with the run, not with the window.
    s.repair()
    check_equal(run_setup("install").returncode, 0, "exit status once the window's run has ended")
    scenarios.check_services_running(s, starts=2)
    check_equal(wizard.close(), 0, "exit status of the window")


def scenario_cli_status(s):
    s.publish()
    application, updater = digest(scenarios.APPLICATION), digest(scenarios.UPDATER)
    _, report = status_of(s, 1)
    check_equal(report["application"]["present"], False, "application present before installing")
    check_equal(report["application"]["sha256"], None, "digest of the absent application")
    check_equal(report["application"]["published_sha256"], application, "published digest")
    check_equal(report["updater"]["unit"]["present"], False, "updater unit present before installing")
    check(report["differences"][0].startswith("application: missing"), f"differences: {report['differences']}")

    check_equal(run_setup("install").returncode, 0, "exit status of install")
    scenarios.check_services_running(s)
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

    build_2 = scenarios.APPLICATION + b"# build 2\n"
    Path(s.endpoint, "files", scenarios.APP_PROGRAM).write_bytes(build_2)
    s.put(scenarios.APP_MANIFEST, json.dumps({"hash256": digest(build_2)}))
    _, report = status_of(s, 1)
    check_equal(report["differences"], ["application: not current (SHA-256 differs from the published one)"],
                "differences once a new application build is published")
    check_equal((report["application"]["current"], report["updater"]["current"]), (False, True), "current")

    s.repair()
    status_of(s, 0)
    s.systemctl("stop", "vesmar-updater.service")
    _, report = status_of(s, 1)
    check_equal(report["differences"], ["vesmar-updater.service: not active (is-active: inactive)"],
                "differences with the updater stopped")
    s.systemctl("start", "vesmar-updater.service")

    # name: (how the endpoint breaks, run without a network, the component whose manifest fails, why)
    unavailable = {
        "endpoint unreachable": (None, True, "application", "no response"),
        "manifest not found": (lambda: s.behave(scenarios.APP_MANIFEST, mode="not_found"), False,
                               "application", "HTTP 404"),
        "manifest cut before its body": (lambda: s.behave(scenarios.UPDATER_MANIFEST, mode="close_after", bytes=0),
                                         False, "updater", "no hash256 value in it"),
    }
    for name, (break_endpoint, offline, failing, why) in unavailable.items():
        s.repair()
        if break_endpoint:
            break_endpoint()
        _, report = status_of(s, 69, prefix=NO_NETWORK if offline else (), requests=not offline)
        difference = f"{failing}: manifest cannot be fetched ({why})"
        check(difference in report["differences"], f"{name}: {difference!r} not in {report['differences']}")
        check_equal(report[failing]["published_sha256"], None, f"{name}: published digest")
        print(f"ok: {name}: exit status 69, '{difference}'")


SCENARIOS = {name[len("scenario_"):]: f for name, f in globals().items() if name.startswith("scenario_")}
