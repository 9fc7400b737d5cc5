"""End-to-end scenarios of links that drop and servers that trickle, in the
session of tests/e2e/session with E2E_SETUP set: vesmar-setup tries a cut
transfer again asking only for the missing bytes (the endpoint's log shows
what was asked and sent), gives up on a trickle within its deadline and lets
the next run have the lock, and says "no space left" for a full disk at a
download's last flush, injected with strace.
"""

import json
import tempfile
import time
from pathlib import Path

import causes
import command_line
import installation
from checks import check, check_equal
from command_line import RETRY_LINE, STAGING, kiosk_state, publish_build, run_setup, without_retries

# The floor rate's time, and the deadline of a transfer of N bytes.
FLOOR_SECONDS = 15
DEADLINE_ALLOWANCE = 120
DEADLINE_BYTES_PER_SECOND = 8192
FIRST_WAIT = 0.5
DISK_FULL = "no space left: the file system is full"


def program_requests(s, before):
    """The application's requests since the log held before lines."""
    log = Path(s.endpoint, "requests.log").read_text().splitlines()
    return [entry for entry in map(json.loads, log[before:]) if entry["file"] == installation.APP_PROGRAM]


def log_length(s):
    log = Path(s.endpoint, "requests.log")
    return len(log.read_text().splitlines()) if log.exists() else 0


def retry_lines(stderr):
    return [line for line in stderr.splitlines() if RETRY_LINE.fullmatch(line)]


def install_json(prefix=()):
    result = run_setup("install", "--json", prefix=prefix)
    return result, json.loads(result.stdout)


def check_cut_install(s, build, cut, times):
    """install --json across `times` cuts every `cut` bytes of the answer: the build
    installed, each retry asking for the bytes after those it has, about one
    program sent in all."""
    before = log_length(s)
    result, report = install_json()
    check_equal((result.returncode, report["outcome"], report["retries"]), (0, "installed", times),
                f"exit status, outcome and retries; standard error said {result.stderr!r}")
    check_equal(s.path(".vesmar/Vesmar").read_bytes(), build, "the installed application")
    requests = program_requests(s, before)
    check_equal([r["range"] for r in requests], [None] + [f"bytes={cut * n}-" for n in range(1, times + 1)],
                "the ranges asked for")
    check(all(r["if_range"] for r in requests[1:]), f"a range without its validator: {requests}")
    check_equal([r["status"] for r in requests], [200] + [206] * times, "the statuses answered")
    sent = sum(r["sent"] for r in requests)
    check(len(build) <= sent <= len(build) * 1.01, f"{sent} bytes sent for a program of {len(build)}")
    expected = [f"retry {n} of the application's download in {FIRST_WAIT:g} s, from byte {cut * n}: "
                f"transfer closed with {len(build) - cut * n} bytes remaining to read" for n in range(1, times + 1)]
    check_equal(retry_lines(result.stderr), expected, "the retry lines")
    return sent


def scenario_a_cut_download_resumes_from_its_last_byte(s):
    command_line.install_running_kiosk(s)
    build = publish_build(s, 2, padding=1_000_000)
    s.behave(installation.APP_PROGRAM, mode="cut", bytes=300_000, times=3)
    sent = check_cut_install(s, build, 300_000, 3)
    installation.check_services_running(s, starts=2)
    print(f"ok: three cuts, {sent} bytes sent for a program of {len(build)}")

    # A server that ignores ranges sends the whole file again.
    build = publish_build(s, 3, padding=1_000_000)
    s.behave(installation.APP_PROGRAM, mode="cut", bytes=300_000, times=1, ranges=False)
    before = log_length(s)
    result, report = install_json()
    check_equal((result.returncode, report["retries"]), (0, 1), f"exit status and retries: {result.stderr!r}")
    check_equal(s.path(".vesmar/Vesmar").read_bytes(), build, "the application after the whole file again")
    requests = program_requests(s, before)
    check_equal([(r["range"], r["status"], r["sent"]) for r in requests],
                [(None, 200, 300_000), ("bytes=300000-", 200, len(build))], "the requests")
    print("ok: a server that ignores ranges: the whole file again")

    # fetch resumes the same way, and the bundle installs.
    build = publish_build(s, 4, padding=1_000_000)
    s.behave(installation.APP_PROGRAM, mode="cut", bytes=400_000, times=2)
    bundle = Path(s.home, "resumed-bundle")
    result = run_setup("fetch", str(bundle))
    check_equal((result.returncode, len(retry_lines(result.stderr))), (0, 2), f"fetch: {result.stderr!r}")
    check_equal(Path(bundle, "Vesmar.lin").read_bytes(), build, "the fetched application")

    # An outage is no accident of the link: no retry, its line at once.
    s.repair()
    running = kiosk_state(s)
    with tempfile.TemporaryDirectory() as folder:
        host = causes.download_host()
        prefix = causes.with_files(folder, hosts=causes.LOCALHOST + f"127.0.0.2 {host}\n")
        started = time.monotonic()
        result, report = install_json(prefix=prefix)
        took = time.monotonic() - started
    check_equal((result.returncode, report["retries"], retry_lines(result.stderr)), (1, 0, []),
                f"an outage: exit status, retries, retry lines; it said {result.stderr!r}")
    # With --json the status lines go to standard error too, before the red line's.
    lines = without_retries(result.stderr)
    check(lines[1:2] == ["Vesmar indirilemedi"] and lines[2].startswith(f"Failed to connect to {host} port 443"),
          f"the outage's lines: {lines}")
    check(took < FIRST_WAIT * 4, f"the outage took {took:.2f} s to report")
    check_equal(kiosk_state(s), running, "the kiosk after the outage")
    print(f"ok: an outage: no retry, its line after {took:.2f} s")


