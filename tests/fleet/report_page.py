#!/usr/bin/env python3
"""The fleet report's page, opened in Debian's headless Chromium through
chromedriver's WebDriver on loopback, and read back as the browser shows it.

As a module: read_page() and check_page(), for the fleet scenario.
As a program: the role's report tasks played by a stand-in play onto local
kiosks whose results come from a table of cases (one unreachable, one past a
stopped rollout, one with a reason full of markup) and a table of answers
such as a taken-over kiosk gives (numbers, lists, markup and controls where
texts go, a result or status that is no mapping), then the fleet.json and
the page checked against those tables; then the report assembled from a few
thousand kiosks' entries, as a long rollout leaves them, and its page's shape.

Usage: report_page.py ROLES_DIR [SCREENSHOT]
"""

import base64
import html.parser
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

from checks import check, check_equal  # noqa: E402

# The outcomes in the page's order: the first three listed in full, kiosk by
# kiosk; the others counted by application build, their names folded away.
PAGE_ORDER = ["failed", "rolled-back", "unreachable", "drifted", "would-change", "not-run", "installed", "unchanged", "removed"]
ATTENTION = PAGE_ORDER[:4]
CSP = "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'"
WAIT = 30
# Attributes through which a page can load or send something.
LOADING_ATTRIBUTES = {"src", "href", "srcset", "action", "formaction", "data", "poster", "xlink:href",
                      "background", "ping"}

# What the browser shows, gathered in one call. innerText is the rendered text.
READ_SCRIPT = """
const text = (e) => e ? e.innerText.trim() : null;
const rows = (selector) => Array.from(document.querySelectorAll(selector));
return {
  csp: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? null,
  outcomes: rows('#outcomes tr').map((r) => [r.dataset.outcome, text(r.querySelector('.count'))]),
  builds: rows('#builds tr').map((r) => [r.dataset.build, text(r.querySelector('.count'))]),
  chart_bars: document.querySelectorAll('#chart rect').length,
  kiosks: rows('#kiosks tbody tr').map((r) => ({
    name: text(r.querySelector('.name')),
    outcome: text(r.querySelector('.outcome')),
    reason: text(r.querySelector('.reason')),
    reason_elements: r.querySelector('.reason').children.length,
    application: r.querySelector('.application .installed').title || null,
    application_text: text(r.querySelector('.application .installed')),
    updater: r.querySelector('.updater .installed').title || null,
    application_service: text(r.querySelector('.application-service')),
    updater_service: text(r.querySelector('.updater-service')),
  })),
  others: rows('#others tbody tr').map((r) => ({
    outcome: r.dataset.outcome,
    build: r.dataset.build,
    application: r.querySelector('.application .installed')?.title || null,
    application_text: text(r.querySelector('.application .installed')),
    wanted: r.querySelector('.wanted code')?.title || null,
    latest: r.querySelector('.latest code')?.title || null,
    count: text(r.querySelector('.count')),
    names: Array.from(r.querySelectorAll('.names li'), (li) => li.textContent),
    // Folded: the names take no room until the row is opened.
    folded: !r.querySelector('details').open && !r.querySelector('.names').checkVisibility(),
  })),
  images: document.images.length,
  scripts: document.scripts.length,
};
"""


def free_loopback_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Browser:
    """chromedriver on loopback driving one headless Chromium with an empty profile."""

    def __init__(self):
        self.profile = Path(tempfile.mkdtemp(prefix="vesmar-chromium."))
        self.port = free_loopback_port()
        self.driver = subprocess.Popen(
            [shutil.which("chromedriver") or "chromedriver", f"--port={self.port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.session = None
        try:
            self._wait_until_ready()
            self.session = self._request("POST", "/session", {"capabilities": {"alwaysMatch": {
                "browserName": "chrome",
                "goog:chromeOptions": {"binary": chromium(), "args": chromium_flags(self.profile)},
                "goog:loggingPrefs": {"performance": "ALL"},
            }}})["sessionId"]
        except BaseException:
            self.close()
            raise

    def _request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=WAIT) as response:
                return json.load(response)["value"]
        except urllib.error.HTTPError as error:
            raise AssertionError(f"WebDriver {method} {path}: {error.read().decode(errors='replace')}")

    def _wait_until_ready(self):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            check(self.driver.poll() is None, "chromedriver exited at start")
            try:
                if self._request("GET", "/status").get("ready"):
                    return
            except (OSError, AssertionError):
                pass
            time.sleep(0.1)
        raise AssertionError(f"chromedriver did not answer within {WAIT} s")

    def command(self, method, path, body=None):
        return self._request(method, f"/session/{self.session}{path}", body)

    def close(self):
        if self.session:
            try:
                self._request("DELETE", f"/session/{self.session}")
            except (OSError, AssertionError):
                pass
        # chromedriver and every Chromium process it started share its group.
        try:
            os.killpg(self.driver.pid, 15)
        except ProcessLookupError:
            pass
        try:
            self.driver.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.driver.pid, 9)
            self.driver.wait(timeout=10)
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


