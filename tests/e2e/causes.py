"""End-to-end scenarios of the cause line: vesmar-setup on a pipe, in the
session of tests/e2e/session with E2E_SETUP set, prints after the red line's
text the reason its transfer failed, in libcurl's words, never the URL or the
key; the window keeps to its own texts.

Each fault is made for one run of vesmar-setup alone: a user and mount
namespace of its own, with its own /etc/hosts (a host that does not resolve,
or resolves to a loopback address where nothing listens) or its own CA bundle
(the machine's public roots, which never signed the test endpoint).
"""

import os
import tempfile
from pathlib import Path

import command_line
import desktop
import installation
from checks import check, check_equal

# Bind-mounts each FILE onto its TARGET, then runs the command after "--".
BIND_AND_RUN = 'while [ "$1" != -- ]; do mount --bind "$1" "$2" || exit 99; shift 2; done; shift; exec "$@"'


def download_host():
    """The download host, as the session's hosts file resolves it."""
    for line in Path("/etc/hosts").read_text().splitlines():
        address, *names = line.split()
        if address == "127.0.0.1":
            return next(name for name in names if name != "localhost")
    raise AssertionError("the session's hosts file names no download host")


def with_files(folder, **replacements):
    """A command prefix that gives what follows its own copy of each system
    file: replacements maps a name (hosts, ca_bundle) to the new content."""
    targets = {"hosts": "/etc/hosts", "ca_bundle": "/etc/ssl/certs/ca-certificates.crt"}
    pairs = []
    for name, content in replacements.items():
        source = Path(folder, name)
        source.write_text(content)
        pairs += [str(source), targets[name]]
    return ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c", BIND_AND_RUN, "sh", *pairs, "--"]


def public_roots():
    """The machine's public CA certificates, which never signed the test endpoint's."""
    roots = sorted(Path("/usr/share/ca-certificates/mozilla").glob("*.crt"))
    check(roots, "no public CA certificates in /usr/share/ca-certificates/mozilla")
    return "".join(root.read_text() for root in roots)


def cut_mid_file(s):
    s.behave(installation.APP_PROGRAM, mode="close_after", bytes=10)


def not_found(s):
    s.behave(installation.APP_PROGRAM, mode="not_found")


LOCALHOST = "127.0.0.1 localhost\n::1 localhost\n"

# name: (how the run is set up: (session, scratch folder) -> command prefix, the red line,
#        what the cause line is or starts with, whether that is all of it)
CAUSE_ROWS = {
    "unresolvable host": (lambda s, folder: with_files(folder, hosts=LOCALHOST), "Vesmar indirilemedi",
                          lambda host: f"Could not resolve host: {host}", True),
    "refused connection": (lambda s, folder: with_files(folder, hosts=LOCALHOST + f"127.0.0.2 {download_host()}\n"),
                           "Vesmar indirilemedi", lambda host: f"Failed to connect to {host} port 443 ", False),
    "untrusted certificate": (lambda s, folder: with_files(folder, ca_bundle=public_roots()), "Vesmar indirilemedi",
                              lambda host: "SSL certificate problem: ", False),
    "application not found": (lambda s, folder: not_found(s) or [], "Vesmar hash uyuşmuyor",
                              lambda host: "HTTP 404", True),
    "connection closed mid-file": (lambda s, folder: cut_mid_file(s) or [], "Vesmar indirilemedi",
                                   lambda host: f"transfer closed with {len(installation.APPLICATION) - 10} bytes "
                                                "remaining to read", True),
}


def check_cause(result, red_line, cause, whole):
    key = os.environ["VESMAR_SETUP_KEY"]
    lines = command_line.without_retries(result.stderr)
    check_equal(result.returncode, 1, f"exit status; standard error said {result.stderr!r}")
    check(len(lines) >= 2, f"no cause line after the red line's text: {result.stderr!r}")
    check_equal(lines[0], red_line, "the first line on standard error")
    matches = lines[1] == cause if whole else lines[1].startswith(cause)
    check(matches, f"the cause line {lines[1]!r} is not {'' if whole else 'led by '}{cause!r}")
    for output in (result.stdout, result.stderr):
        check(key not in output and "download.php" not in output and "key=" not in output,
                        f"the request's URL or key was printed: {output!r}")


def scenario_the_command_line_names_why_a_download_failed(s):
    host = download_host()
    with tempfile.TemporaryDirectory() as folder:
        for name, (set_up, red_line, cause, whole) in CAUSE_ROWS.items():
            s.repair()
            prefix = set_up(s, folder)
            result = command_line.run_setup("install", prefix=prefix)
            try:
                check_cause(result, red_line, cause(host), whole)
            except AssertionError as error:
                raise AssertionError(f"{name}: {error}") from None
            print(f"ok: {name}: {command_line.without_retries(result.stderr)[1]!r} after '{red_line}'")

    # The window says its own text, and nothing of the cause.
    s.repair()
    not_found(s)
    wizard = s.open_wizard()
    check_equal(s.run_install(wizard), "Vesmar hash uyuşmuyor", "the window's red line")
    check(all("HTTP" not in line for line in wizard.statuses), f"the window's lines: {wizard.statuses}")
    s.screenshot(wizard)
    check_equal(wizard.close(), 0, "exit status of the window")

    # The next run recovers.
    s.repair()
    result = command_line.run_setup("install")
    check_equal((result.returncode, result.stdout.splitlines()[-1:]), (0, [desktop.SUCCESS_TEXT]),
                          f"a run with the endpoint repaired; standard error said {result.stderr!r}")
    installation.check_installed(s)


SCENARIOS = {name[len("scenario_"):]: f for name, f in globals().items() if name.startswith("scenario_")}