def application_percents(received):
    """Every percent the terminal showed for the application's download, in order."""
    lines = command_line.terminal_lines(received)
    start = next(i for i, line in enumerate(lines) if line == [installation.STAGES[1]])
    end = next(i for i, line in enumerate(lines) if line == [installation.STAGES[2]])
    return [int(m.group(1)) for line in lines[start + 1:end] for draw in line
            if (m := command_line.PROGRESS.fullmatch(draw))]


def scenario_the_progress_line_never_falls_back_on_a_retry(s):
    s.publish()
    build = publish_build(s, 2, padding=2_000_000)
    # The bar may not fall back, whether the server resumes or sends all again.
    for ranges in (True, False):
        s.behave(installation.APP_PROGRAM, mode="cut", bytes=800_000, times=2, rate=2_000_000, ranges=ranges)
        status, received, _, stderr = command_line.run_setup_on_terminal("install")
        check_equal((status, len(retry_lines(stderr))), (0, 2), f"exit status and retries; it said {stderr!r}")
        percents = application_percents(received)
        check(len(percents) >= 5 and percents == sorted(percents) and percents[-1] == 100,
              f"ranges {ranges}: the percents shown went back or did not end full: {percents}")
        check_equal(s.path(".vesmar/Vesmar").read_bytes(), build, "the installed application")
        print(f"ok: ranges {ranges}: {len(percents)} redraws, never back")


def scenario_a_trickling_server_is_given_up_within_its_deadline(s):
    command_line.install_running_kiosk(s)
    running = kiosk_state(s)
    build = publish_build(s, 2)
    deadline = DEADLINE_ALLOWANCE + len(build) // DEADLINE_BYTES_PER_SECOND
    s.behave(installation.APP_PROGRAM, mode="slow", rate=2)
    started = time.monotonic()
    result, report = install_json()
    took = time.monotonic() - started
    # With --json the status line goes to standard error too, before the red line's.
    lines = without_retries(result.stderr)
    check_equal((result.returncode, lines[:2]), (1, [installation.STAGES[1], "Vesmar indirilemedi"]),
                f"exit status and lines; it said {result.stderr!r}")
    check(lines[2].startswith("Operation too slow. Less than 4096 bytes/sec transferred the last 15 seconds"),
          f"the cause line: {lines[2]!r}")
    check_equal(report["retries"], 3, "retries of a trickle")
    check(FLOOR_SECONDS <= took <= deadline, f"the trickle took {took:.0f} s; its deadline is {deadline} s")
    check_equal(kiosk_state(s), running, "the kiosk after the trickle")
    check(not s.path(STAGING).exists(), "the trickle's staged files remain")
    print(f"ok: a trickle ended after {took:.0f} s, within its deadline of {deadline} s")

    # The window meets the same floor, once; the lock goes with its run.
    wizard = s.open_wizard()
    started = time.monotonic()
    check_equal(s.run_install(wizard), "Vesmar indirilemedi", "the window's red line")
    took = time.monotonic() - started
    check(FLOOR_SECONDS <= took <= FLOOR_SECONDS + 10, f"the window's trickle took {took:.0f} s")
    s.repair()
    result = run_setup("install")
    check_equal(result.returncode, 0, f"the next install; it said {result.stderr!r}")
    installation.check_installed(s)
    check_equal(wizard.close(), 0, "exit status of the window")
    print(f"ok: the window's trickle ended after {took:.0f} s, and the next install got the lock")


def scenario_a_full_disk_at_the_last_flush_ends_red(s):
    command_line.install_running_kiosk(s)
    running = kiosk_state(s)
    publish_build(s, 2)
    # Both programs are smaller than the stream's buffer: their one write
    # comes with the last flush, when the file is closed.
    for staged, red_line in (("Vesmar.tmp", "Vesmar indirilemedi"), ("updater.tmp", "Updater indirilemedi")):
        path = Path(s.home, STAGING, staged)
        full = ["strace", "-f", "-qq", "-o", "/dev/null", "-P", str(path), "-e", "trace=write",
                "-e", "inject=write:error=ENOSPC"]
        result = run_setup("install", prefix=full)
        check_equal((result.returncode, without_retries(result.stderr)), (1, [red_line, DISK_FULL]),
                    f"{staged}: exit status and standard error")
        check_equal(retry_lines(result.stderr), [], f"{staged}: a full disk was tried again")
        check_equal(kiosk_state(s), running, f"{staged}: the kiosk after a full disk")
        check(not s.path(STAGING).exists(), f"{staged}: the staged files remain")
        print(f"ok: a full disk at the last flush of {staged}: '{red_line}', '{DISK_FULL}'")


SCENARIOS = {name[len("scenario_"):]: f for name, f in globals().items() if name.startswith("scenario_")}