def chromium():
    found = os.environ.get("VESMAR_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    check(found is not None, "chromium is not installed")
    return found


def chromium_flags(profile):
    flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
             "--window-size=1400,900"]
    # Chromium refuses to start as root with its sandbox on; users are not root.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        flags.append("--no-sandbox")
    return flags


def requests_made(browser, page_url):
    """Every URL the page asked for, from Chromium's network log: the page's
    own request and those sharing its loader (the document's subresources),
    apart from what the start page Chromium opened with was still loading."""
    sent = [message["params"] for message in
            (json.loads(entry["message"])["message"]
             for entry in browser.command("POST", "/se/log", {"type": "performance"}))
            if message["method"] == "Network.requestWillBeSent"]
    loaders = {params["loaderId"] for params in sent if params["request"]["url"] == page_url}
    check(loaders, f"Chromium's network log has no request for {page_url}")
    return [params["request"]["url"] for params in sent if params["loaderId"] in loaders]


class LoadingAttributes(html.parser.HTMLParser):
    """The page's attributes and styles that could fetch something."""

    def __init__(self):
        super().__init__()
        self.found = []
        self.in_style = False

    def handle_starttag(self, tag, attrs):
        self.in_style = tag == "style"
        self.found += [f"<{tag} {name}=...>" for name, _ in attrs if name in LOADING_ATTRIBUTES]
        self.found += [f"<{tag} style={value}>" for name, value in attrs
                       if name == "style" and "url(" in (value or "")]

    def handle_endtag(self, tag):
        self.in_style = False

    def handle_data(self, data):
        if self.in_style and ("url(" in data or "@import" in data):
            self.found.append("a style that loads something")


def read_page(page, screenshot=None):
    """What Chromium shows of the page, the URLs it requested, and a screenshot."""
    parser = LoadingAttributes()
    parser.feed(page.read_text())
    with Browser() as browser:
        browser.command("POST", "/url", {"url": page.resolve().as_uri()})
        shown = browser.command("POST", "/execute/sync", {"script": READ_SCRIPT, "args": []})
        if screenshot:
            # The whole page, not only the window's part of it.
            # Cropped to what the page draws, with its margin.
            width, height = browser.command("POST", "/execute/sync", {"script": (
                "const boxes = Array.from(document.body.querySelectorAll('table, svg'),"
                "                         (e) => e.getBoundingClientRect());"
                "return [Math.ceil(Math.max(...boxes.map((b) => b.right))) + 24,"
                "        Math.ceil(Math.max(...boxes.map((b) => b.bottom))) + 24];"), "args": []})
            shot = browser.command("POST", "/goog/cdp/execute", {"cmd": "Page.captureScreenshot", "params": {
                "format": "png", "captureBeyondViewport": True,
                "clip": {"x": 0, "y": 0, "width": width, "height": height, "scale": 1}}})
            Path(screenshot).write_bytes(base64.b64decode(shot["data"]))
        shown["requests"] = requests_made(browser, page.resolve().as_uri())
    shown["loading_attributes"] = parser.found
    return shown


def expected_rows(report):
    """The kiosks listed in full, as fleet.json says they should read, in the page's order."""
    return sorted((k for k in report["kiosks"] if k["outcome"] in ATTENTION),
                  key=lambda k: ATTENTION.index(k["outcome"]))


def expected_groups(report):
    """The other kiosks' names by outcome and application build (installed,
    wanted, latest), as the page counts them."""
    groups = {}
    for kiosk in report["kiosks"]:
        if kiosk["outcome"] not in ATTENTION:
            part = kiosk["application"]
            key = (kiosk["outcome"], part["sha256"], part["wanted_sha256"], part["latest_sha256"])
            groups.setdefault(key, []).append(kiosk["name"])
    return groups


def installed_text(digest, read):
    """How the page shows what a kiosk runs: unknown where its status was not read."""
    return digest[:12] if digest else "none" if read else "unknown"


def service_text(part):
    service = part["service"]
    if not service["is_active"]:
        return "unknown"
    return f"{service['is_active']} / {service['is_enabled'] or 'unknown'}"


def check_page(report, shown, page, unread=()):
    """The page, as Chromium shows it, says what fleet.json says and loads
    nothing; the builds of the kiosks named in unread, whose status the run
    did not read, are unknown."""
    check_equal(shown["requests"], [page.resolve().as_uri()], "requests made by the page")
    check_equal(shown["loading_attributes"], [], "attributes that could load something")
    check_equal(shown["csp"], CSP, "the page's Content-Security-Policy")
    check_equal(shown["images"], 0, "images on the page")
    check_equal(shown["scripts"], 0, "scripts on the page")
    check_equal(shown["outcomes"],
                [[o, str(n)] for o, n in sorted(report["counts"]["by_outcome"].items(),
                                                key=lambda item: PAGE_ORDER.index(item[0])) if n],
                "counts by outcome")
    builds = sorted(report["counts"]["by_application_build"], key=lambda b: -b["kiosks"])
    check_equal(sorted(shown["builds"]), sorted([b["sha256"] or "none", str(b["kiosks"])] for b in builds),
                "counts by application build")
    check_equal(shown["chart_bars"], len(shown["outcomes"]) + len(builds), "bars in the chart")
    rows = [{"name": k["name"], "outcome": k["outcome"], "reason": k["reason"] or "", "reason_elements": 0,
             "application": k["application"]["sha256"],
             "application_text": installed_text(k["application"]["sha256"], k["name"] not in unread),
             "updater": k["updater"]["sha256"],
             "application_service": service_text(k["application"]),
             "updater_service": service_text(k["updater"])}
            for k in expected_rows(report)]
    check_equal(shown["kiosks"], rows, "the kiosks' rows")
    groups = expected_groups(report)
    check_equal(sorted((g["outcome"], g["application"] or "", g["wanted"] or "", g["latest"] or "", g["names"])
                       for g in shown["others"]),
                sorted((outcome, build or "", wanted or "", latest or "", names)
                       for (outcome, build, wanted, latest), names in groups.items()),
                "the other kiosks by outcome and build, installed, wanted and latest")
    for group in shown["others"]:
        read = not set(group["names"]) <= set(unread)
        check_equal((group["build"], group["application_text"], group["count"], group["folded"]),
                    (group["application"] or installed_text(None, read), installed_text(group["application"], read),
                     str(len(group["names"])), True),
                    f"the {group['outcome']} kiosks on {group['build']}")
    # By outcome in the page's order, the largest group of each first.
    order = [(PAGE_ORDER.index(g["outcome"]), -len(g["names"])) for g in shown["others"]]
    check_equal(order, sorted(order), "the order of the other kiosks' groups")


# --- the program: the report of a stand-in play over a table of cases ----------------

def status(application, published, active="active"):
    """A status object as `vesmar-setup status --json` prints it, reduced to what
    the report reads; a kiosk without the application has no updater either."""
    def part(sha256, published_sha256, unit):
        return {"sha256": sha256, "published_sha256": published_sha256, "current": sha256 == published_sha256,
                "unit": {"name": unit, "is_enabled": "enabled" if sha256 else "not-found",
                         "is_active": active if sha256 else "inactive"}}
    return {"schema_version": 1, "current": application == published, "differences": [],
            "application": part(application, published, "vesmar.service"),
            "updater": part(application and UPDATER, UPDATER, "vesmar-updater.service")}


OLD, NEW, UPDATER = "1" * 64, "2" * 64, "b" * 64
DRIFT = "drifted: unit-not-active: vesmar.service is not active"
ROLLED_BACK = "vesmar.service exited 3 times in 10 s; the previous build runs again"
HOSTILE = "Vesmar indirilemedi <img src=\"http://127.0.0.1:9/x.png\"> & <script>alert(1)</script> \"ş\""
# name: (variables of the host, expected outcome, expected reason)
CASES = {
    "lobby": ({"fixture_result": {"outcome": "installed", "reason": None, "status": status(NEW, NEW)}},
              "installed", None),
    "cafe": ({"fixture_result": {"outcome": "unchanged", "reason": None, "status": status(NEW, NEW)}},
             "unchanged", None),
    "gate": ({"fixture_failure": HOSTILE, "fixture_status": status(OLD, NEW, active="failed")},
             "failed", HOSTILE),
    "lift": ({"fixture_failure": ROLLED_BACK, "fixture_outcome": "rolled-back",
              "fixture_status": status(OLD, NEW)}, "rolled-back", ROLLED_BACK),
    "dock": ({"ansible_connection": "ssh", "ansible_host": "127.0.0.1", "ansible_port": 1,
              "ansible_ssh_common_args": "-o ConnectTimeout=3"}, "unreachable",
             "Ansible could not reach this kiosk"),
    "hall": ({"fixture_result": {"outcome": "would-change", "reason": None, "status": status(OLD, NEW)}},
             "would-change", None),
    "yard": ({"fixture_result": {"outcome": "removed", "reason": None, "status": status(None, NEW)}},
             "removed", None),
    "desk": ({"fixture_result": {"outcome": "drifted", "reason": DRIFT, "status": status(NEW, NEW, active="failed")}},
             "drifted", DRIFT),
    # In the batch after the one that stops the rollout.
    "roof": ({"fixture_result": {"outcome": "installed", "reason": None, "status": status(NEW, NEW)}},
             "not-run", None),
}
# Answers as whoever took over a kiosk's application can make the role's
# modules give them, and the entries the report makes of them.
UNREADABLE = "its answer could not be read: "
MARKUP = "<script>document.title = 'injected'</script><b>bold</b>"
LONG = "ş" * 5000
# With no bundle, the build a run wants and the latest are the published one.
NOTHING = {"sha256": None, "published_sha256": None, "wanted_sha256": None, "latest_sha256": None,
           "current": None, "service": {"name": None, "is_enabled": None, "is_active": None}}


def entry(outcome, reason, application=NOTHING, updater=NOTHING, differences=()):
    return {"outcome": outcome, "reason": reason, "application": application, "updater": updater,
            "differences": list(differences)}


def hostile_status(application, updater, differences):
    return {"schema_version": 1, "current": True, "application": application, "updater": updater,
            "differences": differences}


# name: (vesmar_kiosk_result, its entry in fleet.json)
ANSWERS = {
    "till": ({"outcome": "installed", "reason": 404, "status": hostile_status(
                 {"sha256": 12345, "published_sha256": 6.5, "current": "yes",
                  "unit": {"name": 7, "is_enabled": False, "is_active": ["active"]}},
                 ["1" * 64], [{"code": 1, "text": {"text": "x"}, "unit": ["u"]}, "a text"])},
             entry("installed", None, differences=[{"code": None, "text": None, "unit": None}] * 2)),
    "kiln": ({"outcome": "drifted", "reason": f"a\x1b[31mb\x00c\nd\u202ee{MARKUP}",
              "status": hostile_status(
                 {"sha256": MARKUP, "published_sha256": LONG, "current": True,
                  "unit": {"name": "vesmar.service", "is_enabled": "<i>enabled</i>",
                           "is_active": "<img src=\"http://127.0.0.1:9/x.png\">"}},
                 {"sha256": "a\tb\x07c", "unit": "vesmar-updater.service"},
                 {"code": "x-outdated"})},
             entry("drifted", f"a\ufffd[31mb\ufffdc d\ufffde{MARKUP}",
                   {"sha256": MARKUP, "published_sha256": "ş" * 999 + "\u2026", "current": True,
                    "wanted_sha256": "ş" * 999 + "\u2026", "latest_sha256": "ş" * 999 + "\u2026",
                    "service": {"name": "vesmar.service", "is_enabled": "<i>enabled</i>",
                                "is_active": "<img src=\"http://127.0.0.1:9/x.png\">"}},
                   dict(NOTHING, sha256="a b\ufffdc"))),
    # Counted among the kiosks that are fine, under a build that is markup.
    "kelp": ({"outcome": "unchanged", "reason": None, "status": hostile_status({"sha256": MARKUP}, {}, [])},
             entry("unchanged", None, dict(NOTHING, sha256=MARKUP))),
    "mill": (42, entry("failed", UNREADABLE + "vesmar_kiosk_result is a number, not a mapping")),
    "moat": (["installed"], entry("failed", UNREADABLE + "vesmar_kiosk_result is a list, not a mapping")),
    "pier": ({"outcome": "installed", "reason": None, "status": MARKUP},
             entry("failed", UNREADABLE + "its status is a text, not a mapping")),
    "quay": ({"outcome": {"installed": True}, "reason": None, "status": None},
             entry("failed", UNREADABLE + "its outcome a mapping is not one of the role's")),
    # Only the controller says a kiosk was not reached.
    "rope": ({"outcome": "unreachable", "reason": MARKUP, "status": None},
             entry("failed", UNREADABLE + "its outcome 'unreachable' is not one of the role's")),
}
STAND_IN_PLAY = """
- name: Stand in for the role, one batch, then stop the rollout
  hosts: vesmar_kiosks
  gather_facts: false
  serial: {batch}
  tasks:
    - name: Play a case
      block:
        - name: Reach the kiosk
          ansible.builtin.ping:
        - name: Fail as the case says
          ansible.builtin.fail:
            msg: "{{ fixture_failure }}"
          when: fixture_failure is defined
        - name: Set the case's result
          ansible.builtin.set_fact:
            vesmar_kiosk_result: "{{ fixture_result }}"
      rescue:
        - name: Set the failure's result
          ansible.builtin.set_fact:
            vesmar_kiosk_result: {outcome: "{{ fixture_outcome | default('failed') }}",
                                  reason: "{{ ansible_failed_result.msg }}",
                                  status: "{{ fixture_status }}"}
        # As the role's rescue does: a failed kiosk runs no task after it.
        - name: Write the report before the kiosk fails
          ansible.builtin.include_role:
            name: vesmar_kiosk
            tasks_from: report
        - name: Fail
          ansible.builtin.fail:
            msg: "{{ ansible_failed_result.msg }}"
    - name: Write the report
      ansible.builtin.include_role:
        name: vesmar_kiosk
        tasks_from: report
    # The first batch does not hold the play's last kiosk: its report is
    # assembled as site.yml assembles it when it stops the rollout.
    - name: Assemble the report of the rollout so far
      ansible.builtin.include_role:
        name: vesmar_kiosk
        tasks_from: report_assembly
    - name: Stop the rollout
      ansible.builtin.meta: end_play
"""


def ansible_environment(roles, work):
    return {**os.environ, "ANSIBLE_ROLES_PATH": str(roles), "ANSIBLE_NOCOLOR": "1",
            "ANSIBLE_HOST_KEY_CHECKING": "True", "ANSIBLE_RETRY_FILES_ENABLED": "False",
            "ANSIBLE_LOCAL_TEMP": str(work / "tmp"), "HOME": str(work)}


def play_stand_in(roles, work, *arguments):
    hosts = {name: {"fixture_result": answer} for name, (answer, _) in ANSWERS.items()}
    hosts.update((name, variables) for name, (variables, _, _) in CASES.items())
    inventory = {"vesmar_kiosks": {"hosts": {
        name: {"ansible_connection": "local", "ansible_python_interpreter": sys.executable, **variables}
        for name, variables in hosts.items()}}}
    (work / "inventory.json").write_text(json.dumps(inventory))
    # Every kiosk but the last in the first batch.
    (work / "play.yml").write_text(STAND_IN_PLAY.replace("{batch}", str(len(hosts) - 1)))
    played = subprocess.run(["ansible-playbook", "-i", str(work / "inventory.json"), str(work / "play.yml"),
                             "-e", f"vesmar_kiosk_report_dir={work / 'report'}", *arguments],
                            env=ansible_environment(roles, work), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=180)
    print(played.stdout)
    # 2: hosts failed, 4: hosts unreachable.
    check(played.returncode in (2, 4), f"the stand-in play exited with {played.returncode}")
    return work / "report"


def unread_in_the_stand_in():
    """The kiosks of the stand-in play whose status the report has not: no
    mapping in the answer, not reached, or not run."""
    unread = {name for name, (answer, _) in ANSWERS.items()
              if not isinstance(answer, dict) or not isinstance(answer.get("status"), dict)}
    return unread | {name for name, (variables, outcome, _) in CASES.items()
                     if outcome in ("not-run", "unreachable") or not (variables.get("fixture_result", {}).get("status")
                                                                        or variables.get("fixture_status"))}


def check_report(report, check_mode):
    check_equal(report["schema_version"], 1, "schema_version")
    check_equal(report["check_mode"], check_mode, "check_mode")
    check_equal([k["name"] for k in report["kiosks"]], [*ANSWERS, *CASES], "kiosks, in the inventory's order")
    for kiosk in report["kiosks"][:len(ANSWERS)]:
        _, expected = ANSWERS[kiosk["name"]]
        check_equal({field: kiosk[field] for field in expected}, expected, f"{kiosk['name']}'s entry")
        check(kiosk["time"] is not None, f"{kiosk['name']} has no time")
    for kiosk in report["kiosks"][len(ANSWERS):]:
        variables, outcome, reason = CASES[kiosk["name"]]
        check_equal((kiosk["outcome"], kiosk["reason"]), (outcome, reason), f"{kiosk['name']}'s outcome")
        known = variables.get("fixture_result", {}).get("status") or variables.get("fixture_status")
        digest = known["application"]["sha256"] if known and outcome != "not-run" else None
        check_equal(kiosk["application"]["sha256"], digest, f"{kiosk['name']}'s application")
        check((kiosk["time"] is None) == (outcome == "not-run"), f"{kiosk['name']}'s time: {kiosk['time']}")
    outcomes = [outcome for _, outcome, _ in CASES.values()] + [e["outcome"] for _, e in ANSWERS.values()]
    check_equal(report["counts"]["by_outcome"], {o: outcomes.count(o) for o in PAGE_ORDER}, "counts")
    # A kiosk whose status could not be read has no build; one whose digest is no text has none either.
    check_equal(sorted((b["sha256"] or "", b["kiosks"]) for b in report["counts"]["by_application_build"]),
                sorted([("", 2), (OLD, 3), (NEW, 3), (MARKUP, 2)]), "builds")


# --- the report of a big fleet, from the entries its batches left -------------------

BIG_FLEET = 5000
ASSEMBLY_PLAY = """
- name: Assemble the fleet report from the entries on disk
  hosts: localhost
  gather_facts: false
  tasks:
    - name: Assemble it
      ansible.builtin.include_role:
        name: vesmar_kiosk
        tasks_from: report_assembly
"""


def big_fleet_outcome(index):
    """(outcome, application build) of the kiosk at this place of the inventory."""
    for every, outcome, build in ((100, "failed", OLD), (100, "unreachable", None), (250, "drifted", OLD),
                                  (10, "unchanged", OLD)):
        if index % every == every // 2 + 1:
            return outcome, build
    return "installed", NEW


def written_entry(name, run, outcome, build):
    """A kiosk's file as a batch leaves it in the report's entries/kiosks/."""
    part = dict(NOTHING, sha256=build, published_sha256=NEW, wanted_sha256=NEW, latest_sha256=NEW)
    reason = {"failed": "Vesmar indirilemedi", "unreachable": "Ansible could not reach this kiosk"}.get(outcome)
    return {"run": run, "status_known": outcome != "unreachable",
            "kiosk": {"name": name, "outcome": outcome, "reason": reason, "time": "2026-12-24T10:00:00Z",
                      "application": part, "updater": NOTHING, "differences": []}}


def big_fleet_report(roles, work):
    """The report of BIG_FLEET kiosks assembled from their files, as the last
    batch of a long rollout, or --tags report after a killed one, assembles
    it; one kiosk has no file, one only an earlier run's, and a kiosk taken
    out of the inventory still has one. Returns fleet.json and the kiosks' names."""
    entries = work / "report" / "entries"
    (entries / "kiosks").mkdir(parents=True)
    (entries / "run.json").write_text(json.dumps({"run": "this", "check_mode": False, "builds": {}}))
    names = [f"kiosk-{index:05d}" for index in range(BIG_FLEET)]
    for index, name in enumerate(names[2:], start=2):
        (entries / "kiosks" / f"{name}.json").write_text(json.dumps(written_entry(name, "this",
                                                                                  *big_fleet_outcome(index))))
    (entries / "kiosks" / f"{names[1]}.json").write_text(json.dumps(written_entry(names[1], "earlier",
                                                                                  "failed", OLD)))
    (entries / "kiosks" / "retired.json").write_text(json.dumps(written_entry("retired", "this", "failed", OLD)))
    inventory = {"vesmar_kiosks": {"hosts": {name: {} for name in names}},
                 "all": {"hosts": {"localhost": {"ansible_connection": "local",
                                                 "ansible_python_interpreter": sys.executable}}}}
    (work / "inventory.json").write_text(json.dumps(inventory))
    (work / "play.yml").write_text(ASSEMBLY_PLAY)
    played = subprocess.run(["ansible-playbook", "-i", str(work / "inventory.json"), str(work / "play.yml"),
                             "-e", f"vesmar_kiosk_report_dir={work / 'report'}"],
                            env=ansible_environment(roles, work), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, timeout=300)
    check(played.returncode == 0, f"the assembly play exited with {played.returncode}:\n{played.stdout}")
    return json.loads((work / "report" / "fleet.json").read_text()), names


def check_big_fleet(roles):
    with tempfile.TemporaryDirectory(prefix="vesmar-report.") as scratch:
        report, names = big_fleet_report(roles, Path(scratch))
        expected = ["not-run", "not-run"] + [big_fleet_outcome(index)[0] for index in range(2, BIG_FLEET)]
        check_equal([(k["name"], k["outcome"]) for k in report["kiosks"]], list(zip(names, expected)),
                    "fleet.json's kiosks: every one of the inventory, in its order")
        check_equal(report["counts"]["by_outcome"], {o: expected.count(o) for o in PAGE_ORDER}, "counts")
        page = Path(scratch) / "report" / "index.html"
        shown = read_page(page)
        unread = [k["name"] for k in report["kiosks"] if k["outcome"] in ("not-run", "unreachable")]
        check_page(report, shown, page, unread)
        check_equal(len(shown["kiosks"]), sum(expected.count(o) for o in ATTENTION),
                    "kiosks listed in full: the failed, unreachable and drifted ones")
        check_equal(sorted((g["outcome"], g["build"], g["count"]) for g in shown["others"]),
                    sorted([("installed", NEW, str(expected.count("installed"))),
                            ("unchanged", OLD, str(expected.count("unchanged"))), ("not-run", "unknown", "2")]),
                    "the other kiosks, summed up by outcome and build")


def skip_without_tools():
    missing = [tool for tool in ("chromedriver", "ansible-playbook") if not shutil.which(tool)]
    try:
        chromium()
    except AssertionError:
        missing.append("chromium")
    if missing:
        if os.environ.get("CI") == "true":
            raise AssertionError(f"not installed: {' '.join(missing)}; CI needs them")
        print(f"SKIPPED: not installed: {' '.join(missing)}", file=sys.stderr)
        sys.exit(77)


def main():
    skip_without_tools()
    roles = Path(sys.argv[1]).resolve()
    screenshot = sys.argv[2] if len(sys.argv) > 2 else None
    # A dry run writes the report too: it is the controller's, not a change to a kiosk.
    for check_mode in (False, True):
        with tempfile.TemporaryDirectory(prefix="vesmar-report.") as scratch:
            folder = play_stand_in(roles, Path(scratch), *(["--check"] if check_mode else []))
            report = json.loads((folder / "fleet.json").read_text())
            check_report(report, check_mode)
            page = folder / "index.html"
            shown = read_page(page, None if check_mode else screenshot)
            check_page(report, shown, page, unread_in_the_stand_in())
            failed = report["counts"]["by_outcome"]["failed"]
            check_equal([k["outcome"] for k in shown["kiosks"]][:failed + 2],
                        ["failed"] * failed + ["rolled-back", "unreachable"], "the first rows")
            shown_by_name = {k["name"]: k for k in shown["kiosks"]}
            check_equal(shown_by_name["gate"]["reason"], HOSTILE, "a reason full of markup, as text")
            check_equal((shown_by_name["kiln"]["application"], shown_by_name["kiln"]["application_service"]),
                        (MARKUP, "<img src=\"http://127.0.0.1:9/x.png\"> / <i>enabled</i>"),
                        "a kiosk's markup where digests and states go, as text")
            shown_groups = {(g["outcome"], g["application"]): g["names"] for g in shown["others"]}
            check_equal(shown_groups[("unchanged", MARKUP)], ["kelp"], "a build that is markup, as text")
    check_big_fleet(roles)
    print("the fleet report's page shows fleet.json and loads nothing")


if __name__ == "__main__":
    main()
